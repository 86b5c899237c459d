// netscore keeps products of many probabilities in log space: networks whose
// tuples have probabilities far below the smallest double are reported with
// their true log-likelihood and no impossible tuple; the figures are checked
// against a sum of logarithms formed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/support/run_program.h"

namespace {

std::string g(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The report's value lines, after the tuple count.
std::string tail(const std::string& impossible, double avg, double min, double max)
{
    return "impossible tuples    : " + impossible + "\nlog(average prob.)   : " + g(avg) +
           "\nlog(minimum prob.)   : " + g(min) + "\nlog(maximum prob.)   : " + g(max) + "\n";
}

ProgramResult run_netscore(const std::string& dir, const std::string& net, const std::string& tab)
{
    EXPECT_TRUE(write_file(dir + "/net.txt", net));
    EXPECT_TRUE(write_file(dir + "/tab.txt", tab));
    return run_program(NETSCORE_EXE, "netscore", {dir + "/net.txt", dir + "/tab.txt"});
}

std::string report_tail(const std::string& out)
{
    std::size_t p = out.find("impossible tuples");
    return p == std::string::npos ? out : out.substr(p);
}

// 110 independent attributes with P(x) = 1/1000, P(y) = 999/1000, on one
// all-x and one all-y record: the all-x product is about 1e-330.
TEST(NetscoreLogSpace, ManyIndependentFactors)
{
    const int n = 110;
    std::string net, header, xs, ys;
    for (int i = 0; i < n; i++) net += "dom(a" + std::to_string(i) + ") = { x, y };\n";
    net += "probnet = {\n";
    for (int i = 0; i < n; i++) {
        net += "prob(a" + std::to_string(i) + ") = { x: 1, y: 999 };\n";
        header += (i ? " a" : "a") + std::to_string(i);
        xs += i ? " x" : "x";
        ys += i ? " y" : "y";
    }
    net += "};\n";
    ProgramResult r = run_netscore(make_temp_dir(), net, header + "\n" + xs + "\n" + ys + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    long double all_x = n * std::log(1.0L / 1000), all_y = n * std::log(999.0L / 1000);
    double sum = static_cast<double>(all_x + all_y);
    EXPECT_EQ(report_tail(r.out), tail("0 ( 0.0%)", sum, sum, sum));
    EXPECT_EQ(g(sum), "-759.963");
}

// A chain of 200,000 attributes, each copying its predecessor with
// probability 0.9; one constant record and one that flips at every step.
TEST(NetscoreLogSpace, LongChain)
{
    const int n = 200000;
    std::string net, header, same, flips;
    for (int i = 0; i < n; i++) net += "dom(c" + std::to_string(i) + ") = { x, y };\n";
    net += "probnet = {\nprob(c0) = { x: 1, y: 1 };\n";
    for (int i = 1; i < n; i++)
        net += "prob(c" + std::to_string(i) + " | c" + std::to_string(i - 1) +
               ") = { x: { x: 9, y: 1 }, y: { x: 1, y: 9 } };\n";
    net += "};\n";
    for (int i = 0; i < n; i++) {
        header += (i ? " c" : "c") + std::to_string(i);
        same += i ? " x" : "x";
        flips += (i % 2) ? " y" : (i ? " x" : "x");
    }
    ProgramResult r = run_netscore(make_temp_dir(), net, header + "\n" + same + "\n" + flips + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    long double lsame = std::log(0.5L) + (n - 1) * std::log(0.9L);
    long double lflips = std::log(0.5L) + (n - 1) * std::log(0.1L);
    double sum = static_cast<double>(lsame + lflips);
    EXPECT_EQ(report_tail(r.out), tail("0 ( 0.0%)", sum, sum, sum));
}

// Unknown values over the 110 attributes: every completion underflows, the
// average, the minimum and the maximum do not (elimination in log space).
TEST(NetscoreLogSpace, UnknownValuesOverManyFactors)
{
    const int n = 110;
    std::string net, header, rec;
    for (int i = 0; i < n; i++) net += "dom(a" + std::to_string(i) + ") = { x, y };\n";
    net += "probnet = {\n";
    for (int i = 0; i < n; i++) {
        net += "prob(a" + std::to_string(i) + ") = { x: 1, y: 999 };\n";
        header += (i ? " a" : "a") + std::to_string(i);
        rec += (i % 2) ? " ?" : (i ? " x" : "x"); // 55 x, 55 unknown
    }
    net += "};\n";
    ProgramResult r = run_netscore(make_temp_dir(), net, header + "\n" + rec + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    long double known = 55 * std::log(1.0L / 1000);
    double avg = static_cast<double>(known + 55 * std::log(0.5L));
    double min = static_cast<double>(known + 55 * std::log(1.0L / 1000));
    double max = static_cast<double>(known + 55 * std::log(999.0L / 1000));
    EXPECT_EQ(report_tail(r.out), tail("0 ( 0.0%)", avg, min, max));
}

} // namespace
