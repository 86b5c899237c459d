// Joint tables. The counts of a query without spreading depend only on
// how much weight takes each path, and the path of a tuple depends only on
// its values of the query's attributes (a value beyond a level's values
// stops the path as an unknown one does). So the joint table of the
// attributes holds all a query needs: per value combination the sum of the
// weights. With whole weights whose sums stay exact, summing by cells
// instead of tuple by tuple gives the same doubles, and queries over the
// same attributes share one pass.
//
// The same holds between joint tables: the table of a set is the table of
// the set with one attribute more, summed over that attribute's states,
// exactly. So only the tables that no larger one gives are counted over the
// tuples; the others are derived (at -c2 the pairs and triples from the
// 4-sets).
//
// Fractional weights: the sums of the cells are kept exactly, as integers
// in units of the largest power of two that divides every weight
// (JOINT_FIXED); the query's counts are these sums rounded once, so they
// are the same whichever tables they are derived from and however the work
// is shared, and differ from the tuple-by-tuple sums at most by those sums'
// rounding. Possibilistic queries take the largest weight of the tuples
// instead of the sum (JOINT_POSS): maxima are exact in any order.
#include "modelkit/jointcount.h"

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modelkit/threads.h"
#include "modelkit/densecount.h"

namespace {

constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53

// A set of attributes with their value counts, ascending by index.
using JointKey = std::vector<int>; // index, count, index, count, ...

struct JointDelete {
    void operator()(JointTable* joint) const { dm_joint_delete(joint); }
};
using JointPtr = std::unique_ptr<JointTable, JointDelete>;

// An empty joint table of the set (every sum 0, no tuple); null when memory
// is exhausted.
JointTable* joint_create(const JointKey& key, int kind, int exponent)
{
    JointPtr joint(static_cast<JointTable*>(std::calloc(1, sizeof(JointTable))));
    if (!joint) return nullptr;
    joint->kind = kind;
    joint->exponent = exponent;
    joint->m = static_cast<int>(key.size() / 2);
    joint->cells = 1;
    for (int j = 0; j < joint->m; j++) {
        joint->index[j] = key[2 * static_cast<std::size_t>(j)];
        joint->counts[j] = key[2 * static_cast<std::size_t>(j) + 1];
        joint->cells *= joint->counts[j] + 1;
    }
    const std::size_t cells = static_cast<std::size_t>(joint->cells);
    if (kind == JOINT_FIXED)
        joint->sums = static_cast<JointFixed*>(std::calloc(cells, sizeof(JointFixed)));
    else
        joint->weights = static_cast<double*>(std::calloc(cells, sizeof(double)));
    if (!(joint->weights || joint->sums)) return nullptr; // the owner frees what was made
    return joint.release();
}

JointKey joint_key(const JointTable* joint)
{
    JointKey key(2 * static_cast<std::size_t>(joint->m));
    for (int j = 0; j < joint->m; j++) {
        key[2 * static_cast<std::size_t>(j)] = joint->index[j];
        key[2 * static_cast<std::size_t>(j) + 1] = joint->counts[j];
    }
    return key;
}

std::size_t joint_bytes(const JointTable* joint)
{
    const std::size_t cell = joint->kind == JOINT_FIXED ? sizeof(JointFixed) : sizeof(double);
    return sizeof(JointTable) + static_cast<std::size_t>(joint->cells) * cell;
}

const signed char* column(const CountValues* packed, int index)
{
    return count_column(packed, index);
}

// The state of a packed value on a level of `count` values: the value, or
// `count` ("stop") for an unknown value or one beyond the level's values.
inline unsigned state_of(signed char value, unsigned count)
{
    const unsigned v = static_cast<unsigned>(static_cast<int>(value));
    return v < count ? v : count;
}

// --- counting over the tuples, whole weights ----------------------------------------

// Whole weights (JOINT_EXACT) are summed as 64-bit integers: every sum of
// them is below 2^53, so exact, and the same as the double sums. The tables
// of a group share all attributes but the last; per block of tuples the
// states of the shared ones are combined once into a code, and each table
// adds only its last attribute. Two tables are counted in one loop (their
// additions overlap), each in LANES copies of its cells (tuple i of a block
// into copy i % LANES) so that neighbours of the sorted table falling into
// one cell do not wait on each other; the copies are summed at the end.
constexpr int LANES = 4;
constexpr int BLOCK = 2048;    // tuples per block: codes, weights and columns stay in the cache
constexpr int GROUP_MAX = 8;   // tables counted in one pass over the tuples

struct Block {
    int begin;                     // first tuple
    int size;                      // tuples
    unsigned code[BLOCK];          // per tuple: the states of the shared attributes, mixed radix
    std::uint64_t weight[BLOCK];   // per tuple: its weight
};

// One table being counted: its last attribute and its sums.
struct Pass {
    const signed char* col; // packed values of the last attribute
    unsigned count;         // its value count
    std::uint64_t* words;   // cells x LANES
};

template <int P>
void count_block(const Block& b, const Pass* passes)
{
    const signed char* cols[P];
    unsigned counts[P];
    std::uint64_t* words[P];
    for (int p = 0; p < P; p++) {
        cols[p] = passes[p].col + b.begin;
        counts[p] = passes[p].count;
        words[p] = passes[p].words;
    }
    auto add = [&](int i, int lane) {
        const std::uint64_t w = b.weight[i];
        const unsigned code = b.code[i];
        for (int p = 0; p < P; p++) {
            const std::size_t c = static_cast<std::size_t>(code * (counts[p] + 1) + state_of(cols[p][i], counts[p]));
            words[p][c * LANES + static_cast<std::size_t>(lane)] += w;
        }
    };
    int i = 0;
    for (; i + LANES <= b.size; i += LANES)
        for (int l = 0; l < LANES; l++) add(i + l, l);
    for (; i < b.size; i++) add(i, 0);
}

// The codes of `size` tuples from `begin` for tables whose first m - 1
// attributes are those of `joint`.
void fill_codes(const CountValues* packed, const JointTable* joint, int begin, int size, unsigned* code)
{
    for (int i = 0; i < size; i++) code[i] = 0;
    for (int j = 0; j + 1 < joint->m; j++) {
        const signed char* col = column(packed, joint->index[j]) + begin;
        const unsigned count = static_cast<unsigned>(joint->counts[j]);
        for (int i = 0; i < size; i++) code[i] = code[i] * (count + 1) + state_of(col[i], count);
    }
}

// Counts the tables of a group (same number of attributes, the same first
// ones) over the packed tuples first .. end-1. Returns 0, or -1 when memory
// is exhausted.
int count_group(const CountValues* packed, JointTable* const* tables, int count, int first, int end)
{
    std::size_t total = 0;
    for (int g = 0; g < count; g++) total += static_cast<std::size_t>(tables[g]->cells) * LANES;
    std::unique_ptr<std::uint64_t, decltype(&std::free)> words(
        static_cast<std::uint64_t*>(std::calloc(total, sizeof(std::uint64_t))), &std::free);
    std::unique_ptr<Block, decltype(&std::free)> block(static_cast<Block*>(std::malloc(sizeof(Block))), &std::free);
    if (!words || !block) return -1;
    Pass passes[GROUP_MAX];
    std::uint64_t* at = words.get();
    for (int g = 0; g < count; g++) {
        const int j = tables[g]->m - 1;
        passes[g] = {column(packed, tables[g]->index[j]), static_cast<unsigned>(tables[g]->counts[j]), at};
        at += static_cast<std::size_t>(tables[g]->cells) * LANES;
    }
    Block* b = block.get();
    for (int begin = first; begin < end; begin += BLOCK) {
        b->begin = begin;
        b->size = end - begin < BLOCK ? end - begin : BLOCK;
        for (int i = 0; i < b->size; i++) b->weight[i] = static_cast<std::uint64_t>(packed->weights[begin + i]);
        fill_codes(packed, tables[0], begin, b->size, b->code);
        int g = 0;
        for (; g + 2 <= count; g += 2) count_block<2>(*b, passes + g);
        if (g < count) count_block<1>(*b, passes + g);
    }
    for (int g = 0; g < count; g++) {
        JointTable* joint = tables[g];
        for (long long c = 0; c < joint->cells; c++) {
            std::uint64_t sum = 0;
            for (std::size_t l = 0; l < LANES; l++) sum += passes[g].words[static_cast<std::size_t>(c) * LANES + l];
            joint->weights[c] = static_cast<double>(sum);
        }
    }
    return 0;
}

// --- counting over the tuples, exact fractional sums and maxima ------------------

// A weight >= 0, a multiple of 2^exponent, in units of 2^exponent.
JointFixed to_fixed(double w, int exponent)
{
    std::uint64_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    const int biased = static_cast<int>(bits >> 52) & 0x7ff;
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    int e = -1074; // the exponent of the mantissa's last bit
    if (biased > 0) {
        mantissa |= std::uint64_t(1) << 52;
        e = biased - 1075;
    }
    if (mantissa == 0) return 0;
    const int shift = e - exponent;
    return shift >= 0 ? static_cast<JointFixed>(mantissa) << shift : static_cast<JointFixed>(mantissa >> -shift);
}

// The cells of the two other kinds: what a tuple's weight adds to a cell.
struct FixedCells {
    using Cell = JointFixed;
    using Weight = JointFixed;
    static Weight weight(double w, int exponent, double) { return to_fixed(w, exponent); }
    static void add(Cell& cell, Weight w) { cell += w; }
    static Cell* of(JointTable* joint) { return joint->sums; }
};
// Weights below 2^63 units: each an exact product of the weight and a power
// of two, converted to a 64-bit integer.
struct NarrowFixedCells : FixedCells {
    using Weight = std::int64_t;
    static Weight weight(double w, int, double scale) { return static_cast<std::int64_t>(w * scale); }
    static void add(Cell& cell, Weight w) { cell += static_cast<std::uint64_t>(w); }
    static void add(Cell& cell, Cell w) { cell += w; }
};
struct PossCells {
    using Cell = double;
    using Weight = double;
    static Weight weight(double w, int, double) { return w; }
    static void add(Cell& cell, Cell w)
    {
        if (cell < w) cell = w;
    }
    static Cell* of(JointTable* joint) { return joint->weights; }
};

template <class C>
struct CellBlock {
    int begin;
    int size;
    unsigned code[BLOCK];
    typename C::Weight weight[BLOCK];
};

template <class C>
struct CellPass {
    const signed char* col; // packed values of the last attribute
    unsigned count;         // its value count
    typename C::Cell* cells; // cells x LANES
};

template <class C, int P>
void cell_block(const CellBlock<C>& b, const CellPass<C>* passes)
{
    const signed char* cols[P];
    unsigned counts[P];
    typename C::Cell* cells[P];
    for (int p = 0; p < P; p++) {
        cols[p] = passes[p].col + b.begin;
        counts[p] = passes[p].count;
        cells[p] = passes[p].cells;
    }
    auto add = [&](int i, int lane) {
        const unsigned code = b.code[i];
        for (int p = 0; p < P; p++) {
            const std::size_t c = static_cast<std::size_t>(code * (counts[p] + 1) + state_of(cols[p][i], counts[p])) * LANES +
                                  static_cast<std::size_t>(lane);
            C::add(cells[p][c], b.weight[i]);
        }
    };
    int i = 0;
    for (; i + LANES <= b.size; i += LANES)
        for (int l = 0; l < LANES; l++) add(i + l, l);
    for (; i < b.size; i++) add(i, 0);
}

// Counts the tables of a group (same number of attributes, the same first
// ones) over the packed tuples first .. end-1, each table in LANES copies
// of its cells that are joined at the end (sums and maxima are exact in any
// order). Returns 0, or -1 when memory is exhausted.
template <class C>
int count_cells(const CountValues* packed, JointTable* const* tables, int count, int first, int end)
{
    using Cell = typename C::Cell;
    std::size_t total = 0;
    for (int g = 0; g < count; g++) total += static_cast<std::size_t>(tables[g]->cells) * LANES;
    std::unique_ptr<Cell, decltype(&std::free)> cells(static_cast<Cell*>(std::calloc(total, sizeof(Cell))), &std::free);
    std::unique_ptr<CellBlock<C>, decltype(&std::free)> block(static_cast<CellBlock<C>*>(std::malloc(sizeof(CellBlock<C>))),
                                                              &std::free);
    if (!cells || !block) return -1;
    CellPass<C> passes[GROUP_MAX];
    std::size_t at = 0;
    for (int g = 0; g < count; g++) {
        const int j = tables[g]->m - 1;
        passes[g] = {column(packed, tables[g]->index[j]), static_cast<unsigned>(tables[g]->counts[j]), cells.get() + at};
        at += static_cast<std::size_t>(tables[g]->cells) * LANES;
    }
    CellBlock<C>* b = block.get();
    const int exponent = tables[0]->exponent;        // units of the fixed sums
    const double scale = std::ldexp(1.0, -exponent);
    for (int begin = first; begin < end; begin += BLOCK) {
        b->begin = begin;
        b->size = end - begin < BLOCK ? end - begin : BLOCK;
        for (int i = 0; i < b->size; i++) b->weight[i] = C::weight(packed->weights[begin + i], exponent, scale);
        fill_codes(packed, tables[0], begin, b->size, b->code);
        int g = 0;
        for (; g + 2 <= count; g += 2) cell_block<C, 2>(*b, passes + g);
        if (g < count) cell_block<C, 1>(*b, passes + g);
    }
    for (int g = 0; g < count; g++) {
        JointTable* joint = tables[g];
        Cell* out = C::of(joint);
        for (long long c = 0; c < joint->cells; c++) {
            Cell cell = 0;
            for (std::size_t l = 0; l < LANES; l++) C::add(cell, passes[g].cells[static_cast<std::size_t>(c) * LANES + l]);
            out[c] = cell;
        }
    }
    return 0;
}

// Counts a group of tables of any kind over the tuples first .. end-1.
// narrow: every weight is below 2^63 units (JOINT_FIXED).
int count_tables(const CountValues* packed, JointTable* const* tables, int count, bool narrow, int first, int end)
{
    switch (tables[0]->kind) {
    case JOINT_FIXED:
        return narrow ? count_cells<NarrowFixedCells>(packed, tables, count, first, end)
                      : count_cells<FixedCells>(packed, tables, count, first, end);
    case JOINT_POSS: return count_cells<PossCells>(packed, tables, count, first, end);
    default: return count_group(packed, tables, count, first, end);
    }
}

// --- deriving from a larger table ------------------------------------------------

// Adds cell c of `from` to cell s of `to` (of the same kind): sums added,
// degrees the larger.
inline void add_cell(JointTable* to, long long s, const JointTable* from, long long c)
{
    if (to->kind == JOINT_FIXED)
        to->sums[s] += from->sums[c];
    else if (to->kind == JOINT_POSS)
        PossCells::add(to->weights[s], from->weights[c]);
    else
        to->weights[s] += from->weights[c];
}

// Sums the table `from` (the attributes of `to` and one more) over the
// states of its extra attribute into `to` (empty).
void marginalise(const JointTable* from, JointTable* to)
{
    int r = 0; // the extra attribute's place in `from`
    while (r < to->m && from->index[r] == to->index[r]) r++;
    long long inner = 1;
    for (int j = r + 1; j < from->m; j++) inner *= from->counts[j] + 1;
    const long long radix = from->counts[r] + 1;
    const long long outer = from->cells / (inner * radix);
    for (long long o = 0; o < outer; o++)
        for (long long d = 0; d < radix; d++)
            for (long long i = 0; i < inner; i++) {
                add_cell(to, o * inner + i, from, (o * radix + d) * inner + i);
            }
}

// The attributes of a tree, ascending by index, with their levels' value
// counts; returns their number, or 0 when an attribute repeats, or the set
// is too wide or its joint table too large.
int tree_attributes(const DistTree* tree, int* index, int* counts)
{
    const int levels = tree->cond_count + 1;
    if (levels > JOINT_MAX_ATTS) return 0;
    long long cells = 1;
    for (int i = 0; i < levels; i++) {
        int x = tree->levels[i].attribute->index, c = tree->levels[i].count, j = i;
        for (; j > 0 && index[j - 1] > x; j--) index[j] = index[j - 1], counts[j] = counts[j - 1];
        if (j > 0 && index[j - 1] == x) return 0;
        index[j] = x;
        counts[j] = c;
        cells *= c + 1;
        if (cells > JOINT_MAX_CELLS) return 0;
    }
    return levels;
}

JointKey tree_key(const DistTree* tree)
{
    JointKey key;
    int index[JOINT_MAX_ATTS], counts[JOINT_MAX_ATTS];
    const int levels = tree_attributes(tree, index, counts);
    for (int i = 0; i < levels; i++) {
        key.push_back(index[i]);
        key.push_back(counts[i]);
    }
    return key;
}

// The key with the attribute `index` (of `count` values) added in its
// place; empty if the key holds it.
JointKey with_attribute(const JointKey& key, int index, int count)
{
    JointKey wider;
    wider.reserve(key.size() + 2);
    bool placed = false;
    for (std::size_t j = 0; j < key.size(); j += 2) {
        if (key[j] == index) return {};
        if (!placed && key[j] > index) {
            wider.push_back(index);
            wider.push_back(count);
            placed = true;
        }
        wider.push_back(key[j]);
        wider.push_back(key[j + 1]);
    }
    if (!placed) {
        wider.push_back(index);
        wider.push_back(count);
    }
    return wider;
}

struct KeyHash {
    std::size_t operator()(const JointKey& key) const
    {
        std::size_t h = 0;
        for (int v : key) h = h * 1000003u + static_cast<std::size_t>(v);
        return h;
    }
};

// The key without its j-th attribute, into part.
void without_attribute(const JointKey& key, std::size_t j, JointKey* part)
{
    part->clear();
    for (std::size_t i = 0; i < key.size(); i += 2)
        if (i != 2 * j) {
            part->push_back(key[i]);
            part->push_back(key[i + 1]);
        }
}

} // namespace

struct JointCache {
    std::map<JointKey, JointTable*> tables[JOINT_KINDS];  // owned, by kind
    // For a set of attributes, the table with one attribute more that has
    // the fewest cells (the first kept of those), by kind: the source it is
    // summed from.
    std::unordered_map<JointKey, const JointTable*, KeyHash> wider[JOINT_KINDS];
    std::size_t bytes = 0;
    unsigned long long plan_steps = 0; // the steps of planning the tables of the batches so far
    std::vector<JointKey> planned;
    JointScan* scan = nullptr; // of the packed values it serves, or null
    const CountValues* scanned = nullptr;
    JointCache() = default;
    JointCache(const JointCache&) = delete;
    JointCache& operator=(const JointCache&) = delete;
    ~JointCache()
    {
        std::free(scan);
        for (auto& kind : tables)
            for (auto& entry : kind) dm_joint_delete(entry.second);
    }
};

namespace {

// Hands the table to the cache if it has room; otherwise it stays with the
// caller. Throws std::bad_alloc (the table then stays with the caller or is
// the cache's).
void cache_keep(JointCache* cache, JointPtr& joint)
{
    const std::size_t bytes = joint_bytes(joint.get());
    if (!cache || cache->bytes + bytes > JOINT_CACHE_BYTES) return;
    JointKey key = joint_key(joint.get());
    const int kind = joint->kind;
    if (!cache->tables[kind].emplace(std::move(key), joint.get()).second) return;
    JointTable* kept = joint.release();
    cache->bytes += bytes;
    const JointKey whole = joint_key(kept);
    JointKey part;
    for (std::size_t j = 0; j < static_cast<std::size_t>(kept->m); j++) {
        without_attribute(whole, j, &part);
        auto [at, fresh] = cache->wider[kind].emplace(part, kept);
        if (!fresh && kept->cells < at->second->cells) at->second = kept;
    }
}

constexpr long long DERIVE_CELLS = 1 << 17;  // cells summed: a thread is worth starting

// Makes the fresh tables that have a source from it, the widest first
// (a source is counted, cached or of the level before), each level in one
// pool of up to `threads` threads.
int derive_levels(const std::vector<JointTable*>& fresh, const std::vector<const JointTable*>& source, int widest,
                  int threads)
{
    int result = 0;
    for (int m = widest; m >= 1 && result == 0; m--) {
        std::vector<std::size_t> level;
        long long cells = 0;
        for (std::size_t f = 0; f < fresh.size(); f++)
            if (source[f] && fresh[f]->m == m) {
                level.push_back(f);
                cells += source[f]->cells;
            }
        const long long by_work = 1 + cells / DERIVE_CELLS;
        result = run_parts_result(static_cast<int>(level.size()), by_work < threads ? static_cast<int>(by_work) : threads,
                               [&](int i) {
            const std::size_t f = level[static_cast<std::size_t>(i)];
            marginalise(source[f], fresh[f]);
            return 0;
        });
    }
    return result;
}

// Covers: a table with one attribute more than a table to be counted
// gives that table and every other one among its parts by marginalise.
// Counting it in their place pays when it gives two or more and its cells
// stay few; such tables live only while the tables they give are made.
constexpr long long COVER_MAX_CELLS = 8192;
// A group's tuples are split into ranges of at least this many tuples,
// with copies of at most this many cells in all.
constexpr int RANGE_MIN_TUPLES = 1 << 16;
constexpr long long RANGE_MAX_CELLS = 1 << 20;
constexpr long long COUNT_PER_THREAD = 1 << 18; // tuples x tables counted: a thread is worth starting
constexpr std::size_t COVER_BYTES = std::size_t(128) << 20;

// Candidates for the cover of a table examined per part of it (see
// choose_covers).
constexpr int COVER_CANDIDATES = 4;

// Chooses covers for the tables without a source (in their order, each the
// first cover among its candidates that gives the most of them, the search
// ending at one that gives a table for each of its parts) and makes
// them (empty) into covers; the tables they give get them as sources. The
// candidates of a table are its sets with one attribute more that hold
// another open table: for each part of the table (its set without one
// attribute), the open ones among the COVER_CANDIDATES tables over that
// part and one other attribute that follow the last of them to get a
// source, in their order. So the planning takes a bounded
// number of steps per table, counted in *steps. Returns 0, or -1 when
// memory is exhausted.
int choose_covers(const std::vector<JointTable*>& fresh, std::vector<const JointTable*>& source,
                  std::vector<JointPtr>& covers, unsigned long long* steps)
{
    std::unordered_map<JointKey, std::size_t, KeyHash> open; // tables without a source, by key
    // The open tables by their parts, in their order, with a cursor past
    // the front ones that have a source by now.
    struct Sharing {
        std::vector<std::size_t> tables;
        std::size_t front = 0;
    };
    std::unordered_map<JointKey, Sharing, KeyHash> by_part;
    JointKey wider, best, part;
    for (std::size_t f = 0; f < fresh.size(); f++) {
        if (source[f]) continue;
        const JointKey key = joint_key(fresh[f]);
        open.emplace(key, f);
        for (std::size_t j = 0; 2 * j < key.size(); j++) {
            without_attribute(key, j, &part);
            by_part[part].tables.push_back(f);
            ++*steps;
        }
    }
    // The table of a key if it has no source yet.
    auto waiting = [&](const JointKey& key) -> std::size_t {
        ++*steps;
        auto found = open.find(key);
        return (found != open.end() && !source[found->second]) ? found->second : fresh.size();
    };
    std::size_t bytes = 0;
    for (std::size_t f = 0; f < fresh.size(); f++) {
        if (source[f] || fresh[f]->m >= JOINT_MAX_ATTS) continue;
        const JointKey key = joint_key(fresh[f]);
        int best_gain = 1;
        const int most = fresh[f]->m + 1; // every part of the cover open
        for (std::size_t j = 0; 2 * j < key.size() && best_gain < most; j++) {
            without_attribute(key, j, &part);
            Sharing& sharing = by_part[part];
            while (sharing.front < sharing.tables.size() && source[sharing.tables[sharing.front]]) {
                sharing.front++;
                ++*steps;
            }
            const std::size_t stop = std::min(sharing.tables.size(), sharing.front + COVER_CANDIDATES);
            for (std::size_t i = sharing.front; i < stop && best_gain < most; i++) {
                const std::size_t other = sharing.tables[i];
                ++*steps;
                if (other == f || source[other]) continue;
                // The other table's attribute beyond the part.
                const JointTable* t = fresh[other];
                int index = -1, count = 0;
                for (int x = 0; x < t->m && index < 0; x++) {
                    bool in_part = false;
                    for (std::size_t y = 0; y < part.size(); y += 2) in_part = in_part || part[y] == t->index[x];
                    if (!in_part) index = t->index[x], count = t->counts[x];
                }
                if (index < 0 || fresh[f]->cells * (count + 1) > COVER_MAX_CELLS) continue;
                wider = with_attribute(key, index, count);
                if (wider.empty()) continue;
                int gain = 1;
                for (std::size_t w = 0; 2 * w < wider.size(); w++) {
                    if (wider[2 * w] == index) continue;
                    without_attribute(wider, w, &part);
                    if (waiting(part) < fresh.size()) gain++;
                }
                without_attribute(key, j, &part);
                if (gain > best_gain) {
                    best_gain = gain;
                    best = wider;
                }
            }
        }
        if (best_gain < 2) continue;
        JointPtr cover(joint_create(best, fresh[f]->kind, fresh[f]->exponent));
        if (!cover) return -1;
        if (bytes + joint_bytes(cover.get()) > COVER_BYTES) break;
        bytes += joint_bytes(cover.get());
        for (std::size_t j = 0; 2 * j < best.size(); j++) {
            without_attribute(best, j, &part);
            const std::size_t given = waiting(part);
            if (given < fresh.size()) source[given] = cover.get();
        }
        covers.push_back(std::move(cover));
    }
    return 0;
}

// Fills the fresh (empty) tables, all of one kind. A table with one
// attribute more, fresh or in the cache (may be null), gives a table by
// marginalise (the one
// with the fewest cells where there are several); so does a cover. The
// others and the covers are counted over the packed tuples, grouped by
// their attributes but the last, all groups in one pool of up to
// `threads` threads; then the derived ones, the widest first, each level
// in one pool. Returns 0, or -1 when memory is exhausted (the tables are
// then partly filled).
int fill_tables(const CountValues* packed, const JointScan* scan, JointCache* cache,
                const std::vector<JointTable*>& fresh, int threads)
{
    if (fresh.empty()) return 0;
    const int kind = fresh[0]->kind;
    unsigned long long local_steps = 0;
    unsigned long long* steps = cache ? &cache->plan_steps : &local_steps;
    // The fresh sources: for each part of a fresh table (its set without
    // one attribute), the fresh table with the fewest cells (the first of
    // those) that it is a part of.
    std::unordered_map<JointKey, const JointTable*, KeyHash> wider;
    int widest = 0;
    JointKey part;
    for (const JointTable* joint : fresh) {
        const JointKey key = joint_key(joint);
        for (std::size_t j = 0; j < static_cast<std::size_t>(joint->m); j++) {
            without_attribute(key, j, &part);
            auto [at, added] = wider.emplace(part, joint);
            if (!added && joint->cells < at->second->cells) at->second = joint;
            ++*steps;
        }
        if (joint->m > widest) widest = joint->m;
    }
    std::vector<const JointTable*> source(fresh.size(), nullptr);
    bool counted = false; // some table is counted over the tuples
    for (std::size_t f = 0; f < fresh.size(); f++) {
        const JointKey key = joint_key(fresh[f]);
        auto found = wider.find(key);
        if (found != wider.end()) source[f] = found->second;
        if (cache) {
            auto cached = cache->wider[kind].find(key);
            if (cached != cache->wider[kind].end() && (!source[f] || cached->second->cells < source[f]->cells))
                source[f] = cached->second;
        }
        ++*steps;
        if (!source[f]) counted = true;
    }
    if (!counted) return derive_levels(fresh, source, widest, threads);
    std::vector<JointPtr> covers;
    if (choose_covers(fresh, source, covers, steps) < 0) return -1;
    std::map<JointKey, std::vector<JointTable*>> groups; // by the attributes but the last
    for (std::size_t f = 0; f < fresh.size(); f++)
        if (!source[f]) {
            const JointKey key = joint_key(fresh[f]);
            groups[JointKey(key.begin(), key.end() - 2)].push_back(fresh[f]);
        }
    for (const JointPtr& cover : covers) {
        const JointKey key = joint_key(cover.get());
        groups[JointKey(key.begin(), key.end() - 2)].push_back(cover.get());
    }
    std::vector<std::pair<JointTable* const*, int>> items; // tables, count
    const std::size_t step = GROUP_MAX;
    for (const auto& entry : groups) {
        const std::vector<JointTable*>& list = entry.second;
        for (std::size_t g = 0; g < list.size(); g += step)
            items.emplace_back(list.data() + g, static_cast<int>(list.size() - g < step ? list.size() - g : step));
    }
    // With fewer groups than threads, each group's tuples are split into
    // ranges, each counted by a thread of its own into copies of the
    // group's tables (the first into the tables), which are added up
    // afterwards: sums and maxima are exact in any order.
    struct TupleRange { // tuples first .. end-1 counted into the tables of an item or copies of them
        std::size_t item;
        JointTable* const* tables;
        int first, end;
    };
    std::vector<TupleRange> parts;
    std::vector<JointPtr> copies;
    std::vector<std::vector<JointTable*>> copy_lists;
    const int n = packed->count;
    long long ranges = items.empty() ? 1 : (threads + static_cast<long long>(items.size()) - 1) / static_cast<long long>(items.size());
    if (ranges > n / RANGE_MIN_TUPLES) ranges = n / RANGE_MIN_TUPLES;
    for (std::size_t i = 0; i < items.size(); i++) {
        const auto& [tables, count] = items[i];
        long long cells = 0;
        for (int g = 0; g < count; g++) cells += tables[g]->cells;
        long long r = ranges < RANGE_MAX_CELLS / cells ? ranges : RANGE_MAX_CELLS / cells;
        if (r < 1) r = 1;
        for (long long k = 0; k < r; k++) {
            JointTable* const* into = tables;
            if (k > 0) {
                std::vector<JointTable*> list;
                for (int g = 0; g < count; g++) {
                    JointPtr copy(joint_create(joint_key(tables[g]), kind, tables[g]->exponent));
                    if (!copy) return -1;
                    list.push_back(copy.get());
                    copies.push_back(std::move(copy));
                }
                copy_lists.push_back(std::move(list));
                into = copy_lists.back().data();
            }
            parts.push_back({i, into, static_cast<int>(n * k / r), static_cast<int>(n * (k + 1) / r)});
        }
    }
    // A thread is worth starting for COUNT_PER_THREAD additions.
    long long additions = 0;
    for (const TupleRange& part : parts) additions += static_cast<long long>(part.end - part.first) * items[part.item].second;
    const long long by_work = 1 + additions / COUNT_PER_THREAD;
    const int count_threads = by_work < threads ? static_cast<int>(by_work) : threads;
    int result = run_parts_result(static_cast<int>(parts.size()), count_threads, [&](int p) {
        const TupleRange& part = parts[static_cast<std::size_t>(p)];
        return count_tables(packed, part.tables, items[part.item].second, scan && scan->fixed_narrow, part.first,
                            part.end);
    });
    if (result < 0) return result;
    for (const TupleRange& part : parts) {
        JointTable* const* into = items[part.item].first;
        if (part.tables == into) continue;
        for (int g = 0; g < items[part.item].second; g++)
            for (long long c = 0; c < into[g]->cells; c++) add_cell(into[g], c, part.tables[g], c);
    }
    return derive_levels(fresh, source, widest, threads);
}
} // namespace

int dm_joint_plan(JointCache* cache, Attribute* const* atts, int n)
{
    if (!cache || n < 1 || n > JOINT_MAX_ATTS) return 0;
    if (cache->planned.size() >= JOINT_PLAN_MAX) return 1;
    int index[JOINT_MAX_ATTS], counts[JOINT_MAX_ATTS];
    long long cells = 1, dense = 1;
    for (int i = 0; i < n; i++) {
        const int x = atts[i]->index, c = attribute_value_count(atts[i]);
        if (atts[i]->type != ATT_NOMINAL || c < 1 || c > 127) return 0;
        int j = i;
        for (; j > 0 && index[j - 1] > x; j--) index[j] = index[j - 1], counts[j] = counts[j - 1];
        if (j > 0 && index[j - 1] == x) return 0;
        index[j] = x;
        counts[j] = c;
        cells *= c + 1;
        dense *= c;
        if (cells > JOINT_MAX_CELLS || dense > DENSE_MAX_CELLS) return 0;
    }
    try {
        JointKey key;
        for (int i = 0; i < n; i++) {
            key.push_back(index[i]);
            key.push_back(counts[i]);
        }
        cache->planned.push_back(std::move(key));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int dm_joint_prepare(const CountValues* packed, JointCache* cache, int threads, int possibilistic)
{
    if (!cache) return 0;
    std::vector<JointKey> planned;
    planned.swap(cache->planned);
    if (!packed || packed->count < JOINT_MIN_TUPLES) return 0;
    const int kind = possibilistic ? JOINT_POSS : packed->exact_weights ? JOINT_EXACT : JOINT_FIXED;
    const JointScan* scan = dm_joint_cache_scan(cache, packed);
    if (kind != JOINT_EXACT && !scan) return -1;
    if (kind == JOINT_FIXED && !scan->fixed_weights) return 0;
    const int exponent = kind == JOINT_FIXED ? scan->fixed_exponent : 0;
    try {
        // The tables to make: the noted sets not yet held, in the order
        // they were noted, as far as the cache has room.
        std::vector<JointPtr> made;
        std::set<JointKey> taken;
        std::size_t bytes = cache->bytes;
        for (const JointKey& key : planned) {
            if (cache->tables[kind].count(key) || taken.count(key)) continue;
            JointPtr joint(joint_create(key, kind, exponent));
            if (!joint) break; // the batches count what is missing
            if (bytes + joint_bytes(joint.get()) > JOINT_CACHE_BYTES) break;
            bytes += joint_bytes(joint.get());
            taken.insert(key);
            made.push_back(std::move(joint));
        }
        std::vector<JointTable*> fresh;
        for (const JointPtr& joint : made) fresh.push_back(joint.get());
        if (threads <= 0) threads = thread_count(0, THREADS_MAX);
        if (fill_tables(packed, scan, cache, fresh, threads) < 0) return -1; // no partly counted table stays
        for (JointPtr& joint : made) cache_keep(cache, joint);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

JointCache* dm_joint_cache_create()
{
    return new (std::nothrow) JointCache;
}

void dm_joint_cache_delete(JointCache* cache)
{
    delete cache;
}

unsigned long long dm_joint_cache_plan_steps(const JointCache* cache)
{
    return cache->plan_steps;
}

const JointScan* dm_joint_cache_scan(JointCache* cache, const CountValues* packed)
{
    if (!cache->scan || cache->scanned != packed) {
        std::free(cache->scan);
        cache->scan = dm_joint_scan(packed);
        cache->scanned = packed;
    }
    return cache->scan;
}

JointScan* dm_joint_scan(const CountValues* packed)
{
    const std::size_t width = static_cast<std::size_t>(packed->width), count = static_cast<std::size_t>(packed->count);
    JointScan* scan = static_cast<JointScan*>(std::malloc(sizeof(JointScan) + width + 1));
    if (!scan) return nullptr;
    scan->maxima = reinterpret_cast<signed char*>(scan + 1);
    scan->fixed_exponent = 0;
    scan->fixed_narrow = 0;
    scan->fixed_weights =
        packed->exact_weights ? 0 : dm_joint_weights_fixed_scan(packed, &scan->fixed_exponent, &scan->fixed_narrow);
    for (std::size_t k = 0; k < width; k++) {
        const signed char* col = count_column(packed, static_cast<int>(k));
        signed char high = -1;
        for (std::size_t t = 0; t < count; t++) high = col[t] > high ? col[t] : high;
        scan->maxima[k] = high;
    }
    return scan;
}

int dm_joint_kind(const DistTree* tree, const CountValues* packed, const JointScan* scan, int spread)
{
    if (!packed || packed->count < JOINT_MIN_TUPLES) return -1;
    if (tree->type == 0) {
        if (!dm_dense_fits(tree, packed, spread)) return -1;
        return packed->exact_weights ? JOINT_EXACT : (scan && scan->fixed_weights) ? JOINT_FIXED : -1;
    }
    int index[JOINT_MAX_ATTS], counts[JOINT_MAX_ATTS];
    if (!scan || tree->levels[0].nodes || tree_attributes(tree, index, counts) == 0) return -1;
    long long cells = 1;
    for (int i = 0; i <= tree->cond_count; i++) {
        const DistLevel& lvl = tree->levels[i];
        const int index = lvl.attribute->index;
        if (lvl.count < 1 || lvl.count > 127 || index < 0 || index >= packed->width) return -1;
        if (scan->maxima[index] >= lvl.count) return -1; // a value beyond the level: the tuple is not counted
        cells *= lvl.count;
        if (cells > DENSE_MAX_CELLS) return -1;
    }
    return JOINT_POSS;
}

bool dm_joint_weights_fixed_scan(const CountValues* packed, int* exponent, int* narrow)
{
    *exponent = 0;
    *narrow = 0;
    if (!packed || !packed->plain_weights) return false;
    int low = INT_MAX; // the exponent of the lowest bit set in any weight
    double sum = 0, high = 0;
    for (int t = 0; t < packed->count; t++) {
        const double w = packed->weights[t];
        if (!(w >= 0) || !std::isfinite(w)) return false;
        if (w == 0) continue;
        int e;
        const double m = std::frexp(w, &e); // w = m * 2^e, 0.5 <= m < 1
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
        const int bit = e - 53 + __builtin_ctzll(mantissa);
        if (bit < low) low = bit;
        sum += w;
        if (w > high) high = w;
    }
    if (low == INT_MAX) {
        *narrow = 1;
        return true;
    }
    // (Beyond 2^900 units sum and weights are below 2^124 and 2^63 units anyway.)
    const int unit = low > 900 ? 900 : low;
    if (low < -1022 || !std::isfinite(sum) || !(sum < std::ldexp(1.0, 123 + unit))) return false;
    *exponent = low;
    *narrow = high < std::ldexp(1.0, 63 + unit);
    return true;
}

double dm_joint_fixed_value(JointFixed sum, int exponent)
{
    return std::ldexp(static_cast<double>(sum), exponent);
}

bool dm_joint_weights_exact_scan(const CountValues* packed)
{
    if (!packed || !packed->plain_weights) return false;
    double sum = 0;
    for (int t = 0; t < packed->count; t++) {
        const double w = packed->weights[t];
        if (!(w >= 0) || w > EXACT_LIMIT || w != std::floor(w)) return false;
        sum += w;
        if (sum > EXACT_LIMIT) return false;
    }
    return true;
}

JointBatch::~JointBatch()
{
    for (JointTable* joint : made_) dm_joint_delete(joint);
}

int JointBatch::make(const CountValues* packed, const JointScan* scan, JointCache* cache, int kind,
                     DistTree* const* trees, int count, int threads)
{
    const int exponent = kind == JOINT_FIXED ? scan->fixed_exponent : 0;
    try {
        tables_.assign(static_cast<std::size_t>(count), nullptr);
        std::map<JointKey, const JointTable*> groups; // the joint table of each set
        std::vector<JointTable*> fresh;               // the tables made here, in the order of their first trees
        for (int q = 0; q < count; q++) {
            if (!trees[q]) continue;
            JointKey key = tree_key(trees[q]);
            if (key.empty()) continue;
            auto found = groups.find(key);
            if (found == groups.end()) {
                const JointTable* joint = nullptr;
                if (cache) {
                    auto cached = cache->tables[kind].find(key);
                    if (cached != cache->tables[kind].end()) joint = cached->second;
                }
                if (!joint) {
                    made_.reserve(made_.size() + 1);
                    JointTable* table = joint_create(key, kind, exponent);
                    if (!table) return -1;
                    made_.push_back(table);
                    fresh.push_back(table);
                    joint = table;
                }
                found = groups.emplace(std::move(key), joint).first;
            }
            tables_[static_cast<std::size_t>(q)] = found->second;
        }
        return fill_tables(packed, scan, cache, fresh, threads);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void JointBatch::keep(JointCache* cache)
{
    try {
        for (JointTable*& table : made_) {
            JointPtr joint(table);
            table = nullptr;
            cache_keep(cache, joint);
            table = joint.release(); // null when the cache took it
        }
    } catch (const std::bad_alloc&) {
        // Not kept: later batches count them again.
    }
}

void dm_joint_delete(JointTable* joint)
{
    if (!joint) return;
    std::free(joint->weights);
    std::free(joint->sums);
    std::free(joint);
}

namespace {

// Raises, along digit i (of `radix` states, the last one "unknown", with
// `stride` cells per step), every value's entry to the unknown one's.
void spread_unknown(double* a, long long cells, int radix, long long stride)
{
    const long long block = stride * radix;
    for (long long o = 0; o < cells; o += block)
        for (long long s = 0; s < stride; s++) {
            const double u = a[o + (radix - 1) * stride + s];
            for (int v = 0; v + 1 < radix; v++) {
                double& at = a[o + v * stride + s];
                if (at < u) at = u;
            }
        }
}

} // namespace

void dm_joint_cells(const JointTable* joint, const DistTree* tree, double* cells, double* scratch)
{
    const int k = tree->cond_count;
    // The joint table's attribute of each level and its stride there.
    long long joint_stride[JOINT_MAX_ATTS];
    long long stride = 1;
    for (int j = joint->m - 1; j >= 0; j--) {
        joint_stride[j] = stride;
        stride *= joint->counts[j] + 1;
    }
    long long level_stride[JOINT_MAX_ATTS]; // of each level in the joint table
    int counts[JOINT_MAX_ATTS];
    for (int i = 0; i <= k; i++) {
        counts[i] = tree->levels[i].count;
        for (int j = 0; j < joint->m; j++)
            if (joint->index[j] == tree->levels[i].attribute->index) level_stride[i] = joint_stride[j];
    }
    if (joint->kind == JOINT_POSS) {
        // The degrees in the tree's order with the "unknown" states (level
        // 0 the most significant digit), spread over every completion of
        // the unknown values, the unknown states then left out.
        long long tree_stride[JOINT_MAX_ATTS];
        long long all = 1;
        for (int i = k; i >= 0; i--) {
            tree_stride[i] = all;
            all *= counts[i] + 1;
        }
        int state[JOINT_MAX_ATTS] = {};
        long long from = 0;
        for (long long c = 0; c < all; c++) {
            if (c > 0) { // next combination, the leaf level fastest
                int i = k;
                for (; i >= 0 && state[i] == counts[i]; i--) {
                    from -= state[i] * level_stride[i];
                    state[i] = 0;
                }
                state[i]++;
                from += level_stride[i];
            }
            scratch[c] = joint->weights[from];
        }
        for (int i = 0; i <= k; i++) spread_unknown(scratch, all, counts[i] + 1, tree_stride[i]);
        for (int i = 0; i <= k; i++) level_stride[i] = tree_stride[i];
    }
    const double* source = joint->kind == JOINT_POSS ? scratch : joint->weights;
    int state[JOINT_MAX_ATTS] = {};
    long long from = 0;
    const long long total = dm_dense_cells(tree);
    for (long long c = 0; c < total; c++) {
        if (c > 0) { // next combination of values, the leaf level fastest
            int i = k;
            for (; i >= 0 && state[i] + 1 == counts[i]; i--) {
                from -= state[i] * level_stride[i];
                state[i] = 0;
            }
            state[i]++;
            from += level_stride[i];
        }
        cells[c] = joint->kind == JOINT_FIXED ? dm_joint_fixed_value(joint->sums[from], joint->exponent) : source[from];
    }
}
