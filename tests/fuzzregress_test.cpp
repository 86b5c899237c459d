// Every input under tests/data/fuzz/<target>/ is a seed of a fuzz target or
// once made one fail; each must now run through its target cleanly: in a
// process of its own, within a time limit, with exit status 0 and nothing on
// the standard error stream (where the sanitizers report in the sanitizer
// build). A missing or empty input directory is a failure, not a pass.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "fuzz/targets.h"

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// Seconds one input may take, under the sanitizers and on a slow machine.
constexpr unsigned TIME_LIMIT = 60;

// The files of a target's input directory, sorted; false when the
// directory cannot be read.
bool inputs_of(const std::string& dir, std::vector<std::string>& files)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    return true;
}

struct Outcome {
    int status = -1; // exit status, 128 + signal number, or -1 when no child ran
    std::string err; // what the child wrote to standard error
};

// Runs the entry on the bytes in a child process that is killed after
// `limit` seconds. The child ends through exit, so that the leak check of
// the sanitizer build runs on it.
Outcome run_isolated(Entry entry, const std::string& data, unsigned limit, const std::string& err_path)
{
    Outcome out;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return out;
    if (pid == 0) {
        if (!std::freopen(err_path.c_str(), "w", stderr)) _exit(99);
        alarm(limit);
        int r = entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        std::exit(r == 0 ? 0 : 3);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return out;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.err = read_file(err_path);
    return out;
}

void replay(const std::string& target, Entry entry)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/fuzz/" + target;
    std::vector<std::string> files;
    ASSERT_TRUE(inputs_of(dir, files)) << "cannot read " << dir;
    ASSERT_FALSE(files.empty()) << "no inputs in " << dir;
    const std::string err_path = make_temp_dir() + "/err";
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        Outcome r = run_isolated(entry, read_file(path), TIME_LIMIT, err_path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    std::remove(err_path.c_str());
}

int aborts(const std::uint8_t*, std::size_t) { std::abort(); }
int hangs(const std::uint8_t*, std::size_t)
{
    for (;;) pause();
}
int complains(const std::uint8_t*, std::size_t)
{
    std::fputs("runtime error: something\n", stderr);
    return 0;
}

} // namespace

TEST(FuzzRegressions, Table) { replay("table", fuzz_table); }
TEST(FuzzRegressions, DomainFile) { replay("domfile", fuzz_domfile); }
TEST(FuzzRegressions, NetworkFile) { replay("netfile", fuzz_netfile); }
TEST(FuzzRegressions, BifFile) { replay("biffile", fuzz_biffile); }

TEST(FuzzRegressions, ReplayCatchesCrashesHangsAndReports)
{
    const std::string err_path = make_temp_dir() + "/err";
    EXPECT_EQ(run_isolated(aborts, "", TIME_LIMIT, err_path).status, 128 + SIGABRT);
    EXPECT_EQ(run_isolated(hangs, "", 1, err_path).status, 128 + SIGALRM);
    Outcome r = run_isolated(complains, "", TIME_LIMIT, err_path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "runtime error: something\n");
    std::remove(err_path.c_str());
}
