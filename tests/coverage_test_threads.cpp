// One-point coverages on several threads: on random tables large enough for
// the closure to search in many blocks, the table (its tuples, their order
// and weights), the steps, the progress reports and the work limit are those
// of a single pass, which a plain reference closure in this file spells
// out; the same for the possibility index; memory failures on threads leave
// the table as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "netkit/possindex.h"
#include "netkit/coverage.h"
#include "netkit/possibility.h"
#include "modelkit/tuples.h"

namespace {

// A table of nominal attributes with 2 to `most` values each (and `spare`
// more that no record holds), `rows` records, each value unknown with
// probability `unknown`, reduced.
struct RandomTable {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("data", set, tuple_delete);
    std::vector<int> used; // values that records hold, per attribute

    RandomTable(unsigned seed, int atts, int most, int rows, double unknown, int spare = 0)
    {
        std::mt19937 rng(seed);
        for (int k = 0; k < atts; k++) {
            Attribute* att = attribute_create(("A" + std::to_string(k)).c_str(), ATT_NOMINAL);
            int values = 2 + static_cast<int>(rng() % static_cast<unsigned>(most - 1));
            for (int v = 0; v < values + spare; v++) attribute_add_value(att, ("v" + std::to_string(v)).c_str(), 0);
            attset_add(set, att);
            used.push_back(values);
        }
        std::uniform_real_distribution<double> u(0, 1);
        for (int r = 0; r < rows; r++) {
            Tuple* t = tuple_create(set, 0);
            for (int k = 0; k < atts; k++) {
                int values = used[static_cast<std::size_t>(k)];
                // skewed values, so that records repeat
                int v = static_cast<int>(rng() % static_cast<unsigned>(values));
                if (v > 0 && rng() % 2) v = 0;
                t->values[k].n = u(rng) < unknown ? NULL_NOMINAL : v;
            }
            t->weight = t->second_weight = 1 + static_cast<double>(rng() % 3);
            table_add(table, t);
        }
        table_reduce(table);
    }
    ~RandomTable()
    {
        table_delete(table);
        attset_delete(set);
    }
    RandomTable(const RandomTable&) = delete;
    RandomTable& operator=(const RandomTable&) = delete;
};

using Values = std::vector<int>;

Values values_of(const Tuple* t)
{
    Values v;
    for (int k = 0; k < t->size; k++) v.push_back(t->values[k].n);
    return v;
}

bool has_unknown(const Values& v)
{
    for (int x : v)
        if (x < 0) return true;
    return false;
}

// The closure as a single pass makes it: every entry m of the list (the
// tuples with unknown values, then the appended ones with unknown values)
// against the entries below it from m - 1 down that agree with it wherever
// both are known; a common part that is neither of them and not in the
// table is appended. Steps: per entry ceil(m / 64) * (attributes + 1), one
// per pair examined, 1000 per append; a report after an entry once the steps
// reach `from`, then each time they double.
struct Reference {
    std::vector<Values> table;
    std::vector<std::pair<double, int>> reports;
    int result = 0;

    Reference(const TupleTable* t, double limit, double from)
    {
        for (int i = 0; i < t->count; i++) table.push_back(values_of(t->tuples[i]));
        std::set<Values> held(table.begin(), table.end());
        std::vector<Values> list;
        for (const Values& v : table)
            if (has_unknown(v)) list.push_back(v);
        const int atts = t->set->count;
        double steps = 0, report_at = from;
        Values x(static_cast<std::size_t>(atts));
        for (std::size_t m = 0; m < list.size(); m++) {
            steps += static_cast<double>((m + 63) / 64) * (atts + 1);
            const Values s = list[m];
            for (std::size_t c = m; c-- > 0;) {
                const Values& o = list[c];
                bool agree = true;
                for (int k = 0; k < atts && agree; k++) {
                    int a = s[static_cast<std::size_t>(k)], b = o[static_cast<std::size_t>(k)];
                    agree = a < 0 || b < 0 || a == b;
                    x[static_cast<std::size_t>(k)] = a < 0 ? b : a;
                }
                if (!agree) continue;
                steps += 1;
                if (x == s || x == o || held.count(x)) continue;
                steps += 1000;
                if (steps > limit) {
                    result = COVERAGE_LIMIT;
                    return;
                }
                held.insert(x);
                table.push_back(x);
                if (has_unknown(x)) list.push_back(x);
            }
            if (steps > limit) {
                result = COVERAGE_LIMIT;
                return;
            }
            if (steps >= report_at) {
                reports.emplace_back(steps, static_cast<int>(list.size()));
                report_at = 2 * steps;
            }
        }
    }
};

struct Reports {
    std::vector<std::pair<double, int>> seen;
    CoverageProgress progress;
    explicit Reports(double from)
    {
        progress.from = from;
        progress.context = this;
        progress.report = [](double steps, int tuples, void* context) {
            static_cast<Reports*>(context)->seen.emplace_back(steps, tuples);
        };
    }
};

struct Snapshot {
    std::vector<Values> values;
    std::vector<double> weights;
    double total;
};

Snapshot snapshot(const TupleTable* t)
{
    Snapshot s{{}, {}, t->total_weight};
    for (int i = 0; i < t->count; i++) {
        s.values.push_back(values_of(t->tuples[i]));
        s.weights.push_back(t->tuples[i]->weight);
        EXPECT_EQ(t->tuples[i]->index, i);
    }
    return s;
}

void expect_same(const Snapshot& got, const Snapshot& want)
{
    ASSERT_EQ(got.values.size(), want.values.size());
    for (std::size_t i = 0; i < got.values.size(); i++) {
        ASSERT_EQ(got.values[i], want.values[i]) << "tuple " << i;
        ASSERT_EQ(std::memcmp(&got.weights[i], &want.weights[i], sizeof(double)), 0) << "tuple " << i;
    }
    EXPECT_EQ(std::memcmp(&got.total, &want.total, sizeof(double)), 0);
}

struct TableCase {
    unsigned seed;
    int atts, most, rows;
    double unknown;
    int spare;
};

// Tables whose lists take several blocks of entries and whose closures grow.
const TableCase CASES[] = {
    {1, 8, 4, 2000, 0.2, 0},
    {2, 6, 3, 3000, 0.45, 0},
    {3, 10, 5, 2000, 0.12, 0},
    {4, 12, 3, 1500, 0.1, 40}, // too wide for words
};

// The table after the closure on any number of threads is the reference's,
// in its order, with the same weights as on one thread; so are the reports.
TEST(CoverageThreads, ClosureAndWeightsAsOnOneThread)
{
    for (const TableCase& c : CASES) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        RandomTable one(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare);
        const Reference ref(one.table, HUGE_VAL, 1000);
        ASSERT_EQ(ref.result, 0);
        ASSERT_GT(ref.table.size(), static_cast<std::size_t>(one.table->count));
        Reports seen_one(1000);
        ASSERT_EQ(table_coverages_limited(one.table, 0, HUGE_VAL, &seen_one.progress, 1), 0);
        const Snapshot want = snapshot(one.table);
        ASSERT_EQ(want.values, ref.table);
        EXPECT_EQ(seen_one.seen, ref.reports);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            RandomTable many(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare);
            Reports seen(1000);
            ASSERT_EQ(table_coverages_limited(many.table, 0, HUGE_VAL, &seen.progress, threads), 0);
            expect_same(snapshot(many.table), want);
            EXPECT_EQ(seen.seen, ref.reports);
        }
        // all usable cores, normalised
        RandomTable norm_one(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare), norm(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare);
        ASSERT_EQ(table_coverages_limited(norm_one.table, 1, HUGE_VAL, nullptr, 1), 0);
        ASSERT_EQ(table_coverages(norm.table, 1), 0);
        expect_same(snapshot(norm.table), snapshot(norm_one.table));
    }
}

// A limit that stops the closure part way: -2 at the same point on any
// number of threads (the same reports before it), the table as it was.
TEST(CoverageThreads, LimitStopsWhereOneThreadStops)
{
    const TableCase& c = CASES[2];
    RandomTable probe(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare);
    const Reference full(probe.table, HUGE_VAL, 1);
    ASSERT_GE(full.reports.size(), 4u);
    const Snapshot before = snapshot(probe.table);
    // limits between reports, and just at and below the last report's steps
    const double last = full.reports.back().first;
    for (double limit : {full.reports[2].first * 1.5, last - 1, last}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const Reference ref(probe.table, limit, 1);
        for (int threads : {1, 4}) {
            RandomTable t(c.seed, c.atts, c.most, c.rows, c.unknown, c.spare);
            Reports seen(1);
            ASSERT_EQ(table_coverages_limited(t.table, 1, limit, &seen.progress, threads), ref.result) << threads;
            EXPECT_EQ(seen.seen, ref.reports) << threads;
            if (ref.result == -2) expect_same(snapshot(t.table), before);
        }
    }
}

// Allocation failures of the closure on threads (the tuples module's
// allocations, each failing in turn) give -1 and leave the table as it was.
std::vector<std::size_t> counted;
int fail_at = 0;
void* counting_malloc(std::size_t size)
{
    counted.push_back(size);
    return static_cast<int>(counted.size()) == fail_at ? nullptr : std::malloc(size);
}
void* counting_realloc(void* block, std::size_t size)
{
    counted.push_back(size);
    return static_cast<int>(counted.size()) == fail_at ? nullptr : std::realloc(block, size);
}

TEST(CoverageThreads, FailedAllocationsOnThreadsLeaveTheTable)
{
    RandomTable probe(2, 6, 3, 3000, 0.45);
    const Snapshot before = snapshot(probe.table);
    tuples_malloc_fn = counting_malloc;
    tuples_realloc_fn = counting_realloc;
    counted.clear();
    fail_at = 0;
    {
        RandomTable t(2, 6, 3, 3000, 0.45);
        counted.clear();
        ASSERT_EQ(table_coverages_limited(t.table, 1, HUGE_VAL, nullptr, 4), 0);
    }
    const int calls = static_cast<int>(counted.size());
    ASSERT_GT(calls, 10);
    for (int n = 1; n <= calls; n += (n < 16 ? 1 : calls / 16)) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        counted.clear();
        fail_at = 0;
        RandomTable t(2, 6, 3, 3000, 0.45);
        counted.clear();
        fail_at = n;
        int r = table_coverages_limited(t.table, 1, HUGE_VAL, nullptr, 4);
        fail_at = 0;
        ASSERT_EQ(r, -1);
        expect_same(snapshot(t.table), before);
    }
    tuples_malloc_fn = std::malloc;
    tuples_realloc_fn = std::realloc;
}

// The index built on several threads answers as the one built on one, and
// both (by words: the attributes are nominal) as the pass over the table:
// the table's tuples, with an unknown value, and with a value beyond the
// attribute's count.
TEST(CoverageThreads, IndexAsOnOneThreadAndAsThePass)
{
    RandomTable t(3, 10, 5, 2000, 0.12);
    ASSERT_EQ(table_coverages(t.table, 1), 0);
    PossIndex* one = possindex_create(t.table, 1);
    PossIndex* many = possindex_create(t.table, 4);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    PossQuery q1, q2;
    std::mt19937 rng(9);
    Tuple* x = tuple_create(t.set, 0);
    for (int q = 0; q < 300; q++) {
        const Tuple* probe = t.table->tuples[static_cast<int>(rng() % static_cast<unsigned>(t.table->count))];
        std::memcpy(x->values, probe->values, sizeof(AttValue) * static_cast<std::size_t>(t.set->count));
        const int k = static_cast<int>(rng() % static_cast<unsigned>(t.set->count));
        if (q % 3 == 1) x->values[k].n = NULL_NOMINAL;
        if (q % 3 == 2) x->values[k].n = t.set->atts[k]->valcnt;
        DegreeSummary a{}, b{}, want{};
        ASSERT_EQ(possindex_summary_values(one, x, &a, &q1), 0);
        ASSERT_EQ(possindex_summary_values(many, x, &b, &q2), 0);
        table_poss_summary(t.table, x, &want);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "query " << q;
        EXPECT_EQ(std::memcmp(&a, &want, sizeof a), 0) << "query " << q;
    }
    tuple_delete(x);
    possindex_delete(one);
    possindex_delete(many);
}

} // namespace
