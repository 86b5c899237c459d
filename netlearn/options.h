// netlearn command line: the settings of one run, the option table and the
// checks of the scanned settings.
#pragma once

#include <cmath>
#include <vector>

#include "modelkit/cli.h"

struct NetlearnOptions {
    const char* algorithm = "hc";       // -a: chowliu, k2, hc, pc, hybrid
    int mode = 0;                       // -m: possibilistic
    const char* score = nullptr;        // --score (checked: bic, in -m mode spcgain, when not given)
    double ess = 1;                     // --ess: equivalent sample size of bdeu
    const char* measure = nullptr;      // -e: the pairwise measure of chowliu (infgain, spcgain)
    const char* test = nullptr;         // --test: the measure of pc's test (infgain, spcgain)
    double alpha = -1;                  // --alpha (checked: 0.05 when not given)
    double threshold = -HUGE_VAL;       // --threshold: pc's test is the measure against it (-inf: not given)
    const char* root = nullptr;         // --root: the root of chowliu's tree
    const char* order = nullptr;        // --order: k2's attribute order
    int tabu = 0;                       // --tabu
    int restarts = 0;                   // --restarts
    int seed = 1;                       // --seed
    int max_parents = -1;               // --max-parents (-1: no limit)
    const char* require_file = nullptr; // --require
    const char* forbid_file = nullptr;  // --forbid
    const char* start_file = nullptr;   // --start
    const char* draw_file = nullptr;    // --draw
    int spread = 0;                     // -w: the fit spreads unknown values
    int auto_domains = 0;               // --auto
    double work_limit = DEFAULT_WORK_LIMIT;
    TableOptions table;
    const char* dom_file = nullptr;
    const char* out_file = nullptr;
};

// The program's name, usage line and description.
constexpr CliProgram NETLEARN = {"netlearn", "[options] [domfile] [-d|-h hdrfile] tabfile outfile",
                                 "learning the structure of a network from a table"};

std::vector<CliOption> nl_option_table(NetlearnOptions* opts);

// Scans and checks the command line. Returns 0, CLI_DONE or the failure,
// reported.
int nl_parse_args(int argc, char** argv, NetlearnOptions* opts);
