// Result files: a temporary file beside a regular (or new) target that
// replaces it only on success, with the target's permissions; links
// followed; devices and FIFOs written directly; no temporary file left after
// a failure or a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/safefile.h"

namespace {

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir)
{
    // A directory that cannot be opened gives the same empty list as an empty one; no failure is
    // recorded here.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so the names are sorted to let tests compare the whole vector
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Masks off the file type and keeps the permission, set-ID and sticky bits: a regular file with
// st_mode 0100640 gives 0640. If stat fails, the failure is recorded and the zeroed struct gives
// 0.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// ASSERT_NE returns from this helper only, so the calling test goes on after a null stream. The
// text may stay in the stdio buffer until a flush or the commit.
void write_text(SafeFile* f, const char* text)
{
    ASSERT_NE(f->file, nullptr);
    std::fputs(text, f->file);
}

TEST(SafeFileTest, NewFileAppearsOnlyAtTheEnd)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    // A fixed mask makes the mode of a new file predictable: 0666 without the bits of 022 is 0644.
    // The mask belongs to the whole process, so the old one is put back after the commit.
    mode_t mask = umask(022);
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, path.c_str()), 0);
    write_text(&f, "result\n");
    EXPECT_EQ(entries(dir).size(), 1u); // the temporary file only
    EXPECT_NE(entries(dir)[0], "out.txt");
    ASSERT_EQ(safefile_commit(&f), 0);
    umask(mask);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(read_file(path), "result\n");
    EXPECT_EQ(mode_of(path), 0644u);
}

TEST(SafeFileTest, ExistingFileIsReplacedWithItsPermissions)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old result\n"));
    // chmod ignores the umask, so the mode is exactly 0640. It differs from the 0644 that a new
    // file gets under a mask of 022, which shows whether the old permissions were carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, path.c_str()), 0);
    write_text(&f, "new\n");
    // Without the flush "new" could still sit in the stdio buffer, and the next check would pass
    // even if f.file were the target itself.
    ASSERT_EQ(std::fflush(f.file), 0);
    EXPECT_EQ(read_file(path), "old result\n"); // untouched while the run goes on
    ASSERT_EQ(safefile_commit(&f), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(SafeFileTest, DiscardLeavesTheOldFileAndNoTemporaryFile)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old result\n"));
    {
        // The inner scope ends the life of f before the checks, so they also cover its destruction
        // after two discards.
        SafeFile f;
        ASSERT_EQ(safefile_open(&f, path.c_str()), 0);
        write_text(&f, "partial");
        safefile_discard(&f);
        safefile_discard(&f); // twice is harmless
    }
    EXPECT_EQ(read_file(path), "old result\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(SafeFileTest, SymbolicLinksAreFollowedAndStay)
{
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir + "/sub/real.txt", "old\n"));
    // A relative link counts from the directory that holds it: link2 leads to sub/link1, and the
    // real.txt named there means sub/real.txt, not a file beside link2.
    ASSERT_EQ(symlink("real.txt", (dir + "/sub/link1").c_str()), 0);  // relative, in sub
    ASSERT_EQ(symlink("sub/link1", (dir + "/link2").c_str()), 0);      // relative, to a link
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, (dir + "/link2").c_str()), 0);
    EXPECT_EQ(f.target, dir + "/sub/real.txt");
    write_text(&f, "new\n");
    ASSERT_EQ(safefile_commit(&f), 0);
    struct stat st {};
    // lstat describes the link itself. stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat((dir + "/link2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((dir + "/sub/link1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir + "/sub/real.txt"), "new\n");
    EXPECT_EQ(entries(dir + "/sub"), (std::vector<std::string>{"link1", "real.txt"}));
}

TEST(SafeFileTest, DanglingLinkCreatesTheFileItNames)
{
    std::string dir = make_temp_dir();
    // The link exists but its target does not, so opening must take the name stored in the link
    // instead of failing or replacing the link.
    ASSERT_EQ(symlink((dir + "/made.txt").c_str(), (dir + "/link").c_str()), 0);
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, (dir + "/link").c_str()), 0);
    write_text(&f, "x\n");
    ASSERT_EQ(safefile_commit(&f), 0);
    EXPECT_EQ(read_file(dir + "/made.txt"), "x\n");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"link", "made.txt"}));
}

TEST(SafeFileTest, DevicesAreWrittenDirectly)
{
    SafeFile null_dev;
    ASSERT_EQ(safefile_open(&null_dev, "/dev/null"), 0);
    // An empty temp marks direct writing: there is no second file to rename over the target at
    // commit.
    EXPECT_TRUE(null_dev.temp.empty());
    write_text(&null_dev, "gone\n");
    EXPECT_EQ(safefile_commit(&null_dev), 0);
    SafeFile full;
    ASSERT_EQ(safefile_open(&full, "/dev/full"), 0);
    EXPECT_TRUE(full.temp.empty());
    write_text(&full, "x\n");
    // On Linux each write to /dev/full fails with ENOSPC. Two bytes fit in the stdio buffer, so
    // the error shows only when they are flushed, and commit has to pass it on.
    EXPECT_EQ(safefile_commit(&full), -1);
    SafeFile out;
    // A null path selects standard output, and f.file is then stdout itself, not a copy of the
    // stream.
    ASSERT_EQ(safefile_open(&out, nullptr), 0);
    EXPECT_EQ(out.file, stdout);
    EXPECT_EQ(safefile_commit(&out), 0);
}

TEST(SafeFileTest, FifoIsWrittenDirectly)
{
    std::string dir = make_temp_dir(), path = dir + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing normally blocks until someone opens it for reading, so the reader
    // needs its own thread, started first. It sees the end of the data only when the writing end
    // is closed, which commit must do before join can return.
    std::thread reader([&] { got = read_file(path); });
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, path.c_str()), 0);
    EXPECT_TRUE(f.temp.empty());
    write_text(&f, "through the fifo\n");
    EXPECT_EQ(safefile_commit(&f), 0);
    reader.join();
    EXPECT_EQ(got, "through the fifo\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"fifo"});
}

TEST(SafeFileTest, MissingDirectoryFailsWithItsReason)
{
    SafeFile f;
    // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(safefile_open(&f, "/nonexistent-dir/out.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(f.file, nullptr);
}

// Where no temporary file can be made beside it (a full file system, a
// directory that may not be written), an existing file is never opened for
// writing and a new one is not created: the open fails and names the
// directory.
TEST(SafeFileTest, NoTemporaryFileLeavesTheTargetUntouched)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old result\n"));
    for (int err : {ENOSPC, EACCES}) {
        safefile_fail_temp_files(err);
        SafeFile old_file, new_file;
        errno = 0;
        EXPECT_EQ(safefile_open(&old_file, path.c_str()), -1);
        EXPECT_EQ(errno, err);
        EXPECT_TRUE(old_file.no_temp);
        EXPECT_EQ(std::string(old_file.temp_dir), dir);
        EXPECT_EQ(old_file.file, nullptr);
        EXPECT_EQ(safefile_open(&new_file, (dir + "/new.txt").c_str()), -1);
        EXPECT_TRUE(new_file.no_temp);
        safefile_fail_temp_files(0);
        EXPECT_EQ(read_file(path), "old result\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
    }
    SafeFile again; // an open that works clears the mark
    ASSERT_EQ(safefile_open(&again, path.c_str()), 0);
    EXPECT_FALSE(again.no_temp);
    safefile_discard(&again);
    SafeFile out; // the standard output needs no temporary file
    safefile_fail_temp_files(ENOSPC);
    EXPECT_EQ(safefile_open(&out, nullptr), 0);
    safefile_fail_temp_files(0);
}

// A name as long as a file name may be: the temporary file's name is cut to
// fit, and the file is still replaced safely.
TEST(SafeFileTest, LongestNameStillGetsATemporaryFile)
{
    std::string dir = make_temp_dir(), path = dir + "/" + std::string(NAME_MAX, 'n');
    ASSERT_TRUE(write_file(path, "old\n"));
    SafeFile f;
    ASSERT_EQ(safefile_open(&f, path.c_str()), 0);
    EXPECT_FALSE(f.temp.empty());
    write_text(&f, "new\n");
    EXPECT_EQ(read_file(path), "old\n");
    ASSERT_EQ(safefile_commit(&f), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{std::string(NAME_MAX, 'n')});
}

// A file that may not be written is refused (errno EACCES), as a shell
// redirection refuses it, and stays as it was; root may write any file.
TEST(SafeFileTest, FileThatMayNotBeWrittenIsRefused)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old\n"));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (geteuid() == 0) GTEST_SKIP() << "root may write a file of mode 0444 (the end-to-end tests run as nobody)";
    SafeFile f;
    errno = 0;
    EXPECT_EQ(safefile_open(&f, path.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(f.no_temp);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(SafeFileTest, ExitWithoutCommitRemovesTheTemporaryFile)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old\n"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static SafeFile f; // never destroyed: exit() alone must clean up
        // _exit skips exit handlers and stdio flushing, which the child inherited from the test
        // program. Status 10 tells a failed open apart from the 3 expected below.
        if (safefile_open(&f, path.c_str()) != 0) _exit(10);
        std::fputs("partial", f.file);
        std::exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(SafeFileTest, SignalRemovesTheTemporaryFile)
{
    std::string dir = make_temp_dir(), path = dir + "/out.txt";
    ASSERT_TRUE(write_file(path, "old\n"));
    // The signal ends the process that raises it, so each one gets a child of its own, and the
    // parent looks at the directory afterwards.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SafeFile f;
            if (safefile_open(&f, path.c_str()) != 0) _exit(10);
            std::fputs("partial", f.file);
            // Puts the partial text into the temporary file itself, so the signal arrives when
            // there is real output to remove.
            std::fflush(f.file);
            std::raise(sig);
            _exit(11); // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die of the signal itself. A handler that cleaned up and then called exit
        // would fail here, because the parent could no longer tell what ended the program.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(read_file(path), "old\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
    }
}

} // namespace
