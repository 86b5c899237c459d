// Reading a table file on several threads. The records after the first are
// split into chunks at record boundaries, each chunk is read by its own
// thread into a private copy of the attribute set, and the chunks are
// joined in file order: new values get their ids in the order of their
// first appearance in the file, so that the table, the attribute set and
// the reader end exactly as table_read leaves them. From the first chunk
// that cannot be joined (a faulty record, quotes that the end of the chunk
// left open because the split fell on a record separator inside a quoted
// field, a read or memory failure) the file is read on by table_read
// itself, so every error and its position is the one table_read reports.
#pragma once

#include <cstddef>

#include "modelkit/tablereader.h"
#include "modelkit/threads.h"
#include "modelkit/tuples.h"

// Chunks are at least this long (in bytes) unless a caller asks otherwise.
constexpr std::size_t PARALLEL_READ_CHUNK = std::size_t(1) << 20;
// At most this many chunks (and threads).
constexpr int PARALLEL_READ_MAX_CHUNKS = THREADS_MAX;

// table_read on up to `threads` threads (at most one per chunk_size bytes
// after the first record). The table is read by table_read alone when the
// reader's stream is the standard input, is no regular file, or when a
// record separator may also be read as a blank, a field separator, a
// comment or a quote character.
int table_read_parallel(TupleTable* table, TableReader* reader, int mode, int first, int count, int threads,
                        std::size_t chunk_size = PARALLEL_READ_CHUNK);

struct PackedTable;
// table_read_parallel into a packed table (packedtable.h) when the set's
// attributes are all nominal once the first record is read: the records
// then go to `packed` (which the call starts) as long as they can be
// packed; from the first that cannot, all records read so far and the
// rest go to `table` (packed then holds none). Otherwise, or when no
// record can be packed, `table` receives them as table_read_parallel
// reads them. Either way the attribute set, every error and its position
// are those of table_read.
int packed_read_parallel(PackedTable* packed, TupleTable* table, TableReader* reader, int mode, int threads,
                         std::size_t chunk_size = PARALLEL_READ_CHUNK);

// The pieces of a split reading, for readers of their own: a copy of the
// set as record reading sees it (the attributes with their types, marks,
// values with the same ids, ranges and instances, the column map and the
// record weight; null when memory runs out); whether every record
// separator is nothing else (then the byte after one always begins a
// record, unless it stands inside quotes); the position behind the first
// record separator at or after `from`, or -1 when there is none before
// `end` (or the file cannot be read there).
AttributeSet* attset_reading_copy(const AttributeSet* set);
bool reader_separators_plain(const TableReader* reader);
off_t reader_record_start_after(const TableReader* reader, int fd, off_t from, off_t end);
