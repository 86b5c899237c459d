// Reading table records into an attribute set: header and data records,
// every mode bit, weights, result codes and the positioned error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "tests/support/case_names.h"
#include "tests/support/run_program.h"

namespace {

// With READ_KNOWN_ONLY a header column that names no attribute of the set is skipped; with
// READ_HEADER alone it becomes a new attribute, so cases about new columns pass READ_HEADER by
// itself.
constexpr int H = READ_HEADER | READ_KNOWN_ONLY;

// One attribute set plus a table reader over a table text named "tab.txt".
class Table {
public:
    // `atts`: blank-separated attribute names; "name:i" is an integer, "name:r"
    // a real attribute, "name{x,y}" a nominal one with the values x and y.
    Table(const std::string& atts, const std::string& text) : set_(attset_create("domains", attribute_delete))
    {
        std::istringstream in(atts);
        std::string decl;
        while (in >> decl) add_attribute(decl);
        reader_ = reader_create();
        // The text goes in with its explicit size, so zero bytes in it reach the reader. The
        // rewind is needed because the stream stands at its end after the write, and the reader
        // would find an empty table.
        std::FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        reader_open(reader_, f, "tab.txt");
    }
    ~Table()
    {
        // The attributes are not deleted one by one: the set was given attribute_delete when it
        // was created.
        reader_delete(reader_, 1);
        attset_delete(set_);
    }
    // The destructor deletes both pointers, so a copy would delete them a second time.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // first and count select attributes by index and matter to the tests that pass READ_RANGE; the
    // others leave them at 0.
    int read(int mode, int first = 0, int count = 0)
    {
        return attset_read_record(set_, reader_, mode, first, count);
    }
    // A null buffer of size 0 asks for the text in storage that the caller does not supply. The
    // std::string result copies it, so it can still be compared after further reads.
    std::string message() { return attset_error_message(set_, nullptr, 0); }

    // The instances as "a ? 3 2.5": value names, integers, reals, ? for null.
    std::string instances() const
    {
        std::string out;
        for (int i = 0; i < attset_count(set_); i++) {
            const Attribute* att = attset_att(set_, i);
            if (i > 0) out += ' ';
            char buf[64];
            // The null test has to come first: a null nominal holds NULL_NOMINAL, which is no
            // index of a value to look up. In the real branch the comma operator keeps formatting
            // and appending in one statement; %g prints 21.0 as "21" and 29.5 as "29.5".
            if (att_value_is_null(att->type, att->inst)) out += '?';
            else if (att->type == ATT_INTEGER) out += std::to_string(att->inst.i);
            else if (att->type == ATT_REAL) std::snprintf(buf, sizeof buf, "%g", att->inst.f), out += buf;
            else out += attribute_value_name(att, att->inst.n);
        }
        return out;
    }
    // Names come in the order of the set, not of the table's columns: header "A X B" read into a
    // set with A and B gives "A B X" when X is added.
    std::string names() const
    {
        std::string out;
        for (int i = 0; i < attset_count(set_); i++) out += (i ? " " : "") + std::string(attset_att(set_, i)->name);
        return out;
    }

    // For tests that look at fields of the set or configure the reader. Both stay owned by the
    // Table, so they must not be deleted by the caller.
    AttributeSet* set() { return set_; }
    TableReader* reader() { return reader_; }

private:
    // A function of its own because ASSERT_EQ leaves by a plain return, which a constructor does
    // not allow. A failed assertion ends only this call; the constructor goes on with the next
    // declaration.
    void add_attribute(const std::string& decl)
    {
        int type = ATT_NOMINAL;
        std::string name = decl, values;
        // "C:i" has its colon at the last place but one, so the type is integer and the name "C".
        // A letter other than i gives a real attribute. The size test demands at least one
        // character of name before the colon.
        if (decl.size() > 2 && decl[decl.size() - 2] == ':') {
            type = decl.back() == 'i' ? ATT_INTEGER : ATT_REAL;
            name = decl.substr(0, decl.size() - 2);
        } else if (std::size_t b = decl.find('{'); b != std::string::npos) {
            name = decl.substr(0, b);
            // Cuts off the name with its brace and the closing brace: in "A{x,y}" b is 1, so 6 - 1
            // - 2 = 3 characters from position 2 give "x,y". Values cannot contain blanks, since
            // the declarations were split at blanks.
            values = decl.substr(b + 1, decl.size() - b - 2);
        }
        Attribute* att = attribute_create(name.c_str(), type);
        std::istringstream vin(values);
        for (std::string v; std::getline(vin, v, ',');) attribute_add_value(att, v.c_str(), 0);
        // Starts as null so that an attribute which a read leaves alone shows as "?". The range
        // and mark tests rely on this when they expect "? b ?" or "x ? ?".
        att->inst.n = NULL_NOMINAL;
        ASSERT_EQ(attset_add(set_, att), 0);
    }

    AttributeSet* set_;
    TableReader* reader_;
};

// Reads a header with `header_mode` plus `data_mode` (none if 0), then data records with
// `data_mode` until a call does not return 0; gives the last result.
int read_all(Table& t, int header_mode, int data_mode, std::vector<std::string>* rows = nullptr)
{
    if (header_mode) {
        // The data flags are passed with the header too, because READ_WEIGHT changes how the
        // header is taken: its last column is then the weight and not an attribute.
        int r = t.read(header_mode | data_mode);
        if (r < 0) return r;
        // With READ_DEFAULT_HEADER the header call has already stored the first record as data. It
        // must be collected here, as the next read moves on to the second record.
        if (rows && (header_mode & READ_DEFAULT_HEADER)) rows->push_back(t.instances());
    }
    // The bound turns a table that does not end into a failed comparison with -999 instead of a
    // test that hangs.
    for (int guard = 0; guard < 1000; guard++) {
        int r = t.read(data_mode);
        // The end of the table (1) and an error (negative) both stop the loop before the push, so
        // rows holds only records that were read completely.
        if (r != 0) return r;
        if (rows) rows->push_back(t.instances());
    }
    return -999;
}

// One faulty table and the failure expected from it. The text is a std::string and not a char
// pointer so that it can hold zero bytes; a header_mode of 0 means that the first record is data
// already.
struct ErrorCase {
    const char* what;
    const char* atts;
    std::string text;
    int header_mode;
    int data_mode;
    int code;
    const char* message;
};

// GoogleTest finds this overload through the argument's namespace and prints the description when
// a case fails, in place of the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// A table text that may hold zero bytes.
template <std::size_t N>
std::string raw(const char (&text)[N])
{
    // The size is given because construction from a plain pointer would stop at the first zero
    // byte; N - 1 leaves out the terminator of the literal. "A\n1\0002\n" gives 6 bytes: the octal
    // escape takes three digits, so the 2 after it is a character of its own.
    return std::string(text, N - 1);
}

class ReadErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadErrorTest, ReportsCodeAndPosition)
{
    const ErrorCase& c = GetParam();
    Table t(c.atts, c.text);
    EXPECT_EQ(read_all(t, c.header_mode, c.data_mode), c.code);
    // The code must be stored in the set as well as returned, since the message is made from the
    // set alone.
    EXPECT_EQ(t.set()->error_code, c.code);
    EXPECT_EQ(t.message(), c.message);
}

const int W = READ_WEIGHT;
// Positions read as record(field), both from 1; without quoted line breaks the record number is
// the line number, comment lines included. For a wrong field count the field is the last one
// taken: "a b" for three attributes gives (2), "a b c d" gives (3). Errors in an attribute's value
// name the attribute and what it accepts, while bad header names and weights get the shorter
// "invalid attribute value" text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadErrorTest,
    ::testing::Values(
        ErrorCase{"duplicate", "A B", "A B A\n", H, 0, ERR_DUPLICATE_ATTRIBUTE,
                  "tab.txt:1(3): duplicate attribute 'A'"},
        ErrorCase{"duplicate new column", "", "x y x\n", READ_HEADER, 0, ERR_DUPLICATE_ATTRIBUTE,
                  "tab.txt:1(3): duplicate attribute 'x'"},
        ErrorCase{"missing", "A B C", "C A\n", H, 0, ERR_MISSING_ATTRIBUTE,
                  "tab.txt:1(2): missing attribute 'B'"},
        ErrorCase{"empty field", "A B", "A,,B\n", H, 0, ERR_EMPTY_FIELD,
                  "tab.txt:1(2): field/column is empty"},
        ErrorCase{"empty last header field", "A B", "A,B,\n", H, 0, ERR_EMPTY_FIELD,
                  "tab.txt:1(3): field/column is empty"},
        ErrorCase{"empty line as header", "A B", "\nA B\n", H, 0, ERR_MISSING_ATTRIBUTE,
                  "tab.txt:1(1): missing attribute 'A'"},
        ErrorCase{"empty file with header", "A B", "", H, 0, ERR_MISSING_ATTRIBUTE,
                  "tab.txt:1(1): missing attribute 'A'"},
        ErrorCase{"too few fields", "A B C", "A B C\na b c\na b\n", H, 0, ERR_FIELD_COUNT,
                  "tab.txt:3(2): wrong number of fields/columns"},
        ErrorCase{"too many fields", "A B C", "A B C\na b c d\n", H, 0, ERR_FIELD_COUNT,
                  "tab.txt:2(3): wrong number of fields/columns"},
        ErrorCase{"too few without header", "A B C", "a b\n", 0, 0, ERR_FIELD_COUNT,
                  "tab.txt:1(2): wrong number of fields/columns"},
        ErrorCase{"no attributes, one field", "", "x\n", 0, 0, ERR_FIELD_COUNT,
                  "tab.txt:1(1): wrong number of fields/columns"},
        ErrorCase{"value not in fixed domain", "A{x,y} B{1,2}", "A B\nx 1\nz 2\n", H, READ_FIXED_VALUES,
                  ERR_INVALID_VALUE, "tab.txt:3(1): invalid value 'z' for attribute A (declared: x, y)"},
        ErrorCase{"null with no nulls", "A B C", "A B C\na ? c\n", H, READ_NO_NULLS, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid value '' for attribute B (declared: no values)"},
        ErrorCase{"bad integer in last field", "A B:i", "A B\na 1\na 1.5\n", H, 0, ERR_INVALID_VALUE,
                  "tab.txt:3(2): invalid value '1.5' for attribute B (declared: integers)"},
        ErrorCase{"bad real at end of file", "A:r", "A\n1\nnan", H, 0, ERR_INVALID_VALUE,
                  "tab.txt:3(1): invalid value 'nan' for attribute A (declared: real numbers)"},
        ErrorCase{"after comment lines", "A B:i C", "# c\nA B C\n# c\n1 2 3\n# c\n# d\n4 x 6\n", H, 0,
                  ERR_INVALID_VALUE, "tab.txt:7(2): invalid value 'x' for attribute B (declared: integers)"},
        ErrorCase{"weight field missing", "A B", "A B w\na b\n", H, W, ERR_FIELD_COUNT,
                  "tab.txt:2(2): wrong number of fields/columns"},
        ErrorCase{"weight field empty", "A B", "A B w\na b ?\n", H, W, ERR_UNKNOWN_WEIGHT,
                  "tab.txt:2(3): unknown weight (the weight field must hold a number)"},
        ErrorCase{"weight not a number", "A B", "A B w\na b 1\na b x\n", H, W, ERR_INVALID_VALUE,
                  "tab.txt:3(3): invalid attribute value 'x'"},
        ErrorCase{"weight nan", "A", "A w\na nan\n", H, W, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid attribute value 'nan'"},
        ErrorCase{"weight inf", "A", "A w\na inf\n", H, W, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid attribute value 'inf'"},
        ErrorCase{"weight beyond the double range", "A", "A w\na 1e309\n", H, W, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid attribute value '1e309'"},
        ErrorCase{"negative weight refused", "A B", "A B w\na b -1\n", H, W | READ_NONNEG_WEIGHT,
                  ERR_INVALID_VALUE, "tab.txt:2(3): invalid attribute value '-1'"},
        ErrorCase{"field after weight", "A B", "A B w\na b 1 2\n", H, W, ERR_FIELD_COUNT,
                  "tab.txt:2(3): wrong number of fields/columns"},
        ErrorCase{"first record weight invalid", "1 2", "a b x\nc d 1\n", H | READ_DEFAULT_HEADER | W, W,
                  ERR_INVALID_VALUE, "tab.txt:1(3): invalid attribute value 'x'"},
        ErrorCase{"first record weight negative", "1 2", "a b -2\n",
                  H | READ_DEFAULT_HEADER | W | READ_NONNEG_WEIGHT, W, ERR_INVALID_VALUE,
                  "tab.txt:1(3): invalid attribute value '-2'"},
        ErrorCase{"default header, unknown numbers", "A", "a\n", H | READ_DEFAULT_HEADER, 0,
                  ERR_MISSING_ATTRIBUTE, "tab.txt:1(1): missing attribute 'A'"},
        ErrorCase{"default header, bad value", "1:i 2", "x y\n", READ_DEFAULT_HEADER, 0, ERR_INVALID_VALUE,
                  "tab.txt:1(1): invalid value 'x' for attribute 1 (declared: integers)"},
        // A zero byte makes a field invalid instead of cutting it short, and
        // the message shows the field's bytes escaped where they are control
        // characters or not UTF-8.
        ErrorCase{"zero byte in a value", "A B", raw("A B\na b\nx\0y b\n"), H, 0, ERR_INVALID_VALUE,
                  "tab.txt:3(1): invalid value 'x\\x00y' for attribute A (declared: a)"},
        ErrorCase{"zero byte first in a value", "A B", raw("A B\na \0\n"), H, 0, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid value '\\x00' for attribute B (declared: no values)"},
        ErrorCase{"zero byte in an integer", "A:i", raw("A\n1\0002\n"), H, 0, ERR_INVALID_VALUE,
                  "tab.txt:2(1): invalid value '1\\x002' for attribute A (declared: integers)"},
        ErrorCase{"zero byte in a header name", "A B", raw("A B\0\n"), H, 0, ERR_INVALID_VALUE,
                  "tab.txt:1(2): invalid attribute value 'B\\x00'"},
        ErrorCase{"zero byte in a weight", "A", raw("A w\na 1\0\n"), H, W, ERR_INVALID_VALUE,
                  "tab.txt:2(2): invalid attribute value '1\\x00'"},
        ErrorCase{"escape sequence in a value", "A{x,y}", "A\nx\n\x1b[2J\n", H, READ_FIXED_VALUES,
                  ERR_INVALID_VALUE, "tab.txt:3(1): invalid value '\\x1b[2J' for attribute A (declared: x, y)"},
        ErrorCase{"UTF-8 and invalid bytes in a value", "A{x}", "A\ncaf\xc3\xa9\xff\xc3\n", H,
                  READ_FIXED_VALUES, ERR_INVALID_VALUE,
                  "tab.txt:2(1): invalid value 'caf\xc3\xa9\\xff\\xc3' for attribute A (declared: x)"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return case_name(info.param.what); });

TEST(ReadRecordTest, HeaderThenDataRecords)
{
    // The header order differs from the set's: fields 1, a, b of the columns C, A, B must come out
    // as "a b 1". The last record has no line end and must still be read.
    Table t("A B C:i", "C A B\n1 a b\n? b a\n3 a ?");
    std::vector<std::string> rows;
    EXPECT_EQ(read_all(t, H, 0, &rows), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"a b 1", "b a ?", "a ? 3"}));
    EXPECT_EQ(t.set()->colcnt, 3);
    // Without READ_WEIGHT each record counts once.
    EXPECT_EQ(t.set()->record_weight, 1.0);
    EXPECT_EQ(t.read(0), 1); // the table stays ended
    EXPECT_EQ(t.message(), "no error");
}

TEST(ReadRecordTest, UnknownColumnIsSkippedWithKnownOnly)
{
    Table t("A B", "A X B\n1 2 3\n");
    std::vector<std::string> rows;
    EXPECT_EQ(read_all(t, H, 0, &rows), 1);
    // The 2 under X is dropped, yet its field still counts, so 3 reaches B and the record is not
    // taken as too long.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 3"}));
    EXPECT_EQ(t.names(), "A B");
}

TEST(ReadRecordTest, UnknownColumnBecomesANominalAttribute)
{
    Table t("A B", "A X B\n1 2 3\n");
    std::vector<std::string> rows;
    EXPECT_EQ(read_all(t, READ_HEADER, 0, &rows), 1);
    EXPECT_EQ(t.names(), "A B X");
    // X is appended after A and B, so its value 2 is printed last although it is the middle field.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 3 2"}));
}

TEST(ReadRecordTest, ValuesOutsideADomainAreAddedUnlessFixed)
{
    Table t("A{x,y}", "A\nz\nx\n");
    EXPECT_EQ(read_all(t, H, 0), 1);
    const Attribute* a = attset_att(t.set(), 0);
    // x and y have the indices 0 and 1, z gets the next free one, 2, and the x of the second
    // record is found again instead of being added.
    EXPECT_EQ(attribute_value_count(a), 3);
    EXPECT_EQ(attribute_find_value(a, "z"), 2);
}

TEST(ReadRecordTest, Weights)
{
    // Weights keep double precision and the finite double range.
    Table t("A B", "A B cnt\na b 2.5\na b -1\nb a 0\na a 16777217\nb b 0.1\na b 1e39\n");
    ASSERT_EQ(t.read(H | W), 0);
    // The third column, cnt, is taken as the weight and is not counted among the mapped columns.
    EXPECT_EQ(t.set()->colcnt, 2);
    // The values show up a detour through float: 16777217 is 2^24 + 1, which float rounds to
    // 16777216, 0.1 would come back changed, and 1e39 is beyond float's range. The comparison
    // below is therefore exact. The -1 is accepted because READ_NONNEG_WEIGHT is not set.
    const double expected[] = {2.5, -1.0, 0.0, 16777217.0, 0.1, 1e39};
    for (double w : expected) {
        ASSERT_EQ(t.read(W), 0);
        EXPECT_EQ(t.set()->record_weight, w);
    }
    EXPECT_EQ(t.read(W), 1);
}

TEST(ReadRecordTest, DefaultHeaderCreatesNumberedAttributesAndKeepsTheFirstRecord)
{
    Table t("", "a b\nc d\n");
    std::vector<std::string> rows;
    EXPECT_EQ(read_all(t, READ_DEFAULT_HEADER | READ_HEADER, 0, &rows), 1);
    // The names are the field numbers, as the first line holds data; that line must come back as
    // the first row.
    EXPECT_EQ(t.names(), "1 2");
    EXPECT_EQ(rows, (std::vector<std::string>{"a b", "c d"}));
}

TEST(ReadRecordTest, DefaultHeaderReadsTheFirstRecordsWeight)
{
    Table t("1 2", "a b 3\nc d 0.5\n");
    // The set already has the attributes 1 and 2, which READ_KNOWN_ONLY needs here. The third
    // field must be read as the weight and not looked up as an attribute named 3.
    ASSERT_EQ(t.read(H | READ_DEFAULT_HEADER | W), 0);
    EXPECT_EQ(t.instances(), "a b");
    EXPECT_EQ(t.set()->record_weight, 3.0f);
    EXPECT_EQ(t.set()->colcnt, 2);
    ASSERT_EQ(t.read(W), 0);
    EXPECT_EQ(t.instances(), "c d");
    EXPECT_EQ(t.set()->record_weight, 0.5f);
    EXPECT_EQ(t.read(W), 1);
}

TEST(ReadRecordTest, DefaultHeaderOnAnEmptyTable)
{
    Table empty_set("", "");
    // With nothing in the table and no attribute waiting for a column, this is simply the end of
    // the table. The set below has an attribute, and its missing column makes the same empty text
    // an error.
    EXPECT_EQ(empty_set.read(READ_DEFAULT_HEADER), 1);
    Table with_atts("1", "");
    EXPECT_EQ(with_atts.read(READ_DEFAULT_HEADER | READ_KNOWN_ONLY), ERR_MISSING_ATTRIBUTE);
}

TEST(ReadRecordTest, DataWithoutHeaderFeedsAttributesInOrder)
{
    Table t("A B", "a b\n\nb a,\n");
    EXPECT_EQ(t.read(0), 0);
    EXPECT_EQ(t.instances(), "a b");
    // One empty field does not fit two attributes. An empty line in the data is thus neither
    // skipped nor taken as the end of the table.
    EXPECT_EQ(t.read(0), ERR_FIELD_COUNT); // the empty line is one empty field
    Table u("A B", "a b\nb a");
    std::vector<std::string> rows;
    EXPECT_EQ(read_all(u, 0, 0, &rows), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"a b", "b a"}));
    Table v("A B C", "a b,");
    EXPECT_EQ(v.read(0), 0); // the end of the file after "," is an empty last field
    // An empty field in a data record is read as null, whereas in a header it is an error.
    EXPECT_EQ(v.instances(), "a b ?");
}

TEST(ReadRecordTest, EmptyTableAndEmptySet)
{
    Table t("A", "");
    // An empty file has no record at all, unlike an empty line, which would be one record with one
    // empty field.
    EXPECT_EQ(t.read(0), 1);
    Table u("", "");
    EXPECT_EQ(u.read(0), 1);
}

TEST(ReadRecordTest, RangeLimitsTheAttributesRead)
{
    Table t("A B C", "A B C\na b c\n");
    // First 1 and count 1 select B alone. The columns of A and C are present but their fields are
    // passed over, so both keep the null they started with.
    ASSERT_EQ(t.read(H | READ_RANGE, 1, 1), 0);
    ASSERT_EQ(t.read(READ_RANGE, 1, 1), 0);
    EXPECT_EQ(t.instances(), "? b ?");
    // Out-of-range attributes need no column; the count is cut to the set.
    Table u("A B C", "C B\nc b\n");
    ASSERT_EQ(u.read(H | READ_RANGE, 1, 5), 0);
    ASSERT_EQ(u.read(READ_RANGE, 1, 5), 0);
    // The range 1 with count 5 ends at C, the last attribute. A has no column, and that is no
    // error because it lies outside the range.
    EXPECT_EQ(u.instances(), "? b c");
}

TEST(ReadRecordTest, MarkedOnly)
{
    Table t("A B C", "A C\nx y\n");
    // One attribute for each sign: A is positive and has to have a column, B is zero and may lack
    // one, C is negative and is ignored although the table has a column for it.
    const int marks[] = {1, 0, -1};
    for (int i = 0; i < 3; i++) attset_att(t.set(), i)->mark = marks[i];
    ASSERT_EQ(t.read(H | READ_MARKED_ONLY), 0);
    EXPECT_EQ(attset_att(t.set(), 1)->mark, -1); // unmarked and absent: excluded
    EXPECT_EQ(t.set()->colmap[1], -1);           // negative mark: column ignored
    ASSERT_EQ(t.read(READ_MARKED_ONLY), 0);
    EXPECT_EQ(t.instances(), "x ? ?");

    Table u("A B", "B\nb\n");
    // With a positive mark on both, A is required, and a header holding only B must fail.
    attset_mark_all(u.set(), 1);
    EXPECT_EQ(u.read(H | READ_MARKED_ONLY), ERR_MISSING_ATTRIBUTE);
    EXPECT_EQ(u.message(), "tab.txt:1(1): missing attribute 'A'");
}

TEST(ReadRecordTest, ColumnMapGrowsWithTheHeader)
{
    std::string atts, header;
    for (int i = 0; i < 40; i++) {
        atts += " a" + std::to_string(i);
        header += " a" + std::to_string(i);
    }
    // The names were joined with a blank in front of each, so the first character of the header is
    // cut off. The attribute list keeps its leading blank, which the stream extraction skips.
    Table t(atts, header.substr(1) + "\n");
    ASSERT_EQ(t.read(H), 0);
    EXPECT_EQ(t.set()->colcnt, 40);
    for (int i = 0; i < 40; i++) EXPECT_EQ(t.set()->colmap[i], i);
}

TEST(ReadRecordTest, NoReaderDiscardsTheColumnMap)
{
    Table t("A B", "B A\nb a\n");
    ASSERT_EQ(t.read(H), 0);
    // A null reader means that nothing is read: the call only releases the map built by the
    // header, and count, capacity and pointer all return to their empty state.
    EXPECT_EQ(attset_read_record(t.set(), nullptr, 0, 0, 0), 0);
    EXPECT_EQ(t.set()->colcnt, 0);
    EXPECT_EQ(t.set()->colcap, 0);
    EXPECT_EQ(t.set()->colmap, nullptr);
}

TEST(ReadRecordTest, RemovingAnAttributeDiscardsTheColumnMap)
{
    Table t("A B", "B A\nb\n");
    ASSERT_EQ(t.read(H), 0);
    // The header mapped column 0 to attribute 1 and column 1 to attribute 0. Removing A moves B
    // from index 1 to 0, so the old map would point at the wrong attributes. The removed attribute
    // belongs to the caller, who deletes it.
    attribute_delete(attset_remove(t.set(), 0));
    EXPECT_EQ(t.set()->colcnt, 0);
    EXPECT_EQ(t.read(0), 0); // field 0 now feeds attribute 0 (B)
    EXPECT_EQ(t.instances(), "b");
}

TEST(ReadRecordTest, ReadErrorNamesTheFile)
{
    // Built without the Table class, which would put its own temporary file behind the reader and
    // name it "tab.txt".
    std::string dir = make_temp_dir();
    AttributeSet* set = attset_create("s", attribute_delete);
    attset_add(set, attribute_create("A", ATT_NOMINAL));
    TableReader* reader = reader_create();
    // A stream on a directory opens but fails to read.
    ASSERT_EQ(reader_open(reader, std::fopen(dir.c_str(), "rb"), dir.c_str()), 0);
    EXPECT_EQ(attset_read_record(set, reader, H, 0, 0), ERR_READ);
    EXPECT_EQ(std::string(attset_error_message(set, nullptr, 0)), "read error on file " + dir);
    // The failure is lasting: another read on the same reader reports it again and does not pass
    // it off as the end of the table.
    EXPECT_EQ(attset_read_record(set, reader, 0, 0, 0), ERR_READ);
    reader_delete(reader, 1);
    attset_delete(set);
}

TEST(ReadRecordTest, FixtureWithCommentsAndCarriageReturns)
{
    Table t("outlook{sunny,overcast,rain} temp:r humidity:i play{yes,no}", read_file(TEST_DATA_DIR "/attset/weather.tab"));
    std::vector<std::string> rows;
    // READ_FIXED_VALUES is what makes "maybe" an error; without it the word would be added to the
    // values of play. The three records before it must have been collected.
    EXPECT_EQ(read_all(t, H, READ_FIXED_VALUES | W, &rows), ERR_INVALID_VALUE);
    EXPECT_EQ(rows, (std::vector<std::string>{"sunny 29.5 85 no", "overcast ? 86 yes", "rain 21 ? yes"}));
    EXPECT_EQ(t.set()->record_weight, 2.0f);
    EXPECT_EQ(t.message(), "tab.txt:9(4): invalid value 'maybe' for attribute play (declared: yes, no)");
}

TEST(ReadRecordTest, CsvRecordsAndTheirErrors)
{
    // Quoted header names and values; positions count records, not lines.
    Table t("", "\"a b\",\"c\"\n\"x\ny\",NA\n\"p,q\",\"r\n");
    // The constructor has only opened the table, so the quoting and the null word can still be set
    // here, before the first record is read.
    reader_set_csv(t.reader());
    ASSERT_EQ(reader_set_null_words(t.reader(), "NA"), 0);
    ASSERT_EQ(t.read(READ_HEADER), 0);
    EXPECT_EQ(t.names(), "a b c");
    ASSERT_EQ(t.read(0), 0);
    EXPECT_EQ(t.instances(), "x\ny ?");
    EXPECT_EQ(t.read(0), ERR_OPEN_QUOTE);
    EXPECT_EQ(t.message(), "tab.txt:3(2): quoted field not closed before the end of the file");
}

TEST(ReadRecordTest, UnnamedColumnsSkipped)
{
    // A row-name column without a name, as R and pandas write it.
    Table t("", ",a,,b,w\n1,x,p,y,2\n");
    ASSERT_EQ(t.read(READ_HEADER | READ_SKIP_UNNAMED | READ_WEIGHT), 0);
    // Columns 1 and 3 have no name and are skipped, w is the weight, so a and b remain. Of the
    // record 1,x,p,y,2 the fields x and y are stored and 2 becomes the weight.
    EXPECT_EQ(t.names(), "a b");
    ASSERT_EQ(t.read(READ_WEIGHT), 0);
    EXPECT_EQ(t.instances(), "x y");
    EXPECT_EQ(t.set()->record_weight, 2.0f);
    // An empty line is still a header without columns.
    Table e("a", "\n");
    EXPECT_EQ(e.read(READ_HEADER | READ_SKIP_UNNAMED), ERR_MISSING_ATTRIBUTE);
    // The same kind of header without READ_SKIP_UNNAMED is refused because of its empty name.
    Table plain("", ",a\n");
    EXPECT_EQ(plain.read(READ_HEADER), ERR_EMPTY_FIELD);
}

TEST(ErrorMessageTest, TableOfTexts)
{
    AttributeSet* set = attset_create("s", attribute_delete);
    // Zero and positive codes are no errors, and negative codes without a text of their own share
    // one message. The file messages end after the blank because no file name has been recorded in
    // this set.
    struct { int code; const char* text; } rows[] = {
        {0, "no error"}, {1, "no error"}, {7, "no error"}, {-1, "not enough memory"},
        {-2, "cannot open file "}, {-4, "write error on file "},
        {-5, "double assignment of standard input"}, {ERR_UNKNOWN_OPTION, "unknown error"},
        {ERR_OPTION_VALUE, "unknown error"},
        {-24, "unknown error"}, {-1000, "unknown error"},
    };
    for (const auto& r : rows) {
        // The code is set by hand, without a read: the message is worked out from the set's state
        // when it is asked for.
        set->error_code = r.code;
        EXPECT_STREQ(attset_error_message(set, nullptr, 0), r.text) << r.code;
    }
    attset_delete(set);
}

TEST(ErrorMessageTest, CutToTheBuffer)
{
    Table t("A B", "A B A\n");
    ASSERT_EQ(t.read(H), ERR_DUPLICATE_ATTRIBUTE);
    const std::string full = "tab.txt:1(3): duplicate attribute 'A'";
    // The size includes the terminating zero, so size 5 leaves "tab." and size 1 an empty string.
    // The position part "tab.txt:1(3): " has 14 characters: size 15 cuts right behind it, size 16
    // keeps one letter more, and 100 holds the whole text.
    for (std::size_t size : {1u, 5u, 15u, 16u, 30u, 100u}) {
        char buf[128];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(attset_error_message(t.set(), buf, size), buf);
        EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << size;
        // The byte just past the given size must still hold the filler, which shows that nothing
        // was written beyond the buffer.
        EXPECT_EQ(buf[size], 'Z');
    }
}

TEST(ErrorMessageTest, LongFieldTextIsCutToTheInternalBuffer)
{
    std::string name(2000, 'n');
    Table t("A", "A\n" + name + "\n");
    ASSERT_EQ(t.read(H), 0);
    // A nominal attribute takes the 2000 letters as a new value; READ_NO_NULLS refuses nulls and
    // not long fields.
    ASSERT_EQ(t.read(READ_NO_NULLS), 0);
    std::string msg = t.message();
    EXPECT_EQ(msg, "no error");
    Table u("A:i", "A\n" + name + "\n");
    ASSERT_EQ(u.read(H), 0);
    ASSERT_EQ(u.read(0), ERR_INVALID_VALUE);
    msg = u.message();
    // Only the first 1024 of the 2000 letters are quoted, and the text behind them must survive,
    // so the field is cut and not the finished message.
    EXPECT_EQ(msg, "tab.txt:2(1): invalid value '" + name.substr(0, 1024) + "' for attribute A (declared: integers)");
    EXPECT_LT(msg.size(), ATTSET_MESSAGE_SIZE);
}

} // namespace
