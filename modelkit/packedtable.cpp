// Packed tables: blocks of records of one or two bytes per value, and the
// reduction by packed keys (partitioned on the keys' leading bits, the
// parts sorted and merged on all cores).
#include "modelkit/packedtable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modelkit/owners.h"
#include "modelkit/recordcode.h"
#include "modelkit/threads.h"

namespace {

// The largest weight the std::uint32_t weight array of a block can hold; packed_add refuses a
// record above it.
constexpr double MAX_WEIGHT = 4294967295.0;             // 2^32 - 1
constexpr std::uint64_t MAX_TOTAL = std::uint64_t(1) << 53; // sums below stay exact as doubles
constexpr std::size_t FIRST_ROWS = 4096;                // rows of a block's first allocation
constexpr int MAX_KEY_WORDS = 64; // keys of up to 4,096 bits
constexpr int FIXED_ELEM_WORDS = 5; // elements up to this long are sorted in place
// At most 2^11 = 2,048 parts. Every slice keeps one counter per part, so a larger value multiplies
// the size of the counter array in reduce.
constexpr int PARTITION_BITS = 11;
constexpr std::size_t SLICE_ROWS = std::size_t(1) << 16; // rows per slice of the key passes, at most

std::size_t row_size(const PackedTable* table, const PackedBlock& b)
{
    return static_cast<std::size_t>(table->width) * static_cast<std::size_t>(b.bytes);
}

// The stored value (id + 1, 0 unknown) of attribute k of row i.
inline unsigned stored(const PackedTable* table, const PackedBlock& b, std::size_t i, int k)
{
    // Rows lie one after another, their values in attribute order. With a width of 3, attribute 1
    // of row 2 is cell 7, which in a two-byte block lies at bytes 14 and 15. The two bytes are
    // copied because rows is a plain byte buffer.
    std::size_t at = i * static_cast<std::size_t>(table->width) + static_cast<std::size_t>(k);
    if (b.bytes == 1) return b.rows[at];
    std::uint16_t v;
    std::memcpy(&v, b.rows + 2 * at, 2);
    return v;
}

// The value is cut to the block's cell size without a check, so the caller widens the block first
// when v may not fit, as packed_renumber does.
inline void store(const PackedTable* table, PackedBlock* b, std::size_t i, int k, unsigned v)
{
    std::size_t at = i * static_cast<std::size_t>(table->width) + static_cast<std::size_t>(k);
    if (b->bytes == 1) {
        b->rows[at] = static_cast<unsigned char>(v);
    } else {
        std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(b->rows + 2 * at, &w, 2);
    }
}

// Makes room for one more record, doubling the capacity from FIRST_ROWS: 4,096, 8,192, 16,384. On
// failure the records and the capacity stay as they were.
bool grow_block(const PackedTable* table, PackedBlock* b)
{
    if (b->count < b->cap) return true;
    std::size_t cap = b->cap ? 2 * b->cap : FIRST_ROWS;
    std::size_t size = row_size(table, *b);
    if (size && cap > SIZE_MAX / size) return false;
    // A row size of 0 still asks for one byte, so that a null result can only mean that memory ran
    // out.
    void* rows = std::realloc(b->rows, size ? cap * size : 1);
    if (!rows) return false;
    b->rows = static_cast<unsigned char*>(rows);
    // The weight array, once there, has to follow the capacity of the rows, because packed_add
    // writes both at index count.
    if (b->weights) {
        void* w = std::realloc(b->weights, cap * sizeof(std::uint32_t));
        if (!w) return false; // the larger row block is kept; cap stays
        b->weights = static_cast<std::uint32_t*>(w);
    }
    b->cap = cap;
    return true;
}

// One byte per value to two.
bool widen_block(const PackedTable* table, PackedBlock* b)
{
    // The new rows are sized by the capacity, not by the count, so that cap stays true for the
    // widened block.
    std::size_t cells = b->cap * static_cast<std::size_t>(table->width);
    if (cells > SIZE_MAX / 2) return false;
    unsigned char* rows = static_cast<unsigned char*>(std::malloc(cells ? 2 * cells : 1));
    if (!rows) return false;
    // Only finished records are copied. The one packed_add is just writing lies behind them and is
    // written again there in two bytes.
    for (std::size_t c = 0; c < b->count * static_cast<std::size_t>(table->width); c++) {
        std::uint16_t v = b->rows[c];
        std::memcpy(rows + 2 * c, &v, 2);
    }
    std::free(b->rows);
    b->rows = rows;
    b->bytes = 2;
    return true;
}

// Called for the first weight other than 1. The records already in the block all weighed 1, or the
// array would exist, so they are filled in as 1.
bool start_weights(PackedBlock* b)
{
    b->weights = static_cast<std::uint32_t*>(std::malloc((b->cap ? b->cap : 1) * sizeof(std::uint32_t)));
    if (!b->weights) return false;
    for (std::size_t i = 0; i < b->count; i++) b->weights[i] = 1;
    return true;
}

// The block is reset as well as freed: packed_move_to_table may stop half way with block_count
// unchanged, and the destructor then visits the freed blocks once more.
void free_block(PackedBlock* b)
{
    std::free(b->rows);
    std::free(b->weights);
    *b = PackedBlock{};
}

// Setting the pointers to null makes a second call harmless; after a failed sort both reduce and
// reduce_records call this.
void free_keys(PackedTable* table)
{
    std::free(table->keys);
    std::free(table->runs);
    table->keys = nullptr;
    table->runs = nullptr;
}

// --- keys ---

// Places the attributes' fields into key words, the record code of the
// stored values (modelkit/recordcode.h): the first attribute in the
// highest bits of the first word, a field never spanning two words.
// Returns 0 with the number of words in *words, or ERR_NO_MEMORY.
int plan_fields(PackedTable* table, int* words)
{
    const std::size_t n = static_cast<std::size_t>(table->width > 0 ? table->width : 1);
    // A reduction that failed earlier may have left its plan here.
    std::free(table->fields);
    table->fields = static_cast<RecordField*>(std::malloc(n * sizeof(RecordField)));
    if (!table->fields) return ERR_NO_MEMORY;
    for (int k = 0; k < table->width; k++) {
        table->fields[k] = RecordField{};
        // The field width follows from the number of values the attribute has now, so the ids in
        // the blocks must already be final when the keys are planned.
        table->fields[k].bits = record_nominal_bits(table->set->atts[k]->valcnt);
    }
    *words = 0;
    // The number of words is not limited here; reduce_records compares it with MAX_KEY_WORDS
    // before any key is built.
    record_place_fields(table->fields, table->width, 64, INT_MAX, words);
    return 0;
}

// A run of records [begin, end) of one block, the unit of work handed to a thread.
struct Slice {
    int block;
    std::size_t begin, end;
};

// The key words of row i of a block into key (key_words words).
inline void make_key(const PackedTable* table, const PackedBlock& b, std::size_t i, std::uint64_t* key)
{
    // The words are cleared first because the fields are or'ed into them. A field of 0 bits takes
    // no room in the key and is skipped.
    for (int w = 0; w < table->key_words; w++) key[w] = 0;
    for (int k = 0; k < table->width; k++) {
        const RecordField& f = table->fields[k];
        if (f.bits) key[f.word] |= record_field_code(f, stored(table, b, i, k));
    }
}

// The part a key belongs to. With 11 bits the word is shifted right by 53, which gives 0 to 2,047.
// No bits means a single part and needs its own case, since shifting a 64-bit word by 64 is
// undefined.
inline std::uint64_t leading_bits(std::uint64_t word0, int pbits)
{
    return pbits ? word0 >> (64 - pbits) : 0;
}

// Compares the first kw words as unsigned numbers, the first word deciding first. A weight behind
// them does not take part, so records that differ in weight alone count as equal.
template <int E>
bool key_less(const std::array<std::uint64_t, E>& x, const std::array<std::uint64_t, E>& y, int kw)
{
    for (int w = 0; w < kw; w++)
        if (x[static_cast<std::size_t>(w)] != y[static_cast<std::size_t>(w)])
            return x[static_cast<std::size_t>(w)] < y[static_cast<std::size_t>(w)];
    return false;
}

// Sorts the elements [begin, end) of E words by their first kw words and
// merges runs of equal keys to the front: with weights (E = kw + 1) the
// last words are added up; without, the run lengths go to runs. Returns
// the number of distinct keys.
template <int E>
std::size_t sort_merge(std::uint64_t* keys, std::uint32_t* runs, std::size_t begin, std::size_t end, int kw)
{
    using Elem = std::array<std::uint64_t, E>;
    // begin and end count elements, not words, and the same positions index runs. Parts sorted at
    // the same time therefore touch separate stretches of both arrays.
    Elem* a = reinterpret_cast<Elem*>(keys) + begin;
    const std::size_t n = end - begin;
    if (n == 0) return 0;
    std::sort(a, a + n, [kw](const Elem& x, const Elem& y) { return key_less<E>(x, y, kw); });
    const bool weighted = kw < E;
    std::size_t kept = 0;
    std::uint32_t run = 1;
    // The loop goes one step past the last element to close the last run. Keys 3, 5, 5, 8 without
    // weights become 3, 5, 8 with the runs 1, 2, 1, and 3 is returned.
    for (std::size_t i = 1; i <= n; i++) {
        // After sorting, a[kept] is not above a[i], so "not less" means equal.
        if (i < n && !key_less<E>(a[kept], a[i], kw)) {
            if (weighted) a[kept][E - 1] += a[i][E - 1];
            else run++;
            continue;
        }
        if (!weighted) runs[begin + kept] = run;
        run = 1;
        if (i < n) a[++kept] = a[i];
    }
    return kept + 1;
}

// sort_merge for elements of any length: their positions are sorted, and
// the merged elements gathered in a copy of the part (may throw
// std::bad_alloc).
std::size_t sort_merge_wide(std::uint64_t* keys, std::uint32_t* runs, std::size_t begin, std::size_t end, int kw, int e)
{
    // The positions in order are 32-bit numbers, which suffices because reduce_records turns away
    // tables of more than INT32_MAX records.
    const std::size_t n = end - begin, ew = static_cast<std::size_t>(e);
    if (n == 0) return 0;
    std::uint64_t* a = keys + begin * ew;
    auto compare = [kw](const std::uint64_t* x, const std::uint64_t* y) {
        for (int w = 0; w < kw; w++)
            if (x[w] != y[w]) return x[w] < y[w] ? -1 : 1;
        return 0;
    };
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; i++) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return compare(a + x * ew, a + y * ew) < 0;
    });
    std::vector<std::uint64_t> merged(n * ew);
    const bool weighted = kw < e;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; i++) {
        const std::uint64_t* x = a + order[i] * ew;
        // Unlike in sort_merge, kept is here the number of elements already gathered, so the
        // latest is element kept - 1 and its weight is the word right before kept * ew.
        if (kept > 0 && compare(&merged[(kept - 1) * ew], x) == 0) {
            if (weighted) merged[kept * ew - 1] += x[ew - 1];
            else runs[begin + kept - 1]++;
            continue;
        }
        std::memcpy(&merged[kept * ew], x, ew * sizeof(std::uint64_t));
        if (!weighted) runs[begin + kept] = 1;
        kept++;
    }
    std::memcpy(a, merged.data(), kept * ew * sizeof(std::uint64_t));
    return kept;
}

// Picks the sort for the element length, which the in-place version needs as a compile-time
// constant. Longer elements go to sort_merge_wide, the one branch that allocates.
std::size_t sort_merge_part(std::uint64_t* keys, std::uint32_t* runs, std::size_t begin, std::size_t end, int kw, int e)
{
    switch (e) {
    case 1: return sort_merge<1>(keys, runs, begin, end, kw);
    case 2: return sort_merge<2>(keys, runs, begin, end, kw);
    case 3: return sort_merge<3>(keys, runs, begin, end, kw);
    case 4: return sort_merge<4>(keys, runs, begin, end, kw);
    case FIXED_ELEM_WORDS: return sort_merge<FIXED_ELEM_WORDS>(keys, runs, begin, end, kw);
    default: return sort_merge_wide(keys, runs, begin, end, kw, e);
    }
}

// The value id of attribute k in element i (-1 unknown).
inline int key_value(const PackedTable* table, std::size_t i, int k)
{
    // Undoes the shift by one of the stored values: code 0 becomes -1 for unknown, code 1 becomes
    // id 0.
    const std::uint64_t* key = table->keys + i * static_cast<std::size_t>(table->elem_words);
    return static_cast<int>(record_field_value(table->fields[k], key)) - 1;
}

inline std::uint64_t key_weight(const PackedTable* table, std::size_t i)
{
    // An unweighted table has run lengths, where the number of equal records is the weight. A
    // weighted one has no runs and keeps the sum in the word behind the key.
    if (table->runs) return table->runs[i];
    return table->keys[i * static_cast<std::size_t>(table->elem_words) + static_cast<std::size_t>(table->key_words)];
}

std::vector<Slice> make_slices(const PackedTable* table, std::size_t records, int threads)
{
    // Aims at about four slices per thread, so threads must be at least 1; the added 1 keeps the
    // step above 0. A million records on 4 threads give 62,501 rows per slice; on 1 thread 250,001
    // is cut to SLICE_ROWS.
    std::size_t per = records / (static_cast<std::size_t>(threads) * 4) + 1;
    if (per > SLICE_ROWS) per = SLICE_ROWS;
    std::vector<Slice> slices;
    // A slice stays within one block, and an empty block yields none.
    for (int b = 0; b < table->block_count; b++)
        for (std::size_t at = 0; at < table->blocks[b].count; at += per)
            slices.push_back({b, at, std::min(at + per, table->blocks[b].count)});
    return slices;
}

// The reduction proper: 0, or ERR_NO_MEMORY (may throw std::bad_alloc from
// its vectors).
int reduce(PackedTable* table, int threads)
{
    const std::size_t n = packed_records(table);
    const int kw = table->key_words, e = table->elem_words;
    int pbits = 0;
    // Adds up the field bits in the first word, which are its highest. Fields of 3 and 4 bits give
    // 7 bits and 128 parts; a sum above PARTITION_BITS is cut to it.
    for (int k = 0; k < table->width && table->fields[k].word == 0; k++) pbits += table->fields[k].bits;
    if (pbits > PARTITION_BITS) pbits = PARTITION_BITS;
    const std::size_t parts = std::size_t(1) << pbits;
    std::vector<Slice> slices = make_slices(table, n, threads);
    const std::size_t ns = slices.size();
    // One row of counters per slice, one counter per part. They hold counts after pass 1 and,
    // after the summing below, the position where the slice writes its next element of that part.
    std::vector<std::size_t> at(ns * parts, 0);
    // Pass 1: the partition counts of every slice.
    run_parts(static_cast<int>(ns), threads, [&](int s) {
        const Slice& sl = slices[static_cast<std::size_t>(s)];
        const PackedBlock& b = table->blocks[sl.block];
        std::uint64_t key[MAX_KEY_WORDS];
        // Each slice counts in its own row, so the threads need no lock.
        std::size_t* c = &at[static_cast<std::size_t>(s) * parts];
        for (std::size_t i = sl.begin; i < sl.end; i++) {
            make_key(table, b, i, key);
            c[leading_bits(key[0], pbits)]++;
        }
    });
    std::vector<std::size_t> part_begin(parts + 1, 0);
    std::size_t pos = 0;
    // Turns counts into positions, part by part and within a part slice by slice. If two slices
    // count 2 and 3 records for part 0 and 1 and 4 for part 1, they start at 0 and 2 in part 0 and
    // at 5 and 6 in part 1, and part_begin becomes 0, 5, 10.
    for (std::size_t p = 0; p < parts; p++) {
        part_begin[p] = pos;
        for (std::size_t s = 0; s < ns; s++) {
            std::size_t c = at[s * parts + p];
            at[s * parts + p] = pos;
            pos += c;
        }
    }
    part_begin[parts] = pos;
    std::uint64_t* keys = table->keys;
    // Pass 2: every row's element at its place in its part.
    run_parts(static_cast<int>(ns), threads, [&](int s) {
        const Slice& sl = slices[static_cast<std::size_t>(s)];
        const PackedBlock& b = table->blocks[sl.block];
        std::size_t* c = &at[static_cast<std::size_t>(s) * parts];
        std::uint64_t key[MAX_KEY_WORDS + 1];
        for (std::size_t i = sl.begin; i < sl.end; i++) {
            make_key(table, b, i, key);
            // One weighted block makes the whole table weighted, so blocks without weights supply
            // a 1 for each record.
            if (e > kw) key[kw] = b.weights ? b.weights[i] : 1;
            // The key must come out as in pass 1: the counts made there reserve exactly the places
            // used here, and no two slices share one.
            std::size_t to = c[leading_bits(key[0], pbits)]++;
            std::memcpy(keys + to * static_cast<std::size_t>(e), key, static_cast<std::size_t>(e) * sizeof(std::uint64_t));
        }
    });
    std::vector<std::size_t> kept(parts, 0); // the last allocation that may fail
    // From here on the records exist only as elements in keys, so a failure in the sort below
    // loses them.
    for (int b = 0; b < table->block_count; b++) free_block(&table->blocks[b]);
    table->block_count = 0;
    // Equal keys have equal leading bits and so fall into the same part, which lets the parts be
    // merged independently. The flag is atomic because several threads may set it.
    std::atomic<bool> failed{false};
    run_parts(static_cast<int>(parts), threads, [&](int p) {
        const std::size_t at = static_cast<std::size_t>(p);
        if (no_memory_status([&] {
                kept[at] = sort_merge_part(keys, table->runs, part_begin[at], part_begin[at + 1], kw, e);
                return 0;
            }) < 0)
            failed = true;
    });
    if (failed) {
        free_keys(table);
        return ERR_NO_MEMORY;
    }
    // The parts' distinct elements moved up behind each other.
    std::size_t d = 0;
    // Going upwards, d is at most the part's begin, so no part still to be moved is overwritten.
    // If part 0 keeps 2 elements and part 1 begins at 5 and keeps 4, elements 5 to 8 move to 2 to
    // 5; the ranges overlap, hence memmove. As the parts ascend by leading bits, the result is
    // sorted by the whole key.
    for (std::size_t p = 0; p < parts; p++) {
        const std::size_t from = part_begin[p], k = kept[p];
        if (d != from && k) {
            std::memmove(keys + d * static_cast<std::size_t>(e), keys + from * static_cast<std::size_t>(e),
                         k * static_cast<std::size_t>(e) * sizeof(std::uint64_t));
            if (table->runs) std::memmove(table->runs + d, table->runs + from, k * sizeof(std::uint32_t));
        }
        d += k;
    }
    // Failing to shrink is no error: realloc then leaves the old block valid, merely larger than
    // needed.
    void* shrunk = std::realloc(table->keys, (d ? d : 1) * static_cast<std::size_t>(e) * sizeof(std::uint64_t));
    if (shrunk) table->keys = static_cast<std::uint64_t*>(shrunk);
    if (table->runs) {
        shrunk = std::realloc(table->runs, (d ? d : 1) * sizeof(std::uint32_t));
        if (shrunk) table->runs = static_cast<std::uint32_t*>(shrunk);
    }
    // With these two set, packed_records answers with the distinct count instead of summing the
    // blocks, which are gone.
    table->count = d;
    table->reduced = true;
    return 0;
}

} // namespace

PackedTable::~PackedTable()
{
    for (int b = 0; b < block_count; b++) free_block(&blocks[b]);
    free_keys(this);
    std::free(fields);
}

// True only for a set with at least one attribute and all of them nominal, since a row stores
// nothing but value ids.
bool packed_applies(const AttributeSet* set)
{
    for (int k = 0; k < set->count; k++)
        if (set->atts[k]->type != ATT_NOMINAL) return false;
    return set->count > 0;
}

// The width is fixed here and every row offset is computed from it. The set itself is kept by
// pointer and read again when the keys are planned.
void packed_init(PackedTable* table, AttributeSet* set)
{
    table->set = set;
    table->width = set->count;
}

// Returns the new block's index, which the other calls take as block, or -1 when PACKED_MAX_BLOCKS
// are open.
int packed_open_block(PackedTable* table)
{
    if (table->block_count >= PACKED_MAX_BLOCKS) return -1;
    table->blocks[table->block_count] = PackedBlock{};
    return table->block_count++;
}

// Appends the current instance values of source as one record. The record counts only once count
// is raised at the end; an earlier return may leave the block grown, widened or with weights, but
// its records mean the same as before.
int packed_add(PackedTable* table, int block, const AttributeSet* source)
{
    PackedBlock* b = &table->blocks[block];
    const double w = source->record_weight;
    if (w != 1.0 || b->weights) {
        // Written as a negated condition so that NaN fails too. A weight of 0 is accepted and 2.5
        // is refused; passing this test also makes the conversion to an integer below well
        // defined.
        if (!(w >= 0 && w <= MAX_WEIGHT && w == std::floor(w))) return PACKED_UNFIT;
    }
    const std::uint64_t wi = static_cast<std::uint64_t>(w);
    if (b->total + wi >= MAX_TOTAL) return PACKED_UNFIT;
    // Growing comes before starting the weights, so that the new array is made for the final
    // capacity.
    if (!grow_block(table, b)) return ERR_NO_MEMORY;
    if (w != 1.0 && !b->weights && !start_weights(b)) return ERR_NO_MEMORY;
    // The values are written behind the last record before they are
    // checked: that space is the block's own and not yet a record.
    Attribute* const* atts = source->atts;
    const std::size_t width = static_cast<std::size_t>(table->width);
    unsigned any = 0; // all stored values or'ed: above 0xFF when one needs two bytes
    if (b->bytes == 1) {
        unsigned char* row = b->rows + b->count * width;
        for (std::size_t k = 0; k < width; k++) {
            const int v = atts[k]->inst.n;
            // Unknown is stored as 0 and id n as n + 1: id 254 becomes 255 and still fits one
            // byte, id 255 becomes 256 and does not.
            const unsigned s = v < 0 ? 0u : static_cast<unsigned>(v) + 1;
            row[k] = static_cast<unsigned char>(s);
            any |= s;
        }
        // The or of all values exceeds 0xFF exactly when one of them does. Above 0xFFFF widening
        // would be wasted, as the record is refused below.
        if (any > 0xFF && any <= 0xFFFF && !widen_block(table, b)) return ERR_NO_MEMORY;
    }
    // Not an else branch: a block widened just now comes here too, and the row whose values were
    // cut to one byte is written again in full.
    if (b->bytes == 2) {
        unsigned char* row = b->rows + 2 * b->count * width;
        for (std::size_t k = 0; k < width; k++) {
            const int v = atts[k]->inst.n;
            const unsigned s = v < 0 ? 0u : static_cast<unsigned>(v) + 1;
            const std::uint16_t u = static_cast<std::uint16_t>(s);
            std::memcpy(row + 2 * k, &u, 2);
            any |= s;
        }
    }
    if (any > 0xFFFF) return PACKED_UNFIT;
    if (b->weights) b->weights[b->count] = static_cast<std::uint32_t>(wi);
    b->count++;
    b->total += wi;
    return 0;
}

// Ids below base stay, and id base + j becomes map[j]. With base 3 and map {7, 3}, id 3 turns into
// 7 and id 4 into 3. Every stored id must lie below base + added, because map is read without a
// check.
int packed_renumber(PackedTable* table, int block, int k, int base, const int* map, int added)
{
    PackedBlock* b = &table->blocks[block];
    int high = base + added; // every new id is below it
    for (int j = 0; j < added; j++)
        if (map[j] + 1 > high) high = map[j] + 1;
    // Both failures return before a value is changed, so the block still holds its old ids.
    if (high > 0xFFFF) return PACKED_UNFIT;
    if (high > 0xFF && b->bytes == 1 && !widen_block(table, b)) return ERR_NO_MEMORY;
    for (std::size_t i = 0; i < b->count; i++) {
        const unsigned s = stored(table, *b, i, k);
        // The stored value is the id plus 1, so s > base selects ids from base up and leaves
        // unknown (0) alone. With base 3, a stored 4 reads map[0] and is replaced by map[0] + 1.
        // Each cell is rewritten once, so ids that swap places do not interfere.
        if (s > static_cast<unsigned>(base)) store(table, b, i, k, static_cast<unsigned>(map[s - 1 - static_cast<unsigned>(base)]) + 1);
    }
    return 0;
}

// values needs room for one entry per attribute of the table; an unknown value comes out as -1.
void packed_record(const PackedTable* table, int block, std::size_t i, AttValue* values, double* weight)
{
    const PackedBlock& b = table->blocks[block];
    for (int k = 0; k < table->width; k++) values[k].n = static_cast<int>(stored(table, b, i, k)) - 1;
    *weight = b.weights ? b.weights[i] : 1.0;
}

void packed_record_to_instances(const PackedTable* table, int block, std::size_t i, AttributeSet* set)
{
    const PackedBlock& b = table->blocks[block];
    for (int k = 0; k < table->width; k++) set->atts[k]->inst.n = static_cast<int>(stored(table, b, i, k)) - 1;
    set->record_weight = b.weights ? b.weights[i] : 1.0;
}

void packed_drop_blocks(PackedTable* table, int from)
{
    for (int b = from; b < table->block_count; b++) free_block(&table->blocks[b]);
    // The test keeps a from beyond the last block from raising the count.
    if (from < table->block_count) table->block_count = from;
}

std::size_t packed_records(const PackedTable* table)
{
    if (table->reduced) return table->count;
    std::size_t n = 0;
    for (int b = 0; b < table->block_count; b++) n += table->blocks[b].count;
    return n;
}

std::uint64_t packed_total(const PackedTable* table)
{
    // After the reduction the blocks no longer exist, so the sum saved by reduce_records is
    // returned.
    if (table->reduced) return table->total;
    std::uint64_t t = 0;
    for (int b = 0; b < table->block_count; b++) t += table->blocks[b].total;
    return t;
}

namespace {

// A tuple of the table's set added to the tuple table, its values and
// weight set by fill(values, &weight).
template <class Fill>
int add_tuple(TupleTable* tuples, const Fill& fill)
{
    Tuple* t = tuple_create(tuples->set, 0);
    if (!t) return ERR_NO_MEMORY;
    fill(t->values, &t->weight);
    t->second_weight = t->weight;
    if (table_add(tuples, t) < 0) {
        // A tuple the table did not take still belongs to this function.
        tuple_delete(t);
        return ERR_NO_MEMORY;
    }
    return 0;
}

} // namespace

// Frees each block as soon as its records are copied, so the two copies overlap by one block at
// most. After a failure the tuple table holds the records moved so far.
int packed_move_to_table(PackedTable* table, TupleTable* tuples)
{
    for (int b = 0; b < table->block_count; b++) {
        for (std::size_t i = 0; i < table->blocks[b].count; i++) {
            auto fill = [table, b, i](AttValue* values, double* weight) { packed_record(table, b, i, values, weight); };
            if (add_tuple(tuples, fill) < 0) return ERR_NO_MEMORY;
        }
        free_block(&table->blocks[b]);
    }
    table->block_count = 0;
    return 0;
}

int packed_view_table(PackedTable* table, TupleTable* tuples, unsigned char** block, int threads)
{
    const std::size_t n = packed_records(table);
    *block = nullptr;
    // The size of a tuple with its values, rounded up to the alignment of Tuple so that the next
    // one in the block is aligned too: 44 bytes at an alignment of 8 become 48.
    const std::size_t stride = (sizeof(Tuple) + static_cast<std::size_t>(table->width) * sizeof(AttValue)
                                + alignof(Tuple) - 1) / alignof(Tuple) * alignof(Tuple);
    if (n > static_cast<std::size_t>(INT32_MAX) - 1 || n > SIZE_MAX / stride) return ERR_NO_MEMORY;
    if (n == 0) return 0;
    MallocPtr<unsigned char> owned(static_cast<unsigned char*>(std::malloc(n * stride)));
    unsigned char* mem = owned.get();
    if (!mem || table_resize(tuples, static_cast<int>(n)) < 0) return ERR_NO_MEMORY;
    std::vector<Slice> slices;
    std::vector<std::size_t> first; // per block: the position of its first record
    if (no_memory_status([&] {
            slices = make_slices(table, n, threads > 0 ? threads : 1);
            std::size_t at = 0;
            for (int b = 0; b < table->block_count; b++) {
                first.push_back(at);
                at += table->blocks[b].count;
            }
            return 0;
        }) < 0)
        return ERR_NO_MEMORY;
    run_parts(static_cast<int>(slices.size()), threads, [&](int s) {
        const Slice& sl = slices[static_cast<std::size_t>(s)];
        for (std::size_t i = sl.begin; i < sl.end; i++) {
            // A record's place follows from its block's first position and its row, so threads can
            // fill tuples in any order. After a block of 3 records, record 2 of the next block is
            // tuple 5.
            Tuple* t = reinterpret_cast<Tuple*>(mem + (first[static_cast<std::size_t>(sl.block)] + i) * stride);
            t->set = tuples->set;
            t->table = nullptr;
            t->index = -1;
            t->size = table->width;
            packed_record(table, sl.block, i, t->values, &t->weight);
            t->second_weight = t->weight;
        }
    });
    // Adding changes the one shared tuple table and so runs on a single thread, in record order.
    for (std::size_t i = 0; i < n; i++) table_add(tuples, reinterpret_cast<Tuple*>(mem + i * stride)); // room made above
    // The packed records are released after the last step that can fail; on an error return they
    // are still complete.
    packed_drop_blocks(table, 0);
    // The tuples are pieces of a single allocation and must not be freed one by one. The caller
    // receives that allocation in *block and has to keep it as long as the tuples are used.
    tuples->delete_fn = nullptr;
    *block = owned.release();
    return 0;
}

namespace {

// packed_reduce on a table not yet reduced.
int reduce_records(PackedTable* table, int threads)
{
    const std::size_t n = packed_records(table);
    const std::uint64_t total = packed_total(table);
    // Run lengths and sort positions are 32-bit, and a total below 2^53 keeps each merged weight
    // exact as a double. packed_add checked the total per block; this checks the sum over all
    // blocks.
    if (n > static_cast<std::size_t>(INT32_MAX) || total >= MAX_TOTAL) return PACKED_UNFIT;
    bool weighted = false;
    for (int b = 0; b < table->block_count; b++) weighted = weighted || table->blocks[b].weights;
    int kw = 0;
    if (plan_fields(table, &kw) < 0) return ERR_NO_MEMORY;
    if (kw > MAX_KEY_WORDS) return PACKED_UNFIT;
    table->key_words = kw;
    // A weighted element has one word more than its key, and the difference between the two
    // lengths is how the sort functions recognise weights.
    table->elem_words = kw + (weighted ? 1 : 0);
    const std::size_t words = (n ? n : 1) * static_cast<std::size_t>(table->elem_words);
    table->keys = static_cast<std::uint64_t*>(std::malloc(words * sizeof(std::uint64_t)));
    if (!weighted) table->runs = static_cast<std::uint32_t*>(std::malloc((n ? n : 1) * sizeof(std::uint32_t)));
    if (!table->keys || (!weighted && !table->runs)) {
        free_keys(table);
        return ERR_NO_MEMORY;
    }
    table->total = total;
    if (threads < 1) threads = 1;
    // Before the blocks are released only the vectors allocate: memory
    // running out leaves the table as it was but for the keys.
    const int r = no_memory_status([&] { return reduce(table, threads); });
    if (r < 0) free_keys(table);
    return r;
}

} // namespace

// A table already reduced is not worked on again. *count is set on success only.
int packed_reduce(PackedTable* table, int threads, std::size_t* count)
{
    const int r = table->reduced ? 0 : reduce_records(table, threads);
    if (r == 0) *count = table->count;
    return r;
}

// Needs a reduced table. Column k begins at values + k * count. The returned weights reuse the
// allocation of the keys, so the caller frees them with std::free and the table has no keys
// afterwards.
double* packed_write_columns(PackedTable* table, signed char* values, int threads)
{
    const std::size_t d = table->count;
    const int width = table->width;
    const int ranges = threads > 1 && d >= SLICE_ROWS ? threads * 4 : 1;
    run_parts(ranges, threads, [&](int r) {
        // Neighbouring ranges share their boundary, so no element is skipped or done twice:
        // 100,000 elements on 4 threads make 16 ranges of 6,250.
        const std::size_t from = d * static_cast<std::size_t>(r) / static_cast<std::size_t>(ranges);
        const std::size_t to = d * static_cast<std::size_t>(r + 1) / static_cast<std::size_t>(ranges);
        for (int k = 0; k < width; k++) {
            signed char* col = values + static_cast<std::size_t>(k) * d;
            for (std::size_t i = from; i < to; i++) {
                const int v = key_value(table, i, k);
                // Ids above 127 all become 127 and can no longer be told apart; unknown stays -1.
                col[i] = static_cast<signed char>(v > 127 ? 127 : v);
            }
        }
    });
    // The weights in place of the keys: weight i lies in front of element i
    // or on its first word, which has been read by then.
    for (std::size_t i = 0; i < d; i++) {
        // The order must be ascending: with elements of two words, weight 1 overwrites the second
        // word of element 0, which was read one step earlier.
        const double w = static_cast<double>(key_weight(table, i));
        std::memcpy(table->keys + i, &w, sizeof w);
    }
    void* shrunk = std::realloc(table->keys, (d ? d : 1) * sizeof(double));
    double* weights = static_cast<double*>(shrunk ? shrunk : static_cast<void*>(table->keys));
    // Cleared before free_keys, which would otherwise release the block being returned.
    table->keys = nullptr;
    free_keys(table);
    return weights;
}

// Turns each distinct element of a reduced table into one tuple carrying the summed weight. The
// keys are released on success; after a failure they remain and the tuple table is partly filled.
int packed_reduced_to_table(PackedTable* table, TupleTable* tuples)
{
    for (std::size_t i = 0; i < table->count; i++) {
        auto fill = [table, i](AttValue* values, double* weight) {
            for (int k = 0; k < table->width; k++) values[k].n = key_value(table, i, k);
            *weight = static_cast<double>(key_weight(table, i));
        };
        if (add_tuple(tuples, fill) < 0) return ERR_NO_MEMORY;
    }
    free_keys(table);
    return 0;
}

// The largest number of values of any attribute, 0 for an empty set. As ids start at 0, the
// highest id is one less.
int packed_max_values(const AttributeSet* set)
{
    int high = 0;
    for (int k = 0; k < set->count; k++)
        if (set->atts[k]->valcnt > high) high = set->atts[k]->valcnt;
    return high;
}
