// Result files, end to end. A run that fails leaves an earlier result file
// byte for byte as it was, and no temporary file; a run that succeeds
// replaces it with its permissions, through a symbolic link if the name is
// one, and leaves nothing else beside it. A write that fails ends the run
// when it happens, not after the rest of the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string DATA = TEST_DATA_DIR "/alloc";

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char EARLIER[] = "earlier result\n";

// A table of the small domain: `good` records, then one with a value that
// is not in the domain of the queries.
std::string table_with_bad_record(int good)
{
    std::string t = "A B C\n";
    for (int i = 0; i < good; i++) t += (i % 2) ? "a1 b2 c1\n" : "a2 b1 c2\n";
    return t + "a1 b9 c1\n";
}

struct Program {
    const char* name;
    const char* exe;
    const char* description; // in DATA
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
const Program DEPMETER{"depmeter", DEPMETER_EXE, "small.q.dom"};
const Program NETSCORE{"netscore", NETSCORE_EXE, "small.net"};

ProgramResult run_to(const Program& p, const std::string& table, const std::string& out)
{
    return run_program(p.exe, p.name, {DATA + "/" + p.description, table, out});
}

class ResultFileTest : public ::testing::TestWithParam<Program> {};

TEST_P(ResultFileTest, FailedRunLeavesTheEarlierResult)
{
    const Program& p = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.put("bad.tab", table_with_bad_record(5000)));
    ASSERT_TRUE(dir.put("out.txt", EARLIER));
    ProgramResult r = run_to(p, dir.path("bad.tab"), dir.path("out.txt"));
    EXPECT_EQ(r.status, 20) << r.err;
    EXPECT_EQ(read_file(dir.path("out.txt")), EARLIER);
    EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"bad.tab", "out.txt"}));
}

TEST_P(ResultFileTest, SuccessReplacesTheFileWithItsPermissions)
{
    const Program& p = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.put("out.txt", EARLIER));
    ASSERT_EQ(chmod(dir.path("out.txt").c_str(), 0640), 0);
    ProgramResult r = run_to(p, DATA + "/small.tab", dir.path("out.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    ProgramResult direct = run_to(p, DATA + "/small.tab", "-");
    EXPECT_EQ(read_file(dir.path("out.txt")), direct.out);
    struct stat st {};
    ASSERT_EQ(stat(dir.path("out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.dir()), std::vector<std::string>{"out.txt"});
}

TEST_P(ResultFileTest, SymbolicLinkStaysAndItsFileIsReplaced)
{
    const Program& p = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.put("real.txt", EARLIER));
    std::string link = dir.path("link.txt");
    ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
    ProgramResult r = run_to(p, DATA + "/small.tab", link);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir.path("real.txt")), run_to(p, DATA + "/small.tab", "-").out);
    EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"link.txt", "real.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, ResultFileTest, ::testing::Values(DEPMETER, NETSCORE),
                         [](const auto& info) { return std::string(info.param.name); });

// --- runs that end in the middle of their work ----------------------------------

// 40 two-valued attributes and 200 records: with -c4 depmeter generates
// about 65 million queries (gigabytes of results, hours of work), but the
// first blocks of results come within a fraction of a second.
class LongRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dom, tab;
        for (int i = 0; i < 40; i++) {
            dom += "dom(a" + std::to_string(i) + ") = { x, y };\n";
            tab += (i ? " a" : "a") + std::to_string(i);
        }
        tab += "\n";
        unsigned state = 12345;
        for (int r = 0; r < 200; r++) {
            for (int i = 0; i < 40; i++) {
                state = state * 1103515245u + 12345u;
                tab += ((state >> 16) & 1) ? (i ? " x" : "x") : (i ? " y" : "y");
            }
            tab += "\n";
        }
        ASSERT_TRUE(dir_.put("wide.dom", dom));
        ASSERT_TRUE(dir_.put("wide.tab", tab));
    }
    // Runs `depmeter -c4 wide.dom wide.tab <out>` through bash in the
    // scratch directory after the shell commands `setup`, its results into
    // `pipe` if one is given. A processor time limit of 20 s ends a run that
    // goes on with its work (status 128 + SIGXCPU) in place of a long wait.
    ProgramResult run(const std::string& setup, const std::string& out, const std::string& pipe = "")
    {
        std::string prog = "exec -a depmeter '" DEPMETER_EXE "' -c4 wide.dom wide.tab " + out;
        std::string cmd = "ulimit -S -t 20; " + setup + "; ";
        cmd += pipe.empty() ? prog : "(" + prog + ") | " + pipe + "; exit ${PIPESTATUS[0]}";
        return run_program("/bin/bash", "bash", {"-c", cmd}, "", dir_.dir());
    }
    std::string tail(const ProgramResult& r, const std::string& name)
    {
        std::string text = writing(name) + "\ndepmeter: write error on file " + name + "\n";
        return r.err.size() >= text.size() ? r.err.substr(r.err.size() - text.size()) : r.err;
    }
    // The progress message of the result file, with the number of queries
    // announced before the first is evaluated.
    static std::string writing(const std::string& name) { return "writing " + name + " ... [64734540 queries] "; }
    ScratchDir dir_;
};

// With SIGPIPE ignored, the reader that goes away after 10 bytes makes the
// next block of results fail: status 4 at once.
TEST_F(LongRun, ReaderGoneEndsTheRunWithWriteError)
{
    ProgramResult r = run("trap '' PIPE", "-", "head -c 10 >/dev/null");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(tail(r, "<stdout>"), writing("<stdout>") + "\ndepmeter: write error on file <stdout>\n");
}

// A full device, named or as the standard output: status 4 after the first
// block of results, long before the work is done; the device stays what it is.
TEST_F(LongRun, FullDeviceEndsTheRunWithWriteError)
{
    ProgramResult named = run("true", "/dev/full");
    EXPECT_EQ(named.status, 4) << named.err;
    EXPECT_EQ(tail(named, "/dev/full"), writing("/dev/full") + "\ndepmeter: write error on file /dev/full\n");
    ProgramResult out = run("true", "- >/dev/full");
    EXPECT_EQ(out.status, 4) << out.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(entries(dir_.dir()), (std::vector<std::string>{"wide.dom", "wide.tab"}));
}

// A regular result file that cannot grow (the file size limit, its signal
// ignored): status 4 at once; the earlier result stays, nothing beside it.
TEST_F(LongRun, FileThatCannotGrowLeavesTheEarlierResult)
{
    ASSERT_TRUE(dir_.put("out.txt", EARLIER));
    ProgramResult r = run("trap '' XFSZ; ulimit -f 16", "out.txt");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(tail(r, "out.txt"), writing("out.txt") + "\ndepmeter: write error on file out.txt\n");
    EXPECT_TRUE(read_file(dir_.path("out.txt")) == EARLIER) << read_file(dir_.path("out.txt")).size() << " bytes";
    EXPECT_EQ(entries(dir_.dir()), (std::vector<std::string>{"out.txt", "wide.dom", "wide.tab"}));
}

// A run ended by a signal in the middle of its work (the processor time
// limit's SIGXCPU after one second) leaves the earlier result file as it was
// and removes its temporary file.
TEST_F(LongRun, SignalMidWorkLeavesTheEarlierResult)
{
    ASSERT_TRUE(dir_.put("out.txt", EARLIER));
    ProgramResult r = run("ulimit -S -t 1", "out.txt");
    EXPECT_EQ(r.status, 128 + SIGXCPU) << r.err;
    EXPECT_TRUE(read_file(dir_.path("out.txt")) == EARLIER) << read_file(dir_.path("out.txt")).size() << " bytes";
    EXPECT_EQ(entries(dir_.dir()), (std::vector<std::string>{"out.txt", "wide.dom", "wide.tab"}));
}

// The queries are counted before the first is evaluated: more than the
// work limit allows stop the run at once (status 12).
TEST_F(LongRun, WorkLimitStopsTheQueriesUpFront)
{
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"-c4", "--work-limit=1e6", "wide.dom", "wide.tab", "-"}, "",
                                  dir_.dir());
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail =
        "writing <stdout> ... \ndepmeter: work limit exceeded: 6.473e+07 queries to generate (limit 1e+06)\n";
    EXPECT_EQ(r.err.size() >= tail.size() ? r.err.substr(r.err.size() - tail.size()) : r.err, tail);
    ProgramResult few = run_program(DEPMETER_EXE, "depmeter", {"-c1", "--work-limit=30420", "wide.dom", "wide.tab", "-"},
                                    "", dir_.dir());
    EXPECT_EQ(few.status, 0) << few.err; // 780 pairs and 29640 with one condition: as many as the limit allows
    EXPECT_NE(few.err.find("writing <stdout> ... done.\n"), std::string::npos) << few.err;
}

// netconv writes its samples in blocks; a full device ends the drawing of
// ten billion records after its first block, with status 4.
TEST(NetconvSample, FullDeviceEndsTheDrawing)
{
    const std::string cmd = "ulimit -S -t 20; exec -a netconv '" NETCONV_EXE "' sample '" TEST_DATA_DIR
                            "/netscore/abc.bif' 10000000000 /dev/full";
    ProgramResult r = run_program("/bin/bash", "bash", {"-c", cmd});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string tail = "writing /dev/full ... \nnetconv: write error on file /dev/full\n";
    EXPECT_EQ(r.err.size() >= tail.size() ? r.err.substr(r.err.size() - tail.size()) : r.err, tail);
}

} // namespace
