// The counting pass: on any number of threads, from packed values or from
// the tuples, every tree of a batch comes out as the single-threaded pass
// of dist_add over the instances makes it, bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modelkit/counting.h"
#include "modelkit/measures.h"

namespace {

// A reduced table over nominal attributes of the given sizes (unknown values
// included) with fractional weights.
struct Data {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = nullptr;

    // The generator's sequence is fixed by the C++ standard and reduced with plain modulo, so a
    // seed gives the same tuples on every platform. Sizes must be at least 1, since each one is
    // used as a divisor.
    Data(const std::vector<int>& sizes, int records, unsigned seed)
    {
        for (std::size_t a = 0; a < sizes.size(); a++) {
            std::string name = "x" + std::to_string(a);
            Attribute* att = attribute_create(name.c_str(), ATT_NOMINAL);
            for (int v = 0; v < sizes[a]; v++) attribute_add_value(att, std::to_string(v).c_str(), 0);
            attset_add(set, att);
        }
        table = table_create("table", set, tuple_delete);
        std::mt19937 rng(seed);
        for (int r = 0; r < records; r++) {
            for (int k = 0; k < set->count; k++) {
                int n = sizes[k];
                set->atts[k]->inst.n = (rng() % 10 == 0) ? -1 : static_cast<int>(rng() % n);
            }
            // Weights run from 0.05 to 2.25 and are mostly inexact in binary, so their sums depend
            // on the order of addition. This lets a bitwise comparison notice a changed order.
            set->record_weight = 0.1 * static_cast<double>(rng() % 23) + 0.05;
            table_add(table, nullptr);
        }
        // Equal tuples are merged, so table->count can be well below records: sizes 3, 2, 5, 4, 2
        // allow at most 4 * 3 * 6 * 5 * 3 = 1080 distinct tuples, unknowns included.
        table_reduce(table);
    }
    ~Data()
    {
        // The table was created on the set, so it has to go first.
        table_delete(table);
        attset_delete(set);
    }

    // Pairs and conditioned queries over the attributes.
    std::vector<DistTree*> batch(int mode) const
    {
        std::vector<DistTree*> trees;
        int n = set->count;
        for (int a = 0; a < n; a++)
            for (int b = a + 1; b < n; b++) {
                DistTree* tree = dist_create(set->atts[a], mode);
                dist_add_cond(tree, 0, set->atts[b]);
                // The index wraps round: with five attributes, a = 0 and b = 4 give (4 + 1) % 5 =
                // 0, so that tree is conditioned on its own attribute as well.
                if ((a + b) % 2 == 0) dist_add_cond(tree, 0, set->atts[(b + 1) % n]);
                trees.push_back(tree);
            }
        return trees;
    }
};

// The pass as defined: instances set from each tuple, dist_add per tree.
void count_by_instances(const TupleTable* table, const std::vector<DistTree*>& trees, int spread)
{
    // The descending order is part of the definition, because fractional sums round differently in
    // another order. A failed assertion leaves only this function, not the calling test.
    for (int t = table->count - 1; t >= 0; t--) {
        tuple_to_instances(table->tuples[t]);
        for (int q = static_cast<int>(trees.size()) - 1; q >= 0; q--)
            ASSERT_GE(dist_add(trees[q], table->tuples[t]->weight, spread), 0);
    }
}

// Flattens each tree into four consecutive values, its total and then three measures, so value 6
// of a comparison is the second measure of tree 1.
std::vector<double> results(const std::vector<DistTree*>& trees, int mode)
{
    std::vector<double> values;
    const char* prob[] = {"infgain", "chi2", "wdiff"};
    const char* poss[] = {"spcgain", "chi2", "mutspc"};
    double param = 2.0;
    for (DistTree* tree : trees) {
        values.push_back(dist_total(tree));
        for (const char* name : mode ? poss : prob) {
            int code = measure_code(mode, name);
            EXPECT_GE(code, 0) << name;
            values.push_back(measure_eval(tree, code, &param));
        }
    }
    return values;
}

void expect_bitwise_equal(const std::vector<double>& a, const std::vector<double>& b)
{
    ASSERT_EQ(a.size(), b.size());
    // Comparing bytes tells 0.0 from -0.0 and accepts a NaN with identical bits, neither of which
    // == would do.
    for (std::size_t i = 0; i < a.size(); i++)
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "value " << i << ": " << a[i] << " vs " << b[i];
}

void delete_all(std::vector<DistTree*>& trees)
{
    for (DistTree* tree : trees) dist_delete(tree, 0);
    trees.clear();
}

} // namespace

TEST(CountBatch, AnyThreadsAndPackingGiveTheSingleThreadedTrees)
{
    // The last attribute has more values than packing holds: batches over it
    // read the tuples.
    for (const std::vector<int>& sizes : {std::vector<int>{3, 2, 5, 4, 2}, std::vector<int>{3, 4, 2, 130}}) {
        Data data(sizes, 4000, 3);
        CountValues* packed = dm_count_values(data.table);
        ASSERT_NE(packed, nullptr);
        for (int mode : {0, DIST_POSS}) {
            for (int spread : {0, 1}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " spread " + std::to_string(spread));
                // Counting adds to a tree, so the reference and each run below start from a fresh
                // batch.
                std::vector<DistTree*> reference = data.batch(mode);
                count_by_instances(data.table, reference, spread);
                std::vector<double> expected = results(reference, mode);
                delete_all(reference);
                // The batches hold 10 or 6 trees, so 64 threads outnumber the trees in both.
                for (int threads : {1, 2, 3, 7, 64}) {
                    // The element type is spelled out because a bare list of nullptr and a pointer
                    // has no common type to deduce.
                    for (const CountValues* values : std::vector<const CountValues*>{nullptr, packed}) {
                        SCOPED_TRACE("threads " + std::to_string(threads) + (values ? " packed" : " tuples"));
                        std::vector<DistTree*> trees = data.batch(mode);
                        ASSERT_EQ(dm_count_batch(data.table, values, trees.data(), static_cast<int>(trees.size()),
                                                 spread, threads), 0);
                        expect_bitwise_equal(results(trees, mode), expected);
                        delete_all(trees);
                    }
                }
            }
        }
        std::free(packed);
    }
}

TEST(CountBatch, PackedValuesAreClampedCopies)
{
    Data data({3, 130}, 500, 9);
    CountValues* packed = dm_count_values(data.table);
    ASSERT_NE(packed, nullptr);
    ASSERT_EQ(packed->count, data.table->count);
    ASSERT_EQ(packed->width, 2);
    for (int t = 0; t < packed->count; t++) {
        const Tuple* tuple = data.table->tuples[t];
        EXPECT_EQ(packed->weights[t], tuple->weight);
        for (int k = 0; k < 2; k++) {
            int v = tuple->values[k].n;
            // With 130 values, 128 and 129 both become 127 and can no longer be told from a real
            // 127.
            int expected = v < 0 ? -1 : (v > 127 ? 127 : v);
            // Values are stored attribute by attribute: with 400 tuples, tuple 5 of attribute 1 is
            // at 1 * 400 + 5 = 405.
            EXPECT_EQ(packed->values[static_cast<std::size_t>(k) * packed->count + t], expected);
        }
    }
    std::free(packed);
}
