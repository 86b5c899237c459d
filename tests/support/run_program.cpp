/*
 * Runs a program as a child process with its three standard streams on pipes, and collects what it
 * prints and how it ends. A second child feeds the input while the parent polls both outputs until
 * they close, then reaps the children. Unused pipe ends have to be closed in each process, since a
 * reader sees the end of a pipe only when no writer is left. The rest are text and file helpers,
 * and a scratch directory that removes the paths it handed out.
 */
#include "tests/support/run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A pipe may take only part of the data, so the loop goes on from what was written; errors other
// than an interruption end it silently.
void write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

ProgramResult run_program(const std::string& exe, const std::string& name,
                          const std::vector<std::string>& args, const std::string& input,
                          const std::string& cwd)
{
    ProgramResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // This comes before execv, so a relative `exe` is looked up from `cwd`. A failure here
        // shows as status 126, a failed execv as 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Feed the input from a child of our own so that a large input cannot
    // block against a full output pipe.
    pid_t feeder = fork();
    if (feeder == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        write_all(in_pipe[1], input);
        close(in_pipe[1]);
        _exit(0);
    }
    // The feeder has its own copy; while this one stayed open, the program would not see the end
    // of its input.
    close(in_pipe[1]);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still in the pipe, so only a read of 0 bytes or a
            // real error closes it. poll ignores the entry once its descriptor is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    // Waiting before the outputs are drained could hang, with the program blocked on a full pipe.
    waitpid(pid, &status, 0);
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

std::string mask_times(const std::string& text)
{
    // "[<digits>.<two digits>s]" becomes "[#s]".
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[' && digit(i + 1)) {
            std::size_t j = i + 1;
            while (digit(j)) ++j;
            // For "[1.23s]" at i = 0, j stops at 2 on the point, 's' is at 5 and ']' at 6, and i
            // moves on to 7.
            if (j + 4 < text.size() + 1 && text[j] == '.' && digit(j + 1) && digit(j + 2) &&
                j + 4 < text.size() && text[j + 3] == 's' && text[j + 4] == ']') {
                out += "[#s]";
                i = j + 5;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string read_file(const std::string& path)
{
    std::string data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return data;
}

bool write_file(const std::string& path, const std::string& data)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the stream is closed even after a short write; its result counts
    // because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

std::string make_temp_dir()
{
    char tmpl[] = "/tmp/mktest.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? std::string(dir) : std::string("/tmp");
}

ScratchDir::~ScratchDir()
{
    // The files go first, because a directory that is not empty cannot be removed. "/tmp" is what
    // make_temp_dir falls back to, and it is shared.
    for (const auto& file : files_) std::remove(file.c_str());
    if (dir_ != "/tmp") std::remove(dir_.c_str());
}

std::string ScratchDir::path(const std::string& name)
{
    files_.push_back(dir_ + "/" + name);
    return files_.back();
}

ProgramResult run_python(const std::string& script, const std::vector<std::string>& args,
                         const std::string& input)
{
    std::vector<std::string> words = {"python3", "-c", script};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", "env", words, input);
}
