// The examples of the formats guide and the manual pages are accepted by the
// programs, and the manual pages render without warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// The fenced block after each "<!-- example: kind -->" marker.
std::map<std::string, std::string> guide_examples()
{
    // Keyed by kind, so a second block of the same kind replaces the first.
    std::map<std::string, std::string> examples;
    std::string text = read_file(std::string(SOURCE_ROOT) + "/doc/formats.md");
    const std::string marker = "<!-- example: ", fence = "```\n";
    // The search resumes one character on, so a marker that is skipped below does not end the
    // scan.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t name_end = text.find(" -->\n", at);
        std::size_t begin = text.find(fence, name_end);
        // The marker's end " -->\n" is 5 characters long, so this accepts only a fence on the very
        // next line. As the fence text includes its newline, an opening fence with a language tag
        // does not match.
        if (name_end == std::string::npos || begin != name_end + 5) continue;
        begin += fence.size();
        std::size_t end = text.find(fence, begin);
        if (end == std::string::npos) continue;
        examples[text.substr(at + marker.size(), name_end - at - marker.size())] = text.substr(begin, end - begin);
    }
    return examples;
}

// One run of a program; an argument "@name" is the file of the guide's
// example "name" (or of a fixed file of the test).
struct GuideRun {
    const char* program; // "depmeter" or "netscore"
    std::vector<std::string> args;
};

} // namespace

TEST(FormatsGuide, EveryExampleIsAccepted)
{
    auto examples = guide_examples();
    // A kind whose block is missing or malformed is absent from the map and is reported here by
    // name. EXPECT lets the loop go on and list every missing kind.
    for (const char* kind : {"table", "wtable", "header", "data", "numbered", "language", "domains", "queries",
                             "distribution", "probnet", "possnet", "bif", "csv"})
        EXPECT_EQ(examples.count(kind), 1u) << kind;

    std::string dir = make_temp_dir();
    // Each example becomes a file named after its kind, which is what "@table" and the like refer
    // to in the runs.
    for (const auto& [kind, text] : examples) write_file(dir + "/" + kind, text);
    // The three fixed files share the directory with the examples, so their names must differ from
    // the kinds; a repeated name would overwrite the example.
    write_file(dir + "/open", "dom(Class) = {}; dom(Sex) = {}; dom(Age) = {}; dom(Survived) = {};\n");
    write_file(dir + "/xy", "x y\nx1 y1\nx2 y3\nx1 ?\n");
    write_file(dir + "/named", "passenger class,_1,x.1\n1st,-2.5,a b\ncrew,1e3,A\n");

    // Each kind listed above is used by at least one run. A new kind needs an entry in both
    // places.
    const GuideRun runs[] = {
        {"depmeter", {"@open", "@table", "-"}},
        {"depmeter", {"-n", "@open", "@wtable", "-"}},
        {"depmeter", {"-h", "@header", "@queries", "@data", "-"}},
        {"depmeter", {"-d", "@numbered", "@data", "-"}},
        {"depmeter", {"-f", ",", "@language", "@named", "-"}},
        {"depmeter", {"-c1", "@domains", "@table", "-"}},
        {"depmeter", {"@queries", "@table", "-"}},
        {"depmeter", {"-m", "@queries", "@table", "-"}},
        {"depmeter", {"--auto", "--csv", "--na=NA", "@csv", "-"}},
        {"depmeter", {"--auto", "@table", "-"}},
        {"netscore", {"@distribution", "@xy"}},
        {"netscore", {"@probnet", "@table"}},
        {"netscore", {"-s", "@possnet", "@table"}},
        {"netscore", {"@bif", "@table"}},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args;
        // Keeps the "@name" form for failure messages, while args gets the real path: "@table"
        // becomes the file table in dir, and "-c1" is passed as it is.
        std::string shown = run.program;
        for (const auto& a : run.args) {
            args.push_back(a[0] == '@' ? dir + "/" + a.substr(1) : a);
            shown += " " + a;
        }
        // Any program name other than "depmeter" selects the netscore executable.
        bool dep = std::string(run.program) == "depmeter";
        ProgramResult r = run_program(dep ? DEPMETER_EXE : NETSCORE_EXE, run.program, args);
        // Acceptance means exit status 0 and some standard output; the text itself is not
        // compared.
        EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << shown;
    }
}

TEST(ManualPages, RenderWithoutWarnings)
{
    // The shell's own lookup decides whether groff exists, and the skip leaves the test before any
    // page is tried.
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"depmeter.1", "netscore.1", "netconv.1"}) {
        // -z suppresses the formatted page and 2>&1 sends the messages into the pipe, so whatever
        // is read is a diagnostic.
        std::string cmd = "groff -ww -z -man " + std::string(SOURCE_ROOT) + "/doc/" + page + " 2>&1";
        std::string out;
        if (std::FILE* p = popen(cmd.c_str(), "r")) {
            // fread does not terminate the buffer, so append is given the length n. Reading to the
            // end comes before pclose, which waits for the command and returns its status.
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            EXPECT_EQ(pclose(p), 0) << page;
        }
        // Checked apart from the status, since groff can warn and still exit with 0.
        EXPECT_EQ(out, "") << page;
    }
}
