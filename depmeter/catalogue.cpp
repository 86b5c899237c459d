// The measure catalogue: descriptions of the measure codes in both modes,
// the short names of option -e, name lookup and the -! listing.
#include <cstdlib>
#include <cstring>

#include "measures.h"

namespace {

// Indexed directly by measure code, so the order of the rows is the numbering. The last row
// answers for codes out of range.
const char* const PROB_NAMES[MEASURE_COUNT] = {
    "no measure",
    "information gain",
    "balanced information gain",
    "information gain ratio",
    "symmetric information gain ratio 1",
    "symmetric information gain ratio 2",
    "quadratic information gain",
    "balanced quadratic information gain",
    "quadratic information gain ratio",
    "symmetric quad. info. gain ratio 1",
    "symmetric quad. info. gain ratio 2",
    "Gini index",
    "symmetric Gini index",
    "modified Gini index",
    "relief measure",
    "sum of weighted differences",
    "chi^2 measure",
    "normalized chi^2 measure",
    "weight of evidence",
    "relevance",
    "Bayesian-Dirichlet / K2 metric",
    "modified Bayesian-Dirichlet / K2 metric",
    "reduction of description length (rel. freq.)",
    "reduction of description length (abs. freq.)",
    "stochastic complexity",
    "<unknown>",
};

// Codes without a possibilistic measure keep a placeholder, so that a row's position still equals
// its code. A code can mean different things in the two modes: 20 is mutual specificity here but
// the K2 metric in PROB_NAMES.
const char* const POSS_NAMES[MEASURE_COUNT] = {
    "no measure",
    "specificity gain",
    "balanced specificity gain",
    "specificity gain ratio",
    "symmetric specificity gain ratio 1",
    "symmetric specificity gain ratio 2",
    "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>", // 6 .. 10
    "<unknown>", "<unknown>", "<unknown>", "<unknown>",              // 11 .. 14
    "sum of weighted differences",
    "possibilistic chi^2 measure",
    "<unknown>", "<unknown>", "<unknown>", // 17 .. 19
    "mutual specificity",
    "<unknown>", "<unknown>", "<unknown>", "<unknown>", // 21 .. 24
    "<unknown>",
};

struct OptionName {
    const char* name; // null in the terminator row
    int code;         // -1 in the terminator row
};

// Only some codes have a short name: 2, for example, has a description but cannot be found by
// name. The null row must stay last, since both the lookup and the listing stop at it.
const OptionName PROB_OPTIONS[] = {
    {"infgain", 1}, {"infsgr1", 4}, {"infsgr2", 5},  {"qigain", 6},
    {"qisgr1", 9},  {"qisgr2", 10}, {"ginisym", 12}, {"wdiff", 15},
    {"chi2", 16},   {"chi2nrm", 17}, {nullptr, -1},
};

const OptionName POSS_OPTIONS[] = {
    {"spcgain", 1}, {"spcsgr1", 4}, {"spcsgr2", 5}, {"wdiff", 15},
    {"chi2", 16},   {"mutspc", 20}, {nullptr, -1},
};

// Mode 0 is probabilistic and any other value possibilistic, the same test as in measure_name.
const OptionName* option_table(int mode) { return mode == 0 ? PROB_OPTIONS : POSS_OPTIONS; }

void print_mode(std::FILE* out, int mode)
{
    std::fputs("  name       measure\n", out);
    for (const OptionName* row = option_table(mode); row->name; ++row)
        std::fprintf(out, "  %-9s  %s\n", row->name, measure_name(mode, row->code));
}

} // namespace

const char* measure_name(int mode, int code)
{
    // The cast turns a negative code into a huge number, so one comparison catches both ends: -1
    // becomes the last row, "<unknown>".
    unsigned row = static_cast<unsigned>(code);
    if (row > MEASURE_COUNT - 1) row = MEASURE_COUNT - 1;
    return (mode == 0 ? PROB_NAMES : POSS_NAMES)[row];
}

// The match is exact, including case, and depends on the mode: "mutspc" gives 20 in possibilistic
// mode and -1 in probabilistic mode.
int measure_code(int mode, const char* name)
{
    if (!name) return -1;
    const OptionName* row = option_table(mode);
    while (row->name && std::strcmp(row->name, name) != 0) ++row;
    // Without a match the loop stops at the terminator, whose code is the -1 for an unknown name.
    return row->code;
}

void measure_print_list(std::FILE* out)
{
    std::fputs("\nlist of evaluation measures (option -e#)\n", out);
    std::fputs("measures for probabilistic mode\n", out);
    print_mode(out, 0);
    std::fputs("\nmeasures for possibilistic mode\n", out);
    print_mode(out, 1);
}

// Does not return: it ends the program with status 0. The leading newline goes to stderr, so
// redirected stdout holds only the list.
void measure_list()
{
    std::fputs("\n", stderr);
    measure_print_list(stdout);
    std::exit(0);
}
