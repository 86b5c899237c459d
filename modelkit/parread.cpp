// Reading a table file on several threads: the split into chunks, the
// private attribute sets of the chunks, and the join in file order.
#include "modelkit/parread.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "modelkit/attset.h"
#include "modelkit/capacity.h"
#include "modelkit/packedtable.h"
#include "modelkit/threads.h"

namespace {

constexpr int READ_HEADER_BITS = READ_HEADER | READ_DEFAULT_HEADER;

// One chunk: a byte range that begins and ends at record boundaries, and
// what its thread read from it.
struct Chunk {
    off_t begin = 0;
    off_t end = 0;
    bool last = false;            // ends at the end of the file
    AttributeSet* set = nullptr;  // private copy of the table's set
    Tuple** tuples = nullptr;     // the records, in file order (tuples of set)
    int block = -1;               // or, when packed, the block of the packed table that holds them
    int count = 0;
    int cap = 0;
    std::size_t records = 0;      // records the reader counted (comment lines too)
    bool joinable = false;        // read to its end without a fault
    bool renumbered = true;       // its ids were made the table's (false: memory ran out)
    int** maps = nullptr;         // per attribute: new value ids of set -> ids of the table's set
};

// What every chunk reads with.
struct Job {
    AttributeSet* target; // the table's set
    const TableReader* reader;
    int fd;
    int mode;
    int first;
    int count;
    const int* base; // per attribute: values of the table's set before the chunks
    PackedTable* packed; // the records go to this packed table, or to tuples when null
};

void free_chunk(Chunk* ch)
{
    for (int i = 0; i < ch->count; i++) std::free(ch->tuples[i]);
    std::free(ch->tuples);
    ch->tuples = nullptr;
    ch->count = ch->cap = 0;
    if (ch->maps && ch->set)
        for (int i = 0; i < ch->set->count; i++) std::free(ch->maps[i]);
    std::free(ch->maps);
    ch->maps = nullptr;
    attset_delete(ch->set);
    ch->set = nullptr;
}

} // namespace

AttributeSet* attset_reading_copy(const AttributeSet* set)
{
    AttributeSet* copy = attset_create(set->name, attribute_delete);
    if (!copy) return nullptr;
    for (int i = 0; i < set->count; i++) {
        const Attribute* a = set->atts[i];
        Attribute* b = attribute_create(a->name, a->type);
        if (!b || attset_add(copy, b) != 0) {
            attribute_delete(b);
            attset_delete(copy);
            return nullptr;
        }
        b->dir = a->dir;
        b->weight = a->weight;
        b->mark = a->mark;
        b->seen = a->seen;
        for (int id = 0; id < a->valcnt; id++) {
            if (attribute_add_field(b, a->vals[id]->name, static_cast<std::size_t>(a->vals[id]->length), 0) < 0) {
                attset_delete(copy);
                return nullptr;
            }
        }
        b->min = a->min;
        b->max = a->max;
        b->inst = a->inst;
    }
    copy->record_weight = set->record_weight;
    if (set->colmap && set->colcnt > 0) {
        copy->colmap = static_cast<int*>(std::malloc(static_cast<std::size_t>(set->colcnt) * sizeof(int)));
        if (!copy->colmap) {
            attset_delete(copy);
            return nullptr;
        }
        std::memcpy(copy->colmap, set->colmap, static_cast<std::size_t>(set->colcnt) * sizeof(int));
        copy->colcap = copy->colcnt = set->colcnt;
    }
    return copy;
}

namespace {

bool keep_tuple(Chunk* ch, Tuple* t)
{
    if (!t) return false;
    if (ch->count == ch->cap) {
        int cap = grown_capacity(ch->cap, static_cast<long long>(ch->count) + 1, growth_by(1024));
        void* p = cap > 0 ? std::realloc(ch->tuples, static_cast<std::size_t>(cap) * sizeof(Tuple*)) : nullptr;
        if (!p) {
            std::free(t);
            return false;
        }
        ch->tuples = static_cast<Tuple**>(p);
        ch->cap = cap;
    }
    ch->tuples[ch->count++] = t;
    return true;
}

// Reads the records of one chunk. The chunk is joinable when its reader met
// the end of its range without a fault. A split inside quotes (a record
// separator in a quoted field) is such a fault: the chunk before it ends
// inside the quotes, which its reader reports as quotes left open, so no
// chunk after it is joined and the one that began inside the quotes is
// never used.
void read_chunk(Chunk* ch, const Job* job)
{
    ch->set = attset_reading_copy(job->target);
    TableReader* reader = reader_create();
    if (!ch->set || !reader || reader_copy_settings(reader, job->reader) != 0) {
        reader_delete(reader, 0);
        return;
    }
    reader_open_range(reader, job->fd, ch->begin, ch->end, job->reader->name, 1);
    for (;;) {
        int r = attset_read_record(ch->set, reader, job->mode, job->first, job->count);
        if (r < 0) break;
        if (r == READ_END) {
            ch->joinable = reader->source_pos == ch->end;
            break;
        }
        if (job->packed) {
            if (packed_add(job->packed, ch->block, ch->set) != 0) break;
            continue;
        }
        // Made from the chunk's instances, the tuple belongs to the table's set.
        Tuple* t = tuple_create(ch->set, 1);
        if (t) t->set = job->target;
        if (!keep_tuple(ch, t)) break;
    }
    ch->records = reader->record_number - 1;
    reader_delete(reader, 0);
}

// Gives the chunk's records the value ids of the table's set (renumbered
// is false when memory runs out).
void renumber_chunk(Chunk* ch, const Job* job)
{
    const int n = job->target->count;
    bool mapped = false;
    for (int i = 0; i < n; i++) mapped = mapped || ch->maps[i];
    if (!mapped) return;
    if (job->packed) {
        for (int i = 0; i < n; i++) {
            int added = ch->set->atts[i]->valcnt - job->base[i];
            if (ch->maps[i] && packed_renumber(job->packed, ch->block, i, job->base[i], ch->maps[i], added) != 0) {
                ch->renumbered = false;
                return;
            }
        }
        return;
    }
    for (int k = 0; k < ch->count; k++) {
        Tuple* t = ch->tuples[k];
        for (int i = 0; i < n; i++) {
            if (!ch->maps[i]) continue;
            std::int32_t v = t->values[i].n;
            if (v >= job->base[i]) t->values[i].n = ch->maps[i][v - job->base[i]];
        }
    }
}

// Runs f(chunk) for every chunk, one thread each at most, the calling
// thread among them.
template <class F>
void run_chunks(Chunk* chunks, int n, const F& f)
{
    run_parts(n, n, [chunks, &f](int c) { f(&chunks[c]); });
}

} // namespace

bool reader_separators_plain(const TableReader* reader)
{
    for (int c = 0; c < 256; c++)
        if ((reader->classes[c] & CHAR_RECORD_SEP) && reader->classes[c] != CHAR_RECORD_SEP) return false;
    return true;
}

off_t reader_record_start_after(const TableReader* reader, int fd, off_t from, off_t end)
{
    unsigned char block[4096];
    while (from < end) {
        std::size_t want = end - from < static_cast<off_t>(sizeof block) ? static_cast<std::size_t>(end - from)
                                                                        : sizeof block;
        ssize_t n = pread(fd, block, want, from);
        if (n <= 0) return -1;
        for (ssize_t i = 0; i < n; i++)
            if (reader->classes[block[i]] & CHAR_RECORD_SEP) return from + i + 1;
        from += n;
    }
    return -1;
}

namespace {

// Splits [start, size) into up to `wanted` chunks; returns their number
// (0 when the file is not split).
int plan_chunks(const TableReader* reader, int fd, off_t start, off_t size, int wanted, Chunk* chunks)
{
    off_t length = size - start;
    if (wanted < 2 || length <= 0) return 0;
    int n = 0;
    off_t begin = start;
    for (int c = 1; c < wanted && begin < size; c++) {
        off_t target = start + static_cast<off_t>(static_cast<double>(length) * c / wanted);
        if (target <= begin) continue;
        off_t end = reader_record_start_after(reader, fd, target - 1, size);
        if (end < 0 || end >= size) break;
        chunks[n].begin = begin;
        chunks[n].end = end;
        n++;
        begin = end;
    }
    if (n == 0) return 0;
    chunks[n].begin = begin;
    chunks[n].end = size;
    chunks[n].last = true;
    return n + 1;
}

// The value maps of a chunk: every value the chunk added to its copy of
// the set gets the id it has in the table's set, which takes it on when it
// is new there. Ranges of numeric attributes widen as reading would widen
// them. Returns false when memory is exhausted.
bool join_values(Chunk* ch, const Job* job, AttributeSet* set)
{
    const int n = set->count;
    ch->maps = static_cast<int**>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(int*)));
    if (!ch->maps) return false;
    for (int i = 0; i < n; i++) {
        Attribute* att = set->atts[i];
        const Attribute* own = ch->set->atts[i];
        if (att->type == ATT_INTEGER) {
            if (own->min.i < att->min.i) att->min.i = own->min.i;
            if (own->max.i > att->max.i) att->max.i = own->max.i;
            continue;
        }
        if (att->type == ATT_REAL) {
            if (own->min.f < att->min.f) att->min.f = own->min.f;
            if (own->max.f > att->max.f) att->max.f = own->max.f;
            continue;
        }
        int added = own->valcnt - job->base[i];
        if (added <= 0) continue;
        ch->maps[i] = static_cast<int*>(std::malloc(static_cast<std::size_t>(added) * sizeof(int)));
        if (!ch->maps[i]) return false;
        for (int j = 0; j < added; j++) {
            const AttVal* val = own->vals[job->base[i] + j];
            int id = attribute_find_value(att, val->name);
            if (id < 0) {
                if (attribute_add_field(att, val->name, static_cast<std::size_t>(val->length), 0) < 0) return false;
                id = att->valcnt - 1;
            }
            ch->maps[i][j] = id;
        }
        // Values that got the ids they had in the chunk need no renumbering.
        bool same = true;
        for (int j = 0; j < added && same; j++) same = ch->maps[i][j] == job->base[i] + j;
        if (same) {
            std::free(ch->maps[i]);
            ch->maps[i] = nullptr;
        }
    }
    return true;
}

int memory_failure(AttributeSet* set, TableReader* reader)
{
    set->reader = reader;
    set->error_code = ERR_NO_MEMORY;
    set->error_text = "";
    return ERR_NO_MEMORY;
}

// The data records from the reader's position to the end into the packed
// table; from the first record that cannot be packed, every record read
// goes to the tuple table and reading goes on as table_read_data does.
int packed_read_data(PackedTable* packed, TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    int block = packed_open_block(packed);
    for (;;) {
        int r = attset_read_record(set, reader, mode, first, count);
        if (r < 0) return r;
        if (r == READ_END) return 0;
        r = block < 0 ? PACKED_UNFIT : packed_add(packed, block, set);
        if (r == ERR_NO_MEMORY) return memory_failure(set, reader);
        if (r == 0) continue;
        if (packed_move_to_table(packed, table) < 0 || table_add(table, nullptr) < 0)
            return memory_failure(set, reader);
        return table_read_data(table, reader, mode, first, count);
    }
}

// The rest of the table read sequentially, into the packed table when
// there is one.
int read_rest(TupleTable* table, PackedTable* packed, TableReader* reader, int mode, int first, int count)
{
    if (packed) return packed_read_data(packed, table, reader, mode, first, count);
    return table_read_data(table, reader, mode, first, count);
}

// Whether the chunk's new values leave every attribute's ids within what a
// packed record holds.
bool packed_room(const Chunk* ch, const Job* job, const AttributeSet* set)
{
    if (!job->packed) return true;
    for (int i = 0; i < set->count; i++)
        if (set->atts[i]->valcnt + (ch->set->atts[i]->valcnt - job->base[i]) > 0xFFFE) return false;
    return true;
}

// The instances and the record weight as the last record of the joined
// packed chunks left them.
void packed_last_to_instances(const PackedTable* packed, AttributeSet* set)
{
    for (int b = packed->block_count - 1; b >= 0; b--) {
        if (packed->blocks[b].count == 0) continue;
        packed_record_to_instances(packed, b, packed->blocks[b].count - 1, set);
        return;
    }
}

// Reads the data records after the first record in chunks; falls back to
// sequential reading from the first chunk that cannot be joined.
int read_chunks(TupleTable* table, PackedTable* packed, TableReader* reader, int mode, int first, int count,
                int threads, std::size_t chunk_size)
{
    AttributeSet* set = table->set;
    const off_t start = reader_tell(reader);
    const std::size_t record = reader->record_number;
    struct stat st;
    int fd = reader->file ? fileno(reader->file) : -1;
    bool splittable = fd >= 0 && reader->file != stdin && reader->last_result == FIELD_LAST && start >= 0
                      && reader->delimiter >= 0 && !reader->read_failed && reader_separators_plain(reader)
                      && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start;
    if (!splittable) return read_rest(table, packed, reader, mode, first, count);
    if (chunk_size == 0) chunk_size = 1;
    off_t length = st.st_size - start;
    long long wanted = thread_count(threads, static_cast<long long>(length / static_cast<off_t>(chunk_size)));
    if (packed && wanted > PACKED_MAX_BLOCKS - 1 - packed->block_count) wanted = PACKED_MAX_BLOCKS - 1 - packed->block_count;
    Chunk chunks[PARALLEL_READ_MAX_CHUNKS];
    int n = plan_chunks(reader, fd, start, st.st_size, static_cast<int>(wanted), chunks);
    if (n < 2) return read_rest(table, packed, reader, mode, first, count);

    int* base = static_cast<int*>(std::malloc(static_cast<std::size_t>(set->count > 0 ? set->count : 1) * sizeof(int)));
    if (!base) return read_rest(table, packed, reader, mode, first, count);
    for (int i = 0; i < set->count; i++) base[i] = set->atts[i]->valcnt;
    const int first_block = packed ? packed->block_count : 0;
    if (packed)
        for (int c = 0; c < n; c++) chunks[c].block = packed_open_block(packed);
    const Job job{set, reader, fd, mode, first, count, base, packed};
    run_chunks(chunks, n, [&job](Chunk* ch) { read_chunk(ch, &job); });

    // The joinable chunks before the first one that is not.
    int joined = 0;
    bool failed = false;
    while (joined < n && chunks[joined].joinable && packed_room(&chunks[joined], &job, set)) {
        if (!join_values(&chunks[joined], &job, set)) {
            failed = true;
            break;
        }
        joined++;
    }
    if (!failed) {
        run_chunks(chunks, joined, [&job](Chunk* ch) { renumber_chunk(ch, &job); });
        for (int c = 0; c < joined; c++) failed = failed || !chunks[c].renumbered;
    }
    std::size_t next_record = record;
    off_t resume = start;
    const Tuple* last = nullptr;
    for (int c = 0; c < joined && !failed; c++) {
        Chunk& ch = chunks[c];
        for (int k = 0; k < ch.count; k++) {
            if (table_add(table, ch.tuples[k]) < 0) {
                // The tuples from k on are still the chunk's.
                std::memmove(ch.tuples, ch.tuples + k, static_cast<std::size_t>(ch.count - k) * sizeof(Tuple*));
                ch.count -= k;
                failed = true;
                break;
            }
            last = ch.tuples[k];
        }
        if (failed) break;
        ch.count = 0;
        next_record += ch.records;
        resume = ch.end;
    }
    for (int c = 0; c < n; c++) free_chunk(&chunks[c]);
    std::free(base);
    if (packed) packed_drop_blocks(packed, first_block + joined); // the chunks not joined
    if (failed) return memory_failure(set, reader);
    // The instances and the record weight as the last record left them.
    if (last) tuple_to_instances(last);
    if (packed) packed_last_to_instances(packed, set);
    if (reader_resume_at(reader, resume, next_record) != 0) return memory_failure(set, reader);
    return read_rest(table, packed, reader, mode, first, count);
}

// The first record (the header, or a data record added to the table), as
// table_read reads it; READ_END when reading ends with it.
int read_first(TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    int r = attset_read_record(set, reader, mode, first, count);
    if (r < 0) return r;
    if (r == READ_END) return READ_END;
    if ((mode & READ_HEADER_BITS) != READ_HEADER && table_add(table, nullptr) < 0)
        return memory_failure(set, reader);
    return (mode & READ_FIRST_ONLY) ? READ_END : 0;
}

} // namespace

int table_read_parallel(TupleTable* table, TableReader* reader, int mode, int first, int count, int threads,
                        std::size_t chunk_size)
{
    if (threads < 2 || !reader || !reader->file) return table_read(table, reader, mode, first, count);
    int r = read_first(table, reader, mode, first, count);
    if (r != 0) return r < 0 ? r : 0;
    return read_chunks(table, nullptr, reader, mode & ~(READ_HEADER_BITS | READ_FIRST_ONLY), first, count, threads,
                       chunk_size);
}

int packed_read_parallel(PackedTable* packed, TupleTable* table, TableReader* reader, int mode, int threads,
                         std::size_t chunk_size)
{
    // The first record may be a data record: it goes to the tuple table and
    // from there into the packed table's first block.
    int r = read_first(table, reader, mode, 0, 0);
    if (r < 0) return r;
    PackedTable* into = packed_applies(table->set) ? packed : nullptr;
    if (into) packed_init(packed, table->set);
    if (into && table_count(table) > 0) {
        // The instances are still the record's.
        if (packed_add(packed, packed_open_block(packed), table->set) == 0) {
            table_remove(table, -1);
        } else {
            packed_drop_blocks(packed, 0); // not packable (a weight): everything stays with the tuples
            into = nullptr;
        }
    }
    if (r == READ_END) return 0;
    // One thread, or no file to split: read_chunks reads on sequentially.
    return read_chunks(table, into, reader, mode & ~(READ_HEADER_BITS | READ_FIRST_ONLY), 0, 0, threads, chunk_size);
}
