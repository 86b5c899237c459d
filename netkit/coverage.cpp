// One-point coverages of a table with unknown values and the possibility
// degrees of tuples under such a table (declared in coverage.h).
#include "netkit/coverage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modelkit/capacity.h"
#include "modelkit/threads.h"
#include "modelkit/sorting.h"
#include "netkit/tuplewords.h"

namespace {

constexpr GrowthRule TUPLE_GROWTH = growth_by(256); // the coverage list

int min_int(int a, int b) { return a < b ? a : b; }

int att_type(const AttributeSet* set, int k) { return set->atts[k]->type; }

bool is_unknown(int type, AttValue v) { return att_value_is_null(type, v); }

// Whether two known values are equal (reals as numbers).
bool same_known(int type, AttValue a, AttValue b)
{
    return type == ATT_REAL ? a.f == b.f : a.i == b.i;
}

// The value at position k of t, or the current instance when t is null.
AttValue value_at(const Tuple* t, const AttributeSet* set, int k)
{
    return t ? t->values[k] : set->atts[k]->inst;
}

} // namespace

// ------------------------------------------------ one-point coverages

namespace {

// Working state of table_coverages: the list of tuples with unknown values
// (the initial ones first), a hash index over the table, a scratch tuple.
struct Coverage {
    TupleTable* table;
    int initial;      // count of the table before the call
    Tuple** list;     // tuples with unknown values
    int len, room;
    int unknown_initial; // the first entries of list: initial tuples
    int* heads;       // bucket heads (table positions, -1 ends), then one link per position
    int* links;
    int buckets;      // equal to the table's capacity when the index was built
    Tuple* scratch;   // every intersection is formed here
};

void index_insert(Coverage* cv, int pos)
{
    int b = static_cast<int>(tuple_hash(cv->table->tuples[pos]) % static_cast<std::uint64_t>(cv->buckets));
    cv->links[pos] = cv->heads[b];
    cv->heads[b] = pos;
}

// Builds the index over every tuple of the table with as many buckets as
// the table has capacity; the old index stays on failure.
int index_rebuild(Coverage* cv)
{
    int cap = cv->table->capacity;
    int* block = static_cast<int*>(tuples_malloc_fn(2 * static_cast<std::size_t>(cap) * sizeof(int)));
    if (!block) return -1;
    std::free(cv->heads);
    cv->heads = block;
    cv->links = block + cap;
    cv->buckets = cap;
    for (int b = 0; b < cap; b++) cv->heads[b] = -1;
    for (int pos = 0; pos < cv->table->count; pos++) index_insert(cv, pos);
    return 0;
}

bool index_contains(const Coverage* cv, const Tuple* t)
{
    int b = static_cast<int>(tuple_hash(t) % static_cast<std::uint64_t>(cv->buckets));
    for (int pos = cv->heads[b]; pos >= 0; pos = cv->links[pos])
        if (tuple_compare(cv->table->tuples[pos], t) == 0) return true;
    return false;
}

int list_reserve(Coverage* cv)
{
    int room = grown_capacity(cv->room, static_cast<long long>(cv->len) + 1, TUPLE_GROWTH);
    if (room == cv->room) return 0;
    if (room < 0) return -1;
    void* p = tuples_realloc_fn(cv->list, static_cast<std::size_t>(room) * sizeof(Tuple*));
    if (!p) return -1;
    cv->list = static_cast<Tuple**>(p);
    cv->room = room;
    return 0;
}

// Collects the tuples with unknown values and makes the index and the
// scratch tuple (weight 0).
int coverage_begin(Coverage* cv)
{
    TupleTable* table = cv->table;
    cv->room = table->count;
    cv->list = static_cast<Tuple**>(tuples_malloc_fn(static_cast<std::size_t>(cv->room) * sizeof(Tuple*)));
    if (!cv->list) return -1;
    for (int i = 0; i < table->count; i++)
        if (tuple_unknowns(table->tuples[i]) > 0) cv->list[cv->len++] = table->tuples[i];
    cv->unknown_initial = cv->len;
    cv->scratch = tuple_create(table->set, 0);
    if (!cv->scratch) return -1;
    cv->scratch->weight = 0.0;
    return index_rebuild(cv);
}

// Appends a copy of the scratch tuple to the table, the index and, if it
// has unknown values, the list.
int append_intersection(Coverage* cv)
{
    TupleTable* table = cv->table;
    if (table->count == INT_MAX) return -1;
    int grown = table_resize(table, table->count + 1);
    if (grown < 0) return -1;
    if (grown > 0 && index_rebuild(cv) < 0) return -1;
    bool unknown = tuple_unknowns(cv->scratch) > 0;
    if (unknown && list_reserve(cv) < 0) return -1;
    Tuple* x = tuple_copy(cv->scratch);
    if (!x) return -1;
    table_add(table, x); // cannot fail: the room is there
    index_insert(cv, x->index);
    if (unknown) cv->list[cv->len++] = x;
    return 0;
}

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
        if (*steps > limit) return -2;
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
            if (steps > limit) return -2;
            if (steps >= report_at) {
                progress->report(steps, cv->len, progress->context);
                report_at = 2 * steps;
            }
        }
        m0 = m1;
    }
    return 0;
}

// Gives every tuple the sum of the weights of the initial tuples with
// unknown values that contain it. Visiting from the end reads only weights
// that are not yet replaced: an initial tuple is properly contained only in
// tuples before it (unknown values sort first in a reduced table), and the
// appended tuples follow all initial ones.
void coverage_weights_by_pairs(Coverage* cv)
{
    TupleTable* table = cv->table;
    double total = 0.0;
    for (int i = table->count - 1; i >= 0; i--) {
        Tuple* x = table->tuples[i];
        for (int j = 0; j < cv->unknown_initial; j++) {
            Tuple* p = cv->list[j];
            if (i < cv->initial && p->index >= i) break;
            int code = tuple_intersect(cv->scratch, p, x);
            if (code == 2 || code == 3) x->weight += p->weight;
        }
        total += x->weight;
    }
    table->total_weight = total;
}

// The initial tuples with unknown values grouped by the attributes where
// they are unknown and hashed by their known values, and for every tuple of
// the table the groups that can contain it (unknown wherever it is).
struct Containers {
    struct Group {
        std::string mask;                                        // '1' where unknown
        std::vector<int> known;                                  // the other attributes
        std::unordered_map<std::string, std::vector<int>> entries; // key -> list positions, increasing
    };
    std::vector<Group> groups;
    std::vector<std::vector<int>> candidates; // per distinct mask of the table: groups that contain it
    std::vector<int> mask_of;                 // per table position: its distinct mask
};

std::string unknown_mask(const Tuple* t, int width)
{
    std::string mask(static_cast<std::size_t>(width), '0');
    for (int k = 0; k < width; k++)
        if (is_unknown(att_type(t->set, k), t->values[k])) mask[static_cast<std::size_t>(k)] = '1';
    return mask;
}

void append_key(std::string* key, const Tuple* t, const std::vector<int>& known)
{
    for (int k : known) {
        AttValue v = t->values[k];
        if (att_type(t->set, k) == ATT_REAL && v.f == 0) v.f = 0.0f; // 0 and -0 are equal
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        key->append(bytes, sizeof v);
    }
}

// Builds the groups; false when the tuples differ in width (then the pairs
// are examined one by one).
bool containers_build(Containers* ct, const Coverage* cv, int width)
{
    const TupleTable* table = cv->table;
    for (int i = 0; i < table->count; i++)
        if (tuple_width(table->tuples[i]) != width) return false;
    std::unordered_map<std::string, int> group_of;
    for (int j = 0; j < cv->unknown_initial; j++) {
        std::string mask = unknown_mask(cv->list[j], width);
        auto g = group_of.emplace(mask, static_cast<int>(ct->groups.size()));
        if (g.second) {
            Containers::Group group;
            group.mask = mask;
            for (int k = 0; k < width; k++)
                if (mask[static_cast<std::size_t>(k)] == '0') group.known.push_back(k);
            ct->groups.push_back(std::move(group));
        }
        Containers::Group& group = ct->groups[static_cast<std::size_t>(g.first->second)];
        std::string key;
        append_key(&key, cv->list[j], group.known);
        group.entries[key].push_back(j);
    }
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < table->count; i++) {
        std::string mask = unknown_mask(table->tuples[i], width);
        auto m = seen.emplace(mask, static_cast<int>(ct->candidates.size()));
        if (m.second) {
            std::vector<int> groups;
            for (std::size_t g = 0; g < ct->groups.size(); g++) {
                const std::string& gm = ct->groups[g].mask;
                bool contains = true;
                for (int k = 0; k < width && contains; k++)
                    contains = mask[static_cast<std::size_t>(k)] == '0' || gm[static_cast<std::size_t>(k)] == '1';
                if (contains) groups.push_back(static_cast<int>(g));
            }
            ct->candidates.push_back(std::move(groups));
        }
        ct->mask_of.push_back(m.first->second);
    }
    return true;
}

// The scratch of one thread that sums containers' weights.
struct ContainerQuery {
    std::vector<int> found; // list positions of the containers of one tuple
    std::string key;
};

// The containers of tuple i that the groups hold, in ct->found.
void collect_by_groups(const Coverage* cv, const Containers& ct, int i, ContainerQuery* q)
{
    const Tuple* x = cv->table->tuples[i];
    for (int g : ct.candidates[static_cast<std::size_t>(ct.mask_of[static_cast<std::size_t>(i)])]) {
        const Containers::Group& group = ct.groups[static_cast<std::size_t>(g)];
        q->key.clear();
        append_key(&q->key, x, group.known);
        auto hit = group.entries.find(q->key);
        if (hit == group.entries.end()) continue;
        for (int j : hit->second) {
            const Tuple* p = cv->list[j];
            if (p == x || (i < cv->initial && p->index >= i)) continue;
            q->found.push_back(j);
        }
    }
}

// The containers as words: the initial tuples with unknown values by their
// words, and per set of known fields of the table's tuples the known fields
// of the containers' groups within it. A tuple's containers of a group are
// those whose word is the tuple's word within the group's fields.
struct WordContainers {
    WordLayout layout;
    std::vector<std::uint64_t> words;  // per table position
    WordMap run_of;                    // word of initial list entries -> run
    std::vector<int> run_start;        // the runs of `entries`, one more for the end
    std::vector<int> entries;          // list positions by word, increasing within a run
    WordMap candidates_of;             // known fields -> position in candidates
    std::vector<std::vector<std::uint64_t>> candidates; // the groups' known fields within them
    std::vector<int> candidates_at;    // per table position
};

// false where the tuples do not fit in words.
bool word_containers_build(WordContainers* wc, const Coverage* cv)
{
    const TupleTable* table = cv->table;
    if (!wc->layout.fit(table)) return false;
    wc->words.resize(static_cast<std::size_t>(table->count));
    for (int i = 0; i < table->count; i++) wc->words[static_cast<std::size_t>(i)] = wc->layout.word(table->tuples[i]);
    std::vector<std::pair<std::uint64_t, int>> by_word;
    for (int j = 0; j < cv->unknown_initial; j++)
        by_word.emplace_back(wc->words[static_cast<std::size_t>(cv->list[j]->index)], j);
    std::sort(by_word.begin(), by_word.end());
    std::vector<std::uint64_t> groups;
    WordMap group_seen;
    wc->run_of.reserve(by_word.size());
    for (std::size_t e = 0; e < by_word.size(); e++) {
        if (e == 0 || by_word[e].first != by_word[e - 1].first) {
            wc->run_of.insert(by_word[e].first, static_cast<int>(wc->run_start.size()));
            wc->run_start.push_back(static_cast<int>(e));
            std::uint64_t known = wc->layout.known(by_word[e].first);
            if (group_seen.find(known) < 0) {
                group_seen.insert(known, 0);
                groups.push_back(known);
            }
        }
        wc->entries.push_back(by_word[e].second);
    }
    wc->run_start.push_back(static_cast<int>(by_word.size()));
    wc->candidates_at.resize(static_cast<std::size_t>(table->count));
    for (int i = 0; i < table->count; i++) {
        std::uint64_t known = wc->layout.known(wc->words[static_cast<std::size_t>(i)]);
        int at = wc->candidates_of.find(known);
        if (at < 0) {
            at = static_cast<int>(wc->candidates.size());
            std::vector<std::uint64_t> within;
            for (std::uint64_t g : groups)
                if ((g & ~known) == 0) within.push_back(g);
            wc->candidates.push_back(std::move(within));
            wc->candidates_of.insert(known, at);
        }
        wc->candidates_at[static_cast<std::size_t>(i)] = at;
    }
    return true;
}

// The containers of tuple i by words, in q->found.
void collect_by_words(const Coverage* cv, const WordContainers& wc, int i, ContainerQuery* q)
{
    const Tuple* x = cv->table->tuples[i];
    const std::uint64_t w = wc.words[static_cast<std::size_t>(i)];
    for (std::uint64_t g : wc.candidates[static_cast<std::size_t>(wc.candidates_at[static_cast<std::size_t>(i)])]) {
        int run = wc.run_of.find(w & g);
        if (run < 0) continue;
        for (int e = wc.run_start[static_cast<std::size_t>(run)]; e < wc.run_start[static_cast<std::size_t>(run) + 1]; e++) {
            int j = wc.entries[static_cast<std::size_t>(e)];
            const Tuple* p = cv->list[j];
            if (p == x || (i < cv->initial && p->index >= i)) continue;
            q->found.push_back(j);
        }
    }
}

constexpr int WEIGHTS_PART = 256;           // tuples a thread takes at once
constexpr int PARALLEL_WEIGHTS_MIN = 4096;  // tuples before the weights take threads

// The weights of coverage_weights_by_pairs, each tuple's containers found
// by collect(i, query) and added in list order, the tuples shared among
// threads (threads: 0 for all usable cores when the table is large enough).
// Throws std::bad_alloc, with the weights unchanged, when memory is
// exhausted.
template <class Collect>
void add_container_weights(Coverage* cv, int threads, const Collect& collect)
{
    TupleTable* table = cv->table;
    const int count = table->count;
    // The containers' weights before any is replaced.
    std::vector<double> before(static_cast<std::size_t>(cv->unknown_initial));
    for (int j = 0; j < cv->unknown_initial; j++) before[static_cast<std::size_t>(j)] = cv->list[j]->weight;
    std::vector<double> fresh(static_cast<std::size_t>(count));
    const int parts = (count + WEIGHTS_PART - 1) / WEIGHTS_PART;
    int n = threads > 0 ? threads : (count >= PARALLEL_WEIGHTS_MIN ? usable_cores() : 1);
    WorkCrew crew(n, parts);
    std::vector<ContainerQuery> queries(static_cast<std::size_t>(crew.threads()));
    for (ContainerQuery& q : queries) {
        q.found.reserve(static_cast<std::size_t>(cv->unknown_initial));
        q.key.reserve(static_cast<std::size_t>(table->set->count) * sizeof(AttValue));
    }
    std::atomic<bool> failed{false};
    crew.run(parts, [&](int part, int worker) {
        ContainerQuery* q = &queries[static_cast<std::size_t>(worker)];
        const int end = min_int(count, (part + 1) * WEIGHTS_PART);
        try {
            for (int i = part * WEIGHTS_PART; i < end; i++) {
                q->found.clear();
                collect(i, q);
                std::sort(q->found.begin(), q->found.end());
                double w = table->tuples[i]->weight;
                for (int j : q->found) w += before[static_cast<std::size_t>(j)];
                fresh[static_cast<std::size_t>(i)] = w;
            }
        } catch (const std::bad_alloc&) {
            failed.store(true);
        }
    });
    if (failed.load()) throw std::bad_alloc();
    double total = 0.0;
    for (int i = count - 1; i >= 0; i--) {
        table->tuples[i]->weight = fresh[static_cast<std::size_t>(i)];
        total += fresh[static_cast<std::size_t>(i)];
    }
    table->total_weight = total;
}

// Gives every tuple the sum of the weights of the initial tuples with
// unknown values that contain it (by words or groups where memory allows).
void coverage_weights(Coverage* cv, int threads)
{
    try {
        WordContainers wc;
        if (word_containers_build(&wc, cv)) {
            add_container_weights(cv, threads, [cv, &wc](int i, ContainerQuery* q) { collect_by_words(cv, wc, i, q); });
            return;
        }
        Containers ct;
        if (containers_build(&ct, cv, cv->table->set->count)) {
            add_container_weights(cv, threads, [cv, &ct](int i, ContainerQuery* q) { collect_by_groups(cv, ct, i, q); });
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    coverage_weights_by_pairs(cv);
}

void coverage_end(Coverage* cv)
{
    std::free(cv->heads);
    std::free(cv->list);
    std::free(cv->scratch);
    table_resize(cv->table, 0);
}

// Takes the appended tuples out again after a failure.
void coverage_roll_back(Coverage* cv)
{
    while (cv->table->count > cv->initial)
        tuple_delete(table_remove(cv->table, cv->table->count - 1));
    coverage_end(cv);
}

void normalise_weights(TupleTable* table, double total_before)
{
    double factor = 1.0 / total_before, sum = 0.0;
    for (int i = 0; i < table->count; i++) {
        double w = table->tuples[i]->weight * factor;
        table->tuples[i]->weight = w;
        sum += w;
    }
    table->total_weight = sum;
}

bool has_unknowns(const TupleTable* table)
{
    for (int i = 0; i < table->count; i++)
        if (tuple_unknowns(table->tuples[i]) > 0) return true;
    return false;
}

} // namespace

int table_coverages(TupleTable* table, int normalise)
{
    return table_coverages_limited(table, normalise, std::numeric_limits<double>::infinity());
}

int table_coverages_limited(TupleTable* table, int normalise, double limit, const CoverageProgress* progress,
                            int threads)
{
    double total_before = table->total_weight;
    if (normalise && total_before <= 0) return 0;
    if (table->count > 1 && has_unknowns(table)) {
        Coverage cv{};
        cv.table = table;
        cv.initial = table->count;
        int r = coverage_begin(&cv);
        if (r == 0) {
            try {
                r = coverage_closure(&cv, limit, progress, threads);
            } catch (const std::bad_alloc&) {
                r = -1;
            }
        }
        if (r < 0) {
            coverage_roll_back(&cv);
            return r;
        }
        coverage_weights(&cv, threads);
        coverage_end(&cv);
    }
    if (normalise) normalise_weights(table, total_before);
    return 0;
}

// ------------------------------------------------ possibility degrees

namespace {

// Whether p agrees with x (or the current instances) wherever both are known.
bool compatible(const Tuple* p, const Tuple* x, const AttributeSet* set)
{
    int n = tuple_width(p);
    if (x) n = min_int(n, tuple_width(x));
    for (int k = 0; k < n; k++) {
        AttValue a = p->values[k], b = value_at(x, set, k);
        if (a.i == b.i) continue;
        int type = att_type(set, k);
        if (is_unknown(type, a) || is_unknown(type, b)) continue;
        if (!same_known(type, a, b)) return false;
    }
    return true;
}

// Whether the summary enumerates attribute k for x: a nominal attribute
// with named values where x is unknown. Unknown integers and reals, and
// nominal attributes without values, stay unknown and match every tuple.
bool enumerated(const Tuple* x, const AttributeSet* set, int k)
{
    const Attribute* att = set->atts[k];
    return att->type != ATT_INTEGER && att->type != ATT_REAL && x->values[k].n < 0 && att->valcnt > 0;
}

// Sets the instances to x's values, the enumerated attributes to their
// highest value id; returns the number of enumerated attributes.
int summary_start(const Tuple* x, AttributeSet* set, int n)
{
    int unknown = 0;
    for (int k = 0; k < n; k++) {
        Attribute* att = set->atts[k];
        if (enumerated(x, set, k)) {
            att->inst.n = att->valcnt - 1;
            unknown++;
        } else {
            att->inst = x->values[k];
        }
    }
    return unknown;
}

// Odometer step over the enumerated attributes, the highest index counting
// fastest and each counting down to 0 before it wraps; false after the last
// combination (whose values are left in the instances).
bool summary_next(const Tuple* x, AttributeSet* set, int n)
{
    for (int k = n - 1; k >= 0; k--) {
        if (!enumerated(x, set, k) || set->atts[k]->inst.n <= 0) continue;
        set->atts[k]->inst.n--;
        for (int j = k + 1; j < n; j++)
            if (enumerated(x, set, j)) set->atts[j]->inst.n = set->atts[j]->valcnt - 1;
        return true;
    }
    return false;
}

} // namespace

double table_possibility(const TupleTable* table, const Tuple* t)
{
    bool found = false;
    double best = 0.0;
    for (int i = 0; i < table->count; i++) {
        const Tuple* p = table->tuples[i];
        if (!compatible(p, t, table->set)) continue;
        if (!found || p->weight > best) best = p->weight;
        found = true;
    }
    return best;
}

void table_poss_summary(const TupleTable* table, const Tuple* t, DegreeSummary* s)
{
    AttributeSet* set = table->set;
    int n = min_int(t->size, set->count);
    if (summary_start(t, set, n) == 0) {
        double q = table_possibility(table, t);
        s->avg = s->min = s->max = q;
        return;
    }
    double sum = 0.0, combinations = 0.0;
    s->min = std::numeric_limits<double>::infinity();
    s->max = 0.0;
    do {
        double q = table_possibility(table, nullptr);
        if (q < s->min) s->min = q;
        if (q > s->max) s->max = q;
        sum += q;
        combinations += 1.0;
    } while (summary_next(t, set, n));
    s->avg = sum / combinations;
    if (!(s->max > 0)) s->min = 0.0;
}
