// netscore's report as a TSV or JSON record: every figure at full
// precision, and the edges of a comparison listed by kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "network_test_util.h"
#include "output.h"
#include "report.h"
#include "run_program.h"

namespace {

// Checks the record writer directly, without starting the program, on figures filled in by hand.
// Networks are parsed from the data files, ns_edge_lists compares two of them and fills the edge
// lists, and the writer turns names, figures and lists into one record. A helper catches that
// record in memory so that it can be compared as a string.
const std::string DATA = TEST_DATA_DIR "/netscore";

std::string record(int format, const ReportNames& names, const NetscoreFigures& fig, const EdgeLists* edges)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    ns_write_record(f, format, names, fig, edges);
    // The stream must be closed before data and size are read, since only a flush or close brings
    // them up to date; the buffer then belongs to the caller, hence the free below.
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(NetscoreReport, RecordsOfAComparison)
{
    ParsedNet net, ref, less;
    parse_net(net, read_file(DATA + "/abc.net"), NET_ANYTYPE);
    parse_net(ref, read_file(DATA + "/abc_rev.net"), NET_ANYTYPE);
    parse_net(less, read_file(DATA + "/abc_less.net"), NET_ANYTYPE);
    ASSERT_TRUE(net.net && ref.net && less.net);
    // The last four values are 0, yet the record below reports one reversed edge, so that count
    // comes from the edge lists. -1.0 / 3 has no finite decimal form and shows how many digits are
    // written.
    NetscoreFigures fig{3, 2, 7, 0, 10, 1, -20.585320709197294, -17.54876644112305, -1.0 / 3, 0, 0, 0, 0};
    EdgeLists edges;
    ASSERT_EQ(ns_edge_lists(net.net, ref.net, &edges), 0);
    EXPECT_EQ(record(OUT_JSON, {"abc.net", "abc.tab", "abc_rev.net"}, fig, &edges),
              "{\"network\":\"abc.net\",\"table\":\"abc.tab\",\"type\":\"probabilistic\",\"attributes\":3,"
              "\"conditions\":2,\"parameters\":7,\"tuples\":10,\"impossible\":1,\"impossible_percent\":10,"
              "\"log_avg_prob\":-20.585320709197294,\"log_min_prob\":-17.54876644112305,"
              "\"log_max_prob\":-0.3333333333333333,\"reference\":\"abc_rev.net\",\"additional\":0,\"missing\":0,"
              "\"reversed\":1,\"additional_edges\":[],\"missing_edges\":[],\"reversed_edges\":[[\"A\",\"B\"]]}\n");
    // the network's edge B -> C that the reference lacks
    ASSERT_EQ(ns_edge_lists(net.net, less.net, &edges), 0);
    // The same EdgeLists object is filled again; the reversed pair A, B of the first comparison
    // must be gone.
    EXPECT_EQ(record(OUT_TSV, {"abc.net", "abc.tab", "abc_less.net"}, fig, &edges),
              "network\ttable\ttype\tattributes\tconditions\tparameters\ttuples\timpossible\timpossible_percent\t"
              "log_avg_prob\tlog_min_prob\tlog_max_prob\treference\tadditional\tmissing\treversed\t"
              "additional_edges\tmissing_edges\treversed_edges\n"
              "abc.net\tabc.tab\tprobabilistic\t3\t2\t7\t10\t1\t10\t-20.585320709197294\t-17.54876644112305\t"
              "-0.3333333333333333\tabc_less.net\t1\t0\t0\tB->C\t\t\n");
    // and the reference's A -> C that the network lacks
    ASSERT_EQ(ns_edge_lists(less.net, net.net, &edges), 0);
    // With the two networks swapped, the edge B -> C that was additional above is now missing.
    std::string missing = record(OUT_JSON, {"abc_less.net", "abc.tab", "abc.net"}, fig, &edges);
    EXPECT_NE(missing.find("\"additional_edges\":[],\"missing_edges\":[[\"B\",\"C\"]],\"reversed_edges\":[]}"),
              std::string::npos)
        << missing;
}

TEST(NetscoreReport, PossibilisticRecordWithoutComparison)
{
    // The fourth value, 1 here and 0 above, selects the possibilistic type. The null reference
    // name and null edge lists go together and leave out the seven comparison columns.
    NetscoreFigures fig{3, 0, 7, 1, 0, 0, 10, 10, 10, 0, 0, 0, 0};
    EXPECT_EQ(record(OUT_TSV, {"abc_poss.net", "empty.tab", nullptr}, fig, nullptr),
              "network\ttable\ttype\tattributes\tconditions\tparameters\ttuples\timpossible\timpossible_percent\t"
              "avg_poss_sum\tmin_poss_sum\tmax_poss_sum\n"
              "abc_poss.net\tempty.tab\tpossibilistic\t3\t0\t7\t0\t0\t0\t10\t10\t10\n");
}

} // namespace
