// The counting engine against dist_add: dense cells are the leaf counts
// dist_add makes over the same tuples in the same order, bit for bit; the
// figures of queries counted through joint or dense tables are those of the
// trees dist_add makes (whole weights and possibility degrees to the last
// bit, fractional weights as their exact sums rounded once), whatever the
// unknown values, conditions, threads, caches and routes; trees neither
// can count are counted tuple by tuple.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "modelkit/counting.h"
#include "modelkit/densecount.h"
#include "modelkit/figures.h"
#include "modelkit/jointcount.h"
#include "modelkit/sparsecount.h"

namespace {

// A table over nominal attributes of the given sizes with unknown values
// (one in `unknown` values), zero and fractional weights; reduced if asked.
struct Table {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = nullptr;

    Table(const std::vector<int>& sizes, int records, unsigned seed, int unknown, bool reduce)
    {
        for (std::size_t a = 0; a < sizes.size(); a++) {
            Attribute* att = attribute_create(("x" + std::to_string(a)).c_str(), ATT_NOMINAL);
            for (int v = 0; v < sizes[a]; v++) attribute_add_value(att, std::to_string(v).c_str(), 0);
            attset_add(set, att);
        }
        table = table_create("table", set, tuple_delete);
        add(records, seed, unknown);
        if (reduce) table_reduce(table);
    }
    ~Table()
    {
        table_delete(table);
        attset_delete(set);
    }
    void add(int records, unsigned seed, int unknown)
    {
        std::mt19937 rng(seed);
        for (int r = 0; r < records; r++) {
            for (int k = 0; k < set->count; k++) {
                int n = attribute_value_count(set->atts[k]);
                set->atts[k]->inst.n = (unknown > 0 && rng() % unknown == 0) ? -1 : static_cast<int>(rng() % n);
            }
            int w = static_cast<int>(rng() % 8);
            set->record_weight = (w == 0) ? 0.0 : 0.1 * static_cast<double>(rng() % 23) + 0.05;
            table_add(table, nullptr);
        }
    }
    // A probabilistic tree of attribute a under the conditions (outermost first).
    // A tree of attribute a under the conditions (outermost first), possibilistic with DIST_POSS.
    DistTree* tree(int a, const std::vector<int>& conds, int flags = 0) const
    {
        DistTree* t = dist_create(set->atts[a], flags);
        for (std::size_t i = 0; i < conds.size(); i++)
            dist_add_cond(t, static_cast<int>(i), set->atts[conds[i]]);
        return t;
    }
};

// The pass as defined: the instances set from each tuple, the last first.
void count_by_instances(const TupleTable* table, const std::vector<DistTree*>& trees, int spread = 0)
{
    for (int t = table->count - 1; t >= 0; t--) {
        tuple_to_instances(table->tuples[t]);
        for (int q = static_cast<int>(trees.size()) - 1; q >= 0; q--)
            ASSERT_GE(dist_add(trees[q], table->tuples[t]->weight, spread), 0);
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The position of a node in its level's list, -1 for null.
int list_position(const DistLevel& lvl, const DistNode* node)
{
    if (!node) return -1;
    int n = 0;
    for (const DistNode* at = lvl.nodes; at; at = at->next, n++)
        if (at == node) return n;
    return -2;
}

// Both trees level by level in list order: links by list position, leaf
// counts and totals bit for bit, and the tree totals.
void expect_same_tree(const DistTree* a, const DistTree* b)
{
    ASSERT_EQ(a->cond_count, b->cond_count);
    EXPECT_TRUE(same_bits(a->total, b->total)) << a->total << " vs " << b->total;
    const int k = a->cond_count;
    for (int i = 0; i <= k; i++) {
        SCOPED_TRACE("level " + std::to_string(i));
        const DistLevel& la = a->levels[i];
        const DistLevel& lb = b->levels[i];
        ASSERT_EQ(la.count, lb.count);
        const DistNode* na = la.nodes;
        const DistNode* nb = lb.nodes;
        for (int n = 0; na || nb; n++, na = na->next, nb = nb->next) {
            SCOPED_TRACE("node " + std::to_string(n));
            ASSERT_TRUE(na && nb) << "lists of different lengths";
            EXPECT_EQ(na->defined, nb->defined);
            EXPECT_TRUE(same_bits(na->total, nb->total)) << na->total << " vs " << nb->total;
            for (int v = 0; v < la.count; v++) {
                if (i < k) {
                    DistNode* ca = dist_children(const_cast<DistNode*>(na))[v];
                    DistNode* cb = dist_children(const_cast<DistNode*>(nb))[v];
                    EXPECT_EQ(list_position(a->levels[i + 1], ca), list_position(b->levels[i + 1], cb)) << "child " << v;
                } else {
                    double ca = dist_counts(const_cast<DistNode*>(na))[v];
                    double cb = dist_counts(const_cast<DistNode*>(nb))[v];
                    EXPECT_TRUE(same_bits(ca, cb)) << "count " << v << ": " << ca << " vs " << cb;
                }
            }
        }
    }
}

void delete_all(std::vector<DistTree*>& trees)
{
    for (DistTree* tree : trees) dist_delete(tree, 0);
    trees.clear();
}

struct Shape {
    int att;
    std::vector<int> conds;
};

// The cells of a counted tree in cell order (level 0 the most significant
// digit): the leaf counts, 0 where a path has no node.
std::vector<double> tree_cells(const DistTree* tree)
{
    std::vector<double> cells(static_cast<std::size_t>(dm_dense_cells(tree)), 0.0);
    const int k = tree->cond_count;
    std::vector<int> digit(static_cast<std::size_t>(k) + 1, 0);
    for (std::size_t c = 0; c < cells.size(); c++) {
        if (c > 0)
            for (int i = k; i >= 0 && ++digit[static_cast<std::size_t>(i)] == tree->levels[i].count; i--)
                digit[static_cast<std::size_t>(i)] = 0;
        DistNode* node = dist_root(tree);
        for (int i = 0; i < k && node; i++) node = dist_children(node)[digit[static_cast<std::size_t>(i)]];
        if (node) cells[c] = dist_counts(node)[digit[static_cast<std::size_t>(k)]];
    }
    return cells;
}

// What the tests ask: a measure of the mode, the weight and (probabilistic)
// the G test.
QueryAsk ask_of(int flags, int code)
{
    static const double exponent = 2.0;
    return QueryAsk{code, &exponent, flags ? SIGNIF_NONE : SIGNIF_G, true, 123.0};
}

constexpr int INFGAIN = 1, CHI2 = 16, WDIFF = 15, MUTSPC = 20;

std::vector<QueryFigures> tree_figures(const std::vector<DistTree*>& trees, const QueryAsk& ask)
{
    std::vector<QueryFigures> figures(trees.size());
    for (std::size_t q = 0; q < trees.size(); q++) EXPECT_EQ(query_figures(trees[q], ask, &figures[q]), 0);
    return figures;
}

// The figures dm_count_figures makes of the trees.
std::vector<QueryFigures> engine_figures(const Table& data, const CountValues* packed, JointCache* cache,
                                         std::vector<DistTree*>& trees, int spread, int threads, const QueryAsk& ask)
{
    std::vector<QueryFigures> figures(trees.size());
    EXPECT_EQ(dm_count_figures(data.table, packed, cache, trees.data(), static_cast<int>(trees.size()), spread, threads,
                               ask, figures.data()),
              0);
    return figures;
}

void expect_same_figures(const std::vector<QueryFigures>& a, const std::vector<QueryFigures>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t q = 0; q < a.size(); q++) {
        SCOPED_TRACE("query " + std::to_string(q));
        EXPECT_TRUE(same_bits(a[q].value, b[q].value)) << a[q].value << " vs " << b[q].value;
        EXPECT_TRUE(same_bits(a[q].weight, b[q].weight)) << a[q].weight << " vs " << b[q].weight;
        EXPECT_TRUE(same_bits(a[q].signif.statistic, b[q].signif.statistic));
        EXPECT_TRUE(same_bits(a[q].signif.df, b[q].signif.df));
        EXPECT_TRUE(same_bits(a[q].signif.p_value, b[q].signif.p_value));
    }
}

// Equal up to the rounding of sums of a few thousand weights: the weights
// to about 12 digits, the measure (a difference of entropies of about 1)
// and the statistic (about the weight times it) to about 10 digits of
// their scale.
void expect_close_figures(const std::vector<QueryFigures>& a, const std::vector<QueryFigures>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t q = 0; q < a.size(); q++) {
        SCOPED_TRACE("query " + std::to_string(q));
        const double scale = 1 + std::fabs(b[q].weight);
        EXPECT_NEAR(a[q].value, b[q].value, 1e-10 * (1 + std::fabs(b[q].value)));
        EXPECT_NEAR(a[q].weight, b[q].weight, 1e-12 * scale);
        EXPECT_NEAR(a[q].signif.statistic, b[q].signif.statistic, 1e-10 * scale);
        EXPECT_EQ(a[q].signif.df, b[q].signif.df);
    }
}

// Counts the shapes densely and by dist_add and compares the cells.
void expect_dense_as_dist_add(const Table& data, const std::vector<Shape>& shapes)
{
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    std::vector<DistTree*> reference, dense;
    for (const Shape& s : shapes) {
        reference.push_back(data.tree(s.att, s.conds));
        dense.push_back(data.tree(s.att, s.conds));
        ASSERT_TRUE(dm_dense_fits(dense.back(), packed, 0));
    }
    count_by_instances(data.table, reference);
    std::vector<std::vector<double>> cells;
    std::vector<double*> into;
    for (DistTree* tree : dense) cells.emplace_back(static_cast<std::size_t>(dm_dense_cells(tree)), -1.0);
    for (auto& c : cells) into.push_back(c.data());
    dm_dense_count(packed, dense.data(), static_cast<int>(dense.size()), into.data());
    for (std::size_t q = 0; q < shapes.size(); q++) {
        SCOPED_TRACE("tree " + std::to_string(q));
        const std::vector<double> want = tree_cells(reference[q]);
        ASSERT_EQ(cells[q].size(), want.size());
        for (std::size_t c = 0; c < want.size(); c++) EXPECT_TRUE(same_bits(cells[q][c], want[c])) << "cell " << c;
        EXPECT_EQ(dist_root(dense[q]), nullptr) << "no nodes are made";
    }
    delete_all(reference);
    delete_all(dense);
    std::free(packed);
}

// Trees of 0 to 5 condition levels (several of a kind, so that they are
// counted together, and attribute 5 with a single value).
const std::vector<Shape> SHAPES = {
    {0, {}},           {1, {}},           {0, {1}},          {1, {0}},          {2, {3}},
    {3, {2}},          {4, {0}},          {5, {1}},          {1, {5}},          {0, {1, 2}},
    {2, {0, 1}},       {3, {4, 0}},       {4, {5, 2}},       {4, {0, 1, 2}},    {1, {2, 3, 4}},
    {0, {1, 2, 3, 4}}, {4, {3, 2, 1, 0}}, {5, {0, 1, 2, 3, 4}},
};

} // namespace

TEST(DenseCount, CellsAreTheDistAddCounts)
{
    struct Case {
        int records;
        int unknown; // one in this many values unknown; 0: none
        bool reduce;
    };
    const Case cases[] = {{3000, 6, true}, {3000, 2, false}, {3000, 0, true}, {5000, 40, false}, {1, 3, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("records " + std::to_string(c.records) + " unknown " + std::to_string(c.unknown));
        Table data({3, 2, 5, 4, 3, 1}, c.records, 11, c.unknown, c.reduce);
        expect_dense_as_dist_add(data, SHAPES);
    }
}

TEST(DenseCount, ValuesBeyondTheLevelsAreNotCounted)
{
    // The trees are made while the attributes have 3 and 2 values; then
    // tuples with later values are added: those values are beyond the levels.
    Table data({3, 2, 4}, 400, 5, 5, false);
    std::vector<Shape> shapes = {{0, {1}}, {1, {0, 2}}, {2, {}}};
    std::vector<DistTree*> reference, dense;
    for (const Shape& s : shapes) {
        reference.push_back(data.tree(s.att, s.conds));
        dense.push_back(data.tree(s.att, s.conds));
    }
    attribute_add_value(data.set->atts[0], "3", 0);
    attribute_add_value(data.set->atts[1], "2", 0);
    data.add(400, 6, 5);
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    count_by_instances(data.table, reference);
    for (std::size_t q = 0; q < dense.size(); q++) {
        std::vector<double> cells(static_cast<std::size_t>(dm_dense_cells(dense[q])));
        double* into = cells.data();
        dm_dense_count(packed, &dense[q], 1, &into);
        const std::vector<double> want = tree_cells(reference[q]);
        for (std::size_t c = 0; c < want.size(); c++) EXPECT_TRUE(same_bits(cells[c], want[c])) << q << " cell " << c;
    }
    delete_all(reference);
    delete_all(dense);
    std::free(packed);
}

TEST(DenseCount, FitsOnlySmallEmptyProbabilisticTreesWithoutSpreading)
{
    Table data({3, 2, 130, 50, 50, 40}, 50, 2, 4, false);
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    DistTree* fits = data.tree(0, {1});
    EXPECT_TRUE(dm_dense_fits(fits, packed, 0));
    EXPECT_FALSE(dm_dense_fits(fits, packed, 1)) << "spreading";
    EXPECT_FALSE(dm_dense_fits(fits, nullptr, 0)) << "no packed values";
    DistTree* poss = dist_create(data.set->atts[0], DIST_POSS);
    EXPECT_FALSE(dm_dense_fits(poss, packed, 0)) << "possibilistic";
    DistTree* wide = data.tree(0, {2});
    EXPECT_FALSE(dm_dense_fits(wide, packed, 0)) << "more values than packing holds";
    DistTree* big = data.tree(3, {4, 5}); // 100,000 cells
    EXPECT_FALSE(dm_dense_fits(big, packed, 0)) << "too many cells";
    DistTree* edge = data.tree(3, {4, 1, 0}); // 50 x 50 x 2 x 3 = 15,000 cells
    EXPECT_TRUE(dm_dense_fits(edge, packed, 0));
    DistTree* used = data.tree(0, {1});
    tuple_to_instances(data.table->tuples[0]);
    ASSERT_GE(dist_add(used, 1.0f, 0), 0);
    EXPECT_FALSE(dm_dense_fits(used, packed, 0)) << "already has nodes";
    for (DistTree* t : {fits, poss, wide, big, edge, used}) dist_delete(t, 0);
    packed->plain_weights = 0; // a negative weight: the tree total stops growing below 0
    DistTree* again = data.tree(0, {1});
    EXPECT_FALSE(dm_dense_fits(again, packed, 0));
    dist_delete(again, 0);
    std::free(packed);
}

TEST(DenseCount, NegativeOrNanWeightsAreNotPlain)
{
    Table data({3, 2}, 20, 3, 0, false);
    for (double w : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        data.table->tuples[7]->weight = w;
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(packed->plain_weights, 0) << w;
        std::free(packed);
    }
    data.table->tuples[7]->weight = 0.0;
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->plain_weights, 1);
    std::free(packed);
}

TEST(CountBatch, DenseAndOtherTreesMatchDistAdd)
{
    // Through dm_count_batch on 1 and 3 threads: small trees next to trees
    // over an attribute with many values and big trees.
    Table data({3, 2, 5, 40, 60, 50}, 4000, 8, 7, true);
    const std::vector<Shape> shapes = {{0, {1}}, {3, {4, 5}}, {2, {0, 1}}, {4, {3}}, {1, {}}, {5, {4, 3}}, {0, {2, 1}}};
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    std::vector<DistTree*> reference;
    for (const Shape& s : shapes) reference.push_back(data.tree(s.att, s.conds));
    count_by_instances(data.table, reference);
    for (int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::vector<DistTree*> trees;
        for (const Shape& s : shapes) trees.push_back(data.tree(s.att, s.conds));
        ASSERT_EQ(dm_count_batch(data.table, packed, trees.data(), static_cast<int>(trees.size()), 0, threads), 0);
        for (std::size_t q = 0; q < trees.size(); q++) expect_same_tree(trees[q], reference[q]);
        delete_all(trees);
    }
    delete_all(reference);
    std::free(packed);
}

// Whole weights (0 to 7) in place of the fractional ones: joint tables apply.
void whole_weights(TupleTable* table, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int t = 0; t < table->count; t++) table->tuples[t]->weight = static_cast<double>(rng() % 8);
}

TEST(JointCount, WeightsAreExactOnlyWhenWholeAndSmall)
{
    Table data({3, 2}, 20, 3, 0, false);
    CountValues* packed = dm_count_values(data.table);
    EXPECT_EQ(packed->exact_weights, 0) << "fractional weights";
    std::free(packed);
    whole_weights(data.table, 1);
    packed = dm_count_values(data.table);
    EXPECT_EQ(packed->exact_weights, 1);
    std::free(packed);
    data.table->tuples[3]->weight = 9007199254740992.0; // 2^53: the sum leaves the exact range
    packed = dm_count_values(data.table);
    EXPECT_EQ(packed->exact_weights, 0) << "sums beyond 2^53";
    std::free(packed);
}

namespace {

// Fresh trees of the shapes; counted as defined if asked.
std::vector<DistTree*> make_trees(const Table& data, const std::vector<Shape>& shapes, bool count, int flags = 0)
{
    std::vector<DistTree*> trees;
    for (const Shape& s : shapes) trees.push_back(data.tree(s.att, s.conds, flags));
    if (count) count_by_instances(data.table, trees, flags ? 1 : 0);
    return trees;
}

// Every pair a, b of the attributes under every set of up to `conditions`
// others, as the generated queries (a under the conditions, then b).
std::vector<Shape> generated_shapes(int n, int conditions)
{
    std::vector<Shape> shapes;
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b < n; b++) {
            shapes.push_back({a, {b}});
            for (int c = 0; c < n && conditions >= 1; c++) {
                if (c == a || c == b) continue;
                shapes.push_back({a, {c, b}});
                for (int d = c + 1; d < n && conditions >= 2; d++)
                    if (d != a && d != b) shapes.push_back({a, {d, c, b}});
            }
        }
    return shapes;
}

// Notes the sets of the shapes' attributes in the cache (dm_joint_plan).
void plan_shapes(const Table& data, JointCache* cache, const std::vector<Shape>& shapes)
{
    for (const Shape& s : shapes) {
        std::vector<Attribute*> atts = {data.set->atts[s.att]};
        for (int c : s.conds) atts.push_back(data.set->atts[c]);
        ASSERT_EQ(dm_joint_plan(cache, atts.data(), static_cast<int>(atts.size())), 0);
    }
}

// The figures of the shapes through the engine, the joint tables made
// ahead (dm_joint_plan, dm_joint_prepare) or in the batch.
std::vector<QueryFigures> joint_figures(const Table& data, const CountValues* packed, const std::vector<Shape>& shapes,
                                        int threads, bool ahead, const QueryAsk& ask, int flags = 0, int spread = 0)
{
    JointCache* cache = dm_joint_cache_create();
    if (ahead) plan_shapes(data, cache, shapes);
    EXPECT_EQ(dm_joint_prepare(packed, cache, threads, flags ? 1 : 0), 0);
    std::vector<DistTree*> trees = make_trees(data, shapes, false, flags);
    if (packed->count >= JOINT_MIN_TUPLES) {
        EXPECT_GE(dm_joint_kind(trees[0], packed, dm_joint_cache_scan(cache, packed), spread), 0) << "a joint table";
    }
    std::vector<QueryFigures> figures = engine_figures(data, packed, cache, trees, spread, threads, ask);
    if (packed->count >= JOINT_MIN_TUPLES || !flags) {
        for (DistTree* tree : trees) EXPECT_EQ(dist_root(tree), nullptr) << "counted without nodes";
    }
    delete_all(trees);
    dm_joint_cache_delete(cache);
    return figures;
}

} // namespace

TEST(JointCount, QueriesSharingAttributeSetsHaveTheDistAddFigures)
{
    // Trees over the same sets in different level orders, a repeated tree,
    // a set of one attribute, a repeated attribute (counted densely),
    // unknown values; on 1 and 4 threads, with and without a cache, twice
    // through the same cache (the second time every joint table comes from
    // it), on the table as read and reduced (then too few tuples for joint
    // tables: counted densely); several measures.
    const std::vector<Shape> shapes = {{0, {1}},    {1, {0}},    {0, {2, 1}}, {1, {0, 2}},    {2, {1, 0}}, {0, {1, 2}},
                                       {0, {2, 1}}, {3, {}},     {4, {3, 2, 1}}, {1, {2, 3, 4}}, {0, {0}},    {2, {1, 2, 0}}};
    for (bool reduce : {false, true}) {
        Table data({3, 2, 5, 4, 6}, JOINT_MIN_TUPLES + 1000, 12, 6, reduce);
        whole_weights(data.table, 5);
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(packed->exact_weights, 1);
        std::vector<DistTree*> reference = make_trees(data, shapes, true);
        JointCache* cache = dm_joint_cache_create();
        for (int code : {INFGAIN, CHI2, WDIFF}) {
            const QueryAsk ask = ask_of(0, code);
            const std::vector<QueryFigures> want = tree_figures(reference, ask);
            for (int round = 0; round < 3; round++)
                for (int threads : {1, 4}) {
                    SCOPED_TRACE("reduce " + std::to_string(reduce) + " round " + std::to_string(round) + " threads " +
                                 std::to_string(threads) + " code " + std::to_string(code));
                    std::vector<DistTree*> trees = make_trees(data, shapes, false);
                    expect_same_figures(engine_figures(data, packed, round == 0 ? nullptr : cache, trees, 0, threads, ask),
                                        want);
                    delete_all(trees);
                }
        }
        dm_joint_cache_delete(cache);
        delete_all(reference);
        std::free(packed);
    }
}

TEST(JointCount, PreparedTablesAndTheirMarginalsHaveTheDistAddFigures)
{
    // All joint tables of the generated queries, made ahead or in one
    // batch: the widest sets counted over the tuples as parts of covers
    // with one attribute more (in groups sharing all attributes but the
    // last, more than a group holds behind some of them), the smaller ones
    // summed from them. Unknown values (stop states), attributes of 1 to 6
    // values; whole weights with a small total and with a total beyond
    // 2^32; on 1 and 3 threads.
    Table data({3, 2, 5, 1, 4, 6, 2, 3, 2}, JOINT_MIN_TUPLES + 800, 21, 7, false);
    const std::vector<Shape> shapes = generated_shapes(data.set->count, 2);
    const QueryAsk ask = ask_of(0, INFGAIN);
    for (bool huge : {false, true}) {
        whole_weights(data.table, 3);
        if (huge) data.table->tuples[data.table->count / 2]->weight = 8589934592.0; // 2^33
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(packed->exact_weights, 1);
        std::vector<DistTree*> reference = make_trees(data, shapes, true);
        const std::vector<QueryFigures> want = tree_figures(reference, ask);
        for (int threads : {1, 3})
            for (bool ahead : {true, false}) {
                SCOPED_TRACE(std::string(huge ? "huge" : "small") + (ahead ? " ahead" : " batch") + " threads " +
                             std::to_string(threads));
                expect_same_figures(joint_figures(data, packed, shapes, threads, ahead, ask), want);
            }
        delete_all(reference);
        std::free(packed);
    }
}

TEST(JointCount, WeightsBeyondExactSumsKeepTheTupleByTupleCounting)
{
    // Weights whose sums a 124-bit integer cannot hold exactly (a weight of
    // 2^-1030, or 10^30 next to 0.05) and infinite ones: no joint tables,
    // the trees counted densely, bit for bit as dist_add; whole weights:
    // through joint tables.
    Table data({3, 2, 5}, JOINT_MIN_TUPLES + 2000, 4, 5, false);
    const std::vector<Shape> shapes = {{0, {1}}, {2, {0, 1}}};
    const QueryAsk ask = ask_of(0, INFGAIN);
    for (double odd : {std::ldexp(1.0, -1030), 1e30, std::numeric_limits<double>::infinity(), 0.0}) {
        SCOPED_TRACE(odd);
        if (odd == 0.0) whole_weights(data.table, 9);
        else data.table->tuples[11]->weight = odd;
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        JointScan* scan = dm_joint_scan(packed);
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(packed->exact_weights || scan->fixed_weights, odd == 0.0);
        std::free(scan);
        std::vector<DistTree*> reference = make_trees(data, shapes, true);
        std::vector<DistTree*> trees = make_trees(data, shapes, false);
        JointCache* cache = dm_joint_cache_create();
        expect_same_figures(engine_figures(data, packed, cache, trees, 0, 2, ask), tree_figures(reference, ask));
        dm_joint_cache_delete(cache);
        delete_all(trees);
        delete_all(reference);
        std::free(packed);
    }
}

TEST(JointCount, FractionalWeightsAreSummedAsIntegers)
{
    // The unit of the sums: the largest power of two dividing every weight.
    Table data({3, 2}, 6, 3, 0, false);
    struct Case {
        std::vector<double> weights;
        int fixed, exponent;
    };
    const Case cases[] = {
        {{0.5, 0.25, 3, 0, 0.75, 1}, 1, -2},
        {{0.1, 0, 0, 0, 0, 0}, 1, -55},               // 0.1 = 3602879701896397 * 2^-55
        {{0, 0, 0, 0, 0, 0}, 1, 0},
        {{1e30, 0.5, 0, 0, 0, 0}, 1, -1},             // 10^30 < 2^100
        {{1e30, 0.1, 0, 0, 0, 0}, 0, 0},              // 2^100 / 2^-55 is beyond 2^124
        {{std::ldexp(1.0, -1022), std::ldexp(1.0, -1000), 0, 0, 0, 0}, 1, -1022},
        {{std::ldexp(1.0, -1022), 1, 0, 0, 0, 0}, 0, 0}, // 2^1022 units
        {{std::ldexp(1.0, -1023), std::ldexp(1.0, -1010), 0, 0, 0, 0}, 0, 0}, // a unit below the normal doubles
        {{-0.5, 1, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weights[0]);
        for (int t = 0; t < 6; t++) data.table->tuples[t]->weight = c.weights[static_cast<std::size_t>(t)];
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        int exponent = 0, narrow = 0;
        EXPECT_EQ(dm_joint_weights_fixed_scan(packed, &exponent, &narrow), c.fixed != 0);
        if (c.fixed) {
            EXPECT_EQ(exponent, c.exponent);
        }
        std::free(packed);
    }
    EXPECT_EQ(dm_joint_fixed_value(3, -2), 0.75);
    // 2^53 + 1 units lie between two doubles: the even one.
    EXPECT_EQ(dm_joint_fixed_value((JointFixed(1) << 53) + 1, 0), 9007199254740992.0);
    EXPECT_EQ(dm_joint_fixed_value((JointFixed(1) << 53) + 3, 0), 9007199254740996.0);
    EXPECT_EQ(dm_joint_fixed_value(JointFixed(1) << 100, -100), 1.0);
}

// The exact sum of the fractional weights of the tuples that select the
// leaf cell (b, a) of the tree of a under b, rounded once (the weights
// of the table need fewer than 113 bits together, so a quadruple-precision
// sum is exact).
double exact_pair_count(const TupleTable* table, int a, int va, int b, int vb)
{
    __float128 sum = 0;
    for (int t = 0; t < table->count; t++)
        if (table->tuples[t]->values[a].n == va && table->tuples[t]->values[b].n == vb)
            sum += static_cast<__float128>(table->tuples[t]->weight);
    return static_cast<double>(sum);
}


TEST(JointCount, FractionalWeightsGiveTheExactSumsOnAnyRoute)
{
    // The figures of the joint tables differ from those of the
    // tuple-by-tuple trees at most by the rounding of the tuple-by-tuple
    // sums; their counts are the exact sums rounded once, the same whether
    // the tables are counted or summed from larger ones, in a batch or
    // ahead, on 1 or 3 threads; with every weight below 2^63 units
    // (fixed_narrow) and with a weight of 10^12 among them (10^12 / 2^-57 >
    // 2^63). Weights that are multiples of 1/64 have exact sums either way:
    // the figures are the same bit for bit.
    Table data({3, 2, 5, 1, 4, 2}, JOINT_MIN_TUPLES + 3000, 17, 6, false);
    const std::vector<Shape> shapes = generated_shapes(data.set->count, 2);
    const QueryAsk ask = ask_of(0, INFGAIN);
    for (const char* weights : {"fractional", "wide", "multiples of 1/64"}) {
        SCOPED_TRACE(weights);
        const bool dyadic = weights[0] == 'm';
        if (weights[0] == 'w') data.table->tuples[5]->weight = 1e12;
        if (dyadic) {
            std::mt19937 rng(4);
            for (int t = 0; t < data.table->count; t++) data.table->tuples[t]->weight = (rng() % 200) / 64.0;
        }
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(packed->exact_weights, 0);
        JointScan* scan = dm_joint_scan(packed);
        ASSERT_NE(scan, nullptr);
        ASSERT_EQ(scan->fixed_weights, 1);
        EXPECT_EQ(scan->fixed_narrow, weights[0] == 'w' ? 0 : 1);
        std::vector<DistTree*> reference = make_trees(data, shapes, true);
        const std::vector<QueryFigures> want = tree_figures(reference, ask);
        std::vector<QueryFigures> first;
        for (int threads : {1, 3})
            for (bool ahead : {true, false}) {
                SCOPED_TRACE(std::string(ahead ? "ahead" : "batch") + " threads " + std::to_string(threads));
                const std::vector<QueryFigures> got = joint_figures(data, packed, shapes, threads, ahead, ask);
                if (dyadic) expect_same_figures(got, want);
                else if (first.empty()) expect_close_figures(got, want);
                else expect_same_figures(got, first);
                if (first.empty()) first = got;
            }
        // The cells of the query on x0 and x1, against the exact sums.
        DistTree* pair = data.tree(0, {1});
        JointBatch batch;
        ASSERT_EQ(batch.make(packed, scan, nullptr, JOINT_FIXED, &pair, 1, 2), 0);
        ASSERT_NE(batch.table(0), nullptr);
        double cells[6];
        dm_joint_cells(batch.table(0), pair, cells, nullptr);
        for (int vb = 0; vb < 2; vb++)
            for (int va = 0; va < 3; va++)
                EXPECT_TRUE(same_bits(cells[vb * 3 + va], exact_pair_count(data.table, 0, va, 1, vb))) << va << " " << vb;
        dist_delete(pair, 0);
        std::free(scan);
        delete_all(reference);
        std::free(packed);
    }
}

TEST(JointCount, PossibilisticQueriesHaveTheDistAddFigures)
{
    // Possibilistic queries of the generated kind (every tuple spread over
    // the completions of its unknown values), through joint tables of
    // maxima: counted in a batch or made ahead, on 1 and 3 threads, spread
    // or not (a possibilistic tree always spreads); all bit for bit as the
    // figures of the trees dist_add makes. Cases: unknown values from none
    // to half of them, attributes of one value, fractional, zero, negative
    // and NaN weights, and, counted as trees, a reduced table and a table of
    // one tuple.
    struct Case {
        std::vector<int> sizes;
        int records;
        int unknown; // one in this many values unknown; 0: none
        bool reduce;
        double odd;  // a weight put into one tuple; 0: none
    };
    const Case cases[] = {
        {{3, 2, 5, 1, 4, 2}, JOINT_MIN_TUPLES + 1500, 6, false, 0},
        {{3, 2, 4, 2, 3}, JOINT_MIN_TUPLES + 1500, 2, false, 0},
        {{2, 3, 2, 2}, JOINT_MIN_TUPLES, 0, false, -1},
        {{4, 1, 3, 2}, JOINT_MIN_TUPLES + 800, 3, false, std::numeric_limits<double>::quiet_NaN()},
        {{3, 2, 5, 1, 4, 2}, 1500, 6, true, 0}, // too few tuples for joint tables: counted as trees
        {{3, 2, 2}, 1, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("records " + std::to_string(c.records) + " unknown " + std::to_string(c.unknown));
        Table data(c.sizes, c.records, 23, c.unknown, c.reduce);
        if (c.odd != 0) data.table->tuples[data.table->count / 2]->weight = c.odd;
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        const std::vector<Shape> shapes = generated_shapes(data.set->count, 2);
        std::vector<DistTree*> reference = make_trees(data, shapes, true, DIST_POSS);
        for (int code : {INFGAIN, MUTSPC, CHI2}) {
            const QueryAsk ask = ask_of(DIST_POSS, code);
            const std::vector<QueryFigures> want = tree_figures(reference, ask);
            for (int spread : {1, 0})
                for (int threads : {1, 3})
                    for (bool ahead : {true, false}) {
                        SCOPED_TRACE(std::string(ahead ? "ahead" : "batch") + " threads " + std::to_string(threads) +
                                     " spread " + std::to_string(spread) + " code " + std::to_string(code));
                        expect_same_figures(joint_figures(data, packed, shapes, threads, ahead, ask, DIST_POSS, spread),
                                            want);
                    }
        }
        delete_all(reference);
        std::free(packed);
    }
}

TEST(JointCount, PossibilisticValuesBeyondTheLevelsKeepDistAdd)
{
    // dist_add passes over a tuple with a value beyond a level's values
    // (as a possibilistic tree spreads, the whole tuple): no joint table
    // for such a tree; trees over the other attributes take one. All with
    // the figures of the trees dist_add makes; a repeated attribute and
    // trees too large for a joint table likewise.
    Table data({3, 2, 4, 40, 50, 60, 130}, JOINT_MIN_TUPLES, 5, 5, false);
    std::vector<Shape> shapes = {{0, {1}}, {1, {0, 2}}, {2, {}}, {2, {1}}, {3, {4}}, {0, {0}}, {3, {4, 5}}, {2, {6}}};
    std::vector<DistTree*> reference = make_trees(data, shapes, false, DIST_POSS);
    std::vector<DistTree*> trees = make_trees(data, shapes, false, DIST_POSS);
    attribute_add_value(data.set->atts[0], "3", 0);
    data.add(400, 6, 5);
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    const int kinds[] = {-1, -1, JOINT_POSS, JOINT_POSS, JOINT_POSS, -1, -1, -1};
    JointScan* scan = dm_joint_scan(packed);
    ASSERT_NE(scan, nullptr);
    for (std::size_t q = 0; q < trees.size(); q++) EXPECT_EQ(dm_joint_kind(trees[q], packed, scan, 1), kinds[q]) << q;
    std::free(scan);
    count_by_instances(data.table, reference, 1);
    const QueryAsk ask = ask_of(DIST_POSS, MUTSPC);
    JointCache* cache = dm_joint_cache_create();
    expect_same_figures(engine_figures(data, packed, cache, trees, 1, 2, ask), tree_figures(reference, ask));
    dm_joint_cache_delete(cache);
    delete_all(reference);
    delete_all(trees);
    std::free(packed);
}

TEST(JointCount, FewTablesAreCountedInRangesOfTuples)
{
    // Few tables over many tuples: each table's tuples are counted in
    // ranges on threads of their own and added up. Whole weights (a small
    // total, and one beyond 2^32 with a weight of 2^33), fractional and
    // possibilistic ones, on 4 threads: the figures of the trees dist_add
    // makes (the fractional ones: bit for bit as on one thread).
    Table data({3, 2, 4}, 140000, 31, 5, false);
    const std::vector<Shape> shapes = {{0, {1}}, {2, {0, 1}}};
    for (const char* weights : {"whole", "wide", "fractional", "possibilistic"}) {
        SCOPED_TRACE(weights);
        const int flags = weights[0] == 'p' ? DIST_POSS : 0;
        if (weights[0] == 'w') whole_weights(data.table, 2);
        if (weights[1] == 'i') data.table->tuples[70000]->weight = 8589934592.0;
        if (weights[0] == 'f') data.table->tuples[70000]->weight = 0.3;
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        const QueryAsk ask = ask_of(flags, flags ? MUTSPC : INFGAIN);
        std::vector<DistTree*> reference = make_trees(data, shapes, true, flags);
        std::vector<DistTree*> single = make_trees(data, shapes, false, flags);
        std::vector<DistTree*> trees = make_trees(data, shapes, false, flags);
        const std::vector<QueryFigures> one = engine_figures(data, packed, nullptr, single, 0, 1, ask);
        const std::vector<QueryFigures> four = engine_figures(data, packed, nullptr, trees, 0, 4, ask);
        expect_same_figures(four, one);
        if (weights[0] == 'f')
            expect_close_figures(four, tree_figures(reference, ask));
        else
            expect_same_figures(four, tree_figures(reference, ask));
        delete_all(reference);
        delete_all(single);
        delete_all(trees);
        std::free(packed);
    }
}

TEST(JointCount, PlanningTakesBoundedStepsPerTable)
{
    // All pairs of n attributes of 3 values, planned ahead in one go or
    // batch by batch through the cache (32 queries a batch): finding the
    // tables' sources and choosing their covers takes a bounded number of
    // steps per table, the same bound for 24 and for 96 attributes (a scan
    // of every attribute per table would take about n steps per table);
    // the figures are those of the trees dist_add makes.
    for (int n : {24, 96}) {
        SCOPED_TRACE("attributes " + std::to_string(n));
        Table data(std::vector<int>(static_cast<std::size_t>(n), 3), JOINT_MIN_TUPLES, 41, 9, false);
        whole_weights(data.table, 6);
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        const std::vector<Shape> shapes = generated_shapes(n, 0);
        const double tables = static_cast<double>(shapes.size());
        const QueryAsk ask = ask_of(0, INFGAIN);
        for (bool ahead : {true, false}) {
            JointCache* cache = dm_joint_cache_create();
            if (ahead) plan_shapes(data, cache, shapes);
            ASSERT_EQ(dm_joint_prepare(packed, cache, 2), 0);
            for (std::size_t first = 0; first < shapes.size(); first += 32) {
                const std::vector<Shape> batch(shapes.begin() + static_cast<long>(first),
                                               shapes.begin() + static_cast<long>(std::min(first + 32, shapes.size())));
                std::vector<DistTree*> trees = make_trees(data, batch, false);
                const std::vector<QueryFigures> got = engine_figures(data, packed, cache, trees, 0, 2, ask);
                delete_all(trees);
                if (n == 24) {
                    std::vector<DistTree*> reference = make_trees(data, batch, true);
                    expect_same_figures(got, tree_figures(reference, ask));
                    delete_all(reference);
                }
            }
            const double steps = static_cast<double>(dm_joint_cache_plan_steps(cache));
            EXPECT_GT(steps, 0.0);
            EXPECT_LE(steps, 40 * tables) << (ahead ? "ahead" : "batch by batch");
            dm_joint_cache_delete(cache);
        }
        std::free(packed);
    }
}

TEST(SparseCount, QueriesOfManyValuesHaveTheDistAddFigures)
{
    // Attributes of 300, 400 and 250 values next to one of 3, unknown
    // values: the trees whose nodes could hold far more entries than the
    // table has tuples are counted sparsely, the others tuple by tuple; all
    // with the figures of the trees dist_add makes, bit for bit:
    // probabilistic with and without spreading, possibilistic; on 1 and 3
    // threads; several measures.
    Table data({300, 400, 3, 250}, 1000, 7, 10, false);
    const std::vector<Shape> shapes = {{0, {1}}, {1, {0}}, {0, {2, 1}}, {3, {1}}, {2, {0}}, {0, {3, 1}}};
    const bool sparse[] = {true, true, true, true, false, true};
    for (int flags : {0, DIST_POSS})
        for (int spread : {0, 1}) {
            CountValues* packed = dm_count_values(data.table);
            ASSERT_NE(packed, nullptr);
            std::vector<DistTree*> reference;
            for (const Shape& shape : shapes) reference.push_back(data.tree(shape.att, shape.conds, flags));
            count_by_instances(data.table, reference, spread);
            for (std::size_t q = 0; q < shapes.size(); q++)
                EXPECT_EQ(dm_sparse_fits(reference[q], data.table->count), false) << "a counted tree has nodes";
            for (int code : flags ? std::vector<int>{INFGAIN, MUTSPC, CHI2} : std::vector<int>{INFGAIN, CHI2, WDIFF}) {
                const QueryAsk ask = ask_of(flags, code);
                const std::vector<QueryFigures> want = tree_figures(reference, ask);
                for (int threads : {1, 3}) {
                    SCOPED_TRACE("flags " + std::to_string(flags) + " spread " + std::to_string(spread) + " code " +
                                 std::to_string(code) + " threads " + std::to_string(threads));
                    std::vector<DistTree*> trees = make_trees(data, shapes, false, flags);
                    for (std::size_t q = 0; q < shapes.size(); q++)
                        EXPECT_EQ(dm_sparse_fits(trees[q], data.table->count), sparse[q]) << q;
                    expect_same_figures(engine_figures(data, packed, nullptr, trees, spread, threads, ask), want);
                    for (std::size_t q = 0; q < shapes.size(); q++) {
                        if (sparse[q]) {
                            EXPECT_EQ(dist_root(trees[q]), nullptr) << "counted without nodes";
                        }
                    }
                    delete_all(trees);
                }
            }
            delete_all(reference);
            std::free(packed);
        }
}

TEST(CountValues, PackedOnSeveralThreadsAsTheTableHoldsThem)
{
    // Enough tuples for several packing threads (one per 65,536 tuples and
    // core): every value (unknown as -1) and weight where it belongs, and a
    // negative weight in the last range found.
    Table data({3, 2, 5}, 200000, 8, 4, false);
    for (bool negative : {false, true}) {
        if (negative) data.table->tuples[data.table->count - 3]->weight = -1;
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(packed->plain_weights, negative ? 0 : 1);
        bool same = true;
        for (int t = 0; t < data.table->count && same; t++) {
            const Tuple* tuple = data.table->tuples[t];
            same = same_bits(packed->weights[t], tuple->weight);
            for (int k = 0; k < 3; k++) {
                const int v = tuple->values[k].n < 0 ? -1 : tuple->values[k].n;
                if (packed->values[static_cast<std::size_t>(k) * static_cast<std::size_t>(data.table->count) +
                                   static_cast<std::size_t>(t)] != v)
                    same = false;
            }
            EXPECT_TRUE(same) << "tuple " << t;
        }
        std::free(packed);
    }
}
