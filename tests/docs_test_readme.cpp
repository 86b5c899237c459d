// The README's shell sessions show real output: every command of a marked
// block is run and its output compared; the excerpt of the example script's
// output and the list of installed files are checked against real runs.
//
// Markers (an HTML comment on the line before a fenced block):
//   <!-- command -->, <!-- command: stderr status=N -->   a shell session
//   <!-- excerpt: examples/run.sh -->   lines of the script's output; "..." skips lines
//   <!-- installed files -->   the files `cmake --install` puts under the prefix
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "docs_test_shell.h"
#include "tests/support/run_program.h"

namespace {

struct MarkedBlock {
    std::string kind;    // "command", "excerpt" or "installed files"
    std::string options; // text after "kind:" in the marker
    std::vector<std::string> lines;
    std::size_t line = 0; // line of the marker in the README
};

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<MarkedBlock> readme_blocks()
{
    std::vector<MarkedBlock> blocks;
    std::vector<std::string> lines = split_lines(read_file(std::string(SOURCE_ROOT) + "/README.md"));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& m = lines[i];
        if (m.rfind("<!-- ", 0) != 0 || m.size() < 9 || m.compare(m.size() - 4, 4, " -->") != 0) continue;
        if (lines[i + 1].rfind("```", 0) != 0) continue;
        MarkedBlock b;
        std::string inner = m.substr(5, m.size() - 9);
        std::size_t colon = inner.find(':');
        b.kind = inner.substr(0, colon);
        if (colon != std::string::npos) b.options = inner.substr(colon + 1);
        b.line = i + 1;
        std::size_t j = i + 2;
        for (; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) b.lines.push_back(lines[j]);
        blocks.push_back(b);
        i = j;
    }
    return blocks;
}

std::vector<MarkedBlock> blocks_of(const std::string& kind)
{
    std::vector<MarkedBlock> all = readme_blocks(), some;
    for (const auto& b : all)
        if (b.kind == kind) some.push_back(b);
    return some;
}

// Whether the runs of `excerpt` (separated by "..." lines) occur in `lines`
// in this order, each as consecutive whole lines.
bool occurs_in_order(const std::vector<std::string>& excerpt, const std::vector<std::string>& lines)
{
    auto at = lines.begin();
    std::vector<std::string> run;
    auto match_run = [&]() {
        if (run.empty()) return true;
        auto found = std::search(at, lines.end(), run.begin(), run.end());
        if (found == lines.end()) return false;
        at = found + static_cast<std::ptrdiff_t>(run.size());
        run.clear();
        return true;
    };
    for (const auto& line : excerpt) {
        if (line == "...") {
            if (!match_run()) return false;
        } else {
            run.push_back(line);
        }
    }
    return match_run();
}

} // namespace

// Every session runs in one working directory, in order, so that a command
// may read a file that an earlier one wrote; "examples" links to the
// source's examples directory, so the paths are those of the source root.
TEST(Readme, EveryShownCommandGivesTheShownOutput)
{
    std::string cwd = work_dir_with_link("examples", std::string(SOURCE_ROOT) + "/examples");
    std::vector<ShownCommand> commands;
    for (const auto& b : blocks_of("command"))
        parse_session(b.lines, b.options, "README.md:" + std::to_string(b.line), commands);
    ASSERT_GE(commands.size(), 10u);
    for (const auto& c : commands) check_command(c, cwd);
}

// The excerpt follows the command line "$ ./build.sh examples ..."; that
// script builds and then runs examples/run.sh on the build directory.
TEST(Readme, ExampleScriptExcerptIsReal)
{
    auto blocks = blocks_of("excerpt");
    ASSERT_EQ(blocks.size(), 1u);
    const auto& lines = blocks[0].lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("$ ./build.sh examples", 0), 0u) << lines[0];
    ProgramResult r = run_program("/bin/bash", "bash", {"examples/run.sh", build_dir()}, "", SOURCE_ROOT);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> excerpt(lines.begin() + 1, lines.end());
    EXPECT_TRUE(occurs_in_order(excerpt, split_lines(r.out))) << r.out;
}

TEST(Readme, InstalledFilesAreTheListedOnes)
{
    if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is not installed";
    auto blocks = blocks_of("installed files");
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<std::string> listed = blocks[0].lines;
    std::string prefix = make_temp_dir();
    ProgramResult r = run_program("/bin/sh", "sh",
                                  {"-c", "cmake --install '" + build_dir() + "' --prefix '" + prefix +
                                             "' >/dev/null && cd '" + prefix + "' && find . -type f | sort"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> installed;
    for (const auto& f : split_lines(r.out)) installed.push_back(f.substr(2)); // drop "./"
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(installed, listed);
}
