// Shell sessions shown in the documentation: extraction of the commands with
// their expected output, and running them with the built programs.
//
// A shown session is a block of lines. A line that starts with "$ " is a
// command; the lines after it, up to the next command or the end of the
// block, are its expected output. Options of a block:
//   stderr    the shown output is the standard error stream (times masked);
//             the standard output must then be empty
//   status=N  the expected exit status (default 0) of every command
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_program.h"

struct ShownCommand {
    std::string command;  // without the "$ "
    std::string expected; // expected output, every line ended by "\n"
    bool stderr_shown = false;
    int status = 0;
    std::string where; // document and line, for failure messages
};

// Splits a block (its lines) into commands with their outputs.
inline void parse_session(const std::vector<std::string>& lines, const std::string& options,
                          const std::string& where, std::vector<ShownCommand>& out)
{
    ShownCommand proto;
    proto.stderr_shown = options.find("stderr") != std::string::npos;
    std::size_t st = options.find("status=");
    if (st != std::string::npos) proto.status = std::atoi(options.c_str() + st + 7);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("$ ", 0) == 0) {
            out.push_back(proto);
            out.back().command = lines[i].substr(2);
            out.back().where = where + " block line " + std::to_string(i + 1);
        } else if (!out.empty()) {
            out.back().expected += lines[i] + "\n";
        }
    }
}

// The directory of a built program ("<build>/depmeter/depmeter" gives "<build>/depmeter").
inline std::string dir_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The top build directory (the one given to cmake -B).
inline std::string build_dir()
{
    return dir_of(dir_of(DEPMETER_EXE));
}

// Runs a command line with /bin/sh in `cwd`, the built programs first in PATH.
inline ProgramResult run_shell(const std::string& command, const std::string& cwd)
{
    std::string path = dir_of(DEPMETER_EXE) + ":" + dir_of(NETSCORE_EXE) + ":" + dir_of(NETCONV_EXE) + ":" + dir_of(NETLEARN_EXE) + ":";
    const char* old = std::getenv("PATH");
    path += old ? old : "/usr/bin:/bin";
    return run_program("/bin/sh", "sh", {"-c", "PATH='" + path + "'; export PATH; " + command}, "", cwd);
}

// Runs one shown command and checks status and output.
inline void check_command(const ShownCommand& c, const std::string& cwd)
{
    ProgramResult r = run_shell(c.command, cwd);
    EXPECT_EQ(r.status, c.status) << c.where << ": " << c.command << "\n" << r.err;
    if (c.stderr_shown) {
        EXPECT_EQ(mask_times(r.err), mask_times(c.expected)) << c.where << ": " << c.command;
        EXPECT_EQ(r.out, "") << c.where << ": " << c.command;
    } else {
        EXPECT_EQ(r.out, c.expected) << c.where << ": " << c.command;
    }
}

// A fresh working directory in which `name` is a link to `target`.
inline std::string work_dir_with_link(const std::string& name, const std::string& target)
{
    std::string dir = make_temp_dir();
    EXPECT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0) << dir << "/" << name;
    return dir;
}
