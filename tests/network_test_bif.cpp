// BIF: recognition, the dialect of the repository files and of older
// writers, every reading error with its position, and writing networks as
// BIF and as descriptions that read back to the same numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "netkit/bif.h"
#include "netkit/netwrite.h"
#include "network_test_util.h"

namespace {

// Gives a writer's output as a string by way of a temporary file. BIF output gets the constant
// name "test", so two texts differ only if the networks do.
std::string written(Network* net, bool as_bif)
{
    std::FILE* f = std::tmpfile();
    if (as_bif) bif_write(f, net, "test");
    else net_write(f, net);
    std::string text = read_stream(f);
    std::fclose(f);
    return text;
}

const std::string HEAD = "network test {\n}\n";
// AB is built from HEAD and has to stay below it: strings at namespace scope are initialised in
// the order of their definitions.
const std::string AB = HEAD +
                       "variable a {\n  type discrete [ 2 ] { t, f };\n}\n"
                       "variable b {\n  type discrete [ 3 ] { x, y, z };\n}\n";

TEST(Bif, RecognisedByItsFirstWord)
{
    ReadNet bif("// a comment first\n" + AB + "probability ( a ) { table 0.25, 0.75; }\n"
                "probability ( b ) { table 0.5, 0.25, 0.25; }\n");
    EXPECT_TRUE(bif.bif);
    ASSERT_NE(bif.net, nullptr) << bif.err;
    // Here "network" is merely the name of an attribute; the first word is dom, so the text must
    // be taken as a description.
    ReadNet desc("dom(network) = { a };\nprobnet = { prob(network) = { a: 1 }; };\n");
    EXPECT_FALSE(desc.bif);
    EXPECT_NE(desc.net, nullptr) << desc.err;
}

TEST(Bif, ConditionalRowsAndTheModel)
{
    // The probabilities of b follow the order x, y, z of its declaration, one row for each value
    // of a.
    ReadNet r(AB + "probability ( a ) {\n  table 0.25, 0.75;\n}\n"
                   "probability ( b | a ) {\n  (t) 0.5, 0.25, 0.25;\n  (f) 0.1, 0.2, 0.7;\n}\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.net->type, 0);
    EXPECT_EQ(r.net->att_count, 2);
    EXPECT_EQ(net_cond_count(r.net), 1);
    // A distribution over k values has k - 1 free parameters: 1 for a, and 2 for each of the two
    // rows of b.
    EXPECT_EQ(net_param_count(r.net), 1 + 4);
    // The block of b names a as its parent; the link must also be entered on the parent's side, at
    // node 0.
    EXPECT_EQ(r.net->nodes[0].children.cnt, 1);
    // Reading must leave the attributes without a current value.
    EXPECT_EQ(r.att("b")->inst.n, NULL_NOMINAL);
    EXPECT_DOUBLE_EQ(r.prob("a", "f", {}), 0.75);
    EXPECT_NEAR(r.prob("b", "z", {{"a", "f"}}), 0.7, 1e-7);
    EXPECT_NEAR(r.prob("b", "x", {{"a", "t"}}), 0.5, 1e-7);
}

// "table" with parents lists the child's value slowest, the last parent's
// fastest; an older dialect writes the parents without "|" and commas.
TEST(Bif, TableWithParentsAndTheOlderDialect)
{
    // The names are quoted or bare, the commas between values and numbers may be missing, "=" may
    // precede the value list, and properties are passed over even with odd characters in them. In
    // "b a c" the first name is the child.
    ReadNet r(HEAD +
              "variable \"a\" { type discrete[2] { \"t\" \"f\" }; property \"position = (1, 2)\" ; }\n"
              "variable c { type discrete [ 2 ] { u, v }; property weird = @{ ; }\n"
              "variable b { type discrete [ 3 ] = { x, y, z }; }\n"
              "probability ( \"a\" ) { table 0.3 0.7 ; }\n"
              "probability ( c ) { table 1 0 ; }\n"
              "probability ( b a c ) { table 0.1 0.2 0.3 0.4  0.2 0.3 0.4 0.5  0.7 0.5 0.3 0.1 ; }\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    // With b slowest and c fastest the position is 4 * b + 2 * a + c, counted from 0: (x, t, v) is
    // number 1, the 0.2.
    EXPECT_NEAR(r.prob("b", "x", {{"a", "t"}, {"c", "v"}}), 0.2, 1e-7);
    // (y, f, u) is 4 + 2 + 0 = 6, the seventh number, 0.4.
    EXPECT_NEAR(r.prob("b", "y", {{"a", "f"}, {"c", "u"}}), 0.4, 1e-7);
    // (z, f, v) is 8 + 2 + 1 = 11, the last number, 0.1.
    EXPECT_NEAR(r.prob("b", "z", {{"a", "f"}, {"c", "v"}}), 0.1, 1e-7);
}

// A default row gives every combination without a row its distribution,
// shared: the parameters count it once.
TEST(Bif, DefaultRow)
{
    // One row stands before the default and one after it, so the default may not overwrite a row
    // already read nor block one still to come.
    ReadNet r(AB + "variable c { type discrete [ 2 ] { u, v }; }\n"
                   "probability ( a ) { table 0.5, 0.5; }\n"
                   "probability ( b ) { table 0.2, 0.3, 0.5; }\n"
                   "probability ( c | a, b ) { (t, y) 0.5, 0.5; default 0.9, 0.1; (f, z) 0, 1; }\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    EXPECT_NEAR(r.prob("c", "u", {{"a", "t"}, {"b", "y"}}), 0.5, 1e-7);
    EXPECT_NEAR(r.prob("c", "v", {{"a", "f"}, {"b", "z"}}), 1, 1e-7);
    // The loop visits (t, x), (t, z) and (f, x); with (f, y) below these are the four of six
    // combinations left to the default.
    for (const char* a : {"t", "f"})
        for (const char* b : {"x", "z"})
            if (std::string(a) != "f" || std::string(b) != "z") {
                EXPECT_NEAR(r.prob("c", "u", {{"a", a}, {"b", b}}), 0.9, 1e-7);
            }
    EXPECT_NEAR(r.prob("c", "u", {{"a", "f"}, {"b", "y"}}), 0.9, 1e-7);
    // Each distribution over u and v has one free parameter. Without sharing the six combinations
    // would count 6.
    EXPECT_EQ(dist_param_count(r.tree("c")), 3); // (t, y), (f, z) and the default
}

// Values with characters the description language quotes are plain words.
TEST(Bif, WordsOfTheRepositoryFiles)
{
    // A comma ends a value, but "<", "-", "+", "/" and ">=" are part of it.
    ReadNet r(HEAD + "variable o { type discrete [ 4 ] { <5, 5-12, 12+, Asy/Patch }; }\n"
                     "variable p { type discrete [ 2 ] { <7.5, >=7.5 }; }\n"
                     "probability ( o ) { table 0.1, 0.2, 0.3, 0.4; }\n"
                     "probability ( p | o ) { (<5) 1, 0; (5-12) 1, 0; (12+) 0, 1; (Asy/Patch) 0.5, 0.5; }\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    // Values are numbered from 0 in the order of their declaration.
    EXPECT_EQ(attribute_find_value(r.att("p"), ">=7.5"), 1);
    EXPECT_NEAR(r.prob("p", ">=7.5", {{"o", "12+"}}), 1, 1e-7);
    // Both writers give texts that read back to the same network.
    for (bool as_bif : {true, false}) {
        // Writing the network that was read back must reproduce the text exactly, which compares
        // names, structure and numbers at once; one probability is then looked up in case both
        // texts lost the same thing.
        std::string text = written(r.net, as_bif);
        ReadNet back(text);
        ASSERT_NE(back.net, nullptr) << back.err << text;
        EXPECT_EQ(written(back.net, as_bif), text);
        EXPECT_NEAR(back.prob("p", "<7.5", {{"o", "Asy/Patch"}}), 0.5, 1e-7);
    }
}

TEST(Bif, WritersKeepTheNumbersAndTheSharing)
{
    // The counts 3, 2, 1e+20 neither add up to 1 nor lie near each other in size, so a writer that
    // rounds coarsely would show in the texts compared below.
    ReadNet r(AB + "variable c { type discrete [ 2 ] { u, v }; }\n"
                   "probability ( a ) { table 0.1, 0.9; }\n"
                   "probability ( b | a ) { (t) 0.333333343, 1e-07, 0.666666627; (f) 3, 2, 1e+20; }\n"
                   "probability ( c | a, b ) { (t, y) 0.5, 0.5; default 0.9, 0.1; }\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    std::string bif = written(r.net, true);
    EXPECT_NE(bif.find("  (t) 0.333333343, 1e-07, 0.666666627;\n"), std::string::npos) << bif;
    // BIF output spells the default out as a row for each combination it covers, (f, z) among
    // them.
    EXPECT_NE(bif.find("  (f, z) 0.9, 0.1;\n"), std::string::npos) << bif;
    std::string desc = written(r.net, false);
    // A description can refer to an earlier distribution: (t, x) is the first combination the
    // default covers, and later ones point to it.
    EXPECT_NE(desc.find("z: -> (t, x)"), std::string::npos) << desc;
    ReadNet back(desc);
    ASSERT_NE(back.net, nullptr) << back.err << desc;
    // Equal counts show that the shared distribution came back as one, not as separate copies with
    // equal numbers.
    EXPECT_EQ(net_param_count(back.net), net_param_count(r.net));
    EXPECT_EQ(written(back.net, true), bif);
    EXPECT_EQ(written(back.net, false), desc);
}

TEST(Bif, PossibilisticNetworksAreNoBif)
{
    ReadNet r("dom(a) = { x, y };\npossnet = { poss(a) = { x: 1, y: 2 }; };\n");
    ASSERT_NE(r.net, nullptr) << r.err;
    std::FILE* f = std::tmpfile();
    // The refusal has to come before the first byte is written: the stream is still empty
    // afterwards.
    EXPECT_EQ(bif_write(f, r.net, "p"), -1);
    EXPECT_EQ(read_stream(f), "");
    std::fclose(f);
}

// text is a complete input and err all that reading it may report, including the newline in front
// of each message.
struct BadCase {
    const char* name;
    std::string text;
    std::string err;
};

// Google Test finds this function through the type's namespace and prints the short name for a
// failed case in place of the whole struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BifErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(BifErrors, AreReportedWithTheirLines)
{
    const BadCase& c = GetParam();
    ReadNet r(c.text);
    EXPECT_EQ(r.net, nullptr);
    // Equality, not a search: a further message caused by the first error would fail the case.
    EXPECT_EQ(r.err, c.err);
}

const std::string PA = "probability ( a ) { table 0.5, 0.5; }\n";   // line 9 after AB
const std::string PB = "probability ( b ) { table 0.2, 0.3, 0.5; }\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BifErrors,
    ::testing::Values(
        BadCase{"truncated", AB + "probability ( a ) {\n  table 0.3, 0", "\nnet.bif:10: ';' expected instead of '<eof>'"},
        BadCase{"truncated_header", "network x {", "\nnet.bif:1: '}' expected instead of '<eof>'"},
        BadCase{"no_name", "network {\n}\n", "\nnet.bif:1: 'network name' expected instead of '{'"},
        BadCase{"unknown_parent", AB + PA + "probability ( b | q ) { (t) 1, 1, 1; }\n",
                "\nnet.bif:10: unknown variable 'q'"},
        BadCase{"unknown_child", AB + PA + PB + "probability ( c ) { table 1; }\n", "\nnet.bif:11: unknown variable 'c'"},
        BadCase{"unknown_value", AB + PA + "probability ( b | a ) {\n (t) 1, 1, 1;\n (g) 1, 1, 1;\n}\n",
                "\nnet.bif:12: unknown value 'g' of variable 'a'"},
        BadCase{"short_row", AB + PA + "probability ( b | a ) {\n  (t) 0.5, 0.5;\n  (f) 1, 0, 0;\n}\n",
                "\nnet.bif:11: 3 probabilities expected instead of 2"},
        BadCase{"long_row", AB + PA + "probability ( b | a ) { (t) 1, 0, 0, 0; (f) 1, 0, 0; }\n",
                "\nnet.bif:10: 3 probabilities expected instead of 4"},
        BadCase{"short_table", AB + PA + "probability ( b | a ) { table 1, 0, 0, 0, 0; }\n",
                "\nnet.bif:10: 6 probabilities expected instead of 5"},
        BadCase{"negative", AB + "probability ( a ) {\n  table 0.5, -0.5;\n}\n" + PB,
                "\nnet.bif:10: invalid number '-0.5'"},
        BadCase{"nan", AB + "probability ( a ) { table nan, 1; }\n" + PB, "\nnet.bif:9: invalid number 'nan'"},
        BadCase{"too_large", AB + "probability ( a ) { table 1e309, 1; }\n" + PB, "\nnet.bif:9: invalid number '1e309'"},
        BadCase{"beyond_largest_count", AB + "probability ( a ) { table 1e308, 1e308; }\n" + PB,
                "\nnet.bif:9: invalid number '1e308'"},
        BadCase{"not_a_number", AB + "probability ( a ) { table 0.5, half; }\n" + PB,
                "\nnet.bif:9: number expected instead of 'half'"},
        BadCase{"duplicate_variable", AB + "variable a {\n  type discrete [ 2 ] { t, f };\n}\n" + PA + PB,
                "\nnet.bif:9: duplicate variable 'a'"},
        BadCase{"duplicate_value", HEAD + "variable a { type discrete [ 2 ] { t, t }; }\n" + PA,
                "\nnet.bif:3: duplicate value 't'"},
        BadCase{"value_count", HEAD + "variable a { type discrete [ 3 ] { t, f }; }\n" + PA,
                "\nnet.bif:3: 3 values declared, but 2 listed"},
        BadCase{"no_type", HEAD + "variable a {\n}\n" + PA, "\nnet.bif:4: 'type' expected instead of '}'"},
        BadCase{"continuous", HEAD + "variable a { type continuous; }\n" + PA,
                "\nnet.bif:3: 'discrete' expected instead of 'continuous'"},
        BadCase{"duplicate_block", AB + PA + PB + PA, "\nnet.bif:11: duplicate probability block for 'a'"},
        BadCase{"duplicate_row", AB + PA + "probability ( b | a ) { (t) 1, 0, 0; (t) 0, 1, 0; }\n",
                "\nnet.bif:10: duplicate row (t)"},
        BadCase{"missing_row", AB + PA + "probability ( b | a ) {\n (t) 1, 0, 0;\n}\n",
                "\nnet.bif:12: no probabilities for (f) of variable 'b'"},
        BadCase{"duplicate_parent", AB + "variable c { type discrete [ 1 ] { u }; }\n" + PA + PB +
                                        "probability ( c | a, a ) { default 1; }\n",
                "\nnet.bif:12: duplicate parent 'a'"},
        BadCase{"self_parent", AB + PA + "probability ( b | b ) { default 1, 0, 0; }\n", "\nnet.bif:10: duplicate parent 'b'"},
        BadCase{"missing_block", AB + PA, "\nnet.bif:10: no probability block for variable 'b'"},
        BadCase{"cycle", AB + "probability ( a | b ) { default 1, 0; }\n" + "probability ( b | a ) { default 1, 0, 0; }\n",
                "\nnet.bif:9: directed cycle through variable 'a'"},
        BadCase{"unterminated_comment", AB + PA + PB + "/* to the end\n\n", "\nnet.bif:13: unexpected end of file in comment started on line 11"},
        BadCase{"unterminated_string", AB + PA + "probability ( \"b ) {\n}\n",
                "\nnet.bif:10: unterminated string"},
        BadCase{"control_character", AB + PA + "probability ( b\x01 ) { table 1, 0, 0; }\n" + PB,
                "\nnet.bif:10: invalid character (0x01)"},
        BadCase{"garbage_block", AB + "graph x { }\n" + PA + PB, "\nnet.bif:9: 'probability' expected instead of 'graph'"},
        // every faulty block is reported, reading goes on after each
        BadCase{"several", AB + "probability ( a ) { table 0.5; }\n" + "probability ( b ) { table x; }\n" + PA + PB,
                "\nnet.bif:9: 2 probabilities expected instead of 1\nnet.bif:10: number expected instead of 'x'"}));

} // namespace
