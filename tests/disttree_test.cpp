// Conditional distribution trees: counting, spreading, totals, evaluation,
// parameter counts, the current path and the growth of the level array.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

#include "modelkit/disttree.h"
#include "modelkit/tuples.h"

namespace {

// Owns the attributes a test builds its trees on.
class Atts {
public:
    ~Atts()
    {
        for (Attribute* att : atts_) attribute_delete(att);
    }
    // A nominal attribute with the values <name>0 .. <name>(n-1).
    Attribute* nominal(const std::string& name, int n)
    {
        Attribute* att = keep(attribute_create(name.c_str(), ATT_NOMINAL));
        for (int i = 0; i < n; i++) attribute_add_value(att, (name + std::to_string(i)).c_str(), 0);
        att->inst.n = -1;
        return att;
    }
    Attribute* typed(const std::string& name, int type) { return keep(attribute_create(name.c_str(), type)); }

private:
    Attribute* keep(Attribute* att)
    {
        EXPECT_NE(att, nullptr);
        atts_.push_back(att);
        return att;
    }
    std::vector<Attribute*> atts_;
};

// A tree of `att` with the given conditions in order.
DistTree* make_tree(Attribute* att, int flags, const std::vector<Attribute*>& conds)
{
    DistTree* tree = dist_create(att, flags);
    EXPECT_NE(tree, nullptr);
    for (std::size_t i = 0; i < conds.size(); i++)
        EXPECT_EQ(dist_add_cond(tree, static_cast<int>(i), conds[i]), 0);
    return tree;
}

// Sets the instances of the attributes (in the given order).
void set_insts(const std::vector<Attribute*>& atts, const std::vector<int>& values)
{
    for (std::size_t i = 0; i < atts.size(); i++) atts[i]->inst.n = values[i];
}

// The leaf reached along the given condition values, or null.
DistNode* leaf_at(DistTree* tree, const std::vector<int>& path)
{
    DistNode* node = dist_root(tree);
    for (int v : path) {
        if (!node) return nullptr;
        node = dist_children(node)[v];
    }
    return node;
}

int list_length(const DistNode* node)
{
    int n = 0;
    for (; node; node = node->next) n++;
    return n;
}

TEST(DistCreate, InitialState)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 3);
    struct Case {
        int flags, type, params;
    } cases[] = {{0, 0, 2}, {DIST_POSS, 1, 3}, {DIST_POSS | 0x10, 1, 3}, {0x10, 0, 2}};
    for (const Case& c : cases) {
        DistTree* tree = dist_create(x, c.flags);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->type, c.type);
        EXPECT_EQ(tree->param_count, c.params);
        EXPECT_EQ(dist_param_count(tree), c.params);
        EXPECT_EQ(tree->cond_count, 0);
        EXPECT_EQ(tree->depth, 0);
        EXPECT_EQ(tree->cursor, nullptr);
        EXPECT_EQ(tree->ref_total, -1);
        EXPECT_EQ(tree->total, 0);
        EXPECT_EQ(tree->laplace, 0);
        EXPECT_EQ(tree->levels[0].count, 3);
        EXPECT_LT(tree->levels[0].value, 0);
        EXPECT_EQ(dist_root(tree), nullptr);
        dist_delete(tree, 0);
    }
}

TEST(DistAddCond, ManyConditions)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* c = atts.nominal("c", 1);
    DistTree* tree = dist_create(x, 0);
    for (int n = 0; n < 73; n++) {
        ASSERT_EQ(dist_add_cond(tree, n, c), 0);
        EXPECT_GE(tree->capacity, tree->cond_count);
    }
    EXPECT_EQ(tree->cond_count, 73);
    EXPECT_EQ(tree->levels[73].attribute, x);
    dist_delete(tree, 0);
}

TEST(DistAddCond, InsertsAtPositionAndDiscardsNodes)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* b = atts.nominal("b", 2);
    Attribute* c = atts.nominal("c", 3);
    DistTree* tree = make_tree(x, 0, {b});
    set_insts({x, b}, {1, 0});
    ASSERT_EQ(dist_add(tree, 2, 0), 0);
    EXPECT_EQ(tree->total, 2);
    ASSERT_EQ(dist_add_cond(tree, 0, c), 0); // in front of b
    EXPECT_EQ(tree->cond_count, 2);
    EXPECT_EQ(tree->levels[0].attribute, c);
    EXPECT_EQ(tree->levels[0].count, 3);
    EXPECT_EQ(tree->levels[0].value, 0);
    EXPECT_EQ(tree->levels[1].attribute, b);
    EXPECT_EQ(tree->levels[2].attribute, x);
    EXPECT_EQ(tree->total, 0);
    EXPECT_EQ(tree->param_count, 0);
    for (int i = 0; i <= 2; i++) EXPECT_EQ(tree->levels[i].nodes, nullptr);
    EXPECT_EQ(dist_total(tree), 0);
    dist_delete(tree, 0);
}

// Counting without spreading: tree of x (3 values) given y (2 values).
TEST(DistAdd, CountsAlongOnePath)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 3);
    Attribute* y = atts.nominal("y", 2);
    DistTree* tree = make_tree(x, 0, {y});
    struct Case {
        int y, x;
        float w;
        int result;
    } cases[] = {{0, 0, 1, 0}, {0, 2, 2, 0}, {1, 1, 0.5f, 0}, {0, 0, 3, 0},
                 {-1, 0, 7, 1}, {1, -1, 7, 1}, {-1, -1, 7, 1}};
    for (const Case& c : cases) {
        set_insts({y, x}, {c.y, c.x});
        EXPECT_EQ(dist_add(tree, c.w, 0), c.result);
    }
    struct Leaf {
        int y;
        std::vector<float> counts;
        double total;
    } leaves[] = {{0, {4, 0, 2}, 6}, {1, {0, 0.5f, 0}, 0.5}};
    for (const Leaf& l : leaves) {
        DistNode* leaf = leaf_at(tree, {l.y});
        ASSERT_NE(leaf, nullptr);
        for (int v = 0; v < 3; v++) EXPECT_EQ(dist_counts(leaf)[v], l.counts[v]);
        EXPECT_EQ(leaf->total, l.total);
    }
    EXPECT_EQ(tree->total, 6.5);
    EXPECT_EQ(list_length(tree->levels[1].nodes), 2);
    tree->total = -1;
    EXPECT_EQ(dist_total(tree), 6.5);
    dist_delete(tree, 0);
}

TEST(DistAdd, UnknownLeafInstanceLeavesEmptyLeaf)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 3);
    DistTree* tree = make_tree(x, 0, {y});
    set_insts({y, x}, {2, -1});
    EXPECT_EQ(dist_add(tree, 1, 0), 1);
    DistNode* leaf = leaf_at(tree, {2});
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(dist_counts(leaf)[0], 0);
    EXPECT_EQ(dist_counts(leaf)[1], 0);
    EXPECT_EQ(tree->total, 0);
    dist_delete(tree, 0);
}

TEST(DistAdd, UnknownTotalStaysUnknown)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    DistTree* tree = make_tree(x, 0, {});
    tree->total = -1;
    x->inst.n = 1;
    EXPECT_EQ(dist_add(tree, 2, 0), 0);
    EXPECT_EQ(dist_add(tree, 2, 1), 0);
    EXPECT_EQ(tree->total, -1);
    EXPECT_EQ(dist_total(tree), 4);
    dist_delete(tree, 0);
}

// Spreading over unknown instances: the counts of every completion.
TEST(DistAdd, Spreading)
{
    struct Case {
        const char* name;
        int flags;
        std::vector<int> insts; // conditions c (2 values), d (3 values), then x (4 values)
        float weight;
        std::vector<std::vector<float>> counts; // per (c, d) in order 00 01 02 10 11 12; empty: no leaf
    };
    const std::vector<float> none;
    std::vector<Case> cases = {
        {"prob, leaf unknown", 0, {0, 1, -1}, 1, {none, {0.25f, 0.25f, 0.25f, 0.25f}, none, none, none, none}},
        {"prob, all known", 0, {1, 2, 3}, 2, {none, none, none, none, none, {0, 0, 0, 2}}},
        {"prob, two conditions unknown", 0, {-1, -1, 0}, 6,
         {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}},
        {"prob, d unknown", 0, {1, -1, 2}, 3, {none, none, none, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}},
        {"poss, leaf unknown", DIST_POSS, {0, 0, -1}, 3, {{3, 3, 3, 3}, none, none, none, none, none}},
        {"poss, c unknown", DIST_POSS, {-1, 2, 1}, 3, {none, none, {0, 3, 0, 0}, none, none, {0, 3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Atts atts;
        Attribute* x = atts.nominal("x", 4);
        Attribute* cc = atts.nominal("c", 2);
        Attribute* d = atts.nominal("d", 3);
        DistTree* tree = make_tree(x, c.flags, {cc, d});
        set_insts({cc, d, x}, c.insts);
        EXPECT_EQ(dist_add(tree, c.weight, 1), 0);
        int leaves = 0;
        for (int i = 0; i < 6; i++) {
            DistNode* leaf = leaf_at(tree, {i / 3, i % 3});
            if (c.counts[i].empty()) {
                EXPECT_EQ(leaf, nullptr) << i;
                continue;
            }
            ASSERT_NE(leaf, nullptr) << i;
            leaves++;
            for (int v = 0; v < 4; v++) EXPECT_FLOAT_EQ(dist_counts(leaf)[v], c.counts[i][v]) << i << " " << v;
        }
        EXPECT_EQ(list_length(tree->levels[2].nodes), leaves); // nodes only where counted
        if (c.flags & DIST_POSS) {
            EXPECT_EQ(tree->total, -1);
            EXPECT_EQ(dist_total(tree), c.weight);
        } else {
            EXPECT_FLOAT_EQ(static_cast<float>(tree->total), c.weight);
            tree->total = -1;
            EXPECT_FLOAT_EQ(static_cast<float>(dist_total(tree)), c.weight);
        }
        dist_delete(tree, 0);
    }
}

TEST(DistAdd, PossibilisticMaxima)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 3);
    DistTree* tree = make_tree(x, DIST_POSS, {});
    struct Step {
        int x;
        float w;
    } steps[] = {{0, 2}, {0, 1}, {1, 4}, {-1, 3}};
    for (const Step& s : steps) {
        x->inst.n = s.x;
        EXPECT_EQ(dist_add(tree, s.w, 0), 0); // possibilistic trees always spread
        EXPECT_EQ(tree->total, -1);
    }
    const float expected[] = {3, 4, 3};
    for (int v = 0; v < 3; v++) EXPECT_EQ(dist_counts(dist_root(tree))[v], expected[v]);
    EXPECT_EQ(dist_total(tree), 4);
    EXPECT_EQ(dist_root(tree)->total, 4);
    dist_delete(tree, 0);
}

// A chain of single-valued unknown conditions deep enough to overflow the
// stack of a spreading recursion per level.
TEST(DistAdd, DeepSpreadingIsIterative)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* c = atts.nominal("c", 1);
    DistTree* tree = dist_create(x, 0);
    const int depth = 200000;
    for (int i = 0; i < depth; i++) ASSERT_EQ(dist_add_cond(tree, i, c), 0);
    set_insts({c, x}, {-1, 1});
    EXPECT_EQ(dist_add(tree, 1, 1), 0);
    EXPECT_EQ(list_length(tree->levels[depth].nodes), 1);
    EXPECT_EQ(dist_counts(tree->levels[depth].nodes)[1], 1);
    c->inst.n = 0;
    EXPECT_EQ(dist_eval(tree), 1 / (1 + DBL_MIN));
    dist_delete(tree, 0);
}

// An attribute that gained values after the tree was made: instances beyond
// a level's values are never indexed; such cases are skipped, and evaluation
// sees a value without counts.
TEST(DistAdd, InstancesBeyondTheLevelValues)
{
    for (int spread = 0; spread <= 1; spread++) {
        SCOPED_TRACE(spread);
        Atts atts;
        Attribute* x = atts.nominal("x", 2);
        Attribute* y = atts.nominal("y", 2);
        DistTree* tree = make_tree(x, 0, {y});
        attribute_add_value(y, "late", 0);
        attribute_add_value(x, "late", 0);
        set_insts({y, x}, {2, 0});
        EXPECT_EQ(dist_add(tree, 1, spread), 1);
        EXPECT_EQ(dist_eval(tree), 0); // no counts for that combination
        set_insts({y, x}, {0, 0});
        EXPECT_EQ(dist_add(tree, 1, spread), 0);
        x->inst.n = 2;
        EXPECT_EQ(dist_add(tree, 1, spread), 1);
        EXPECT_EQ(dist_eval(tree), 0); // a value without counts
        EXPECT_EQ(dist_total(tree), 1);
        dist_delete(tree, 0);
    }
}

// Attributes without values (a nominal one with an empty domain, an integer
// one) as the tree's attribute or as a condition.
TEST(DistAdd, AttributesWithoutValues)
{
    for (int type : {ATT_NOMINAL, ATT_INTEGER, ATT_REAL}) {
        SCOPED_TRACE(type);
        Atts atts;
        Attribute* x = atts.nominal("x", 2);
        Attribute* odd = atts.typed("odd", type);
        DistTree* leaf_tree = make_tree(odd, 0, {});
        DistTree* cond_tree = make_tree(x, 0, {odd});
        EXPECT_EQ(leaf_tree->levels[0].count, 0);
        EXPECT_EQ(cond_tree->levels[0].count, 0);
        EXPECT_EQ(dist_param_count(leaf_tree), 0);
        EXPECT_EQ(dist_param_count(cond_tree), 0);
        for (int inst : {0, 5, -1}) {
            set_insts({odd, x}, {inst, 0});
            for (int spread = 0; spread <= 1; spread++) {
                EXPECT_EQ(dist_add(leaf_tree, 1, spread), 1);
                EXPECT_EQ(dist_add(cond_tree, 1, spread), 1);
            }
        }
        EXPECT_EQ(dist_total(leaf_tree), 0);
        EXPECT_EQ(dist_total(cond_tree), 0);
        odd->inst.n = 3;
        EXPECT_EQ(dist_eval(leaf_tree), 0);
        EXPECT_EQ(dist_eval(cond_tree), 0);
        dist_delete(leaf_tree, 0);
        dist_delete(cond_tree, 0);
    }
}

// Evaluation of x (2 values) given y (3 values), filled with x|y0: 3, 1.
TEST(DistEval, ProbabilisticWithLaplace)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 3);
    DistTree* tree = make_tree(x, 0, {y});
    set_insts({y, x}, {0, 0});
    dist_add(tree, 3, 0);
    set_insts({y, x}, {0, 1});
    dist_add(tree, 1, 0);
    struct Case {
        float laplace;
        int y, x;
        double expected;
    } cases[] = {
        {0, 0, 0, 3 / (4 + DBL_MIN)},
        {0, 0, 1, 1 / (4 + DBL_MIN)},
        {0.5f, 0, 0, 3.5 / (1 + 4 + DBL_MIN)},
        {0, 1, 0, 0},                      // missing path
        {0.5f, 2, 1, 0.5 / (1 + DBL_MIN)}, // missing path: empty distribution
        {0.5f, 1, -1, 0.5 / (1 + DBL_MIN)}, // missing node decides before the unknown leaf
        {0, -1, 0, -1},                     // unknown condition, known child
        {0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        tree->laplace = c.laplace;
        set_insts({y, x}, {c.y, c.x});
        EXPECT_EQ(dist_eval(tree), c.expected) << c.laplace << " " << c.y << " " << c.x;
    }
    dist_delete(tree, 0);
}

TEST(DistEval, DoublePrecisionNumerator)
{
    // 2^24 + 1: the correction is not lost in the sum with a large count
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    DistTree* tree = make_tree(x, 0, {});
    x->inst.n = 0;
    dist_add(tree, 16777216.0, 0);
    tree->laplace = 1;
    EXPECT_EQ(dist_eval(tree), 16777217.0 / (2.0 + 16777216.0 + DBL_MIN));
    tree->laplace = 0.1;
    EXPECT_EQ(dist_eval(tree), (0.1 + 16777216.0) / (0.2 + 16777216.0 + DBL_MIN));
    dist_delete(tree, 0);
}

// Counts far below the smallest normal double keep their proportions: the
// degree is the count's share of its total, not of the total plus a margin.
TEST(DistEval, SubnormalCountsKeepTheirShares)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    for (int type : {0, DIST_POSS}) {
        DistTree* tree = make_tree(x, type, {});
        for (int v : {0, 1}) {
            x->inst.n = v;
            dist_add(tree, 1e-320, 0);
        }
        for (int v : {0, 1}) {
            tree->total = -1;
            x->inst.n = v;
            EXPECT_EQ(dist_eval(tree), type == 0 ? 0.5 : 1.0) << type;
        }
        dist_delete(tree, 0);
        DistTree* empty = make_tree(x, type, {}); // nothing counted: degree 0, not 0/0
        x->inst.n = 0;
        EXPECT_EQ(dist_eval(empty), 0) << type;
        dist_delete(empty, 0);
    }
}

TEST(DistEval, Possibilistic)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 2);
    DistTree* tree = make_tree(x, DIST_POSS, {y});
    set_insts({y, x}, {0, 0});
    dist_add(tree, 4, 0);
    set_insts({y, x}, {1, 1});
    dist_add(tree, 2, 0);
    struct Case {
        float laplace;
        double ref_total;
        int y, x;
        double expected;
    } cases[] = {
        {0, -1, 0, 0, 4 / (4 + DBL_MIN)},    // the tree's total is run first
        {0, -1, 1, 1, 2 / (4 + DBL_MIN)},
        {0, 10, 1, 1, 2 / (10 + DBL_MIN)},
        {1, 10, 0, 1, 1 / (11 + DBL_MIN)},
        {1, -1, 0, 0, 5 / (5 + DBL_MIN)},
        {0, 10, -1, 0, -1},
    };
    for (const Case& c : cases) {
        tree->total = -1;
        tree->laplace = c.laplace;
        tree->ref_total = c.ref_total;
        set_insts({y, x}, {c.y, c.x});
        EXPECT_EQ(dist_eval(tree), c.expected) << c.laplace << " " << c.ref_total << " " << c.y;
    }
    DistTree* empty = make_tree(x, DIST_POSS, {y});
    empty->laplace = 1;
    empty->ref_total = 3;
    EXPECT_EQ(dist_eval(empty), 1 / (4 + DBL_MIN));
    empty->ref_total = -1;
    EXPECT_EQ(dist_eval(empty), 1 / (1 + DBL_MIN));
    dist_delete(empty, 0);
    dist_delete(tree, 0);
}

// Links every condition instance of x | c (3 values), d (2 values) to the
// leaf of (0, 0).
void share_one_leaf(DistTree* tree)
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            while (tree->depth > 0) dist_pop(tree);
            dist_push(tree, i);
            tree->levels[0].ref_value = 0;
            tree->levels[1].ref_value = 0;
            ASSERT_EQ(dist_link(tree, j), 0);
        }
    }
}

TEST(DistParamCount, SharedLeavesCountOnce)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 3);
    Attribute* c = atts.nominal("c", 3);
    Attribute* d = atts.nominal("d", 2);
    struct Case {
        int flags, expected;
    } cases[] = {{0, 2}, {DIST_POSS, 3}};
    for (const Case& k : cases) {
        DistTree* tree = make_tree(x, k.flags, {c, d});
        EXPECT_EQ(dist_param_count(tree), 6 * (3 - 1 + k.flags)); // no root: all free
        tree->param_count = 0;
        share_one_leaf(tree);
        EXPECT_EQ(tree->param_count, 0);
        EXPECT_EQ(list_length(tree->levels[2].nodes), 1);
        EXPECT_EQ(dist_param_count(tree), k.expected);
        EXPECT_EQ(tree->param_count, k.expected);
        dist_delete(tree, 0);
    }
}

TEST(DistParamCount, CombinationsWithoutLeafStayFree)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 3);
    DistTree* tree = make_tree(x, 0, {y});
    // y2 shares the leaf of y0; y1 has none: 3 instances, 2 distinct.
    dist_push(tree, 0);
    ASSERT_EQ(dist_set(tree, 0, 1), 0);
    dist_pop(tree);
    tree->levels[0].ref_value = 0;
    ASSERT_EQ(dist_link(tree, 2), 0);
    EXPECT_EQ(dist_param_count(tree), 2);
    dist_delete(tree, 0);
}

// A link that replaces an existing child leaves the old leaf unreachable;
// it is not a distribution of any condition instance.
TEST(DistParamCount, UnreachableLeafIsNotCounted)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 2);
    DistTree* tree = make_tree(x, 0, {y});
    dist_push(tree, 0);
    ASSERT_EQ(dist_set(tree, 0, 1), 0);
    dist_pop(tree);              // cursor: the root
    tree->levels[0].ref_value = 1;
    ASSERT_EQ(dist_link(tree, 0), 0); // y0 now shares the leaf of y1
    EXPECT_EQ(list_length(tree->levels[1].nodes), 2);
    EXPECT_EQ(dist_param_count(tree), 1);
    dist_delete(tree, 0);
}

TEST(DistParamCount, SixtyFourBitsThenSaturated)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 3);
    Attribute* c = atts.nominal("c", 2);
    DistTree* tree = dist_create(x, 0);
    for (int i = 0; i < 40; i++) ASSERT_EQ(dist_add_cond(tree, i, c), 0);
    EXPECT_EQ(dist_param_count(tree), 2LL << 40); // 2^40 distributions, 2 free parameters each
    for (int i = 40; i < 70; i++) ASSERT_EQ(dist_add_cond(tree, i, c), 0);
    tree->param_count = 0;
    EXPECT_EQ(dist_param_count(tree), LLONG_MAX);
    dist_delete(tree, 0);
}

TEST(DistPath, PushPopMakePathSet)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 3);
    Attribute* z = atts.nominal("z", 2);
    DistTree* tree = make_tree(x, 0, {y, z});
    dist_push(tree, 2);
    dist_push(tree, 1);
    EXPECT_EQ(tree->depth, 2);
    EXPECT_EQ(tree->cursor, nullptr);
    EXPECT_EQ(tree->levels[0].value, 2);
    EXPECT_EQ(tree->levels[1].value, 1);
    ASSERT_EQ(dist_set(tree, 1, 5), 0); // makes the path
    DistNode* leaf = leaf_at(tree, {2, 1});
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(tree->cursor, leaf);
    EXPECT_EQ(dist_counts(leaf)[1], 5);
    EXPECT_EQ(leaf->total, 5);
    EXPECT_EQ(tree->total, 5);
    ASSERT_EQ(dist_set(tree, 1, 2), 0); // the difference is booked
    EXPECT_EQ(leaf->total, 2);
    EXPECT_EQ(tree->total, 2);
    dist_pop(tree);
    EXPECT_EQ(tree->depth, 1);
    EXPECT_EQ(tree->cursor, nullptr); // path nodes were not recorded
    dist_pop(tree);
    dist_pop(tree); // at depth 0 the cursor becomes the root
    EXPECT_EQ(tree->depth, 0);
    EXPECT_EQ(tree->cursor, dist_root(tree));
    dist_push(tree, 2); // now recorded while descending
    EXPECT_EQ(tree->cursor, dist_children(dist_root(tree))[2]);
    EXPECT_EQ(tree->levels[1].path_node, tree->cursor);
    dist_push(tree, 1);
    EXPECT_EQ(tree->cursor, leaf);
    dist_pop(tree);
    EXPECT_EQ(tree->cursor, dist_children(dist_root(tree))[2]);
    dist_push(tree, 0); // no such child yet
    EXPECT_EQ(tree->cursor, nullptr);
    ASSERT_EQ(dist_make_path(tree), 0); // starts at the recorded node of level 1
    EXPECT_EQ(tree->cursor, leaf_at(tree, {2, 0}));
    EXPECT_EQ(list_length(tree->levels[0].nodes), 1);
    EXPECT_EQ(list_length(tree->levels[1].nodes), 1);
    EXPECT_EQ(list_length(tree->levels[2].nodes), 2);
    dist_delete(tree, 0);
}

TEST(DistPath, PossibilisticSetMarksTotalUnknown)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    DistTree* tree = make_tree(x, DIST_POSS, {});
    ASSERT_EQ(dist_set(tree, 0, 3), 0);
    EXPECT_EQ(tree->total, -1);
    ASSERT_EQ(dist_set(tree, 1, 5), 0);
    EXPECT_EQ(dist_total(tree), 5);
    EXPECT_EQ(dist_root(tree)->total, 5);
    dist_delete(tree, 0);
}

// Counts are exact integers beyond 2^24: one cell fed 2^24 + 1000 cases of
// weight 1, or the same cases merged into one tuple weight first.
TEST(DistAdd, CountsBeyondSinglePrecisionStayExact)
{
    constexpr int CASES = (1 << 24) + 1000;
    Atts atts;
    Attribute* x = atts.nominal("x", 2);
    Attribute* y = atts.nominal("y", 2);
    DistTree* tree = make_tree(x, 0, {y});
    set_insts({y, x}, {1, 0});
    for (int i = 0; i < CASES; i++) dist_add(tree, 1.0, 0);
    DistNode* leaf = leaf_at(tree, {1});
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(dist_counts(leaf)[0], 16778216.0);
    EXPECT_EQ(leaf->total, 16778216.0);
    EXPECT_EQ(dist_total(tree), 16778216.0);
    dist_delete(tree, 0);

    // The tuples: one of weight 2^24, then 1000 of weight 1, all equal.
    AttributeSet* set = attset_create("s", nullptr);
    attset_add(set, y);
    attset_add(set, x);
    TupleTable* table = table_create("t", set, tuple_delete);
    for (int i = 0; i <= 1000; i++) {
        set->record_weight = (i == 0) ? 16777216.0 : 1.0;
        ASSERT_EQ(table_add(table, nullptr), 0);
    }
    ASSERT_EQ(table_reduce(table), 1);
    EXPECT_EQ(table->tuples[0]->weight, 16778216.0);
    EXPECT_EQ(table->total_weight, 16778216.0);
    DistTree* merged = make_tree(x, 0, {y});
    tuple_to_instances(table->tuples[0]);
    dist_add(merged, set->record_weight, 0);
    EXPECT_EQ(dist_counts(leaf_at(merged, {1}))[0], 16778216.0);
    dist_delete(merged, 0);
    table_delete(table);
    while (attset_count(set) > 0) attset_remove(set, 0);
    attset_delete(set);
}

// Many nodes of one level: every node is in the level list exactly once
// and holds its own counts (nodes come from shared chunks).
TEST(DistNodes, ManyNodesPerLevel)
{
    Atts atts;
    Attribute* x = atts.nominal("x", 5);
    Attribute* y = atts.nominal("y", 3000);
    Attribute* z = atts.nominal("z", 7);
    DistTree* tree = make_tree(x, 0, {y, z});
    for (int i = 0; i < 3000; i++) {
        set_insts({y, z, x}, {i, i % 7, i % 5});
        ASSERT_EQ(dist_add(tree, static_cast<double>(i), 0), 0);
    }
    EXPECT_EQ(list_length(tree->levels[1].nodes), 3000);
    EXPECT_EQ(list_length(tree->levels[2].nodes), 3000);
    for (int i = 0; i < 3000; i += 7) {
        DistNode* leaf = leaf_at(tree, {i, i % 7});
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(dist_counts(leaf)[i % 5], static_cast<double>(i));
        EXPECT_EQ(leaf->total, i);
    }
    EXPECT_EQ(dist_param_count(tree), 4 * 3000 * 7);
    dist_delete(tree, 0);
}

TEST(DistDelete, DeletesAttributesOnRequest)
{
    Attribute* x = attribute_create("x", ATT_NOMINAL);
    Attribute* y = attribute_create("y", ATT_NOMINAL);
    attribute_add_value(x, "x1", 0);
    attribute_add_value(y, "y1", 0);
    DistTree* tree = make_tree(x, 0, {y});
    set_insts({y, x}, {0, 0});
    dist_add(tree, 1, 0);
    // Frees x and y with the tree: were they kept, the leak check of the
    // sanitizer build (./build.sh asan-test) would fail this test program at
    // its exit; were they freed twice, it would stop here.
    dist_delete(tree, 1);
    dist_delete(nullptr, 0);
}

} // namespace
