// End-to-end tests of depmeter's pictures of the pairs (--draw): the heat
// map (SVG, read back with Python's XML parser), the dependence graph (DOT,
// its edges by --alpha and --threshold), the messages and the pictures that
// the documentation shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";
const std::string SIGNIF = std::string(TEST_DATA_DIR) + "/signif";

const std::string START = "depmeter - measure strength of (conditional) (in)dependences\n" +
                          std::string(VERSION_LINE) + "\n";

ProgramResult depmeter(const std::vector<std::string>& args, const std::string& cwd = EXAMPLES)
{
    return run_program(DEPMETER_EXE, "depmeter", args, "", cwd);
}

// Reads an SVG file with Python's XML parser: the number of cells with a
// value (a tooltip), the texts of the labels and the size of the picture.
std::string svg_summary(const std::string& file)
{
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "cells = [r for r in root.iter(ns + 'rect') if r.find(ns + 'title') is not None]\n"
        "labels = [t.text for t in root.iter(ns + 'text') if t.get('text-anchor') == 'end']\n"
        "print(len(cells), labels, cells[0].find(ns + 'title').text)\n";
    ProgramResult r = run_python(script, {file}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace

// The heat map of the generated pairs: a cell with a value for each ordered
// pair, the names along the rows; the result lines are written as before.
TEST(DepmeterDraw, HeatMapOfThePairs)
{
    ScratchDir dir;
    const std::string svg = dir.path("pairs.svg");
    ProgramResult plain = depmeter({"titanic.dom", "titanic.tab", "-"});
    ProgramResult r = depmeter({"--draw=" + svg, "titanic.dom", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(mask_times(r.err), START + "reading titanic.dom ... [4 attribute(s)] done [#s].\n"
                                         "reading titanic.tab ... [4 attribute(s), 2201 tuple(s)] done [#s].\n"
                                         "reducing table ... [4 attribute(s), 24/2201 tuple(s)] done [#s].\n"
                                         "writing <stdout> ... writing " + svg + " ... done.\n");
    EXPECT_EQ(svg_summary(svg), "12 ['Class', 'Sex', 'Age', 'Survived'] Class, Sex: 0.1352\n");
}

// Names with markup characters and control characters make valid XML;
// with --format=matrix the matrix is written and the picture drawn.
TEST(DepmeterDraw, HeatMapOfAwkwardNames)
{
    ScratchDir dir;
    const std::string svg = dir.path("edge.svg");
    ProgramResult r = depmeter({"-q", "--format=matrix", "--draw=" + svg, "-f", ",", "-n", SIGNIF + "/edge.dom",
                                SIGNIF + "/edge.wtab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\t\"na\tme\"\t\"q\"\"uote\"\tone");
    EXPECT_EQ(svg_summary(svg), "4 ['na\xEF\xBF\xBDme', 'q\"uote', 'one'] na\xEF\xBF\xBDme, q\"uote: 0.04544\n");
}

// The dependence graph: with a test, the edges of the pairs whose p-value
// is below 0.05 (or --alpha); else those whose value is above 0 (or
// --threshold); the widest edge is the largest value.
TEST(DepmeterDraw, DependenceGraphByAlphaAndThreshold)
{
    ScratchDir dir;
    const std::string dot = dir.path("pairs.dot");
    const std::string head = "graph dependences {\n  label=\"infgain of the pairs\";\n  labelloc=t;\n"
                             "  fontname=\"sans-serif\";\n  node [shape=ellipse, fontname=\"sans-serif\"];\n"
                             "  edge [fontname=\"sans-serif\", fontsize=10];\n"
                             "  \"Class\";\n  \"Sex\";\n  \"Age\";\n  \"Survived\";\n";
    struct Case {
        std::vector<std::string> options;
        std::string edges;
    };
    const std::vector<Case> cases = {
        {{"--signif"},
         "  \"Class\" -- \"Sex\" [penwidth=4.80, label=\"0.1352\"];\n"
         "  \"Class\" -- \"Age\" [penwidth=2.37, label=\"0.04861\"];\n"
         "  \"Class\" -- \"Survived\" [penwidth=2.67, label=\"0.05929\"];\n"
         "  \"Sex\" -- \"Age\" [penwidth=1.21, label=\"0.007631\"];\n"
         "  \"Sex\" -- \"Survived\" [penwidth=5.00, label=\"0.1424\"];\n"
         "  \"Age\" -- \"Survived\" [penwidth=1.18, label=\"0.006411\"];\n"},
        {{"--signif", "--alpha=1e-30"},
         "  \"Class\" -- \"Sex\" [penwidth=4.80, label=\"0.1352\"];\n"
         "  \"Class\" -- \"Age\" [penwidth=2.37, label=\"0.04861\"];\n"
         "  \"Class\" -- \"Survived\" [penwidth=2.67, label=\"0.05929\"];\n"
         "  \"Sex\" -- \"Survived\" [penwidth=5.00, label=\"0.1424\"];\n"},
        {{"--threshold=0.05"},
         "  \"Class\" -- \"Sex\" [penwidth=4.80, label=\"0.1352\"];\n"
         "  \"Class\" -- \"Survived\" [penwidth=2.67, label=\"0.05929\"];\n"
         "  \"Sex\" -- \"Survived\" [penwidth=5.00, label=\"0.1424\"];\n"},
        {{"--signif", "--alpha=1e-90", "--threshold=0.1"},
         "  \"Class\" -- \"Sex\" [penwidth=4.80, label=\"0.1352\"];\n"
         "  \"Sex\" -- \"Survived\" [penwidth=5.00, label=\"0.1424\"];\n"},
        {{"--threshold=1"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "--draw=" + dot, "titanic.dom", "titanic.tab", "-"});
        ProgramResult r = depmeter(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dot), head + c.edges + "}\n") << c.options[0];
    }
}

// What the options refuse, and a picture that cannot be written: the
// result file is not written either.
TEST(DepmeterDraw, RefusedOptionsAndUnwritablePicture)
{
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--draw=pairs.png"}, 13, "invalid value 'pairs.png' for option --draw (need a file name ending in .svg or .dot)"},
        {{"--draw=.svg"}, 13, "invalid value '.svg' for option --draw (need a file name ending in .svg or .dot)"},
        {{"--alpha=0.01", "--draw=p.dot"}, 13, "invalid value '0.01' for option --alpha (need --signif as well: the p-values)"},
        {{"--alpha=2"}, 13, "invalid value '2' for option --alpha (need a number from 0 to 1)"},
        {{"--threshold=inf"}, 13, "invalid value 'inf' for option --threshold (need a finite number)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"titanic.dom", "titanic.tab", "-"});
        ProgramResult r = depmeter(args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, START.substr(0, START.size() - 1) + "\ndepmeter: " + c.message + "\n");
    }
    ScratchDir dir;
    const std::string result = dir.path("r.txt");
    ASSERT_TRUE(write_file(result, "earlier\n"));
    ProgramResult r = depmeter({"-q", "--draw=/nonexistent/p.svg", "titanic.dom", "titanic.tab", result});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\ndepmeter: cannot open file /nonexistent/p.svg: No such file or directory\n");
    EXPECT_EQ(read_file(result), "earlier\n");
}

// The pictures of the README are what the commands it shows write.
TEST(DepmeterDraw, DocumentedPicturesAreCurrent)
{
    ScratchDir dir;
    const std::string svg = dir.path("adult_pairs.svg"), dot = dir.path("adult_pairs.dot");
    ProgramResult r = depmeter({"-q", "--csv", "--auto", "--draw=" + svg, "adult.csv", dir.path("r.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(svg), read_file(std::string(SOURCE_ROOT) + "/doc/adult_pairs.svg"));
    r = depmeter({"-q", "--csv", "--auto", "--threshold=0.03", "--draw=" + dot, "adult.csv", dir.path("r.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dot), read_file(std::string(SOURCE_ROOT) + "/doc/adult_pairs.dot"));
}
