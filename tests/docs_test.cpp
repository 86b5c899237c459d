// The examples of the formats guide and the manual pages are accepted by the
// programs, and the manual pages render without warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "run_program.h"

namespace {

// The fenced block after each "<!-- example: kind -->" marker.
std::map<std::string, std::string> guide_examples()
{
    std::map<std::string, std::string> examples;
    std::string text = read_file(std::string(SOURCE_ROOT) + "/doc/formats.md");
    const std::string marker = "<!-- example: ", fence = "```\n";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t name_end = text.find(" -->\n", at);
        std::size_t begin = text.find(fence, name_end);
        if (name_end == std::string::npos || begin != name_end + 5) continue;
        begin += fence.size();
        std::size_t end = text.find(fence, begin);
        if (end == std::string::npos) continue;
        examples[text.substr(at + marker.size(), name_end - at - marker.size())] = text.substr(begin, end - begin);
    }
    return examples;
}

struct GuideRun {
    const char* program; // "depmeter" or "netscore"
    std::vector<std::string> options;
    const char* description; // example used as domain or network file, or "" for a fixed one
    const char* table;       // example used as table file
};

} // namespace

TEST(FormatsGuide, EveryExampleIsAccepted)
{
    auto examples = guide_examples();
    for (const char* kind : {"table", "wtable", "domains", "queries", "distribution", "probnet", "possnet"})
        EXPECT_EQ(examples.count(kind), 1u) << kind;

    std::string dir = make_temp_dir();
    for (const auto& [kind, text] : examples) write_file(dir + "/" + kind + ".txt", text);
    write_file(dir + "/open.dom", "dom(Class) = {}; dom(Sex) = {}; dom(Age) = {}; dom(Survived) = {};\n");
    write_file(dir + "/xy.tab", "x y\nx1 y1\nx2 y3\nx1 ?\n");

    const GuideRun runs[] = {
        {"depmeter", {}, "open.dom", "table"},
        {"depmeter", {"-n"}, "open.dom", "wtable"},
        {"depmeter", {"-c1"}, "domains.txt", "table"},
        {"depmeter", {}, "queries.txt", "table"},
        {"depmeter", {"-m"}, "queries.txt", "table"},
        {"netscore", {}, "distribution.txt", "xy"},
        {"netscore", {}, "probnet.txt", "table"},
        {"netscore", {"-s"}, "possnet.txt", "table"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args = run.options;
        args.push_back(dir + "/" + run.description);
        std::string table = std::string(run.table) == "xy" ? "xy.tab" : std::string(run.table) + ".txt";
        args.push_back(dir + "/" + table);
        bool dep = std::string(run.program) == "depmeter";
        if (dep) args.push_back("-");
        ProgramResult r = run_program(dep ? DEPMETER_EXE : NETSCORE_EXE, run.program, args);
        EXPECT_EQ(r.status, 0) << run.program << " " << run.description << " " << table << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << run.program << " " << run.description;
    }
}

TEST(ManualPages, RenderWithoutWarnings)
{
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"depmeter.1", "netscore.1"}) {
        std::string cmd = "groff -ww -z -man " + std::string(SOURCE_ROOT) + "/doc/" + page + " 2>&1";
        std::string out;
        if (std::FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            EXPECT_EQ(pclose(p), 0) << page;
        }
        EXPECT_EQ(out, "") << page;
    }
}
