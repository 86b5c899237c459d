// Reading network blocks: both kinds, the normalisation total, the child
// lists, and every error with its message and position.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "network_test_util.h"

namespace {

// Lines 1 to 3; a block starts on line 4.
const std::string domains =
    "dom(A) = { a1, a2 };\n"
    "dom(B) = { b1, b2 };\n"
    "dom(X) = int;\n";
const std::string prob_a = "prob(A) = { a1: 1, a2: 3 };\n";
const std::string prob_b = "prob(B | A) = { a1: { b1: 1, b2: 1 }, a2: { b1: 3, b2: 1 } };\n";
const std::string poss_a = "poss(A) = { a1: 2, a2: 4 };\n";
const std::string poss_b = "poss(B | A) = { a1: { b1: 4, b2: 1 }, a2: { b1: 3, b2: 4 } };\n";

std::vector<int> children(const NetNode* node)
{
    // A list with no entries may have a null ids pointer; null plus a cnt of 0 is still a valid
    // empty range, so the result is an empty vector.
    return std::vector<int>(node->children.ids, node->children.ids + node->children.cnt);
}

TEST(NetParse, ProbabilisticBlock)
{
    ParsedNet p;
    // The trailing "rest" shows how far reading goes: the closing semicolon is consumed and the
    // token after it is already scanned, so a caller can continue from there.
    parse_net(p, domains + "probnet = {\n" + prob_a + prob_b + "};\nrest", 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.net->type, 0);
    EXPECT_EQ(p.net->att_count, 3);
    EXPECT_EQ(p.net->cond_total, 1);
    // Without a total statement the network keeps -1, the value it has on creation, and so do the
    // trees' ref_total values.
    EXPECT_EQ(p.net->total, -1);
    EXPECT_LT(p.net->order[0], 0); // not sorted yet
    ASSERT_NE(p.node("A")->tree, nullptr);
    ASSERT_NE(p.node("B")->tree, nullptr);
    EXPECT_EQ(p.node("X")->tree, nullptr);
    EXPECT_EQ(p.node("B")->tree->attribute, p.att("B"));
    EXPECT_EQ(p.node("B")->tree->levels[0].attribute, p.att("A"));
    EXPECT_EQ(p.node("A")->tree->type, 0);
    EXPECT_EQ(p.att("A")->mark, 0); // reading leaves the marks alone
    // The lists hold node indices, which follow the order of the domain statements: A is 0, B is
    // 1, X is 2. The single condition in "B | A" therefore puts 1 into the list of A.
    EXPECT_EQ(children(p.node("A")), std::vector<int>{1});
    EXPECT_EQ(children(p.node("B")), std::vector<int>{});
    EXPECT_EQ(p.node("A")->tree->ref_total, -1);
    EXPECT_EQ(p.token, TOK_NAME); // the first token after the block
    EXPECT_EQ(p.text, "rest");
}

TEST(NetParse, AnyTypeTakesTheKindOfTheKeyword)
{
    ParsedNet p;
    parse_net(p, domains + "possnet = {\n" + poss_a + poss_b + "};", NET_ANYTYPE);
    ASSERT_NE(p.net, nullptr) << p.err;
    EXPECT_EQ(p.net->type, 1);
    EXPECT_EQ(p.node("A")->tree->type, 1);
    EXPECT_EQ(p.node("B")->tree->type, 1);
    EXPECT_EQ(p.node("A")->tree->ref_total, -1); // own normalisation
    EXPECT_EQ(p.token, TOK_EOF);

    ParsedNet q;
    // With NET_ANYTYPE the keyword alone decides the kind, so NET_POSS does not stop a probnet
    // block from being read as type 0. The bit still matters when neither keyword is found: it
    // selects which one the error message names, as two of the error cases below show.
    parse_net(q, domains + "probnet = {\n" + prob_a + prob_b + "};", NET_ANYTYPE | NET_POSS);
    ASSERT_NE(q.net, nullptr) << q.err;
    EXPECT_EQ(q.net->type, 0);
}

TEST(NetParse, TotalBecomesEveryTreesReference)
{
    // Both keywords are accepted for the same statement and must have the same effect.
    for (const char* keyword : {"total", "tplcnt"}) {
        ParsedNet p;
        parse_net(p, domains + "possnet = {\n" + keyword + " = 120;\n" + poss_a + poss_b + "};", NET_POSS);
        ASSERT_NE(p.net, nullptr) << p.err;
        EXPECT_EQ(p.net->total, 120);
        EXPECT_EQ(p.node("A")->tree->ref_total, 120);
        EXPECT_EQ(p.node("B")->tree->ref_total, 120);
    }
    // Kept exactly by the network and by the trees, beyond single precision too.
    for (double total : {0.1, 16777217.0, 1e39}) {
        // The three totals each expose a detour through float: 0.1 rounds differently there,
        // 16777217 is 2^24 + 1 and would become 16777216, and 1e39 exceeds the float range.
        ParsedNet p;
        char text[32];
        // Seventeen significant digits are enough for a double to survive the trip through text,
        // which is what allows the exact comparisons below. Such a text needs at most 24
        // characters, so the buffer has room.
        std::snprintf(text, sizeof text, "%.17g", total);
        parse_net(p, domains + "possnet = {\ntotal = " + text + ";\n" + poss_a + poss_b + "};", NET_POSS);
        ASSERT_NE(p.net, nullptr) << p.err;
        EXPECT_EQ(p.net->total, total);
        EXPECT_EQ(p.node("A")->tree->ref_total, total);
    }
}

TEST(NetParse, ChildListsFromTheHighestNodeDown)
{
    ParsedNet p;
    // The nodes are A = 0, B = 1, C = 2, D = 3, while the statements come as D, B, C, A. Lists
    // filled in reading order would give A the children 3, 1, 2; the expected 3, 2, 1 proves that
    // they follow the node index instead. The empty braces still define a distribution, so no
    // attribute counts as missing. The condition total is 2 + 1 + 2 + 0 = 5.
    parse_net(p,
              "dom(A) = { a1, a2 };\ndom(B) = { b1 };\ndom(C) = { c1 };\ndom(D) = { d1 };\n"
              "probnet = {\n"
              "prob(D | B, A) = {};\n"
              "prob(B | A) = {};\n"
              "prob(C | A, B) = {};\n"
              "prob(A) = {};\n"
              "};",
              0);
    ASSERT_NE(p.net, nullptr) << p.err;
    EXPECT_EQ(p.net->cond_total, 5);
    EXPECT_EQ(children(p.node("A")), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(children(p.node("B")), (std::vector<int>{3, 2}));
    EXPECT_EQ(children(p.node("C")), std::vector<int>{});
    EXPECT_EQ(children(p.node("D")), std::vector<int>{});
}

TEST(NetParse, BlockWithoutNominalAttributes)
{
    ParsedNet p;
    // Only nominal attributes need a distribution. With just an integer and a real attribute the
    // empty block is complete, whereas the same block over A and B reports both as missing.
    parse_net(p, "dom(X) = int;\ndom(Y) = real;\nprobnet = { };", 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    EXPECT_EQ(p.net->att_count, 2);
    EXPECT_EQ(p.net->nodes[0].tree, nullptr);
    EXPECT_EQ(p.net->nodes[1].tree, nullptr);
}

// The flags select the accepted keyword. Since err is compared as a whole, an additional message
// fails a case just as a missing one does; each message begins with its own newline.
struct ErrorCase {
    const char* name;
    unsigned flags;
    std::string block; // follows the domain statements (lines 1 to 3)
    std::string err;   // everything reported, exactly
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const ErrorCase error_cases[] = {
    {"possnet where probnet expected", 0, "possnet = {\n" + poss_a + poss_b + "};",
     "\nnet.txt:4: 'probnet' expected instead of 'possnet'"},
    {"probnet where possnet expected", NET_POSS, "probnet = {\n" + prob_a + prob_b + "};",
     "\nnet.txt:4: 'possnet' expected instead of 'probnet'"},
    {"no kind keyword", NET_ANYTYPE, "network = {};", "\nnet.txt:4: 'probnet' expected instead of 'network'"},
    {"no kind keyword, possibilistic", NET_ANYTYPE | NET_POSS, "\n\n{",
     "\nnet.txt:6: 'possnet' expected instead of '{'"},
    {"no keyword before the end", 0, "", "\nnet.txt:4: 'probnet' expected instead of '<eof>'"},
    {"missing equals sign", 0, "probnet {\n" + prob_a + prob_b + "};", "\nnet.txt:4: '=' expected instead of '{'"},
    {"missing opening brace", 0, "probnet =\n" + prob_a + prob_b + "};", "\nnet.txt:5: '{' expected instead of 'prob'"},
    {"negative total", NET_POSS, "possnet = {\ntotal = -5;\n" + poss_a + poss_b + "};",
     "\nnet.txt:5: invalid number '-5'"},
    {"total beyond the double range", NET_POSS, "possnet = {\ntplcnt = 1e309;\n" + poss_a + poss_b + "};",
     "\nnet.txt:5: invalid number '1e309'"},
    {"zero total", NET_POSS, "possnet = {\ntotal = 0;\n" + poss_a + poss_b + "};",
     "\nnet.txt:5: invalid number '0'"},
    {"zero tuple count", NET_POSS, "possnet = {\n\ntplcnt = 0.0;\n" + poss_a + poss_b + "};",
     "\nnet.txt:6: invalid number '0.0'"},
    {"total without number", NET_POSS, "possnet = {\ntotal = many;\n" + poss_a + poss_b + "};",
     "\nnet.txt:5: number expected instead of 'many'"},
    {"total without equals sign", NET_POSS, "possnet = {\ntotal 5;\n" + poss_a + poss_b + "};",
     "\nnet.txt:5: '=' expected instead of '5'"},
    {"total without semicolon", NET_POSS, "possnet = {\ntotal = 5\n" + poss_a + poss_b + "};",
     "\nnet.txt:6: ';' expected instead of 'poss'"},
    {"total after a statement", NET_POSS, "possnet = {\n" + poss_a + "total = 5;\n" + poss_b + "};",
     "\nnet.txt:6: 'poss' expected instead of 'total'"},
    {"total in a probnet block", 0, "probnet = {\ntotal = 5;\n" + prob_a + prob_b + "};",
     "\nnet.txt:5: 'prob' expected instead of 'total'"},
    {"prob statement in a possnet block", NET_ANYTYPE, "possnet = {\n" + poss_a + prob_b + "};",
     "\nnet.txt:6: 'poss' expected instead of 'prob'"},
    {"statement for a non-nominal attribute", 0, "probnet = {\n" + prob_a + prob_b + "prob(X) = {};\n};",
     "\nnet.txt:7: invalid attribute 'X'"},
    {"missing distributions, all reported", 0, "probnet = {\n\n};",
     "\nnet.txt:6: missing attribute 'A'\nnet.txt:6: missing attribute 'B'"},
    {"missing distribution", 0, "probnet = {\n" + prob_b + "};", "\nnet.txt:6: missing attribute 'A'"},
    {"duplicate statement, reading goes on", 0,
     "probnet = {\n" + prob_a + prob_a + "prob(B | Q) = {};\n" + prob_b + "};",
     "\nnet.txt:6: duplicate attribute 'A'\nnet.txt:7: unknown attribute 'Q'"},
    {"errors of several statements", 0,
     "probnet = {\nprob(A) = { a3: 1 };\nprob(B | A) = { a1: { b1: -1 } };\n" + prob_a + prob_b + "};",
     "\nnet.txt:5: unknown attribute value 'a3'\nnet.txt:6: invalid number '-1'"},
    {"statement errors before missing ones", 0, "probnet = {\nprob(A) = { a1: x };\n};",
     "\nnet.txt:5: number expected instead of 'x'"},
    {"scanner error in the block", 0, "probnet = {\n@ ;\n" + prob_a + "$ " + prob_b + "};",
     "\nnet.txt:5: invalid character '@' (0x40)\nnet.txt:7: 'prob' expected instead of '$'"},
    {"block cut short", 0, "probnet = {\n" + prob_a + prob_b, "\nnet.txt:7: '}' expected instead of '<eof>'"},
    {"block cut short inside a statement", 0, "probnet = {\n" + prob_a + "prob(B | A) = {",
     "\nnet.txt:6: attribute value expected instead of '<eof>'"},
    {"missing final semicolon", 0, "probnet = {\n" + prob_a + prob_b + "}\nnext",
     "\nnet.txt:8: ';' expected instead of 'next'"},
};

class NetParseError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NetParseError, ReportedWithPosition)
{
    const ErrorCase& c = GetParam();
    ParsedNet p;
    parse_net(p, domains + c.block, c.flags);
    ASSERT_EQ(p.domains, 0);
    // No network comes back even where reading continued to the end of the block, as after a
    // duplicate statement.
    EXPECT_EQ(p.net, nullptr);
    EXPECT_EQ(p.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetParseError, ::testing::ValuesIn(error_cases),
                         [](const auto& info) { return case_name(info.param.name); });

TEST(NetParse, CodesOfParseNetwork)
{
    // These cases check the return code rather than the message. An error inside a statement gives
    // -1 for the block as a whole, and it takes precedence over the missing distribution of B in
    // that same case. Errors in the frame of the block return the specific scanner code.
    struct {
        unsigned flags;
        std::string block;
        int code;
    } cases[] = {
        {0, "possnet = {};", SCN_STRING_EXPECTED},
        {0, "probnet = x", SCN_CHAR_EXPECTED},
        {NET_POSS, "possnet = { total = y;", SCN_NUMBER_EXPECTED},
        {NET_POSS, "possnet = { total = -1;", SCN_INVALID_NUMBER},
        {0, "probnet = { prob(A) = { a1: x }; };", -1},
        {0, "probnet = { };", NET_MISSING_ATTRIBUTE},
        {0, "probnet = { " + prob_a + prob_b, SCN_CHAR_EXPECTED},
    };
    for (const auto& c : cases) {
        std::string text = domains + c.block;
        AttributeSet* set = attset_create("domains", attribute_delete);
        Scanner* scn = scn_create();
        // The stream reads directly from the buffer of text, so text must outlive it. The cast
        // only satisfies the signature of fmemopen; mode "r" does not write.
        std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        std::FILE* err = std::tmpfile();
        scn_open(scn, in, "net.txt");
        scn->errout = err;
        // This consumes the domain statements and leaves the scanner at the network block, where
        // parse_network takes over from the same scanner.
        ASSERT_EQ(attset_parse(set, scn, 15, 1), 0);
        Network* net = nullptr;
        EXPECT_EQ(parse_network(set, scn, c.flags, &net), c.code) << c.block;
        // SCN_STRING_EXPECTED arises here from a wrong kind keyword, the one case for which no
        // partial network is required. In the other cases the caller receives one despite the
        // error and has to delete it.
        if (c.code != SCN_STRING_EXPECTED) {
            EXPECT_NE(net, nullptr) << "the partial network is handed out";
        }
        // The pointer may still be null here, which net_delete accepts. The network goes before
        // the set, because its nodes point to attributes the set owns.
        net_delete(net);
        scn_delete(scn, 0);
        std::fclose(in);
        std::fclose(err);
        attset_delete(set);
    }
}

// Each block keeps its own account of the attributes it has defined: a
// second network over the same set is read like the first, whatever the
// attributes' marks say.
TEST(NetParse, SecondNetworkOverTheSameSet)
{
    ParsedNet p;
    parse_net(p, domains + "probnet = {\n" + prob_a + prob_b + "};", 0);
    ASSERT_NE(p.net, nullptr);
    // Setting every mark makes the attributes look already handled. A reader that consulted the
    // marks could then take A and B for duplicates.
    attset_mark_all(p.set, 1);
    std::string text = "probnet = {\n" + prob_a + prob_b + "};";
    Scanner* scn = scn_create();
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::FILE* err = std::tmpfile();
    scn_open(scn, in, "ref.txt");
    scn->errout = err;
    Network* ref = net_parse(p.set, scn, 0);
    EXPECT_NE(ref, nullptr);
    // The return value alone would not reveal a stray message, so the error stream has to be empty
    // as well.
    EXPECT_EQ(read_stream(err), "");
    net_delete(ref);
    scn_delete(scn, 0);
    std::fclose(in);
    std::fclose(err);
}

} // namespace
