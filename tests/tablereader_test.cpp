// Table reader: field splitting, record and field numbers, character
// classes, escapes, opening/closing and read errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/run_program.h"
#include "modelkit/tablereader.h"

namespace {

// An unnamed stream holding the given bytes.
std::FILE* stream_of(const std::string& data)
{
    // The rewind makes the reader start at the first byte instead of at the end of what was just
    // written. A temporary file of this kind disappears when it is closed.
    std::FILE* f = std::tmpfile();
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::rewind(f);
    }
    return f;
}

const char* result_name(int r)
{
    switch (r) {
    case FIELD_MORE: return "M";
    case FIELD_LAST: return "L";
    case FIELD_EOF: return "EOF";
    case FIELD_ERROR: return "ERR";
    default: return "?";
    }
}

// Reads fields until FIELD_EOF or FIELD_ERROR and renders them as
// "[text]M [text]L ... EOF"; with numbers, each field is followed by
// "@record.field" as they stand after the call.
std::string split(TableReader* reader, const std::string& data, bool numbers = false)
{
    // Only the stream is opened and closed here. The reader stays with the caller, so the classes
    // and null words set on it hold for this call and for later ones.
    std::FILE* f = stream_of(data);
    EXPECT_EQ(reader_open(reader, f, "t.tab"), 0);
    std::string out;
    // The limit ends the loop if a reader keeps returning fields; the text then lacks its final
    // EOF or ERR and the comparison fails.
    for (int guard = 0; guard < 10000; guard++) {
        int r = reader_read_field(reader);
        EXPECT_EQ(reader->last_result, r);
        if (!out.empty()) out += ' ';
        if (r == FIELD_EOF || r == FIELD_ERROR) {
            out += result_name(r);
            break;
        }
        // The length is passed explicitly because a field may contain NUL bytes, at which a plain
        // conversion from the pointer would stop.
        out += "[" + std::string(reader->field, reader->field_length) + "]" + result_name(r);
        if (reader->open_quote)
            out += "(open)";
        if (numbers)
            out += "@" + std::to_string(reader->record_number) + "." + std::to_string(reader->field_number);
    }
    reader_close(reader);
    return out;
}

std::string split_default(const std::string& data, bool numbers = false)
{
    // A new reader for each call keeps the settings of one case out of the next. The stream is
    // already closed by split when the reader is deleted, hence the 0.
    TableReader* reader = reader_create();
    std::string out = split(reader, data, numbers);
    reader_delete(reader, 0);
    return out;
}

// One row of a table of cases: `what` is printed when the row fails. The texts are std::string so
// that a row can hold NUL bytes, given with an explicit length.
struct SplitCase {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(TableReader, SplitsFieldsAndRecordsWithDefaultClasses)
{
    // Blanks next to a comma or a line end merge into that separator, while two commas enclose an
    // empty field. At the end of the file "a," yields no second field, but "a,  " does, because
    // the blanks after the comma are still read as an empty last field. A lone "?" or "*" counts
    // as null only if the field holds nothing else but such characters: "*?" becomes empty, "?a"
    // stays.
    const SplitCase cases[] = {
        {"empty file", "", "EOF"},
        {"no final separator", "a b", "[a]M [b]L EOF"},
        {"empty line", "\n", "[]L EOF"},
        {"blank line", " \t \n", "[]L EOF"},
        {"blanks around fields, CR removed", "  x  ,  y\r\n", "[x]M [y]L EOF"},
        {"comment line skipped", "# a comment\nx\n", "[x]L EOF"},
        {"comment char after blank is ordinary", " #a b\n", "[#a]M [b]L EOF"},
        {"comment char inside a field is ordinary", "a#b\n", "[a#b]L EOF"},
        {"comment line at end without separator", "x\n#tail", "[x]L EOF"},
        {"null values", "?\n*?\n?a\n", "[]L []L [?a]L EOF"},
        {"blank separator before comma", "a ,b\n", "[a]M [b]L EOF"},
        {"blank separator before newline", "a \n", "[a]L EOF"},
        {"comma does not absorb comma", "a,,b\n", "[a]M []M [b]L EOF"},
        {"comma before newline", "a,\n", "[a]M []L EOF"},
        {"comma at end of file", "a,", "[a]M EOF"},
        {"blanks after comma at end of file", "a,  ", "[a]M []L EOF"},
        {"trailing blanks at end of file", "x   ", "[x]L EOF"},
        {"runs of blanks separate once", "a  \t b\n", "[a]M [b]L EOF"},
        {"blanks inside a field stay", "a b,c d\n", "[a]M [b]M [c]M [d]L EOF"},
        {"two records", "a b\nc\n", "[a]M [b]L [c]L EOF"},
        {"NUL and high bytes are field characters", std::string("\0\xff,\xe9x\n", 6),
         std::string("[\0\xff]M [\xe9x]L EOF", 15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_default(c.input), c.expected) << c.what;
}

// The counterpart of split_default for CSV mode. With `null_words` left null no words are set, and
// the null characters alone make a field empty.
std::string split_csv(const std::string& data, bool numbers = false, const char* null_words = nullptr)
{
    TableReader* reader = reader_create();
    reader_set_csv(reader);
    EXPECT_EQ(reader_set_null_words(reader, null_words), 0);
    std::string out = split(reader, data, numbers);
    reader_delete(reader, 0);
    return out;
}

TEST(TableReader, CsvQuotedFields)
{
    // A quote opens a quoted field only at the start of the field, so a"b keeps its quote, while
    // text after a closing quote is joined on: "a"b gives ab. Inside quotes a doubled quote stands
    // for one. Quotes do not protect a null value: "?" in quotes is still read as empty. If the
    // file ends inside quotes, the text so far is returned as a last field with open_quote set.
    const SplitCase cases[] = {
        {"quoted header names", "\"smoker\",\"age\"\n", "[smoker]M [age]L EOF"},
        {"blank inside quotes", "\"dark blue\",x\n", "[dark blue]M [x]L EOF"},
        {"blank inside an unquoted field", "dark blue,x\n", "[dark blue]M [x]L EOF"},
        {"separator inside quotes", "\"Braund, Mr. Owen Harris\",1\n",
         "[Braund, Mr. Owen Harris]M [1]L EOF"},
        {"doubled quote", "\"say \"\"hi\"\"\"\n", "[say \"hi\"]L EOF"},
        {"line break inside quotes", "\"a\nb\",c\r\nd\n", "[a\nb]M [c]L [d]L EOF"},
        {"CR LF line ends", "a,b\r\nc,d\r\n", "[a]M [b]L [c]M [d]L EOF"},
        {"blanks inside quotes stay", "\" a \" , b\n", "[ a ]M [b]L EOF"},
        {"empty quoted field", "\"\",x\n", "[]M [x]L EOF"},
        {"quoted null character is null", "\"?\",x\n", "[]M [x]L EOF"},
        {"text after the closing quote", "\"a\"b,c\n", "[ab]M [c]L EOF"},
        {"quote inside an unquoted field", "a\"b,c\n", "[a\"b]M [c]L EOF"},
        {"quoted last field without line end", "a,\"b\"", "[a]M [b]L EOF"},
        {"quotes open at the end of the file", "a,\"b\nc", "[a]M [b\nc]L(open) EOF"},
        {"lone quote at the end of the file", "\"", "[]L(open) EOF"},
        {"hash is no comment character", "#a,b\n", "[#a]M [b]L EOF"},
        {"empty fields", "a,,\n", "[a]M []M []L EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_csv(c.input), c.expected) << c.what;
    // Records are counted by their separators outside quotes.
    EXPECT_EQ(split_csv("\"a\n\nb\",c\nd\n", true), "[a\n\nb]M@1.1 [c]L@2.2 [d]L@3.1 EOF");
    // A quoted field over 1024 characters is cut; the rest is consumed.
    std::string longq = "\"" + std::string(1500, 'q') + "\",x\n";
    // The 476 characters beyond the limit and the closing quote have to be skipped before the
    // comma is looked for; otherwise they would turn up as a field of their own in front of x.
    EXPECT_EQ(split_csv(longq), "[" + std::string(1024, 'q') + "]M [x]L EOF");
}

// CSV line ends: LF, CR LF and a lone CR each end one record (as the
// spreadsheet and statistics tools write and read them); a CR inside
// quotes stays, and so does a CR that -r leaves out of the separators.
TEST(TableReader, CsvLineEnds)
{
    const SplitCase cases[] = {
        {"lone CR", "a,b\r1,2\r3,4\r", "[a]M@1.1 [b]L@2.2 [1]M@2.1 [2]L@3.2 [3]M@3.1 [4]L@4.2 EOF"},
        {"CR LF", "a,b\r\n1,2\r\n", "[a]M@1.1 [b]L@2.2 [1]M@2.1 [2]L@3.2 EOF"},
        {"mixed", "a\rb\r\nc\nd", "[a]L@2.1 [b]L@3.1 [c]L@4.1 [d]L@5.1 EOF"},
        {"CR CR LF: an empty record between", "a\r\r\nb\r", "[a]L@2.1 []L@3.1 [b]L@4.1 EOF"},
        {"LF CR: two record ends", "a\n\rb\n", "[a]L@2.1 []L@3.1 [b]L@4.1 EOF"},
        {"empty last field before CR", "a,\r\nb,\r", "[a]M@1.1 []L@2.2 [b]M@2.1 []L@3.2 EOF"},
        {"blanks before CR", "a , b \r\nc", "[a]M@1.1 [b]L@2.2 [c]L@3.1 EOF"},
        {"CR inside quotes stays", "\"x\ry\",z\r\n", "[x\ry]M@1.1 [z]L@2.2 EOF"},
        {"quoted field before CR LF", "\"x\"\r\n\"y\"\r", "[x]L@2.1 [y]L@3.1 EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_csv(c.input, true), c.expected) << c.what;
    // The CR and its LF in two blocks of the buffer.
    std::string data(READER_BUFFER_SIZE - 2, 'p');
    // The comma is the last byte but one of the first block and the CR its last, so the LF opens
    // the second block. If the reader forgot the CR there, the LF would add an empty record before
    // z.
    data += ",\r\nz\r";
    EXPECT_EQ(split_csv(data), "[" + std::string(1024, 'p') + "]M []L [z]L EOF");
    // Record separators of one's own: a CR that is none is a plain character.
    TableReader* reader = reader_create();
    reader_set_csv(reader);
    // The arguments are record separators, field separators, blanks, null characters and comment
    // characters, in this order; a null pointer keeps the class as it is. It has to follow
    // reader_set_csv here, since it narrows the record separators of that mode.
    reader_set_chars(reader, "\\n", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(split(reader, "a\rb\n"), "[a\rb]L EOF");
    reader_delete(reader, 0);
}

TEST(TableReader, QuotedFieldsAcrossBlockBoundaries)
{
    // Quoted fields that straddle the 64 KiB block boundary.
    for (std::size_t pad : {READER_BUFFER_SIZE - 3, READER_BUFFER_SIZE - 2, READER_BUFFER_SIZE - 1}) {
        // With S as the block size, the first block ends after the x when pad is S - 3, after the
        // opening quote when it is S - 2, and after the comma when it is S - 1. The quote state
        // has to survive each of these refills.
        std::string data(pad, 'p');
        data += ",\"x\"\"y\",z\n";
        EXPECT_EQ(split_csv(data), "[" + std::string(1024, 'p') + "]M [x\"y]M [z]L EOF") << pad;
    }
}

TEST(TableReader, ByteOrderMarkIsSkipped)
{
    // Some literals are split in two because a hex escape takes as many hex digits as follow:
    // without the break, the a or b after the mark would become part of the escape. A file with
    // only a mark behaves like an empty one, with no field at all.
    const SplitCase cases[] = {
        {"before the first field", "\xEF\xBB\xBF" "a b\n", "[a]M [b]L EOF"},
        {"only a mark", "\xEF\xBB\xBF", "EOF"},
        {"only at the start", "a \xEF\xBB\xBF\n", "[a]M [\xEF\xBB\xBF]L EOF"},
        {"an incomplete mark is data", "\xEF\xBB" "a\n", "[\xEF\xBB" "a]L EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_default(c.input), c.expected) << c.what;
    // The mark has to be gone before the quote is examined, or the quote would no longer stand at
    // the start of the field and would be kept as text.
    EXPECT_EQ(split_csv("\xEF\xBB\xBF\"a\",b\n"), "[a]M [b]L EOF");
}

TEST(TableReader, NullWords)
{
    struct Case {
        const char* words;
        std::string input;
        std::string expected;
    };
    // A word matches only as a whole and in the same case: with NA set, NAN, N and na remain. The
    // list is split at commas and its empty entries count for nothing, so ",NA,," means NA alone
    // and "" means no words. Quoted fields and fields with blanks around them are compared too,
    // and the null character ? works beside the words.
    const Case cases[] = {
        {"NA", "NA,AN,N,NAN,na\n", "[]M [AN]M [N]M [NAN]M [na]L EOF"},
        {"NA,NaN", "NaN, NA ,\"NA\",?\n", "[]M []M []M []L EOF"},
        {",NA,,", "NA,x\n", "[]M [x]L EOF"},
        {"", "NA,x\n", "[NA]M [x]L EOF"},
        {"none", "none,nonesuch,non\n", "[]M [nonesuch]M [non]L EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_csv(c.input, false, c.words), c.expected) << c.words;
    // Setting the words again replaces them; null removes them.
    TableReader* reader = reader_create();
    ASSERT_EQ(reader_set_null_words(reader, "a"), 0);
    ASSERT_EQ(reader_set_null_words(reader, "b"), 0);
    // The words belong to the reader, not to the stream, and so they survive the opening and
    // closing that split does.
    EXPECT_EQ(split(reader, "a b\n"), "[a]M []L EOF");
    ASSERT_EQ(reader_set_null_words(reader, nullptr), 0);
    EXPECT_EQ(split(reader, "a b\n"), "[a]M [b]L EOF");
    reader_delete(reader, 0);
}

TEST(TableReader, RecordAndFieldNumbers)
{
    // A skipped comment line still takes a record number, which keeps the numbers in step with the
    // lines of the file: in "# c\nx\n" the comment is record 1 and x record 2, shown as 3 because
    // x ended its record. The end of the file moves the number on just as a separator does.
    const SplitCase cases[] = {
        // After FIELD_LAST the record number is already the next one.
        {"two records", "a b\nc\n", "[a]M@1.1 [b]L@2.2 [c]L@3.1 EOF"},
        {"comment line counts as a record", "# c\nx\n", "[x]L@3.1 EOF"},
        {"two comment lines", "#\n#\nx", "[x]L@4.1 EOF"},
        {"end of file ends a non-empty field", "a b", "[a]M@1.1 [b]L@2.2 EOF"},
        {"trailing blanks reach end of file", "x   ", "[x]L@2.1 EOF"},
        {"blank line at end of file", "x\n  ", "[x]L@2.1 []L@3.1 EOF"},
        {"empty fields", "a,,\n", "[a]M@1.1 []M@1.2 []L@2.3 EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_default(c.input, true), c.expected) << c.what;
}

TEST(TableReader, LongFieldIsCutAndRestConsumed)
{
    std::string longer(1500, 'v');
    // The running alphabet makes a lost or shifted character visible, which a field of one
    // repeated letter would hide.
    for (std::size_t i = 0; i < longer.size(); i++)
        longer[i] = static_cast<char>('a' + i % 26);
    std::string expected = "[" + longer.substr(0, MAX_FIELD_LENGTH) + "]M [next]L EOF";
    EXPECT_EQ(split_default(longer + " next\n"), expected);
    // Blanks after the cut are not seen by the trimming.
    std::string exact(MAX_FIELD_LENGTH, 'z');
    // A field of exactly the maximum length is the boundary case: nothing is cut, and the line end
    // must still be found right after it.
    EXPECT_EQ(split_default(exact + "\n"), "[" + exact + "]L EOF");
}

TEST(TableReader, FieldsAcrossBlockBoundaries)
{
    // Separators and pushed-back characters fall on the 64 KiB boundaries.
    std::string data;
    int records = 0;
    // Record i is "i bi", so its length grows with the digits of i, from 5 bytes for "0 b0" with
    // its line end. The records thus do not line up with the blocks, and the numbers in them tell
    // which one went wrong.
    while (data.size() < 3 * READER_BUFFER_SIZE) {
        std::string a = std::to_string(records++);
        data += a + " b" + a + "\n";
    }
    TableReader* reader = reader_create();
    ASSERT_EQ(reader_open(reader, stream_of(data), "big.tab"), 0);
    for (int i = 0; i < records; i++) {
        std::string a = std::to_string(i);
        ASSERT_EQ(reader_read_field(reader), FIELD_MORE) << "record " << i;
        ASSERT_EQ(std::string(reader->field), a) << "record " << i;
        ASSERT_EQ(reader_read_field(reader), FIELD_LAST) << "record " << i;
        ASSERT_EQ(std::string(reader->field), "b" + a) << "record " << i;
        // i counts from 0 and records from 1, and the last field has already moved the number on:
        // after the first record it is 2.
        ASSERT_EQ(reader->record_number, static_cast<std::size_t>(i + 2));
    }
    EXPECT_EQ(reader_read_field(reader), FIELD_EOF);
    reader_delete(reader, 1);
}

TEST(TableReader, SetCharsReplacesOrKeepsClasses)
{
    // One reader goes through the three steps, and each step builds on the classes the one before
    // left behind.
    TableReader* reader = reader_create();
    ASSERT_NE(reader, nullptr);
    // Tab alone separates fields; blanks keep space and tab.
    reader_set_chars(reader, nullptr, "\\t", nullptr, nullptr, nullptr);
    // The classes are bit flags, so a character can belong to several at once: the tab separates
    // fields and is also trimmed as a blank. The comma is in no class any more, because the new
    // set replaces the old one instead of adding to it.
    EXPECT_EQ(reader->classes[(int)'\t'], CHAR_FIELD_SEP | CHAR_BLANK);
    EXPECT_EQ(reader->classes[(int)' '], CHAR_BLANK);
    EXPECT_EQ(reader->classes[(int)','], 0);
    EXPECT_EQ(reader->classes[(int)'\n'], CHAR_RECORD_SEP);
    EXPECT_EQ(split(reader, "a b\tc,d\n"), "[a b]M [c,d]L EOF");

    // An empty string empties a class: no comment characters.
    reader_set_chars(reader, nullptr, nullptr, nullptr, nullptr, "");
    EXPECT_EQ(reader->classes[(int)'#'], 0);
    EXPECT_EQ(split(reader, "#x\n"), "[#x]L EOF");

    // Escapes: ';' by octal, '|' by hex; record separator ';' only.
    reader_set_chars(reader, "\\073", "\\x7c", "", "\\\\", nullptr);
    // The backslash is the null character now, so the second field is empty. There are no blanks
    // and the newline is an ordinary character, so it stays in "b\n" up to the semicolon. The
    // comment class is still the empty one from the step before.
    EXPECT_EQ(split(reader, "a|\\|b\n;c"), "[a]M []M [b\n]L [c]L EOF");
    reader_delete(reader, 0);
}

TEST(TableReader, DecodeEscape)
{
    struct Case {
        const char* text;
        int value;
        int used;
    };
    // `used` is the number of characters taken from the text. Octal takes up to three digits, so
    // \1234 gives 0123 and leaves the 4, and \777, which is 511, is cut to 255. Hex takes up to
    // two digits; with none the result is the letter x. A byte such as 0xe9 must come back as 233,
    // not as a negative number, since -1 stands for an empty text.
    const Case cases[] = {
        {"", -1, 0},
        {"a", 'a', 1},
        {"\xe9", 0xe9, 1},
        {"\\a", 7, 2}, {"\\b", 8, 2}, {"\\f", 12, 2}, {"\\n", 10, 2},
        {"\\r", 13, 2}, {"\\t", 9, 2}, {"\\v", 11, 2},
        {"\\0", 0, 2},
        {"\\54", 054, 3},
        {"\\054", 054, 4},
        {"\\1234", 0123, 4},
        {"\\777", 0777 & 0xff, 4},
        {"\\x2c", 0x2c, 4},
        {"\\xA", 10, 3},
        {"\\xfff", 0xff, 4},
        {"\\xg", 'x', 2},
        {"\\x", 'x', 2},
        {"\\\\", '\\', 2},
        {"\\,", ',', 2},
        {"\\q", 'q', 2},
        {"\\", '\\', 1},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(decode_escape(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
}

TEST(TableReader, CreateAndOpenState)
{
    TableReader* reader = reader_create();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->file, nullptr);
    EXPECT_EQ(reader->last_result, FIELD_EOF);
    EXPECT_EQ(reader->delimiter, -1);
    EXPECT_EQ(reader->record_number, 1u);
    EXPECT_EQ(reader->field_number, 0u);
    EXPECT_EQ(reader->field[0], '\0');
    // Without a file the reader is at its end.
    EXPECT_EQ(reader_read_field(reader), FIELD_EOF);

    std::FILE* f = stream_of("a b\nc d\n");
    ASSERT_EQ(reader_open(reader, f, "first.tab"), 0);
    EXPECT_EQ(reader_read_field(reader), FIELD_MORE);
    // The delimiter is the character that ended the field just read, here the blank; after the
    // second field it is the newline.
    EXPECT_EQ(reader->delimiter, ' ');
    EXPECT_EQ(reader_read_field(reader), FIELD_LAST);
    EXPECT_EQ(reader->delimiter, '\n');
    EXPECT_EQ(reader_read_field(reader), FIELD_MORE);
    // The stream is closed in the middle of the second record, with "d" unread. The next stream
    // must not begin with it.
    EXPECT_EQ(reader_close(reader), 0);
    EXPECT_EQ(reader->file, nullptr);
    EXPECT_EQ(reader_close(reader), 0);

    // Reopening resets position and numbers and drops buffered bytes.
    f = stream_of("x\n");
    ASSERT_EQ(reader_open(reader, f, "second.tab"), 0);
    EXPECT_STREQ(reader->name, "second.tab");
    EXPECT_EQ(reader->record_number, 1u);
    EXPECT_EQ(reader->field_number, 0u);
    EXPECT_EQ(reader->last_result, FIELD_EOF);
    EXPECT_EQ(reader->delimiter, -1);
    EXPECT_EQ(reader_read_field(reader), FIELD_LAST);
    EXPECT_STREQ(reader->field, "x");
    EXPECT_EQ(reader->field_number, 1u);
    EXPECT_EQ(reader_read_field(reader), FIELD_EOF);
    EXPECT_EQ(reader->delimiter, -1);
    EXPECT_EQ(reader_delete(reader, 1), 0);
}

TEST(TableReader, StreamNames)
{
    TableReader* reader = reader_create();
    std::FILE* f = stream_of("");
    // A stream without a name is reported as unknown, except for standard input, which is
    // recognised by the stream itself.
    ASSERT_EQ(reader_open(reader, f, nullptr), 0);
    EXPECT_STREQ(reader->name, "<unknown>");
    reader_close(reader);

    ASSERT_EQ(reader_open(reader, stdin, nullptr), 0);
    EXPECT_STREQ(reader->name, "<stdin>");
    EXPECT_EQ(reader_close(reader), 0); // stdin is not closed

    // Without a stream, an empty name and a null one both select standard input. These calls
    // depend on the close above having left it open.
    ASSERT_EQ(reader_open(reader, nullptr, ""), 0);
    EXPECT_EQ(reader->file, stdin);
    EXPECT_STREQ(reader->name, "<stdin>");
    ASSERT_EQ(reader_open(reader, nullptr, nullptr), 0);
    EXPECT_EQ(reader->file, stdin);
    reader_close(reader);
    reader_delete(reader, 0);
}

TEST(TableReader, OpensNamedFileAndReportsUnopenable)
{
    TableReader* reader = reader_create();
    std::string path = std::string(TEST_DATA_DIR) + "/tablereader/sample.tab";
    ASSERT_EQ(reader_open(reader, nullptr, path.c_str()), 0);
    // Comparing the two pointers checks the address and not the text. The string passed as a name
    // must therefore live as long as the reader uses it.
    EXPECT_EQ(reader->name, path.c_str()); // not copied
    std::string out;
    // The loop relies on FIELD_MORE and FIELD_LAST being the results that are not negative; the
    // end of the file and an error both stop it.
    for (int r = reader_read_field(reader); r >= 0; r = reader_read_field(reader))
        out += std::string(reader->field) + (r == FIELD_LAST ? ";" : ",");
    EXPECT_EQ(out, "outlook,temp,play;sunny,hot,;rain,,yes;overcast,mild,no;");
    EXPECT_EQ(reader_close(reader), 0);

    std::string missing = make_temp_dir() + "/missing.tab";
    EXPECT_EQ(reader_open(reader, nullptr, missing.c_str()), ERR_OPEN);
    // The name is kept after a failed opening, so that a message can still say which file it was.
    EXPECT_STREQ(reader->name, missing.c_str());
    EXPECT_EQ(reader->file, nullptr);
    reader_delete(reader, 1);
}

TEST(TableReader, DirectoryIsRefusedWithItsReason)
{
    TableReader* reader = reader_create();
    std::string dir = std::string(TEST_DATA_DIR) + "/tablereader";
    // On Linux fopen accepts a directory for reading and only the first read fails, so the reader
    // has to detect it while opening to report it here.
    EXPECT_EQ(reader_open(reader, nullptr, dir.c_str()), ERR_OPEN);
    EXPECT_EQ(reader->open_errno, EISDIR);
    EXPECT_EQ(reader->file, nullptr);
    std::string missing = make_temp_dir() + "/missing.tab";
    EXPECT_EQ(reader_open(reader, nullptr, missing.c_str()), ERR_OPEN);
    EXPECT_EQ(reader->open_errno, ENOENT);
    reader_delete(reader, 1);
}

TEST(TableReader, ReadErrorOnDirectoryStream)
{
    TableReader* reader = reader_create();
    std::string dir = std::string(TEST_DATA_DIR) + "/tablereader";
    // A stream that is passed in is taken as it is, even if it stands for a directory, which is
    // how this test gets a read that fails.
    ASSERT_EQ(reader_open(reader, std::fopen(dir.c_str(), "rb"), dir.c_str()), 0);
    EXPECT_EQ(reader_read_field(reader), FIELD_ERROR);
    EXPECT_EQ(reader->last_result, FIELD_ERROR);
    // -2 tells a read error from the end of the file, which leaves -1.
    EXPECT_EQ(reader->delimiter, -2);
    EXPECT_EQ(reader->field_length, 0u);
    // The failure persists; it never turns into an end of file.
    EXPECT_EQ(reader_read_field(reader), FIELD_ERROR);
    // The error is still reported when the stream is closed, and the file pointer is cleared all
    // the same.
    EXPECT_NE(reader_close(reader), 0);
    EXPECT_EQ(reader->file, nullptr);

    reader_close(reader);
    ASSERT_EQ(reader_open(reader, std::fopen(dir.c_str(), "rb"), dir.c_str()), 0);
    EXPECT_EQ(reader_read_field(reader), FIELD_ERROR);
    // Deleting the reader with its stream still open must pass on the read error just as closing
    // does.
    EXPECT_NE(reader_delete(reader, 1), 0);
}

} // namespace

namespace {

// Arbitrary bytes under arbitrary classes: every call ends, fields stay
// within their bounds and the whole input is consumed.
TEST(TableReader, ArbitraryBytesAndClasses)
{
    // A small generator with a fixed seed, so that each run repeats the same sequence. The
    // unsigned arithmetic wraps by definition, and a call returns bits 16 to 23, a number from 0
    // to 255.
    unsigned seed = 7;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0xff; };
    // The null pointer keeps whatever class an earlier round left in the shared reader, so
    // combinations also build up over the rounds.
    const char* const class_sets[] = {"", "\\n", " \\t", "ab", "\\0\\xff", "\\x80 ,;", nullptr};
    TableReader* reader = reader_create();
    for (int round = 0; round < 300; round++) {
        std::string data;
        // Sizes run from 0 to 255 * 16 = 4080, with 3000 more in rounds 0, 7, 14 and so on, which
        // leaves room for fields beyond the length limit. Odd rounds use arbitrary bytes, even
        // ones draw from 12 characters that are mostly special.
        std::size_t size = next() * 16 + (round % 7 == 0 ? 3000 : 0);
        for (std::size_t i = 0; i < size; i++)
            data += static_cast<char>(round % 2 ? next() : "ab ,\t\n?#*\r\0\xff"[next() % 12]);
        auto pick = [&] { return class_sets[next() % 7]; };
        reader_set_chars(reader, pick(), pick(), pick(), pick(), pick());
        ASSERT_EQ(reader_open(reader, stream_of(data), "x.tab"), 0);
        int r = FIELD_MORE;
        std::size_t calls = 0;
        // Each field but the last uses up at least its separator, so `size` bytes hold at most
        // size + 1 fields. The condition allows size + 2 calls, one more for the end of the file;
        // a reader that fails to advance leaves the loop with a result other than FIELD_EOF.
        while (r >= 0 && calls++ <= size + 1) {
            r = reader_read_field(reader);
            ASSERT_LE(reader->field_length, static_cast<std::size_t>(MAX_FIELD_LENGTH));
            // The terminator is required even at the full length, so the field buffer needs one
            // byte more than MAX_FIELD_LENGTH.
            ASSERT_EQ(reader->field[reader->field_length], '\0');
        }
        EXPECT_EQ(r, FIELD_EOF) << "round " << round;
        reader_close(reader);
    }
    reader_delete(reader, 0);
}

} // namespace
