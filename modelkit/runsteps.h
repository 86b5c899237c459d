// The steps of a program run that every program which reads descriptions and
// tables shares: opening a description file, the failure of reading one,
// the header file, the table file, and the result file with its write check.
// Each step writes its progress message; a failing step reports its message
// (cli_report) and returns the failure's code, which the program returns.
#pragma once

#include <cstdio>

#include <vector>

#include "modelkit/attset.h"
#include "modelkit/binning.h"
#include "modelkit/cli.h"
#include "modelkit/owners.h"
#include "modelkit/safefile.h"
#include "modelkit/tuples.h"

struct PackedTable;

// Writes the progress message "<step> <name> ... " of a step on a file
// (such as "reading"), the name escaped (safetext.h); nothing with -q.
void run_print_step(const char* step, const char* name);

// Opens a description file (empty name: the standard input) in a new
// scanner, and writes "reading <name> ... ".
int run_open_description(const char* file, ScannerPtr* scn);
// Reports why a description could not be read: not enough memory, a read
// error of its stream, or else a parse error (the file itself is faulty).
int run_parse_failed(const Scanner* scn);
// Reports the failure of the set's last record read (code from
// attset_read_record or table_read).
int run_record_error(AttributeSet* set, int code);

// A table reader with the character classes of the options.
int run_make_reader(const TableOptions& opts, ReaderPtr* reader);
// Reads the field names from the header file of the options with the mode's
// flags ("[n attribute(s)] done"); the mode then reads no header any more.
int run_read_header(AttributeSet* set, TableReader* reader, const TableOptions& opts, int* mode);
// Reads the table file into a new table over set ("[n attribute(s), m tuple(s)] done"),
// a regular file on all usable cores (table_read_parallel).
int run_read_table(AttributeSet* set, TableReader* reader, const char* file, int mode, TablePtr* table,
                   PackedTable* packed = nullptr);
// The hint for a table that looks like a CSV file read without --csv.
constexpr const char* CSV_HINT = "(a CSV file? try --csv)";
// The three steps above for the header and table files of the options; the
// mode of record reading is base with the header and weight bits of the options.
// With `packed`, the records go to it where they can be packed
// (packed_read_parallel); the table then holds no tuples. Without --csv, a
// table that looks like a CSV file (a header field in double quotes, or a
// file name ending in .csv) gets CSV_HINT: a line after the message of a
// failed read, a warning when names keep their quotes.
int run_read_data(AttributeSet* set, const TableOptions& opts, int base, TablePtr* table,
                  PackedTable* packed = nullptr);
// A reading of the table file that keeps no table: `read` reads the records
// from the reader's position on (the file is open, its first record not yet
// read) with the mode and returns 0 or the code of the record reading
// (attset_read_record, or ERR_NO_MEMORY), and writes the number of data
// records and their total weight for the progress message.
struct TableSink {
    int (*read)(AttributeSet* set, TableReader* reader, int mode, void* context, long long* count, double* total);
    void* context;
};
// run_read_data with the records handed to the sink.
int run_read_data(AttributeSet* set, const TableOptions& opts, int base, const TableSink& sink);
// Counting while reading (streamcount.h): the header and table of the
// options read as run_read_data reads them ("reading <name> ... [n
// attribute(s), m[/w] tuple(s)] done"), but each record counted into the
// count set as it comes and kept nowhere. Once the attributes are known
// (after the header), plan(set, &set_index, cs) makes the count set
// (countset_init, countset_plan_derived, countset_alloc) and the map of
// its attributes to the set's (StreamJob::set_index); it returns 0 or a
// reported failure. Returns 0 or the failure's code (reported); a weight
// that cannot be summed exactly, tables of too many cells and tables that
// memory cannot hold (plan returns CSET_TOO_LARGE or ERR_NO_MEMORY for them,
// unreported) are reported unless quiet_limits, which returns them as
// ERR_INEXACT_WEIGHT, CSET_TOO_LARGE and ERR_NO_MEMORY unreported (for a
// caller that reads the table again another way).
struct CountSet;
using StreamPlan = int (*)(void* context, AttributeSet* set, std::vector<int>* set_index, CountSet* cs);
int run_stream_data(AttributeSet* set, const TableOptions& opts, int base, StreamPlan plan, void* context,
                    CountSet* cs, bool quiet_limits = false);
// Whether a table file (empty: the standard input) is a regular file that
// can be read a second time.
bool run_is_regular_file(const char* name);
// Reports tables of too many cells to count while reading (work limit).
int run_report_too_large();

// --bins: the binning of the options (kind 0 without --bins) into rule;
// ERR_OPTION_VALUE (reported) for a text bin_parse refuses.
int run_bin_spec(const TableOptions& opts, BinRule* rule);
// Which attributes of the set have no values yet (by index): those whose
// values a table read next will bring, which --bins may bin.
// Returns 0, or ERR_NO_MEMORY (reported).
int run_unvalued(const AttributeSet* set, std::vector<char>* flags);
// With --bins, bins the numeric columns of a table just read (not reduced)
// among the attributes that `unvalued` flags and those added by the read,
// and writes "binning <name>: <bins>\n" for each.
// Returns 0, or the failure's code (reported).
int run_bin_columns(TupleTable* table, const TableOptions& opts, std::vector<char>& unvalued);
// With -N: writes "writing <name> ... " and the count table of the table
// read (counttable.h) into the result file `out_name`, in place of results.
// Without merge every record is written in table order (counttable.h).
int run_write_counts(const TupleTable* table, const TableOptions& opts, const char* out_name, bool merge = true);
// Writes "[n attribute(s), m[/w] tuple(s)] done [t s].\n" for a table.
void run_print_table_counts(const TupleTable* table, std::clock_t start);
// The same for `count` records of a set with the total weight `total`.
void run_print_counts(const AttributeSet* set, long long count, double total, std::clock_t start);

// The result stream: the named file or the standard output. A named file
// is written safely (safefile.h): a regular file is replaced only by
// run_close_results at the end of a successful run; a run that fails (or
// a holder destroyed before that) leaves it as it was and nothing beside it.
struct ResultFile {
    SafeFile safe;
    std::FILE* file = nullptr;  // the stream to write; null when none is open
    const char* name = nullptr; // for messages: the file name or "<stdout>"
    ResultFile() = default;
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile(); // discards a result that run_close_results has not committed
};
// Whether a result file name means the standard output (none, empty or "-").
bool run_is_stdout(const char* name);
// Writes "writing <name> ... " and opens the result file.
int run_open_results(const char* name, ResultFile* out);
// Whether every write so far succeeded (a write fails when the stream's
// buffer is passed on: a full disk, a reader that went away with SIGPIPE
// ignored). Returns 0, or ERR_WRITE (reported; the result is discarded).
// Called after each block of results, so that a failed write ends the run
// at once and not after the rest of the work.
int run_check_results(ResultFile* out);
// Flushes the result file and puts it in its place; ERR_WRITE (reported) if
// any write failed.
int run_close_results(ResultFile* out);

// The progress line of a long step: on a terminal (the standard error stream
// is one, and not -q) the work done, its total and the estimated time left,
// "[done/total unit, p%, m:ss left]", written after the step's message at
// the start and then at most once a second, and erased at the end, so that
// the terminal shows what it shows without the line (a failure's message
// follows the line as it stands). Elsewhere nothing is written.
struct RunMeter {
    bool on = false;      // the line is shown
    double total = 0;     // the work of the step
    const char* unit = ""; // what is counted ("queries", "tuples")
    double start = 0;     // wall-clock seconds at the start
    double last = 0;      // when the line was last written
    int shown = 0;        // characters of the line now on the terminal
};
void run_meter_start(RunMeter* meter, double total, const char* unit);
// Shows the work done when a second has passed since the line was written.
void run_meter_update(RunMeter* meter, double done);
// Erases the line.
void run_meter_end(RunMeter* meter);
