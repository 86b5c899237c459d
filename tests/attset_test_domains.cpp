// Domain descriptions: the statement grammar, the attributes it creates,
// every error message with its line, and recovery after faulty statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "modelkit/attset.h"
#include "tests/support/case_names.h"
#include "tests/support/run_program.h"

namespace {

// Feeds domain descriptions to the parser and compares the attributes created, the messages
// printed and the token at which reading stopped. parse puts a text into a temporary file, runs a
// scanner and attset_parse over it and returns the outcome as strings; describe renders the set as
// one line, so that expected results can be written as plain text. Two tables drive the
// parameterised tests, one with accepted and one with faulty descriptions. The tests after them
// cover the type mask, the required section, the scanner's own errors, a direct call of
// parse_domains and a fixture file.
constexpr int ALL_TYPES = ATT_NOMINAL | ATT_INTEGER | ATT_REAL;

// The strings are copies, since the set, the scanner and both files are gone when parse returns.
struct Parsed {
    // 0 on success, -1 if a statement was faulty, or the scanner's code if the very first token
    // could not be read.
    int result;
    std::string atts;     // see describe()
    std::string messages; // everything the scanner printed
    std::string next;     // text of the current token afterwards
};

// "name{v1,v2}" for nominal, "name:int[min,max]" / "name:real[min,max]" for
// numeric attributes, then "/dir" unless in and "*weight" unless 1; the
// instance must be null after parsing ("!inst" otherwise).
std::string describe(const AttributeSet* set)
{
    // The table is indexed with att->dir, so its order must follow the numeric values of the
    // direction constants.
    static const char* const dirs[] = {"none", "id", "in", "?", "out"};
    std::string out;
    for (int i = 0; i < attset_count(set); i++) {
        const Attribute* att = attset_att(set, i);
        char buf[128];
        if (i > 0) out += ' ';
        out += att->name;
        if (att->type == ATT_NOMINAL) {
            out += '{';
            for (int v = 0; v < attribute_value_count(att); v++)
                out += (v ? "," : "") + std::string(attribute_value_name(att, v));
            out += '}';
        } else if (att->type == ATT_INTEGER) {
            std::snprintf(buf, sizeof buf, ":int[%d,%d]", att->min.i, att->max.i);
            out += buf;
        } else {
            // The format keeps six significant digits, which is why the largest float appears as
            // 3.40282e+38 in the expected texts.
            std::snprintf(buf, sizeof buf, ":real[%g,%g]", att->min.f, att->max.f);
            out += buf;
        }
        if (att->dir != DIR_IN) out += std::string("/") + dirs[att->dir];
        if (att->weight != 1.0f) {
            std::snprintf(buf, sizeof buf, "*%g", att->weight);
            out += buf;
        }
        // Adding a value leaves the instance set to it, so a parser that did not reset the
        // instance after reading values or bounds would show up here.
        if (!att_value_is_null(att->type, att->inst)) out += "!inst";
    }
    return out;
}

Parsed parse(const std::string& text, int types = ALL_TYPES, int require = 1)
{
    std::FILE* in = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    // A stream needs repositioning between writing and reading, and the scanner has to start at
    // the first character.
    std::rewind(in);
    std::FILE* err = std::tmpfile();
    Scanner* scn = scn_create();
    // The messages have to be redirected before anything is read, or they would miss the file that
    // is compared later.
    scn->errout = err;
    scn_open(scn, in, "dom.txt");
    AttributeSet* set = attset_create("domains", attribute_delete);
    Parsed p;
    p.result = attset_parse(set, scn, types, require);
    p.atts = describe(set);
    // The token text belongs to the scanner and has to be copied before the scanner is deleted
    // below.
    p.next = scn->text;
    std::rewind(err);
    char buf[4096];
    // At most 4096 bytes of messages are kept; a case that prints more would be compared with a
    // shortened text.
    std::size_t n = std::fread(buf, 1, sizeof buf, err);
    p.messages.assign(buf, n);
    attset_delete(set);
    scn_delete(scn, 0);
    // The input is closed only now because the scanner was reading from it until its deletion.
    std::fclose(in);
    std::fclose(err);
    return p;
}

struct GoodCase {
    const char* label;
    std::string text;
    std::string atts;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.label; }

class DomainTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(DomainTest, CreatesTheAttributes)
{
    const GoodCase& c = GetParam();
    Parsed p = parse(c.text);
    EXPECT_EQ(p.result, 0) << p.messages;
    // A zero result alone is not enough: a message about an input that was accepted all the same
    // would be an error too.
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(p.atts, c.atts);
    // The whole text must have been consumed; a parser that stopped early could still have created
    // the right attributes.
    EXPECT_EQ(p.next, "<eof>");
}

// Bounds widen the range like ordinary values, so their order does not matter: [10, -0.5] gives
// -0.5 to 10. Without bounds the range stays empty, with the minimum above the maximum. A
// direction follows a colon and a weight a comma, and either can be left out; "in" and a weight of
// 1 are the defaults and do not appear in the expected text. The weight 1e39 is kept as it is,
// though it exceeds single precision.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomainTest,
    ::testing::Values(
        GoodCase{"nominal values", "dom(color) = { red, green, blue };", "color{red,green,blue}"},
        GoodCase{"integer range with direction and weight",
                 "domain(age) = int [0, 120] : out, 2;", "age:int[0,120]/out*2"},
        GoodCase{"empty value list", "dom(e) = {};", "e{}"},
        GoodCase{"real range given in reverse", "dom(r) = real [10, -0.5];", "r:real[-0.5,10]"},
        GoodCase{"integer without range", "dom(n) = ZZ;", "n:int[2147483647,-2147483647]"},
        GoodCase{"float without range", "dom(f) = float;", "f:real[3.40282e+38,-3.40282e+38]"},
        GoodCase{"numbers as names", "dom(3) = { 1, 2, 10 };", "3{1,2,10}"},
        GoodCase{"directions and weights",
                 "dom(a)={x}:none; dom(b)={x}:id,0.5;\ndom(c)={x}:in; dom(d) = Z [1,1] : out;",
                 "a{x}/none b{x}/id*0.5 c{x} d:int[1,1]/out"},
        GoodCase{"type keywords", "dom(i) = integer [-3, 4]; dom(j) = IR; dom(k) = R [1e3, 2];",
                 "i:int[-3,4] j:real[3.40282e+38,-3.40282e+38] k:real[2,1000]"},
        GoodCase{"quoted names and comments",
                 "/* the attributes */ dom('my att') = { \"a b\", 'c' }; // done\n", "my att{a b,c}"},
        GoodCase{"negative weight", "dom(w) = {x}, -1;", "w{x}*-1"},
        GoodCase{"weight beyond single precision", "dom(w) = {x}, 1e39;", "w{x}*1e+39"}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return case_name(info.param.label); });

struct BadCase {
    const char* label;
    std::string text;
    // Each message begins with a line break and has none at its end, so several messages are
    // simply joined.
    std::string messages;
    std::string atts; // what the set holds afterwards
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class DomainErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(DomainErrorTest, ReportsEveryErrorWithItsLine)
{
    const BadCase& c = GetParam();
    Parsed p = parse(c.text);
    // The result is -1 for one error as well as for several; their number and kind can be seen
    // only from the messages.
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.messages, c.messages);
    EXPECT_EQ(p.atts, c.atts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainErrorTest,
    ::testing::Values(
        BadCase{"duplicate value", "dom(a) = { x, y, x };", "\ndom.txt:1: duplicate attribute value 'x'", "a{x,y}"},
        BadCase{"duplicate attribute", "dom(a) = {x};\ndom(a) = {y};", "\ndom.txt:2: duplicate attribute 'a'", "a{x}"},
        BadCase{"unknown direction", "dom(a) = {x} : up;", "\ndom.txt:1: 'in' expected instead of 'up'", "a{x}"},
        BadCase{"number as direction", "dom(a) = {x} : 2;", "\ndom.txt:1: 'in' expected instead of '2'", "a{x}"},
        BadCase{"other keyword", "prob(a)", "\ndom.txt:1: 'dom' expected instead of 'prob'", ""},
        BadCase{"empty input", "", "\ndom.txt:1: 'dom' expected instead of '<eof>'", ""},
        BadCase{"no opening parenthesis", "dom a;", "\ndom.txt:1: '(' expected instead of 'a'", ""},
        BadCase{"no attribute name", "dom(=);", "\ndom.txt:1: attribute expected instead of '='", ""},
        BadCase{"no closing parenthesis", "dom(a {x};", "\ndom.txt:1: ')' expected instead of '{'", "a{}"},
        BadCase{"no equals sign", "dom(a) {x};", "\ndom.txt:1: '=' expected instead of '{'", "a{}"},
        BadCase{"unknown domain type", "dom(a) = set;", "\ndom.txt:1: invalid attribute domain 'set'", "a{}"},
        BadCase{"integer bound not a number", "dom(a) = int [x, 1];", "\ndom.txt:1: number expected instead of 'x'",
                "a:int[2147483647,-2147483647]"},
        BadCase{"integer bound with fraction", "dom(a) = int [1.5, 2];", "\ndom.txt:1: invalid number '1.5'",
                "a:int[2147483647,-2147483647]"},
        BadCase{"range without comma", "dom(a) = int [1 2];", "\ndom.txt:1: ',' expected instead of '2'", "a:int[1,1]"},
        BadCase{"range without closing bracket",
                "dom(a) = int [1, 2;", "\ndom.txt:1: ']' expected instead of ';'", "a:int[1,2]"},
        BadCase{"real bound out of range",
                "dom(a) = real [0, 1e39];", "\ndom.txt:1: invalid number '1e39'", "a:real[0,0]"},
        BadCase{"values without comma", "dom(a) = {x y};", "\ndom.txt:1: '}' expected instead of 'y'", "a{x}"},
        BadCase{"value missing after comma",
                "dom(a) = {x,};", "\ndom.txt:1: attribute value expected instead of '}'", "a{x}"},
        BadCase{"weight not a number", "dom(a) = {x}, w;", "\ndom.txt:1: number expected instead of 'w'", "a{x}"},
        BadCase{"weight out of range", "dom(a) = {x}, 1e309;", "\ndom.txt:1: invalid number '1e309'", "a{x}"},
        BadCase{"no semicolon at the end", "dom(a) = {x}\n", "\ndom.txt:2: ';' expected instead of '<eof>'", "a{x}"},
        BadCase{"value list cut short", "dom(a) = {x", "\ndom.txt:1: '}' expected instead of '<eof>'", "a{x}"},
        BadCase{"invalid character, reading goes on",
                "dom(a) = {x,\n@};\ndom(b) = {y};", "\ndom.txt:2: invalid character '@' (0x40)", "a{x} b{y}"},
        BadCase{"errors of two statements", "dom(a) = {x,};\n\ndom(b) = foo;\ndom(c) = {z};",
                "\ndom.txt:1: attribute value expected instead of '}'"
                "\ndom.txt:3: invalid attribute domain 'foo'",
                "a{x} b{} c{z}"},
        BadCase{"two errors in one statement", "dom(a) = {x y @ };\ndom(b) = {y};",
                "\ndom.txt:1: '}' expected instead of 'y'\ndom.txt:1: invalid character '@' (0x40)",
                "a{x} b{y}"},
        BadCase{"unterminated string ends reading", "dom(a) = {x y};\n\"open\ndom(b) = {y};",
                "\ndom.txt:1: '}' expected instead of 'y'\ndom.txt:3: unterminated string",
                "a{x}"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return case_name(info.param.label); });

TEST(DomainParseTest, StopsAtTheFirstTokenAfterTheSection)
{
    // A foreign keyword is an error as the first token but ends the section after at least one
    // statement. It must remain the current token, so that whoever reads the next section can
    // start from it.
    Parsed p = parse("dom(a) = {x};\nprob(a) { }");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.next, "prob");
    EXPECT_EQ(p.atts, "a{x}");
}

TEST(DomainParseTest, TypesMaskRefusesOtherDomains)
{
    // Only nominal domains are allowed, so both numeric ones are refused. Their attributes stay in
    // the set without values and are described as nominal.
    Parsed p = parse("dom(a) = real;\ndom(b) = int;\ndom(c) = {x};", ATT_NOMINAL);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.messages,
              "\ndom.txt:1: invalid attribute domain 'real'\ndom.txt:2: invalid attribute domain 'int'");
    EXPECT_EQ(p.atts, "a{} b{} c{x}");
    // The mask works the other way round as well: without ATT_NOMINAL the opening brace itself is
    // the invalid domain.
    EXPECT_EQ(parse("dom(a) = {x};", ATT_INTEGER).messages, "\ndom.txt:1: invalid attribute domain '{'");
}

TEST(DomainParseTest, NothingRequired)
{
    // With the last argument 0 a missing section is no error; the same empty text fails in the
    // table above, where one statement is required.
    Parsed p = parse("", ALL_TYPES, 0);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.messages, "");
}

TEST(DomainParseTest, UnreadableFirstTokenGivesTheScannerCode)
{
    Parsed p = parse("@ dom(a) = {x};");
    // There is no statement yet to recover from, so the scanner's code is returned instead of -1.
    // The same character inside a statement is reported and skipped, and reading goes on.
    EXPECT_EQ(p.result, SCN_ILLEGAL_CHAR);
    EXPECT_EQ(p.messages, "\ndom.txt:1: invalid character '@' (0x40)");
}

TEST(DomainParseTest, ParseDomainsReturnsTheFirstErrorOfAStatement)
{
    std::FILE* in = std::tmpfile();
    std::fputs("dom(a) = {x}; dom(b) = {;", in);
    std::rewind(in);
    std::FILE* err = std::tmpfile();
    Scanner* scn = scn_create();
    scn->errout = err;
    scn_open(scn, in, "d");
    AttributeSet* set = attset_create("s", attribute_delete);
    // parse_domains starts from the current token, so the first one has to be read here; the other
    // tests leave that to attset_parse.
    scn_first(scn);
    // The code of the error itself comes back, where attset_parse would reduce it to -1.
    EXPECT_EQ(parse_domains(set, scn, ALL_TYPES), DOM_VALUE_EXPECTED);
    // The second attribute counts although its value list is faulty, because it was added before
    // the list was read.
    EXPECT_EQ(attset_count(set), 2);
    attset_delete(set);
    scn_delete(scn, 0);
    std::fclose(in);
    std::fclose(err);
}

TEST(DomainParseTest, FixtureFile)
{
    std::string text = read_file(TEST_DATA_DIR "/attset/weather.dom");
    // An unreadable fixture would otherwise appear as a misleading message about a missing "dom".
    ASSERT_FALSE(text.empty());
    Parsed p = parse(text);
    EXPECT_EQ(p.result, 0) << p.messages;
    EXPECT_EQ(p.atts, "outlook{sunny,overcast,rain} temp:real[-40,50] humidity:int[0,100]/id play{yes,no}/out*2");
    // The fixture goes on with another section after the domains, and its keyword must be left
    // unread.
    EXPECT_EQ(p.next, "indep");
}

} // namespace
