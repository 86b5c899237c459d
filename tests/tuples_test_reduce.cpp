// table_reduce against its definition: sort_pointers with tuple_compare,
// then the weights of every run of equal tuples added in run order. The
// reduction sorts packed keys where it can; with fractional weights a
// different order of equal tuples would give different sums, so the sums
// are compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modelkit/sorting.h"
#include "modelkit/tuples.h"

namespace {

int compare_ptrs(const void* a, const void* b, void*)
{
    return tuple_compare(static_cast<const Tuple*>(a), static_cast<const Tuple*>(b));
}

struct Layout {
    const char* name;
    std::vector<int> types; // ATT_NOMINAL, ATT_INTEGER or ATT_REAL per attribute
    bool wide;              // integer values over the whole 32-bit range
};

AttValue random_value(std::mt19937& rng, int type, bool wide)
{
    AttValue v;
    unsigned r = rng();
    if (type == ATT_REAL) {
        v.f = (r % 5 == 0) ? NULL_REAL : static_cast<float>(static_cast<int>(r % 7) - 3) * 0.5f;
        if (r % 11 == 0) v.f = -0.0f;
    } else if (type == ATT_INTEGER) {
        if (wide) v.i = (r % 4 == 0) ? NULL_INTEGER : static_cast<int>(rng() % 3) * 1000000000 - 1000000000 + static_cast<int>(r % 2);
        else v.i = static_cast<int>(r % 4) - 2;
    } else {
        v.n = static_cast<int>(r % 4) - 1; // -1 is the unknown value
    }
    return v;
}

AttributeSet* make_set(const Layout& layout)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    for (std::size_t k = 0; k < layout.types.size(); k++)
        attset_add(set, attribute_create(("a" + std::to_string(k)).c_str(), layout.types[k]));
    return set;
}

// The definition of the reduction on copies of the tuples: the distinct
// tuples in sorted order with the weights of their runs added in run order.
std::vector<Tuple*> reduced_copies(std::vector<Tuple*> copies)
{
    sort_pointers(reinterpret_cast<void**>(copies.data()), static_cast<int>(copies.size()), 1, compare_ptrs, nullptr);
    std::vector<Tuple*> kept;
    for (Tuple* t : copies) {
        if (!kept.empty() && tuple_compare(kept.back(), t) == 0) {
            kept.back()->weight += t->weight;
            tuple_delete(t);
        } else {
            kept.push_back(t);
        }
    }
    return kept;
}

} // namespace

TEST(TableReduce, SameOrderAndSumsAsThePointerSort)
{
    const std::vector<Layout> layouts = {
        {"nominal", {ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL}, false},
        {"integers", {ATT_INTEGER, ATT_NOMINAL, ATT_INTEGER}, false},
        {"wide integers beyond 64 key bits", {ATT_INTEGER, ATT_INTEGER, ATT_INTEGER, ATT_NOMINAL}, true},
        {"real in the middle", {ATT_NOMINAL, ATT_REAL, ATT_NOMINAL}, false},
        {"real first", {ATT_REAL, ATT_NOMINAL}, false},
        {"one attribute", {ATT_NOMINAL}, false},
    };
    std::mt19937 rng(11);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        AttributeSet* set = make_set(layout);
        TupleTable* table = table_create("t", set, tuple_delete);
        std::vector<Tuple*> copies;
        for (int i = 0; i < 3000; i++) {
            Tuple* t = tuple_create(set, 0);
            for (int k = 0; k < set->count; k++) t->values[k] = random_value(rng, layout.types[k], layout.wide);
            t->weight = 0.1f * static_cast<float>(rng() % 97) + 0.01f;
            copies.push_back(tuple_copy(t));
            ASSERT_EQ(table_add(table, t), 0);
        }
        std::vector<Tuple*> kept = reduced_copies(copies);
        ASSERT_EQ(table_reduce(table), static_cast<int>(kept.size()));
        for (int i = 0; i < table->count; i++) {
            const Tuple* t = table->tuples[i];
            EXPECT_EQ(t->index, i);
            EXPECT_EQ(tuple_compare(t, kept[i]), 0) << "position " << i;
            EXPECT_EQ(t->weight, kept[i]->weight) << "position " << i;
        }
        for (Tuple* t : kept) tuple_delete(t);
        table_delete(table);
        attset_delete(set);
    }
}

namespace {

int deleted_tuples = 0;
void count_and_delete(Tuple* t)
{
    deleted_tuples++;
    tuple_delete(t);
}

} // namespace

TEST(TableReduce, LargeTableOfUnitWeightsAsTheDefinition)
{
    // Large enough for the reduction on several threads: every key holds all
    // attributes and every weight is 1, so the tuples of a run are equal bit
    // for bit and the result is fixed whatever order the sort leaves them in.
    const std::vector<Layout> layouts = {
        {"nominal", {ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL, ATT_NOMINAL}, false},
        {"integers", {ATT_INTEGER, ATT_NOMINAL, ATT_INTEGER}, false},
        {"one attribute", {ATT_NOMINAL}, false},
    };
    std::mt19937 rng(5);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        AttributeSet* set = make_set(layout);
        TupleTable* table = table_create("t", set, count_and_delete);
        std::vector<Tuple*> copies;
        const int n = 200000;
        for (int i = 0; i < n; i++) {
            Tuple* t = tuple_create(set, 0);
            for (int k = 0; k < set->count; k++) t->values[k] = random_value(rng, layout.types[k], false);
            copies.push_back(tuple_copy(t));
            ASSERT_EQ(table_add(table, t), 0);
        }
        std::vector<Tuple*> kept = reduced_copies(copies);
        deleted_tuples = 0;
        ASSERT_EQ(table_reduce(table), static_cast<int>(kept.size()));
        EXPECT_EQ(deleted_tuples, n - static_cast<int>(kept.size()));
        EXPECT_EQ(table->total_weight, static_cast<double>(n));
        for (int i = 0; i < table->count; i++) {
            const Tuple* t = table->tuples[i];
            ASSERT_EQ(t->index, i);
            ASSERT_EQ(t->table, table);
            ASSERT_EQ(std::memcmp(t->values, kept[i]->values, static_cast<std::size_t>(t->size) * sizeof(AttValue)), 0)
                << "position " << i;
            ASSERT_EQ(t->weight, kept[i]->weight) << "position " << i;
            ASSERT_EQ(t->second_weight, 1.0);
        }
        for (Tuple* t : kept) tuple_delete(t);
        table_delete(table);
        attset_delete(set);
    }
}
