// The closure of the one-point coverages under intersection: the pairs
// that can intersect by bit sets over the list, searched on several threads
// and taken up in the order of a single pass.
#include "netkit/coverstate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "modelkit/threads.h"
#include "netkit/tuplewords.h"

using namespace coverage_detail;

namespace {

// Which entries of the list can intersect a given one, as bit sets over the
// list: for every nominal attribute with few values, the entries unknown
// there and, per value, the entries that hold it. An entry can intersect
// those that, at each such attribute where it is known, are unknown or hold
// its value. The closure then examines only these pairs, in the same order.
struct Compatibility {
    std::vector<int> atts;                            // attributes with bit sets
    std::vector<std::vector<std::uint64_t>> unknown;  // per attribute
    std::vector<std::vector<std::vector<std::uint64_t>>> holds; // per attribute and value
    std::size_t words = 0;

    static void set(std::vector<std::uint64_t>& bits, int e) { bits[static_cast<std::size_t>(e) >> 6] |= std::uint64_t(1) << (e & 63); }

    void add(const Tuple* t, int e)
    {
        std::size_t need = (static_cast<std::size_t>(e) >> 6) + 1;
        if (need > words) {
            words = need + need / 2;
            for (auto& bits : unknown) bits.resize(words, 0);
            for (auto& values : holds)
                for (auto& bits : values) bits.resize(words, 0);
        }
        for (std::size_t a = 0; a < atts.size(); a++) {
            int v = t->values[atts[a]].n;
            if (v < 0) set(unknown[a], e);
            else set(holds[a][static_cast<std::size_t>(v)], e);
        }
    }
};

// Attributes worth a bit set: nominal, every value of the list a known id
// below the attribute's count or unknown, and the sets within a budget.
void compatibility_begin(Compatibility* cp, const Coverage* cv)
{
    const AttributeSet* set = cv->table->set;
    const std::size_t budget = std::size_t(1) << 31; // bits
    std::size_t used = 0;
    const std::size_t entries = static_cast<std::size_t>(cv->table->count) + 64;
    for (int k = 0; k < set->count; k++) {
        const Attribute* att = set->atts[k];
        if (att->type != ATT_NOMINAL || att->valcnt > 4096) continue;
        bool fits = true;
        for (int j = 0; j < cv->len && fits; j++)
            fits = tuple_width(cv->list[j]) > k && cv->list[j]->values[k].n < att->valcnt;
        std::size_t bits = (static_cast<std::size_t>(att->valcnt) + 1) * entries;
        if (!fits || used + bits > budget) continue;
        used += bits;
        cp->atts.push_back(k);
        cp->unknown.emplace_back();
        cp->holds.emplace_back(static_cast<std::size_t>(att->valcnt));
    }
    for (int j = 0; j < cv->len; j++) cp->add(cv->list[j], j);
}

// The steps an appended intersection counts for in the work limit of the
// closure (it costs memory, an index entry and a pass over its pairs).
constexpr double APPEND_STEPS = 1000;

// The closure goes through the list in blocks of entries. The entries of a
// block are searched on all threads at once against the table as it was
// when the block began (the search only reads): every pair with a proper
// common part that the table does not hold yet is found. The finds are then
// taken up on the calling thread entry by entry in the order of a single
// pass, each looked up again in the table as it has grown since, so that
// the table, its order and the steps are those of a single pass.
constexpr int PARALLEL_CLOSURE_MIN = 2048;     // entries of the list before the closure takes threads
constexpr double BLOCK_PAIRS = 33554432;       // pairs of a block at most (they bound the finds held at once)
constexpr double BLOCK_PAIRS_LEAST = 65536;
constexpr std::size_t BLOCK_FINDS = 1048576;   // finds of a block beyond which the next has half the pairs
constexpr int BLOCK_ROWS_PER_THREAD = 64;

// A pair found for entry m: entry c, and the pairs m examined up to and
// including it.
struct PairFind {
    int c;
    int examined;
};

// The search of one entry.
struct RowFinds {
    std::vector<PairFind> finds;
    int examined = 0; // pairs examined in all
};

// The work area of one searching thread.
struct SearchArea {
    std::vector<std::uint64_t> can;
    Tuple* scratch = nullptr;
};

// The closure's words, where every attribute also has bit sets: two entries
// that the bit sets let through agree wherever both are known, so their
// common part is the OR of their words; the table is a set of words. The
// search then needs no tuple.
struct PackedTuples {
    WordLayout layout;
    WordMap table;                   // the words of the table's tuples
    std::vector<std::uint64_t> list; // the word of every entry of the list

    // false (and nothing to use) where the tuples do not fit.
    bool begin(const Coverage* cv, const Compatibility& cp)
    {
        if (static_cast<int>(cp.atts.size()) != cv->table->set->count || !layout.fit(cv->table)) return false;
        table.reserve(static_cast<std::size_t>(cv->table->count));
        for (int i = 0; i < cv->table->count; i++) add(layout.word(cv->table->tuples[i]));
        for (int j = 0; j < cv->len; j++) list.push_back(layout.word(cv->list[j]));
        return true;
    }
    bool holds(std::uint64_t w) const { return table.find(w) >= 0; }
    void add(std::uint64_t w)
    {
        if (!holds(w)) table.insert(w, 0);
    }
};

std::size_t row_words(int m) { return (static_cast<std::size_t>(m) + 63) >> 6; }

// The steps of entry m's bit sets: a word per attribute with bit sets and one.
double row_steps(const Compatibility& cp, int m)
{
    return static_cast<double>(row_words(m)) * static_cast<double>(cp.atts.size() + 1);
}

// Examines the entries that the bit sets let through, from the highest
// down, and notes those where found(c) holds.
template <class Found>
void note_finds(const std::vector<std::uint64_t>& can, std::size_t words, RowFinds* row, const Found& found)
{
    row->finds.clear();
    int examined = 0;
    for (std::size_t w = words; w-- > 0;) {
        for (std::uint64_t bits = can[w]; bits;) {
            int top = 63 - __builtin_clzll(bits);
            bits &= ~(std::uint64_t(1) << top);
            int c = static_cast<int>(w * 64) + top;
            examined++;
            if (found(c)) row->finds.push_back({c, examined});
        }
    }
    row->examined = examined;
}

// Entry m against the entries c below it, from m - 1 down, as far as they can
// intersect it: the pairs whose common part is proper and not in the table.
void search_row(const Coverage* cv, const Compatibility& cp, const PackedTuples* packed, int m, SearchArea* area,
                RowFinds* row)
{
    const Tuple* s = cv->list[m];
    const std::size_t words = row_words(m);
    std::vector<std::uint64_t>& can = area->can;
    if (can.size() < words) can.resize(words, 0);
    for (std::size_t w = 0; w < words; w++) can[w] = ~std::uint64_t(0);
    if (m & 63) can[words - 1] = (std::uint64_t(1) << (m & 63)) - 1;
    for (std::size_t a = 0; a < cp.atts.size(); a++) {
        int v = s->values[cp.atts[a]].n;
        if (v < 0) continue;
        const std::uint64_t* u = cp.unknown[a].data();
        const std::uint64_t* h = cp.holds[a][static_cast<std::size_t>(v)].data();
        for (std::size_t w = 0; w < words; w++) can[w] &= u[w] | h[w];
    }
    if (packed) {
        const std::uint64_t ws = packed->list[static_cast<std::size_t>(m)];
        note_finds(can, words, row, [packed, ws](int c) {
            const std::uint64_t wc = packed->list[static_cast<std::size_t>(c)], common = ws | wc;
            return common != ws && common != wc && !packed->holds(common);
        });
    } else {
        note_finds(can, words, row, [cv, s, area](int c) {
            return tuple_intersect(area->scratch, s, cv->list[c]) == 0 && !index_contains(cv, area->scratch);
        });
    }
}

// Takes up entry m's finds: appends the common parts the table does not hold
// yet, counting the steps as the pass does. 0, -1 (memory) or -2 (limit).
int take_up_row(Coverage* cv, Compatibility* cp, PackedTuples* packed, int m, const RowFinds& row, double* steps,
                double limit)
{
    *steps += row_steps(*cp, m);
    int counted = 0;
    for (const PairFind& f : row.finds) {
        *steps += f.examined - counted;
        counted = f.examined;
        tuple_intersect(cv->scratch, cv->list[m], cv->list[f.c]);
        if (index_contains(cv, cv->scratch)) continue;
        *steps += APPEND_STEPS;
        if (*steps > limit) return COVERAGE_LIMIT;
        int before = cv->len;
        if (append_intersection(cv) < 0) return -1;
        if (cv->len > before) cp->add(cv->list[before], before);
        if (packed) {
            const std::uint64_t w = packed->layout.word(cv->table->tuples[cv->table->count - 1]);
            packed->add(w);
            if (cv->len > before) packed->list.push_back(w);
        }
    }
    *steps += row.examined - counted;
    return 0;
}

// The threads of the closure (threads: the caller's wish; 0 for all usable
// cores once the list is long enough) and their work areas, made when the
// list first reaches the length that pays for them.
struct Searchers {
    int wanted;
    std::unique_ptr<WorkCrew> crew;
    std::vector<SearchArea> areas;

    explicit Searchers(int threads) : wanted(threads) { areas.resize(1); }
    ~Searchers()
    {
        for (std::size_t a = 1; a < areas.size(); a++) std::free(areas[a].scratch);
    }
    // 0, or -1 when memory is exhausted.
    int prepare(const Coverage* cv)
    {
        areas[0].scratch = cv->scratch;
        if (crew) return 0;
        int n = wanted > 0 ? wanted : (cv->len >= PARALLEL_CLOSURE_MIN ? usable_cores() : 1);
        if (n <= 1) return 0;
        crew = std::make_unique<WorkCrew>(n);
        areas.resize(static_cast<std::size_t>(crew->threads()));
        for (std::size_t a = 1; a < areas.size(); a++) {
            areas[a].scratch = tuple_create(cv->table->set, 0);
            if (!areas[a].scratch) return -1;
        }
        return 0;
    }
    int threads() const { return crew ? crew->threads() : 1; }
};

} // namespace

namespace coverage_detail {

// Closes the list under intersection: every pair with a proper common part
// that is not yet in the table adds that part. For m, the entries c below m
// are examined from m - 1 down, as far as they can intersect entry m.
int coverage_closure(Coverage* cv, double limit, const CoverageProgress* progress, int threads)
{
    double report_at = progress && progress->report ? progress->from : HUGE_VAL;
    Compatibility cp;
    compatibility_begin(&cp, cv);
    Searchers searchers(threads);
    PackedTuples packed_tuples;
    PackedTuples* packed = packed_tuples.begin(cv, cp) ? &packed_tuples : nullptr;
    std::vector<RowFinds> rows;
    double steps = 0, block_pairs = BLOCK_PAIRS;
    for (int m0 = 0; m0 < cv->len;) {
        if (searchers.prepare(cv) < 0) return -1;
        // The block: entries already in the list, within the pairs of a
        // block, and none past the first whose bit sets alone pass the limit.
        int m1 = m0;
        double pairs = 0, bound = steps;
        const int most = BLOCK_ROWS_PER_THREAD * searchers.threads();
        while (m1 < cv->len && m1 - m0 < most && pairs < block_pairs && bound <= limit) {
            pairs += m1 + 64;
            bound += row_steps(cp, m1);
            m1++;
        }
        if (rows.size() < static_cast<std::size_t>(m1 - m0)) rows.resize(static_cast<std::size_t>(m1 - m0));
        std::atomic<bool> failed{false};
        auto search = [&](int part, int worker) {
            try {
                search_row(cv, cp, packed, m0 + part, &searchers.areas[static_cast<std::size_t>(worker)],
                           &rows[static_cast<std::size_t>(part)]);
            } catch (const std::bad_alloc&) {
                failed.store(true);
            }
        };
        if (searchers.crew) searchers.crew->run(m1 - m0, search);
        else
            for (int part = 0; part < m1 - m0; part++) search(part, 0);
        if (failed.load()) return -1;
        std::size_t finds = 0;
        for (int part = 0; part < m1 - m0; part++) finds += rows[static_cast<std::size_t>(part)].finds.size();
        if (finds > BLOCK_FINDS) block_pairs = std::max(BLOCK_PAIRS_LEAST, block_pairs / 2);
        for (int m = m0; m < m1; m++) {
            int r = take_up_row(cv, &cp, packed, m, rows[static_cast<std::size_t>(m - m0)], &steps, limit);
            if (r < 0) return r;
            if (steps > limit) return COVERAGE_LIMIT;
            if (steps >= report_at) {
                progress->report(steps, cv->len, progress->context);
                report_at = 2 * steps;
            }
        }
        m0 = m1;
    }
    return 0;
}

} // namespace coverage_detail
