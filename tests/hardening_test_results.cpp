// Result files, end to end. A run that fails leaves an earlier result file
// byte for byte as it was, and no temporary file; a run that succeeds
// replaces it with its permissions, through a symbolic link if the name is
// one, and leaves nothing else beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"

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

} // namespace
