// The worked examples of the manual pages show real output. An example is
// a roff comment line ".\" command" (options as in docs_test_shell.h after
// a colon) followed by a no-fill block (.nf ... .fi) holding the session; it
// runs in the examples directory of the source tree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "docs_test_shell.h"
#include "tests/support/run_program.h"

namespace {

// The text a no-fill line prints, for the few escapes the pages use.
std::string unroff(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        char c = line[++i];
        if (c == '-' || c == ' ') out += c;
        else if (c == 'e') out += '\\';
        else if (c == '&') {}
        else if (c == 'f' && i + 1 < line.size()) ++i; // font change
        else if (c == '(' && line.compare(i + 1, 2, "aq") == 0) out += '\'', i += 2;
        else if (c == '(' && line.compare(i + 1, 2, "dq") == 0) out += '"', i += 2;
        else ADD_FAILURE() << "unhandled escape in: " << line;
    }
    return out;
}

std::vector<ShownCommand> page_examples(const std::string& page)
{
    std::vector<ShownCommand> commands;
    std::istringstream in(read_file(std::string(SOURCE_ROOT) + "/doc/" + page));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string marker = ".\\\" command";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(marker, 0) != 0) continue;
        std::string options = lines[i].substr(marker.size());
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j] != ".nf") ++j;
        std::vector<std::string> session;
        for (++j; j < lines.size() && lines[j] != ".fi"; ++j) session.push_back(unroff(lines[j]));
        parse_session(session, options, page + ":" + std::to_string(i + 1), commands);
        i = j;
    }
    return commands;
}

} // namespace

TEST(ManualPages, WorkedExamplesGiveTheShownOutput)
{
    std::string cwd = std::string(SOURCE_ROOT) + "/examples";
    for (const char* page : {"depmeter.1", "netscore.1", "netconv.1", "netlearn.1"}) {
        std::vector<ShownCommand> commands = page_examples(page);
        EXPECT_GE(commands.size(), 3u) << page;
        for (const auto& c : commands) check_command(c, cwd);
    }
}
