// netconv command line: the commands, the settings of one run, each
// command's option table and the checks of the scanned settings.
#pragma once

#include <cstdio>
#include <vector>

#include "modelkit/cli.h"

// Settings gathered from the command line. A null string means "not given";
// an empty file name means the standard input (output for out_file).
struct NetconvOptions {
    const char* net_file = nullptr; // the network (convert, draw, sample) or structure (fit)
    const char* out_file = nullptr; // the result (null or "-": standard output)
    const char* ref_file = nullptr; // draw -c: the reference network
    double laplace = 0;             // fit -L: Laplace correction
    const char* missing = nullptr;  // fit --missing: spread, skip or em (null: spread)
    double tol = 1e-6;              // fit --tol: em's relative gain of the log-likelihood to go on
    int max_iter = 100;             // fit --max-iter: em's iterations at most
    TableOptions table;             // fit: the table with -r -f -b -u -C -d -h -n
    int auto_domains = 0;           // fit --auto: empty domains from the table
    const char* edges_file = nullptr; // fit --edges: the structure as an edge list
    const char* count = nullptr;    // sample: the number of records
    int seed = 1;                   // sample --seed
    double unknown = 0;             // sample --unknown: share of unknown values
    const char* query = nullptr;        // query: the queries of the command line
    const char* queries_file = nullptr; // query --queries: the file of the queries
    const char* query_table = nullptr;  // query --table: the table of records to answer for
    int map = 0;                        // query --map
    int mpe = 0;                        // query --mpe
    const char* format = nullptr;       // query --format
    double work_limit = DEFAULT_WORK_LIMIT; // --work-limit: most words of BIF rows, steps of a fit, ...
};

// One command: its name, what the usage text and banner say of it, its
// option table and its run.
struct NetconvCommand {
    const char* name;
    CliProgram program;
    CliTableFn<NetconvOptions> table;
    int (*run)(const NetconvOptions* opts);
};

// The program's name, usage line and description.
constexpr CliProgram NETCONV = {"netconv", "command [options] arguments",
                                "network conversion, drawing, fitting and sampling"};

// The command of a name, or null.
const NetconvCommand* nc_find_command(const char* name);

// Writes the program's usage text: the commands and how to see their
// options. Returns 0, or ERR_NO_MEMORY (reported).
int nc_usage(std::FILE* out);

// Scans program options given before any command (-q, --help, --version).
// Returns 0, CLI_DONE or the failure, reported.
int nc_parse_program_args(int argc, char** argv);

// Scans the words argv[2] .. argv[argc-1] with the command's table into opts
// (with -q, --help and --version) and applies the rules for the standard
// streams. Returns 0, CLI_DONE or the first failure, reported.
int nc_parse_args(const NetconvCommand* cmd, int argc, char** argv, NetconvOptions* opts);
