// Joint tables. A dense tree's counts depend only on how many tuples of
// each weight take each path through it, and the path of a tuple depends
// only on its values of the tree's attributes (a value beyond a level's
// values stops the path as an unknown one does). So the joint table of the
// attributes holds all a tree needs: per value combination the sum of the
// weights and the highest tuple index (the first tuple counted, as the
// counting runs from the last tuple to the first). With whole weights whose
// sums stay exact, summing by cells instead of tuple by tuple gives the
// same doubles, and trees over the same attributes share one pass.
//
// The same holds between joint tables: the table of a set is the table of
// the set with one attribute more, summed over that attribute's states
// (weights added, highest tuples' maximum taken), exactly. So only the
// tables that no larger one gives are counted over the tuples; the others
// are derived (at -c2 the pairs and triples from the 4-sets).
//
// Fractional weights: the sums of the cells are kept exactly, as integers
// in units of the largest power of two that divides every weight
// (JOINT_FIXED); the tree's counts and totals are these sums rounded once,
// so they are the same whichever tables they are derived from and however
// the work is shared, and differ from the tuple-by-tuple sums at most by
// those sums' rounding. Possibilistic trees take the largest weight of the
// tuples instead of the sum (JOINT_POSS): maxima are exact in any order.
#include "modelkit/jointcount.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modelkit/densecount.h"

namespace {

constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53
constexpr double WORD_LIMIT = 4294967296.0;        // 2^32

// A set of attributes with their value counts, ascending by index.
using JointKey = std::vector<int>; // index, count, index, count, ...

void joint_delete(JointTable* joint)
{
    if (!joint) return;
    std::free(joint->weights);
    std::free(joint->sums);
    std::free(joint->last);
    std::free(joint);
}

struct JointDelete {
    void operator()(JointTable* joint) const { joint_delete(joint); }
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
    joint->last = static_cast<int*>(std::malloc(cells * sizeof(int)));
    if (!(joint->weights || joint->sums) || !joint->last) return nullptr; // the owner frees what was made
    for (std::size_t c = 0; c < cells; c++) joint->last[c] = -1;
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
    return sizeof(JointTable) + static_cast<std::size_t>(joint->cells) * (cell + sizeof(int));
}

const signed char* column(const CountValues* packed, int index)
{
    return packed->values + static_cast<std::size_t>(index) * static_cast<std::size_t>(packed->count);
}

// The state of a packed value on a level of `count` values: the value, or
// `count` ("stop") for an unknown value or one beyond the level's values.
inline unsigned state_of(signed char value, unsigned count)
{
    const unsigned v = static_cast<unsigned>(static_cast<int>(value));
    return v < count ? v : count;
}

// --- counting over the tuples, wide cells -------------------------------------------

// Counts all packed tuples into the joint table, the first tuple first (the
// sums are exact in any order, and the last store of a cell's index is its
// highest tuple). The reduced table is sorted, so neighbouring tuples often
// fall into the same cell: LANES copies of the cells, tuple t counted into
// copy t % LANES, keep the additions from waiting on each other; the copies
// are summed at the end. For totals of 2^32 and more (count_group counts
// smaller ones). M > 0: the number of attributes, fixed at compile time.
// Returns 0, or -1 when memory is exhausted.
constexpr int LANES = 4;

template <int M>
int count_wide(const CountValues* packed, JointTable* joint, int first, int end)
{
    constexpr int N = M > 0 ? M : JOINT_MAX_ATTS;
    const int m = M > 0 ? M : joint->m;
    const signed char* cols[N];
    unsigned counts[N];
    unsigned strides[N];
    unsigned stride = 1;
    for (int j = m - 1; j >= 0; j--) {
        cols[j] = column(packed, joint->index[j]);
        counts[j] = static_cast<unsigned>(joint->counts[j]);
        strides[j] = stride;
        stride *= static_cast<unsigned>(joint->counts[j]) + 1;
    }
    const std::size_t cells = static_cast<std::size_t>(joint->cells);
    std::unique_ptr<double, decltype(&std::free)> weights(static_cast<double*>(std::calloc(cells * LANES, sizeof(double))),
                                                          &std::free);
    std::unique_ptr<int, decltype(&std::free)> last(static_cast<int*>(std::malloc(cells * LANES * sizeof(int))), &std::free);
    if (!weights || !last) return -1;
    double* sums = weights.get();
    int* highs = last.get();
    for (std::size_t c = 0; c < cells * LANES; c++) highs[c] = -1;
    const double* w = packed->weights;
    const int n = end;
    auto cell = [&](int t) {
        unsigned c = 0;
        for (int j = 0; j < m; j++) c += state_of(cols[j][t], counts[j]) * strides[j];
        return static_cast<std::size_t>(c) * LANES;
    };
    int t = first;
    for (; t + LANES <= n; t += LANES) {
        for (int l = 0; l < LANES; l++) {
            const std::size_t c = cell(t + l) + static_cast<std::size_t>(l);
            sums[c] += w[t + l];
            highs[c] = t + l;
        }
    }
    for (; t < n; t++) {
        const std::size_t c = cell(t);
        sums[c] += w[t];
        highs[c] = t;
    }
    for (std::size_t c = 0; c < cells; c++) {
        double sum = 0;
        int high = -1;
        for (std::size_t l = 0; l < LANES; l++) {
            sum += sums[c * LANES + l];
            if (highs[c * LANES + l] > high) high = highs[c * LANES + l];
        }
        joint->weights[c] = sum;
        joint->last[c] = high;
    }
    return 0;
}

int count_wide_any(const CountValues* packed, JointTable* joint, int first, int end)
{
    switch (joint->m) {
    case 1: return count_wide<1>(packed, joint, first, end);
    case 2: return count_wide<2>(packed, joint, first, end);
    case 3: return count_wide<3>(packed, joint, first, end);
    case 4: return count_wide<4>(packed, joint, first, end);
    default: return count_wide<0>(packed, joint, first, end);
    }
}

// --- counting over the tuples, cell words -------------------------------------------

// With a total weight below 2^32 a cell is one 64-bit word: the sum of its
// weights in the high half, its latest tuple plus one (0: none) in the low
// half, so that counting a tuple is one load, one addition and one store:
//   word = (word & HIGH) + (weight << 32 | t + 1).
// The tables of a group share all attributes but the last; per block of
// tuples the states of the shared ones are combined once into a code, and
// each table adds only its last attribute. Two tables are counted in one
// loop (their additions overlap), each in LANES copies of its cells (tuple
// i of a block into copy i % LANES) so that neighbours of the sorted table
// falling into one cell do not wait on each other.
constexpr std::uint64_t HIGH = 0xffffffff00000000u;
constexpr int BLOCK = 2048;    // tuples per block: codes, weights and columns stay in the cache
constexpr int GROUP_MAX = 8;   // tables counted in one pass over the tuples

struct Block {
    int begin;                     // first tuple
    int size;                      // tuples
    unsigned code[BLOCK];          // per tuple: the states of the shared attributes, mixed radix
    std::uint32_t weight[BLOCK];   // per tuple: its weight
};

// One table being counted: its last attribute and its words.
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
        const std::uint64_t inc = (static_cast<std::uint64_t>(b.weight[i]) << 32) | static_cast<unsigned>(b.begin + i + 1);
        const unsigned code = b.code[i];
        for (int p = 0; p < P; p++) {
            const std::size_t c = static_cast<std::size_t>(code * (counts[p] + 1) + state_of(cols[p][i], counts[p]));
            std::uint64_t& word = words[p][c * LANES + static_cast<std::size_t>(lane)];
            word = (word & HIGH) + inc;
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

// The codes and weights of the block of tuples from `begin` for tables
// whose first m - 1 attributes are those of `joint`.
void fill_block(const CountValues* packed, const JointTable* joint, int begin, int end, Block* b)
{
    b->begin = begin;
    b->size = end - begin < BLOCK ? end - begin : BLOCK;
    for (int i = 0; i < b->size; i++) b->weight[i] = static_cast<std::uint32_t>(packed->weights[begin + i]);
    fill_codes(packed, joint, begin, b->size, b->code);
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
    for (int begin = first; begin < end; begin += BLOCK) {
        fill_block(packed, tables[0], begin, end, block.get());
        int g = 0;
        for (; g + 2 <= count; g += 2) count_block<2>(*block, passes + g);
        if (g < count) count_block<1>(*block, passes + g);
    }
    for (int g = 0; g < count; g++) {
        JointTable* joint = tables[g];
        for (long long c = 0; c < joint->cells; c++) {
            std::uint64_t sum = 0, high = 0;
            for (std::size_t l = 0; l < LANES; l++) {
                const std::uint64_t word = passes[g].words[static_cast<std::size_t>(c) * LANES + l];
                sum += word >> 32;
                if ((word & ~HIGH) > high) high = word & ~HIGH;
            }
            joint->weights[c] = static_cast<double>(sum);
            joint->last[c] = static_cast<int>(high) - 1;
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
    int* last;              // cells x LANES
};

template <class C, int P>
void cell_block(const CellBlock<C>& b, const CellPass<C>* passes)
{
    const signed char* cols[P];
    unsigned counts[P];
    typename C::Cell* cells[P];
    int* last[P];
    for (int p = 0; p < P; p++) {
        cols[p] = passes[p].col + b.begin;
        counts[p] = passes[p].count;
        cells[p] = passes[p].cells;
        last[p] = passes[p].last;
    }
    auto add = [&](int i, int lane) {
        const unsigned code = b.code[i];
        for (int p = 0; p < P; p++) {
            const std::size_t c = static_cast<std::size_t>(code * (counts[p] + 1) + state_of(cols[p][i], counts[p])) * LANES +
                                  static_cast<std::size_t>(lane);
            C::add(cells[p][c], b.weight[i]);
            last[p][c] = b.begin + i;
        }
    };
    int i = 0;
    for (; i + LANES <= b.size; i += LANES)
        for (int l = 0; l < LANES; l++) add(i + l, l);
    for (; i < b.size; i++) add(i, 0);
}

// Counts the tables of a group (same number of attributes, the same first
// ones) over the packed tuples first .. end-1, the first tuple first, each
// table in LANES copies of its cells that are joined at the end (sums and
// maxima are exact in any order). Returns 0, or -1 when memory is
// exhausted.
template <class C>
int count_cells(const CountValues* packed, JointTable* const* tables, int count, int first, int end)
{
    using Cell = typename C::Cell;
    std::size_t total = 0;
    for (int g = 0; g < count; g++) total += static_cast<std::size_t>(tables[g]->cells) * LANES;
    std::unique_ptr<Cell, decltype(&std::free)> cells(static_cast<Cell*>(std::calloc(total, sizeof(Cell))), &std::free);
    std::unique_ptr<int, decltype(&std::free)> lasts(static_cast<int*>(std::malloc(total * sizeof(int))), &std::free);
    std::unique_ptr<CellBlock<C>, decltype(&std::free)> block(static_cast<CellBlock<C>*>(std::malloc(sizeof(CellBlock<C>))),
                                                              &std::free);
    if (!cells || !lasts || !block) return -1;
    for (std::size_t c = 0; c < total; c++) lasts.get()[c] = -1;
    CellPass<C> passes[GROUP_MAX];
    std::size_t at = 0;
    for (int g = 0; g < count; g++) {
        const int j = tables[g]->m - 1;
        passes[g] = {column(packed, tables[g]->index[j]), static_cast<unsigned>(tables[g]->counts[j]), cells.get() + at,
                     lasts.get() + at};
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
            int high = -1;
            for (std::size_t l = 0; l < LANES; l++) {
                const std::size_t from = static_cast<std::size_t>(c) * LANES + l;
                C::add(cell, passes[g].cells[from]);
                if (passes[g].last[from] > high) high = passes[g].last[from];
            }
            out[c] = cell;
            joint->last[c] = high;
        }
    }
    return 0;
}

// Counts a group of tables of any kind over the tuples first .. end-1.
// words: the total weight allows one word per cell (JOINT_EXACT); narrow:
// every weight is below 2^63 units (JOINT_FIXED).
int count_tables(const CountValues* packed, JointTable* const* tables, int count, bool words, bool narrow, int first,
                 int end)
{
    switch (tables[0]->kind) {
    case JOINT_FIXED:
        return narrow ? count_cells<NarrowFixedCells>(packed, tables, count, first, end)
                      : count_cells<FixedCells>(packed, tables, count, first, end);
    case JOINT_POSS: return count_cells<PossCells>(packed, tables, count, first, end);
    default:
        return words ? count_group(packed, tables, count, first, end) : count_wide_any(packed, tables[0], first, end);
    }
}

// --- deriving from a larger table ------------------------------------------------

// Adds cell c of `from` to cell s of `to` (of the same kind): sums added,
// degrees and last tuples the larger.
inline void add_cell(JointTable* to, long long s, const JointTable* from, long long c)
{
    if (to->kind == JOINT_FIXED)
        to->sums[s] += from->sums[c];
    else if (to->kind == JOINT_POSS)
        PossCells::add(to->weights[s], from->weights[c]);
    else
        to->weights[s] += from->weights[c];
    if (from->last[c] > to->last[s]) to->last[s] = from->last[c];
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

// Runs f(0) .. f(items - 1) on up to `threads` threads (the caller's among
// them), each item on one thread, taken in turn by whichever thread is free;
// returns -1 if any f returned -1. A thread that cannot be started leaves
// the items to the others.
template <class F>
int for_each_item(int items, int threads, const F& f)
{
    std::atomic<int> next{0};
    std::atomic<int> result{0};
    auto work = [&]() {
        for (int i; (i = next.fetch_add(1)) < items;)
            if (f(i) < 0) result = -1;
    };
    if (threads > items) threads = items;
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
        for (int s = 1; s < threads; s++) workers.emplace_back(work);
    } catch (...) {
        // Fewer threads: the started ones and this one take the items.
    }
    work();
    for (std::thread& w : workers) w.join();
    return result;
}

// The key of a tree's attributes; empty when an attribute repeats, or the
// set is too wide or its joint table too large.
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

} // namespace

struct JointCache {
    std::map<JointKey, JointTable*> tables[JOINT_KINDS];  // owned, by kind
    std::set<std::pair<int, int>> attributes[JOINT_KINDS]; // (index, value count) of the tables' attributes
    std::size_t bytes = 0;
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
            for (auto& entry : kind) joint_delete(entry.second);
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
    for (int j = 0; j < kept->m; j++) cache->attributes[kind].emplace(kept->index[j], kept->counts[j]);
}

// Makes the fresh tables that have a source from it, the widest first
// (a source is counted, cached or of the level before), each level in one
// pool of up to `threads` threads.
int derive_levels(const std::vector<JointTable*>& fresh, const std::vector<const JointTable*>& source, int widest,
                  int threads)
{
    int result = 0;
    for (int m = widest; m >= 1 && result == 0; m--) {
        std::vector<std::size_t> level;
        for (std::size_t f = 0; f < fresh.size(); f++)
            if (source[f] && fresh[f]->m == m) level.push_back(f);
        result = for_each_item(static_cast<int>(level.size()), threads, [&](int i) {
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
constexpr long long DERIVE_CELLS = 1 << 17;
constexpr std::size_t COVER_BYTES = std::size_t(128) << 20;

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

// Chooses covers for the tables without a source (in their order, each
// the first cover that gives the most of them) and makes them (empty) into
// covers; the tables they give get them as sources. Returns 0, or -1 when
// memory is exhausted.
int choose_covers(const std::vector<JointTable*>& fresh, const std::set<std::pair<int, int>>& attributes,
                  std::vector<const JointTable*>& source, std::vector<JointPtr>& covers)
{
    std::unordered_map<JointKey, std::size_t, KeyHash> open; // tables without a source, by key
    for (std::size_t f = 0; f < fresh.size(); f++)
        if (!source[f]) open.emplace(joint_key(fresh[f]), f);
    // The table of a key if it has no source yet.
    auto waiting = [&](const JointKey& key) -> std::size_t {
        auto found = open.find(key);
        return (found != open.end() && !source[found->second]) ? found->second : fresh.size();
    };
    std::size_t bytes = 0;
    JointKey wider, best, part;
    for (std::size_t f = 0; f < fresh.size(); f++) {
        if (source[f] || fresh[f]->m >= JOINT_MAX_ATTS) continue;
        const JointKey key = joint_key(fresh[f]);
        int best_gain = 1;
        for (const auto& [index, count] : attributes) {
            if (fresh[f]->cells * (count + 1) > COVER_MAX_CELLS) continue;
            wider = with_attribute(key, index, count);
            if (wider.empty()) continue;
            int gain = 1;
            for (std::size_t j = 0; 2 * j < wider.size(); j++) {
                if (wider[2 * j] == index) continue;
                without_attribute(wider, j, &part);
                if (waiting(part) < fresh.size()) gain++;
            }
            if (gain > best_gain) {
                best_gain = gain;
                best = wider;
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
int fill_tables(const CountValues* packed, const JointScan* scan, const JointCache* cache,
                const std::vector<JointTable*>& fresh, int threads)
{
    if (fresh.empty()) return 0;
    const int kind = fresh[0]->kind;
    std::map<JointKey, const JointTable*> by_key;
    std::set<std::pair<int, int>> attributes;
    if (cache) attributes = cache->attributes[kind];
    int widest = 0;
    for (const JointTable* joint : fresh) {
        by_key.emplace(joint_key(joint), joint);
        for (int j = 0; j < joint->m; j++) attributes.emplace(joint->index[j], joint->counts[j]);
        if (joint->m > widest) widest = joint->m;
    }
    std::vector<const JointTable*> source(fresh.size(), nullptr);
    bool counted = false; // some table is counted over the tuples
    for (std::size_t f = 0; f < fresh.size(); f++) {
        const JointKey key = joint_key(fresh[f]);
        for (const auto& [index, count] : attributes) {
            const JointKey wider = with_attribute(key, index, count);
            if (wider.empty()) continue;
            const JointTable* from = nullptr;
            auto found = by_key.find(wider);
            if (found != by_key.end()) from = found->second;
            else if (cache) {
                auto cached = cache->tables[kind].find(wider);
                if (cached != cache->tables[kind].end()) from = cached->second;
            }
            if (from && (!source[f] || from->cells < source[f]->cells)) source[f] = from;
        }
        if (!source[f]) counted = true;
    }
    if (!counted) return derive_levels(fresh, source, widest, threads);
    // Whole weights of a small total are counted in words.
    bool words = false;
    if (kind == JOINT_EXACT) {
        double total = 0;
        for (int t = 0; t < packed->count; t++) total += packed->weights[t];
        words = total < WORD_LIMIT;
    }
    const bool grouped = words || kind != JOINT_EXACT;
    std::vector<JointPtr> covers;
    if (grouped && choose_covers(fresh, attributes, source, covers) < 0) return -1;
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
    const std::size_t step = grouped ? GROUP_MAX : 1;
    for (const auto& entry : groups) {
        const std::vector<JointTable*>& list = entry.second;
        for (std::size_t g = 0; g < list.size(); g += step)
            items.emplace_back(list.data() + g, static_cast<int>(list.size() - g < step ? list.size() - g : step));
    }
    // With fewer groups than threads, each group's tuples are split into
    // ranges, each counted by a thread of its own into copies of the
    // group's tables (the first into the tables), which are added up
    // afterwards: sums and maxima are exact in any order.
    struct Part {
        std::size_t item;
        JointTable* const* tables;
        int first, end;
    };
    std::vector<Part> parts;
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
    int result = for_each_item(static_cast<int>(parts.size()), threads, [&](int p) {
        const Part& part = parts[static_cast<std::size_t>(p)];
        return count_tables(packed, part.tables, items[part.item].second, words, scan && scan->fixed_narrow,
                            part.first, part.end);
    });
    if (result < 0) return result;
    for (const Part& part : parts) {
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
    if (!packed) return 0;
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
        if (threads <= 0) threads = dm_count_cores();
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
        const signed char* col = packed->values + k * count;
        signed char high = -1;
        for (std::size_t t = 0; t < count; t++) high = col[t] > high ? col[t] : high;
        scan->maxima[k] = high;
    }
    return scan;
}

int dm_joint_kind(const DistTree* tree, const CountValues* packed, const JointScan* scan, int spread)
{
    if (!packed) return -1;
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

int dm_joint_count(const CountValues* packed, const JointScan* scan, JointCache* cache, int kind, DistTree** trees,
                   int count, int threads)
{
    if (count <= 0) return 0;
    const int exponent = kind == JOINT_FIXED ? scan->fixed_exponent : 0;
    try {
        std::map<JointKey, const JointTable*> groups; // the joint table of each set
        std::vector<JointPtr> made;                   // the tables made in this call
        std::vector<const JointTable*> table_of(static_cast<std::size_t>(count), nullptr);
        std::vector<DistTree*> others;                // trees counted one by one
        for (int q = 0; q < count; q++) {
            JointKey key = tree_key(trees[q]);
            if (key.empty()) {
                others.push_back(trees[q]);
                continue;
            }
            auto found = groups.find(key);
            if (found == groups.end()) {
                const JointTable* joint = nullptr;
                if (cache) {
                    auto cached = cache->tables[kind].find(key);
                    if (cached != cache->tables[kind].end()) joint = cached->second;
                }
                if (!joint) {
                    JointPtr table(joint_create(key, kind, exponent));
                    if (!table) return -1;
                    joint = table.get();
                    made.push_back(std::move(table));
                }
                found = groups.emplace(std::move(key), joint).first;
            }
            table_of[static_cast<std::size_t>(q)] = found->second;
        }
        std::vector<JointTable*> fresh;
        for (const JointPtr& joint : made) fresh.push_back(joint.get());
        int result = fill_tables(packed, scan, cache, fresh, threads);
        // Making a tree visits the cells of its table once: a thread is
        // worth starting for DERIVE_CELLS of them.
        long long cells = 0;
        for (const JointTable* joint : table_of)
            if (joint) cells += joint->cells;
        const long long by_work = 1 + cells / DERIVE_CELLS;
        const int derive_threads = by_work < threads ? static_cast<int>(by_work) : threads;
        if (result == 0)
            result = for_each_item(count, derive_threads, [&](int q) {
                const JointTable* joint = table_of[static_cast<std::size_t>(q)];
                if (!joint) return 0;
                return kind == JOINT_POSS ? dm_poss_derive(packed, joint, trees[q]) : dm_dense_derive(packed, joint, trees[q]);
            });
        if (result == 0 && !others.empty())
            result = dm_dense_count(packed, others.data(), static_cast<int>(others.size()));
        if (result == 0) {
            try {
                for (JointPtr& joint : made) cache_keep(cache, joint);
            } catch (const std::bad_alloc&) {
                // Not kept: later batches count them again.
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
