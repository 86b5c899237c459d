// netscore command line: settings, usage text, banner, option scan and the
// error reporter with the program's message table.
#pragma once

#include <cstdio>

#include "errcodes.h"

// netscore's own result codes (below the shared ones).
constexpr int ERR_CONDITION_LOOP = -10;
constexpr int ERR_UNKNOWN = -11;

// Settings gathered from the command line. A null string means "not given";
// an empty file name means the standard input (output for out_file).
struct NetscoreOptions {
    const char* ref_file;      // -c: reference network to compare with
    int poss_diffs;            // -s: sum of possibility differences
    double laplace;            // -L: Laplace correction
    int weights;               // -n: weight in the last field of each record
    const char* record_seps;   // -r
    const char* field_seps;    // -f
    const char* blanks;        // -b
    const char* null_chars;    // -u
    const char* comment_chars; // -C
    int default_header;        // -d
    const char* header_file;   // -h
    const char* net_file;      // first positional argument
    const char* tab_file;      // second positional argument
    const char* out_file;      // third positional argument (null: standard output)
    int bad_option;            // the offending letter after ERR_UNKNOWN_OPTION
};

// The program name used in every message (the first command-line word).
extern const char* ns_program;

// Writes the usage text (to standard output in the program).
void ns_usage(std::FILE* out);
// Writes the banner's first line and the version line, without its line end.
void ns_banner(std::FILE* out);

// Scans the words argv[1] .. argv[argc-1] into opts and applies the rules for
// the standard streams. Returns 0, or ERR_UNKNOWN_OPTION (with
// opts->bad_option set), ERR_MISSING_OPTARG, ERR_ARG_COUNT or ERR_STDIN_TWICE.
int ns_scan_args(int argc, char** argv, NetscoreOptions* opts);

// Whether the output goes to the standard output, and its name for messages.
bool ns_out_is_stdout(const NetscoreOptions* opts);
const char* ns_out_name(const NetscoreOptions* opts);

// Reports a failure and ends the process; never returns.
//  code > 0: the first further argument is a complete message text (may be
//            null); the exit status is code.
//  code < 0: the message table's text for code (codes below ERR_UNKNOWN count
//            as ERR_UNKNOWN) formatted with the further arguments; the exit
//            status is -code.
//  code 0:   no output, exit status 0.
[[noreturn]] void error_exit(int code, ...);
