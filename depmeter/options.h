// depmeter command line: the settings of one run, the usage text, the banner,
// the option scan and its validation, and the program's error reporter with
// its message table.
#pragma once

#include <cstdio>
#include <ctime>

#include "errcodes.h"

// depmeter's own result codes (below the shared ones).
constexpr int ERR_UNKNOWN_MEASURE = -10;
constexpr int ERR_TOO_FEW_ATTRIBUTES = -11;
constexpr int ERR_UNKNOWN = -12; // every lower code reports as this one

// Default values shown by the usage text.
constexpr int DEFAULT_MAX_CONDITIONS = 0;
constexpr int DEFAULT_MAX_PARALLEL = 32;
constexpr int DEFAULT_DIGITS = 6;

// Settings gathered from the command line. A null string means "not given";
// an empty file name means the standard input (the standard output for
// out_file).
struct DepmeterOptions {
    int mode;                  // -m: 0 probabilistic, 1 possibilistic
    const char* measure_arg;   // -e: name of the evaluation measure
    double param;              // -p: parameter of the measure (wdiff exponent)
    int distribute;            // -w: spread the weight of unknown values
    int max_conditions;        // -c: largest number of conditions of generated queries
    int max_parallel;          // -k: largest number of trees counted in one pass
    int digits;                // -o: significant digits of the results
    int default_header;        // -d: field names are the field numbers
    int weights;               // -n: every record ends with its weight
    const char* record_seps;   // -r
    const char* field_seps;    // -f
    const char* blanks;        // -b
    const char* null_chars;    // -u
    const char* comment_chars; // -C
    const char* header_file;   // -h
    const char* dom_file;      // first positional argument
    const char* tab_file;      // second positional argument
    const char* out_file;      // third positional argument
    int measure;               // measure code resolved from measure_arg and mode
};

// The program name used in every message (the first command-line word).
extern const char* dm_program;

void dm_set_program(const char* name);
void dm_options_init(DepmeterOptions* opts);

// Writes the usage text (to the standard output in the program).
void dm_usage(std::FILE* out);
// Writes the banner's first line and the version line, without its line end.
void dm_banner(std::FILE* out);

// Scans the words argv[1] .. argv[argc-1] into opts from left to right.
// Ends the process through error_exit for an unknown option letter or a
// fourth positional argument, and through the measure listing for "-!".
// Returns 1 if a string option still waits for its argument, else 0.
int dm_scan_args(int argc, char** argv, DepmeterOptions* opts);
// Checks the scanned settings in order (pending option argument, argument
// count, standard input, measure name) and resolves the measure code; ends
// the process through error_exit on the first failure. `pending` tells
// whether a string option still waits for its argument.
void dm_validate(DepmeterOptions* opts, int pending);

// Whether the results go to the standard output, and their name for messages.
bool dm_out_is_stdout(const DepmeterOptions* opts);
const char* dm_out_name(const DepmeterOptions* opts);

// Reports a failure and ends the process; never returns.
//  code < 0: the message table's text for code (codes below ERR_UNKNOWN count
//            as ERR_UNKNOWN) formatted with the further arguments; the exit
//            status is -code.
//  code > 0: the first further argument is a complete message text (may be
//            null: then nothing is written); the exit status is code.
//  code 0:   no output, exit status 0.
[[noreturn]] void error_exit(int code, ...);

// Seconds of processor time since `start` (a value of clock()).
double dm_seconds(std::clock_t start);
