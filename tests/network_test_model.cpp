// Network model: index lists, creation, evaluation order and loop
// detection, condition and parameter counts, Laplace correction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "netkit/network.h"

namespace {

// An attribute set of nominal attributes with the given numbers of values
// (0 for an integer attribute), named A0, A1, ...
struct Fixture {
    AttributeSet* set = nullptr;
    Network* net = nullptr;

    Fixture(const std::vector<int>& values, unsigned flags)
    {
        set = attset_create("domains", attribute_delete);
        for (std::size_t i = 0; i < values.size(); i++) {
            std::string name = "A" + std::to_string(i);
            Attribute* att = attribute_create(name.c_str(), values[i] ? ATT_NOMINAL : ATT_INTEGER);
            for (int v = 0; v < values[i]; v++)
                attribute_add_value(att, ("v" + std::to_string(v)).c_str(), 0);
            attset_add(set, att);
        }
        net = net_create(set, flags);
    }
    ~Fixture()
    {
        net_delete(net);
        attset_delete(set);
    }
    // Gives node i a tree with the given condition nodes, in order.
    DistTree* attach(int i, const std::vector<int>& conds)
    {
        DistTree* tree = dist_create(attset_att(set, i), net->type);
        for (int c : conds) dist_add_cond(tree, tree->cond_count, attset_att(set, c));
        net->nodes[i].tree = tree;
        return tree;
    }
    std::vector<int> order() const { return std::vector<int>(net->order, net->order + net->att_count); }
};

TEST(IdList, AppendsKeepEveryEntryAcrossGrowth)
{
    IdList list = {0, 0, nullptr};
    for (int i = 0; i < 220; i++) {
        ASSERT_EQ(idlist_append(&list, i), 0);
        ASSERT_GE(list.cap, list.cnt);
    }
    EXPECT_EQ(list.cnt, 220);
    for (int i = 0; i < 220; i++) ASSERT_EQ(list.ids[i], i);
    std::free(list.ids);
}

TEST(NetCreate, OneNodePerAttributeEverythingEmpty)
{
    Fixture f({2, 0, 3}, NET_POSS);
    ASSERT_NE(f.net, nullptr);
    EXPECT_EQ(f.net->attset, f.set);
    EXPECT_EQ(f.net->type, 1);
    EXPECT_EQ(f.net->att_count, 3);
    EXPECT_EQ(f.net->cond_total, 0);
    EXPECT_EQ(f.net->total, -1);
    EXPECT_EQ(f.net->laplace, 0);
    EXPECT_LT(f.net->order[0], 0);
    EXPECT_EQ(f.net->stack, f.net->order + 3);
    for (int i = 0; i < 3; i++) {
        const NetNode& n = f.net->nodes[i];
        EXPECT_EQ(n.att, attset_att(f.set, i));
        EXPECT_EQ(n.tree, nullptr);
        EXPECT_EQ(n.children.cnt, 0);
        EXPECT_EQ(n.children.ids, nullptr);
        EXPECT_EQ(n.pos, 0);
        EXPECT_EQ(n.value, 0);
    }
    // Other flag bits do not change the kind.
    Network* prob = net_create(f.set, NET_ANYTYPE | 0x10);
    ASSERT_NE(prob, nullptr);
    EXPECT_EQ(prob->type, 0);
    net_delete(prob);
}

TEST(NetCreate, AttributesAddedLaterAreNotNodes)
{
    Fixture f({2}, 0);
    attset_add(f.set, attribute_create("late", ATT_NOMINAL));
    EXPECT_EQ(f.net->att_count, 1);
    EXPECT_EQ(net_sort(f.net), 0);
    EXPECT_EQ(f.order(), std::vector<int>{0});
}

TEST(NetCreate, EmptySetSupportsEveryOperation)
{
    Fixture f({}, 0);
    ASSERT_NE(f.net, nullptr);
    EXPECT_EQ(f.net->att_count, 0);
    EXPECT_LT(f.net->order[0], 0);
    EXPECT_EQ(net_sort(f.net), 0);
    EXPECT_EQ(net_cond_count(f.net), 0);
    EXPECT_EQ(net_param_count(f.net), 0);
    EXPECT_EQ(net_set_laplace(f.net, 0.5f), 0.5f);
    DegreeSummary s = {-5, -5, -5};
    EXPECT_EQ(net_eval(f.net, &s), 0);
    EXPECT_EQ(s.avg, 1);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 1);
    net_delete(nullptr);
}

struct SortCase {
    const char* name;
    std::vector<int> values;             // per attribute; 0: integer attribute
    std::vector<std::vector<int>> conds; // per attribute: -1 alone means no tree
    int result;
    std::vector<int> order;              // expected when result is 0
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

const SortCase sort_cases[] = {
    {"no conditions: index order", {2, 2, 2}, {{}, {}, {}}, 0, {0, 1, 2}},
    {"C|B, B|A: A, then B, then C", {2, 2, 2}, {{1}, {2}, {}}, 0, {2, 1, 0}},
    {"placed earlier in the same sweep counts", {2, 2, 2}, {{}, {0}, {1}}, 0, {0, 1, 2}},
    {"chain against index order", {2, 2, 2, 2}, {{1}, {2}, {3}, {}}, 0, {3, 2, 1, 0}},
    {"nodes without a tree come first", {2, 0, 2}, {{2}, {-1}, {}}, 0, {1, 2, 0}},
    {"several conditions", {2, 2, 2, 2}, {{1, 3}, {}, {1}, {2}}, 0, {1, 2, 3, 0}},
    // For a loop: the loop's nodes, each a condition of the next (and the last of the first).
    {"two-node loop", {2, 2}, {{1}, {0}}, -1, {0, 1}},
    {"loop behind placed nodes", {2, 2, 2, 2}, {{}, {0, 3}, {1}, {2}}, -1, {1, 2, 3}},
    {"self-contained loop beside a chain", {2, 2, 2}, {{}, {2}, {1}}, -1, {1, 2}},
};

class NetSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(NetSort, Order)
{
    const SortCase& c = GetParam();
    Fixture f(c.values, 0);
    for (std::size_t i = 0; i < c.conds.size(); i++) {
        if (c.conds[i] == std::vector<int>{-1}) continue;
        f.attach(static_cast<int>(i), c.conds[i]);
    }
    ASSERT_EQ(net_sort(f.net), c.result);
    if (c.result < 0) {
        EXPECT_EQ(std::vector<int>(f.net->stack, f.net->stack + f.net->loop_count), c.order);
        EXPECT_LT(f.net->order[0], 0);
        EXPECT_EQ(net_sort(f.net), -1); // sorts again and fails again
        EXPECT_LT(f.net->order[0], 0);
        return;
    }
    EXPECT_EQ(f.order(), c.order);
    for (int k = 0; k < f.net->att_count; k++) EXPECT_EQ(f.net->nodes[c.order[k]].pos, k);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetSort, ::testing::ValuesIn(sort_cases),
                         [](const auto& info) { return case_name(info.param.name); });

// The order by repeated sweeps, written out plainly: unconditioned nodes in
// index order, then sweep after sweep every node whose conditions are placed.
std::vector<int> order_by_sweeps(const std::vector<std::vector<int>>& conds)
{
    const int n = static_cast<int>(conds.size());
    std::vector<int> order;
    std::vector<bool> placed(n, false);
    for (int i = 0; i < n; i++)
        if (conds[i].empty()) order.push_back(i), placed[i] = true;
    while (static_cast<int>(order.size()) < n) {
        std::size_t before = order.size();
        for (int l = 0; l < n; l++) {
            if (placed[l]) continue;
            bool ready = true;
            for (int c : conds[l]) ready = ready && placed[c];
            if (ready) order.push_back(l), placed[l] = true;
        }
        if (order.size() == before) return {};
    }
    return order;
}

TEST(NetSortOrder, SameAsRepeatedSweepsOnRandomNetworks)
{
    std::srand(7);
    for (int round = 0; round < 300; round++) {
        const int n = 1 + std::rand() % 12;
        const bool acyclic = round % 3 != 0;
        std::vector<std::vector<int>> conds(n);
        for (int i = 0; i < n; i++)
            for (int c = 0; c < n; c++) {
                // Acyclic: conditions only along a random ranking of the nodes.
                bool allowed = c != i && (!acyclic || (c * 7 + round) % n < (i * 7 + round) % n);
                if (allowed && std::rand() % 4 == 0) conds[i].push_back(c);
            }
        Fixture f(std::vector<int>(n, 2), 0);
        for (int i = 0; i < n; i++) f.attach(i, conds[i]);
        std::vector<int> expected = order_by_sweeps(conds);
        SCOPED_TRACE("round " + std::to_string(round));
        if (expected.empty()) {
            EXPECT_EQ(net_sort(f.net), -1);
            EXPECT_LT(f.net->order[0], 0);
            continue;
        }
        ASSERT_EQ(net_sort(f.net), 0);
        EXPECT_EQ(f.order(), expected);
        for (int k = 0; k < n; k++) EXPECT_EQ(f.net->nodes[expected[k]].pos, k);
    }
}

TEST(NetSortOrder, LongChainAgainstIndexOrder)
{
    // Node i is conditioned on node i + 1: one sweep per node, in reverse.
    const int n = 50000;
    Fixture f(std::vector<int>(n, 2), 0);
    for (int i = 0; i < n; i++) f.attach(i, i + 1 < n ? std::vector<int>{i + 1} : std::vector<int>{});
    ASSERT_EQ(net_sort(f.net), 0);
    for (int k = 0; k < n; k++) ASSERT_EQ(f.net->order[k], n - 1 - k);
}

TEST(NetCounts, ConditionsAndParameters)
{
    // A: 2 values; B: 3 values given A; C: 2 values given A and B; X integer.
    for (unsigned flags : {0u, NET_POSS}) {
        Fixture f({2, 3, 2, 0}, flags);
        f.attach(0, {});
        f.attach(1, {0});
        f.attach(2, {0, 1});
        EXPECT_EQ(net_cond_count(f.net), 3);
        // (n-1) or n parameters per condition instance: 1 + 2*2 + 1*6 or 2 + 3*2 + 2*6
        EXPECT_EQ(net_param_count(f.net), flags ? 20 : 11);
    }
}

TEST(NetCounts, SharedLeafCountsOnce)
{
    Fixture f({2, 3}, 0);
    DistTree* t = f.attach(1, {0});
    dist_push(t, 0);
    ASSERT_EQ(dist_set(t, 0, 1), 0);
    dist_pop(t);
    t->levels[0].ref_value = 0;
    ASSERT_EQ(dist_link(t, 1), 0); // a1 shares the leaf of a0
    EXPECT_EQ(net_param_count(f.net), 2);
}

TEST(NetLaplace, StoredInNetworkAndEveryTree)
{
    Fixture f({2, 2, 0}, 0);
    DistTree* a = f.attach(0, {});
    DistTree* b = f.attach(1, {0});
    EXPECT_EQ(net_set_laplace(f.net, 0.5f), 0.5f);
    EXPECT_EQ(f.net->laplace, 0.5f);
    EXPECT_EQ(a->laplace, 0.5f);
    EXPECT_EQ(b->laplace, 0.5f);
    EXPECT_EQ(net_set_laplace(f.net, 0), 0);
    EXPECT_EQ(a->laplace, 0);
}

} // namespace
