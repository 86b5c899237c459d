// End-to-end tests of depmeter on counts far beyond 2^24: count tables (-n)
// with counts in the millions and billions, checked against the exact
// values and against references computed here in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Writes the files of one case into a fresh directory, runs depmeter there
// and removes the files again.
class Exact : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& text) { ASSERT_TRUE(scratch_.put(name, text)); }
    ProgramResult run(std::vector<std::string> args)
    {
        args.push_back("-"); // results to the standard output
        return run_program(DEPMETER_EXE, "depmeter", args, "", scratch_.dir());
    }
    // The result lines of a successful run.
    std::string results(const std::vector<std::string>& args)
    {
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    ScratchDir scratch_;
};

const std::string PAIR_DOM = "dom(a) = {0, 1};\ndom(b) = {0, 1};\nCI(a, b);\n";

// The binary entropy in bits: the mutual information of a and b when every
// record is "0 0" (share p) or "1 1".
long double entropy2(long double p)
{
    return -(p * std::log2(p) + (1 - p) * std::log2(1 - p));
}

std::string line(const char* query, long double value, int digits)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    return std::string(query) + " = " + text + ";\n";
}

TEST_F(Exact, CountTablesGiveTheExactMutualInformation)
{
    struct Case {
        double zeros, ones; // counts of "0 0" and of "1 1"
    };
    for (const Case& c : {Case{18000000, 2000000}, Case{3000000000.0, 1000000000.0}}) {
        SCOPED_TRACE(c.zeros);
        char two[128], split[256];
        std::snprintf(two, sizeof two, "a b n\n0 0 %.0f\n1 1 %.0f\n", c.zeros, c.ones);
        // The same counts in pieces, merged again by the reduction.
        std::snprintf(split, sizeof split, "a b n\n1 1 %.0f\n0 0 %.0f\n0 0 1\n1 1 %.0f\n0 0 %.0f\n",
                      c.ones - 12345, c.zeros - 1000001, 12345.0, 1000000.0);
        put("d.dom", PAIR_DOM);
        put("two.tab", two);
        put("split.tab", split);
        const long double mi = entropy2(c.zeros / (c.zeros + c.ones));
        for (const char* digits : {"-o6", "-o9"}) {
            std::string want = line("I(a, b)", mi, digits[2] - '0');
            EXPECT_EQ(results({"-n", digits, "d.dom", "two.tab"}), want);
            EXPECT_EQ(results({"-n", digits, "d.dom", "split.tab"}), want);
        }
    }
}

TEST_F(Exact, WeightsBeyondTheFloatRange)
{
    // Each weight alone was accepted before, their sums overflowed.
    put("d.dom", PAIR_DOM);
    for (const char* w : {"3e38", "1e39"}) {
        put("t.tab", std::string("a b n\n0 0 ") + w + "\n1 1 " + w + "\n");
        EXPECT_EQ(results({"-n", "d.dom", "t.tab"}), "I(a, b) = 1;\n") << w;
        EXPECT_EQ(results({"-n", "-echi2", "d.dom", "t.tab"}), "I(a, b) = 1;\n") << w;
    }
    for (const char* w : {"inf", "nan", "1e309"}) {
        put("t.tab", std::string("a b n\n0 0 ") + w + "\n");
        ProgramResult r = run({"-n", "d.dom", "t.tab"});
        EXPECT_EQ(r.status, 20) << w;
        EXPECT_NE(r.err.find("t.tab:2(3): invalid attribute value '" + std::string(w) + "'"),
                  std::string::npos)
            << r.err;
    }
}

// Counts around 1e9 of a (2 values), b (3) and c (4): n[c][b][a], with a
// weak dependence of a on b that changes with c.
struct Counts {
    static constexpr int NA = 2, NB = 3, NC = 4;
    long double n[NC][NB][NA];
    Counts()
    {
        for (int c = 0; c < NC; c++)
            for (int b = 0; b < NB; b++)
                for (int a = 0; a < NA; a++)
                    n[c][b][a] = 1e9L + 1e7L * ((c * 7 + b * 3 + a * 5 + c * b * a) % 11) + c * 131 + b * 17 +
                                 a * 3 + 1;
    }
    std::string table() const
    {
        std::string text = "a b c n\n";
        char row[64];
        for (int c = 0; c < NC; c++)
            for (int b = 0; b < NB; b++)
                for (int a = 0; a < NA; a++) {
                    std::snprintf(row, sizeof row, "%d %d %d %.0Lf\n", a, b, c, n[c][b][a]);
                    text += row;
                }
        return text;
    }
};

// Mutual information (bits) and chi^2 / N of a and b, within each value of
// c when `conditioned`, combined by the counts of the values of c.
struct Reference {
    long double infgain = 0, chi2 = 0;
    Reference(const Counts& k, bool conditioned)
    {
        long double total = 0;
        const int strata = conditioned ? Counts::NC : 1;
        for (int s = 0; s < strata; s++) {
            long double n[Counts::NB][Counts::NA] = {};
            for (int c = 0; c < Counts::NC; c++)
                if (!conditioned || c == s)
                    for (int b = 0; b < Counts::NB; b++)
                        for (int a = 0; a < Counts::NA; a++) n[b][a] += k.n[c][b][a];
            long double rows[Counts::NB] = {}, cols[Counts::NA] = {}, sum = 0;
            for (int b = 0; b < Counts::NB; b++)
                for (int a = 0; a < Counts::NA; a++) {
                    rows[b] += n[b][a];
                    cols[a] += n[b][a];
                    sum += n[b][a];
                }
            for (int b = 0; b < Counts::NB; b++)
                for (int a = 0; a < Counts::NA; a++) {
                    const long double e = rows[b] * cols[a] / sum;
                    infgain += n[b][a] * std::log2(n[b][a] / e);
                    chi2 += (n[b][a] - e) * (n[b][a] - e) / e;
                }
            total += sum;
        }
        infgain /= total;
        chi2 /= total;
    }
};

// The number in a result line "... = x;".
long double value_of(const std::string& out)
{
    std::size_t at = out.find(" = ");
    return at == std::string::npos ? NAN : std::strtold(out.c_str() + at + 3, nullptr);
}

TEST_F(Exact, ChiSquaredAndConditionalMeasuresOnCountsNearABillion)
{
    const Counts counts;
    put("t.tab", counts.table());
    put("d.dom", "dom(a) = {0, 1};\ndom(b) = {0, 1, 2};\ndom(c) = {0, 1, 2, 3};\nCI(a, b);\nCI(a, b | c);\n");
    const Reference plain(counts, false), given(counts, true);
    const long double df = (Counts::NB - 1) * (Counts::NA - 1);
    struct Case {
        const char* measure;
        long double plain, given;
    };
    const Case cases[] = {{"infgain", plain.infgain, given.infgain},
                          {"chi2", plain.chi2, given.chi2},
                          {"chi2nrm", plain.chi2 / df, given.chi2 / df}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        std::string out = results({"-n", "-o15", std::string("-e") + c.measure, "d.dom", "t.tab"});
        std::size_t cut = out.find('\n');
        ASSERT_NE(cut, std::string::npos) << out;
        EXPECT_EQ(out.compare(0, 10, "I(a, b) = "), 0) << out;
        EXPECT_EQ(out.compare(cut + 1, 14, "I(a, b | c) = "), 0) << out;
        // Both lie between 1e-6 and 1e-3, and every digit up to the ninth
        // is right.
        EXPECT_GT(c.plain, 1e-6L);
        EXPECT_GT(c.given, 1e-6L);
        EXPECT_NEAR(value_of(out.substr(0, cut)) / c.plain, 1.0L, 1e-9L) << out;
        EXPECT_NEAR(value_of(out.substr(cut + 1)) / c.given, 1.0L, 1e-9L) << out;
    }
}

} // namespace
