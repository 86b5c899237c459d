// Failures that lose nothing, end to end: a directory given as an input file
// (refused at opening, with the system's reason), a read error on any input
// (a directory as the standard input), an output that cannot be opened or
// written. Each ends with its message and status, never
// with status 0. (Missing files, missing directories, a named /dev/full and
// the standard input given twice are covered by the programs' own tests.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// The fixtures of the allocation-failure tests are small and complete.
const std::string DATA = TEST_DATA_DIR "/alloc";

struct FailureCase {
    const char* label;
    const char* program;            // "depmeter" or "netscore"
    std::vector<std::string> args;  // run in DATA; "." is a directory
    const char* redirect;           // shell redirection of the standard streams, or ""
    int status;
    std::string tail;               // the end of the standard error stream
};

std::string fail(const char* program, const std::string& text)
{
    return std::string("\n") + program + ": " + text + "\n";
}

// A description file that cannot be read: the program's message, once, with
// the read error's status.
std::string description_read_error(const char* program, const std::string& name)
{
    return "reading " + name + " ... " + fail(program, "read error on file " + name);
}

std::string is_directory(const char* program)
{
    return fail(program, "cannot open file .: Is a directory");
}

std::vector<FailureCase> cases()
{
    return {
        {"DepmeterDomainFileIsDirectory", "depmeter", {".", "small.tab", "-"}, "", 2,
         is_directory("depmeter")},
        {"DepmeterDomainStdinIsDirectory", "depmeter", {"", "small.tab", "-"}, "< .", 3,
         description_read_error("depmeter", "<stdin>")},
        {"DepmeterHeaderFileIsDirectory", "depmeter", {"-n", "-h", ".", "small.dom", "small.wdata", "-"}, "", 2,
         is_directory("depmeter")},
        {"DepmeterTableStdinIsDirectory", "depmeter", {"small.dom", "-", "-"}, "< .", 3,
         "reading <stdin> ... " + fail("depmeter", "read error on file <stdin>")},
        {"DepmeterResultFileIsDirectory", "depmeter", {"small.dom", "small.tab", "."}, "", 2,
         "writing . ... " + is_directory("depmeter")},
        {"DepmeterStdoutFull", "depmeter", {"small.dom", "small.tab", "-"}, "> /dev/full", 4,
         "writing <stdout> ... " + fail("depmeter", "write error on file <stdout>")},
        {"NetscoreNetworkFileIsDirectory", "netscore", {".", "small.tab"}, "", 2,
         is_directory("netscore")},
        {"NetscoreNetworkStdinIsDirectory", "netscore", {"", "small.tab"}, "< .", 3,
         description_read_error("netscore", "<stdin>")},
        {"NetscoreHeaderFileIsDirectory", "netscore", {"-n", "-h", ".", "small.net", "small.wdata"}, "", 2,
         is_directory("netscore")},
        {"NetscoreTableStdinIsDirectory", "netscore", {"small.net", ""}, "< .", 3,
         "reading <stdin> ... " + fail("netscore", "read error on file <stdin>")},
        {"NetscoreReferenceFileIsDirectory", "netscore", {"-c", ".", "small.net", "small.tab"}, "", 2,
         is_directory("netscore")},
        {"NetscoreReferenceStdinIsDirectory", "netscore", {"-c", "-", "small.net", "small.tab"}, "< .", 3,
         description_read_error("netscore", "<stdin>")},
        {"NetscoreOutputFileIsDirectory", "netscore", {"small.net", "small.tab", "."}, "", 2,
         "writing . ... " + is_directory("netscore")},
    };
}

std::string shell_word(const std::string& word) { return "'" + word + "'"; }

// Runs the program through the shell (for the redirections) under its own
// name, so that the messages name it as the tests expect.
ProgramResult run_case(const FailureCase& c)
{
    std::string exe = std::string(c.program) == "depmeter" ? DEPMETER_EXE : NETSCORE_EXE;
    std::string cmd = std::string("exec -a ") + c.program + " " + shell_word(exe);
    for (const auto& a : c.args) cmd += " " + shell_word(a);
    cmd += std::string(" ") + c.redirect;
    return run_program("/bin/bash", "bash", {"-c", cmd}, "", DATA);
}

// Test names in listings: the case label, not the bytes of the record.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class FailuresLoseNothing : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(FailuresLoseNothing, DocumentedMessageAndStatus)
{
    const FailureCase& c = GetParam();
    ProgramResult r = run_case(c);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = mask_times(r.err);
    ASSERT_GE(err.size(), c.tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.tail.size()), c.tail);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, FailuresLoseNothing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });
