// The measure catalogue: descriptions, option names and the -! listing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "measures.h"
#include "run_program.h"

namespace {

const char* const PROB_TEXTS[26] = {
    "no measure", "information gain", "balanced information gain", "information gain ratio",
    "symmetric information gain ratio 1", "symmetric information gain ratio 2",
    "quadratic information gain", "balanced quadratic information gain",
    "quadratic information gain ratio", "symmetric quad. info. gain ratio 1",
    "symmetric quad. info. gain ratio 2", "Gini index", "symmetric Gini index",
    "modified Gini index", "relief measure", "sum of weighted differences", "chi^2 measure",
    "normalized chi^2 measure", "weight of evidence", "relevance",
    "Bayesian-Dirichlet / K2 metric", "modified Bayesian-Dirichlet / K2 metric",
    "reduction of description length (rel. freq.)",
    "reduction of description length (abs. freq.)", "stochastic complexity", "<unknown>",
};

const char* const POSS_TEXTS[26] = {
    "no measure", "specificity gain", "balanced specificity gain", "specificity gain ratio",
    "symmetric specificity gain ratio 1", "symmetric specificity gain ratio 2",
    "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>",
    "<unknown>", "<unknown>", "sum of weighted differences", "possibilistic chi^2 measure",
    "<unknown>", "<unknown>", "<unknown>", "mutual specificity", "<unknown>", "<unknown>",
    "<unknown>", "<unknown>", "<unknown>",
};

const char* const LISTING =
    "\nlist of evaluation measures (option -e#)\n"
    "measures for probabilistic mode\n"
    "  name       measure\n"
    "  infgain    information gain\n"
    "  infsgr1    symmetric information gain ratio 1\n"
    "  infsgr2    symmetric information gain ratio 2\n"
    "  qigain     quadratic information gain\n"
    "  qisgr1     symmetric quad. info. gain ratio 1\n"
    "  qisgr2     symmetric quad. info. gain ratio 2\n"
    "  ginisym    symmetric Gini index\n"
    "  wdiff      sum of weighted differences\n"
    "  chi2       chi^2 measure\n"
    "  chi2nrm    normalized chi^2 measure\n"
    "\nmeasures for possibilistic mode\n"
    "  name       measure\n"
    "  spcgain    specificity gain\n"
    "  spcsgr1    symmetric specificity gain ratio 1\n"
    "  spcsgr2    symmetric specificity gain ratio 2\n"
    "  wdiff      sum of weighted differences\n"
    "  chi2       possibilistic chi^2 measure\n"
    "  mutspc     mutual specificity\n";

TEST(MeasureCatalogue, DescriptionOfEveryCode)
{
    for (int code = 0; code < 26; ++code) {
        EXPECT_STREQ(measure_name(0, code), PROB_TEXTS[code]) << code;
        EXPECT_STREQ(measure_name(1, code), POSS_TEXTS[code]) << code;
        EXPECT_STREQ(measure_name(7, code), POSS_TEXTS[code]) << "any non-zero mode is possibilistic";
    }
}

TEST(MeasureCatalogue, CodesOutsideTheTableAreUnknown)
{
    for (int code : {26, 99, -1, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(measure_name(0, code), "<unknown>") << code;
        EXPECT_STREQ(measure_name(1, code), "<unknown>") << code;
    }
}

struct NameCase {
    int mode;
    const char* name;
    int code;
};

const NameCase NAME_CASES[] = {
    {0, "infgain", 1},  {0, "infsgr1", 4},  {0, "infsgr2", 5},  {0, "qigain", 6},
    {0, "qisgr1", 9},   {0, "qisgr2", 10},  {0, "ginisym", 12}, {0, "wdiff", 15},
    {0, "chi2", 16},    {0, "chi2nrm", 17}, {1, "spcgain", 1},  {1, "spcsgr1", 4},
    {1, "spcsgr2", 5},  {1, "wdiff", 15},   {1, "chi2", 16},    {1, "mutspc", 20},
    // names of the other mode, case variants, prefixes and extensions are unknown
    {1, "ginisym", -1}, {1, "infgain", -1}, {0, "spcgain", -1}, {0, "mutspc", -1},
    {0, "Infgain", -1}, {0, "CHI2", -1},    {0, "chi2 ", -1},   {0, "chi", -1},
    {0, "infgain2", -1}, {1, "chi2nrm", -1}, {0, "", -1},       {1, "", -1},
};

TEST(MeasureCatalogue, OptionNames)
{
    for (const NameCase& c : NAME_CASES)
        EXPECT_EQ(measure_code(c.mode, c.name), c.code) << c.mode << " " << c.name;
}

TEST(MeasureCatalogue, ListingText)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    measure_print_list(out);
    std::string text;
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(text, LISTING);
}

TEST(MeasureCatalogue, ListWritesNewlineToStderrListingToStdoutAndExitsZero)
{
    std::string dir = make_temp_dir();
    std::string out_path = dir + "/out", err_path = dir + "/err";
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr))
            _exit(99);
        measure_list();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(out_path), LISTING);
    EXPECT_EQ(read_file(err_path), "\n");
}

} // namespace
