// netscore command line: the settings of one run, the option table, the
// usage text, the banner and the checks of the scanned settings.
#pragma once

#include <cstdio>
#include <vector>

#include "modelkit/cli.h"

// The most partial files one --merge adds up.
constexpr int NS_MERGE_MAX = 256;

// Settings gathered from the command line. A null string means "not given";
// an empty file name means the standard input (output for out_file).
struct NetscoreOptions {
    const char* ref_file = nullptr; // -c: reference network to compare with
    int poss_diffs = 0;             // -s: sum of possibility differences
    double laplace = 0;             // -L: Laplace correction
    double work_limit = DEFAULT_WORK_LIMIT; // --work-limit: most steps of one tuple or of the closure
    TableOptions table;             // -r -f -b -u -C -d -h -n, tabfile (second positional argument)
    const char* net_file = nullptr; // first positional argument
    const char* out_file = nullptr; // third positional argument (null: standard output)
    const char* table_name = nullptr; // --table-name: the table's name in the report (default: tabfile)
    const char* format_arg = nullptr; // --format: name of the report format
    int format = 0;                 // report format (output.h) resolved from format_arg
    int table_name_given = 0;       // --table-name was given
    int partial = 0;                // --partial: the partial result in place of the report (out_file)
    int from_partial = 0;           // --from-partial: the report of a partial result (tab_file)
    int merge = 0;                  // --merge: partial results added up
    const char* merge_words[NS_MERGE_MAX + 1] = {}; // --merge: the partial files, then the output
};

// The program's name, usage line and description.
constexpr CliProgram NETSCORE = {"netscore", "[options] netfile [-d|-h hdrfile] tabfile [outfile]",
                                  "probabilistic/possibilistic network evaluation"};

// The option table filling opts, in the order of the usage text.
std::vector<CliOption> ns_option_table(NetscoreOptions* opts);
// The option table of --merge: partfile... outpartfile.
std::vector<CliOption> ns_merge_table(NetscoreOptions* opts);

// Scans the words argv[1] .. argv[argc-1] into opts, applies the rules for
// the standard streams and resolves the report format. Returns 0 or the
// first failure, reported:
// ERR_UNKNOWN_OPTION, ERR_OPTION_VALUE, ERR_MISSING_OPTARG, ERR_ARG_COUNT or
// ERR_STDIN_TWICE.
int ns_parse_args(int argc, char** argv, NetscoreOptions* opts);

// A file name as the report and the messages show it: "<stdin>" for the
// empty name that stands for the standard input.
inline const char* ns_shown_file(const char* name) { return (name && !*name) ? "<stdin>" : name; }
