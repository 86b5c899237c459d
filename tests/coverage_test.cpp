// One-point coverages and possibility degrees of tuple tables with unknown
// values: intersections, the closure, coverage weights, roll-back when
// memory runs out, possibilities and their summaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "netkit/possindex.h"
#include "netkit/coverage.h"
#include "netkit/possibility.h"
#include "modelkit/tuples.h"

namespace {

// Nominal attributes given as "name=v1,v2", "name:int" or "name:real"; tuples
// as value texts with "?" for unknown.
struct Fixture {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = nullptr;

    explicit Fixture(const std::vector<std::string>& decls)
    {
        for (const std::string& decl : decls) {
            // The first '=' or ':' splits name from rest, so "I:int" gives "I" and "int". A
            // declaration needs one of the two: without it, cut + 1 wraps to 0 and the whole text
            // becomes both the name and the only value.
            std::size_t cut = decl.find_first_of("=:");
            std::string name = decl.substr(0, cut), rest = decl.substr(cut + 1);
            int type = rest == "int" ? ATT_INTEGER : rest == "real" ? ATT_REAL : ATT_NOMINAL;
            Attribute* att = attribute_create(name.c_str(), type);
            // Walks the comma-separated values: for "x,y" it adds "x" with pos 0 and end 1, then
            // "y" with pos 2, and stops at pos 4. The values get the ids 0, 1, ... in this order,
            // which later tests rely on. An empty rest, as in "E=", leaves a nominal attribute
            // without values.
            for (std::size_t pos = 0; type == ATT_NOMINAL && pos < rest.size();) {
                std::size_t end = rest.find(',', pos);
                if (end == std::string::npos) end = rest.size();
                attribute_add_value(att, rest.substr(pos, end - pos).c_str(), 0);
                pos = end + 1;
            }
            attset_add(set, att);
        }
        table = table_create("data", set, tuple_delete);
    }
    ~Fixture()
    {
        // The table goes first because it was created on the set and its tuples were made from it.
        table_delete(table);
        attset_delete(set);
    }

    // Builds a tuple from one text per attribute; values must have at least set->count entries, as
    // the indexing is unchecked. The caller owns the result and deletes it, unless it is handed to
    // table_add, after which the table deletes it.
    Tuple* tuple(const std::vector<std::string>& values, float weight = 1.0f)
    {
        Tuple* t = tuple_create(set, 0);
        for (int k = 0; k < set->count; k++) {
            Attribute* att = set->atts[k];
            const char* v = values[k].c_str();
            // Each type has its own null marker, and it has to be stored in the member that
            // belongs to the type.
            if (values[k] == "?") {
                if (att->type == ATT_REAL) t->values[k].f = NULL_REAL;
                else t->values[k].i = att->type == ATT_INTEGER ? NULL_INTEGER : NULL_NOMINAL;
            } else if (att->type == ATT_NOMINAL) t->values[k].n = attribute_find_value(att, v);
            else if (att->type == ATT_INTEGER) t->values[k].i = parse_integer(v);
            else t->values[k].f = parse_real(v);
        }
        t->weight = t->second_weight = weight;
        return t;
    }
    // Adds the tuples and reduces the table.
    void fill(const std::vector<std::pair<std::vector<std::string>, float>>& rows)
    {
        for (const auto& [values, w] : rows) table_add(table, tuple(values, w));
        // Reducing also orders the tuples, with unknown before known values, so positions in the
        // tests refer to this order and not to that of the rows. For example, rows knowing only
        // a1, only b1 and only c1 come out as c1, b1, a1.
        table_reduce(table);
    }
    // Looks a tuple up by its values with a linear scan and returns its weight, or -1 if the table
    // has no such tuple. Unknown values must match as unknown, so this finds an exact entry, not a
    // compatible one.
    float weight_of(const std::vector<std::string>& values)
    {
        Tuple* t = tuple(values);
        float w = -1;
        for (int i = 0; i < table->count; i++)
            if (tuple_compare(table->tuples[i], t) == 0) w = table->tuples[i]->weight;
        tuple_delete(t);
        return w;
    }
    float possibility(const std::vector<std::string>& values)
    {
        Tuple* t = tuple(values);
        float q = table_possibility(table, t);
        tuple_delete(t);
        return q;
    }
    // Returns the summary over all completions of the given values. The call also leaves the
    // attributes' instances at the last completion, which several tests check right afterwards.
    DegreeSummary summary(const std::vector<std::string>& values)
    {
        Tuple* t = tuple(values);
        // No degree is negative in these tests, so a field that the call failed to set would show
        // up as -1.
        DegreeSummary s{-1, -1, -1};
        table_poss_summary(table, t, &s);
        tuple_delete(t);
        return s;
    }
};

// Checks what must hold after each change of the table, successful or rolled back: every tuple
// points back to its table, knows its own position, and the cached total equals the sum of the
// weights.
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

// Allocation hook that fails the n-th call from now on (1-based) and records
// the size of every call.
int calls = 0, fail_at = 0;
// Entry i belongs to call number i + 1, malloc and realloc counted together.
std::vector<std::size_t> sizes;
// The size is recorded before the decision to fail, so failed calls are listed too. The vector
// allocates through its own allocator and does not disturb the count.
void* hooked_malloc(std::size_t size)
{
    sizes.push_back(size);
    return ++calls == fail_at ? nullptr : std::malloc(size);
}
void* hooked_realloc(void* p, std::size_t size)
{
    sizes.push_back(size);
    // Exactly one call fails, since the count moves past fail_at afterwards. As with the standard
    // realloc, a null result leaves the old block p valid and still owned by the caller.
    return ++calls == fail_at ? nullptr : std::realloc(p, size);
}
// Installs the hooks for the lifetime of the object and restarts the count. With n = 0 nothing
// fails, because the first call already has number 1; this is how a run is merely recorded.
// Objects must not be nested, since they share the counters and the destructor puts back the
// standard functions, not the previous ones.
struct FailAt {
    explicit FailAt(int n)
    {
        calls = 0;
        fail_at = n;
        sizes.clear();
        tuples_malloc_fn = hooked_malloc;
        tuples_realloc_fn = hooked_realloc;
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests do not allocate through
    // the hooks.
    ~FailAt() { tuples_malloc_fn = std::malloc; tuples_realloc_fn = std::realloc; }
};

// k binary attributes; tuple i knows only attribute i (value x) and weighs 2^i.
// The closure holds every tuple with at least one known value: 2^k - 1 tuples.
std::vector<std::string> binary_decls(int k)
{
    std::vector<std::string> decls;
    for (int i = 0; i < k; i++) {
        char decl[32];
        std::snprintf(decl, sizeof decl, "X%d=x,y", i);
        decls.push_back(decl);
    }
    return decls;
}
void fill_single_known(Fixture& f, int k)
{
    // Powers of two make every sum of weights identify its summands: 5 can only come from tuples 0
    // and 2. The sums stay small enough to be exact as floats.
    for (int i = 0; i < k; i++) {
        std::vector<std::string> values;
        for (int a = 0; a < k; a++) values.emplace_back(a == i ? "x" : "?");
        table_add(f.table, f.tuple(values, static_cast<float>(1 << i)));
    }
    table_reduce(f.table);
}

} // namespace

TEST(TupleIntersect, UnknownsAreCountedPerType)
{
    // The rows pair known values with easily confused markers: an integer 0 or -1 is known,
    // although -1 stands for an unknown nominal value in a later test.
    Fixture f({"A=a1,a2", "I:int", "R:real"});
    struct Case { std::vector<std::string> values; int unknowns; };
    const Case cases[] = {
        {{"a1", "0", "0"}, 0},
        {{"?", "-1", "1"}, 1},
        {{"a2", "?", "?"}, 2},
        {{"?", "?", "?"}, 3},
    };
    for (const Case& c : cases) {
        Tuple* t = f.tuple(c.values);
        EXPECT_EQ(tuple_unknowns(t), c.unknowns);
        tuple_delete(t);
    }
}

// The code has a bit for each direction: 1 means s lies inside t, 2 means t lies inside s, so 3
// means equal and 0 means that they overlap without containment. A result of -1 means that two
// known values differ; the output tuple is not examined then.
TEST(TupleIntersect, GivesContainmentCodeAndIntersection)
{
    Fixture f({"A=a1,a2", "B=b1,b2", "R:real"});
    struct Case { std::vector<std::string> s, t; int code; std::vector<std::string> out; };
    const Case cases[] = {
        {{"a1", "?", "?"}, {"a1", "?", "?"}, 3, {"a1", "?", "?"}},
        {{"a1", "b1", "?"}, {"a1", "?", "?"}, 1, {"a1", "b1", "?"}}, // s inside t
        {{"?", "?", "2"}, {"a2", "b1", "2"}, 2, {"a2", "b1", "2"}},  // t inside s
        {{"?", "b2", "?"}, {"a1", "?", "?"}, 0, {"a1", "b2", "?"}},
        {{"a1", "?", "-0"}, {"?", "b1", "0"}, 0, {"a1", "b1", "0"}}, // reals equal as numbers
        {{"a1", "?", "?"}, {"a2", "?", "?"}, -1, {}},
        {{"a1", "b1", "1"}, {"a1", "b1", "1.5"}, -1, {}},
    };
    for (const Case& c : cases) {
        Tuple* s = f.tuple(c.s);
        Tuple* t = f.tuple(c.t);
        Tuple* out = tuple_create(f.set, 0);
        EXPECT_EQ(tuple_intersect(out, s, t), c.code) << c.s[0] << c.s[1] << c.s[2];
        if (c.code >= 0) {
            Tuple* want = f.tuple(c.out);
            // Requires tuple_compare to treat two unknown reals as equal although the marker is a
            // NaN, which as a float differs from itself.
            EXPECT_EQ(tuple_compare(out, want), 0);
            tuple_delete(want);
        }
        tuple_delete(out);
        tuple_delete(s);
        tuple_delete(t);
    }
}

TEST(TupleCoverage, TwoCrossingTuplesGiveTheirIntersection)
{
    Fixture f({"A=a1,a2", "B=b1,b2"});
    f.fill({{{"?", "b2"}, 1}, {{"a1", "?"}, 1}});
    // Normalising divides the weights by the initial total of 2, giving 0.5 each. The intersection
    // (a1, b2) lies in both tuples and gets 0.5 + 0.5 = 1. The new total is the sum over all
    // three, 2, and not 1.
    ASSERT_EQ(table_coverages(f.table, 1), 0);
    ASSERT_EQ(f.table->count, 3);
    EXPECT_EQ(f.table->tuples[0]->weight, 0.5f);
    EXPECT_EQ(f.table->tuples[1]->weight, 0.5f);
    // New intersections are appended behind the initial tuples, so the added one is at position 2.
    Tuple* added = f.table->tuples[2];
    EXPECT_EQ(f.weight_of({"a1", "b2"}), 1.0f);
    EXPECT_EQ(added->second_weight, 1.0f);
    EXPECT_EQ(f.table->total_weight, 2.0);
    expect_consistent(f.table);

    // The possibility is the largest weight among the compatible tuples. (a1, b2) fits all three
    // and gets 1, (a1, b1) fits only (a1, ?) and (a2, b2) only (?, b2), giving 0.5 each, and (a2,
    // b1) fits none.
    EXPECT_EQ(f.possibility({"a1", "b2"}), 1.0f);
    EXPECT_EQ(f.possibility({"a1", "b1"}), 0.5f);
    EXPECT_EQ(f.possibility({"a2", "b2"}), 0.5f);
    EXPECT_EQ(f.possibility({"a2", "b1"}), 0.0f);
    // The unknown B is completed to b1 with degree 0.5 and to b2 with degree 1, hence the average
    // 0.75.
    DegreeSummary s = f.summary({"a1", "?"});
    EXPECT_DOUBLE_EQ(s.avg, 0.75);
    EXPECT_DOUBLE_EQ(s.min, 0.5);
    EXPECT_DOUBLE_EQ(s.max, 1.0);
    // The instances stay at the last completion (B counts down to b1).
    EXPECT_EQ(f.set->atts[0]->inst.n, 0);
    EXPECT_EQ(f.set->atts[1]->inst.n, 0);
}

// Each weight becomes the tuple's own weight plus the initial weights of the tuples that contain
// it. In the last case (a2, b1) gets 8 + 1 + 2 + 4 = 15; adding weights that had already been
// raised to 5 and 6 would give 23 instead.
TEST(TupleCoverage, WeightsAreSumsOfContainingTuples)
{
    using Rows = std::vector<std::pair<std::vector<std::string>, float>>;
    struct Case {
        const char* what;
        Rows rows;
        int normalise;
        Rows expected; // every tuple afterwards, in table order
        double total;
    };
    const Case cases[] = {
        {"no unknown values: relative weights", {{{"a1", "b1"}, 1}, {{"a2", "b2"}, 3}}, 1,
         {{{"a1", "b1"}, 0.25f}, {{"a2", "b2"}, 0.75f}}, 1.0},
        {"one tuple", {{{"?", "b1"}, 4}}, 1, {{{"?", "b1"}, 1.0f}}, 1.0},
        {"containment adds the larger tuple's weight", {{{"?", "?"}, 1}, {{"a1", "?"}, 2}}, 0,
         {{{"?", "?"}, 1}, {{"a1", "?"}, 3}}, 4.0},
        {"intersection already present", {{{"?", "b2"}, 1}, {{"a1", "?"}, 2}, {{"a1", "b2"}, 4}}, 0,
         {{{"?", "b2"}, 1}, {{"a1", "?"}, 2}, {{"a1", "b2"}, 7}}, 10.0},
        {"different known values never combine", {{{"a1", "?"}, 1}, {{"a2", "?"}, 2}}, 0,
         {{{"a1", "?"}, 1}, {{"a2", "?"}, 2}}, 3.0},
        {"known tuple inside several", {{{"?", "b1"}, 1}, {{"a2", "?"}, 2}, {{"?", "?"}, 4}, {{"a2", "b1"}, 8}}, 0,
         {{{"?", "?"}, 4}, {{"?", "b1"}, 5}, {{"a2", "?"}, 6}, {{"a2", "b1"}, 15}}, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f({"A=a1,a2", "B=b1,b2"});
        f.fill(c.rows);
        ASSERT_EQ(table_coverages(f.table, c.normalise), 0);
        ASSERT_EQ(f.table->count, static_cast<int>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); i++) {
            Tuple* want = f.tuple(c.expected[i].first);
            EXPECT_EQ(tuple_compare(f.table->tuples[i], want), 0) << i;
            EXPECT_EQ(f.table->tuples[i]->weight, c.expected[i].second) << i;
            tuple_delete(want);
        }
        EXPECT_DOUBLE_EQ(f.table->total_weight, c.total);
        expect_consistent(f.table);
    }
}

TEST(TupleCoverage, ClosureTakesIntersectionsOfIntersections)
{
    Fixture f({"A=a1,a2", "B=b1,b2", "C=c1,c2"});
    f.fill({{{"a1", "?", "?"}, 1}, {{"?", "b1", "?"}, 2}, {{"?", "?", "c1"}, 4}});
    // The pairs give b1 c1 = 2 + 4 = 6, a1 b1 = 1 + 2 = 3 and a1 c1 = 1 + 4 = 5. The triple, 7,
    // turns up when the new tuple (?, b1, c1) is intersected with (a1, ?, ?), so added tuples must
    // take part in further pairs.
    ASSERT_EQ(table_coverages(f.table, 0), 0);
    const std::vector<std::pair<std::vector<std::string>, float>> expected = {
        {{"?", "?", "c1"}, 4}, {{"?", "b1", "?"}, 2}, {{"a1", "?", "?"}, 1},
        {{"?", "b1", "c1"}, 6}, {{"a1", "b1", "?"}, 3}, {{"a1", "?", "c1"}, 5}, {{"a1", "b1", "c1"}, 7},
    };
    ASSERT_EQ(f.table->count, static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); i++) {
        Tuple* want = f.tuple(expected[i].first);
        EXPECT_EQ(tuple_compare(f.table->tuples[i], want), 0) << i;
        EXPECT_EQ(f.table->tuples[i]->weight, expected[i].second) << i;
        tuple_delete(want);
    }
    EXPECT_EQ(f.table->total_weight, 28.0);
}

TEST(TupleCoverage, IndexSurvivesGrowthOfTheTable)
{
    const int k = 9;
    Fixture f(binary_decls(k));
    // The table starts with 9 tuples and ends with 511, which forces its array to grow while
    // intersections are still being looked up.
    fill_single_known(f, k);
    const int capacity = f.table->capacity;
    ASSERT_EQ(table_coverages(f.table, 0), 0);
    ASSERT_EQ(f.table->count, (1 << k) - 1);
    EXPECT_GT(f.table->capacity, capacity); // the index was rebuilt for a larger table
    expect_consistent(f.table);
    // Each tuple knows a distinct set of attributes, and its weight (the sum of
    // the initial tuples containing it) is that set as a bit mask.
    std::vector<bool> seen(1 << k, false);
    // The value x has id 0, so a known attribute a sets bit a. A tuple knowing attributes 0 and 3
    // has mask 1 + 8 = 9 and must weigh 9. A repeated mask would mean that the lookup missed an
    // existing tuple and added it twice.
    for (int i = 0; i < f.table->count; i++) {
        const Tuple* t = f.table->tuples[i];
        int mask = 0;
        for (int a = 0; a < k; a++)
            if (t->values[a].n == 0) mask |= 1 << a;
        EXPECT_EQ(t->weight, static_cast<float>(mask));
        EXPECT_FALSE(seen[mask]);
        seen[mask] = true;
    }
}

// Random reduced tables: afterwards the table is closed under intersection
// and every weight is the sum over the initial tuples that contain it.
TEST(TupleCoverage, RandomTablesAreClosedAndWeighted)
{
    // The fixed seed and plain remainders instead of library distributions make the rows the same
    // on every platform, so a reported round can be reproduced.
    std::mt19937 rng(3);
    for (int round = 0; round < 40; round++) {
        Fixture f({"A=a1,a2,a3", "B=b1,b2", "C=c1,c2,c3", "D=d1,d2"});
        const int rows = 2 + static_cast<int>(rng() % 12);
        for (int r = 0; r < rows; r++) {
            Tuple* t = tuple_create(f.set, 0);
            for (int k = 0; k < 4; k++) { // unknown with a chance of 2 in (values + 2)
                // With 3 values r runs from 0 to 4: 0 and 1 give unknown, 2 to 4 give the ids 0 to
                // 2. This r hides the row counter inside the loop body only.
                int r = static_cast<int>(rng() % (f.set->atts[k]->valcnt + 2));
                t->values[k].n = r < 2 ? -1 : r - 2;
            }
            // Small whole numbers add up exactly as floats, so the weights can be compared with
            // EXPECT_EQ whatever the order of summation.
            t->weight = static_cast<float>(1 + rng() % 4);
            table_add(f.table, t);
        }
        table_reduce(f.table);
        std::vector<Tuple*> initial;
        // Copies are needed because table_coverages replaces the weights in the tuples themselves,
        // while the expected sums use the initial ones.
        for (int i = 0; i < f.table->count; i++) initial.push_back(tuple_copy(f.table->tuples[i]));
        ASSERT_EQ(table_coverages(f.table, 0), 0);
        expect_consistent(f.table);
        Tuple* out = tuple_create(f.set, 0);
        for (int i = 0; i < f.table->count; i++) {
            const Tuple* x = f.table->tuples[i];
            float want = 0;
            for (const Tuple* p : initial) {
                int code = tuple_intersect(out, p, x);
                // Codes 2 and 3 say that x lies inside p or equals it. The equal case brings in
                // the tuple's own initial weight, so want starts from 0 for initial and added
                // tuples alike.
                if (code == 2 || code == 3) want += p->weight;
            }
            EXPECT_EQ(x->weight, want) << "round " << round << " tuple " << i;
            for (int j = 0; j < i; j++) {
                // Only code 0 can produce a tuple that is not there yet: with containment the
                // intersection is one of the two, and with -1 there is none.
                if (tuple_intersect(out, x, f.table->tuples[j]) != 0) continue;
                bool found = false;
                for (int m = 0; m < f.table->count && !found; m++) found = tuple_compare(out, f.table->tuples[m]) == 0;
                EXPECT_TRUE(found) << "round " << round << " pair " << i << " " << j;
            }
        }
        tuple_delete(out);
        for (Tuple* t : initial) tuple_delete(t);
    }
}

TEST(TupleCoverage, NormalisingAZeroTotalChangesNothing)
{
    Fixture f({"A=a1,a2", "B=b1,b2"});
    f.fill({{{"?", "b2"}, 0}, {{"a1", "?"}, 0}});
    // The relative weights are undefined for a total of 0, so the call succeeds without doing
    // anything. Even the intersection (a1, b2) is not added, which is why the count stays 2.
    EXPECT_EQ(table_coverages(f.table, 1), 0);
    EXPECT_EQ(f.table->count, 2);
    EXPECT_EQ(f.table->tuples[0]->weight, 0.0f);
}

// Every allocation of the call is made to fail in turn: the table comes back
// with its tuples, positions and weights, and a trimmed array.
TEST(TupleCoverage, MemoryFailureRollsEverythingBack)
{
    for (int k : {4, 9}) {
        SCOPED_TRACE(k);
        Fixture f(binary_decls(k));
        fill_single_known(f, k);
        // These are the table's own pointers, not copies: the roll-back must keep the very same
        // tuple objects, at their old positions.
        std::vector<Tuple*> before(f.table->tuples, f.table->tuples + f.table->count);
        std::vector<float> weights;
        for (Tuple* t : before) weights.push_back(t->weight);
        const double total = f.table->total_weight;
        const int capacity = f.table->capacity;
        // Which allocations a successful call makes: with 4 attributes all of
        // them fail in turn; with 9 all but the copies of intersections, of
        // which every seventh.
        std::vector<int> failing;
        {
            // The recording run needs a table of its own because a successful call changes it,
            // while f has to stay in its initial state for the failing runs.
            Fixture g(binary_decls(k));
            fill_single_known(g, k);
            FailAt count_only(0);
            ASSERT_EQ(table_coverages(g.table, 1), 0);
            // The copies are recognised by their size alone, a tuple header plus k values. They
            // dominate with 9 attributes, where the closure adds 502 tuples.
            const std::size_t copy = sizeof(Tuple) + k * sizeof(AttValue);
            // Index i is turned into the 1-based number that FailAt expects. The last allocation
            // is kept in any case, as a failure there has the most work to undo.
            for (std::size_t i = 0; i < sizes.size(); i++)
                if (k == 4 || sizes[i] != copy || i % 7 == 0 || i + 1 == sizes.size())
                    failing.push_back(static_cast<int>(i) + 1);
        }
        // Reusing the recorded numbers on f works only if each failed call restores the table
        // completely, so that the next one makes the same sequence of allocations.
        for (int n : failing) {
            FailAt fail(n);
            ASSERT_EQ(table_coverages(f.table, 1), -1) << n;
            // Must stop the test on a mismatch, since the loop below reads k tuples from the
            // array.
            ASSERT_EQ(f.table->count, k);
            EXPECT_EQ(f.table->capacity, capacity);
            EXPECT_EQ(f.table->total_weight, total);
            for (int i = 0; i < k; i++) {
                EXPECT_EQ(f.table->tuples[i], before[i]);
                EXPECT_EQ(before[i]->index, i);
                EXPECT_EQ(before[i]->table, f.table);
                EXPECT_EQ(before[i]->weight, weights[i]);
            }
        }
        // After all the failures the same table must still yield the full closure, this time with
        // the standard allocation functions back in place.
        ASSERT_EQ(table_coverages(f.table, 0), 0);
        EXPECT_EQ(f.table->count, (1 << k) - 1);
    }
}

TEST(TuplePossibility, EmptyOrIncompatibleTablesGiveZero)
{
    Fixture f({"A=a1,a2", "B=b1,b2"});
    // The table is still empty here, and neither a given tuple nor the null one may find anything.
    EXPECT_EQ(f.possibility({"a1", "b1"}), 0.0f);
    EXPECT_EQ(table_possibility(f.table, nullptr), 0.0f);
    f.fill({{{"a1", "b1"}, 1}});
    EXPECT_EQ(f.possibility({"a2", "?"}), 0.0f);
    // The unknown B has two completions, but A = a2 contradicts the only tuple in both, so all
    // three figures are 0.
    DegreeSummary s = f.summary({"a2", "?"});
    EXPECT_EQ(s.avg, 0.0);
    EXPECT_EQ(s.min, 0.0);
    EXPECT_EQ(s.max, 0.0);
}

TEST(TuplePossibility, CurrentInstancesStandInForAMissingTuple)
{
    Fixture f({"A=a1,a2", "R:real"});
    f.fill({{{"a1", "1.5"}, 2}, {{"a2", "?"}, 3}});
    // A null tuple makes the call read the attributes' instances, which therefore have to be set
    // first. With a1 and 1.5 only the first tuple fits and its plain weight 2 is returned; no
    // coverages were computed, so nothing is normalised.
    f.set->atts[0]->inst.n = 0;
    f.set->atts[1]->inst.f = 1.5f;
    EXPECT_EQ(table_possibility(f.table, nullptr), 2.0f);
    f.set->atts[1]->inst.f = 2.5f;
    EXPECT_EQ(table_possibility(f.table, nullptr), 0.0f);
    f.set->atts[1]->inst.f = NULL_REAL; // a NaN matches every number
    EXPECT_EQ(table_possibility(f.table, nullptr), 2.0f);
    f.set->atts[0]->inst.n = 1;
    // The second tuple does not know R, so it is compatible with 7.0 and gives 3.
    f.set->atts[1]->inst.f = 7.0f;
    EXPECT_EQ(table_possibility(f.table, nullptr), 3.0f);
}

// Unknown integers and reals (and nominal attributes without values) are not
// enumerated: every tuple is compatible there.
TEST(TuplePossibility, SummaryEnumeratesOnlyNamedValues)
{
    Fixture f({"A=a1,a2,a3", "I:int", "R:real", "E="});
    f.fill({{{"a1", "5", "1", "?"}, 0.5f}, {{"a3", "6", "2", "?"}, 0.25f}});
    // Only A is enumerated: a1 gives 0.5, a2 gives 0 and a3 gives 0.25, so the average is 0.75 / 3
    // = 0.25. I, R and E stay unknown and exclude no tuple.
    DegreeSummary s = f.summary({"?", "?", "?", "?"});
    EXPECT_DOUBLE_EQ(s.avg, 0.25);
    EXPECT_DOUBLE_EQ(s.min, 0.0);
    EXPECT_DOUBLE_EQ(s.max, 0.5);
    EXPECT_EQ(f.set->atts[0]->inst.n, 0); // last completion: a1
    EXPECT_EQ(f.set->atts[1]->inst.i, NULL_INTEGER);
    EXPECT_TRUE(std::isnan(f.set->atts[2]->inst.f));

    s = f.summary({"a3", "6", "?", "?"});
    EXPECT_DOUBLE_EQ(s.avg, 0.25);
    EXPECT_DOUBLE_EQ(s.min, 0.25);
    EXPECT_DOUBLE_EQ(s.max, 0.25);
    EXPECT_EQ(f.set->atts[1]->inst.i, 6);
}

TEST(TuplePossibility, SummaryCountsLikeAnOdometer)
{
    Fixture f({"A=a1,a2", "B=b1,b2,b3"});
    // Weights tell the completions apart: 1 + id(A) * 3 + id(B).
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 3; b++) {
            Tuple* t = tuple_create(f.set, 0);
            t->values[0].n = a;
            t->values[1].n = b;
            t->weight = static_cast<float>(1 + a * 3 + b);
            table_add(f.table, t);
        }
    // The six completions have the degrees 1 to 6, so the average is 21 / 6 = 3.5. A skipped or
    // repeated completion would shift it.
    DegreeSummary s = f.summary({"?", "?"});
    EXPECT_DOUBLE_EQ(s.avg, 3.5);
    EXPECT_DOUBLE_EQ(s.min, 1.0);
    EXPECT_DOUBLE_EQ(s.max, 6.0);
    EXPECT_EQ(f.set->atts[0]->inst.n, 0);
    EXPECT_EQ(f.set->atts[1]->inst.n, 0);
}

// ------------------------------------------------ larger tables

namespace {

// A random reduced table over nominal attributes of 2 to 4 values, one
// integer and one real attribute (with 0 and -0), unknown values with the
// given chance in percent.
void random_rows(Fixture& f, std::mt19937& rng, int rows, int unknown)
{
    // The table may end up with a different count than rows once it is reduced, so callers go by
    // table->count.
    for (int r = 0; r < rows; r++) {
        Tuple* t = tuple_create(f.set, 0);
        for (int k = 0; k < f.set->count; k++) {
            Attribute* att = f.set->atts[k];
            bool missing = static_cast<int>(rng() % 100) < unknown;
            if (att->type == ATT_INTEGER) t->values[k].i = missing ? NULL_INTEGER : static_cast<int>(rng() % 3);
            else if (att->type == ATT_REAL) t->values[k].f = missing ? NULL_REAL : (rng() % 2 ? 0.0f : -0.0f);
            else t->values[k].n = missing ? NULL_NOMINAL : static_cast<int>(rng() % static_cast<unsigned>(att->valcnt));
        }
        t->weight = static_cast<double>(1 + rng() % 40) / 10; // fractions: the order of the sums shows
        table_add(f.table, t);
    }
    table_reduce(f.table);
}

// The nominal attributes have 3 * 2 * 4 * 2 = 48 combinations, which bounds the completions a
// summary has to visit.
const std::vector<std::string> MIXED = {"A=a1,a2,a3", "B=b1,b2", "C=c1,c2,c3,c4", "D=d1,d2", "N:int", "R:real"};

} // namespace

// The closure and the weights, formed as the plain pair loops do: the same
// tuples at the same positions with the same weights.
TEST(TupleCoverage, LargeTablesMatchThePairLoops)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Fixture f(MIXED);
        // The rows grow from 40 to 370 over the rounds, while the chance of an unknown value
        // cycles through 8, 14, 20 and 26 percent.
        random_rows(f, rng, 40 + 30 * round, 8 + round % 4 * 6);
        // The reference: the closure by every pair, then the weights.
        std::vector<Tuple*> ref;
        for (int i = 0; i < f.table->count; i++) ref.push_back(tuple_copy(f.table->tuples[i]));
        const std::size_t initial = ref.size();
        // Holds the tuples that still have unknown values, the only ones that can contain another
        // tuple or lead to a new intersection. The pointers are shared with ref, which owns the
        // tuples.
        std::vector<Tuple*> list;
        for (Tuple* t : ref)
            if (tuple_unknowns(t) > 0) list.push_back(t);
        // Marks where the initial tuples end in the list. Those added later start with weight 0
        // and must not contribute to the sums.
        const std::size_t u0 = list.size();
        Tuple* out = tuple_create(f.set, 0);
        // The list grows during the loop, so every new tuple is itself paired with all those
        // before it. Indices are used because push_back may move the elements. The partners run
        // from m - 1 down to 0, which fixes the positions of the added tuples.
        for (std::size_t m = 0; m < list.size(); m++) {
            for (std::size_t c = m; c-- > 0;) {
                if (tuple_intersect(out, list[m], list[c]) != 0) continue;
                bool known = false;
                for (const Tuple* t : ref) known = known || tuple_compare(t, out) == 0;
                if (known) continue;
                Tuple* x = tuple_copy(out);
                x->weight = 0;
                ref.push_back(x);
                if (tuple_unknowns(x) > 0) list.push_back(x);
            }
        }
        std::vector<double> want(ref.size());
        // The sums go to want and leave the weights in ref unchanged, so the order of the tuples
        // has no effect. Within a tuple the order does matter: its own weight first, then the
        // containing ones in list order, as the results are compared exactly.
        for (std::size_t i = ref.size(); i-- > 0;) {
            double w = ref[i]->weight;
            for (std::size_t j = 0; j < u0; j++) {
                const Tuple* p = list[j];
                // The tuple's own weight is already in w, and intersecting it with itself would
                // give code 3 and add it again.
                if (p == ref[i]) continue;
                int code = tuple_intersect(out, p, ref[i]);
                if (code == 2 || code == 3) w += p->weight;
            }
            want[i] = w;
        }
        ASSERT_EQ(table_coverages(f.table, 0), 0);
        ASSERT_EQ(static_cast<std::size_t>(f.table->count), ref.size());
        // At least one intersection must have been added, otherwise the round would not exercise
        // the closure.
        EXPECT_GT(ref.size(), initial);
        for (std::size_t i = 0; i < ref.size(); i++) {
            EXPECT_EQ(tuple_compare(f.table->tuples[i], ref[i]), 0) << "position " << i;
            EXPECT_EQ(f.table->tuples[i]->weight, want[i]) << "position " << i;
            EXPECT_EQ(f.table->tuples[i]->index, static_cast<int>(i));
        }
        double total = 0; // summed from the last tuple, as the weights are made
        for (std::size_t i = ref.size(); i-- > 0;) total += want[i];
        EXPECT_EQ(f.table->total_weight, total);
        tuple_delete(out);
        for (Tuple* t : ref) tuple_delete(t);
    }
}

// Tuples each known at one attribute only: their closure holds every
// combination of values, 4^12 tuples. The limit stops it; the table stays.
TEST(TupleCoverage, LimitStopsAnExplodingClosure)
{
    std::vector<std::string> decls;
    for (int k = 0; k < 12; k++) decls.push_back("A" + std::to_string(k) + "=x,y,z");
    Fixture f(decls);
    for (int k = 0; k < 12; k++) {
        for (const char* v : {"x", "y", "z"}) {
            std::vector<std::string> values(12, "?");
            values[static_cast<std::size_t>(k)] = v;
            table_add(f.table, f.tuple(values, 2.0f));
        }
    }
    table_reduce(f.table);
    // The 36 tuples would grow to about 16.8 million, far beyond the limit of 1e5. Normalising is
    // requested as well, yet the weights must still be 2 afterwards and the total 36 * 2 = 72.
    EXPECT_EQ(table_coverages_limited(f.table, 1, 1e5), COVERAGE_LIMIT);
    EXPECT_EQ(f.table->count, 36);
    for (int i = 0; i < f.table->count; i++) EXPECT_EQ(f.table->tuples[i]->weight, 2.0f);
    EXPECT_DOUBLE_EQ(f.table->total_weight, 72);
    expect_consistent(f.table);
}

// The index answers as the pass over the table does, to the bit: the
// summaries of points and of tuples with unknown values, and the instances
// they leave.
TEST(TuplePossibility, IndexAnswersLikeThePass)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Fixture f(MIXED);
        random_rows(f, rng, 30 + 40 * round, 10 + round % 3 * 8);
        // Taken before the closure is formed, so the first m queries below repeat the initial
        // tuples, which keep their positions in front of the added ones.
        const int m = f.table->count;
        ASSERT_EQ(table_coverages(f.table, round % 2), 0);
        // The index is built after the coverages, from the final tuples and weights.
        PossIndex* index = possindex_create(f.table);
        ASSERT_NE(index, nullptr);
        for (int q = 0; q < 200; q++) {
            Tuple* t = tuple_create(f.set, 0);
            // Tuples of the table come first, then random ones; with 200 or more initial tuples
            // all queries are taken from the table.
            if (q < m) {
                std::memcpy(t->values, f.table->tuples[q]->values, sizeof(AttValue) * static_cast<std::size_t>(f.set->count));
            } else {
                for (int k = 0; k < f.set->count; k++) {
                    Attribute* att = f.set->atts[k];
                    bool missing = rng() % 6 == 0;
                    // Gives 0 to 3 while the rows only hold 0 to 2, so a query with 3 is
                    // compatible only with rows whose integer is unknown.
                    if (att->type == ATT_INTEGER) t->values[k].i = missing ? NULL_INTEGER : static_cast<int>(rng() % 4);
                    else if (att->type == ATT_REAL) t->values[k].f = missing ? NULL_REAL : (rng() % 2 ? 0.0f : -0.0f);
                    else t->values[k].n = missing ? NULL_NOMINAL : static_cast<int>(rng() % static_cast<unsigned>(att->valcnt));
                }
            }
            tuple_to_instances(t);
            DegreeSummary want{}, got{};
            table_poss_summary(f.table, t, &want);
            // Both summaries write to the same instances of the attributes, so those left by the
            // pass are saved before the index is asked.
            std::vector<AttValue> left;
            for (int k = 0; k < f.set->count; k++) left.push_back(f.set->atts[k]->inst);
            possindex_summary(index, t, &got);
            EXPECT_EQ(got.avg, want.avg) << "query " << q;
            EXPECT_EQ(got.min, want.min) << "query " << q;
            EXPECT_EQ(got.max, want.max) << "query " << q;
            // The integer member is compared for reals too, because a NaN read as a float would
            // not equal itself.
            for (int k = 0; k < f.set->count; k++) EXPECT_EQ(f.set->atts[k]->inst.i, left[static_cast<std::size_t>(k)].i);
            tuple_delete(t);
        }
        possindex_delete(index);
    }
}
