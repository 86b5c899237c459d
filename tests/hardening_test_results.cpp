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

// --- result files that cannot be replaced safely ----------------------------------

// The command line of a program run by bash with the program name as its
// first word: exec -a <name> <exe> <args...>.
std::vector<std::string> exec_words(const Program& p, const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"-c", "exec -a \"$0\" \"$@\"", p.name, p.exe};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Runs the program as a user without privileges (root may write files and
// directories that their permissions close): as nobody through setpriv when
// the tests run as root. Sets *ran false when that is not possible here.
ProgramResult run_unprivileged(const Program& p, const std::vector<std::string>& args, const std::string& cwd,
                               bool* ran)
{
    *ran = true;
    std::vector<std::string> words = exec_words(p, args);
    if (geteuid() != 0) return run_program("/bin/bash", "bash", words, "", cwd);
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        *ran = false;
        return {};
    }
    words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash"});
    ProgramResult r = run_program("/usr/bin/setpriv", "setpriv", words, "", cwd);
    if (r.status == 127 || r.err.find("setpriv:") != std::string::npos) *ran = false;
    return r;
}

// A scratch directory that everybody may enter and read (for the runs
// without privileges), with the earlier result out.txt in it.
void open_to_all(ScratchDir* dir, mode_t dir_mode, mode_t file_mode)
{
    ASSERT_TRUE(dir->put("out.txt", EARLIER));
    ASSERT_EQ(chmod(dir->path("out.txt").c_str(), file_mode), 0);
    ASSERT_EQ(chmod(dir->dir().c_str(), dir_mode), 0);
}

// The quiet run of the program on the small table into out (in dir, without
// privileges); *ran false when that cannot be done here.
ProgramResult run_small(const Program& p, const std::string& out, const ScratchDir& dir, bool* ran)
{
    return run_unprivileged(p, {"-q", DATA + "/" + p.description, DATA + "/small.tab", out}, dir.dir(), ran);
}

// A result file that may not be written (mode 0444 in a directory that may
// be) is refused as a shell redirection refuses it: status 2, the file as
// it was.
TEST_P(ResultFileTest, ReadOnlyResultFileIsRefused)
{
    const Program& p = GetParam();
    ScratchDir dir;
    open_to_all(&dir, 0777, 0444);
    bool ran = false;
    ProgramResult r = run_small(p, "out.txt", dir, &ran);
    if (!ran) GTEST_SKIP() << "cannot run the program without privileges here: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("\n") + p.name + ": cannot open file out.txt: Permission denied\n");
    EXPECT_EQ(read_file(dir.path("out.txt")), EARLIER);
    EXPECT_EQ(entries(dir.dir()), std::vector<std::string>{"out.txt"});
}

// In a directory that may not be written no temporary file can be made: a
// writable earlier result is not opened (status 2, the message names the
// directory), and a failed check of the work comes before the result file.
TEST_P(ResultFileTest, DirectoryWithoutWritePermissionKeepsTheResult)
{
    const Program& p = GetParam();
    ScratchDir dir;
    open_to_all(&dir, 0555, 0666);
    bool ran = false;
    ProgramResult r = run_small(p, "out.txt", dir, &ran);
    if (!ran) GTEST_SKIP() << "cannot run the program without privileges here: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("\n") + p.name +
                         ": cannot open file out.txt: no temporary file can be made in directory . (Permission "
                         "denied); no file is changed: write to a file in another directory or to the standard "
                         "output (-)\n");
    EXPECT_EQ(read_file(dir.path("out.txt")), EARLIER);
    if (std::string(p.name) == "depmeter") { // all pairs of 3 attributes: 3 queries against a limit of 1
        ProgramResult limited = run_unprivileged(
            p, {"-q", "--work-limit=1", DATA + "/small.dom", DATA + "/small.tab", "out.txt"}, dir.dir(), &ran);
        EXPECT_EQ(limited.status, 12) << limited.err;
        EXPECT_EQ(read_file(dir.path("out.txt")), EARLIER);
    }
    ProgramResult to_stdout = run_small(p, "-", dir, &ran);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, run_to(p, DATA + "/small.tab", "-").out);
    chmod(dir.dir().c_str(), 0700);
    EXPECT_EQ(entries(dir.dir()), std::vector<std::string>{"out.txt"});
}

// On a full file system (a small tmpfs whose inodes are used up, mounted in
// a mount namespace of its own) no temporary file can be made: the earlier
// result stays as it was, status 2.
TEST_P(ResultFileTest, FullFileSystemKeepsTheResult)
{
    const Program& p = GetParam();
    const std::string script =
        "m=$(mktemp -d) && mount -t tmpfs -o size=64k,nr_inodes=8 tmpfs \"$m\" 2>/dev/null || exit 77\n"
        "printf 'earlier result\\n' > \"$m/out.txt\" || exit 76\n"
        "i=0; while (: > \"$m/f$i\") 2>/dev/null; do i=$((i+1)); done\n"
        "cd \"$m\" && (exec -a \"$0\" \"$@\" out.txt); s=$?\n"
        "cat out.txt; ls -A | grep -v '^f[0-9]*$'; exit $s\n";
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/bash", "-c", script, p.name, p.exe,
                                      "-q", DATA + "/" + p.description, DATA + "/small.tab"};
    ProgramResult r = run_program("/usr/bin/unshare", "unshare", words);
    if (r.status == 77 || r.err.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "no file system of its own can be mounted here: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("\n") + p.name +
                         ": cannot open file out.txt: no temporary file can be made in directory . (No space left "
                         "on device); no file is changed: write to a file in another directory or to the "
                         "standard output (-)\n");
    EXPECT_EQ(r.out, std::string(EARLIER) + "out.txt\n"); // the file as it was, nothing beside it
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

// The queries are counted before the first is evaluated, and before the
// result file is opened: more than the work limit allows stop the run at
// once (status 12), with no result file touched.
TEST_F(LongRun, WorkLimitStopsTheQueriesUpFront)
{
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"-c4", "--work-limit=1e6", "wide.dom", "wide.tab", "-"}, "",
                                  dir_.dir());
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    const std::string tail =
        " tuple(s)] done [#s].\n\ndepmeter: work limit exceeded: 6.473e+07 queries to generate (limit 1e+06)\n";
    const std::string err = mask_times(r.err);
    EXPECT_EQ(err.size() >= tail.size() ? err.substr(err.size() - tail.size()) : err, tail);
    EXPECT_EQ(err.find("writing"), std::string::npos) << err;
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
