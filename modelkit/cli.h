// The command-line layer of the programs: the program name and banner, the
// option table and its scanner, the usage text printed from the table, the
// options every program that reads a table shares (-r -f -b -u -C -d -h -n),
// and the message that ends a run.
//
// Nothing here ends the process: the scanner and the checks return a code
// (errcodes.h), cli_report writes the code's message and returns it, and
// main returns cli_status(code).
//
// Adding an option is one entry in the program's table (see CliOption):
//   cli_flag('q', "quiet", &opts.quiet, "-q       no progress messages")
//   cli_string(0, "format", &opts.format, "--format=# output format")
//   cli_int('s', "signif", &opts.digits, "-s#      ...")
// An entry with a letter is given as "-q" (letters may be combined in one
// word: "-qn"); an entry with a name as "--quiet", and with an argument as
// "--format=csv" or "--format csv". An entry made by cli_stop (a listing,
// "--help", "--version") makes cli_scan return CLI_STOP at once. A program with subcommands scans its first word
// itself and hands the rest of the words to cli_scan with the subcommand's
// table.
#pragma once

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "modelkit/errcodes.h"

// --- program name, banner, messages ------------------------------------------

// What the usage text and the banner say of a program.
struct CliProgram {
    const char* name;        // the name when the command line has no first word
    const char* synopsis;    // the usage line after the name
    const char* description; // the line below it, and the banner's
};

// Sets the program: its name in every message is the first command-line
// word (argv0), or program.name when there is none; escaped (safetext.h).
void cli_set_program(const char* argv0, const CliProgram& program);
const char* cli_program();

// Writes "<program> - <description>\n" and the version line without its line end.
void cli_banner(std::FILE* out);
// Ends the banner's version line once the command line has been accepted.
void cli_end_banner();

// -q, --quiet: the banner and the progress messages are left out (errors never).
bool cli_quiet();
// Writes a progress message to the standard error stream, unless quiet.
void cli_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "/<total>" of a progress count: a whole number as "%.0f" (all its
// digits, up to 2^53), any other as "%g"; nothing if quiet.
void cli_progress_total(double total);

// Writes "\n<program>: <text of code>\n" to the standard error stream, the
// text formatted with the further arguments and written escaped (safetext.h:
// file names and words of the command line are shown safely); returns code.
// Nothing is written for code 0.
int cli_report(int code, ...);
// Writes "<program>: warning: <text>\n" to the standard error stream (also
// with -q), the text formatted and written escaped: for a run that goes on
// with what it was given, though it is likely not what was meant.
void cli_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a complete message text (already formatted) for code.
int cli_report_text(int code, const char* text);
// Flushes the standard output after a text that is the whole run (the usage
// text, --help, --version, a listing): 0, or ERR_WRITE (reported) when a
// write of it failed, so that such a run ends with status 4 like any other.
int cli_finish_stdout();
// The exit status of code (0 for 0).
inline int cli_status(int code) { return err_status(code); }
// The program layer's boundary for failed allocations: runs f() (a step
// that returns 0 or a code it has reported) and returns its result; memory
// running out in it is reported as ERR_NO_MEMORY.
template <class F>
int cli_guard(F&& f)
{
    bool done = false;
    int r = no_memory_status([&] {
        int s = f();
        done = true;
        return s;
    });
    return done ? r : cli_report(ERR_NO_MEMORY);
}

// --- option table ----------------------------------------------------------

// What an option takes.
enum class CliKind {
    FLAG,   // nothing: "-m" sets *target to 1; further letters may follow in the word
    INT,    // a number right behind the letter ("-c2"; no digits: 0, base 0 as
    REAL,   // strtol reads it; a real as strtod reads it: "-p0.5"); further letters
            // may follow ("-c1k1"); as "--name=#" or "--name #" the whole word
    STRING, // the rest of the word ("-ename") or else the next word ("-e name");
            // "--name=text" or "--name text"; *target points into argv
    WORD,   // a positional word: the words that are no options fill the WORD
            // entries of the table in order (a word "-" alone is positional)
};

struct CliOption {
    char letter;      // "-x"; 0: long name only
    const char* name; // "--name"; null: letter only
    CliKind kind;
    void* target;     // int* (FLAG, INT), double* (REAL), const char** (STRING, WORD);
                      // null: a line of the usage text only
    bool stop;        // FLAG: the option ends the scan (a listing, a help text);
                      // WORD: the word may be missing
    const char* need; // REAL: what a valid value is, for the message; null: any number
    double low;       // REAL with need: the smallest valid value
    double high;      // REAL with need: the largest valid value
    std::string help; // usage line without its line end; empty: none
    bool full_only = false; // the help line belongs to the --help text only
    const char* synopsis = nullptr; // FLAG: the usage line after the name that the
                                    // option implies (for a wrong argument count)
    std::string full_help;  // the help line of the --help text where it says more; empty: help
    bool repeat = false; // STRING: each use adds its text to the list that target
                         // points to (std::vector<const char*>*)
};

CliOption cli_flag(char letter, const char* name, int* target, std::string help);
// A flag that ends the scan: cli_scan returns CLI_STOP at once.
CliOption cli_stop(char letter, const char* name, int* target, std::string help);
// Integers are those of int: a number beyond it is refused (ERR_OPTION_VALUE).
CliOption cli_int(char letter, const char* name, int* target, std::string help);
// With need, a value outside [low, high] (or NaN) is refused with ERR_OPTION_VALUE.
CliOption cli_real(char letter, const char* name, double* target, std::string help,
                   const char* need = nullptr, double low = 0, double high = 0);
CliOption cli_string(char letter, const char* name, const char** target, std::string help);
// A string option that may be given again: each text is added to the list.
CliOption cli_string_list(char letter, const char* name, std::vector<const char*>* target, std::string help);
// Positional words that fill a list, as many as are given (the last WORD
// entry of a table).
CliOption cli_word_list(std::vector<const char*>* target, std::string help);
// A positional word, and one that may be missing (only at the end).
CliOption cli_word(const char** target, std::string help);
CliOption cli_optional_word(const char** target, std::string help);
// The option with its help line in the --help text only (an option that the
// usage text of no arguments, which stays as it has always been, leaves out).
CliOption cli_full_only(CliOption o);
// A usage line that belongs to no option.
CliOption cli_text(std::string help);
// Adds a note to the --help line of the entry whose help line starts with
// the word (a file argument: "tabfile", "-c"), after its text: the usage
// text of no arguments keeps the line as it is.
void cli_add_help_note(std::vector<CliOption>* table, const char* word, const char* note);
// The notes of file arguments: a file whose standard input is only the
// empty word ("-" is a file of that name), one for which "-" is the
// standard input too, and a result file.
constexpr const char* CLI_NOTE_EMPTY_STDIN = "('' is the standard input, - a file)";
constexpr const char* CLI_NOTE_STDIN = "('' or - is the standard input)";
constexpr const char* CLI_NOTE_STDOUT = "('' or - is the standard output)";

// Returned by cli_scan when an option ended the scan.
constexpr int CLI_STOP = 1;
// Returned by cli_parse after --help or --version: the run is complete.
constexpr int CLI_DONE = 2;
static_assert(err_local_code(CLI_STOP) && err_local_code(CLI_DONE), "the scan's results must not be taken for error codes");

// Adds -q/--quiet, --threads, --help and --version to a table.
void cli_add_common_options(std::vector<CliOption>* table);
// After a scan that succeeded: the thread count of --threads for every job
// of the run (threads.h: usable_cores).
void cli_apply_common();
// After CLI_STOP: writes what --help or --version asks for and returns
// true, or returns false when another option stopped the scan.
bool cli_common_stop(const std::vector<CliOption>& table);

// What a failed scan names in its message.
struct CliScan {
    int words = 0;      // positional words found
    std::string detail; // the offending option ("-x", "--name")
    std::string value;  // the refused value (ERR_OPTION_VALUE)
    std::string need;   // what a valid value is (ERR_OPTION_VALUE)
    const char* synopsis = nullptr; // of the last option given that implies one
};

// Scans the words argv[first] .. argv[argc-1] from left to right. A word
// "-" alone, or a word not starting with "-", is positional; one more than
// the table has WORD entries for is ERR_ARG_COUNT at once. Returns 0,
// CLI_STOP, or the first failure: ERR_UNKNOWN_OPTION, ERR_OPTION_VALUE,
// ERR_ARG_COUNT, or ERR_MISSING_OPTARG (after the last word).
int cli_scan(int argc, char** argv, int first, const std::vector<CliOption>& table, CliScan* scan);
// The number of WORD entries of the table that may not be missing.
int cli_required_words(const std::vector<CliOption>& table);
// Reports a failure of cli_scan (with the names it needs); returns code.
int cli_report_scan(int code, const CliScan& scan);

// The option table of a program, filling the given settings.
template <typename Options>
using CliTableFn = std::vector<CliOption> (*)(Options* opts);

// cli_scan from argv[first] (1, or 2 after the command word of a program
// with commands) with the table that make gives for opts, then the
// test for the positional words that may not be missing (ERR_ARG_COUNT); a
// failed allocation is ERR_NO_MEMORY. Returns 0, CLI_STOP or the code of
// the failure, reported.
//
// The options every program has (cli_add_common_options) are handled here:
// --help writes the full usage text to the standard output and --version
// the version, each returning CLI_DONE; otherwise the banner is written
// (unless -q) before a failure is reported.
template <typename Options>
int cli_parse(int argc, char** argv, CliTableFn<Options> make, Options* opts, int first = 1)
{
    CliScan scan;
    bool stopped = false;
    int r = no_memory_status([&] {
        std::vector<CliOption> table = make(opts);
        cli_add_common_options(&table);
        int s = cli_scan(argc, argv, first, table, &scan);
        if (s == 0 && scan.words < cli_required_words(table)) s = ERR_ARG_COUNT;
        if (s == 0) cli_apply_common();
        if (s == CLI_STOP && cli_common_stop(table)) {
            stopped = true;
            return cli_finish_stdout() < 0 ? ERR_WRITE : CLI_DONE;
        }
        return s;
    });
    if (stopped) return r; // --help, --version: written (ERR_WRITE reported when that failed)
    if (!cli_quiet()) cli_banner(stderr);
    return r < 0 ? cli_report_scan(r, scan) : r;
}

// Writes the usage text: "usage: <program> <synopsis>", the description,
// the version line and the help lines of the table's entries in order; the
// full text (--help) then also those of the entries marked full_only.
void cli_usage(std::FILE* out, const std::vector<CliOption>& table, bool full = false);
// The same with the table of default settings; returns 0, ERR_NO_MEMORY or
// (for the standard output) ERR_WRITE, reported.
template <typename Options>
int cli_usage(std::FILE* out, CliTableFn<Options> make)
{
    int r = cli_guard([&] {
        Options opts;
        cli_usage(out, make(&opts));
        return 0;
    });
    if (r < 0) return r;
    return out == stdout ? cli_finish_stdout() : 0;
}

// --- the option table for scripts ------------------------------------------

// Whether the command line is "--option-table" alone: the program then
// writes its option table for scripts that pass its command lines on
// (cluster/dask_run.py) and ends, with no banner.
bool cli_table_request(int argc, char** argv);
// Writes the option table: the line "modelkit-options 1", then one line
// "KIND LETTER NAME" per option and positional word, in table order: KIND
// is flag, stop, int, real, string, word or optional-word; LETTER the
// option's letter and NAME its long name, "-" for none.
void cli_write_table(std::FILE* out, const std::vector<CliOption>& table);
// The same with the table of default settings; returns 0, ERR_NO_MEMORY or
// ERR_WRITE (reported).
template <typename Options>
int cli_option_table(std::FILE* out, CliTableFn<Options> make)
{
    int r = cli_guard([&] {
        Options opts;
        std::vector<CliOption> table = make(&opts);
        cli_add_common_options(&table);
        cli_write_table(out, table);
        return 0;
    });
    if (r < 0) return r;
    if (std::fflush(out) != 0 || std::ferror(out)) return cli_report(ERR_WRITE, "<stdout>");
    return 0;
}

// --- the work limit -----------------------------------------------------------

// Work that grows exponentially with its input (the completions of a
// tuple's unknown values, the closure of one-point coverages, the queries
// generated over all attributes) stops with ERR_WORK_LIMIT when it would
// take more steps than the limit; the programs announce long work on the
// standard error stream.
constexpr double DEFAULT_WORK_LIMIT = 1e9;
// The entry of --work-limit=# (a number >= 1, or inf for none; --help only).
CliOption cli_work_limit_option(double* limit);
// Reports the work limit passed: "work limit exceeded: <what>" with the
// limit in its text (formatted as printf does, with further arguments).
int cli_report_work_limit(const char* format, ...);

// --- the result format shared by the programs --------------------------------

// The names of the result formats of output.h.
constexpr const char* CLI_FORMAT_NAMES = "text, tsv or json";

// The entry of --format=# (the name of a result format), its help line in
// the --help text only, where it names what is written (what: "results",
// "report") and the format names a program takes.
CliOption cli_format_option(const char** name, const char* what, const char* names = CLI_FORMAT_NAMES);
// The format code (output.h) of the name given with --format (null: not
// given, the text format) into *format; ERR_OPTION_VALUE (reported, names
// as the valid values) for another name.
int cli_format(const char* name, int* format, const char* names = CLI_FORMAT_NAMES);

// --- the table options shared by the programs --------------------------------

// The character classes, the header and the name of a table file (null:
// not given; an empty header name, or "-", is the standard input).
struct TableOptions {
    const char* record_seps = nullptr;   // -r
    const char* field_seps = nullptr;    // -f
    const char* blanks = nullptr;        // -b
    const char* null_chars = nullptr;    // -u
    const char* comment_chars = nullptr; // -C
    int default_header = 0;              // -d
    const char* header_file = nullptr;   // -h
    int weights = 0;                     // -n
    int count_table = 0;                 // -N: write the table's count table, evaluate nothing
    int csv = 0;                         // --csv: comma-separated with quoted fields
    const char* null_words = nullptr;    // --na: whole-field null value words (null: with
                                         // --csv CSV_NULL_WORDS, else none)
    const char* columns = nullptr;       // --columns: the only columns read (names, by commas)
    const char* ignore = nullptr;        // --ignore: columns not read
    const char* bins = nullptr;          // --bins: binning of numeric columns (with --auto)
    const char* tab_file = nullptr;      // the table file (a positional word)
};

// The null value words of a CSV table when --na is not given.
constexpr const char* CSV_NULL_WORDS = "NA";

// The entries of -n (help text of the program) and of -r -f -b -u -C (with
// --csv and --na, which only the --help text shows), in the order of the
// usage text.
void cli_add_weight_option(std::vector<CliOption>* table, TableOptions* opts, const char* help);
// The entry of -N (no line of the usage text), of the programs that write a
// table's count table for the cluster glue in place of their results.
void cli_add_count_option(std::vector<CliOption>* table, TableOptions* opts);
void cli_add_char_options(std::vector<CliOption>* table, TableOptions* opts);
// The entry of --bins (--help only), of the programs that take domains
// from the data.
void cli_add_bins_option(std::vector<CliOption>* table, TableOptions* opts);
// Splits a list of names separated by commas; a name in double quotes
// (a quote in it doubled) may hold commas, blanks around a name are not
// part of it. False for an empty name or an unclosed quote.
bool cli_name_list(const char* text, std::vector<std::string>* names);
// The entries of -d and -h with the line of hdrfile, and the table file word.
void cli_add_header_options(std::vector<CliOption>* table, TableOptions* opts);
// The entries of -n, -r -f -b -u -C, the word of the description file
// (file, help line file_help), -d -h hdrfile, the word of the table file and
// the result file's entry (out), in the order of the usage text of a
// program that reads a description file, a header and a table.
void cli_add_table_options(std::vector<CliOption>* table, TableOptions* opts, const char* weight_help,
                           const char** file, const char* file_help, CliOption out);

// The file words of a program that reads a description file (optional with
// --auto), a table and writes a result: two words are "tabfile outfile"
// with auto_domains (the description file is then null), else too few
// (ERR_ARG_COUNT); a word "-" stands for a standard stream, and at most one
// input may be the standard input. Returns 0 or the failure, reported.
int cli_settle_files(bool auto_domains, const char** desc_file, TableOptions* table, const char** out_file);

// The name "-" as the empty name of the standard input (or output); any
// other name (or null) as it is.
const char* cli_dash_name(const char* name);
// Whether a file name is the standard input: given and empty.
bool cli_is_stdin(const char* name);
// At most one of the inputs may be the standard input: 0, or
// ERR_STDIN_TWICE (reported).
int cli_check_stdin(std::initializer_list<const char*> inputs);
// The header file name to open: "" (the standard input) for "-", null for none.
const char* cli_header_name(const TableOptions& opts);

// Processor seconds since start (a value of clock()).
double cli_seconds(std::clock_t start);
