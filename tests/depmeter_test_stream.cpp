// Counting while reading and in parts: on random tables with unknown values
// and weights, the streamed run (--stream, -q), the run on any number of
// threads and the run from merged partial files give the results of the
// run that reads and reduces the whole table; their own results agree byte
// for byte at full precision. Errors keep their messages and positions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

ProgramResult depmeter(const std::vector<std::string>& args, const std::string& input = "")
{
    return run_program(DEPMETER_EXE, "depmeter", args, input);
}

// A random table: `atts` attributes of 2 to 5 values (named a0.. with
// values v0..), every 8th field unknown, in `records` records; with
// weights, a last field of whole and fractional weights.
struct Table {
    std::string header;
    std::vector<std::string> records;
    std::string dom;

    Table(int atts, int records_wanted, unsigned seed, bool weights, bool queries = false)
    {
        std::mt19937 rng(seed);
        std::vector<int> sizes;
        for (int a = 0; a < atts; a++) {
            sizes.push_back(2 + static_cast<int>(rng() % 4));
            header += (a ? " a" : "a") + std::to_string(a);
            dom += "dom(a" + std::to_string(a) + ") = {";
            for (int v = 0; v < sizes.back(); v++) dom += (v ? ", v" : "v") + std::to_string(v);
            dom += "};\n";
        }
        if (weights) header += " w";
        if (queries) dom += "CI(a0, a1);\nCI(a1, a2 | a0);\nCI(a0, a3 | a1, a2);\n";
        for (int r = 0; r < records_wanted; r++) {
            std::string line;
            int first = static_cast<int>(rng() % static_cast<unsigned>(sizes[0]));
            for (int a = 0; a < atts; a++) {
                // Attributes depend on the first one, so the measures are not all 0.
                int v = rng() % 3 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(sizes[a])) : first % sizes[a];
                std::string field = rng() % 8 == 0 ? "?" : "v" + std::to_string(v);
                line += (a ? " " : "") + field;
            }
            if (weights) {
                static const char* const w[] = {"1", "2", "0.25", "1.5", "3", "0.1", "0"};
                line += std::string(" ") + w[rng() % 7];
            }
            records.push_back(line);
        }
    }

    std::string text(std::size_t from = 0, std::size_t to = std::string::npos) const
    {
        std::string t = header + "\n";
        for (std::size_t r = from; r < records.size() && r < to; r++) t += records[r] + "\n";
        return t;
    }
};

struct StreamCase {
    const char* label;
    std::vector<std::string> options;
    bool weights;
    bool queries;    // the domain file has queries (values fixed)
    bool full_same;  // also at -o17 the same as the whole table's run
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.label; }

class Stream : public ::testing::TestWithParam<StreamCase> {};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(Stream, SameResultsAsTheWholeTable)
{
    const StreamCase& c = GetParam();
    // About 2.6 MB: more than one block of the reading on several threads.
    Table table(5, 160000, 11, c.weights, c.queries);
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.dom", table.dom));
    ASSERT_TRUE(dir.put("t.tab", table.text()));
    const std::string dom = dir.path("t.dom"), tab = dir.path("t.tab");
    std::vector<std::string> opts = c.options;
    if (c.weights) opts.push_back("-n");

    ProgramResult whole = depmeter(with(opts, {dom, tab, "-"}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_NE(whole.err.find("reducing table ... "), std::string::npos);
    ProgramResult streamed = depmeter(with(opts, {"--stream", dom, tab, "-"}));
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err.find("reducing table"), std::string::npos);
    EXPECT_NE(mask_times(streamed.err).find("streaming table ... [5 attribute(s), 160000"), std::string::npos)
        << streamed.err;
    if (c.full_same) {
        EXPECT_EQ(streamed.out, whole.out);
    }

    // The same digits as the whole table's run at the default precision.
    std::vector<std::string> text_opts;
    for (const std::string& o : opts) {
        if (o.rfind("-o", 0) != 0 && o.rfind("--format", 0) != 0) text_opts.push_back(o);
    }
    ProgramResult whole_text = depmeter(with(text_opts, {dom, tab, "-"}));
    ProgramResult quiet_text = depmeter(with(text_opts, {"-q", dom, tab, "-"}));
    EXPECT_EQ(quiet_text.out, whole_text.out);
    EXPECT_EQ(quiet_text.err, "");

    // Byte for byte among themselves: threads, the standard input, -q.
    for (const char* threads : {"--threads=1", "--threads=3", "--threads=4"}) {
        ProgramResult t = depmeter(with(opts, {threads, "-q", "--stream", dom, tab, "-"}));
        EXPECT_EQ(t.status, 0) << threads;
        EXPECT_EQ(t.out, streamed.out) << threads;
    }
    ProgramResult from_stdin = depmeter(with(opts, {"-q", "--stream", dom, "-", "-"}), table.text());
    EXPECT_EQ(from_stdin.out, streamed.out);
    // -q alone streams only where the results are those of the reduced
    // table to the last bit (else it reads the table whole): always these.
    ProgramResult quiet = depmeter(with(opts, {"-q", dom, tab, "-"}));
    EXPECT_EQ(quiet.out, whole.out);

    // In parts: three slices counted apart, merged in order.
    const std::size_t n = table.records.size();
    const std::size_t cuts[] = {0, n / 5, n / 2, n};
    std::vector<std::string> parts = {"--merge"};
    for (int p = 0; p < 3; p++) {
        std::string slice = "s" + std::to_string(p);
        ASSERT_TRUE(dir.put(slice + ".tab", table.text(cuts[p], cuts[p + 1])));
        ProgramResult made =
            depmeter(with(opts, {"-q", "--partial", dom, dir.path(slice + ".tab"), dir.path(slice + ".part")}));
        ASSERT_EQ(made.status, 0) << made.err;
        parts.push_back(dir.path(slice + ".part"));
    }
    parts.push_back(dir.path("all.part"));
    ProgramResult merged = depmeter(with({"-q"}, parts));
    ASSERT_EQ(merged.status, 0) << merged.err;
    ProgramResult from = depmeter(with(opts, {"-q", "--from-partial", dom, dir.path("all.part"), "-"}));
    ASSERT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.out, streamed.out);
    // The partial file of the whole table is the merged one.
    ProgramResult one = depmeter(with(opts, {"-q", "--partial", dom, tab, dir.path("one.part")}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(dir.path("one.part")), read_file(dir.path("all.part")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(StreamCase{"pairs", {"-o17", "--format=tsv"}, false, false, true},
                      StreamCase{"one_condition", {"-c1", "-o17", "--format=json"}, false, false, true},
                      StreamCase{"two_conditions_signif", {"-c2", "--signif", "-o17", "--format=tsv"}, false, false, true},
                      StreamCase{"spread", {"-w", "-c1", "-o17", "--format=tsv"}, false, false, false},
                      StreamCase{"weights", {"-c1", "-o17", "--format=tsv"}, true, false, false},
                      StreamCase{"weights_spread_signif", {"-w", "-c2", "--signif", "-o17", "--format=json"}, true,
                                 false, false},
                      StreamCase{"file_queries", {"-e", "chi2", "-o17"}, false, true, true},
                      StreamCase{"file_queries_weights_spread", {"-w", "-e", "wdiff", "-p1.5"}, true, true, false},
                      StreamCase{"matrix", {"--format=matrix", "--signif"}, false, false, true},
                      StreamCase{"measures", {"-e", "ginisym", "-c1", "-o17"}, false, false, true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.label); });

// Errors of a streamed run are those of the whole table's run: the same
// message with the same position, also in a later block read on another
// thread.
TEST(StreamErrors, SameMessagesAndPositions)
{
    Table table(4, 120000, 5, false, true);
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.dom", table.dom));
    struct Fault {
        const char* label;
        std::size_t record;
        std::string text;
    };
    const Fault faults[] = {
        {"unknown_value_late", 100000, "v0 v9 v1 v0"},
        {"too_few_fields", 90000, "v0 v1"},
        {"unknown_value_first", 0, "v7 v0 v0 v0"},
    };
    for (const Fault& f : faults) {
        Table bad = table;
        bad.records[f.record] = f.text;
        ASSERT_TRUE(dir.put("bad.tab", bad.text()));
        ProgramResult whole = depmeter({"-q", dir.path("t.dom"), dir.path("bad.tab"), "-"});
        EXPECT_NE(whole.status, 0) << f.label;
        for (const char* threads : {"--threads=1", "--threads=4"}) {
            ProgramResult streamed = depmeter({"-q", "--stream", threads, dir.path("t.dom"), dir.path("bad.tab"), "-"});
            EXPECT_EQ(streamed.status, whole.status) << f.label << " " << threads;
            EXPECT_EQ(streamed.err, whole.err) << f.label << " " << threads;
            EXPECT_EQ(streamed.out, "") << f.label;
        }
    }
}

// Jobs that need the whole table keep its way of reading, also with --stream.
TEST(StreamJobs, WholeTableJobsAreReducedAsBefore)
{
    Table table(4, 200, 3, false);
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.dom", table.dom));
    ASSERT_TRUE(dir.put("t.tab", table.text()));
    for (const std::vector<std::string>& opts : {std::vector<std::string>{"-m"}, {"-c7"}, {"-m", "-c1"}}) {
        ProgramResult r = depmeter(with(with({"--stream"}, opts), {dir.path("t.dom"), dir.path("t.tab"), "-"}));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("reducing table ... "), std::string::npos) << opts[0];
        ProgramResult p = depmeter(with(with({"-q", "--partial"}, opts), {dir.path("t.dom"), dir.path("t.tab"), dir.path("p")}));
        EXPECT_EQ(p.status, 13) << opts[0];
        EXPECT_NE(p.err.find("--partial: the job needs the whole table (-m, -c above 6, --query with --auto, or a "
                             "query over more than 8 attributes or numeric ones)\n"),
                  std::string::npos)
            << p.err;
    }
}

// A weight that cannot be summed exactly: an error with its position when
// streaming is asked for; with -q alone the table is read again whole.
TEST(StreamJobs, InexactWeights)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.tab", "a b w\nx y 1\nx z -2\ny y 1\n"));
    ProgramResult streamed = depmeter({"-q", "--stream", "-n", "--auto", dir.path("t.tab"), "-"});
    EXPECT_EQ(streamed.status, 20);
    EXPECT_EQ(streamed.err, "\ndepmeter: " + dir.path("t.tab") +
                                ":3(3): weight '-2' cannot be summed exactly while counting (need a number >= 0 "
                                "of at most 126 bits below the total)\n");
    ProgramResult quiet = depmeter({"-q", "-n", "--auto", dir.path("t.tab"), "-"});
    ProgramResult whole = depmeter({"-n", "--auto", dir.path("t.tab"), "-"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, whole.out);
}

// Partial files that cannot be read or do not fit: status 23, the file and
// the line named; nothing is written.
TEST(PartialFiles, FaultsAreNamed)
{
    Table table(3, 300, 9, true);
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.dom", table.dom));
    ASSERT_TRUE(dir.put("t.tab", table.text()));
    ASSERT_EQ(depmeter({"-q", "-n", "--partial", dir.path("t.dom"), dir.path("t.tab"), dir.path("p1")}).status, 0);
    ASSERT_EQ(depmeter({"-q", "-n", "-c1", "--partial", dir.path("t.dom"), dir.path("t.tab"), dir.path("p2")}).status,
              0);
    const std::string good = read_file(dir.path("p1"));
    const std::string pfx = "\ndepmeter: ";
    struct Bad {
        const char* label;
        std::string text;
        std::string message; // after "<file>: "
    };
    std::string other_version = good;
    other_version.replace(other_version.find("version 3.1"), 11, "version 9.9");
    std::string bad_count = good;
    bad_count.replace(bad_count.rfind("\n", bad_count.size() - 6) + 1, 1, "9");
    const Bad cases[] = {
        {"empty", "", "line 1: unexpected end of file (a truncated partial file?)"},
        {"other_format", "a b c\n", "not a partial count file"},
        {"other_file_version", "modelkit-partial 2\n", "line 1: partial file version 2, this program reads version 1"},
        {"truncated", good.substr(0, good.size() / 2), ""},
        {"other_program_version", other_version, "line 2: written by"},
        {"no_end", good.substr(0, good.size() - 4), "unexpected end of file"},
    };
    for (const Bad& b : cases) {
        ASSERT_TRUE(dir.put("bad", b.text));
        ProgramResult r = depmeter({"-q", "-n", "--from-partial", dir.path("t.dom"), dir.path("bad"), dir.path("out")});
        EXPECT_EQ(r.status, 23) << b.label;
        EXPECT_EQ(r.err.rfind(pfx + dir.path("bad") + ": ", 0), 0u) << b.label << ": " << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << b.label << ": " << r.err;
        EXPECT_EQ(read_file(dir.path("out")), "") << b.label;
        ProgramResult m = depmeter({"-q", "--merge", dir.path("p1"), dir.path("bad"), dir.path("out")});
        EXPECT_EQ(m.status, 23) << b.label;
    }
    // Partial files of different jobs.
    ProgramResult m = depmeter({"-q", "--merge", dir.path("p1"), dir.path("p2"), dir.path("out")});
    EXPECT_EQ(m.status, 23);
    EXPECT_EQ(m.err, pfx + dir.path("p2") + ": the counts of another job than the files before it\n");
    ProgramResult f = depmeter({"-q", "-n", "--from-partial", dir.path("t.dom"), dir.path("p2"), "-"});
    EXPECT_EQ(f.status, 23);
    EXPECT_EQ(f.err, pfx + dir.path("p2") + ": the counts of another job (other attributes, queries, -c or -m)\n");
    ProgramResult few = depmeter({"-q", "--merge", dir.path("p1")});
    EXPECT_EQ(few.status, 8);
    EXPECT_EQ(few.err, pfx + "wrong number of arguments\nexpected: depmeter --merge [options] partfile... "
                             "outpartfile (depmeter without arguments shows the usage)\n");
    ProgramResult help = depmeter({"--merge", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "usage: depmeter --merge [options] partfile... outpartfile");
    // A partial file from the standard input, and one merge of one file.
    ProgramResult in = depmeter({"-q", "-n", "--from-partial", dir.path("t.dom"), "-", "-"}, good);
    ProgramResult direct = depmeter({"-q", "-n", "--stream", dir.path("t.dom"), dir.path("t.tab"), "-"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, direct.out);
    EXPECT_EQ(depmeter({"-q", "--merge", dir.path("p1"), dir.path("copy")}).status, 0);
    EXPECT_EQ(read_file(dir.path("copy")), good);
}

// --auto takes the attributes and values from the partial file, in the
// order of their first appearance: the results of the streamed run.
TEST(PartialFiles, AutoDomainsFromThePartialFile)
{
    Table table(4, 5000, 21, false);
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.tab", table.text()));
    ASSERT_EQ(depmeter({"-q", "--auto", "-c1", "--partial", dir.path("t.tab"), dir.path("p")}).status, 0);
    ProgramResult from = depmeter({"-q", "--auto", "-c1", "--from-partial", dir.path("p"), "-"});
    ProgramResult whole = depmeter({"-q", "--auto", "-c1", dir.path("t.tab"), "-"});
    ProgramResult reduced = depmeter({"--auto", "-c1", dir.path("t.tab"), "-"});
    EXPECT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.out, whole.out);
    EXPECT_EQ(from.out, reduced.out);
    EXPECT_NE(read_file(dir.path("p")).find("attributes 4\n"), std::string::npos);
}

} // namespace

namespace {

// Records of every form among plain ones, in a table of several blocks:
// blanks, tabs and commas between fields, comments, unknown values, values
// with null characters inside, CR LF line ends, weights written otherwise.
TEST(StreamRecords, EveryFormReadsAsTheWholeTable)
{
    std::mt19937 rng(17);
    const char* forms[] = {
        "v1 v0 v2 1\n",   "  v1 v0 v2 1\n", "v1\tv0 v2 2\n", "v1,v0,v2,1\n", "v1 v0 v2 1 \n",
        "# a comment\n",  "v1 ? v2 3\n",    "v1 v?0 v2 1\n", "v0 v1 v2 1\r\n", "v2 v0  v1 1\n",
        "v1 v0 v2 1e0\n", "v1,v0, v2 ,1\n", "v1 * v0 0.5\n", "v3 v2 v1 +2\n",  "v0 v0 v0 0x1p-3\n",
    };
    std::string tab = "a b c w\n";
    while (tab.size() < (std::size_t(3) << 20)) {
        const int r = static_cast<int>(rng() % 60);
        if (r < static_cast<int>(sizeof forms / sizeof forms[0])) {
            tab += forms[r];
        } else {
            tab += "v" + std::to_string(rng() % 3) + " v" + std::to_string(rng() % 2) + " v" + std::to_string(rng() % 4) +
                   " " + std::to_string(1 + rng() % 3) + "\n";
        }
    }
    tab += "v9 v9 v9 1"; // no line end at the end
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.tab", tab));
    for (const char* c : {"-c0", "-c1"}) {
        ProgramResult whole = depmeter({"-n", "--auto", c, "-o17", "--format=tsv", dir.path("t.tab"), "-"});
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (const char* threads : {"--threads=1", "--threads=3", "--threads=4"}) {
            ProgramResult streamed =
                depmeter({"-q", "--stream", threads, "-n", "--auto", c, "-o17", "--format=tsv", dir.path("t.tab"), "-"});
            EXPECT_EQ(streamed.status, 0) << streamed.err;
            EXPECT_EQ(streamed.out, whole.out) << c << " " << threads;
        }
    }
}

} // namespace
