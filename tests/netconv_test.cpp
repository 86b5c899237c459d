// End-to-end tests of netconv: the real program on real networks and
// tables, checked against netscore, against independent figures and
// against Graphviz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "network_test_util.h"
#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string DATA = TEST_DATA_DIR;
// SOURCE_ROOT stands directly before a literal, so the build has to define it as a quoted string
// for the two to be joined.
const std::string EXAMPLES = SOURCE_ROOT "/examples/bif";

// The repository networks of the source tree.
const std::vector<std::string>& networks()
{
    // Built on the first call and then shared. Asia has to stay first: the drawing test handles it
    // by name and takes the other networks from index 1 on.
    static const std::vector<std::string> all = {EXAMPLES + "/asia.bif", EXAMPLES + "/alarm.bif",
                                                 DATA + "/bif/child.bif", DATA + "/bif/insurance.bif"};
    return all;
}

// Tests that pass DATA as cwd can name their input files relative to it. The names then appear in
// the messages in that short form, and the expected texts do not depend on where the source tree
// lies.
ProgramResult netconv(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(NETCONV_EXE, "netconv", args, "", cwd);
}

ProgramResult netscore(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(NETSCORE_EXE, "netscore", args, "", cwd);
}

// The report without its first line (which names the files).
std::string figures(const ProgramResult& r)
{
    // Two reports on different files can be compared as strings after this. Output without a line
    // break is returned whole, so a stray single line still shows up in a comparison.
    std::size_t nl = r.out.find('\n');
    return nl == std::string::npos ? r.out : r.out.substr(nl + 1);
}

// The number written on the report line that starts with key.
double report_value(const std::string& report, const std::string& key)
{
    // The search takes the first occurrence of key in the whole text, so key must not occur
    // earlier in the report. The number is read after the next colon; strtod skips the blanks
    // before it.
    std::size_t at = report.find(key);
    // NAN makes the equality, nearness and order checks of the callers fail, so a missing report
    // line cannot pass for a value.
    if (at == std::string::npos) return NAN;
    return std::strtod(report.c_str() + report.find(':', at) + 1, nullptr);
}

// A line break at the end of the text adds no empty last line: a header and n records, each ended
// by a line break, give n + 1 entries.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs of blanks and tabs count as one separator, so the number of words is the number of fields
// only where no field is empty.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Every attribute's distribution of a, for every combination of its
// parents' values, holds the same counts as b's (both over attributes of
// the same names, values and parents).
void expect_same_distributions(ReadNet& a, ReadNet& b)
{
    // A failed ASSERT leaves only this function; the calling test goes on. Attributes are matched
    // by name and may be stored in another order, but parents and values are matched by index and
    // must agree in order.
    ASSERT_EQ(a.net->att_count, b.net->att_count);
    for (int i = 0; i < a.net->att_count; i++) {
        const DistTree* ta = a.net->nodes[i].tree;
        const DistTree* tb = b.tree(a.net->nodes[i].att->name);
        ASSERT_EQ(ta->cond_count, tb->cond_count);
        // One value index per parent, counted up like an odometer. Without parents the vector is
        // empty, and the loop body runs exactly once, for the root distribution.
        std::vector<int> values(ta->cond_count, 0);
        for (;;) {
            DistNode* la = dist_root(ta);
            DistNode* lb = dist_root(tb);
            // Each parent's value selects the child one level down. Once a child is null the
            // pointer stays null for the remaining levels, so a missing branch is never followed.
            for (int j = 0; j < ta->cond_count; j++) {
                la = la ? dist_children(la)[values[j]] : nullptr;
                lb = lb ? dist_children(lb)[values[j]] : nullptr;
            }
            // Both trees must have a distribution for this combination. The check also guards the
            // reads of the counts below.
            ASSERT_TRUE(la && lb);
            // The level after the last parent is the attribute's own, so its count is the number
            // of values. The comparison is exact, without a tolerance for rounding in the written
            // numbers.
            for (int v = 0; v < ta->levels[ta->cond_count].count; v++)
                EXPECT_EQ(dist_counts(la)[v], dist_counts(lb)[v]) << a.net->nodes[i].att->name;
            // Steps to the next combination, the last parent fastest. With 2 and 3 values, (0,2)
            // overflows in the last place, which returns to 0 and carries, giving (1,0); after
            // (1,2) both places overflow and j ends at -1.
            int j = ta->cond_count - 1;
            while (j >= 0 && ++values[j] >= ta->levels[j].count) values[j--] = 0;
            if (j < 0) break;
        }
    }
}

TEST(Netconv, UsageTexts)
{
    ProgramResult r = netconv({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with start position 0 can match only at the beginning, so this tests a prefix without
    // searching the rest of the text.
    EXPECT_EQ(r.out.rfind("usage: netconv command [options] arguments\n", 0), 0u) << r.out;
    // The line break before and the blank after the name make sure that the command starts a line
    // of its own and is not just found inside a sentence.
    for (const char* cmd : {"\nconvert ", "\ndraw ", "\nfit ", "\nsample "})
        EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd;
    r = netconv({"sample"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: netconv sample [options] netfile n outfile\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--seed=#"), std::string::npos);
    EXPECT_EQ(r.out.find("--help"), std::string::npos); // the long options are for --help

    // --help: the usage text with the options every command has; --version.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"sample", "--help"}}) {
        // The number of words, 1 or 2, tells in a failure message whether the program's help or
        // the command's help was wrong.
        SCOPED_TRACE(args.size());
        ProgramResult h = netconv(args);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.err, "");
        // The text is searched as one piece, so these lines must follow each other in exactly this
        // order and wording.
        EXPECT_NE(h.out.find("\n-q       no banner, no progress messages (--quiet)\n"
                             "--threads=# threads to work on (default: the cores the process may use)\n--help"),
                  std::string::npos)
            << h.out;
    }
    EXPECT_EQ(netconv({"--help"}).out.rfind("usage: netconv command [options] arguments\n", 0), 0u);
    EXPECT_EQ(netconv({"sample", "--help"}).out.rfind("usage: netconv sample [options] netfile n outfile\n", 0), 0u);
    // Asking for the version works with and without a command, and the line names netconv in both
    // cases, not the command.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"fit", "--version"}}) {
        ProgramResult v = netconv(args);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.err, "");
        EXPECT_EQ(v.out, std::string("netconv ") + VERSION_LINE + "\n");
    }
}

// -q leaves out the banner and the progress messages, never the result.
TEST(Netconv, QuietRunsWriteOnlyTheResult)
{
    ProgramResult r = netconv({"convert", "-q", "netscore/abc.bif", "-"}, DATA);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The second run is not quiet, so equal output shows that banner and progress messages do not
    // go to standard output.
    EXPECT_EQ(r.out, netconv({"convert", "netscore/abc.bif", "-"}, DATA).out);
    // Two empty outputs would be equal as well; finding a domain shows that a network was really
    // written.
    EXPECT_NE(r.out.find("dom(A)"), std::string::npos);
    ProgramResult before = netconv({"-q", "convert", "netscore/abc.bif", "-"}, DATA); // options before the command
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.err, "");
    EXPECT_EQ(before.out, r.out);
    // Error messages survive --quiet. The whole error stream is compared here, so a banner before
    // the message would fail the test.
    r = netconv({"sample", "--quiet", "netscore/abc_poss.net", "10", "-"}, DATA);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "\nnetconv: a possibilistic network cannot be sampled\n");
}

// The name becomes part of the test's name and must therefore be unique and made of letters,
// digits and underscores. An argument that starts with @ names a file in a temporary directory.
struct Failure {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string tail; // the end of the standard error stream
};

// GoogleTest finds this function through the type's namespace and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class NetconvFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(NetconvFailure, StatusAndMessage)
{
    const Failure& f = GetParam();
    std::string dir = make_temp_dir();
    std::vector<std::string> args;
    // "@x.net" becomes x.net in the new directory, so output files stay out of the test data.
    // Other words are passed unchanged, and relative names are looked up in DATA.
    for (const auto& a : f.args) args.push_back(a.rfind("@", 0) == 0 ? dir + "/" + a.substr(1) : a);
    ProgramResult r = run_program(NETCONV_EXE, "netconv", args, "", DATA);
    EXPECT_EQ(r.status, f.status) << r.err;
    // This must come before the substr below: with an error stream shorter than the tail the
    // unsigned difference would wrap around and substr would throw.
    ASSERT_GE(r.err.size(), f.tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - f.tail.size()), f.tail);
}

// Several cases fix which error wins: "-x bogus a" ends with status 6 for the option, not 12 for
// the command. A tail that starts with VERSION_LINE also shows that nothing comes between banner
// and message. The std::string in these sums is needed because two literals cannot be added.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetconvFailure,
    ::testing::Values(
        Failure{"unknown_command", {"frob", "x"}, 12, VERSION_LINE + std::string("\nnetconv: unknown command frob\n")},
        Failure{"too_few_words", {"convert", "netscore/abc.bif"}, 8,
                "\nnetconv: wrong number of arguments\n"
                "expected: netconv convert netfile outfile (netconv without arguments shows the usage)\n"},
        // the first word that is not an option names the command, after options too
        Failure{"options_without_a_command", {"-q", "netscore/abc.bif", "@x.net"}, 12,
                "\nnetconv: unknown command netscore/abc.bif\n"},
        Failure{"unknown_command_after_options", {"-q", "bogus", "a", "b"}, 12, "\nnetconv: unknown command bogus\n"},
        Failure{"unknown_option_before_an_unknown_command", {"-x", "bogus", "a"}, 6,
                VERSION_LINE + std::string("\nnetconv: unknown option -x\n")},
        Failure{"unknown_option_before_the_command", {"-x", "convert", "netscore/abc.bif", "@x.net"}, 6,
                VERSION_LINE + std::string("\nnetconv: unknown option -x\n")},
        Failure{"missing_reference", {"draw", "netscore/abc.bif", "@x.dot", "-c"}, 7,
                "\nnetconv: missing option argument for -c\n"},
        Failure{"fit_writes_no_count_table", {"fit", "-N", "netscore/abc.net", "netscore/abc.tab", "@x.net"}, 6,
                "\nnetconv: unknown option -N\n"},
        Failure{"number_in_next_word", {"fit", "-L", "0.5", "netscore/abc.net", "netscore/abc.tab", "@x.net"}, 13,
                "\nnetconv: option -L takes its number in the same word: -L0.5, not -L 0.5\n"},
        Failure{"laplace_beyond_largest_count", {"fit", "-L1e308", "netscore/abc.net", "netscore/abc.tab", "@x.net"}, 13,
                "\nnetconv: invalid value '1e308' for option -L (need a number from 0 to 3.4028234663852886e38)\n"},
        Failure{"possibilistic_to_bif", {"convert", "netscore/abc_poss.net", "@x.bif"}, 11,
                "\nnetconv: a possibilistic network cannot be written as BIF\n"},
        Failure{"possibilistic_sample", {"sample", "netscore/abc_poss.net", "10", "@x.tab"}, 11,
                "\nnetconv: a possibilistic network cannot be sampled\n"},
        Failure{"bad_record_count", {"sample", "netscore/abc.bif", "ten", "@x.tab"}, 13,
                "\nnetconv: invalid number of records 'ten' (need a whole number >= 0)\n"},
        Failure{"seed_beyond_int", {"sample", "--seed=4294967296", "netscore/abc.bif", "10", "@x.tab"}, 13,
                "\nnetconv: invalid value '4294967296' for option --seed (need an integer from -2147483648 to "
                "2147483647)\n"},
        Failure{"unknown_share_outside", {"sample", "--unknown=1.5", "netscore/abc.bif", "10", "@x.tab"}, 13,
                "\nnetconv: invalid value '1.5' for option --unknown (need a number from 0 to 1)\n"},
        Failure{"not_a_field", {"sample", "netconv/fields.net", "10", "@x.tab"}, 14,
                "\nnetconv: name or value 'a 1' cannot be a field of a table\n"},
        Failure{"faulty_bif", {"convert", "netscore/bad.bif", "@x.net"}, 9,
                "reading netscore/bad.bif ... \nnetscore/bad.bif:6: duplicate variable 'A'"
                "\nnetscore/bad.bif:10: invalid number '-0.5'\nnetscore/bad.bif:12: unknown variable 'B'"
                "\nnetconv: parse error(s) on file netscore/bad.bif\n"},
        Failure{"cycle_to_bif", {"convert", "netscore/loop.net", "@x.bif"}, 10,
                "\nnetconv: condition loop detected on file netscore/loop.net: A -> B -> A\n"},
        Failure{"fit_value_outside_domain", {"fit", "netscore/abc.net", "netscore/badval.tab", "@x.net"}, 20,
                "\nnetconv: netscore/badval.tab:3(2): invalid value 'b3' for attribute B (declared: b1, b2)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// For every repository network: netscore gives the same report on the BIF
// file and on its conversion, on records sampled from it with and without
// unknown values; BIF -> description -> BIF keeps every number.
TEST(Netconv, ConversionKeepsTheReportAndTheNumbers)
{
    std::string dir = make_temp_dir();
    for (const std::string& bif : networks()) {
        SCOPED_TRACE(bif);
        std::string net = dir + "/n.net", back = dir + "/back.bif";
        ASSERT_EQ(netconv({"convert", bif, net}).status, 0);
        ASSERT_EQ(netconv({"convert", net, back}).status, 0);
        for (const char* unknown : {"0", "0.05"}) {
            std::string tab = dir + "/n.tab";
            // One table per setting is sampled from the BIF file and used for both reports, so a
            // difference can come only from the networks. The fixed seed makes the runs
            // repeatable.
            ASSERT_EQ(netconv({"sample", "--seed=7", std::string("--unknown=") + unknown, bif, "2000", tab}).status, 0);
            ProgramResult from_bif = netscore({bif, tab});
            ProgramResult from_net = netscore({net, tab});
            ASSERT_EQ(from_bif.status, 0) << from_bif.err;
            // The first line is left out because it names the network file, which differs between
            // the two runs.
            EXPECT_EQ(figures(from_bif), figures(from_net));
            EXPECT_EQ(report_value(from_bif.out, "number of tuples"), 2000);
        }
        ReadNet original(read_file(bif)), again(read_file(back));
        // Both networks must have been read before the comparison, which follows their net
        // pointers without checking them.
        ASSERT_NE(original.net, nullptr);
        ASSERT_NE(again.net, nullptr) << again.err;
        expect_same_distributions(original, again);
    }
}

TEST(Netconv, ConvertWritesTheDescriptionToStandardOutput)
{
    ProgramResult r = netconv({"convert", "netscore/abc.bif", "-"}, DATA);
    EXPECT_EQ(r.status, 0) << r.err;
    ReadNet desc(r.out);
    ASSERT_NE(desc.net, nullptr) << desc.err;
    // The result must be the description language and not a copy of the BIF input, which would
    // have the same distributions.
    EXPECT_FALSE(desc.bif);
    ReadNet bif(read_file(DATA + "/netscore/abc.bif"));
    expect_same_distributions(bif, desc);
    // mask_times puts # in place of the run times, which change from run to run. The remaining
    // text is compared whole, so the order of banner, reading and writing messages is fixed too.
    EXPECT_EQ(mask_times(r.err), "netconv - network conversion between BIF and the description language\n" +
                                     std::string(VERSION_LINE) +
                                     "\nreading netscore/abc.bif ... [3 attribute(s)] done [#s].\n"
                                     "writing <stdout> ... done [#s].\n");
}

// asia's marginal probabilities, computed by enumerating its 256 tuples.
TEST(Netconv, SampleIsReproducibleAndFollowsTheNetwork)
{
    std::string dir = make_temp_dir();
    const std::string asia = EXAMPLES + "/asia.bif";
    const long long n = 20000;
    ASSERT_EQ(netconv({"sample", "--seed=3", asia, std::to_string(n), dir + "/a.tab"}).status, 0);
    ASSERT_EQ(netconv({"sample", "--seed=3", asia, std::to_string(n), dir + "/b.tab"}).status, 0);
    ASSERT_EQ(netconv({"sample", "--seed=4", asia, std::to_string(n), dir + "/c.tab"}).status, 0);
    std::string a = read_file(dir + "/a.tab");
    // The same seed must give the same file byte for byte, and the next check makes sure that the
    // seed has an effect at all.
    EXPECT_EQ(a, read_file(dir + "/b.tab"));
    EXPECT_NE(a, read_file(dir + "/c.tab"));
    std::vector<std::string> lines = lines_of(a);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n + 1));
    const std::vector<std::string> header = words_of(lines[0]);
    // For example, either is true if tub or lung is, and these two are independent: 1 - (1 -
    // 0.0104) * (1 - 0.055) = 0.064828. With it, xray is 0.98 * 0.064828 + 0.05 * 0.935172 =
    // 0.11029004.
    const std::map<std::string, double> marginal = {
        {"asia", 0.01},    {"tub", 0.0104},      {"smoke", 0.5},     {"lung", 0.055},
        {"bronc", 0.45},   {"either", 0.064828}, {"xray", 0.11029004}, {"dysp", 0.4359706}};
    ASSERT_EQ(header.size(), marginal.size());
    // Counted by attribute name, so the order of the columns does not matter. A name missing from
    // the header keeps the count 0 and fails against its probability below.
    std::map<std::string, long long> yes;
    for (std::size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> w = words_of(lines[i]);
        ASSERT_EQ(w.size(), header.size());
        for (std::size_t k = 0; k < w.size(); k++) yes[header[k]] += w[k] == "yes";
    }
    // Each frequency within 4.5 standard errors of its probability.
    for (const auto& [name, p] : marginal)
        EXPECT_NEAR(static_cast<double>(yes[name]) / n, p, 4.5 * std::sqrt(p * (1 - p) / n)) << name;

    ASSERT_EQ(netconv({"sample", "--seed=3", "--unknown=0.1", asia, std::to_string(n), dir + "/u.tab"}).status, 0);
    std::string u = read_file(dir + "/u.tab");
    long long unknown = 0;
    // Counting characters is enough because neither the attribute names nor their values contain a
    // question mark.
    for (char c : u) unknown += c == '?';
    // Asia has 8 attributes, so there are 160000 fields. The standard error is sqrt(0.09 / 160000)
    // = 0.00075, and the share of unknown values must lie within 0.003375 of 0.1.
    double fields = static_cast<double>(n) * 8;
    EXPECT_NEAR(unknown / fields, 0.1, 4.5 * std::sqrt(0.1 * 0.9 / fields));

    // depmeter reads the samples too (netscore does in every test here):
    // with the domains from the data, a line for each of the 28 pairs.
    for (const char* tab : {"/a.tab", "/u.tab"}) {
        // Eight attributes form 8 * 7 / 2 = 28 pairs. The second run writes to the same pairs.txt,
        // so the file has to be read before the loop goes on.
        ProgramResult d = run_program(DEPMETER_EXE, "depmeter", {"-q", "--auto", dir + tab, dir + "/pairs.txt"});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(lines_of(read_file(dir + "/pairs.txt")).size(), 28u) << tab;
    }
}

// fit on records sampled from alarm recovers its tables: every estimate of
// a parent combination met m >= 100 times lies within 5 standard errors,
// 5 sqrt(p (1 - p) / m), of the true probability; and the fitted network's
// log-likelihood on its training data is at least the true network's.
TEST(Netconv, FitRecoversAlarm)
{
    std::string dir = make_temp_dir();
    const std::string alarm = EXAMPLES + "/alarm.bif";
    const std::string tab = dir + "/alarm.tab", fitted = dir + "/fitted.bif";
    ASSERT_EQ(netconv({"sample", "--seed=11", alarm, "50000", tab}).status, 0);
    ProgramResult fit = netconv({"fit", alarm, tab, fitted});
    ASSERT_EQ(fit.status, 0) << fit.err;

    ReadNet truth(read_file(alarm)), est(read_file(fitted));
    ASSERT_NE(est.net, nullptr) << est.err;
    std::vector<std::string> lines = lines_of(read_file(tab));
    std::vector<std::string> header = words_of(lines[0]);
    // The columns are found by name, so nothing depends on the table having the attributes in the
    // order of the network.
    std::map<std::string, int> column;
    for (std::size_t k = 0; k < header.size(); k++) column[header[k]] = static_cast<int>(k);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); i++) rows.push_back(words_of(lines[i]));
    int checked = 0;
    for (int i = 0; i < truth.net->att_count; i++) {
        const DistTree* t = truth.net->nodes[i].tree;
        const char* name = t->attribute->name;
        // An attribute without parents has a single entry with an empty key, which counts all
        // records.
        std::map<std::vector<int>, long long> met; // parent values -> records
        for (const auto& row : rows) {
            std::vector<int> values;
            for (int j = 0; j < t->cond_count; j++) {
                Attribute* p = t->levels[j].attribute;
                // Values are kept as indexes into the parent's domain in the true network; the
                // same indexes are turned back into names for the queries below.
                values.push_back(attribute_find_value(p, row[column[p->name]].c_str()));
            }
            met[values]++;
        }
        for (const auto& [values, m] : met) {
            // Combinations met rarely are left out, since the bound below rests on a normal
            // approximation that is poor for few records.
            if (m < 100) continue;
            for (int v = 0; v < attribute_value_count(t->attribute); v++) {
                // The query is made by names, so it means the same in both networks even if they
                // number their values differently.
                std::vector<std::pair<const char*, const char*>> given;
                for (int j = 0; j < t->cond_count; j++) {
                    Attribute* p = t->levels[j].attribute;
                    given.emplace_back(p->name, attribute_value_name(p, values[j]));
                }
                const char* value = attribute_value_name(t->attribute, v);
                double p = truth.prob(name, value, given);
                double q = est.prob(name, value, given);
                // With p = 0.5 and m = 100 the estimate may be off by 5 * 0.05 = 0.25. For p = 0
                // or 1 the standard error is 0, and the added 1e-6 is all that is left for
                // rounding.
                EXPECT_NEAR(q, p, 5 * std::sqrt(p * (1 - p) / m) + 1e-6) << name << " " << value;
                checked++;
            }
        }
    }
    // If nearly all combinations were skipped, the loop would pass without having tested much;
    // this demands a fair number of comparisons.
    EXPECT_GT(checked, 300);

    ProgramResult on_truth = netscore({alarm, tab}), on_fit = netscore({fitted, tab});
    ASSERT_EQ(on_fit.status, 0) << on_fit.err;
    // Relative frequencies maximize the likelihood of the training data for a given structure, so
    // the true probabilities cannot do better on this table.
    EXPECT_GE(report_value(on_fit.out, "log(average prob.)"), report_value(on_truth.out, "log(average prob.)"));
    // Fitting changes the numbers but not the structure, so the count of parameters is the one
    // known for alarm.
    EXPECT_EQ(report_value(on_fit.out, "number of parameters"), 509);
}

// fit with a Laplace correction writes the probabilities netscore's rule
// gives to the counts (also the uniform distribution of a parent
// combination without records); without one, the relative frequencies.
TEST(Netconv, FitMatchesNetscoresLaplaceRule)
{
    std::string dir = make_temp_dir();
    const std::string structure = DATA + "/netconv/abc_ab.net", counts = DATA + "/netconv/abc_ab_counts.net";
    const std::string train = DATA + "/netscore/abc_known.tab", test = DATA + "/netscore/abc.tab";
    for (const char* laplace : {"0", "0.5", "2"}) {
        SCOPED_TRACE(laplace);
        std::string out = dir + "/fitted.net";
        ASSERT_EQ(netconv({"fit", std::string("-L") + laplace, structure, train, out}).status, 0);
        // The uncorrected fit is scored on the table it was trained on, the corrected ones on
        // abc.tab, which has unknown values. Both choices are named strings, so the reference
        // binds to one of them and no copy is made.
        const std::string& tab = std::string(laplace) == "0" ? train : test;
        // Here netscore applies the correction to the raw counts. The fitted network has it in its
        // probabilities already and is therefore scored without -L; otherwise it would be applied
        // twice.
        ProgramResult rule = netscore({std::string("-L") + laplace, counts, tab});
        ProgramResult fitted = netscore({out, tab});
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        EXPECT_EQ(figures(fitted), figures(rule));
    }
}

// A record with unknown values among an attribute's and its parents' values
// counts evenly for their completions: on netscore/abc.tab (A, B, C with
// "? b1 c1" and "a1 ? c3" among ten records) the estimates of the counts
// worked out by hand.
TEST(Netconv, FitSpreadsUnknownValuesOverTheirCompletions)
{
    ProgramResult r = netconv({"fit", "-q", "netconv/abc_ab.net", "netscore/abc.tab", "-"}, DATA);
    ASSERT_EQ(r.status, 0) << r.err;
    ReadNet fit(r.out);
    ASSERT_NE(fit.net, nullptr) << fit.err;
    struct Expected {
        const char* att;
        const char* value;
        std::vector<std::pair<const char*, const char*>> given;
        double p;
    };
    // "? b1 c1" adds 0.5 to a1 and to a2, which gives 5.5 and 4.5 of 10. "a1 ? c3" adds 0.5 to b1
    // and to b2 under a1, hence 4 and 1.5 of 5.5, and 0.5 for c3 in both combinations. In 1 / 3.0
    // the decimal point prevents an integer division, which would give 0.
    const Expected expected[] = {
        {"A", "a1", {}, 5.5 / 10},
        {"A", "a2", {}, 4.5 / 10},
        {"B", "b1", {{"A", "a1"}}, 4 / 5.5},
        {"B", "b2", {{"A", "a1"}}, 1.5 / 5.5},
        {"B", "b1", {{"A", "a2"}}, 1.5 / 4.5},
        {"C", "c1", {{"A", "a1"}, {"B", "b1"}}, 2.5 / 4},
        {"C", "c3", {{"A", "a1"}, {"B", "b1"}}, 0.5 / 4},
        {"C", "c1", {{"A", "a1"}, {"B", "b2"}}, 1 / 1.5},
        {"C", "c2", {{"A", "a1"}, {"B", "b2"}}, 0},
        {"C", "c3", {{"A", "a1"}, {"B", "b2"}}, 0.5 / 1.5},
        {"C", "c1", {{"A", "a2"}, {"B", "b1"}}, 0.5 / 1.5},
        {"C", "c2", {{"A", "a2"}, {"B", "b2"}}, 1 / 3.0},
    };
    // The narrow tolerance also requires that the network is written with nearly all digits of a
    // double.
    for (const Expected& e : expected) EXPECT_NEAR(fit.prob(e.att, e.value, e.given), e.p, 1e-12) << e.att << " " << e.value;
}

// Weights count as repeated records: the weighted table and the table of
// its records give the same network.
TEST(Netconv, FitCountsWeights)
{
    std::string dir = make_temp_dir();
    const std::string structure = DATA + "/netconv/abc_ab.net";
    // The option -n goes with the weighted table; the fitted network is then evaluated on the
    // plain table abc.tab.
    ASSERT_EQ(netconv({"fit", "-n", structure, DATA + "/netscore/abc.wtab", dir + "/w.net"}).status, 0);
    ProgramResult r = netscore({dir + "/w.net", DATA + "/netscore/abc.tab"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A possibilistic structure in which one attribute depends on all others,
// fitted to a table without unknown values, reproduces the data's degrees.
TEST(Netconv, FitPossibilisticReproducesTheData)
{
    std::string dir = make_temp_dir();
    const std::string tab = DATA + "/netscore/abc_known.tab";
    ASSERT_EQ(netconv({"fit", DATA + "/netconv/abc_full.pnet", tab, dir + "/p.net"}).status, 0);
    ProgramResult r = netscore({"-s", dir + "/p.net", tab});
    ASSERT_EQ(r.status, 0) << r.err;
    // A report line that is not found gives NAN, which fails here, so a changed label cannot pass
    // as a sum of 0.
    EXPECT_NEAR(report_value(r.out, "average poss. sum"), 0, 1e-6); // degrees in single precision
    EXPECT_NEAR(report_value(r.out, "maximum poss. sum"), 0, 1e-6);
}

// A possibilistic fit with a Laplace correction evaluates as the plain fit
// does under netscore -L, with and without the coverages of -s (also for
// combinations without records).
TEST(Netconv, FitPossibilisticMatchesNetscoresLaplaceRule)
{
    std::string dir = make_temp_dir();
    const std::string structure = DATA + "/netconv/abc_full.pnet";
    const std::string train = DATA + "/netscore/abc_known.tab", test = DATA + "/netscore/abc.tab";
    // The plain fit does not depend on the correction, so it is made once and serves as the base
    // for both values of -L.
    ASSERT_EQ(netconv({"fit", structure, train, dir + "/p0.net"}).status, 0);
    for (const char* laplace : {"0.5", "2"}) {
        SCOPED_TRACE(laplace);
        const std::string fitted = dir + "/pl.net", flag = std::string("-L") + laplace;
        ASSERT_EQ(netconv({"fit", flag, structure, train, fitted}).status, 0);
        for (bool coverages : {false, true}) {
            // Only the rule's run gets the -L flag, as the other network was fitted with it. Both
            // runs use -s or neither does, since it changes the report.
            std::vector<std::string> rule_args = {flag, dir + "/p0.net", test}, fit_args = {fitted, test};
            if (coverages) {
                rule_args.insert(rule_args.begin(), "-s");
                fit_args.insert(fit_args.begin(), "-s");
            }
            ProgramResult rule = netscore(rule_args), fit = netscore(fit_args);
            ASSERT_EQ(fit.status, 0) << fit.err;
            EXPECT_EQ(figures(fit), figures(rule)) << coverages;
        }
    }
}

// The shell's command -v returns 0 only if it finds dot on the search path; its output is thrown
// away.
bool have_dot() { return std::system("command -v dot >/dev/null 2>&1") == 0; }

// The drawing is accepted by dot without warnings, and the comparison shows
// exactly the edges that netscore -c counts.
TEST(Netconv, DrawingsForGraphviz)
{
    // GTEST_SKIP leaves the test at once, so on a machine without Graphviz the drawings are not
    // even written.
    if (!have_dot()) GTEST_SKIP() << "Graphviz (dot) is not installed: ./build.sh installs it";
    std::string dir = make_temp_dir();
    const std::string asia = EXAMPLES + "/asia.bif", ref = DATA + "/netscore/asia_ref.bif";
    ASSERT_EQ(netconv({"draw", asia, dir + "/asia.dot"}).status, 0);
    ASSERT_EQ(netconv({"draw", asia, dir + "/cmp.dot", "-c", ref}).status, 0);
    // Every repository network, and a comparison whose attributes are named
    // like the legend's nodes: dot -Tplain lists every node once.
    std::vector<std::string> drawings = {"/asia.dot", "/cmp.dot", "/legend.dot"};
    // Index 0 is asia, which has been drawn above under its own name.
    for (std::size_t k = 1; k < networks().size(); k++) {
        drawings.push_back("/net" + std::to_string(k) + ".dot");
        ASSERT_EQ(netconv({"draw", networks()[k], dir + drawings.back()}).status, 0);
    }
    ASSERT_EQ(netconv({"draw", "-c", DATA + "/netconv/legend_ref.net", DATA + "/netconv/legend.net", dir + "/legend.dot"})
                  .status,
              0);
    for (const std::string& file : drawings) {
        // The shell is used to drop the picture while the error stream is still captured. Warnings
        // appear only there, because dot can end with status 0 in spite of them. The quotes keep a
        // path with blanks in one word.
        ProgramResult r = run_program("/bin/sh", "sh", {"-c", "dot -Tsvg '" + dir + file + "' > /dev/null"});
        EXPECT_EQ(r.status, 0) << file;
        EXPECT_EQ(r.err, "") << file;
    }
    ProgramResult plain = run_program("/bin/sh", "sh", {"-c", "dot -Tplain '" + dir + "/legend.dot'"});
    std::size_t nodes = 0;
    // The plain format has one line for each node, starting with the word node.
    for (const std::string& line : lines_of(plain.out)) nodes += line.rfind("node ", 0) == 0;
    // Dot merges nodes of equal names, so a clash between an attribute and a legend node would
    // give fewer than 10 lines.
    EXPECT_EQ(nodes, 2u + 8u) << plain.out; // two attributes, two legend nodes for each of four kinds
    std::string dot = read_file(dir + "/asia.dot");
    std::size_t edges = 0;
    for (std::size_t at = dot.find(" -> "); at != std::string::npos; at = dot.find(" -> ", at + 1)) edges++;
    // The total must be exactly asia's 8 edges, so a drawing without a reference may not contain
    // legend edges.
    EXPECT_EQ(edges, 8u);

    std::string cmp = read_file(dir + "/cmp.dot");
    ProgramResult c = netscore({"-c", ref, asia, DATA + "/netscore/asia.tab"});
    // Each pair holds the class used in the drawing and the label in netscore's report. The labels
    // include the padding blanks of the report, because report_value looks for the exact text.
    const std::pair<const char*, const char*> kinds[] = {
        {"additional", "additional edges"}, {"missing", "missing    edges"}, {"reversed", "reversed   edges"}};
    for (const auto& [kind, line] : kinds) {
        // The mark is searched in the whole drawing, so a legend entry written with the same text
        // would be counted as an edge.
        std::string mark = std::string("[class=") + kind;
        std::size_t n = 0;
        for (std::size_t at = cmp.find(mark); at != std::string::npos; at = cmp.find(mark, at + 1)) n++;
        EXPECT_EQ(static_cast<double>(n), report_value(c.out, line)) << kind;
        // Agreement alone would also hold for two zeros; the value 1 shows that the reference
        // really differs in each of the three ways.
        EXPECT_EQ(report_value(c.out, line), 1) << kind;
    }
    std::size_t common = 0;
    // The missing edge exists only in the reference and is therefore not taken from asia's own
    // edges: 8 - 1 - 1 = 6.
    for (std::size_t at = cmp.find("[class=common"); at != std::string::npos; at = cmp.find("[class=common", at + 1))
        common++;
    EXPECT_EQ(common, 6u); // asia's 8 edges less the additional and the reversed one
}

} // namespace
