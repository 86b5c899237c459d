// End-to-end tests of netconv query: the answers on asia in every format
// and kind, queries from a file, the records of a table, and the errors
// with their messages and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Runs netconv query and compares status, standard output and standard error as whole strings, so
// the digits printed and the order of the values count as much as the probabilities. Queries that
// fit on a command line are rows of QueryCase, which one parameterised test body runs in turn.
// Queries and records that come from files have a test of their own, which writes them to a
// ScratchDir first. The runs pass -q, so a successful one is expected to leave standard error
// empty.
const std::string ASIA = SOURCE_ROOT "/examples/bif/asia.bif";

struct QueryCase {
    const char* name;
    std::vector<std::string> args; // after "query"; ASIA stands for the network
    int status;
    const char* out;
    const char* err; // standard error after the banner and progress lines
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// QueryCase. Without it a failing case would be shown as the raw bytes of the struct instead of
// its name.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Empty because the cases share no state; TEST_P needs a class that brings the parameter type.
class NetconvQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(NetconvQuery, StatusOutputAndMessage)
{
    const QueryCase& c = GetParam();
    std::vector<std::string> args{"-q", "query"};
    // A placeholder is replaced only where it is the whole argument, so query text such as "asia |
    // asia=yes" passes through unchanged.
    for (const std::string& a : c.args)
        args.push_back(a == "ASIA" ? ASIA : a == "TITANIC_POSS" ? SOURCE_ROOT "/examples/netscore/titanic.pnet" : a);
    ProgramResult r = run_program(NETCONV_EXE, "netconv", args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The numbers can be checked by hand. Given asia=yes, tub has probability 0.05 and lung keeps its
// 0.055, so either=no is 0.95 * 0.945 = 0.89775 and either=yes is 0.10225. As either is yes
// whenever tub is, tub=yes with either=no has probability 0 and counts as impossible evidence.
// Columns in messages start at 1: in 'lung | smoke=maybe' the value begins at column 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetconvQuery,
    testing::Values(
        QueryCase{"posterior", {"ASIA", "lung | smoke=yes, xray=yes"}, 0,
                  "P(lung=yes | smoke=yes, xray=yes) = 0.645991;\nP(lung=no | smoke=yes, xray=yes) = 0.354009;\n", ""},
        QueryCase{"several_and_no_evidence", {"ASIA", "asia; either | asia=yes"}, 0,
                  "P(asia=yes) = 0.01;\nP(asia=no) = 0.99;\n"
                  "P(either=yes | asia=yes) = 0.10225;\nP(either=no | asia=yes) = 0.89775;\n",
                  ""},
        QueryCase{"asked_and_evidence", {"ASIA", "asia, tub | asia=yes"}, 0,
                  "P(asia=yes, tub=yes | asia=yes) = 0.05;\nP(asia=yes, tub=no | asia=yes) = 0.95;\n", ""},
        // A possibilistic network: degrees given the evidence, the most
        // possible value at 1.
        QueryCase{"possibilistic", {"TITANIC_POSS", "Survived | Sex=Female"}, 0,
                  "poss(Survived=No | Sex=Female) = 0.751773;\nposs(Survived=Yes | Sex=Female) = 1;\n", ""},
        QueryCase{"possibilistic_mpe", {"--mpe", "--format=json", "TITANIC_POSS", "| Sex=Female"}, 0,
                  "{\"query\":\"| Sex=Female\",\"assignment\":\"Class=1st, Age=Adult, Survived=Yes\",\"degree\":1}\n", ""},
        QueryCase{"map", {"--map", "ASIA", "lung, bronc | dysp=yes"}, 0,
                  "MAP(lung=no, bronc=yes | dysp=yes) = 0.76894;\n", ""},
        QueryCase{"mpe", {"--mpe", "ASIA", "| dysp=yes, asia=yes"}, 0,
                  "MPE(tub=no, smoke=yes, lung=no, bronc=yes, either=no, xray=no | dysp=yes, asia=yes) = 0.433068;\n",
                  ""},
        QueryCase{"tsv", {"--format=tsv", "ASIA", "tub | asia=yes"}, 0,
                  "query\tassignment\tprobability\ntub | asia=yes\ttub=yes\t0.05\ntub | asia=yes\ttub=no\t0.95\n", ""},
        QueryCase{"json", {"--format=json", "--map", "ASIA", "tub | asia=yes"}, 0,
                  "{\"query\":\"tub | asia=yes\",\"assignment\":\"tub=no\",\"probability\":0.95}\n", ""},
        QueryCase{"impossible", {"ASIA", "lung | tub=yes, either=no"}, 17, "",
                  "\nnetconv: impossible evidence in query 'lung | tub=yes, either=no' (its probability is 0)\n"},
        QueryCase{"unknown_value", {"ASIA", "lung | smoke=maybe"}, 16, "",
                  "\nnetconv: invalid query 'lung | smoke=maybe': unknown value 'maybe' of attribute 'smoke' (column 14)\n"},
        QueryCase{"unknown_attribute", {"ASIA", "lung, cough"}, 16, "",
                  "\nnetconv: invalid query 'lung, cough': unknown attribute 'cough' (column 7)\n"},
        QueryCase{"map_and_mpe", {"--map", "--mpe", "ASIA", "lung"}, 13, "",
                  "\nnetconv: --map and --mpe exclude each other\n"},
        QueryCase{"no_query", {"ASIA"}, 8, "", "\nnetconv: wrong number of arguments\n"},
        QueryCase{"work_limit", {"--work-limit=1", "ASIA", "lung | dysp=yes"}, 12, "",
                  "\nnetconv: work limit exceeded: query 'lung | dysp=yes' needs a table of more than 1 entries\n"}));

TEST(NetconvQueryFiles, QueriesFromAFileAndTheRecordsOfATable)
{
    ScratchDir dir;
    // Comment and empty lines give no query, and a semicolon at the end of a line adds no empty
    // one: two answers are expected.
    ASSERT_TRUE(dir.put("q.txt", "# two queries\nlung | smoke=yes\n\ntub;\n"));
    ProgramResult r = run_program(NETCONV_EXE, "netconv", {"-q", "query", "--queries=" + dir.path("q.txt"), ASIA});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P(lung=yes | smoke=yes) = 0.1;\nP(lung=no | smoke=yes) = 0.9;\n"
                     "P(tub=yes) = 0.0104;\nP(tub=no) = 0.9896;\n");
    // Every record's known values but the asked attribute's are the evidence.
    ASSERT_TRUE(dir.put("t.tab", "asia tub smoke lung bronc either xray dysp\n? no yes ? ? ? ? ?\n"
                                 "? ? no yes ? ? ? ?\n? ? ? ? ? ? ? ?\n"));
    r = run_program(NETCONV_EXE, "netconv", {"-q", "query", "--table=" + dir.path("t.tab"), ASIA, "lung"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Record 2 says lung=yes, yet the answer is 0.01 and not 1, because the asked attribute's own
    // value is left out and only smoke=no counts. Record 3 knows nothing and gets the marginal,
    // 0.5 * 0.1 + 0.5 * 0.01 = 0.055.
    EXPECT_EQ(r.out, "P(lung | record 1) = { yes: 0.1, no: 0.9 };\nP(lung | record 2) = { yes: 0.01, no: 0.99 };\n"
                     "P(lung | record 3) = { yes: 0.055, no: 0.945 };\n");
    r = run_program(NETCONV_EXE, "netconv",
                    {"-q", "query", "--format=tsv", "--table=" + dir.path("t.tab"), ASIA, "lung"});
    // Here each value of lung has a column and the numbers carry all their digits, so 0.1 shows up
    // as 0.09999999999999999. The last digits depend on the order of the floating-point
    // operations, and a change to that order can alter this text while the rounded answers above
    // stay the same.
    EXPECT_EQ(r.out, "record\tyes\tno\n1\t0.09999999999999999\t0.8999999999999999\n2\t0.01\t0.99\n"
                     "3\t0.055\t0.9450000000000001\n");
    // With --table the evidence comes from the records, so evidence in the query itself is
    // refused, with the same status 16 as a query that names an unknown attribute.
    r = run_program(NETCONV_EXE, "netconv", {"-q", "query", "--table=" + dir.path("t.tab"), ASIA, "lung | tub=no"});
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(r.err, "\nnetconv: with --table the query names one attribute and no evidence (and no --map or --mpe)\n");
}

} // namespace
