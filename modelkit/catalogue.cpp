// The table of measures and what is derived from it: the descriptions of the
// measure codes in both modes, the option names of -e and the -! listing.
#include <cstring>

#include "modelkit/measures.h"
#include "modelkit/signif.h"

namespace {

// Serves questions about measures from one constant table indexed by code, with a probabilistic
// and a possibilistic half in each row. Lookups by code pass through measure_find, which does the
// range check, while a lookup by option name scans the rows. Since the code doubles as the index,
// the order of the rows is checked at compile time. A failed lookup yields null, this text, an
// empty string or -1, depending on the function asked.
constexpr const char* UNKNOWN_TEXT = "<unknown>";

// One row per code, in code order; the listing shows the rows in this order.
constexpr Measure MEASURES[MEASURE_COUNT] = {
    {0, {nullptr, "no measure", nullptr}, {nullptr, "no measure", nullptr}},
    {1, {"infgain", "information gain", eval_infgain, SIGNIF_G}, {"spcgain", "specificity gain", eval_spcgain}},
    {2, {nullptr, "balanced information gain", nullptr}, {nullptr, "balanced specificity gain", nullptr}},
    {3, {nullptr, "information gain ratio", nullptr}, {nullptr, "specificity gain ratio", nullptr}},
    {4, {"infsgr1", "symmetric information gain ratio 1", eval_infsgr1, SIGNIF_G},
     {"spcsgr1", "symmetric specificity gain ratio 1", eval_spcsgr1}},
    {5, {"infsgr2", "symmetric information gain ratio 2", eval_infsgr2, SIGNIF_G},
     {"spcsgr2", "symmetric specificity gain ratio 2", eval_spcsgr2}},
    {6, {"qigain", "quadratic information gain", eval_qigain}, {}},
    {7, {nullptr, "balanced quadratic information gain", nullptr}, {}},
    {8, {nullptr, "quadratic information gain ratio", nullptr}, {}},
    {9, {"qisgr1", "symmetric quad. info. gain ratio 1", eval_qisgr1}, {}},
    {10, {"qisgr2", "symmetric quad. info. gain ratio 2", eval_qisgr2}, {}},
    {11, {nullptr, "Gini index", nullptr}, {}},
    {12, {"ginisym", "symmetric Gini index", eval_ginisym}, {}},
    {13, {nullptr, "modified Gini index", nullptr}, {}},
    {14, {nullptr, "relief measure", nullptr}, {}},
    {15, {"wdiff", "sum of weighted differences", eval_wdiff},
     {"wdiff", "sum of weighted differences", eval_poss_wdiff}},
    {16, {"chi2", "chi^2 measure", eval_chi2, SIGNIF_PEARSON}, {"chi2", "possibilistic chi^2 measure", eval_poss_chi2}},
    {17, {"chi2nrm", "normalized chi^2 measure", eval_chi2nrm, SIGNIF_PEARSON}, {}},
    {18, {nullptr, "weight of evidence", nullptr}, {}},
    {19, {nullptr, "relevance", nullptr}, {}},
    {20, {nullptr, "Bayesian-Dirichlet / K2 metric", nullptr}, {"mutspc", "mutual specificity", eval_mutspc}},
    {21, {nullptr, "modified Bayesian-Dirichlet / K2 metric", nullptr}, {}},
    {22, {nullptr, "reduction of description length (rel. freq.)", nullptr}, {}},
    {23, {nullptr, "reduction of description length (abs. freq.)", nullptr}, {}},
    {24, {nullptr, "stochastic complexity", nullptr}, {}},
};

// Every row sits at its code, and a selectable measure has a description
// (that it has a function too is a unit test: function addresses are not
// constants in every build).
constexpr bool mode_is_consistent(const MeasureMode& m) { return !m.option || m.text; }

// Exchanging rows 4 and 5, for example, would make MEASURES[4].code equal 5 and stop the build.
constexpr bool table_is_consistent()
{
    for (int i = 0; i < MEASURE_COUNT; ++i)
        if (MEASURES[i].code != i || !mode_is_consistent(MEASURES[i].prob) || !mode_is_consistent(MEASURES[i].poss))
            return false;
    return true;
}
// measure_find returns the row at index code without comparing the row's own code, so it relies on
// this assertion.
static_assert(table_is_consistent());

// A row without an option name in this mode is skipped even if it has a text: code 20 is missing
// from the probabilistic list but appears as "mutspc" in the possibilistic one.
void print_mode(std::FILE* out, int mode)
{
    std::fputs("  name       measure\n", out);
    for (const Measure& m : MEASURES) {
        const MeasureMode& row = m.in_mode(mode);
        if (row.option) std::fprintf(out, "  %-9s  %s\n", row.option, row.text);
    }
}

} // namespace

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed.
const Measure* measure_find(int code)
{
    if (code < 0 || code >= MEASURE_COUNT) return nullptr;
    return &MEASURES[code];
}

// Also covers codes that cannot be selected: code 2 has no option name but still gives "balanced
// information gain" in mode 0.
const char* measure_name(int mode, int code)
{
    const Measure* m = measure_find(code);
    const char* text = m ? m->in_mode(mode).text : nullptr;
    // The text is null for a code out of range and for a row that has no text in this mode; both
    // end here.
    return text ? text : UNKNOWN_TEXT;
}

// The match is exact and holds for one mode: "infgain" gives 1 in mode 0 and -1 in mode 1, while
// "wdiff" gives 15 in both.
int measure_code(int mode, const char* name)
{
    if (!name) return -1;
    for (const Measure& m : MEASURES) {
        const char* option = m.in_mode(mode).option;
        // The null test has to come first, because strcmp must not be given the null option of a
        // measure that cannot be selected.
        if (option && std::strcmp(option, name) == 0) return m.code;
    }
    return -1;
}

// The reverse of measure_code for selectable measures; the empty string stands for the rest, so
// the result can be printed without a null test.
const char* measure_option(int mode, int code)
{
    const Measure* m = measure_find(code);
    const char* option = m ? m->in_mode(mode).option : nullptr;
    return option ? option : "";
}

void measure_print_list(std::FILE* out)
{
    std::fputs("\nlist of evaluation measures (option -e#)\n", out);
    std::fputs("measures for probabilistic mode\n", out);
    print_mode(out, 0);
    std::fputs("\nmeasures for possibilistic mode\n", out);
    print_mode(out, 1);
}
