// A table evaluated under a network while it is read, without keeping its
// records: a regular file in chunks of records on all cores, each chunk
// read by its own thread into a private copy of the attribute set and its
// records evaluated as they come; a pipe (the standard input) in blocks of
// memory cut at record separators, each read and evaluated by a thread;
// a table whose records cannot be split record by record. The sums are exact
// (evalsums.h), so the result is the same on any number of threads and
// equals the evaluation of the table read whole; what the evaluation
// reports of single tuples (announced work, the first failure) is kept with
// the tuples' numbers in table order and handed on after the reading, so
// that a faulty record anywhere in the table is reported first, as when
// the table is read before it is evaluated.
#pragma once

#include <vector>

#include "modelkit/attset.h"
#include "modelkit/tablereader.h"
#include "netkit/evalsums.h"
#include "netkit/network.h"

struct StreamEvalJob {
    const Network* net;   // ready (net_eval_ready), over the set read into
    SumKind kind;         // LOG_PROBS or POSSIBILITIES
    double steps;         // limit of one tuple's summary (NetEvalLimits::steps)
    double announce_from; // work announced from
    int threads;          // threads to read and evaluate on; 0: every usable core
    std::size_t chunk_size; // bytes of a chunk of records; 0: the default
    // Told now and then how far the reading has come (the position in the
    // file; only for a file that tells it), or null.
    void (*progress)(double position, void* context) = nullptr;
    void* progress_context = nullptr;
};

// A tuple whose evaluation announced its work or failed.
struct StreamEvent {
    long long tuple;  // its position in the table, from 0
    double announced; // the steps announced (0: none)
    double work;      // the steps it took or would take
    int result;       // net_eval_values' result (0, or the failure)
};

struct StreamEvalResult {
    EvalSums sums;     // of the tuples evaluated: all of them, or those before the first failure
    long long tuples = 0;  // data records read
    ExactSum weight;   // and their weight
    std::vector<StreamEvent> events; // in table order; a failure is the last
};

// Reads the records of the open table (its first record not yet read, with
// the mode of record reading) into the set and evaluates them. Returns 0,
// or the code of the reading's failure (attset_read_record's, the set's
// error state telling where; ERR_NO_MEMORY), which comes before any
// failure of an evaluation (that is the last event). The attributes'
// instances are those of the last record read sequentially.
int ns_stream_table(const StreamEvalJob& job, AttributeSet* set, TableReader* reader, int mode,
                    StreamEvalResult* result);

// Adds the result of the records that follow those of `into` (the
// announcements and a failure kept by their positions in both together;
// after a failure only the tuples and their weight are added).
// Returns 0, or ERR_NO_MEMORY.
int stream_result_append(StreamEvalResult* into, const StreamEvalResult& next);
