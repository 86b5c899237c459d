// End-to-end: netscore evaluates a table as it reads it. A file of several
// megabytes is read in chunks on all cores, the standard input record by
// record; the reports agree byte for byte in every format and on 1, 3 and
// 4 threads, for probabilistic and possibilistic networks, with unknown
// values, weights, -L and -c, and the messages are those of a reading
// followed by an evaluation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/random_tables.h"
#include "tests/support/run_program.h"

namespace {

// Runs the program with cwd as its working directory, so the tests name their files relative to
// their scratch directory; in is what the program finds on its standard input.
ProgramResult netscore(const std::vector<std::string>& args, const std::string& in, const std::string& cwd)
{
    return run_program(NETSCORE_EXE, "netscore", args, in, cwd);
}

// A chain of twelve attributes of two values (a0 -> a1 -> ... -> a11), and
// the records of its table: the header, one of known values, one of
// unknown values (whose summary takes 270 steps of elimination).
struct ChainNet {
    // The three record strings end in a blank and carry no newline: users append "\n" themselves,
    // which lets one string serve for many rows.
    std::string net, header, complete, unknown;
    ChainNet()
    {
        // One pass builds the domains and the three record lines together, so the columns of the
        // table stand in the order of the attributes.
        for (int i = 0; i < 12; i++) {
            const std::string a = "a" + std::to_string(i);
            net += "dom(" + a + ") = { x, y };\n";
            header += a + " ";
            complete += "x ";
            unknown += "? ";
        }
        net += "probnet = {\n";
        // Only a0 lacks a condition: i = 0 gives "prob(a0) = { x: 1, y: 1 };", i = 1 gives
        // "prob(a1 | a0) = ...", where a parent value x leads to counts 1:1 and y to 1:2. The
        // unequal second row keeps each attribute dependent on its predecessor.
        for (int i = 0; i < 12; i++)
            net += "prob(a" + std::to_string(i) + (i ? " | a" + std::to_string(i - 1) : "") + ") = " +
                   (i ? "{ x: { x: 1, y: 1 }, y: { x: 1, y: 2 } }" : "{ x: 1, y: 1 }") + ";\n";
        net += "};\n";
    }
};

// The file run without a thread option is the reference: the run on the standard input and the
// runs with fixed thread counts are compared with its output.
TEST(NetscoreStream, AFileInChunksAndTheStandardInputGiveOneReport)
{
    ScratchDir dir;
    // The fixed seed makes a failure repeatable. All cases draw from this one generator in turn,
    // so adding or reordering cases changes the networks and tables of those that follow.
    std::mt19937 rng(4242);
    // In the cases below -n goes with weights = true and is absent otherwise; the two have to be
    // changed together. unknown is handed to the table generator, 0 for the case of complete
    // records.
    struct Case {
        const char* name;
        bool poss, weights;
        double unknown;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"probabilistic, complete", false, false, 0, {"--format=json"}},
        {"probabilistic, unknown values, weights, -L", false, true, 0.1, {"-n", "-L0.5", "--format=json"}},
        {"probabilistic, -c, TSV", false, false, 0.05, {"-c", "ref.net", "--format=tsv"}},
        {"probabilistic, text", false, true, 0.05, {"-n"}},
        {"possibilistic, unknown values, weights", true, true, 0.1, {"-n", "--format=json"}},
        {"possibilistic, -c, -L, text", true, false, 0.02, {"-L1", "-c", "ref.net"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both networks are built over the same domains, so that ref.net can stand beside net.net
        // as the network for -c and both fit the one table.
        const std::vector<int> values = random_domains(rng, 8);
        ASSERT_TRUE(dir.put("net.net", random_eval_net(rng, values, c.poss)));
        ASSERT_TRUE(dir.put("ref.net", random_eval_net(rng, values, c.poss)));
        const std::string table = random_eval_table(rng, 8, 120000, c.unknown, c.weights); // about 2.5 MB
        ASSERT_TRUE(dir.put("t.tab", table));
        std::vector<std::string> args = c.options;
        // The table gets a fixed name because the two runs read it from different places; the byte
        // comparison must not depend on where it came from.
        args.insert(args.end(), {"--table-name=t", "net.net"});
        // The two argument lists differ in the last word only: a file name for one, an empty word,
        // which selects the standard input, for the other.
        std::vector<std::string> from_file = args, from_stdin = args;
        from_file.push_back("t.tab");
        from_stdin.push_back("");
        ProgramResult f = netscore(from_file, "", dir.dir());
        ProgramResult s = netscore(from_stdin, table, dir.dir());
        ASSERT_EQ(f.status, 0) << f.err;
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(f.out, s.out);
        EXPECT_NE(f.out.find('t'), std::string::npos);
        // The option is put in front so that the positional arguments keep their places at the end
        // of the list.
        for (const char* threads : {"--threads=1", "--threads=3", "--threads=4"}) {
            std::vector<std::string> with = from_file;
            with.insert(with.begin(), threads);
            ProgramResult t = netscore(with, "", dir.dir());
            EXPECT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(t.out, f.out) << threads;
        }
        // reading, then evaluating, with the same counts
        const std::string counts = mask_times(f.err.substr(f.err.find("t.tab ... ") + 10));
        // The offsets 10 and 12 are the lengths of "t.tab ... " and "<stdin> ... ", so what is
        // compared begins after the input's name. Times vary from run to run and are masked to "#"
        // before.
        EXPECT_EQ(counts, mask_times(s.err.substr(s.err.find("<stdin> ... ") + 12))) << f.err << s.err;
        // The tuple count must close the reading's message before the evaluation's message starts,
        // although the records are evaluated while they are read.
        EXPECT_NE(counts.find(" tuple(s)] done [#s].\nevaluating tuples ... [120000"), std::string::npos) << counts;
    }
}

// What the evaluation reports of single tuples comes after the reading's
// message, with the tuple's number in the table, as when the table was read
// first; a faulty record later in the table is reported before it.
TEST(NetscoreStream, TupleMessagesFollowTheReading)
{
    // Three runs over nearly the same rows: a limit that lets the tuples through, one that stops
    // at the first costly tuple, and that same low limit with a faulty record at the end of the
    // table.
    ScratchDir dir;
    // the twelve unknown values of records 2 and 2501: 270 steps of elimination
    const ChainNet c;
    const std::string &header = c.header, &complete = c.complete, &unknown = c.unknown;
    ASSERT_TRUE(dir.put("n.net", c.net));
    std::string rows;
    // r counts from 0 and the messages from 1: r == 1 is tuple 2 and r == 2500 is tuple 2501. They
    // lie far apart, so the order of the messages is tested over a long stretch of the table.
    for (int r = 0; r < 3000; r++) rows += (r == 1 || r == 2500 ? unknown : complete) + "\n";
    ASSERT_TRUE(dir.put("t.tab", header + "\n" + rows));
    ASSERT_TRUE(dir.put("bad.tab", header + "\n" + rows + "x x z\n"));
    // Under a limit of 1000 the 270 steps are allowed, but they exceed a tenth of the limit and
    // are therefore announced.
    ProgramResult ok = netscore({"--work-limit=1000", "n.net", "t.tab", "-"}, "", dir.dir());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(mask_times(ok.err).find("reading t.tab ... [12 attribute(s), 3000 tuple(s)] done [#s].\n"
                                      "evaluating tuples ... [tuple 2: 270 steps] [tuple 2501: 270 steps] "
                                      "[3000 tuple(s)] done"),
              std::string::npos)
        << ok.err;
    // With 200 as the limit tuple 2 needs too much and ends the run. The reading's message must
    // still give all 3000 tuples.
    ProgramResult stop = netscore({"--work-limit=200", "n.net", "t.tab", "-"}, "", dir.dir());
    EXPECT_EQ(stop.status, 12) << stop.err;
    EXPECT_NE(mask_times(stop.err).find("reading t.tab ... [12 attribute(s), 3000 tuple(s)] done [#s].\n"
                                        "evaluating tuples ... \nnetscore: work limit exceeded: tuple 2 needs 270 "
                                        "steps (limit 200)\n"),
              std::string::npos)
        << stop.err;
    ProgramResult bad = netscore({"--work-limit=200", "n.net", "bad.tab", "-"}, "", dir.dir());
    EXPECT_NE(bad.err.find("bad.tab:3002(3): invalid value 'z' for attribute a2"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("evaluating"), std::string::npos) << bad.err;
}

} // namespace

namespace {

// The table cut into slices of the given numbers of records, each with the
// header line; the names of their files.
std::vector<std::string> slices(ScratchDir& dir, const std::string& table, const std::vector<int>& records)
{
    std::vector<std::string> names;
    // at is the start of the next unread record. Each line of the table has to end in a newline,
    // since the position after it is taken as the start of the following one.
    std::size_t at = table.find('\n') + 1;
    const std::string header = table.substr(0, at);
    for (std::size_t k = 0; k < records.size(); k++) {
        std::size_t end = at;
        // A count of 0 leaves end at at, which gives a slice of the header alone.
        for (int r = 0; r < records[k] && end < table.size(); r++) end = table.find('\n', end) + 1;
        // The last slice takes whatever is left, whatever its count says, so no record is lost if
        // the counts add up to less than the table.
        if (k + 1 == records.size()) end = table.size();
        names.push_back("s" + std::to_string(k) + ".tab");
        EXPECT_TRUE(dir.put(names.back(), header + table.substr(at, end - at)));
        at = end;
    }
    return names;
}

} // namespace

// Slices of a table, each evaluated into a partial file, added up in
// several shapes of tree, give the report of the whole table byte for byte.
TEST(NetscorePartial, SlicesMergedInAnyShapeGiveTheReportOfTheWholeTable)
{
    ScratchDir dir;
    std::mt19937 rng(77);
    // Options in eval shape the partial results and have to be repeated when the report is made
    // from them; those in report matter to the final report only.
    struct Case {
        const char* name;
        bool poss, weights;
        double unknown;
        std::vector<std::string> eval, report; // options of the evaluation, of the report only
    };
    const std::vector<Case> cases = {
        {"probabilistic, weights, JSON", false, true, 0.1, {"-n"}, {"--format=json"}},
        {"probabilistic, -L, -c, text", false, false, 0.05, {"-L0.5"}, {"-c", "ref.net"}},
        {"possibilistic, weights, TSV", true, true, 0.1, {"-n"}, {"--format=tsv"}},
        {"possibilistic, -c, JSON", true, false, 0, {}, {"-c", "ref.net", "--format=json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> values = random_domains(rng, 6);
        ASSERT_TRUE(dir.put("net.net", random_eval_net(rng, values, c.poss)));
        ASSERT_TRUE(dir.put("ref.net", random_eval_net(rng, values, c.poss)));
        const std::string table = random_eval_table(rng, 6, 5000, c.unknown, c.weights);
        ASSERT_TRUE(dir.put("t.tab", table));
        // The arguments are taken by value, so each call can be given a braced list. A failed
        // status is recorded without ending the test, and the result is returned for checks on its
        // messages.
        auto run = [&](std::vector<std::string> args) {
            ProgramResult r = netscore(args, "", dir.dir());
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        std::vector<std::string> whole = c.eval;
        whole.insert(whole.end(), c.report.begin(), c.report.end());
        whole.insert(whole.end(), {"--table-name=t", "net.net", "t.tab", "whole.out"});
        run(whole);
        const std::string want = read_file(dir.path("whole.out"));
        // An empty reference would match an empty merged report and make the comparisons below
        // worthless.
        ASSERT_FALSE(want.empty());
        // an empty slice first, then slices of unequal sizes
        const std::vector<std::string> parts = slices(dir, table, {0, 1, 1200, 2000, 799, 1000});
        // The slice sizes add up to the table: 0 + 1 + 1200 + 2000 + 799 + 1000 = 5000. Slice k is
        // evaluated into the file pk.
        for (std::size_t k = 0; k < parts.size(); k++) {
            std::vector<std::string> args = c.eval;
            args.insert(args.end(), c.report.begin(), c.report.end()); // taken, not used
            // The table's name is given here because the report from the merged files is made
            // without --table-name and must still equal that of the whole run.
            args.insert(args.end(), {"--partial", "--table-name=t", "net.net", parts[k], "p" + std::to_string(k)});
            run(args);
        }
        // flat; left to right in pairs; a right-leaning tree
        run({"--merge", "p0", "p1", "p2", "p3", "p4", "p5", "flat"});
        // Each merge reads the output of the one before, so the order of these calls is fixed: a
        // holds p0 and p1, b adds p2, c adds p3 and p4, left adds p5.
        run({"--merge", "p0", "p1", "a"});
        run({"--merge", "a", "p2", "b"});
        run({"--merge", "b", "p3", "p4", "c"});
        run({"--merge", "c", "p5", "left"});
        // This tree grows from the end of the table: x is p4 and p5, y is p2, p3 and x, right is
        // p0, p1 and y. The operands stay in the order of the slices in every merge.
        run({"--merge", "p4", "p5", "x"});
        run({"--merge", "p2", "p3", "x", "y"});
        run({"--merge", "p0", "p1", "y", "right"});
        for (const char* merged : {"flat", "left", "right"}) {
            std::vector<std::string> args = c.eval;
            args.insert(args.end(), c.report.begin(), c.report.end());
            args.insert(args.end(), {"--from-partial", "net.net", merged, "report.out"});
            ProgramResult r = run(args);
            EXPECT_EQ(read_file(dir.path("report.out")), want) << merged;
            // The message gives the tuples of all parts together, 5000, not those of the last part
            // merged.
            EXPECT_NE(r.err.find("reading " + std::string(merged) + " ... [5000"), std::string::npos) << r.err;
        }
    }
}

TEST(NetscorePartial, WhatCannotBeAddedUpIsRefused)
{
    ScratchDir dir;
    std::mt19937 rng(5);
    // One set of domains serves all three networks, so a refusal cannot come from attributes that
    // fail to fit the table.
    const std::vector<int> values = random_domains(rng, 4);
    ASSERT_TRUE(dir.put("net.net", random_eval_net(rng, values, false)));
    ASSERT_TRUE(dir.put("other.net", random_eval_net(rng, values, false)));
    ASSERT_TRUE(dir.put("poss.net", random_eval_net(rng, values, true)));
    ASSERT_TRUE(dir.put("t.tab", random_eval_table(rng, 4, 50, 0.1, false)));
    // p is the good partial result the cases start from; pl differs from it by -L1 alone and po by
    // the network alone, so that each refusal has one cause.
    ASSERT_EQ(netscore({"-q", "--partial", "net.net", "t.tab", "p"}, "", dir.dir()).status, 0);
    ASSERT_EQ(netscore({"-q", "--partial", "-L1", "net.net", "t.tab", "pl"}, "", dir.dir()).status, 0);
    ASSERT_EQ(netscore({"-q", "--partial", "other.net", "t.tab", "po"}, "", dir.dir()).status, 0);
    std::string text = read_file(dir.path("p"));
    ASSERT_TRUE(dir.put("cut", text.substr(0, text.size() / 2)));
    std::string changed = text;
    // Seven characters of "tuples " and the one after them are replaced by eight, so only the
    // first character of the value changes and the lines keep their places.
    changed.replace(changed.find("tuples "), 8, "tuples x");
    ASSERT_TRUE(dir.put("bad", changed));
    // message need only occur somewhere in the error output; the status must match exactly.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Four statuses are told apart: 14 for parts that do not match or cannot be read as partial
    // results, 13 for options that do not go together, 8 for a wrong number of arguments and 2 for
    // a file that cannot be opened.
    const std::vector<Case> cases = {
        {{"--merge", "p", "po", "m"}, 14, "netscore: p and po are not of one evaluation (the network differs)\n"},
        {{"--merge", "p", "pl", "m"}, 14, "netscore: p and pl are not of one evaluation (-L differs)\n"},
        {{"--from-partial", "-L1", "net.net", "p"}, 14, "netscore: net.net and p are not of one evaluation (-L differs)\n"},
        {{"--from-partial", "poss.net", "p"}, 14, "netscore: poss.net and p are not of one evaluation (the network differs)\n"},
        {{"--from-partial", "--work-limit=99", "net.net", "p"}, 14,
         "netscore: net.net and p are not of one evaluation (--work-limit differs)\n"},
        {{"--merge", "p", "cut", "m"}, 14, "netscore: cut is no partial result of netscore (line 10)\n"},
        {{"--from-partial", "net.net", "bad"}, 14, "netscore: bad is no partial result of netscore (line 7)\n"},
        {{"--from-partial", "net.net", "t.tab"}, 14, "netscore: t.tab is no partial result of netscore (line 1)\n"},
        {{"--merge", "p", "missing", "m"}, 2, "netscore: cannot open file missing"},
        {{"--merge", "p"}, 8, "netscore: wrong number of arguments"},
        {{"--partial", "-s", "poss.net", "t.tab", "m"}, 13,
         "netscore: --partial: the job needs the whole table (-s on a possibilistic network: its coverages)\n"},
        {{"--from-partial", "-s", "poss.net", "p", "m"}, 13,
         "netscore: --from-partial: the job needs the whole table (-s on a possibilistic network: its coverages)\n"},
        {{"--partial", "--from-partial", "net.net", "p"}, 13,
         "netscore: --partial cannot be combined with --from-partial\n"},
        {{"--partial", "-N", "net.net", "t.tab", "m"}, 13, "netscore: --partial cannot be combined with -N\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-q");
        ProgramResult r = netscore(args, "", dir.dir());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The cases that name an output file all use m, and no run before them writes it, so any
        // content found here comes from a run that should have been refused.
        EXPECT_TRUE(read_file(dir.path("m")).empty());
    }
    // the standard input as a part
    ProgramResult in = netscore({"-q", "--merge", "p", "", "m2"}, text, dir.dir());
    EXPECT_EQ(in.status, 0) << in.err;
    // The standard input can be read once only, so naming it for two parts is refused, with a
    // status of its own.
    ProgramResult twice = netscore({"-q", "--merge", "", "", "m3"}, text, dir.dir());
    EXPECT_EQ(twice.status, 5) << twice.err;
}

// A tuple beyond the work limit in a later slice: the report of the parts
// names it by its number in the whole table, as the whole run does.
TEST(NetscorePartial, AFailureIsReportedByItsNumberInTheWholeTable)
{
    ScratchDir dir;
    const ChainNet c;
    const std::string &header = c.header, &complete = c.complete, &unknown = c.unknown;
    ASSERT_TRUE(dir.put("n.net", c.net));
    std::string rows;
    // r == 20 falls into the first slice as tuple 21, r == 250 into the third as tuple 251 of the
    // table and the 51st of its slice.
    for (int r = 0; r < 300; r++) rows += (r == 20 || r == 250 ? unknown : complete) + "\n";
    const std::string table = header + "\n" + rows;
    ASSERT_TRUE(dir.put("t.tab", table));
    const std::vector<std::string> parts = slices(dir, table, {100, 100, 100});
    // The first and third slices hold a tuple that needs 270 steps, yet these runs must end with
    // status 0: a partial result records the failure and leaves the report to raise it.
    for (std::size_t k = 0; k < parts.size(); k++)
        ASSERT_EQ(netscore({"-q", "--work-limit=200", "--partial", "n.net", parts[k], "p" + std::to_string(k)}, "",
                           dir.dir())
                      .status,
                  0);
    ASSERT_EQ(netscore({"-q", "--merge", "p0", "p1", "p2", "m"}, "", dir.dir()).status, 0);
    ProgramResult whole = netscore({"--work-limit=200", "n.net", "t.tab"}, "", dir.dir());
    // The limit is repeated with the value the parts were made with; a different one would be
    // refused as another evaluation.
    ProgramResult merged = netscore({"--work-limit=200", "--from-partial", "n.net", "m"}, "", dir.dir());
    EXPECT_EQ(whole.status, 12);
    EXPECT_EQ(merged.status, 12);
    // Of the two tuples beyond the limit the first in the table is named, by both runs in the same
    // words.
    const std::string tail = "evaluating tuples ... \nnetscore: work limit exceeded: tuple 21 needs 270 steps (limit 200)\n";
    EXPECT_NE(whole.err.find(tail), std::string::npos) << whole.err;
    EXPECT_NE(merged.err.find(tail), std::string::npos) << merged.err;
    // below the limit both announce the same tuples
    ProgramResult p1 = netscore({"-q", "--work-limit=1000", "--partial", "n.net", parts[2], "q2"}, "", dir.dir());
    ASSERT_EQ(p1.status, 0);
    ProgramResult one = netscore({"--work-limit=1000", "--from-partial", "n.net", "q2"}, "", dir.dir());
    // The third slice is reported by itself, without a merge, so its tuples count from 1: row 250
    // of the table is number 250 - 200 + 1 = 51.
    EXPECT_NE(one.err.find("evaluating tuples ... [tuple 51: 270 steps] [100 tuple(s)]"), std::string::npos) << one.err;
}
