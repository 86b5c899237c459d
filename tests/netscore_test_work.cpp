// netscore's work on unknown values: many unknown values that elimination
// handles at once, and work beyond the limit stopped with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

ProgramResult run_netscore(const std::string& net, const std::string& tab, const std::vector<std::string>& opts = {})
{
    std::string dir = make_temp_dir();
    EXPECT_TRUE(write_file(dir + "/net.txt", net));
    EXPECT_TRUE(write_file(dir + "/tab.txt", tab));
    std::vector<std::string> args = opts;
    args.push_back(dir + "/net.txt");
    args.push_back(dir + "/tab.txt");
    return run_program(NETSCORE_EXE, "netscore", args);
}

std::string names(int n)
{
    std::string s;
    for (int k = 0; k < n; k++) s += (k ? " A" : "A") + std::to_string(k);
    return s;
}

// One record of 40 unknown values over independent attributes: 2^40
// completions, eliminated one attribute at a time.
TEST(NetscoreWork, FortyUnknownValuesAtOnce)
{
    std::string net;
    for (int k = 0; k < 40; k++) net += "dom(A" + std::to_string(k) + ") = { x, y };\n";
    net += "probnet = {\n";
    for (int k = 0; k < 40; k++) net += "prob(A" + std::to_string(k) + ") = { x: 1, y: 3 };\n";
    net += "};\n";
    std::string rec;
    for (int k = 0; k < 40; k++) rec += k ? " ?" : "?";
    ProgramResult r = run_netscore(net, names(40) + "\n" + rec + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // avg: 40 * ln(1/2), min: 40 * ln(1/4), max: 40 * ln(3/4)
    EXPECT_NE(r.out.find("log(average prob.)   : -27.7259\nlog(minimum prob.)   : -55.4518\n"
                         "log(maximum prob.)   : -11.5073\n"),
              std::string::npos)
        << r.out;
}

// A node with n - 1 parents, all unknown in the one record: 2^n completions.
std::string wide_node(int n)
{
    std::string net;
    for (int k = 0; k < n; k++) net += "dom(A" + std::to_string(k) + ") = { x, y };\n";
    net += "probnet = {\n";
    for (int k = 1; k < n; k++) net += "prob(A" + std::to_string(k) + ") = { x: 1, y: 1 };\n";
    std::string open, close, conds;
    for (int k = 1; k < n; k++) {
        open += "{ x: ";
        close += " }";
        conds += (k > 1 ? ", A" : "A") + std::to_string(k);
    }
    return net + "prob(A0 | " + conds + ") = " + open + "{ x: 1, y: 1 }" + close + ";\n};\n";
}

std::string unknown_record(int n)
{
    std::string rec;
    for (int k = 0; k < n; k++) rec += k ? " ?" : "?";
    return rec + "\n";
}

std::string err_tail(const ProgramResult& r, std::size_t size)
{
    return r.err.size() >= size ? r.err.substr(r.err.size() - size) : r.err;
}

// A node with 30 parents, all unknown: 2^31 completions and a factor of as
// many entries; the run stops before the work.
TEST(NetscoreWork, EvaluationBeyondTheLimitStops)
{
    ProgramResult r = run_netscore(wide_node(31), names(31) + "\n" + unknown_record(31));
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail =
        "evaluating tuples ... \nnetscore: work limit exceeded: tuple 1 needs 2.147e+09 steps (limit 1e+09)\n";
    EXPECT_EQ(err_tail(r, tail.size()), tail) << r.err;
}

// --work-limit lowers the limit: a tuple of 2^12 completions (4096 steps)
// stops before its work under a limit of 1000 steps; under 10000 it is
// announced (work from a tenth of the limit on) and done.
TEST(NetscoreWork, LoweredLimitStopsATuple)
{
    const std::string tab = names(12) + "\n" + unknown_record(12);
    ProgramResult r = run_netscore(wide_node(12), tab, {"--work-limit=1000"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail =
        "evaluating tuples ... \nnetscore: work limit exceeded: tuple 1 needs 4096 steps (limit 1000)\n";
    EXPECT_EQ(err_tail(r, tail.size()), tail) << r.err;
    ProgramResult ok = run_netscore(wide_node(12), tab, {"--work-limit=1e4"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("evaluating tuples ... [tuple 1: 4096 steps] [1 tuple(s)] done"), std::string::npos) << ok.err;
    ProgramResult quiet = run_netscore(wide_node(12), tab);
    EXPECT_EQ(quiet.err.find("[tuple 1:"), std::string::npos) << quiet.err;
}

// Twelve attributes of three values, each record known at one attribute
// only: the closure of the coverages holds every combination (4^12 tuples).
// It reports its progress from a tenth of the limit on, each time its steps
// double, and stops at the limit.
TEST(NetscoreWork, ClosureBeyondTheLimitStops)
{
    std::string net, tab = names(12) + "\n";
    for (int k = 0; k < 12; k++) net += "dom(A" + std::to_string(k) + ") = { x, y, z };\n";
    net += "possnet = {\n";
    for (int k = 0; k < 12; k++) net += "poss(A" + std::to_string(k) + ") = { x: 1, y: 1, z: 1 };\n";
    net += "};\n";
    for (int k = 0; k < 12; k++)
        for (const char* v : {"x", "y", "z"}) {
            for (int j = 0; j < 12; j++) tab += std::string(j ? " " : "") + (j == k ? v : "?");
            tab += "\n";
        }
    ProgramResult r = run_netscore(net, tab, {"-s", "--work-limit=1e6"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail = "\nnetscore: work limit exceeded: the closure of the coverages passes 1e+06 steps\n";
    EXPECT_EQ(err_tail(r, tail.size()), tail) << r.err;
    std::size_t first = r.err.find("computing one point coverages ... [closure: ");
    ASSERT_NE(first, std::string::npos) << r.err;
    std::size_t reports = 0;
    for (std::size_t at = first; (at = r.err.find("[closure: ", at)) != std::string::npos; at++) reports++;
    EXPECT_EQ(reports, 4u) << r.err; // after 1e5, 2e5, 4e5 and 8e5 steps
}

// The limit must be a number of at least 1 (inf: no limit).
TEST(NetscoreWork, LimitValueChecked)
{
    for (const char* word : {"--work-limit=0", "--work-limit=abc", "--work-limit=nan"}) {
        ProgramResult r = run_netscore(wide_node(2), names(2) + "\nx y\n", {word});
        EXPECT_EQ(r.status, 13) << word;
        const std::string tail = "\nnetscore: invalid value '" + std::string(word).substr(13) +
                                 "' for option --work-limit (need a number >= 1, or inf)\n";
        EXPECT_EQ(err_tail(r, tail.size()), tail);
    }
    ProgramResult r = run_netscore(wide_node(12), names(12) + "\n" + unknown_record(12), {"--work-limit=inf"});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
