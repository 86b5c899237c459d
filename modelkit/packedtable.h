// Packed tables: the records of a table whose attributes are all nominal,
// one or two bytes per value in a few large blocks instead of a tuple per
// record, and their reduction to distinct records by sorting packed keys.
//
// A packed table holds what a tuple table read from the same file holds:
// the same values with the same ids (each stored as id + 1, 0 for an
// unknown value), the same weights, and after packed_reduce the distinct
// records in the order table_reduce leaves them (ascending by
// tuple_compare) with their summed weights. Weights are whole numbers
// from 0 to 2^32 - 1 whose total stays below 2^53, so that every sum of
// them is exact in any order; a record outside these bounds cannot be
// packed (packed_add says so, and the records read so far can be moved to
// a tuple table with packed_move_to_table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modelkit/attset.h"
#include "modelkit/errcodes.h"
#include "modelkit/recordcode.h"
#include "modelkit/tuples.h"

// Blocks of records: a sequential reading fills one, each chunk of a
// parallel reading fills its own.
constexpr int PACKED_MAX_BLOCKS = 80;

struct PackedBlock {
    unsigned char* rows = nullptr;     // count x width values of `bytes` bytes each
    std::uint32_t* weights = nullptr;  // count weights, or null while every weight is 1
    std::size_t count = 0;
    std::size_t cap = 0;               // rows allocated
    std::uint64_t total = 0;           // sum of the weights
    int bytes = 1;                     // 1 or 2 bytes per value
};

struct PackedTable {
    AttributeSet* set = nullptr; // not owned
    int width = 0;               // values per record (the set's count when made)
    PackedBlock blocks[PACKED_MAX_BLOCKS];
    int block_count = 0;
    // After packed_reduce: the distinct records as elements of elem_words
    // words in ascending order: key_words words of key (attribute 0 in the
    // highest bits of the first word), then, when a block had weights, the
    // summed weight; without weights their numbers are in `runs`.
    std::size_t count = 0;       // distinct records
    std::uint64_t total = 0;     // sum of the weights
    std::uint64_t* keys = nullptr;
    std::uint32_t* runs = nullptr;
    int key_words = 0;
    int elem_words = 0;
    RecordField* fields = nullptr; // per attribute: its field in the keys (a record code)
    bool reduced = false;

    PackedTable() = default;
    PackedTable(const PackedTable&) = delete;
    PackedTable& operator=(const PackedTable&) = delete;
    ~PackedTable();
};

// Results of packed_add, packed_renumber and packed_reduce besides 0 and
// ERR_NO_MEMORY: the records cannot be packed or reduced so (a weight, a
// value beyond 65,534 ids; too many records, too long keys). A status,
// never a count: the calls that count write the count elsewhere.
constexpr int PACKED_UNFIT = 1;
static_assert(err_local_code(PACKED_UNFIT), "PACKED_UNFIT must not be taken for an error code");

// Whether a set's records can be packed: every attribute nominal.
bool packed_applies(const AttributeSet* set);
// Starts an empty packed table for the set's records.
void packed_init(PackedTable* table, AttributeSet* set);
// Opens the next block; its index, or -1 when there are PACKED_MAX_BLOCKS.
int packed_open_block(PackedTable* table);
// Appends the current instances and the record weight of `source` (the
// table's set or a copy of it) as a record of an open block. 0,
// PACKED_UNFIT (the table unchanged) or ERR_NO_MEMORY. Blocks may be
// filled on different threads at once.
int packed_add(PackedTable* table, int block, const AttributeSet* source);
// Gives the `added` values of attribute k from id `base` on in a block new
// ids: map[id - base]. A block of one byte per value is widened when a new
// id needs it. Returns 0, PACKED_UNFIT (a new id beyond 65,534; nothing
// changed) or ERR_NO_MEMORY.
int packed_renumber(PackedTable* table, int block, int k, int base, const int* map, int added);
// The record at position i of a block, into values (width cells) and its
// weight; packed_record_to_instances makes them the set's instances and
// record weight instead.
void packed_record(const PackedTable* table, int block, std::size_t i, AttValue* values, double* weight);
void packed_record_to_instances(const PackedTable* table, int block, std::size_t i, AttributeSet* set);
// Releases the blocks from `from` on.
void packed_drop_blocks(PackedTable* table, int from);
// Moves the records (in order; before packed_reduce) into the tuple table
// and empties the packed table; ERR_NO_MEMORY (with the tuples made so far
// in the table) when memory runs out.
int packed_move_to_table(PackedTable* table, TupleTable* tuples);
// Whether packed_reduce has reduced the table.
inline bool packed_reduced(const PackedTable* table) { return table->reduced; }
// The records of all blocks and the sum of their weights.
std::size_t packed_records(const PackedTable* table);
std::uint64_t packed_total(const PackedTable* table);
// The records (in order; before packed_reduce) as tuples of the tuple
// table, which must be empty: all made in one block, handed to *block
// (std::free), which must outlive them, so the table must have no delete
// function (it is set to none). The blocks of records are released; the
// tuples are made on `threads` threads. ERR_NO_MEMORY (with nothing
// changed) when memory runs out.
int packed_view_table(PackedTable* table, TupleTable* tuples, unsigned char** block, int threads);
// Reduces the table to its distinct records (the blocks are released) on
// `threads` threads and writes their number to *count. Returns 0;
// PACKED_UNFIT (the table unchanged, *count too) when there are too many
// records or the keys would be longer than 4,096 bits; or ERR_NO_MEMORY
// (the table then unchanged, unless memory ran out after the blocks were
// released: then it holds no records). A reduced table is left as it is.
int packed_reduce(PackedTable* table, int threads, std::size_t* count);
// After packed_reduce: the distinct records column by column, attribute k
// of record i at values[k * count + i] as its id clamped to -1 .. 127, and
// their weights, which take the place of the keys: the caller owns the
// array of count doubles returned (std::free). `values` needs width x
// count bytes.
double* packed_write_columns(PackedTable* table, signed char* values, int threads);
// After packed_reduce: the distinct records as tuples of the table (which
// must be empty) in order, each with its summed weight as weight and second
// weight; the keys are released. ERR_NO_MEMORY when memory runs out.
int packed_reduced_to_table(PackedTable* table, TupleTable* tuples);
// The highest number of values of an attribute of the set.
int packed_max_values(const AttributeSet* set);
