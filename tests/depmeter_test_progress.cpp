// End-to-end tests of the progress line of long steps: with the standard
// error stream on a terminal (a pseudo-terminal made by Python's pty
// module) depmeter and netscore show the work done and its total after the
// step's message and erase it at the end, so that the screen shows what the
// messages show elsewhere; with -q, or on a pipe, nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";

// Runs a program with its standard error stream on a pseudo-terminal; prints
// the bytes the terminal received (as Python's repr), a line "--", and the
// screen those bytes leave (backspaces and carriage returns applied, the
// ends of lines trimmed).
const char* ON_TERMINAL =
    "import os, pty, subprocess, sys\n"
    "master, slave = pty.openpty()\n"
    "p = subprocess.Popen(sys.argv[2:], cwd=sys.argv[1], stdout=subprocess.DEVNULL, stderr=slave,\n"
    "                     stdin=subprocess.DEVNULL)\n"
    "os.close(slave)\n"
    "data = b''\n"
    "while True:\n"
    "    try:\n"
    "        chunk = os.read(master, 65536)\n"
    "    except OSError:\n"
    "        break\n"
    "    if not chunk:\n"
    "        break\n"
    "    data += chunk\n"
    "p.wait()\n"
    "lines, line, col = [], [], 0\n"
    "for c in data.decode():\n"
    "    if c == '\\n':\n"
    "        lines.append(''.join(line).rstrip()); line, col = [], 0\n"
    "    elif c == '\\r': col = 0\n"
    "    elif c == '\\b': col = max(col - 1, 0)\n"
    "    else:\n"
    "        line[col:col + 1] = [c]; col += 1\n"
    "lines.append(''.join(line).rstrip())\n"
    "print(repr(data)); print('--'); print('\\n'.join(lines))\n";

struct TerminalRun {
    std::string bytes;  // what the terminal received
    std::string screen; // what it shows at the end
};

TerminalRun on_terminal(const std::string& exe, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {EXAMPLES, exe};
    all.insert(all.end(), args.begin(), args.end());
    ProgramResult r = run_python(ON_TERMINAL, all, "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t cut = r.out.find("\n--\n");
    if (cut == std::string::npos) return {r.out, ""};
    return {r.out.substr(0, cut), r.out.substr(cut + 4)};
}

// The messages of a run on a pipe, as a terminal would show them (the
// names of the programs as the terminal run gives them).
std::string on_pipe(const std::string& exe, const std::vector<std::string>& args)
{
    ProgramResult r = run_program(exe, exe, args, "", EXAMPLES);
    EXPECT_EQ(r.status, 0) << r.err;
    return mask_times(r.err) + "\n";
}

} // namespace

TEST(ProgressLine, ShownOnATerminalAndErasedAtTheEnd)
{
    struct Case {
        std::string exe;
        std::vector<std::string> args;
        std::string line; // the line at the start
    };
    const std::vector<Case> cases = {
        {DEPMETER_EXE, {"-c1", "titanic.dom", "titanic.tab", "/dev/null"}, "writing /dev/null ... [0/18 queries, 0%]"},
        {DEPMETER_EXE, {"titanic.q.dom", "titanic.tab", "/dev/null"}, "writing /dev/null ... [0/6 queries, 0%]"},
        // netscore evaluates a table as it reads it: the line counts the bytes read
        {NETSCORE_EXE, {"netscore/titanic.net", "titanic.tab", "/dev/null"}, "reading titanic.tab ... [0/42177 bytes, 0%]"},
        // with -s on a possibilistic network the table is evaluated after the reading
        {NETSCORE_EXE, {"-s", "netscore/titanic.pnet", "titanic.tab", "/dev/null"}, "summing possibility differences ... [0/"},
    };
    for (const Case& c : cases) {
        TerminalRun t = on_terminal(c.exe, c.args);
        EXPECT_NE(t.bytes.find(c.line), std::string::npos) << t.bytes;
        EXPECT_EQ(mask_times(t.screen), on_pipe(c.exe, c.args)) << t.bytes;
    }
}

TEST(ProgressLine, NothingWithQuiet)
{
    TerminalRun t = on_terminal(DEPMETER_EXE, {"-q", "-c1", "titanic.dom", "titanic.tab", "/dev/null"});
    EXPECT_EQ(t.bytes, "b''");
    t = on_terminal(NETSCORE_EXE, {"-q", "netscore/titanic.net", "titanic.tab", "/dev/null"});
    EXPECT_EQ(t.bytes, "b''");
}
