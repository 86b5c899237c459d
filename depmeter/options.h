// depmeter command line: the settings of one run, the option table, the
// usage text, the banner and the checks of the scanned settings.
#pragma once

#include <cmath>
#include <cstdio>
#include <vector>

#include "modelkit/cli.h"

// Default values shown by the usage text.
constexpr int DEFAULT_MAX_CONDITIONS = 0;
constexpr int DEFAULT_MAX_PARALLEL = 32;
constexpr int DEFAULT_DIGITS = 6;
// More significant digits than a double holds are noise.
constexpr int MAX_DIGITS = 17;

// Settings gathered from the command line. A null string means "not given";
// an empty file name means the standard input (the standard output for
// out_file).
struct DepmeterOptions {
    int mode = 0;                                  // -m: 0 probabilistic, 1 possibilistic
    const char* measure_arg = nullptr;             // -e: name of the evaluation measure
    int list = 0;                                  // -!: print the measure list
    double param = 2.0;                            // -p: parameter of the measure (wdiff exponent)
    int distribute = 0;                            // -w: spread the weight of unknown values
    int max_conditions = DEFAULT_MAX_CONDITIONS;   // -c: most conditions of generated queries
    int max_parallel = DEFAULT_MAX_PARALLEL;       // -k: most trees counted in one pass
    int digits = DEFAULT_DIGITS;                   // -o: significant digits of the results
    double work_limit = DEFAULT_WORK_LIMIT;        // --work-limit: most generated queries
    TableOptions table;                            // -r -f -b -u -C -d -h -n, tabfile
    int auto_domains = 0;                          // --auto: domains from the data; domfile optional
    int signif = 0;                                // --signif: test every query
    const char* format_arg = nullptr;              // --format: name of the result format
    const char* draw_file = nullptr;               // --draw: picture of the pairs (*.svg or *.dot)
    double alpha = -1;                             // --alpha: edges of the DOT graph by p-value (< 0: not given)
    double threshold = -HUGE_VAL;                  // --threshold: edges by value (-inf: not given)
    std::vector<const char*> queries;              // --query: queries "A, B | C1, ..., Ck", in order
    int stream = 0;                                // --stream: count while reading (no reduction)
    int partial = 0;                               // --partial: write the counts of the table as a partial file
    int merge = 0;                                 // --merge: add partial files into one
    int from_partial = 0;                          // --from-partial: the results from a partial file
    std::vector<const char*> merge_files;          // --merge: the partial files, then the one to write
    const char* dom_file = nullptr;                // first positional argument (null: none, with --auto)
    const char* out_file = nullptr;                // third positional argument (the table file is the second)
    int measure = 1;                               // measure code resolved from measure_arg and mode
    int format = 0;                                // result format (output.h) resolved from format_arg
    int test = 0;                                  // the measure's test with --signif (signif.h), else none
};

// The program's name, usage line and description.
constexpr CliProgram DEPMETER = {"depmeter", "[options] domfile [-d|-h hdrfile] tabfile outfile",
                                  "measure strength of (conditional) (in)dependences"};

// The usage line and description of --merge.
constexpr CliProgram DEPMETER_MERGE = {"depmeter", "--merge [options] partfile... outpartfile",
                                        "measure strength of (conditional) (in)dependences"};

// The option table filling opts, in the order of the usage text.
std::vector<CliOption> dm_option_table(DepmeterOptions* opts);

// The option table of --merge (partial files to add, then the one to write).
std::vector<CliOption> dm_merge_option_table(DepmeterOptions* opts);

// Scans the words argv[1] .. argv[argc-1] into opts and checks them in order
// (option words, pending option argument, argument count, standard input,
// measure name, result format, the measure's test), resolving the measure
// code, the format and the test. Returns 0, CLI_STOP after -!
// (the listing is due), or the first failure, reported.
int dm_parse_args(int argc, char** argv, DepmeterOptions* opts);
