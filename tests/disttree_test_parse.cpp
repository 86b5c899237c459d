// Statement descriptions: independence and distribution statements read into
// trees, and every error message with its position.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modelkit/disttree.h"

namespace {

// The domains of the statements: x: x1 x2; y: y1 y2 y3; z: z1 z2; a, b, c, d
// with two values each; e nominal without values; i integer; r real.
AttributeSet* make_domains()
{
    // The set takes attribute_delete as its deleter, so the fixture releases the attributes
    // through the set and not one by one.
    AttributeSet* set = attset_create("domains", attribute_delete);
    // The order of the values here fixes their indices, and counts and child nodes are checked by
    // these indices. The attribute "7" with the values "1" and "2.5" lets the tests use tokens
    // that look like numbers as names.
    struct Dom {
        const char* name;
        int type;
        std::vector<const char*> values;
    } doms[] = {
        {"x", ATT_NOMINAL, {"x1", "x2"}}, {"y", ATT_NOMINAL, {"y1", "y2", "y3"}},
        {"z", ATT_NOMINAL, {"z1", "z2"}}, {"a", ATT_NOMINAL, {"a1", "a2"}},
        {"b", ATT_NOMINAL, {"b1", "b2"}}, {"c", ATT_NOMINAL, {"c1", "c2"}},
        {"d", ATT_NOMINAL, {"d1", "d2"}}, {"e", ATT_NOMINAL, {}},
        {"i", ATT_INTEGER, {}},           {"r", ATT_REAL, {}},
        {"7", ATT_NOMINAL, {"1", "2.5"}},
    };
    for (const Dom& d : doms) {
        Attribute* att = attribute_create(d.name, d.type);
        for (const char* v : d.values) attribute_add_value(att, v, 0);
        // EXPECT is needed here because the fatal ASSERT macros of GoogleTest only compile in
        // functions that return void.
        EXPECT_EQ(attset_add(set, att), 0);
    }
    return set;
}

// One run of the statement reader over a text.
struct ParseRun {
    // The run owns these trees but has no destructor, so each test has to pass it to free_run,
    // also before it assigns a new run to the same variable.
    std::vector<DistTree*> trees; // one entry per statement read (null: failed)
    std::string err;              // everything written to the error stream
    // TOK_EOF here shows that a statement used up the whole text, including its ";".
    int token = 0;                // the current token afterwards
};

// Reads statements from the text until the end of the input (at most `max`);
// `defined` flags the attributes that have a distribution already.
ParseRun read_statements(AttributeSet* set, const std::string& text, int flags, int max = 8,
                         const unsigned char* defined = nullptr)
{
    ParseRun run;
    std::FILE* in = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    // The stream stands at its end after the write; without the rewind the scanner would find no
    // input.
    std::rewind(in);
    char* buf = nullptr;
    std::size_t len = 0;
    // The memory stream sets buf and len only when it is flushed or closed, so neither may be read
    // before the fclose below.
    std::FILE* err = open_memstream(&buf, &len);
    Scanner* scn = scn_create();
    scn_open(scn, in, "t.dom");
    // The error stream is redirected before the first token is fetched, so that no message can go
    // elsewhere.
    scn->errout = err;
    scn_first(scn);
    // Text that is no statement still gives an entry: a lone "@" is not the end of the input, so
    // dist_parse is called on it and a null is stored.
    while (scn->token != TOK_EOF && static_cast<int>(run.trees.size()) < max) {
        run.trees.push_back(dist_parse(set, scn, flags, defined));
        // After a failure the scanner stands somewhere inside the statement. Skipping past the ";"
        // lets the next call start on a fresh statement, and the loop moves on through the input.
        if (!run.trees.back()) scn_recover(scn, ';', 0, 0, 0);
    }
    // The token has to be copied while the scanner still exists.
    run.token = scn->token;
    // The file is closed separately in the next step, so the scanner is deleted without it.
    scn_delete(scn, 0);
    std::fclose(in);
    std::fclose(err);
    // The stream has been closed by now, so buf and len are final. The text is copied, which
    // allows the buffer to be freed right after; open_memstream allocates it with malloc.
    run.err.assign(buf, len);
    std::free(buf);
    return run;
}

void free_run(ParseRun& run)
{
    // Failed statements left null entries in the list, so dist_delete is called with null for
    // them. The attribute set must outlive this call, as it belongs to the fixture.
    for (DistTree* tree : run.trees) dist_delete(tree, 0);
    run.trees.clear();
}

// The level array has cond_count + 1 entries: the conditions come first and the described
// attribute is last, hence the "<=" in the loop. For "prob(x | y)" the result is y, x.
std::vector<std::string> level_names(const DistTree* tree)
{
    std::vector<std::string> names;
    for (int i = 0; i <= tree->cond_count; i++) names.push_back(tree->levels[i].attribute->name);
    return names;
}

// Copies the counts of a leaf into a vector, so that a single EXPECT_EQ compares and prints them
// all. The caller must pass an n no larger than the number of values of the leaf's attribute.
std::vector<float> counts_of(DistNode* leaf, int n)
{
    return std::vector<float>(dist_counts(leaf), dist_counts(leaf) + n);
}

// Every test gets a set of its own, so a test may add attributes or change marks and instances
// without affecting the others. The levels of a tree point to attributes of this set, so trees are
// to be freed before TearDown deletes it.
class Statements : public ::testing::Test {
protected:
    void SetUp() override { set = make_domains(); }
    void TearDown() override { attset_delete(set); }
    AttributeSet* set = nullptr;
};

// ---- independence statements ----------------------------------------------

TEST_F(Statements, IndependenceStatements)
{
    struct Case {
        const char* text;
        int flags;
        // The second attribute of the statement is stored as the last condition and the first one
        // as the described attribute. "indep(a, b | c, d)" thus gives c, d, b, a.
        std::vector<std::string> levels; // conditions in order, then A
        // 0 stands for a probabilistic and 1 for a possibilistic tree. Without DIST_POSS the
        // expected type is 0.
        int type;
    } cases[] = {
        {"CI(a, b);", 0, {"b", "a"}, 0},
        {"indep(a, b | c, d);", 0, {"c", "d", "b", "a"}, 0},
        {"cind(x, y | z);", DIST_POSS, {"z", "y", "x"}, 1},
        {"dep('a', \"b\");", 0, {"b", "a"}, 0},
        {"I(a, b | c);", 0, {"c", "b", "a"}, 0},
        {"D(7, a);", 0, {"a", "7"}, 0},
        {"CI(a, e | y);", 0, {"y", "e", "a"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParseRun run = read_statements(set, c.text, c.flags | DIST_INDEP);
        EXPECT_EQ(run.err, "");
        // This check is fatal because the lines after it index the first entry.
        ASSERT_EQ(run.trees.size(), 1u);
        ASSERT_NE(run.trees[0], nullptr);
        EXPECT_EQ(level_names(run.trees[0]), c.levels);
        EXPECT_EQ(run.trees[0]->type, c.type);
        // An independence statement carries no distribution: its total is -1 and it has no root. A
        // distribution with an empty body has the total 0 instead, so the two can be told apart.
        EXPECT_EQ(run.trees[0]->total, -1);
        EXPECT_EQ(run.trees[0]->param_count, 0);
        EXPECT_EQ(dist_root(run.trees[0]), nullptr);
        EXPECT_EQ(run.token, TOK_EOF);
        free_run(run);
    }
}

// A message starts with a newline and ends without one, so several messages can be compared as one
// joined string. The number after the file name is the line of the input.
struct ErrorCase {
    const char* text;
    const char* err;
};

void expect_errors(AttributeSet* set, const std::vector<ErrorCase>& cases, int flags)
{
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Reading stops after one statement, because recovery can leave text behind. In "prob(;) =
        // {};" the first ";" comes early, and the rest would be read as another statement with its
        // own message.
        ParseRun run = read_statements(set, c.text, flags, 1);
        EXPECT_EQ(run.err, c.err);
        // A fatal failure leaves only this helper and skips the remaining cases; the calling test
        // goes on.
        ASSERT_EQ(run.trees.size(), 1u);
        EXPECT_EQ(run.trees[0], nullptr);
        free_run(run);
    }
}

TEST_F(Statements, IndependenceErrors)
{
    expect_errors(set,
                  {
                      {"ci(a, b);", "\nt.dom:1: 'CI' expected instead of 'ci'"},
                      {"prob(a, b);", "\nt.dom:1: 'CI' expected instead of 'prob'"},
                      {"(a, b);", "\nt.dom:1: 'CI' expected instead of '('"},
                      {"CI a, b);", "\nt.dom:1: '(' expected instead of 'a'"},
                      {"CI(, b);", "\nt.dom:1: attribute expected instead of ','"},
                      {"CI(q, b);", "\nt.dom:1: unknown attribute 'q'"},
                      {"CI(a b);", "\nt.dom:1: ',' expected instead of 'b'"},
                      {"CI(a,\n\n b2);", "\nt.dom:3: unknown attribute 'b2'"},
                      {"CI(a, a);", "\nt.dom:1: duplicate attribute 'a'"},
                      {"CI(a, b | a);", "\nt.dom:1: duplicate attribute 'a'"},
                      {"CI(a, b | b);", "\nt.dom:1: duplicate attribute 'b'"},
                      {"CI(a, b | c, d, c);", "\nt.dom:1: duplicate attribute 'c'"},
                      {"CI(a, b |);", "\nt.dom:1: attribute expected instead of ')'"},
                      {"CI(a, b | c d);", "\nt.dom:1: ')' expected instead of 'd'"},
                      {"CI(a, b) CI(a, c);", "\nt.dom:1: ';' expected instead of 'CI'"},
                      {"CI(a, b)", "\nt.dom:1: ';' expected instead of '<eof>'"},
                      {"CI(i, a);", "\nt.dom:1: invalid attribute 'i'"},
                      {"CI(a, r);", "\nt.dom:1: invalid attribute 'r'"},
                      {"CI(a, b | c, i);", "\nt.dom:1: invalid attribute 'i'"},
                      {"CI(a, @);", "\nt.dom:1: invalid character '@' (0x40)"},
                      {"CI(a, b | \"c", "\nt.dom:1: unterminated string"},
                  },
                  DIST_INDEP);
}

// Each statement leaves the Scanner on the token after its ";"; a scanner
// error there is reported by the next statement.
TEST_F(Statements, SequenceOfStatements)
{
    ParseRun run = read_statements(set, "CI(a, b);\nCI(x, q);\nCI(c, d | a, b);\n@", DIST_INDEP);
    // There are four entries for three statements, because the "@" on the last line counts as an
    // attempt of its own.
    ASSERT_EQ(run.trees.size(), 4u);
    EXPECT_NE(run.trees[0], nullptr);
    EXPECT_EQ(run.trees[1], nullptr);
    ASSERT_NE(run.trees[2], nullptr);
    EXPECT_EQ(level_names(run.trees[2]), (std::vector<std::string>{"a", "b", "d", "c"}));
    EXPECT_EQ(run.trees[3], nullptr);
    EXPECT_EQ(run.err, "\nt.dom:2: unknown attribute 'q'\nt.dom:4: invalid character '@' (0x40)");
    free_run(run);
}

// ---- distribution statements -----------------------------------------------

TEST_F(Statements, DistributionWithoutConditions)
{
    struct Case {
        const char* text;
        // With DIST_ANYTYPE the keyword of the statement decides the type, even if DIST_POSS is
        // set as well. Without it, DIST_POSS asks for "poss" and its absence for "prob".
        int flags, type;
        // Counts are in the order of the attribute's values, not of the statement, and values not
        // listed get 0. "2.5: 4, 1: 1e0" therefore gives 1, 4. A percentage in parentheses does
        // not change the count: "2 (150.0e-1 %)" stores 2.
        std::vector<float> counts;
        // The total is the sum of the counts in a probabilistic tree and their maximum in a
        // possibilistic one: 1 and 3 give 4, but 2 and 5 give 5.
        double total;
    } cases[] = {
        {"prob(x) = { x1: 1, x2: 3 };", 0, 0, {1, 3}, 4},
        {"P(x) = { x2: 3 };", 0, 0, {0, 3}, 3},
        {"prob(x) = { x1: 0.5 (25 %), x2: 1.5 (75%) };", 0, 0, {0.5f, 1.5f}, 2},
        {"prob(x) = { x1: 2 (150.0e-1 %) };", 0, 0, {2, 0}, 2},
        {"poss(x) = { x1: 2, x2: 5 };", DIST_POSS, 1, {2, 5}, 5},
        {"poss(x) = { x1: 2 };", DIST_ANYTYPE, 1, {2, 0}, 2},
        {"prob(x) = { x1: 2 };", DIST_POSS | DIST_ANYTYPE, 0, {2, 0}, 2},
        {"prob(7) = { 2.5: 4, 1: 1e0 };", 0, 0, {1, 4}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParseRun run = read_statements(set, c.text, c.flags);
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(run.trees.size(), 1u);
        DistTree* tree = run.trees[0];
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->type, c.type);
        EXPECT_EQ(tree->cond_count, 0);
        ASSERT_NE(dist_root(tree), nullptr);
        // Both attributes described in these cases, x and 7, have two values, so reading two
        // counts stays within the leaf.
        EXPECT_EQ(counts_of(dist_root(tree), 2), c.counts);
        EXPECT_EQ(dist_root(tree)->total, c.total);
        // Without conditions the root is the only leaf, so its total and that of the tree agree.
        EXPECT_EQ(tree->total, c.total);
        // Reading a statement leaves this field at 0 even if counts were stored; tests that need
        // the number call dist_param_count.
        EXPECT_EQ(tree->param_count, 0);
        EXPECT_EQ(run.token, TOK_EOF);
        free_run(run);
    }
}

TEST_F(Statements, EmptyBodyCreatesNothing)
{
    // Empty blocks create no leaf at any depth, and an attribute without values is accepted both
    // as the described one and as a condition.
    for (const char* text : {"prob(x | y) = {};", "prob(x | y, z) = { y1: {}, y2: { z1: {} } };",
                             "prob(e) = {};", "prob(x | e) = {};"}) {
        SCOPED_TRACE(text);
        ParseRun run = read_statements(set, text, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_NE(run.trees[0], nullptr);
        DistTree* tree = run.trees[0];
        // The last level belongs to the described attribute, and its node list holds the leaves.
        EXPECT_EQ(tree->levels[tree->cond_count].nodes, nullptr);
        EXPECT_EQ(tree->total, 0);
        free_run(run);
    }
}

// The example of a shared distribution: y3 refers to the leaf of y1.
TEST_F(Statements, ReferenceSharesTheLeaf)
{
    ParseRun run = read_statements(set,
                              "prob(x | y) = { y1: { x1: 3, x2: 1 },\n"
                              "                y2: { x1: 0.5 (25 %), x2: 1.5 (75 %) },\n"
                              "                y3: -> (y1) };",
                              0);
    EXPECT_EQ(run.err, "");
    DistTree* tree = run.trees[0];
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(level_names(tree), (std::vector<std::string>{"y", "x"}));
    // Children are indexed by the value of y, so 0, 1 and 2 stand for y1, y2 and y3.
    DistNode** children = dist_children(dist_root(tree));
    ASSERT_NE(children[0], nullptr);
    // The pointers are compared, not the counts: a reference must share the node and not copy it.
    EXPECT_EQ(children[2], children[0]);
    EXPECT_EQ(counts_of(children[0], 2), (std::vector<float>{3, 1}));
    EXPECT_EQ(counts_of(children[1], 2), (std::vector<float>{0.5f, 1.5f}));
    EXPECT_EQ(children[0]->total, 4);
    EXPECT_EQ(children[1]->total, 2);
    // The shared leaf counts once: 4 + 2 = 6, not 4 + 2 + 4 = 10.
    EXPECT_EQ(tree->total, 6);
    // Two distinct leaves with 2 - 1 free parameters each give 2.
    EXPECT_EQ(dist_param_count(tree), 2);
    free_run(run);
}

// Nested blocks over two conditions and references across both levels.
TEST_F(Statements, NestedBlocksAndDeepReferences)
{
    ParseRun run = read_statements(set,
                              "poss(x | y, z) = {\n"
                              "  y1: { z1: { x1: 1 }, z2: { x2: 2 } },\n"
                              "  y2: { z1: -> (y1, z2), z2: { x1: 4, x2: 3 } },\n"
                              "  y3: -> (y2) };",
                              DIST_POSS);
    EXPECT_EQ(run.err, "");
    DistTree* tree = run.trees[0];
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->type, 1);
    DistNode** ys = dist_children(dist_root(tree));
    // A reference on the outer level shares the whole inner node, with both of its leaves.
    EXPECT_EQ(ys[2], ys[1]);
    DistNode** y1 = dist_children(ys[0]);
    DistNode** y2 = dist_children(ys[1]);
    // The entry z1 of y2 shares the leaf of z2 under y1, so the value on the inner level may
    // differ between an entry and its target.
    EXPECT_EQ(y2[0], y1[1]);
    EXPECT_EQ(counts_of(y1[0], 2), (std::vector<float>{1, 0}));
    EXPECT_EQ(counts_of(y1[1], 2), (std::vector<float>{0, 2}));
    EXPECT_EQ(counts_of(y2[1], 2), (std::vector<float>{4, 3}));
    // The maximum over the leaf totals 1, 2 and 4 is 4.
    EXPECT_EQ(tree->total, 4);
    // 6 condition instances, 3 distinct leaves: 3 * 2 possibilistic parameters
    EXPECT_EQ(dist_param_count(tree), 6);
    free_run(run);
}

// A value repeated without a reference in between is accepted, and the
// later value list replaces the earlier counts.
TEST_F(Statements, RepeatedValueListReplaces)
{
    // Repeating a value is accepted for entries of a block; within one value list, as in "{ x1: 1,
    // x1: 2 }", it is an error.
    ParseRun run = read_statements(set, "prob(x | y) = { y1: { x1: 3, x2: 1 }, y1: { x2: 5 } };", 0);
    EXPECT_EQ(run.err, "");
    DistTree* tree = run.trees[0];
    ASSERT_NE(tree, nullptr);
    DistNode* leaf = dist_children(dist_root(tree))[0];
    EXPECT_EQ(counts_of(leaf, 2), (std::vector<float>{0, 5}));
    EXPECT_EQ(leaf->total, 5);
    // The 4 of the replaced list must leave the total of the tree as well; otherwise it would be
    // 9.
    EXPECT_EQ(tree->total, 5);
    // The leaf is reused for the second list, so the level still holds just one node.
    EXPECT_EQ(tree->levels[1].nodes->next, nullptr);
    free_run(run);
}

TEST_F(Statements, DistributionErrors)
{
    // Both "prob" and "P" are keywords, but "p" is not. Counts must be non-negative and fit into a
    // float: 3.5e38 is a valid double, yet above FLT_MAX (about 3.4e38). Percentages must lie
    // between 0 and 100. A reference may point ahead to an entry that is not yet described, but
    // that entry then needs a block: after "y2: -> (y3)" another reference for y3 is refused.
    expect_errors(set,
                  {
                      {"poss(x) = { x1: 1 };", "\nt.dom:1: 'prob' expected instead of 'poss'"},
                      {"foo(x) = { x1: 1 };", "\nt.dom:1: 'prob' expected instead of 'foo'"},
                      {"p(x) = { x1: 1 };", "\nt.dom:1: 'prob' expected instead of 'p'"},
                      {"CI(x, y);", "\nt.dom:1: 'prob' expected instead of 'CI'"},
                      {"prob x) = {};", "\nt.dom:1: '(' expected instead of 'x'"},
                      {"prob(;) = {};", "\nt.dom:1: attribute expected instead of ';'"},
                      {"prob(q) = {};", "\nt.dom:1: unknown attribute 'q'"},
                      {"prob(i) = {};", "\nt.dom:1: invalid attribute 'i'"},
                      {"prob(x | r) = {};", "\nt.dom:1: invalid attribute 'r'"},
                      {"prob(x | x) = {};", "\nt.dom:1: duplicate attribute 'x'"},
                      {"prob(x | y, y) = {};", "\nt.dom:1: duplicate attribute 'y'"},
                      {"prob(x | y = {};", "\nt.dom:1: ')' expected instead of '='"},
                      {"prob(x) { x1: 1 };", "\nt.dom:1: '=' expected instead of '{'"},
                      {"prob(x) = x1: 1;", "\nt.dom:1: '{' expected instead of 'x1'"},
                      {"prob(x) = { x1: 1 }", "\nt.dom:1: ';' expected instead of '<eof>'"},
                      {"prob(x) = { x1: 1 } prob", "\nt.dom:1: ';' expected instead of 'prob'"},
                      // value lists
                      {"prob(x) = { x3: 1 };", "\nt.dom:1: unknown attribute value 'x3'"},
                      {"prob(x) = { : 1 };", "\nt.dom:1: attribute value expected instead of ':'"},
                      {"prob(x) = { x1 1 };", "\nt.dom:1: ':' expected instead of '1'"},
                      {"prob(x) = { x1: a };", "\nt.dom:1: number expected instead of 'a'"},
                      {"prob(x) = { x1: -1 };", "\nt.dom:1: invalid number '-1'"},
                      {"prob(x) = { x1: 1e309 };", "\nt.dom:1: invalid number '1e309'"},
                      {"prob(x) = { x1: 3.5e38 };", "\nt.dom:1: invalid number '3.5e38'"},
                      {"prob(x) = { x1: 1, x1: 2 };", "\nt.dom:1: duplicate attribute value 'x1'"},
                      {"prob(x) = { x1: 1 (150 %) };", "\nt.dom:1: invalid number '150'"},
                      {"prob(x) = { x1: 1 (-0.5 %) };", "\nt.dom:1: invalid number '-0.5'"},
                      {"prob(x) = { x1: 1 (%) };", "\nt.dom:1: number expected instead of '%'"},
                      {"prob(x) = { x1: 1 (50) };", "\nt.dom:1: '%' expected instead of ')'"},
                      {"prob(x) = { x1: 1 (50 % };", "\nt.dom:1: ')' expected instead of '}'"},
                      {"prob(x) = { x1: 1 x2: 2 };", "\nt.dom:1: '}' expected instead of 'x2'"},
                      {"prob(e) = { a: 1 };", "\nt.dom:1: unknown attribute value 'a'"},
                      // entries of the outermost block
                      {"prob(x | y) = { y4: {} };", "\nt.dom:1: unknown attribute value 'y4'"},
                      {"prob(x | y) = { , };", "\nt.dom:1: attribute value expected instead of ','"},
                      {"prob(x | y) = { y1 {} };", "\nt.dom:1: ':' expected instead of '{'"},
                      {"prob(x | y) = { y1: {} y2: {} };", "\nt.dom:1: ',' expected instead of 'y2'"},
                      {"prob(x | y) = { y1: -> y2 };", "\nt.dom:1: '(' expected instead of 'y2'"},
                      {"prob(x | y) = { y1: -> (y5) };", "\nt.dom:1: unknown attribute value 'y5'"},
                      {"prob(x | y) = { y1: -> () };", "\nt.dom:1: attribute value expected instead of ')'"},
                      {"prob(x | y) = { y1: -> (y2, y3) };", "\nt.dom:1: ')' expected instead of ','"},
                      {"prob(x | y) = { y1: {\n x1: 1 },\n y3: -> (y1),\n y1: { x2: 1 } };",
                       "\nt.dom:4: duplicate attribute value 'y1'"},
                      {"prob(x | y) = { y2: -> (y3), y3: -> (y1) };",
                       "\nt.dom:1: '{' expected instead of '->'"},
                      // a reference to its own entry, which would have no distribution
                      {"prob(x | y) = { y1: -> (y1) };", "\nt.dom:1: entry 'y1' refers to itself"},
                      {"prob(x | y) = { y1: { x1: 1 },\n y2: -> (y2) };", "\nt.dom:2: entry 'y2' refers to itself"},
                  },
                  0);
    // With DIST_POSS the message names "poss" as the expected keyword.
    expect_errors(set, {{"prob(x) = {};", "\nt.dom:1: 'poss' expected instead of 'prob'"}}, DIST_POSS);
}

// References inside a nested block name every level down to the entry's.
TEST_F(Statements, NestedReferenceErrors)
{
    // With two conditions an inner reference needs two values, one of y and one of z. An entry is
    // compared with its target by the whole path, so "(y2, z2)" inside y2 and z2 is a reference to
    // itself; the message names only the innermost value.
    expect_errors(set,
                  {
                      {"prob(x | y, z) = { y1: { z1: -> (y1 z2) } };",
                       "\nt.dom:1: ',' expected instead of 'z2'"},
                      {"prob(x | y, z) = { y1: { z1: -> (y1, z3) } };",
                       "\nt.dom:1: unknown attribute value 'z3'"},
                      {"prob(x | y, z) = { y1: { z1: { x1: 1 } }, y2: { z2: -> (y2, z2) } };",
                       "\nt.dom:1: entry 'z2' refers to itself"},
                  },
                  0);
}

// The caller's defined set names the attributes that have a distribution
// already: a second one is a duplicate; as conditions they are welcome. The
// attributes' marks play no part.
TEST_F(Statements, AlreadyDefinedAttributes)
{
    // The flags are indexed by the position of an attribute in the set, so there must be one for
    // each attribute.
    std::vector<unsigned char> defined(static_cast<std::size_t>(attset_count(set)), 0);
    defined[static_cast<std::size_t>(attset_find(set, "x"))] = 1;
    // The marks are set to unusual values on purpose: y and z must still be accepted as described
    // attributes below.
    attset_att(set, attset_find(set, "y"))->mark = -1;
    attset_att(set, attset_find(set, "z"))->mark = 1;
    // The same flags are passed for all three statements. Only the first describes x; the second
    // merely uses it as a condition.
    ParseRun run = read_statements(set, "prob(x) = {};\nprob(z | x, y) = {};\nprob(y) = {};", 0, 8,
                                   defined.data());
    EXPECT_EQ(run.err, "\nt.dom:1: duplicate attribute 'x'");
    ASSERT_EQ(run.trees.size(), 3u);
    EXPECT_EQ(run.trees[0], nullptr);
    EXPECT_NE(run.trees[1], nullptr);
    EXPECT_NE(run.trees[2], nullptr);
    free_run(run);
}

// Errors in nested blocks are reported, the rest of the body is read and
// further errors are reported; the statement fails and the next one is read.
TEST_F(Statements, RecoveryInsideTheBody)
{
    struct Case {
        const char* text;
        const char* err;
        // The failed first statement is not included, so 1 means that the statement after it was
        // read.
        int trees; // statements read successfully
    } cases[] = {
        {"prob(x | y) = {\n y1: { x3: 1 },\n y2: { x1: 1 },\n y3: { x1: -2 } };\nprob(z) = { z1: 1 };",
         "\nt.dom:2: unknown attribute value 'x3'\nt.dom:4: invalid number '-2'", 1},
        {"prob(x | y, z) = {\n y1: { z1: { x1: 1 }, z3: {} },\n y2: { z2: { x2: x2 } } };\nprob(z) = {};",
         "\nt.dom:2: unknown attribute value 'z3'\nt.dom:3: number expected instead of 'x2'", 1},
        // a nested block that does not open: the recovery ends after the
        // enclosing block, where the next entry is missing its ","
        {"prob(x | y) = { y1: x1, y2: { x1: 1 } };",
         "\nt.dom:1: '{' expected instead of 'x1'\nt.dom:1: ',' expected instead of ';'", 0},
        // the end of the input inside a nested block
        {"prob(x | y) = { y1: { x3: 1 ", "\nt.dom:1: unknown attribute value 'x3'", 0},
        {"prob(x | y, z) = {\n y1: { z1: { x3: 1 ",
         "\nt.dom:2: unknown attribute value 'x3'\nt.dom:2: ',' expected instead of '<eof>'", 0},
        // a scanner error in a nested block is skipped like a syntax error
        {"prob(x | y) = { y1: { x1: @ }, y2: { x4: 1 } };",
         "\nt.dom:1: invalid character '@' (0x40)\nt.dom:1: unknown attribute value 'x4'", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParseRun run = read_statements(set, c.text, 0);
        EXPECT_EQ(run.err, c.err);
        // The number of entries depends on where recovery ends, so only the first one is required.
        ASSERT_GE(run.trees.size(), 1u);
        EXPECT_EQ(run.trees[0], nullptr);
        int ok = 0;
        for (DistTree* tree : run.trees) ok += tree != nullptr;
        EXPECT_EQ(ok, c.trees);
        free_run(run);
    }
}

// Thousands of conditions and as many nested blocks are read in constant
// stack space.
TEST_F(Statements, ThousandsOfConditions)
{
    // The depth is large enough that a reader or a deletion calling itself once per level would
    // use a lot of stack.
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        Attribute* att = attribute_create(("c" + std::to_string(i)).c_str(), ATT_NOMINAL);
        // The blocks below use "w", the second value, so the path runs through index 1 on each
        // level and not through the default 0.
        attribute_add_value(att, "v", 0);
        attribute_add_value(att, "w", 0);
        ASSERT_EQ(attset_add(set, att), 0);
    }
    std::string conds, open, close;
    // Builds the list "c0, c1, ..." and one chain of nested blocks, which ends in a single leaf.
    for (int i = 0; i < n; i++) {
        conds += (i ? ", c" : "c") + std::to_string(i);
        open += "w: {";
        close += "}";
    }
    std::string dist = "prob(x | " + conds + ") = { " + open + " x2: 2 " + close + " };";
    std::string indep = "CI(x, y | " + conds + ");";
    ParseRun run = read_statements(set, dist, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_NE(run.trees[0], nullptr);
    DistTree* tree = run.trees[0];
    EXPECT_EQ(tree->cond_count, n);
    EXPECT_EQ(tree->total, 2);
    // Level n belongs to x, and its first node is the only leaf; index 1 is the count of x2.
    EXPECT_EQ(dist_counts(tree->levels[n].nodes)[1], 2);
    // Each condition is set to "w", the value that leads to the leaf; any other value would leave
    // the path.
    for (int i = 0; i < n; i++) tree->levels[i].attribute->inst.n = 1;
    tree->attribute->inst.n = 1;
    // Adding DBL_MIN to 2 is lost in rounding, so the expected value is exactly 1, as x2 holds the
    // whole count.
    EXPECT_EQ(dist_eval(tree), 2 / (2 + DBL_MIN));
    free_run(run);

    run = read_statements(set, indep, DIST_INDEP);
    EXPECT_EQ(run.err, "");
    ASSERT_NE(run.trees[0], nullptr);
    // The second attribute y is stored as one more condition after the 5000 listed ones.
    EXPECT_EQ(run.trees[0]->cond_count, n + 1);
    free_run(run);

    // an error deep inside is reported at its place and the statement fails
    std::string bad = "prob(x | " + conds + ") = { " + open + "\n x3: 2 " + close + " };";
    run = read_statements(set, bad, 0);
    EXPECT_EQ(run.err, "\nt.dom:2: unknown attribute value 'x3'");
    EXPECT_EQ(run.trees[0], nullptr);
    free_run(run);
}

} // namespace

namespace {

// After a statement, every statement code still prints its own text (no
// parser installs a table of its own).
TEST_F(Statements, CodesPrintTheirTextsAfterAStatement)
{
    // This test sets up its own scanner because it has to report errors after the statement, while
    // read_statements deletes the scanner before it returns.
    std::FILE* in = std::tmpfile();
    std::fputs("CI(a, b);", in);
    std::rewind(in);
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* err = open_memstream(&buf, &len);
    Scanner* scn = scn_create();
    scn_open(scn, in, "t.dom");
    scn->errout = err;
    DistTree* tree = dist_parse(set, scn, DIST_INDEP);
    ASSERT_NE(tree, nullptr);
    const int codes[] = {STM_ATT_EXPECTED,      STM_UNKNOWN_ATTRIBUTE, STM_DUPLICATE_ATTRIBUTE,
                         STM_MISSING_ATTRIBUTE, STM_INVALID_ATTRIBUTE, STM_VALUE_EXPECTED,
                         STM_UNKNOWN_VALUE,     STM_DUPLICATE_VALUE};
    const char* names[] = {"q", "r", "s", "t", "u", "v", "w", "x"};
    // Each code is paired with a different name, so a swapped text shows up in the comparison.
    // scn_error returns the code it was given, which lets a parser report and fail in one step.
    for (int i = 0; i < 8; i++) EXPECT_EQ(scn_error(scn, codes[i], names[i]), codes[i]);
    // Closing the stream makes buf and len valid; the scanner still refers to it, so no error may
    // be reported from here on.
    std::fclose(err);
    EXPECT_EQ(std::string(buf, len),
              "\nt.dom:1: attribute expected instead of 'q'"
              "\nt.dom:1: unknown attribute 'r'"
              "\nt.dom:1: duplicate attribute 's'"
              "\nt.dom:1: missing attribute 't'"
              "\nt.dom:1: invalid attribute 'u'"
              "\nt.dom:1: attribute value expected instead of 'v'"
              "\nt.dom:1: unknown attribute value 'w'"
              "\nt.dom:1: duplicate attribute value 'x'");
    std::free(buf);
    dist_delete(tree, 0);
    scn_delete(scn, 0);
    std::fclose(in);
}

} // namespace
