// Counting a table while it is read: the records after the header, from a
// file or the standard input, counted into a count set as they come, so
// that memory holds the count sets and the blocks being read, never the
// records.
//
// The input is cut into blocks at record separators and the blocks are
// read on all threads, each thread with its own copy of the attribute set
// and its own count set; the values new in a block are joined in block
// order, so that the attribute set and the count set's values end in the
// order of their first appearance, as a reading record by record leaves
// them. A table whose record separators may also be other characters, or
// whose fields may be quoted (a quoted field may hold a record separator),
// is read record by record on one thread. A block with a faulty record is
// read again record by record after the blocks before it, so that the
// error and its position are those of the reading record by record.
#pragma once

#include <vector>

#include "modelkit/attset.h"
#include "modelkit/countset.h"
#include "modelkit/tablereader.h"

// Bytes of a block (a record longer than a block makes it longer).
constexpr std::size_t STREAM_BLOCK = std::size_t(1) << 20;
// The threads' own count sets take at most about this many bytes: a job of
// larger tables counts on fewer threads.
constexpr long long STREAM_COUNT_BYTES = 512LL << 20;

// What stream_count counts: the set's attribute set_index[a] is the count
// set's attribute a (nominal attributes).
struct StreamJob {
    AttributeSet* set;         // the table's set, its header read
    TableReader* reader;       // open, at the first data record
    int mode;                  // record reading mode, without the header bits
    std::vector<int> set_index;
    int threads;               // 0: the usable cores
};

// Counts the instances of the set's current record (the first data record
// read by the caller, as with a default header) into the count set.
// Returns 0, ERR_NO_MEMORY, CSET_TOO_LARGE or ERR_INEXACT_WEIGHT (the set's
// error state then names the record).
int stream_count_current(const StreamJob& job, CountSet* cs);

// Reads and counts the records up to the end of the table into the count
// set (made by countset_init, countset_plan_derived and countset_alloc).
// Returns 0; a record-reading code (attset_read_record, the set's error
// state and the reader standing as it reports it); ERR_INEXACT_WEIGHT (as
// such a code); ERR_NO_MEMORY; or CSET_TOO_LARGE. New values are added to
// the set's attributes (unless the mode fixes them) in the order of their
// first appearance.
int stream_count(const StreamJob& job, CountSet* cs);
