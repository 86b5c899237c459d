// dist_add_values: counting a tuple's values gives the tree that dist_add
// gives from the same values set as instances.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modelkit/disttree.h"

namespace {

// Four nominal attributes (2 to 5 values) and one integer attribute in a set.
struct ValueSet {
    // The set is created with attribute_delete and the destructor deletes only the set, so the
    // attributes added below are not deleted one by one.
    AttributeSet* set = attset_create("domains", attribute_delete);
    ValueSet()
    {
        // The place in this array is the attribute's index in the tests: n0 has 3 values, n1 has
        // 2, n2 has 5 and n3 has 4. The integer attribute is added last and has index 4.
        const int sizes[] = {3, 2, 5, 4};
        for (int a = 0; a < 4; a++) {
            std::string name = "n" + std::to_string(a);
            Attribute* att = attribute_create(name.c_str(), ATT_NOMINAL);
            for (int v = 0; v < sizes[a]; v++) attribute_add_value(att, (name + "_" + std::to_string(v)).c_str(), 0);
            attset_add(set, att);
        }
        attset_add(set, attribute_create("i", ATT_INTEGER));
    }
    ~ValueSet() { attset_delete(set); }
    Attribute* att(int k) const { return set->atts[k]; }
};

// The first index goes to dist_create and the rest become conditions 0, 1, ... in order: {2, 0, 3}
// gives a tree on n2 with n0 as condition 0 and n3 as condition 1. The list must not be empty, and
// the caller deletes the tree.
DistTree* tree_of(const ValueSet& s, int flags, const std::vector<int>& atts)
{
    DistTree* tree = dist_create(s.att(atts[0]), flags);
    for (std::size_t i = 1; i < atts.size(); i++) dist_add_cond(tree, static_cast<int>(i - 1), s.att(atts[i]));
    return tree;
}

// Compares the subtrees below two nodes of a level: the same children, the
// same counts and totals, bit for bit.
void expect_same_nodes(DistTree* a, DistNode* x, DistTree* b, DistNode* y, int level)
{
    // A failed ASSERT returns from this call only, so the recursion still compares the sibling
    // subtrees.
    ASSERT_EQ(x == nullptr, y == nullptr) << "level " << level;
    if (!x) return;
    const DistLevel& lvl = a->levels[level];
    // Nodes at level cond_count hold counts and a total; nodes on the levels above it hold child
    // pointers.
    if (level == a->cond_count) {
        EXPECT_EQ(x->total, y->total);
        for (int v = 0; v < lvl.count; v++) EXPECT_EQ(dist_counts(x)[v], dist_counts(y)[v]) << "value " << v;
        return;
    }
    for (int v = 0; v < lvl.count; v++)
        expect_same_nodes(a, dist_children(x)[v], b, dist_children(y)[v], level + 1);
}

// Walks the level's own node list instead of the child pointers, so a node that is in the list but
// not reached from the root is counted too.
int level_size(const DistLevel& lvl)
{
    int n = 0;
    for (DistNode* node = lvl.nodes; node; node = node->next) n++;
    return n;
}

} // namespace

TEST(DistAddValues, CountsAsDistAddWithTheValuesAsInstances)
{
    ValueSet s;
    // The fixed seed makes each run draw the same tuples, so a failure can be repeated.
    std::mt19937 rng(5);
    // Indices into the set, passed to tree_of. The last two shapes put the integer attribute in as
    // a condition and as the first attribute.
    const std::vector<std::vector<int>> shapes = {{0, 1}, {2, 0, 3}, {3, 1, 2, 0}, {1, 4}, {4, 0}};
    for (int flags : {0, DIST_POSS}) {
        for (int spread : {0, 1}) {
            for (const auto& shape : shapes) {
                SCOPED_TRACE("flags " + std::to_string(flags) + " spread " + std::to_string(spread));
                DistTree* by_inst = tree_of(s, flags, shape);
                DistTree* by_values = tree_of(s, flags, shape);
                for (int t = 0; t < 300; t++) {
                    // Indexed by the attribute's position in the set, not by its place in the
                    // tree. The nominal draws run from -1 to 6; for n1, with 2 values, 2 to 6 lie
                    // beyond the domain.
                    AttValue values[5];
                    // Unknown values and values beyond the domain included.
                    for (int k = 0; k < 4; k++) values[k].n = static_cast<int>(rng() % 8) - 1;
                    values[4].i = static_cast<int>(rng() % 3);
                    for (int k = 0; k < 5; k++) s.att(k)->inst = values[k];
                    // Weights run from 0.1 to 3.1, never zero. As 0.1 has no exact binary form,
                    // sums are rounded, and the exact comparison below also depends on the order
                    // of additions.
                    float w = 0.25f * static_cast<float>(rng() % 13) + 0.1f;
                    int expected = dist_add(by_inst, w, spread);
                    // Must come after dist_add, which works from the instances. Left in place,
                    // they would hide a dist_add_values that reads them instead of the array.
                    for (int k = 0; k < 5; k++) s.att(k)->inst.n = -1; // not read
                    ASSERT_EQ(dist_add_values(by_values, values, w, spread), expected);
                }
                EXPECT_EQ(by_inst->total, by_values->total);
                for (int i = 0; i <= by_inst->cond_count; i++)
                    EXPECT_EQ(level_size(by_inst->levels[i]), level_size(by_values->levels[i]));
                expect_same_nodes(by_inst, dist_root(by_inst), by_values, dist_root(by_values), 0);
                // The attributes belong to s and are used again by the next shape, hence 0 here
                // and not the 1 of the next test, where no set holds them.
                dist_delete(by_inst, 0);
                dist_delete(by_values, 0);
            }
        }
    }
}

TEST(DistAddValues, AttributeInNoSetReadsAsUnknown)
{
    Attribute* a = attribute_create("a", ATT_NOMINAL);
    Attribute* b = attribute_create("b", ATT_NOMINAL);
    attribute_add_value(a, "x", 0);
    attribute_add_value(b, "y", 0);
    DistTree* tree = dist_create(a, 0);
    dist_add_cond(tree, 0, b);
    // 0 is a valid value index for both attributes, so the result 1 and the unchanged total come
    // from the missing set, not from the values.
    AttValue values[2] = {{.n = 0}, {.n = 0}};
    EXPECT_EQ(dist_add_values(tree, values, 1.0f, 0), 1);
    EXPECT_EQ(dist_total(tree), 0.0);
    dist_delete(tree, 1);
}
