// Tuples and tuple tables: making, comparing and hashing tuples, the tuple
// array and its size rule, moving tuples, reduction, pointer sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modelkit/sorting.h"
#include "modelkit/tuples.h"

namespace {

// A set of attributes given as "name=v1,v2" (nominal), "name:int" or "name:real".
struct Fixture {
    // Tuples keep a pointer to this set, so a test has to delete its tuples and tables before the
    // fixture goes out of scope.
    AttributeSet* set = attset_create("domains", attribute_delete);

    explicit Fixture(const std::vector<std::string>& decls)
    {
        for (const std::string& decl : decls) {
            std::size_t cut = decl.find_first_of("=:");
            // Without a separator the whole text is the name and the attribute is nominal with no
            // values. The test for npos is needed because npos + 1 wraps to 0, which would make
            // `rest` the whole declaration.
            std::string name = decl.substr(0, cut), rest = cut == std::string::npos ? "" : decl.substr(cut + 1);
            int type = rest == "int" ? ATT_INTEGER : rest == "real" ? ATT_REAL : ATT_NOMINAL;
            Attribute* att = attribute_create(name.c_str(), type);
            // For "a1,a2" `pos` goes from 0 to 3 and then to 6, which is beyond the size 5 and
            // ends the loop. An empty `rest` adds no value.
            for (std::size_t pos = 0; type == ATT_NOMINAL && pos < rest.size();) {
                std::size_t end = rest.find(',', pos);
                if (end == std::string::npos) end = rest.size();
                attribute_add_value(att, rest.substr(pos, end - pos).c_str(), 0);
                pos = end + 1;
            }
            attset_add(set, att);
        }
    }
    ~Fixture() { attset_delete(set); }

    // Values as texts, "?" for unknown.
    void instances(const std::vector<std::string>& values)
    {
        // `values` must have an entry for every attribute of the set, in the set's order; its
        // length is not checked.
        for (int k = 0; k < set->count; k++) {
            Attribute* att = set->atts[k];
            const std::string& v = values[k];
            // Each type has its own null: NaN for real, NULL_INTEGER for integer and -1 for
            // nominal. The nominal -1 is written through `i` and read as `n`, which works because
            // both are views of the same integer bits.
            if (v == "?") att->inst = att->type == ATT_REAL ? AttValue{.f = NULL_REAL}
                                                             : AttValue{.i = att->type == ATT_INTEGER ? NULL_INTEGER : -1};
            else if (att->type == ATT_NOMINAL) att->inst.n = attribute_find_value(att, v.c_str());
            else if (att->type == ATT_INTEGER) att->inst.i = parse_integer(v.c_str());
            else att->inst.f = parse_real(v.c_str());
        }
    }
    // The values pass through the set's instances, which all tuples of a fixture share. After the
    // call the instances and the record weight are still those of the tuple made last, and some
    // tests build on that.
    Tuple* tuple(const std::vector<std::string>& values, double weight = 1.0)
    {
        instances(values);
        set->record_weight = weight;
        return tuple_create(set, 1);
    }
};

// Copies the pointers, so the old order can still be compared after the table has given up its
// array. The tuples themselves may be gone by then, so the pointers must not be followed.
std::vector<Tuple*> tuples_of(const TupleTable* table)
{
    return std::vector<Tuple*>(table->tuples, table->tuples + table->count);
}

// Checks the links in both directions and the running total: each tuple must name this table and
// its own position, and the total must equal the sum of the weights. Meant to be called after any
// change to a table.
void expect_consistent(const TupleTable* table)
{
    double total = 0;
    for (int i = 0; i < table->count; i++) {
        EXPECT_EQ(table->tuples[i]->table, table);
        EXPECT_EQ(table->tuples[i]->index, i);
        total += table->tuples[i]->weight;
    }
    EXPECT_DOUBLE_EQ(table->total_weight, total);
}

// Allocation hook that fails the n-th call from now on (1-based); 0 never.
int fail_at = 0;
// The counter is lowered before the test, so 1 fails the very next call. After the failure it goes
// negative and later calls succeed, which makes exactly one allocation fail.
void* failing_malloc(std::size_t size) { return --fail_at == 0 ? nullptr : std::malloc(size); }
// Shares the counter with failing_malloc, so n counts both kinds of call in the order they happen.
// On failure the old block is left untouched, as with the real realloc.
void* failing_realloc(void* p, std::size_t size) { return --fail_at == 0 ? nullptr : std::realloc(p, size); }
struct FailAt {
    explicit FailAt(int n) { fail_at = n; tuples_malloc_fn = failing_malloc; tuples_realloc_fn = failing_realloc; }
    // Puts the standard functions back, so each guard needs a block of its own that ends before
    // the checks and clean-up that should allocate normally.
    ~FailAt() { tuples_malloc_fn = std::malloc; tuples_realloc_fn = std::realloc; }
};

} // namespace

TEST(TupleBasics, CreateFromInstancesKeepsValuesBehindTheRecord)
{
    Fixture f({"A=a1,a2", "I:int", "R:real"});
    Tuple* t = f.tuple({"a2", "-7", "2.5"}, 3.0f);
    ASSERT_NE(t, nullptr);
    // The values lie in the same allocation, directly behind the record, so there is no separate
    // array to free.
    EXPECT_EQ(t->values, reinterpret_cast<AttValue*>(t + 1));
    EXPECT_EQ(t->size, 3);
    EXPECT_EQ(t->set, f.set);
    EXPECT_EQ(t->table, nullptr);
    EXPECT_EQ(t->index, -1);
    // Nominal values are stored as positions counted from 0, so "a2" is 1.
    EXPECT_EQ(t->values[0].n, 1);
    EXPECT_EQ(t->values[1].i, -7);
    EXPECT_EQ(t->values[2].f, 2.5f);
    EXPECT_EQ(t->weight, 3.0f);
    EXPECT_EQ(t->second_weight, 3.0f);
    tuple_delete(t);

    // With 0 the record weight is not taken: it is still 3.0 in the set, yet both weights become
    // 1.0.
    Tuple* u = tuple_create(f.set, 0);
    EXPECT_EQ(u->weight, 1.0);
    EXPECT_EQ(u->second_weight, 1.0);
    tuple_delete(u);
}

TEST(TupleBasics, CopyTakesValuesAndBothWeightsButNoTable)
{
    Fixture f({"A=a1,a2", "R:real"});
    TupleTable* table = table_create("t", f.set, tuple_delete);
    Tuple* t = f.tuple({"a2", "?"}, 2.0f);
    // Made different from the weight, so that a copy using one weight for both would be noticed.
    t->second_weight = 5.0f;
    table_add(table, t);
    Tuple* c = tuple_copy(t);
    EXPECT_EQ(c->table, nullptr);
    EXPECT_EQ(c->index, -1);
    EXPECT_EQ(c->weight, 2.0f);
    EXPECT_EQ(c->second_weight, 5.0f);
    EXPECT_EQ(tuple_compare(c, t), 0);
    EXPECT_NE(c->values, t->values);
    tuple_delete(c);
    table_delete(table);
}

TEST(TupleBasics, CompareOrdersNullsFirstAndNaNSmallest)
{
    Fixture f({"A=a1,a2", "I:int", "R:real"});
    struct Case { std::vector<std::string> a, b; int expected; };
    const Case cases[] = {
        {{"a1", "1", "1"}, {"a1", "1", "1"}, 0},
        {{"?", "9", "9"}, {"a1", "1", "1"}, -1},      // null nominal first
        {{"a2", "1", "1"}, {"a1", "9", "9"}, 1},      // first attribute decides
        {{"a1", "?", "1"}, {"a1", "-2147483647", "1"}, -1}, // NULL_INTEGER smallest
        {{"a1", "-5", "1"}, {"a1", "3", "1"}, -1},
        {{"a1", "1", "?"}, {"a1", "1", "-3e38"}, -1}, // NaN below every number
        {{"a1", "1", "?"}, {"a1", "1", "?"}, 0},      // two nulls are equal
        {{"a1", "1", "-0"}, {"a1", "1", "0"}, 0},     // numbers compare by value
        {{"a1", "1", "2.5"}, {"a1", "1", "1.5"}, 1},
    };
    for (const Case& c : cases) {
        Tuple* a = f.tuple(c.a);
        // b has to be created after a, because the comparisons with a null pointer below read the
        // instances that this call leaves behind.
        Tuple* b = f.tuple(c.b);
        EXPECT_EQ(tuple_compare(a, b), c.expected) << c.a[0] << c.a[1] << c.a[2];
        // Swapping the sides must flip the sign. The results are exactly -1, 0 or 1, not just any
        // negative or positive number.
        EXPECT_EQ(tuple_compare(b, a), -c.expected);
        // A missing side stands for the current instances (now those of b).
        EXPECT_EQ(tuple_compare(a, nullptr), c.expected);
        EXPECT_EQ(tuple_compare(nullptr, a), -c.expected);
        tuple_delete(a);
        tuple_delete(b);
    }
}

TEST(TupleBasics, HashFollowsTheMantissaExponentForm)
{
    struct Case { std::vector<std::string> decls, values; std::uint64_t expected; };
    // The two-column case folds the second value into the first hash: 3 ^ (3 << 6) is 195, doubled
    // 390, xor 5 gives 387, and 3 ^ 387 is 384. The numbers for reals fit (m - 0.5) * 2147483647,
    // cut toward zero, xor e: for 3 that is 536870911.75, so 536870911 ^ 2.
    const Case cases[] = {
        {{"A=a0,a1,a2,a3"}, {"a3"}, 3},
        {{"A=a0,a1,a2,a3", "B=b0,b1,b2,b3,b4,b5"}, {"a3", "b5"}, 3 ^ (((3 ^ (3 << 6)) * 2) ^ 5)},
        {{"A=a0"}, {"?"}, ~std::uint64_t(0)},              // -1 sign-extended
        {{"I:int"}, {"-2"}, std::uint64_t(-2)},
        {{"R:real"}, {"1"}, 1},                             // m = 0.5, e = 1
        {{"R:real"}, {"3"}, 2 ^ 536870911},                 // m = 0.75, e = 2
        {{"R:real"}, {"-1"}, 1 ^ std::uint64_t(-2147483647)}, // m = -0.5
        {{"R:real"}, {"0"}, std::uint64_t(-1073741823)},    // m = 0, e = 0
        {{"R:real"}, {"?"}, std::uint64_t(1) << 63},
    };
    for (const Case& c : cases) {
        Fixture f(c.decls);
        Tuple* t = f.tuple(c.values);
        EXPECT_EQ(tuple_hash(t), c.expected) << c.values[0];
        tuple_delete(t);
    }
}

TEST(TupleBasics, EqualTuplesHashEqually)
{
    Fixture f({"A=a1,a2", "R:real"});
    // tuple_compare takes -0 and 0 as equal although their bits differ, so hashing the raw bits
    // would break the rule that equal tuples have equal hashes.
    Tuple* a = f.tuple({"a1", "-0"});
    Tuple* b = f.tuple({"a1", "0"});
    EXPECT_EQ(tuple_hash(a), tuple_hash(b));
    tuple_delete(a);
    tuple_delete(b);
}

TEST(TupleBasics, ToInstancesCopiesValuesAndWeight)
{
    Fixture f({"A=a1,a2", "R:real"});
    Tuple* t = f.tuple({"a2", "?"}, 4.0f);
    // Creating t left the instances equal to its values, so they are overwritten first; otherwise
    // the checks would pass even if nothing were copied back.
    f.instances({"a1", "1"});
    f.set->record_weight = 1.0;
    tuple_to_instances(t);
    EXPECT_EQ(f.set->atts[0]->inst.n, 1);
    EXPECT_TRUE(std::isnan(f.set->atts[1]->inst.f));
    EXPECT_EQ(f.set->record_weight, 4.0f);
    tuple_delete(t);
}

TEST(TupleTable, AddWithoutTupleUsesInstancesAndRecordWeight)
{
    Fixture f({"A=a1,a2"});
    TupleTable* table = table_create("data", f.set, tuple_delete);
    EXPECT_STREQ(table->name, "data");
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->total_weight, 0.0);
    f.instances({"a2"});
    f.set->record_weight = 2.5f;
    ASSERT_EQ(table_add(table, nullptr), 0);
    f.instances({"a1"});
    f.set->record_weight = 1.0;
    ASSERT_EQ(table_add(table, nullptr), 0);
    ASSERT_EQ(table->count, 2);
    EXPECT_EQ(table->tuples[0]->values[0].n, 1);
    EXPECT_EQ(table->tuples[0]->weight, 2.5f);
    EXPECT_EQ(table->total_weight, 3.5);
    expect_consistent(table);
    table_delete(table);
}

// 1 when the array was reallocated, 0 when it was left as it was; the
// array then holds the request, or after shrinking (request 0) the tuples.
TEST(TupleTable, ResizeReportsWhetherItReallocated)
{
    struct Case { int count, capacity_before, request, result; };
    // Shrinking depends on how full the array is: 300 of 768 is reallocated, while 384 of 768,
    // exactly half, is kept. An array of 256 stays even with only 10 tuples in it.
    const Case cases[] = {
        {0, 0, 1, 1},     // first growth
        {0, 0, 300, 1},
        {1, 256, 200, 0}, // enough room
        {1, 256, 257, 1},
        {1, 512, 900, 1},
        {0, 768, 0, 1},   // shrinking
        {300, 768, 0, 1},
        {384, 768, 0, 0}, // not much too large: kept
        {10, 256, 0, 0},
        {10, 256, -1, 0}, // no request
    };
    Fixture f({"A=a1"});
    for (const Case& c : cases) {
        TupleTable* table = table_create("t", f.set, tuple_delete);
        // Sets the starting capacity before any tuple is added, so that the additions fit and do
        // not grow the array themselves. The ASSERT below confirms that this request was met
        // exactly.
        table_resize(table, c.capacity_before);
        for (int i = 0; i < c.count; i++) table_add(table, nullptr);
        ASSERT_EQ(table->capacity, c.capacity_before);
        EXPECT_EQ(table_resize(table, c.request), c.result) << c.capacity_before << " " << c.request;
        EXPECT_GE(table->capacity, std::max(c.request, c.count)) << c.capacity_before << " " << c.request;
        if (c.result == 0) {
            EXPECT_EQ(table->capacity, c.capacity_before);
        }
        if (c.request == 0) {
            EXPECT_LE(table->capacity, c.capacity_before);
        }
        table_delete(table);
    }
}

TEST(TupleTable, RemoveRenumbersAndShrinks)
{
    Fixture f({"A=a1,a2,a3"});
    TupleTable* table = table_create("t", f.set, tuple_delete);
    for (const char* v : {"a1", "a2", "a3"}) table_add(table, f.tuple({v}, 2.0f));
    table_add(table, f.tuple({"a1"}, 0.5f));
    // Kept by pointer, because the removal moves this tuple from position 1 to 0.
    Tuple* second = table->tuples[1];
    Tuple* t = table_remove(table, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->table, nullptr);
    EXPECT_EQ(t->index, -1);
    EXPECT_EQ(second->index, 0);
    EXPECT_EQ(table->count, 3);
    // Three weights of 2 and one of 0.5 make 6.5, less the 2 of the removed tuple.
    EXPECT_EQ(table->total_weight, 4.5);
    expect_consistent(table);
    EXPECT_EQ(table_remove(table, 3), nullptr); // beyond the end
    EXPECT_EQ(table->count, 3);
    tuple_delete(t);

    // Growing to 600 and removing down to 100 shrinks the array after each removal.
    for (int i = 0; i < 597; i++) table_add(table, nullptr);
    // Read at 600 tuples, before the loop empties the table. The loop ends only because
    // tuple_delete also takes the tuple out of its table and so lowers the count.
    const int grown = table->capacity;
    while (table->count > 100) tuple_delete(table->tuples[table->count - 1]);
    EXPECT_LT(table->capacity, grown);
    EXPECT_GE(table->capacity, table->count);
    expect_consistent(table);
    table_delete(table);
}

namespace {
// Filled by record_delete for every table that uses it, so a test must clear it right before the
// step it watches. The entries point to freed tuples and are good only for counting and comparing
// addresses.
std::vector<Tuple*> deleted;
// A table must detach a tuple before handing it to its delete function. tuple_delete removes a
// tuple from the table it names, so one still attached would change the table in the middle of the
// removal.
void record_delete(Tuple* t)
{
    EXPECT_EQ(t->table, nullptr);
    EXPECT_EQ(t->index, -1);
    deleted.push_back(t);
    tuple_delete(t);
}
} // namespace

TEST(TupleTable, RemoveAllPassesTuplesFromTheLastToTheFirst)
{
    Fixture f({"A=a1,a2"});
    TupleTable* table = table_create("t", f.set, record_delete);
    for (int i = 0; i < 3; i++) table_add(table, nullptr);
    std::vector<Tuple*> before = tuples_of(table);
    deleted.clear();
    // Index -1 removes all tuples. They go to the table's delete function, so there is none to
    // hand back and the result is null.
    EXPECT_EQ(table_remove(table, -1), nullptr);
    EXPECT_EQ(deleted, std::vector<Tuple*>(before.rbegin(), before.rend()));
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->capacity, 0);
    EXPECT_EQ(table->tuples, nullptr);
    EXPECT_EQ(table->total_weight, 0.0);
    table_delete(table);
}

TEST(TupleTable, AddMovesATupleBetweenTables)
{
    Fixture f({"A=a1,a2,a3"});
    TupleTable* a = table_create("a", f.set, tuple_delete);
    TupleTable* b = table_create("b", f.set, tuple_delete);
    for (const char* v : {"a1", "a2", "a3"}) table_add(a, f.tuple({v}, 2.0f));
    table_add(b, f.tuple({"a1"}, 1.0));
    Tuple* moved = a->tuples[0];
    ASSERT_EQ(table_add(b, moved), 0);
    EXPECT_EQ(a->count, 2);
    // a drops from 6 to 4 and b rises from 1 to 3: the weight of 2 moves with the tuple.
    EXPECT_EQ(a->total_weight, 4.0);
    EXPECT_EQ(b->count, 2);
    EXPECT_EQ(b->total_weight, 3.0);
    EXPECT_EQ(moved->table, b);
    EXPECT_EQ(moved->index, 1);
    expect_consistent(a);
    expect_consistent(b);

    // Adding a tuple to its own table moves it to the end.
    Tuple* first = a->tuples[0];
    ASSERT_EQ(table_add(a, first), 0);
    EXPECT_EQ(a->tuples[1], first);
    EXPECT_EQ(a->count, 2);
    expect_consistent(a);

    // Deleting a tuple takes it out of its table.
    tuple_delete(moved);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->total_weight, 1.0);
    table_delete(a);
    table_delete(b);
}

TEST(TupleTable, FailedGrowthLeavesTablesAsTheyWere)
{
    Fixture f({"A=a1,a2"});
    TupleTable* a = table_create("a", f.set, tuple_delete);
    TupleTable* b = table_create("b", f.set, tuple_delete);
    table_add(a, f.tuple({"a1"}));
    Tuple* t = a->tuples[0];
    {
        FailAt fail(1); // b's first array
        // The room in b has to be secured before t leaves a; in the other order a failed
        // allocation would leave t in neither table.
        EXPECT_EQ(table_add(b, t), -1);
    }
    EXPECT_EQ(t->table, a);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 0);
    {
        // b still has no array after the failure above, so this addition allocates twice: first
        // the array, then the tuple. A guard of 2 hits the second.
        FailAt fail(2); // the new tuple after b's array
        EXPECT_EQ(table_add(b, nullptr), -1);
    }
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(b->total_weight, 0.0);
    {
        FailAt fail(1);
        EXPECT_EQ(tuple_create(f.set, 1), nullptr);
    }
    {
        FailAt fail(1);
        EXPECT_EQ(table_create("c", f.set, tuple_delete), nullptr);
    }
    table_delete(a);
    table_delete(b);
}

TEST(TupleReduce, EmptyAndSingleTablesStayAsTheyAre)
{
    Fixture f({"A=a1,a2"});
    TupleTable* table = table_create("t", f.set, tuple_delete);
    EXPECT_EQ(table_reduce(table), 0);
    Tuple* t = f.tuple({"a2"}, 3.0f);
    table_add(table, t);
    EXPECT_EQ(table_reduce(table), 1);
    // The same object must remain, not an equal copy.
    EXPECT_EQ(table->tuples[0], t);
    EXPECT_EQ(t->weight, 3.0f);
    table_delete(table);
}

TEST(TupleReduce, MergesEqualTuplesIntoSortedDistinctOnes)
{
    struct Case {
        std::vector<std::string> decls;
        std::vector<std::pair<std::vector<std::string>, double>> input;
        std::vector<std::pair<std::vector<std::string>, double>> expected;
    };
    // In the second case the weights 2 and 4 of the null real add up to 6, and 1 and 8 to 9. The
    // expected lists are in tuple_compare's order, so "?" comes before any value of its column, as
    // in "-4 ?" before "-4 a".
    const Case cases[] = {
        {{"A=a,b"}, {{{"a"}, 1}, {{"b"}, 2}, {{"a"}, 3}}, {{{"a"}, 4}, {{"b"}, 2}}},
        // a null real and a number differ; two null reals are one value
        {{"A=a,b", "R:real"},
         {{{"a", "1"}, 1}, {{"a", "?"}, 2}, {{"a", "?"}, 4}, {{"a", "1"}, 8}, {{"?", "1"}, 16}},
         {{{"?", "1"}, 16}, {{"a", "?"}, 6}, {{"a", "1"}, 9}}},
        {{"I:int", "A=a,b"},
         {{{"3", "b"}, 1}, {{"?", "b"}, 1}, {{"-4", "a"}, 1}, {{"3", "b"}, 1}, {{"-4", "?"}, 1}},
         {{{"?", "b"}, 1}, {{"-4", "?"}, 1}, {{"-4", "a"}, 1}, {{"3", "b"}, 2}}},
    };
    for (const Case& c : cases) {
        Fixture f(c.decls);
        // Uses record_delete so that the tuples merged away are counted and each is checked to be
        // detached when it is deleted.
        TupleTable* table = table_create("t", f.set, record_delete);
        double total = 0;
        for (const auto& [values, w] : c.input) {
            table_add(table, f.tuple(values, w));
            total += w;
        }
        // Cleared after the table is filled and before the reduction, because the table_delete of
        // the previous case recorded its tuples too.
        deleted.clear();
        ASSERT_EQ(table_reduce(table), static_cast<int>(c.expected.size()));
        EXPECT_EQ(deleted.size(), c.input.size() - c.expected.size());
        EXPECT_EQ(table->total_weight, total);
        expect_consistent(table);
        for (std::size_t i = 0; i < c.expected.size(); i++) {
            // Made with the default weight of 1 whatever the expected weight is: tuple_compare
            // looks at values only, so the weight is checked on its own.
            Tuple* want = f.tuple(c.expected[i].first);
            EXPECT_EQ(tuple_compare(table->tuples[i], want), 0) << i;
            EXPECT_EQ(table->tuples[i]->weight, c.expected[i].second) << i;
            tuple_delete(want);
        }
        table_delete(table);
    }
}

TEST(TupleReduce, LargeTableEndsSortedAndCounted)
{
    Fixture f({"A=a,b,c", "B=a,b,c,d", "R:real"});
    TupleTable* table = table_create("t", f.set, tuple_delete);
    std::mt19937 rng(7);
    const char* reals[] = {"?", "0.5", "-1", "2"};
    for (int i = 0; i < 5000; i++) {
        // Gives -1 to 2, that is null or one of the three values. The cast has to come before the
        // subtraction, since rng() is unsigned and 0 - 1 would wrap.
        f.set->atts[0]->inst.n = static_cast<int>(rng() % 4) - 1;
        f.set->atts[1]->inst.n = static_cast<int>(rng() % 5) - 1;
        f.set->atts[2]->inst.f = parse_real(reals[rng() % 4]);
        f.set->record_weight = 1.0;
        table_add(table, nullptr);
    }
    // Counting null as a value, the columns have 4, 5 and 4 choices, so 80 distinct tuples. With
    // 5000 draws and a fixed seed every combination turns up on each run.
    EXPECT_EQ(table_reduce(table), 4 * 5 * 4);
    // Strictly smaller neighbours show both that the table is sorted and that no duplicate is
    // left.
    for (int i = 1; i < table->count; i++)
        EXPECT_LT(tuple_compare(table->tuples[i - 1], table->tuples[i]), 0);
    expect_consistent(table);
    EXPECT_EQ(table->total_weight, 5000.0);
    table_delete(table);
}

namespace {
// Receives the sorted pointers themselves, not their addresses in the array. `data` counts the
// calls, and the difference of two comparisons gives the sign without the overflow that x - y
// could have.
int compare_ints(const void* a, const void* b, void* data)
{
    ++*static_cast<int*>(data);
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}
} // namespace

TEST(TupleSortPointers, SortsBothDirectionsForAnyShape)
{
    std::mt19937 rng(11);
    for (int n : {0, 1, 2, 3, 15, 16, 17, 100, 1000}) {
        for (int shape = 0; shape < 4; shape++) {
            std::vector<int> values(n);
            for (int i = 0; i < n; i++)
                values[i] = shape == 0 ? static_cast<int>(rng() % 10)  // many duplicates
                          : shape == 1 ? i                             // sorted
                          : shape == 2 ? n - i                         // reversed
                                       : 5;                            // all equal
            for (int direction : {1, -1}) {
                std::vector<void*> ptrs;
                // The pointers refer into `values`, which must not be resized while they are in
                // use. Sorting moves only the pointers, so the second direction starts from the
                // same values.
                for (int& v : values) ptrs.push_back(&v);
                int calls = 0;
                sort_pointers(ptrs.data(), n, direction, compare_ints, &calls);
                // Sizes 0 and 1 need no comparison, so a call is demanded only from two elements
                // on.
                if (n >= 2) {
                    EXPECT_GT(calls, 0);
                }
                std::vector<int> got;
                for (void* p : ptrs) got.push_back(*static_cast<int*>(p));
                std::vector<int> want = values;
                std::sort(want.begin(), want.end());
                // Equal integers cannot be told apart, so the reversed ascending order is the
                // descending one. The check says nothing about the order of equal elements.
                if (direction < 0) std::reverse(want.begin(), want.end());
                EXPECT_EQ(got, want) << "n " << n << " shape " << shape << " dir " << direction;
            }
        }
    }
}
