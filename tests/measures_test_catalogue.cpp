// The measure catalogue: descriptions, option names and the -! listing, all
// derived from the table of measures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "measures_test_tree.h"
#include "tests/support/run_program.h"

namespace {

// Checks the measure table from two sides: direct lookups by code and name, and the printed
// listing. The listing is captured as text, parsed back into rows with a mode each, and these rows
// are compared with what the lookups return, in both directions. A fixed copy of the whole text
// pins wording, order and column layout, on which the parser also depends.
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

TEST(MeasureCatalogue, CodesOutsideTheTableAreUnknown)
{
    // MEASURE_COUNT is the first code past the table; the two int extremes check that the range
    // test holds at both ends.
    for (int code : {MEASURE_COUNT, 99, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(measure_find(code), nullptr) << code;
        EXPECT_STREQ(measure_name(0, code), "<unknown>") << code;
        EXPECT_STREQ(measure_name(1, code), "<unknown>") << code;
    }
}

TEST(MeasureCatalogue, CodesWithoutDescriptionInAModeAreUnknown)
{
    // Code 6 is described in mode 0 only, so the same code gives a name or "<unknown>" depending
    // on the mode.
    EXPECT_STREQ(measure_name(0, 6), "quadratic information gain");
    EXPECT_STREQ(measure_name(1, 6), "<unknown>");
    EXPECT_STREQ(measure_name(7, 6), "<unknown>") << "any non-zero mode is possibilistic";
    EXPECT_STREQ(measure_name(7, 20), "mutual specificity");
}

// Captures the listing through a temporary file, because measure_print_list writes to a stream. If
// no file can be made the result is empty, which fails the comparisons with the expected text and
// row count.
std::string listing_text()
{
    std::FILE* out = std::tmpfile();
    if (!out) return "";
    measure_print_list(out);
    std::string text;
    std::rewind(out);
    // ch is an int so that EOF stays distinct from every byte value.
    for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
    std::fclose(out);
    return text;
}

struct ListedMeasure {
    int mode;
    std::string name, text;
};

// The rows of the listing, each with the mode of its section.
std::vector<ListedMeasure> listed_measures(const std::string& listing)
{
    std::vector<ListedMeasure> rows;
    std::istringstream in(listing);
    // No section heading has been seen yet; each heading sets the mode for the rows below it.
    int mode = -1;
    for (std::string line; std::getline(in, line);) {
        // Rows are indented by two spaces and their description starts at column 13: "  chi2
        // chi^2 measure" gives the name "chi2" and the text "chi^2 measure". Headings and blank
        // lines lack the indent, and the column titles are excluded by name.
        if (line == "measures for probabilistic mode") mode = 0;
        else if (line == "measures for possibilistic mode") mode = 1;
        else if (line.rfind("  ", 0) == 0 && line != "  name       measure" && line.size() > 13)
            rows.push_back({mode, line.substr(2, line.find(' ', 2) - 2), line.substr(13)});
    }
    return rows;
}

TEST(MeasureCatalogue, EveryListedNameResolvesToAMeasureOfItsMode)
{
    const std::vector<ListedMeasure> rows = listed_measures(listing_text());
    // 10 probabilistic and 6 possibilistic rows; wdiff and chi2 count once in each mode.
    ASSERT_EQ(rows.size(), 16u);
    const Table table = {{3, 1, 0}, {2, 5, 4}};
    for (const ListedMeasure& row : rows) {
        const int code = measure_code(row.mode, row.name.c_str());
        // Stops at an unknown name (-1), before the code is used for the lookups below.
        ASSERT_GE(code, 0) << row.name;
        EXPECT_EQ(measure_name(row.mode, code), row.text) << row.name;
        ASSERT_NE(measure_find(code), nullptr);
        EXPECT_EQ(measure_find(code)->code, code);
        EXPECT_NE(measure_find(code)->in_mode(row.mode).eval, nullptr) << row.name;
        EXPECT_FALSE(std::isnan(eval_table(row.mode, table, code))) << row.name;
    }
}

TEST(MeasureCatalogue, OnlyListedNamesResolve)
{
    const std::vector<ListedMeasure> rows = listed_measures(listing_text());
    for (int mode : {0, 1})
        for (int code = 0; code < MEASURE_COUNT; ++code) {
            // The result is dereferenced unchecked, so every code below MEASURE_COUNT must have an
            // entry.
            const MeasureMode& m = measure_find(code)->in_mode(mode);
            bool listed = false;
            // The mode must match too, since wdiff and chi2 are listed in both; the test of
            // m.option keeps a null name out of the string comparison.
            for (const ListedMeasure& row : rows) listed |= row.mode == mode && m.option && row.name == m.option;
            EXPECT_EQ(listed, m.option != nullptr) << mode << " " << code;
            // A measure has an option name in a mode exactly when it has an evaluation function
            // there.
            EXPECT_EQ(m.option != nullptr, m.eval != nullptr) << mode << " " << code;
        }
}

// One call of measure_code with its expected result, where -1 means that the name is unknown in
// that mode.
struct NameCase {
    int mode;
    const char* name;
    int code;
};

// Names with the codes users and stored scripts rely on; names of the other
// mode, case variants, prefixes and extensions are unknown.
const NameCase NAME_CASES[] = {
    {0, "infgain", 1},  {0, "chi2", 16},  {1, "spcgain", 1}, {1, "mutspc", 20},
    {1, "ginisym", -1}, {1, "infgain", -1}, {0, "spcgain", -1}, {0, "mutspc", -1},
    {0, "Infgain", -1}, {0, "CHI2", -1},    {0, "chi2 ", -1},   {0, "chi", -1},
    {0, "infgain2", -1}, {1, "chi2nrm", -1}, {0, "", -1},       {1, "", -1},
};

TEST(MeasureCatalogue, OptionNames)
{
    for (const NameCase& c : NAME_CASES)
        EXPECT_EQ(measure_code(c.mode, c.name), c.code) << c.mode << " " << c.name;
}

TEST(MeasureCatalogue, ListingText) { EXPECT_EQ(listing_text(), LISTING); }

} // namespace
