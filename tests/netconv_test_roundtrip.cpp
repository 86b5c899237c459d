// Every network netconv writes reads back as the same network, or the
// write is refused with a message (status 14) and nothing is written: names
// with line ends, quotes, backslashes and keywords, attributes without
// values, possibilistic fits of a table without weight, weights whose sums
// pass every float, and drawings whose node names differ only in a line end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netkit/netwrite.h"
#include "network_test_util.h"
#include "tests/support/run_program.h"

namespace {

const std::string DATA = TEST_DATA_DIR;

ProgramResult netconv(const std::vector<std::string>& args, const std::string& cwd = DATA)
{
    return run_program(NETCONV_EXE, "netconv", args, "", cwd);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The description-language text of a network file, as netconv writes it.
std::string description_of(const std::string& file)
{
    ProgramResult r = netconv({"-q", "convert", file, "-"});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return r.out;
}

// The node names of a drawing, decoded as DOT reads quoted identifiers
// (only \" stands for another character).
std::vector<std::string> dot_nodes(const std::string& dot)
{
    std::vector<std::string> nodes;
    std::istringstream in(dot);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  \"", 0) != 0 || line.find(" -> ") != std::string::npos) continue;
        std::string id;
        std::size_t i = 3;
        for (; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') i++;
            else if (line[i] == '\\' && i + 1 < line.size()) id += line[i++]; // kept with the next character
            id += line[i];
        }
        EXPECT_EQ(line.substr(i), "\";") << line;
        nodes.push_back(id);
    }
    return nodes;
}

struct WriteCase {
    const char* name;
    std::string net; // a description-language network
    int bif_status;  // of convert to BIF
    std::string bif_err;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const std::string NL_NAMES = "dom(\"a\\x0ab\") = { y, \"n\\x0aline\" };\ndom(\"a b\") = { y };\ndom(\"a\\x0db\") = { y };\n"
                             "probnet = { prob(\"a\\x0ab\") = { y: 1, \"n\\x0aline\": 3 }; prob(\"a b\" | \"a\\x0ab\") = "
                             "{ y: { y: 1 }, \"n\\x0aline\": { y: 2 } }; prob(\"a\\x0db\") = { y: 1 }; };\n";

class NetconvWriteBack : public ::testing::TestWithParam<WriteCase> {};

// Description language: always the same network. BIF: the same network or
// the refusal. DOT: one node per attribute, whatever the names.
TEST_P(NetconvWriteBack, ReadsBackOrIsRefused)
{
    const WriteCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.put("in.net", c.net));
    const std::string desc = description_of(dir.path("in.net"));
    ASSERT_FALSE(desc.empty());
    ASSERT_TRUE(dir.put("again.net", desc));
    EXPECT_EQ(description_of(dir.path("again.net")), desc);

    ProgramResult bif = netconv({"-q", "convert", dir.path("in.net"), dir.path("out.bif")});
    EXPECT_EQ(bif.status, c.bif_status) << bif.err;
    EXPECT_EQ(bif.err, c.bif_err);
    if (c.bif_status == 0) EXPECT_EQ(description_of(dir.path("out.bif")), desc);
    else EXPECT_FALSE(exists(dir.path("out.bif")));

    ProgramResult dot = netconv({"-q", "draw", dir.path("in.net"), "-"});
    ASSERT_EQ(dot.status, 0) << dot.err;
    std::vector<std::string> nodes = dot_nodes(dot.out);
    ReadNet read(c.net);
    ASSERT_NE(read.net, nullptr) << read.err;
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(read.net->att_count)) << dot.out;
    EXPECT_EQ(std::set<std::string>(nodes.begin(), nodes.end()).size(), nodes.size()) << dot.out;
    if (std::system("command -v dot >/dev/null 2>&1") == 0) {
        ASSERT_TRUE(dir.put("out.dot", dot.out));
        ProgramResult plain = run_program("/bin/sh", "sh", {"-c", "dot -Tplain '" + dir.path("out.dot") + "'"});
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, "");
        std::size_t drawn = 0;
        for (std::size_t at = plain.out.find("\nnode "); at != std::string::npos; at = plain.out.find("\nnode ", at + 1))
            drawn++;
        EXPECT_EQ(drawn, nodes.size()) << plain.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetconvWriteBack,
    ::testing::Values(
        WriteCase{"line_ends_in_names", NL_NAMES, 14,
                  "\nnetconv: name or value 'a\\x0ab' cannot be written as BIF (a BIF word holds no line end)\n"},
        WriteCase{"line_end_in_a_value",
                  "dom(a) = { y, \"n\\x0aline\" };\nprobnet = { prob(a) = { y: 1, \"n\\x0aline\": 3 }; };\n", 14,
                  "\nnetconv: name or value 'n\\x0aline' cannot be written as BIF (a BIF word holds no line end)\n"},
        WriteCase{"quotes_backslashes_keywords",
                  "dom(\"x\\\\\") = { \"\", table, property, default, \"q\\\"\", \"a b\" };\n"
                  "dom(probability) = { variable, network, \"a\\\\\", \"\\\\\", \"//c\", \"/*\", \"t\\x09b\" };\n"
                  "probnet = { prob(\"x\\\\\") = { \"\": 1, table: 1, property: 1, default: 1, \"q\\\"\": 1, \"a b\": 1 };\n"
                  "  prob(probability | \"x\\\\\") = { \"\": { \"a\\\\\": 1 }, table: { \"\\\\\": 1 }, property: { network: 1 },"
                  " default: { variable: 1 }, \"q\\\"\": { \"//c\": 1 }, \"a b\": { \"t\\x09b\": 2, \"/*\": 1 } }; };\n",
                  0, ""},
        WriteCase{"attribute_without_values", "dom(a) = {};\ndom(b) = { y };\nprobnet = { prob(a) = {}; prob(b) = { y: 1 }; };\n",
                  14, "\nnetconv: attribute 'a' has no values, which BIF cannot declare\n"},
        WriteCase{"carriage_return_and_blank",
                  "dom(\"a b\") = { y };\ndom(\"a\\x0db\") = { y };\n"
                  "probnet = { prob(\"a b\") = { y: 1 }; prob(\"a\\x0db\" | \"a b\") = { y: { y: 1 } }; };\n",
                  0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Fits: a possibilistic fit of a table without weight has no total to be
// read against and is refused (with -L it reads against 1); weights whose
// sums pass every float are scaled, and the fit reads back with the
// estimates of small weights.
TEST(NetconvWriteBack, FitsReadBackOrAreRefused)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("empty.tab", "A B C\n"));
    ASSERT_TRUE(dir.put("zero.tab", "A B C w\na1 b1 c1 0\na2 b2 c3 0\n"));
    ASSERT_TRUE(dir.put("one.tab", "A B C w\na1 b1 c1 1\na2 b2 c3 1\na1 b1 c2 1\na1 b2 c2 1\n"));
    ASSERT_TRUE(dir.put("big.tab", "A B C w\na1 b1 c1 1e308\na2 b2 c3 1e308\na1 b1 c2 1e308\na1 b2 c2 1e308\n"));
    const std::string refused = "\nnetconv: a possibilistic network of total 0 cannot be written (need a total > 0)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "fit", "netscore/abc_poss.net", dir.path("empty.tab"), dir.path("x.net")},
          {"-q", "fit", "-n", "netscore/abc_poss.net", dir.path("zero.tab"), dir.path("x.net")}}) {
        ProgramResult r = netconv(args);
        EXPECT_EQ(r.status, 14) << r.err;
        EXPECT_EQ(r.err, refused);
        EXPECT_FALSE(exists(dir.path("x.net")));
    }
    ProgramResult laplace = netconv({"-q", "fit", "-L1", "netscore/abc_poss.net", dir.path("empty.tab"), dir.path("l.net")});
    ASSERT_EQ(laplace.status, 0) << laplace.err;
    EXPECT_NE(read_file(dir.path("l.net")).find("tplcnt = 1;"), std::string::npos);
    EXPECT_EQ(description_of(dir.path("l.net")), read_file(dir.path("l.net")));

    for (const char* structure : {"netscore/abc.net", "netscore/abc_poss.net"}) {
        SCOPED_TRACE(structure);
        ProgramResult big = netconv({"-q", "fit", "-n", structure, dir.path("big.tab"), dir.path("big.net")});
        ASSERT_EQ(big.status, 0) << big.err;
        const std::string text = read_file(dir.path("big.net"));
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        EXPECT_EQ(description_of(dir.path("big.net")), text);
        ProgramResult one = netconv({"-q", "fit", "-n", structure, dir.path("one.tab"), "-"});
        ASSERT_EQ(one.status, 0) << one.err;
        if (std::string(structure) == "netscore/abc.net") {
            EXPECT_EQ(text, one.out); // equal weights: the same estimates
        } else { // the degrees against the total as with weights of 1
            ReadNet a(text), b(one.out);
            ASSERT_NE(a.net, nullptr) << a.err;
            ASSERT_NE(b.net, nullptr) << b.err;
            for (const char* value : {"a1", "a2"})
                EXPECT_DOUBLE_EQ(a.prob("A", value, {}), b.prob("A", value, {})) << value;
        }
    }
}

// The check itself, on numbers no file can bring in.
TEST(NetconvWriteBack, NumbersTheFormatsCannotHold)
{
    ReadNet r("dom(a) = { x, y };\nprobnet = { prob(a) = { x: 1, y: 3 }; };\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    double* counts = dist_counts(dist_root(r.tree("a")));
    EXPECT_EQ(net_write_check(r.net, NetFormat::BIF).kind, NetWriteFault::NONE);
    for (double bad : {-1.0, HUGE_VAL, std::nan("")}) {
        counts[1] = bad;
        NetWriteFault f = net_write_check(r.net, NetFormat::DESCRIPTION);
        EXPECT_EQ(f.kind, NetWriteFault::NUMBER) << bad;
        EXPECT_STREQ(f.name, "a");
        EXPECT_EQ(net_write_check(r.net, NetFormat::BIF).kind, NetWriteFault::NUMBER) << bad;
        EXPECT_EQ(net_write_check(r.net, NetFormat::DOT).kind, NetWriteFault::NONE) << bad;
    }
    counts[1] = 1e39; // beyond the largest float: no probabilistic count of either format
    NetWriteFault f = net_write_check(r.net, NetFormat::BIF);
    EXPECT_EQ(f.kind, NetWriteFault::NUMBER);
    EXPECT_EQ(f.number, 1e39);
    EXPECT_EQ(net_write_check(r.net, NetFormat::DESCRIPTION).kind, NetWriteFault::NUMBER);
    counts[1] = DIST_MAX_COUNT;
    EXPECT_EQ(net_write_check(r.net, NetFormat::BIF).kind, NetWriteFault::NONE);

    // a possibilistic degree may be any finite number, its total any from 0 up
    ReadNet p("dom(a) = { x, y };\npossnet = { tplcnt = 5; poss(a) = { x: 1, y: 3 }; };\n");
    ASSERT_NE(p.net, nullptr) << p.err;
    dist_counts(dist_root(p.tree("a")))[1] = 1e300;
    EXPECT_EQ(net_write_check(p.net, NetFormat::DESCRIPTION).kind, NetWriteFault::NONE);
    p.net->total = 0;
    f = net_write_check(p.net, NetFormat::DESCRIPTION);
    EXPECT_EQ(f.kind, NetWriteFault::TOTAL);
    EXPECT_EQ(f.number, 0);
}

} // namespace
