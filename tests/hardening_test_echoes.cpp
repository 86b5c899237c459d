// What the command line held, echoed safely, end to end: file names in
// progress messages and error messages, option words, measure names and
// the program name show control characters and bytes that are not valid
// UTF-8 as \xNN escapes, valid UTF-8 as it is. (The bytes of the input
// files are covered by the reader's and the scanner's own tests.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string DATA = TEST_DATA_DIR;

struct EchoCase {
    const char* label;
    const char* exe;
    std::string argv0;                                      // the program name the messages show
    std::vector<std::pair<std::string, std::string>> files; // written into the run's directory: name, fixture
    std::vector<std::string> args;
    int status;
    std::string shown;   // a part of the standard error stream (or of the standard output: usage)
    std::string written; // a file the run must have written under its raw name, or ""
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.label; }

const std::string DOM = "/alloc/small.q.dom";
const std::string TAB = "/alloc/small.tab";
const std::string NET = "/alloc/small.net";

std::vector<EchoCase> cases()
{
    const std::string esc = "e\x1b[31m";
    return {
        {"MissingDomainFile", DEPMETER_EXE, "depmeter", {{"t.tab", TAB}}, {esc + ".dom", "t.tab", "-"}, 2,
         "\ndepmeter: cannot open file e\\x1b[31m.dom: No such file or directory\n", ""},
        {"DomainFileRead", DEPMETER_EXE, "depmeter", {{esc + ".dom", DOM}, {"t.tab", TAB}}, {esc + ".dom", "t.tab", "-"},
         0, "reading e\\x1b[31m.dom ... [3 attribute(s), 3 queries]", ""},
        {"TableFileRead", DEPMETER_EXE, "depmeter", {{"q.dom", DOM}, {"t\x07.tab", TAB}}, {"q.dom", "t\x07.tab", "-"}, 0,
         "reading t\\x07.tab ... [3 attribute(s)", ""},
        {"ResultFileWritten", DEPMETER_EXE, "depmeter", {{"q.dom", DOM}, {"t.tab", TAB}}, {"q.dom", "t.tab", esc + ".txt"},
         0, "writing e\\x1b[31m.txt ... done.\n", esc + ".txt"},
        {"InvalidUtf8FileName", DEPMETER_EXE, "depmeter", {{"q.dom", DOM}}, {"q.dom", "\xff\xfe.tab", "-"}, 2,
         "\ndepmeter: cannot open file \\xff\\xfe.tab: No such file or directory\n", ""},
        {"ValidUtf8FileName", DEPMETER_EXE, "depmeter", {{"q.dom", DOM}}, {"q.dom", "Gr\xc3\xb6\xc3\x9f" "e.tab", "-"}, 2,
         "\ndepmeter: cannot open file Gr\xc3\xb6\xc3\x9f" "e.tab: No such file or directory\n", ""},
        {"UnknownOption", DEPMETER_EXE, "depmeter", {}, {"-\x1b", "q.dom", "t.tab"}, 6,
         "\ndepmeter: unknown option -\\x1b\n", ""},
        {"UnknownMeasure", DEPMETER_EXE, "depmeter", {}, {"-e\x1b]0;title\x07", "q.dom", "t.tab", "-"}, 10,
         "\ndepmeter: unknown evaluation measure \\x1b]0;title\\x07\n", ""},
        {"ProgramNameInMessages", DEPMETER_EXE, "dep\x1bmeter", {}, {"-\x01", "q.dom", "t.tab"}, 6,
         "dep\\x1bmeter - measure strength", ""},
        {"NetworkFileMissing", NETSCORE_EXE, "netscore", {{"t.tab", TAB}}, {esc + ".net", "t.tab"}, 2,
         "\nnetscore: cannot open file e\\x1b[31m.net: No such file or directory\n", ""},
        {"ConditionLoopOnFile", NETSCORE_EXE, "netscore", {{esc + ".net", "/netscore/loop.net"}, {"t.tab", TAB}},
         {esc + ".net", "t.tab"}, 10, "\nnetscore: condition loop detected on file e\\x1b[31m.net: ", ""},
        {"ReportWritten", NETSCORE_EXE, "netscore", {{"n.net", NET}, {"t.tab", TAB}}, {"n.net", "t.tab", esc + ".txt"}, 0,
         "writing e\\x1b[31m.txt ... done", esc + ".txt"},
    };
}

class EchoesAreEscaped : public ::testing::TestWithParam<EchoCase> {};

} // namespace

TEST_P(EchoesAreEscaped, ControlAndInvalidBytesShownAsEscapes)
{
    const EchoCase& c = GetParam();
    ScratchDir dir;
    for (const auto& [name, fixture] : c.files) ASSERT_TRUE(dir.put(name, read_file(DATA + fixture))) << name;
    std::string written = c.written.empty() ? "" : dir.path(c.written);
    ProgramResult r = run_program(c.exe, c.argv0, c.args, "", dir.dir());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    if (!written.empty()) {
        EXPECT_NE(read_file(written), "");
    }
}

// The usage text names the program escaped as well.
TEST(EchoesAreEscapedInUsage, ProgramName)
{
    ProgramResult r = run_program(DEPMETER_EXE, "dep\x1bmeter", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: dep\\x1bmeter [options]", 0), 0u) << r.out;
}

// Text results name attributes and files as the input gave them: on a
// terminal (a pseudo terminal made by script(1)) their control characters
// are shown as escapes, as messages show them; a file or a pipe gets the
// bytes.
TEST(EchoesAreEscapedOnTerminals, TextResults)
{
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to make a terminal with";
    ScratchDir dir;
    ASSERT_TRUE(dir.put("c.tab", read_file(DATA + "/depmeter/ctlnames.tab")));
    ASSERT_TRUE(dir.put("n\x1b[1m.net", read_file(DATA + NET)));
    ASSERT_TRUE(dir.put("t.tab", read_file(DATA + TAB)));
    struct Run {
        std::string command;  // run in the scratch directory
        std::string raw;      // what a pipe gets
        std::string terminal; // what the terminal shows
    };
    const Run runs[] = {
        {std::string("'") + DEPMETER_EXE + "' -q --auto c.tab -", "I(a\x1b[31m, b\rc) = 1;\n",
         "I(a\\x1b[31m, b\\x0dc) = 1;\r\n"},
        {std::string("'") + NETSCORE_EXE + "' -q 'n\x1b[1m.net' t.tab", "evaluation of n\x1b[1m.net on t.tab:\n",
         "evaluation of n\\x1b[1m.net on t.tab:\r\n"},
    };
    for (const Run& run : runs) {
        ProgramResult piped = run_program("/bin/bash", "bash", {"-c", "exec " + run.command}, "", dir.dir());
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out.substr(0, run.raw.size()), run.raw);
        ProgramResult shown =
            run_program("/usr/bin/script", "script", {"-qec", "exec " + run.command, "/dev/null"}, "", dir.dir());
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out.substr(0, run.terminal.size()), run.terminal);
        EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, EchoesAreEscaped, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<EchoCase>& info) { return info.param.label; });
