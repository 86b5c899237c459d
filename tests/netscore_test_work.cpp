// netscore's work on unknown values: many unknown values that elimination
// handles at once, and work beyond the limit stopped with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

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

// A node with 30 parents, all unknown: 2^31 completions and a factor of as
// many entries; the run stops before the work.
TEST(NetscoreWork, EvaluationBeyondTheLimitStops)
{
    const int n = 31;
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
    net += "prob(A0 | " + conds + ") = " + open + "{ x: 1, y: 1 }" + close + ";\n};\n";
    std::string rec;
    for (int k = 0; k < n; k++) rec += k ? " ?" : "?";
    ProgramResult r = run_netscore(net, names(n) + "\n" + rec + "\n");
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail =
        "evaluating tuples ... \nnetscore: work limit exceeded: tuple 1 needs 2.147e+09 steps (limit 1e+09)\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

} // namespace
