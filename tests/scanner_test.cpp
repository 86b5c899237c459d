// Scanner: tokens, quoted names and escapes, comments, limits, line
// counting, located messages, recovery and read errors.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/scanner.h"

namespace {

// Writes by length, so bytes of value zero in the data reach the scanner too. tmpfile opens in
// binary update mode, which keeps carriage returns as they are, and the rewind is needed both to
// switch from writing to reading and to start at the first byte. The result is null when no
// temporary file can be made.
std::FILE* stream_of(const std::string& data)
{
    std::FILE* f = std::tmpfile();
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::rewind(f);
    }
    return f;
}

// A scanner over the given text, named "t.dom", with its messages
// collected in a temporary stream.
struct ScanFixture {
    Scanner* scn;
    std::FILE* in;
    std::FILE* err;

    explicit ScanFixture(const std::string& data)
        : scn(scn_create()), in(stream_of(data)), err(std::tmpfile())
    {
        // The scanner keeps the name's pointer rather than a copy, as
        // OpensNamedFileAndReportsUnopenable checks, so a string literal, which lives as long as
        // the program, suits it.
        scn_open(scn, in, "t.dom");
        scn->errout = err;
    }
    ~ScanFixture()
    {
        // The scanner lets go of err before err is closed below. The input stream has no fclose of
        // its own here; it is left to scn_delete, called with 1.
        scn->errout = stderr;
        scn_delete(scn, 1);
        std::fclose(err);
    }
    // Returns everything written since the fixture was made, not just what is new: each call reads
    // from the start. Reading on to the end of the file also matters for later messages, since C
    // lets an update stream go from reading to writing without a repositioning only after the end
    // was met. ExpectEof calls this twice on one fixture.
    std::string messages()
    {
        std::fflush(err);
        std::string out;
        std::rewind(err);
        // An int holds each byte as 0 to 255, so the byte 0xff stays distinct from EOF.
        for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err))
            out += static_cast<char>(c);
        return out;
    }
};

// Named codes are handled first. What is left is either negative, an error shown by its number
// (-100 gives E-100), or a character standing for itself (40 gives '(' in quotes).
std::string token_name(int code)
{
    switch (code) {
    case TOK_EOF: return "EOF";
    case TOK_NUMBER: return "NUM";
    case TOK_NAME: return "NAME";
    case TOK_RIGHT_ARROW: return "->";
    case TOK_LEFT_ARROW: return "<-";
    case TOK_DOUBLE_DASH: return "--";
    case TOK_COMPARE: return "CMP";
    default: break;
    }
    if (code < 0) return "E" + std::to_string(code);
    return std::string("'") + static_cast<char>(code) + "'";
}

// All tokens up to the end of the input (or the first error) as
// "NAME(dom) '(' ... EOF".
std::string tokens(const std::string& data)
{
    ScanFixture f(data);
    std::string out;
    // The cap makes a scanner that never reaches the end fail the comparison instead of hanging
    // the test.
    for (int i = 0; i < 1000; i++) {
        int code = scn_next(f.scn);
        EXPECT_EQ(code, f.scn->token);
        if (!out.empty()) out += ' ';
        out += token_name(code);
        // Other tokens print by code alone, so every comparison operator shows as CMP whatever its
        // text; TokenTextsAndCodes looks at the text of one.
        if (code == TOK_NAME || code == TOK_NUMBER || code < 0)
            out += "(" + std::string(f.scn->text) + ")";
        // Stopping at the first error is why the expected strings for bad input have no EOF at
        // their end. all_tokens goes on instead.
        if (code == TOK_EOF || code < 0) break;
    }
    return out;
}

// One row for the tables of Tokens and Utf8NamesAndInvalidBytes; expected is written in the
// notation of tokens() and all_tokens().
struct TokenCase {
    std::string input;
    std::string expected;
};

// Names take as many characters as they can, and they may contain digits, signs and points. So
// a->b reads as the name a- followed by '>', while -> standing alone is an arrow. Text that starts
// like a number but does not finish as one, such as 1.2.3 or 1e+, becomes a name rather than an
// error.
TEST(Scanner, Tokens)
{
    // In quotes, \x without a hexadecimal digit gives a plain x, and \8 gives 8 because 8 is no
    // octal digit. \777 is 7*64 + 7*8 + 7 = 511, or 0x1ff, of which the low byte 0xff is kept. A
    // backslash before a newline drops both, while a bare newline ends the name with an error.
    const TokenCase cases[] = {
        {"dom(a)", "NAME(dom) '(' NAME(a) ')' EOF"},
        {"", "EOF"},
        {" \t\v\f\r\n", "EOF"},
        {"-3.5e+2 1 .5 2. 1e3 1E-3 +7", "NUM(-3.5e+2) NUM(1) NUM(.5) NUM(2.) NUM(1e3) NUM(1E-3) NUM(+7) EOF"},
        {"- + .", "NAME(-) NAME(+) NAME(.) EOF"},
        {"a-b x.1 v+ _1 A_z9", "NAME(a-b) NAME(x.1) NAME(v+) NAME(_1) NAME(A_z9) EOF"},
        {"1a 1.2.3 12-3 1e 1e+ .e +.", "NAME(1a) NAME(1.2.3) NAME(12-3) NAME(1e) NAME(1e+) NAME(.e) NAME(+.) EOF"},
        {"+a -- -> -x", "NAME(+a) -- -> NAME(-x) EOF"},
        {"a->b", "NAME(a-) '>' NAME(b) EOF"},
        {"<= == != >= <- <", "CMP CMP CMP CMP <- '<' EOF"},
        {"=>", "'=' '>' EOF"},
        {"! = >", "'!' '=' '>' EOF"},
        {"# $ % & ( ) * , : ; ? [ \\ ] ^ { | } ~", "'#' '$' '%' '&' '(' ')' '*' ',' ':' ';' '?' '[' '\\' ']' '^' '{' '|' '}' '~' EOF"},
        {"a/b /", "NAME(a) '/' NAME(b) '/' EOF"},
        {"a // line comment\nb", "NAME(a) NAME(b) EOF"},
        {"a // comment at end", "NAME(a) EOF"},
        {"/* a /* b */ c */ x", "NAME(x) EOF"},
        {"/**/x/*//*/y*/ */z", "NAME(x) NAME(z) EOF"},
        {"/* ** / */ w", "NAME(w) EOF"},
        {"'abc' \"abc\" `abc`", "NAME(abc) NAME(abc) NAME(abc) EOF"},
        {"'a\"b' \"\"", "NAME(a\"b) NAME() EOF"},
        {"'\\x41' '\\101' '\\q' '\\\\' '\\''", "NAME(A) NAME(A) NAME(q) NAME(\\) NAME(') EOF"},
        {"'\\xg' '\\x4g' '\\1z' '\\8'", "NAME(xg) NAME(\x04g) NAME(\x01z) NAME(8) EOF"},
        {"'\\a\\b\\f\\n\\r\\t\\v'", "NAME(\a\b\f\n\r\t\v) EOF"},
        {"'\\777'", "NAME(\xff) EOF"},
        {"'a\\\nb'", "NAME(ab) EOF"},
        {"x@", "NAME(x) E-100(@)"},
        {"'ab\ncd'", "E-102(ab)"},
        {"'ab", "E-102(ab)"},
        {"'ab\\", "E-102(ab)"},
        {"'ab\\1", "E-102(ab\x01)"},
        {"/* open", "E-103()"},
        {"a /* x /* y */", "NAME(a) E-103()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.input), c.expected) << "input: " << c.input;
}

TEST(Scanner, TokenTextsAndCodes)
{
    ScanFixture f("-> <- -- <= (");
    EXPECT_EQ(scn_next(f.scn), TOK_RIGHT_ARROW);
    EXPECT_STREQ(f.scn->text, "->");
    EXPECT_EQ(scn_next(f.scn), TOK_LEFT_ARROW);
    EXPECT_STREQ(f.scn->text, "<-");
    EXPECT_EQ(scn_next(f.scn), TOK_DOUBLE_DASH);
    EXPECT_STREQ(f.scn->text, "--");
    // The number is written out, so giving TOK_COMPARE another value fails here even though the
    // tests that use the constant would still pass.
    EXPECT_EQ(scn_next(f.scn), 262);
    EXPECT_STREQ(f.scn->text, "<=");
    EXPECT_EQ(scn_next(f.scn), '(');
    EXPECT_STREQ(f.scn->text, "(");
    EXPECT_EQ(scn_next(f.scn), TOK_EOF);
    EXPECT_STREQ(f.scn->text, "<eof>");
    // Reading past the end is allowed and repeats the same answer.
    EXPECT_EQ(scn_next(f.scn), TOK_EOF);
}

// Octal 12 is 1*8 + 2 = 10. The quote cuts the escape short of three digits and must still close
// the name; if it were swallowed with the escape, the scan would run on through next and find no
// closing quote.
TEST(Scanner, QuotedEscapeEndingTheName)
{
    // A backslash, 1, 2 and the closing quote: a newline, and the name ends.
    ScanFixture f("'\\12' next");
    EXPECT_EQ(scn_next(f.scn), TOK_NAME);
    EXPECT_STREQ(f.scn->text, "\n");
    EXPECT_EQ(scn_next(f.scn), TOK_NAME);
    EXPECT_STREQ(f.scn->text, "next");
}

// A parser may hold on to the text pointer of one token while it reads the next, for instance to
// name both in a message. The token after that overwrites it, so a text needed for longer has to
// be copied.
TEST(Scanner, PreviousTextStaysValidForOneToken)
{
    ScanFixture f("alpha beta gamma");
    scn_next(f.scn);
    const char* first = f.scn->text;
    scn_next(f.scn);
    EXPECT_STREQ(first, "alpha");
    EXPECT_STREQ(f.scn->text, "beta");
    // Compares the addresses, not the characters: the two texts must lie in different buffers.
    EXPECT_NE(first, f.scn->text);
    scn_next(f.scn);
    EXPECT_EQ(first, f.scn->text); // the buffers alternate
    EXPECT_STREQ(f.scn->text, "gamma");
}

TEST(Scanner, LineCountingAndPushback)
{
    ScanFixture f("a\nb\n\n'x\\\ny' /* \n */ c\n// z\nd");
    const std::size_t lines[] = {1, 2, 5, 6, 8};
    for (std::size_t expected : lines) {
        EXPECT_EQ(scn_next(f.scn), TOK_NAME);
        EXPECT_EQ(f.scn->line, expected) << f.scn->text;
    }
    EXPECT_EQ(scn_next(f.scn), TOK_EOF);
    EXPECT_EQ(f.scn->line, 8u);
}

// SCN_MAX_TEXT is 1023 characters, not counting the terminating null. A name may fill it, whether
// plain or quoted; one character more is an overflow, and an escape counts as the single character
// it yields.
TEST(Scanner, TextLimits)
{
    struct Case {
        std::string input;
        int code;
        // Length of the text left after the call; on an overflow this is the full 1023 characters.
        std::size_t length;
    };
    const std::string name_max(SCN_MAX_TEXT, 'n');
    // One character shorter than the longest name, because a number of 1023 digits already
    // overflows.
    const std::string num_max(SCN_MAX_TEXT - 1, '7');
    const Case cases[] = {
        {name_max + " ", TOK_NAME, 1023},
        {name_max, TOK_NAME, 1023},
        {name_max + "n", SCN_BUFFER_OVERFLOW, 1023},
        {"'" + name_max + "'", TOK_NAME, 1023},
        {"'" + name_max + "n'", SCN_BUFFER_OVERFLOW, 1023},
        {"'" + name_max + "\\n'", SCN_BUFFER_OVERFLOW, 1023},
        // A number keeps at most 1022 characters: the limit is tested
        // before the character that ends it.
        {num_max + " ", TOK_NUMBER, 1022},
        {num_max + "7 ", SCN_BUFFER_OVERFLOW, 1023},
        {"-" + std::string(1021, '1') + " ", TOK_NUMBER, 1022},
        {"1." + std::string(1020, '1') + " ", TOK_NUMBER, 1022},
        {"1e" + std::string(1020, '1') + " ", TOK_NUMBER, 1022},
    };
    for (const auto& c : cases) {
        ScanFixture f(c.input);
        EXPECT_EQ(scn_next(f.scn), c.code) << c.input.size();
        EXPECT_EQ(std::string(f.scn->text).size(), c.length) << c.input.size();
    }
    // After an overflow the rest of the long token follows.
    ScanFixture f(name_max + "abc");
    // The character that did not fit is consumed with the error: of abc the a is lost, and the
    // next token starts at b.
    EXPECT_EQ(scn_next(f.scn), SCN_BUFFER_OVERFLOW);
    EXPECT_EQ(scn_next(f.scn), TOK_NAME);
    EXPECT_STREQ(f.scn->text, "bc");
}

TEST(Scanner, InvalidBytesAreSafe)
{
    for (int b = 0; b < 256; b++) {
        // Bytes from 128 up count as invalid here because the x behind them can never complete a
        // UTF-8 sequence.
        bool valid = b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' ||
                     (b >= ' ' && b < 127 && b != '@');
        ScanFixture f(std::string(1, static_cast<char>(b)) + "x");
        int code = scn_next(f.scn);
        if (valid) {
            // Only the absence of this one error is checked, since valid bytes lead to different
            // results: a quote, for example, opens a name that is never closed.
            EXPECT_NE(code, SCN_ILLEGAL_CHAR) << b;
            continue;
        }
        ASSERT_EQ(code, SCN_ILLEGAL_CHAR) << b;
        // bad_char holds the byte as 0 to 255. The text is made of plain char, which may be
        // signed, so the next check converts it before comparing.
        EXPECT_EQ(f.scn->bad_char, b);
        EXPECT_EQ(static_cast<unsigned char>(f.scn->text[0]), b);
        if (b >= 0x80) { // a byte from 128 up takes the rest of its name along
            EXPECT_EQ(std::string(f.scn->text), std::string(1, static_cast<char>(b)) + "x");
            EXPECT_EQ(scn_next(f.scn), TOK_EOF);
            continue;
        }
        // The invalid character has been consumed.
        EXPECT_EQ(scn_next(f.scn), TOK_NAME);
        EXPECT_STREQ(f.scn->text, "x");
    }
    // Inside quotes every byte but the newline is accepted.
    std::string all;
    // A quote would close the name and a backslash would start an escape, so both are left out
    // along with the newline. Zero is left out because the text is compared as a C string, which
    // would end there.
    for (int b = 1; b < 256; b++)
        if (b != '\n' && b != '\'' && b != '\\') all += static_cast<char>(b);
    ScanFixture f("'" + all + "'");
    EXPECT_EQ(scn_next(f.scn), TOK_NAME);
    EXPECT_EQ(std::string(f.scn->text), all);
}

// All tokens up to the end of the input, going on after errors.
std::string all_tokens(const std::string& data)
{
    ScanFixture f(data);
    std::string out;
    for (int i = 0; i < 1000; i++) {
        int code = scn_next(f.scn);
        if (!out.empty()) out += ' ';
        out += token_name(code);
        if (code == TOK_NAME || code == TOK_NUMBER || code < 0)
            out += "(" + std::string(f.scn->text) + ")";
        // Other errors consume input, so reading on gets to the end. A read error comes back on
        // each call, as ReadErrorOnDirectory shows, and would only fill the output up to the cap.
        if (code == TOK_EOF || code == ERR_READ) break;
    }
    return out;
}

TEST(Scanner, Utf8NamesAndInvalidBytes)
{
    // Some literals are split in two because a hexadecimal escape takes in all the hexadecimal
    // digits that follow: written in one piece, \x9F and the letter e would form a single escape.
    // The row with four errors holds an overlong form, a surrogate, a code point above U+10FFFF
    // and a sequence that is cut short.
    const TokenCase cases[] = {
        {"Gr\xC3\xB6\xC3\x9F" "e f\xC3\xA4rbe", "NAME(Gr\xC3\xB6\xC3\x9F" "e) NAME(f\xC3\xA4rbe) EOF"},
        {"\xC3\xA9t\xC3\xA9 1\xC3\xA9 +\xC3\xBC .\xC3\xBC",
         "NAME(\xC3\xA9t\xC3\xA9) NAME(1\xC3\xA9) NAME(+\xC3\xBC) NAME(.\xC3\xBC) EOF"},
        {"\xE2\x82\xAC\xF0\x9D\x94\xB8(x)", "NAME(\xE2\x82\xAC\xF0\x9D\x94\xB8) '(' NAME(x) ')' EOF"},
        {"dom(\xD0\xB8\xD0\xBC\xD1\x8F)", "NAME(dom) '(' NAME(\xD0\xB8\xD0\xBC\xD1\x8F) ')' EOF"},
        // An invalid byte makes its whole name one error.
        {"caf\xE9)", "E-100(caf\xE9) ')' EOF"},
        {"M\xFCller x", "E-100(M\xFCller) NAME(x) EOF"},
        {"\xFF\xFE\x80 y", "E-100(\xFF\xFE\x80) NAME(y) EOF"},
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82", "E-100(\xC0\xAF) E-100(\xED\xA0\x80) E-100(\xF4\x90\x80\x80) E-100(\xE2\x82) EOF"},
        {"\xC3\xA4\xFC\xC3\xA4;", "E-100(\xC3\xA4\xFC\xC3\xA4) ';' EOF"},
        // Other invalid characters stay single ones.
        {"a@b", "NAME(a) E-100(@) NAME(b) EOF"},
        // A byte order mark at the start is skipped.
        {"\xEF\xBB\xBF" "dom", "NAME(dom) EOF"},
        {"\xEF\xBB\xBF", "EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(all_tokens(c.input), c.expected) << c.input;
    // One message for a name with several invalid bytes, naming the first.
    ScanFixture f("\nM\xFC\xFCller");
    ASSERT_EQ(scn_next(f.scn), SCN_ILLEGAL_CHAR);
    scn_error(f.scn, SCN_ILLEGAL_CHAR);
    // The end of the input comes next, so the one error took the whole name, including the valid
    // letters after the bad bytes.
    EXPECT_EQ(scn_next(f.scn), TOK_EOF);
    EXPECT_EQ(f.messages(), "\nt.dom:2: invalid character '\\xfc' (0xfc)");
    // Multi-byte characters count by their bytes towards the text limit.
    std::string two = "\xC3\xA9";
    // 1021 + 2 = 1023 bytes just fit; with 1022 + 2 = 1024 the next line expects an overflow.
    // There only the first six characters are compared, which is the error code without the long
    // text.
    EXPECT_EQ(all_tokens(std::string(1021, 'n') + two), "NAME(" + std::string(1021, 'n') + two + ") EOF");
    EXPECT_EQ(all_tokens(std::string(1022, 'n') + two).substr(0, 6), "E-101(");
}

TEST(Scanner, ErrorMessages)
{
    struct Case {
        std::string input;
        int tokens;  // tokens to read before reporting
        int code;
        std::string expected;
    };
    // The code passed to scn_error need not be the one the scanner returned; reading tokens first
    // only sets the line and text that a message quotes. The string holding a zero byte needs its
    // explicit length, since it would be empty without it. In the long quoted row, escapes are
    // first turned into bytes by the scanner and then escaped again by the message; c2 9b is valid
    // UTF-8 but encodes a control character, so it is escaped as well.
    const Case cases[] = {
        // Bytes of the input are shown escaped when they are control
        // characters or not UTF-8, as they are when they are valid UTF-8.
        {"x \xe9", 2, SCN_ILLEGAL_CHAR, "\nt.dom:1: invalid character '\\xe9' (0xe9)"},
        {std::string("\0", 1), 1, SCN_ILLEGAL_CHAR, "\nt.dom:1: invalid character '\\x00' (0x00)"},
        {"\x1b[2J", 1, SCN_ILLEGAL_CHAR, "\nt.dom:1: invalid character '\\x1b' (0x1b)"},
        {"'a\\x1b[31m\\xff\\x9b\xc3\xa9\xc2\x9b\\t\x7f'", 1, SCN_INVALID_NUMBER,
         "\nt.dom:1: invalid number 'a\\x1b[31m\\xff\\x9b\xc3\xa9\\xc2\\x9b\\x09\\x7f'"},
        {"\n\n/* a\n\n b", 1, SCN_UNTERMINATED_COMMENT,
         "\nt.dom:5: unexpected end of file in comment started on line 3"},
        {"'ab\ncd'", 1, SCN_UNTERMINATED_STRING, "\nt.dom:2: unterminated string"},
        {std::string(1024, 'n'), 1, SCN_BUFFER_OVERFLOW, "\nt.dom:1: scan buffer overflow"},
        {"x", 1, SCN_GARBAGE, "\nt.dom:1: garbage at end of file"},
        {"x", 1, SCN_INVALID_STATE, "\nt.dom:1: invalid scanner state"},
        {"1e", 1, SCN_NUMBER_EXPECTED, "\nt.dom:1: number expected instead of '1e'"},
        {"1e", 1, SCN_INVALID_NUMBER, "\nt.dom:1: invalid number '1e'"},
        {"x", 1, ERR_NO_MEMORY, "\nnot enough memory"},
        {"x", 1, ERR_OPEN, "\ncannot open file t.dom"},
        {"x", 1, ERR_READ, ""}, // the program reports it
        {"x", 1, ERR_WRITE, "\nwrite error on file t.dom"},
        {"x", 1, ERR_STDIN_TWICE, "\ndouble assignment of standard input"},
    };
    for (const auto& c : cases) {
        ScanFixture f(c.input);
        for (int i = 0; i < c.tokens; i++)
            scn_next(f.scn);
        // scn_error hands back the code it was given, which lets a caller report and return in one
        // statement.
        EXPECT_EQ(scn_error(f.scn, c.code), c.code) << c.expected;
        EXPECT_EQ(f.messages(), c.expected);
    }
}

TEST(Scanner, ExpectedTokenMessages)
{
    ScanFixture f("\n\n\n\n\n\nb");
    scn_next(f.scn);
    // The last argument depends on the code: a character for SCN_CHAR_EXPECTED, a string for
    // SCN_STRING_EXPECTED. The token found instead is taken from the scanner itself.
    EXPECT_EQ(scn_error(f.scn, SCN_CHAR_EXPECTED, ';'), SCN_CHAR_EXPECTED);
    EXPECT_EQ(scn_error(f.scn, SCN_STRING_EXPECTED, "dom"), SCN_STRING_EXPECTED);
    // A positive code is reported like its negative.
    EXPECT_EQ(scn_error(f.scn, -SCN_CHAR_EXPECTED, '('), SCN_CHAR_EXPECTED);
    EXPECT_EQ(f.messages(),
              "\nt.dom:7: ';' expected instead of 'b'"
              "\nt.dom:7: 'dom' expected instead of 'b'"
              "\nt.dom:7: '(' expected instead of 'b'");
}

TEST(Scanner, NoMessageForCodeZero)
{
    ScanFixture f("x");
    // A caller can pass on a result without first testing it for success.
    EXPECT_EQ(scn_error(f.scn, 0), 0);
    EXPECT_EQ(f.messages(), "");
}

// Every parser's codes print their own texts through the one table, whichever
// parser ran last; a code without a text prints "unknown error".
TEST(Scanner, ParserCodesPrintTheirOwnTexts)
{
    ScanFixture f("\ncolour");
    scn_next(f.scn);
    EXPECT_EQ(scn_error(f.scn, STM_UNKNOWN_ATTRIBUTE, f.scn->text), STM_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(scn_error(f.scn, DOM_DUPLICATE_VALUE, f.scn->text), DOM_DUPLICATE_VALUE);
    EXPECT_EQ(scn_error(f.scn, NET_MISSING_ATTRIBUTE, "A"), NET_MISSING_ATTRIBUTE);
    EXPECT_EQ(scn_error(f.scn, STM_MISSING_ATTRIBUTE, "B"), STM_MISSING_ATTRIBUTE);
    EXPECT_EQ(scn_error(f.scn, -9999), -9999);
    EXPECT_EQ(f.messages(),
              "\nt.dom:2: unknown attribute 'colour'"
              "\nt.dom:2: duplicate attribute value 'colour'"
              "\nt.dom:2: missing attribute 'A'"
              "\nt.dom:2: missing attribute 'B'"
              "\nunknown error");
}

// Recovery starts with the current token, not the next one: with ; already read, the scanner moves
// on to c. It ends on the token after the stop token or after the brace that brings the depth to
// zero, or else at the end of the input or at an error.
TEST(Scanner, Recover)
{
    struct Case {
        std::string input;
        int skip;       // tokens read before recovering
        // depth is the number of blocks already open at the current token; zeros for open, close
        // and depth mean that blocks play no part.
        int stop, open, close, depth;
        int result;
        std::string text;  // text of the token recovery ended on
    };
    // In the row that expects d, depth 1 rises to 2 at the inner opening brace, falls to 1 after b
    // and to 0 after c, and the token behind that brace is d. The stop token counts at any depth:
    // in the row before it, the ; after b ends the skipping, so the inner closing brace is the
    // result.
    const Case cases[] = {
        {"a b ; c", 1, ';', 0, 0, 0, TOK_NAME, "c"},
        {"; c", 1, ';', 0, 0, 0, TOK_NAME, "c"},
        {"a b", 1, ';', 0, 0, 0, TOK_EOF, "<eof>"},
        {"a b", 1, TOK_EOF, 0, 0, 0, TOK_EOF, "<eof>"},
        // Inside a block: skip to just after the brace that closes it.
        {"{ a { b ; } c } d ;", 2, ';', '{', '}', 1, '}', "}"},
        {"{ a { b } c } d ;", 2, TOK_EOF, '{', '}', 1, TOK_NAME, "d"},
        {"{ a ; b } d", 2, ';', '{', '}', 1, TOK_NAME, "b"},
        {"a b @ ; c", 1, ';', 0, 0, 0, SCN_ILLEGAL_CHAR, "@"},
    };
    for (const auto& c : cases) {
        ScanFixture f(c.input);
        for (int i = 0; i < c.skip; i++)
            scn_next(f.scn);
        EXPECT_EQ(scn_recover(f.scn, c.stop, c.open, c.close, c.depth), c.result) << c.input;
        EXPECT_STREQ(f.scn->text, c.text.c_str()) << c.input;
    }
}

TEST(Scanner, ExpectEof)
{
    {
        // Comments and blank lines after the last token do not count as garbage.
        ScanFixture f("a; // done\n /* end */ \n");
        scn_next(f.scn);
        scn_next(f.scn);
        scn_next(f.scn);
        EXPECT_EQ(scn_expect_eof(f.scn, 1), 1);
        EXPECT_EQ(f.messages(), "");
    }
    {
        ScanFixture f("a; b");
        scn_next(f.scn);
        scn_next(f.scn);
        scn_next(f.scn);
        // With 0 the check is silent and leaves the token alone. It has to come before the call
        // with 1, which replaces the token with SCN_GARBAGE and writes the message.
        EXPECT_EQ(scn_expect_eof(f.scn, 0), 0);
        EXPECT_EQ(f.scn->token, TOK_NAME);
        EXPECT_EQ(f.messages(), "");
        EXPECT_EQ(scn_expect_eof(f.scn, 1), 0);
        EXPECT_EQ(f.scn->token, SCN_GARBAGE);
        EXPECT_EQ(f.messages(), "\nt.dom:1: garbage at end of file");
    }
}

TEST(Scanner, CreateOpenFirst)
{
    Scanner* scn = scn_create();
    ASSERT_NE(scn, nullptr);
    EXPECT_EQ(scn->token, TOK_NONE);
    EXPECT_EQ(scn->line, 1u);
    EXPECT_STREQ(scn->text, "");
    EXPECT_EQ(scn->errout, stderr);
    // No input yet: the end of the input.
    EXPECT_EQ(scn_next(scn), TOK_EOF);

    std::FILE* in = stream_of("a\nb");
    // A stream given without a name still needs something for messages to show.
    ASSERT_EQ(scn_open(scn, in, nullptr), 0);
    EXPECT_STREQ(scn->name, "<unknown>");
    EXPECT_EQ(scn->token, TOK_NONE);
    // Reads a token only while none has been read since the opening, so a parser can call it
    // whether or not its caller has already looked ahead.
    EXPECT_EQ(scn_first(scn), TOK_NAME);
    EXPECT_STREQ(scn->text, "a");
    EXPECT_EQ(scn_first(scn), TOK_NAME); // does not read again
    EXPECT_STREQ(scn->text, "a");
    scn_next(scn);
    EXPECT_EQ(scn->line, 2u);

    // Reopening resets the position; the old input stays open.
    std::FILE* again = stream_of("c");
    ASSERT_EQ(scn_open(scn, again, "again.dom"), 0);
    EXPECT_STREQ(scn->name, "again.dom");
    EXPECT_EQ(scn->line, 1u);
    EXPECT_EQ(scn->token, TOK_NONE);
    EXPECT_STREQ(scn->text, "");
    EXPECT_EQ(scn_next(scn), TOK_NAME);
    EXPECT_STREQ(scn->text, "c");
    // Reopening did not close this stream, so closing it is up to the test. The same holds for the
    // second stream below, which is closed once the scanner has moved on to stdin.
    std::fclose(in);

    ASSERT_EQ(scn_open(scn, stdin, nullptr), 0);
    EXPECT_STREQ(scn->name, "<stdin>");
    ASSERT_EQ(scn_open(scn, nullptr, ""), 0);
    EXPECT_EQ(scn->file, stdin);
    EXPECT_STREQ(scn->name, "<stdin>");
    ASSERT_EQ(scn_open(scn, nullptr, nullptr), 0);
    EXPECT_EQ(scn->file, stdin);
    std::fclose(again);
    EXPECT_EQ(scn_delete(scn, 1), 0); // stdin is not closed
}

TEST(Scanner, OpensNamedFileAndReportsUnopenable)
{
    Scanner* scn = scn_create();
    std::string path = std::string(TEST_DATA_DIR) + "/scanner/sample.dom";
    ASSERT_EQ(scn_open(scn, nullptr, path.c_str()), 0);
    // Compares pointers: the caller has to keep the path alive for as long as the scanner may use
    // its name.
    EXPECT_EQ(scn->name, path.c_str()); // not copied
    std::string out;
    for (int t = scn_next(scn); t != TOK_EOF && t >= 0; t = scn_next(scn))
        out += std::string(scn->text) + " ";
    EXPECT_EQ(out, "dom ( outlook ) = { sunny , overcast , rainy } ; "
                   "dom ( temp ) = { -1.5 , 20 , 3e1 } ; ");
    // The loop above ends on errors as well; this tells a complete read from one that broke off.
    EXPECT_EQ(scn->token, TOK_EOF);
    EXPECT_EQ(scn->line, 6u);
    EXPECT_EQ(scn_delete(scn, 1), 0);

    scn = scn_create();
    std::string missing = make_temp_dir() + "/missing.dom";
    EXPECT_EQ(scn_open(scn, nullptr, missing.c_str()), ERR_OPEN);
    // The name is set even though the opening failed, so an error message can still quote it.
    EXPECT_STREQ(scn->name, missing.c_str());
    EXPECT_EQ(scn_delete(scn, 1), 0);
}

TEST(Scanner, ReadErrorOnDirectory)
{
    Scanner* scn = scn_create();
    std::string dir = std::string(TEST_DATA_DIR) + "/scanner";
    // Opened by name, a directory is refused at once and the cause is kept in open_errno. Handed
    // over as a stream, it is accepted and fails only at the first read.
    EXPECT_EQ(scn_open(scn, nullptr, dir.c_str()), ERR_OPEN);
    EXPECT_EQ(scn->open_errno, EISDIR);
    // A stream on a directory opens but fails to read.
    ASSERT_EQ(scn_open(scn, std::fopen(dir.c_str(), "r"), dir.c_str()), 0);
    EXPECT_EQ(scn_next(scn), ERR_READ);
    EXPECT_EQ(scn->token, ERR_READ);
    // The text is the same as at a real end of the input, so a caller must look at the token code
    // to tell a failed read from a finished file.
    EXPECT_STREQ(scn->text, "<eof>");
    EXPECT_EQ(scn_next(scn), ERR_READ); // the failure persists
    EXPECT_EQ(scn_recover(scn, ';', 0, 0, 0), ERR_READ);
    EXPECT_EQ(scn_failure(scn), ERR_READ);
    scn_delete(scn, 1);
}

TEST(Scanner, FailureNamesItsCause)
{
    ScanFixture syntax("a ;");
    scn_next(syntax.scn);
    scn_error(syntax.scn, SCN_CHAR_EXPECTED, '(');
    // Syntax errors are all summed up as ERR_PARSE, while a lack of memory or a failed read keeps
    // its own code.
    EXPECT_EQ(scn_failure(syntax.scn), ERR_PARSE);

    ScanFixture memory("a ;");
    scn_error(memory.scn, ERR_NO_MEMORY);
    EXPECT_EQ(scn_failure(memory.scn), ERR_NO_MEMORY);
    scn_open(memory.scn, memory.in, "t.dom"); // reopening forgets it
    // ERR_PARSE is also the answer when nothing has been reported since the opening, so
    // scn_failure says why something failed, not whether it did.
    EXPECT_EQ(scn_failure(memory.scn), ERR_PARSE);
}

TEST(Scanner, TokensAcrossBlockBoundaries)
{
    std::string data;
    int count = 0;
    // At least three buffers of input, so tokens get split where one block ends and the next
    // begins. The numbers grow in length, which shifts where in a line the splits fall.
    while (data.size() < 3 * SCN_BUFFER_SIZE) {
        data += "n" + std::to_string(count) + "=-" + std::to_string(count) + ";\n";
        count++;
    }
    ScanFixture f(data);
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(scn_next(f.scn), TOK_NAME) << i;
        ASSERT_EQ(std::string(f.scn->text), "n" + std::to_string(i));
        ASSERT_EQ(scn_next(f.scn), '=') << i;
        ASSERT_EQ(scn_next(f.scn), TOK_NUMBER) << i;
        ASSERT_EQ(std::string(f.scn->text), "-" + std::to_string(i));
        ASSERT_EQ(scn_next(f.scn), ';') << i;
        ASSERT_EQ(f.scn->line, static_cast<std::size_t>(i + 1));
    }
    EXPECT_EQ(scn_next(f.scn), TOK_EOF);
    EXPECT_EQ(f.scn->line, static_cast<std::size_t>(count + 1));
}

} // namespace

namespace {

// Arbitrary bytes: every token ends, texts stay within their bounds and the
// scanner reaches the end of the input.
TEST(Scanner, ArbitraryBytes)
{
    // A fixed seed gives the same bytes in each run, so a failing round can be repeated. The
    // unsigned arithmetic wraps around by definition.
    unsigned seed = 11;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0xff; };
    // Even rounds draw from these characters, which start, continue or end the various tokens, and
    // so get into quotes, comments and numbers far more often than the evenly spread bytes of the
    // odd rounds.
    const char alphabet[] = "a1.+-/*'\"\\x7\n<=>!{};#e \xe9";
    for (int round = 0; round < 300; round++) {
        std::string data;
        // At most 255*16 = 4080 bytes, or 7080 in each seventh round.
        std::size_t size = next() * 16 + (round % 7 == 0 ? 3000 : 0);
        for (std::size_t i = 0; i < size; i++)
            data += static_cast<char>(round % 2 ? next() : alphabet[next() % (sizeof alphabet - 1)]);
        ScanFixture f(data);
        std::size_t calls = 0;
        int t = 0;
        // A token takes at least one byte, so size + 1 calls are enough to reach the end. The
        // bound stops a scanner that no longer advances, and the check after the loop then reports
        // it.
        while (t != TOK_EOF && calls++ <= size + 1) {
            t = scn_next(f.scn);
            ASSERT_LE(std::strlen(f.scn->text), static_cast<std::size_t>(SCN_MAX_TEXT));
            // Writing the message puts the escaping of arbitrary bytes to the test as well.
            if (t < 0) scn_error(f.scn, t);
        }
        EXPECT_EQ(t, TOK_EOF) << "round " << round;
        EXPECT_LE(f.scn->line, size + 1);
    }
}

} // namespace
