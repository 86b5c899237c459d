// Resource limits that a real input can reach, end to end: thousands of
// conditions and blocks nested as deep, fields and lines far beyond the field
// buffer, tens of thousands of attributes and values, counts beyond single
// precision, and a tuple with many completions. Each run ends with its
// normal result or its documented message, never with a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Writes the files of one case into a fresh directory and runs a program
// there; the program name in messages is the plain program name.
// The inputs are large: they do not stay behind.
class Limits : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& text) { ASSERT_TRUE(scratch_.put(name, text)); }
    ProgramResult depmeter(const std::vector<std::string>& args) { return run_program(DEPMETER_EXE, "depmeter", args, "", scratch_.dir()); }
    ProgramResult netscore(const std::vector<std::string>& args) { return run_program(NETSCORE_EXE, "netscore", args, "", scratch_.dir()); }
    ScratchDir scratch_;
};

std::string att(int i) { return "a" + std::to_string(i); }

// dom(a<first>) ... dom(a<last>) with the given value list.
std::string domains(int first, int last, const std::string& values)
{
    std::string text;
    for (int i = first; i <= last; i++) text += "dom(" + att(i) + ") = " + values + ";\n";
    return text;
}

// a<first>, ..., a<last> joined by sep.
std::string names(int first, int last, const std::string& sep)
{
    std::string text;
    for (int i = first; i <= last; i++) text += (i > first ? sep : "") + att(i);
    return text;
}

// A record of count fields, each the given value.
std::string record(int count, const std::string& value)
{
    std::string text;
    for (int i = 0; i < count; i++) text += (i ? " " : "") + value;
    return text + "\n";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// --- deep nesting ---------------------------------------------------------

TEST_F(Limits, QueryWithThousandsOfConditions)
{
    const int n = 3000; // conditions a2 .. a3001
    put("deep.dom", domains(0, n + 1, "{0, 1}") + "CI(a0, a1 | " + names(2, n + 1, ", ") + ");\n");
    put("deep.tab", record(1, names(0, n + 1, " ")) + record(n + 2, "0") + record(n + 2, "1"));
    ProgramResult r = depmeter({"deep.dom", "deep.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string conds;
    for (int i = n + 1; i >= 2; i--) conds += (i < n + 1 ? ", " : "") + att(i);
    EXPECT_EQ(r.out, "I(a0, a1 | " + conds + ") = 0;\n");
}

TEST_F(Limits, DistributionNestedThousandsDeep)
{
    const int n = 3000; // a0 given a1 .. a3000, one block per condition
    std::string net = "/*" + std::string(10000, ' ');
    for (int i = 0; i < 5000; i++) net += "/* ";
    for (int i = 0; i < 5000; i++) net += "*/ ";
    net += "*/\n" + domains(0, n, "{0, 1}") + "possnet = {\n";
    for (int i = 1; i <= n; i++) net += "poss(" + att(i) + ") = {0: 1, 1: 1};\n";
    std::string open, close;
    for (int i = 1; i <= n; i++) open += "{0: ", close += "}";
    net += "poss(a0 | " + names(1, n, ", ") + ") = " + open + "{0: 1, 1: 2}" + close + ";\n};\n";
    put("deep.net", net);
    put("deep.tab", record(1, names(0, n, " ")) + record(n + 1, "0") + "? " + record(n, "0"));
    ProgramResult r = netscore({"deep.net", "deep.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "number of conditions : 3000\n")) << r.out;
    // 2^3000 condition instances: the count saturates at the largest 64-bit integer.
    EXPECT_TRUE(has(r.out, "number of parameters : 9223372036854775807\n")) << r.out;
    EXPECT_TRUE(has(r.out, "average poss. sum    : 1.25\nminimum poss. sum    : 1\nmaximum poss. sum    : 1.5\n"))
        << r.out;
}

TEST_F(Limits, ParameterCountBeyondThirtyTwoBits)
{
    const int n = 40; // a0 given a1 .. a40: 2^40 distributions of 2 degrees
    std::string net = domains(0, n, "{0, 1}") + "possnet = {\n";
    for (int i = 1; i <= n; i++) net += "poss(" + att(i) + ") = {0: 1, 1: 1};\n";
    std::string open, close;
    for (int i = 1; i <= n; i++) open += "{0: ", close += "}";
    net += "poss(a0 | " + names(1, n, ", ") + ") = " + open + "{0: 1, 1: 2}" + close + ";\n};\n";
    put("wide.net", net);
    put("wide.tab", record(1, names(0, n, " ")) + record(n + 1, "0"));
    ProgramResult r = netscore({"wide.net", "wide.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "number of parameters : " + std::to_string((2LL << 40) + 2 * n) + "\n")) << r.out;
}

TEST_F(Limits, ErrorDeepInsideNestedBlocksIsLocated)
{
    const int n = 2000;
    std::string open, close;
    for (int i = 1; i <= n; i++) open += "{0: ", close += "}";
    std::string net = domains(0, n, "{0, 1}") + "probnet = {\n";
    for (int i = 1; i <= n; i++) net += "prob(" + att(i) + ") = {0: 1};\n";
    net += "prob(a0 | " + names(1, n, ", ") + ") =\n" + open + "{0: x}" + close + ";\n};\n";
    put("bad.net", net);
    put("t.tab", record(1, names(0, n, " ")));
    ProgramResult r = netscore({"bad.net", "t.tab"});
    EXPECT_EQ(r.status, 9);
    const int line = (n + 1) + 1 + n + 2; // domains, block start, statements, statement head
    EXPECT_TRUE(has(r.err, "\nbad.net:" + std::to_string(line) + ": number expected instead of 'x'\n"
                           "netscore: parse error(s) on file bad.net\n"))
        << r.err;
}

TEST_F(Limits, ComparingAStatementOfTensOfThousandsOfConditions)
{
    // a0 given all others, against a reference with every edge reversed.
    const int n = 20000;
    std::string net = domains(0, n, "{0, 1}") + "probnet = {\n";
    std::string ref = net + "prob(a0) = {0: 1};\n";
    for (int i = 1; i <= n; i++) {
        net += "prob(" + att(i) + ") = {0: 1};\n";
        ref += "prob(" + att(i) + " | a0) = {};\n";
    }
    put("wide.net", net + "prob(a0 | " + names(1, n, ", ") + ") = {};\n};\n");
    put("ref.net", ref + "};\n");
    put("t.tab", record(1, names(0, n, " ")));
    ProgramResult r = netscore({"-c", "ref.net", "wide.net", "t.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "additional edges: 0\nmissing    edges: 0\nreversed   edges: 20000\n")) << r.out;
}

// --- long fields and lines ---------------------------------------------------

TEST_F(Limits, FieldsAreCutToTheirFirst1024Characters)
{
    // Two values that differ only after 1024 characters are one value.
    const std::string prefix(1024, 'x');
    put("long.dom", "dom(A) = {};\ndom(B) = {};\n");
    put("long.tab", "A B\n" + prefix + std::string(3000000, 'a') + " y\n" + prefix + "b z\n");
    ProgramResult r = depmeter({"long.dom", "long.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I(A, B) = 0;\n");
}

TEST_F(Limits, RecordOfAMillionFieldsIsAFieldCountError)
{
    put("wide.dom", "dom(A) = {};\ndom(B) = {};\n");
    put("wide.tab", "A B\n" + record(1000000, "x"));
    ProgramResult r = depmeter({"wide.dom", "wide.tab", "-"});
    EXPECT_EQ(r.status, 18);
    EXPECT_TRUE(has(r.err, "\ndepmeter: wide.tab:2(2): wrong number of fields/columns\n")) << r.err;
}

// --- many attributes and values ----------------------------------------------

TEST_F(Limits, TensOfThousandsOfAttributes)
{
    const int n = 20000;
    put("many.dom", domains(0, n - 1, "{x, y}") + "CI(a0, a19999 | a5, a7);\n");
    put("many.net", domains(0, n - 1, "{x, y}") + "possnet = {\n" + [&] {
        std::string s;
        for (int i = 0; i < n; i++) s += "poss(" + att(i) + ") = {x: 1, y: 1};\n";
        return s;
    }() + "};\n");
    put("many.tab", record(1, names(0, n - 1, " ")) + record(n, "x") + record(n, "y") + record(n, "x"));
    ProgramResult d = depmeter({"many.dom", "many.tab", "-"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "I(a0, a19999 | a7, a5) = 0;\n");
    ProgramResult s = netscore({"many.net", "many.tab"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(has(s.out, "number of attributes : 20000\nnumber of conditions : 0\nnumber of parameters : 40000\n"))
        << s.out;
    EXPECT_TRUE(has(s.out, "average poss. sum    : 3\n")) << s.out;
}

TEST_F(Limits, TensOfThousandsOfValues)
{
    const int n = 20000;
    std::string values, table = "A B\n";
    for (int i = 0; i < n; i++) {
        values += (i ? ", v" : "v") + std::to_string(i);
        table += "v" + std::to_string(i) + (i % 2 ? " y\n" : " z\n");
    }
    put("vals.dom", "dom(A) = {" + values + "};\ndom(B) = {y, z};\nCI(B, A);\n");
    put("grow.dom", "dom(A) = {};\ndom(B) = {};\n");
    put("vals.tab", table);
    // B is a function of A: the whole bit of B's entropy is gained.
    for (const char* dom : {"vals.dom", "grow.dom"}) {
        ProgramResult r = depmeter({dom, "vals.tab", "-"});
        ASSERT_EQ(r.status, 0) << dom << r.err;
        EXPECT_EQ(r.out, std::string(dom) == "vals.dom" ? "I(B, A) = 1;\n" : "I(A, B) = 1;\n");
    }
}

// --- counts beyond single precision ---------------------------------------

TEST_F(Limits, WeightsSummingPastTheLargestFloat)
{
    put("w.dom", "dom(A) = {x, q};\ndom(B) = {y, z};\n");
    put("w.net", "dom(A) = {x, q};\ndom(B) = {y, z};\n"
                 "probnet = { prob(A) = {x: 1, q: 1}; prob(B | A) = {x: {y: 1, z: 1}, q: {y: 1, z: 1}}; };\n");
    put("w.tab", "A B w\nx y 3e38\nx y 3e38\nx z 3e38\nq z 1\n");
    ProgramResult d = depmeter({"-n", "w.dom", "w.tab", "-"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(has(d.err, "[2 attribute(s), 4/9e+38 tuple(s)]")) << d.err;
    // A is x in all but one part in 9e38: no dependence to double rounding.
    EXPECT_EQ(d.out, "I(A, B) = 0;\n");
    ProgramResult s = netscore({"-n", "w.net", "w.tab"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(has(s.out, "number of tuples     : 9e+38\nimpossible tuples    : 0 ( 0.0%)\n"
                           "log(average prob.)   : -1.24766e+39\n"))
        << s.out;
}

// Counts (w, w, w, 0) of 1e160 each: every product of counts would overflow;
// the measures are those of w = 1, the statistics 1e160 times theirs.
TEST_F(Limits, WeightsFarBeyondTheLargestFloat)
{
    put("w.dom", "dom(A) = {x, q};\ndom(B) = {y, z};\n");
    put("w.tab", "A B w\nx y 1e160\nx z 1e160\nq y 1e160\nq z 0\n");
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"--signif"}, "I(A, B) = 0.251629; G = 1.0465e+160, df = 1, p = 0;\n"},
        {{"-echi2", "--signif"}, "I(A, B) = 0.25; X^2 = 7.5e+159, df = 1, p = 0;\n"},
        {{"-echi2nrm"}, "I(A, B) = 0.25;\n"},
        {{"-eqigain"}, "I(A, B) = 0.444444;\n"},
        {{"-eginisym"}, "I(A, B) = 0.25;\n"},
        {{"-ewdiff"}, "I(A, B) = 0.0123457;\n"},
        {{"-m"}, "I(A, B) = 4.15037e+159;\n"},
        {{"-m", "-emutspc"}, "I(A, B) = 0;\n"},
        {{"-m", "-echi2"}, "I(A, B) = 1e+160;\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        for (const char* a : {"-q", "-n", "w.dom", "w.tab", "-"}) args.push_back(a);
        ProgramResult r = depmeter(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.options[0];
    }
}

TEST_F(Limits, CountsNearTheLargestFloatInStatements)
{
    const std::string doms = "dom(A) = {x, q};\ndom(B) = {y, z};\n";
    put("c.net", doms + "probnet = { prob(A) = {x: 3.4028234663852886e38, q: 3.4028234663852886e38};\n"
                        "prob(B | A) = {x: {y: 3.4028234663852886e38, z: 3.4028234663852886e38}, q: {y: 1, z: 1}}; };\n");
    put("over.net", doms + "probnet = { prob(A) = {x: 1e309, q: 1}; prob(B | A) = {}; };\n");
    // Counts beyond the largest float would sum to infinity and leave every
    // probability 0; degrees are divided by the largest one and may be larger.
    put("sum.net", doms + "probnet = { prob(A) = {x: 1e308, q: 1e308}; prob(B | A) = {}; };\n");
    put("poss.net", doms + "possnet = { poss(A) = {x: 1e308, q: 1e308}; poss(B | A) = {x: {y: 1e308}, q: {z: 1}}; };\n");
    put("c.tab", "A B\nx y\nq z\n");
    ProgramResult r = netscore({"c.net", "c.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every probability is 1/2 although the counts sum beyond the largest float.
    EXPECT_TRUE(has(r.out, "log(average prob.)   : -2.77259\n")) << r.out;
    ProgramResult o = netscore({"over.net", "c.tab"});
    EXPECT_EQ(o.status, 9);
    EXPECT_TRUE(has(o.err, "\nover.net:3: invalid number '1e309'")) << o.err;
    ProgramResult sum = netscore({"sum.net", "c.tab"});
    EXPECT_EQ(sum.status, 9);
    EXPECT_TRUE(has(sum.err, "\nsum.net:3: invalid number '1e308'\nnetscore: ")) << sum.err;
    ProgramResult poss = netscore({"poss.net", "c.tab"});
    ASSERT_EQ(poss.status, 0) << poss.err;
    EXPECT_TRUE(has(poss.out, "impossible tuples    : 0 ( 0.0%)\naverage poss. sum    : 1\n")) << poss.out;
}

TEST_F(Limits, SubnormalProbabilitiesKeepTheirShares)
{
    put("s.bif", "network n {\n}\n"
                 "variable A {\n  type discrete [ 2 ] { x, q };\n}\nvariable B {\n  type discrete [ 2 ] { y, z };\n}\n"
                 "probability ( A ) {\n  table 1e-320, 1e-320;\n}\nprobability ( B ) {\n  table 4.9e-324, 4.9e-324;\n}\n");
    put("c.tab", "A B\nx y\nq z\n");
    ProgramResult r = netscore({"s.bif", "c.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "impossible tuples    : 0 ( 0.0%)\nlog(average prob.)   : -2.77259\n")) << r.out;
}

// --- completions ------------------------------------------------------------

TEST_F(Limits, TupleWithManyCompletions)
{
    // 18 unknown binary values: 262144 completions of equal probability.
    const int n = 18;
    std::string net = domains(0, n - 1, "{x, y}") + "probnet = {\n";
    for (int i = 0; i < n; i++) net += "prob(" + att(i) + ") = {x: 1, y: 1};\n";
    put("c.net", net + "};\n");
    put("c.tab", record(1, names(0, n - 1, " ")) + record(n, "?"));
    ProgramResult r = netscore({"c.net", "c.tab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "log(average prob.)   : -12.4766\nlog(minimum prob.)   : -12.4766\n"
                           "log(maximum prob.)   : -12.4766\n"))
        << r.out;
}
