// Input bytes in messages: control characters and bytes that are not UTF-8
// escaped, valid UTF-8 as it is; the buffer form never cuts an escape.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <utility>
#include <string>

#include "tests/support/case_names.h"
#include "modelkit/safetext.h"

namespace {

// A table of inputs is run through both forms of the escaping, to a stream and to a buffer, and
// both must give the same text. Input and expected text are std::string, so a case may hold zero
// bytes, and its label also names the test. Two further tests cover what the table cannot: a
// buffer that is too small, and a character cut off by the given length.
struct EscapeCase {
    const char* what;
    std::string input;
    std::string shown;
};

// GoogleTest finds this through the parameter's namespace and prints the label instead of the raw
// control bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class SafeTextTest : public ::testing::TestWithParam<EscapeCase> {};

std::string written(const std::string& input)
{
    std::FILE* f = std::tmpfile();
    safe_text_write(f, input.data(), input.size());
    // The file starts empty, so the position after writing is the number of bytes written. The
    // rewind is needed before switching from writing to reading.
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    std::size_t n = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(n);
    return out;
}

TEST_P(SafeTextTest, WriteAndCopyShowTheSame)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(written(c.input), c.shown);
    char buf[256];
    EXPECT_EQ(safe_text_copy(buf, sizeof buf, c.input.data(), c.input.size()), c.shown.size());
    EXPECT_EQ(std::string(buf), c.shown);
}

// Invalid sequences are escaped byte by byte, and the ASCII after them stays: e2 82 z gives
// \xe2\x82z. The literal before 31m is split because a hex escape would otherwise take in the 3
// and the 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeTextTest,
    ::testing::Values(
        EscapeCase{"plain text", "tab.txt: 'a b', \\ \"q\"", "tab.txt: 'a b', \\ \"q\""},
        EscapeCase{"UTF-8 of two to four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"},
        EscapeCase{"escape sequence", "\x1b[2J", "\\x1b[2J"},
        EscapeCase{"zero byte", std::string("x\0y", 3), "x\\x00y"},
        EscapeCase{"tab, newline, carriage return, delete", "\t\n\r\x7f", "\\x09\\x0a\\x0d\\x7f"},
        EscapeCase{"C1 control character", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        EscapeCase{"first character after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        EscapeCase{"lone continuation and invalid lead bytes", "\x80\xc0\xc1\xf5\xff",
                   "\\x80\\xc0\\xc1\\xf5\\xff"},
        EscapeCase{"truncated character", "\xe2\x82", "\\xe2\\x82"},
        EscapeCase{"truncated character before ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        EscapeCase{"overlong form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return case_name(info.param.what); });

TEST(SafeTextTest, CopyLeavesOutWhatDoesNotFitWhole)
{
    // In full this shows as 2 + 4 + 2 = 8 bytes and needs 9 with the terminating zero. Size 6 has
    // no room for the whole escape and size 8 none for the whole two-byte character, so each is
    // left out entirely.
    const std::string input = "ab\x1b\xc3\xa9";
    const std::pair<std::size_t, std::string> cases[] = {
        {1, ""}, {2, "a"}, {3, "ab"}, {6, "ab"}, {7, "ab\\x1b"}, {8, "ab\\x1b"}, {9, "ab\\x1b\xc3\xa9"},
    };
    for (const auto& [size, shown] : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        // The result counts what was copied, not what the full text would need.
        EXPECT_EQ(safe_text_copy(buf, size, input.data(), input.size()), shown.size()) << size;
        EXPECT_EQ(std::string(buf), shown) << size;
        // The first byte past the given size must still hold the fill.
        EXPECT_EQ(buf[size], 'Z') << size;
    }
}

TEST(SafeTextTest, Utf8LengthStopsAtTheEndOfTheBytes)
{
    const unsigned char euro[] = {0xe2, 0x82, 0xac, 0};
    EXPECT_EQ(utf8_length(euro, 3), 3);
    // The third byte is there in memory, but the length given excludes it, so the character counts
    // as incomplete: 0.
    EXPECT_EQ(utf8_length(euro, 2), 0);
    EXPECT_EQ(utf8_length(euro, 0), 0);
    // A zero byte is a character of length 1, not an end mark.
    EXPECT_EQ(utf8_length(euro + 3, 1), 1);
}

} // namespace
