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

ProgramResult netscore(const std::vector<std::string>& args, const std::string& in, const std::string& cwd)
{
    return run_program(NETSCORE_EXE, "netscore", args, in, cwd);
}

TEST(NetscoreStream, AFileInChunksAndTheStandardInputGiveOneReport)
{
    ScratchDir dir;
    std::mt19937 rng(4242);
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
        const std::vector<int> values = random_domains(rng, 8);
        ASSERT_TRUE(dir.put("net.net", random_eval_net(rng, values, c.poss)));
        ASSERT_TRUE(dir.put("ref.net", random_eval_net(rng, values, c.poss)));
        const std::string table = random_eval_table(rng, 8, 120000, c.unknown, c.weights); // about 2.5 MB
        ASSERT_TRUE(dir.put("t.tab", table));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--table-name=t", "net.net"});
        std::vector<std::string> from_file = args, from_stdin = args;
        from_file.push_back("t.tab");
        from_stdin.push_back("");
        ProgramResult f = netscore(from_file, "", dir.dir());
        ProgramResult s = netscore(from_stdin, table, dir.dir());
        ASSERT_EQ(f.status, 0) << f.err;
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(f.out, s.out);
        EXPECT_NE(f.out.find('t'), std::string::npos);
        for (const char* threads : {"--threads=1", "--threads=3", "--threads=4"}) {
            std::vector<std::string> with = from_file;
            with.insert(with.begin(), threads);
            ProgramResult t = netscore(with, "", dir.dir());
            EXPECT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(t.out, f.out) << threads;
        }
        // reading, then evaluating, with the same counts
        const std::string counts = mask_times(f.err.substr(f.err.find("t.tab ... ") + 10));
        EXPECT_EQ(counts, mask_times(s.err.substr(s.err.find("<stdin> ... ") + 12))) << f.err << s.err;
        EXPECT_NE(counts.find(" tuple(s)] done [#s].\nevaluating tuples ... [120000"), std::string::npos) << counts;
    }
}

// What the evaluation reports of single tuples comes after the reading's
// message, with the tuple's number in the table, as when the table was read
// first; a faulty record later in the table is reported before it.
TEST(NetscoreStream, TupleMessagesFollowTheReading)
{
    ScratchDir dir;
    // the twelve unknown values of records 2 and 2501: 270 steps of elimination
    std::string net, header, complete, unknown;
    for (int i = 0; i < 12; i++) {
        const std::string a = "a" + std::to_string(i);
        net += "dom(" + a + ") = { x, y };\n";
        header += a + " ";
        complete += "x ";
        unknown += "? ";
    }
    net += "probnet = {\n";
    for (int i = 0; i < 12; i++) net += "prob(a" + std::to_string(i) + (i ? " | a" + std::to_string(i - 1) : "") +
                                        ") = " + (i ? "{ x: { x: 1, y: 1 }, y: { x: 1, y: 2 } }" : "{ x: 1, y: 1 }") + ";\n";
    net += "};\n";
    ASSERT_TRUE(dir.put("n.net", net));
    std::string rows;
    for (int r = 0; r < 3000; r++) rows += (r == 1 || r == 2500 ? unknown : complete) + "\n";
    ASSERT_TRUE(dir.put("t.tab", header + "\n" + rows));
    ASSERT_TRUE(dir.put("bad.tab", header + "\n" + rows + "x x z\n"));
    ProgramResult ok = netscore({"--work-limit=1000", "n.net", "t.tab", "-"}, "", dir.dir());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(mask_times(ok.err).find("reading t.tab ... [12 attribute(s), 3000 tuple(s)] done [#s].\n"
                                      "evaluating tuples ... [tuple 2: 270 steps] [tuple 2501: 270 steps] "
                                      "[3000 tuple(s)] done"),
              std::string::npos)
        << ok.err;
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
