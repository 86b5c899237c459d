// Result output: numbers that read back as the same doubles, strings escaped
// so that Python's json and csv modules read back what was written, and TSV
// records with the same number of fields on every line.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "modelkit/output.h"
#include "tests/support/run_program.h"

namespace {

// The writers are checked in two ways: against literal texts, and by passing their output to
// Python and comparing what it parsed. number() formats one double for the number tests, while
// written() captures whatever a callback sends to a stream. write_records() is the callback shared
// by the JSON test and the first TSV test, so both formats face the same records. A record is
// begun, given its fields in the order of the header's keys, and ended. The expected texts repeat
// the index arithmetic of write_records(), so the two must change together.
std::string number(double v)
{
    char buf[OUT_NUMBER_SIZE];
    int n = out_number_text(buf, v);
    // The returned length leaves out the terminating zero. A mismatch is reported, but the text
    // still goes back to the caller for its own comparison.
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

TEST(Output, FormatNames)
{
    EXPECT_EQ(out_format_code("text"), OUT_TEXT);
    EXPECT_EQ(out_format_code("tsv"), OUT_TSV);
    EXPECT_EQ(out_format_code("json"), OUT_JSON);
    // The match is exact: another case, a trailing space, a longer word and the empty string all
    // give -1.
    for (const char* bad : {"", "TSV", "jsonl", "tsv ", "csv"}) EXPECT_EQ(out_format_code(bad), -1) << bad;
}

TEST(Output, NumbersInTheirShortestForm)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(number(0.1), "0.1");
    EXPECT_EQ(number(-18906843.47), "-18906843.47");
    EXPECT_EQ(number(3), "3");
    EXPECT_EQ(number(0.0), "0");
    // 0.0 and -0.0 compare equal, so the sign has to come from the sign bit; the bitwise round
    // trip below depends on it.
    EXPECT_EQ(number(-0.0), "-0");
    EXPECT_EQ(number(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(number(1e300 * 10), "1e+301");
    EXPECT_EQ(number(DBL_MAX), "1.7976931348623157e+308");
    EXPECT_EQ(number(5e-324), "5e-324");
    EXPECT_EQ(number(nan), "nan");
    // The sign of a NaN is dropped, while that of an infinity is kept.
    EXPECT_EQ(number(-nan), "nan");
    EXPECT_EQ(number(inf), "inf");
    EXPECT_EQ(number(-inf), "-inf");
}

TEST(Output, EveryFiniteDoubleReadsBackBitForBit)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; i++) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits spread the values over all exponents, subnormals included. About one pattern
        // in 2048 has all exponent bits set, which is an infinity or a NaN, and is skipped.
        if (!std::isfinite(v)) continue;
        std::string text = number(v);
        double back = std::strtod(text.c_str(), nullptr);
        // Comparing bytes instead of using == also tells 0 from -0.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    }
}

// Writes records through fn into a string.
template <typename Fn>
std::string written(Fn fn)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    fn(f);
    // The stream sets data and size only when flushed or closed, so the close must come before the
    // string is built. The buffer is then the caller's to free.
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

// The order matters: the first two names are the ones that fill the lists and pairs, and the JSON
// test spells out one line per name in this order. Among the names are bytes that are not UTF-8: a
// lone 0xff, a lead byte cut off at the end, and an encoded surrogate.
const char* const NAMES[] = {
    "plain",       "tab\there", "quote\"d",       "back\\slash", "new\nline", "cr\rhere",
    "ctrl\x01\x1f", "caf\xc3\xa9", "bad\xff byte", "cut \xc3",   "sur\xed\xa0\x80", "",
    "comma,name",  "\"",        "\xf0\x9f\x98\x80",
};
const int NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

// The remainder keeps any index from 0 up within the array. The unused first parameter is the
// context pointer, null in these tests.
const char* name_item(const void*, int i) { return NAMES[i % NAME_COUNT]; }

// One record per name: the name, a list and a pair list of names, numbers.
void write_records(std::FILE* f, int format)
{
    const char* keys[] = {"name", "list", "pairs", "value", "count"};
    // For TSV this is the line of column names. For JSON it adds nothing, as the expected output
    // begins with the first record.
    out_header(f, format, keys, 5);
    const double values[] = {0.1, std::nan(""), -std::numeric_limits<double>::infinity(), 1e-300, -0.0};
    for (int i = 0; i < NAME_COUNT; i++) {
        OutRecord rec;
        out_begin(&rec, f, format);
        out_text(&rec, "name", NAMES[i]);
        // List lengths cycle through 0, 1, 2 and pair counts through 0, 1, so empty fields occur
        // too. Record 5 has two names, one pair, the value 0.1 and the count 2.
        out_list(&rec, "list", i % 3, name_item, nullptr);
        out_pair_list(&rec, "pairs", i % 2, name_item, nullptr);
        out_number(&rec, "value", values[i % 5]);
        out_int(&rec, "count", i - 3);
        out_end(&rec);
    }
}

// Runs python3 on a script with the given standard input.
ProgramResult python(const std::string& script, const std::string& input)
{
    // The script travels as an argument, which leaves standard input free for the data.
    return run_program("/usr/bin/env", "env", {"python3", "-c", script}, input);
}

TEST(Output, JsonLinesParseWithPythonsJsonModule)
{
    // The script splits at newline bytes only, so an unescaped newline in a name would break its
    // record into two unparsable pieces. The [:-1] drops the empty piece after the last newline.
    std::string json = written([](std::FILE* f) { write_records(f, OUT_JSON); });
    // Each line is parsed on its own; ascii output makes every escape visible.
    ProgramResult r = python(
        "import sys, json\n"
        "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "    print(json.dumps(json.loads(line), ensure_ascii=True))\n",
        json);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"name\": \"plain\", \"list\": [], \"pairs\": [], \"value\": 0.1, \"count\": -3}\n"
              "{\"name\": \"tab\\there\", \"list\": [\"plain\"], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": null, \"count\": -2}\n"
              "{\"name\": \"quote\\\"d\", \"list\": [\"plain\", \"tab\\there\"], \"pairs\": [], \"value\": null, \"count\": -1}\n"
              "{\"name\": \"back\\\\slash\", \"list\": [], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": 1e-300, \"count\": 0}\n"
              "{\"name\": \"new\\nline\", \"list\": [\"plain\"], \"pairs\": [], \"value\": -0.0, \"count\": 1}\n"
              "{\"name\": \"cr\\rhere\", \"list\": [\"plain\", \"tab\\there\"], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": 0.1, \"count\": 2}\n"
              "{\"name\": \"ctrl\\u0001\\u001f\", \"list\": [], \"pairs\": [], \"value\": null, \"count\": 3}\n"
              "{\"name\": \"caf\\u00e9\", \"list\": [\"plain\"], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": null, \"count\": 4}\n"
              "{\"name\": \"bad\\u00ff byte\", \"list\": [\"plain\", \"tab\\there\"], \"pairs\": [], \"value\": 1e-300, \"count\": 5}\n"
              "{\"name\": \"cut \\u00c3\", \"list\": [], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": -0.0, \"count\": 6}\n"
              "{\"name\": \"sur\\u00ed\\u00a0\\u0080\", \"list\": [\"plain\"], \"pairs\": [], \"value\": 0.1, \"count\": 7}\n"
              "{\"name\": \"\", \"list\": [\"plain\", \"tab\\there\"], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": null, \"count\": 8}\n"
              "{\"name\": \"comma,name\", \"list\": [], \"pairs\": [], \"value\": null, \"count\": 9}\n"
              "{\"name\": \"\\\"\", \"list\": [\"plain\"], \"pairs\": [[\"plain\", \"tab\\there\"]], \"value\": 1e-300, \"count\": 10}\n"
              "{\"name\": \"\\ud83d\\ude00\", \"list\": [\"plain\", \"tab\\there\"], \"pairs\": [], \"value\": -0.0, \"count\": 11}\n");
}

TEST(Output, TsvReadsBackWithPythonsCsvModule)
{
    // Latin-1 maps each byte to one character and back, so invalid UTF-8 survives the reading, and
    // newline='' leaves line ends inside quoted fields to the csv module. Hex in the first column
    // keeps names with line breaks on one output line.
    std::string tsv = written([](std::FILE* f) { write_records(f, OUT_TSV); });
    // The fields as read, with their count; names as the bytes' hex.
    ProgramResult r = python(
        "import sys, csv, io\n"
        "text = io.TextIOWrapper(sys.stdin.buffer, encoding='latin-1', newline='')\n"
        "for row in csv.reader(text, delimiter='\\t'):\n"
        "    print(len(row), '|'.join(f.encode('latin-1').hex() if i == 0 else f for i, f in enumerate(row)))\n",
        tsv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "5 6e616d65|list|pairs|value|count\n";
    // These are the values of write_records() as TSV shows them, in the same order.
    const char* values[] = {"0.1", "nan", "-inf", "1e-300", "-0"};
    for (int i = 0; i < NAME_COUNT; i++) {
        std::string hex;
        for (const char* s = NAMES[i]; *s; s++) {
            char b[3];
            // Without the cast a signed char 0xc3 would print as ffffffc3, cut to "ff" by the
            // three-byte buffer.
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*s));
            hex += b;
        }
        std::string list;
        // At most the first two names appear here, and neither holds a comma, quote or arrow, so
        // no quoting within the list is expected.
        for (int j = 0; j < i % 3; j++) list += (j ? "," : "") + std::string(NAMES[j]);
        std::string pairs = i % 2 ? "plain->tab\there" : "";
        want += "5 " + hex + "|" + list + "|" + pairs + "|" + values[i % 5] + "|" + std::to_string(i - 3) + "\n";
    }
    EXPECT_EQ(r.out, want);
}

// Names that a list's separators would cut, or that hold a quote, are
// quoted within the list: the conditions' field, read as one CSV
// record, gives the names back; an edge list splits at the commas and
// arrows outside quotes.
const char* const LIST_NAMES[] = {"a,b", "\"q", "x->y", "plain", "in\"side", "tab\tname"};
// There is no remainder here, so a caller may ask for six items at most: a list of 6 or 3 pairs.
const char* list_name(const void*, int i) { return LIST_NAMES[i]; }

TEST(Output, TsvListsReadBack)
{
    std::string tsv = written([](std::FILE* f) {
        const char* keys[] = {"list", "pairs"};
        out_header(f, OUT_TSV, keys, 2);
        OutRecord rec;
        out_begin(&rec, f, OUT_TSV);
        out_list(&rec, "list", 6, list_name, nullptr);
        // Pair p takes items 2p and 2p+1, so three pairs use up all six names.
        out_pair_list(&rec, "pairs", 3, list_name, nullptr);
        out_end(&rec);
    });
    // Two layers of quoting are stacked. The name "q with its leading quote becomes """q" in the
    // list, and the field's own quoting doubles those quotes again. x->y is quoted only among the
    // pairs, where the arrow separates; a tab needs just the outer quotes.
    EXPECT_EQ(tsv, "list\tpairs\n"
                   "\"\"\"a,b\"\",\"\"\"\"\"\"q\"\",x->y,plain,\"\"in\"\"\"\"side\"\",tab\tname\"\t"
                   "\"\"\"a,b\"\"->\"\"\"\"\"\"q\"\",\"\"x->y\"\"->plain,\"\"in\"\"\"\"side\"\"->tab\tname\"\n");
    // DictReader undoes the outer quoting. A second csv pass splits the list, but csv cannot split
    // at a two-character arrow, so edges() scans the pairs by hand.
    ProgramResult r = python(
        "import sys, csv, json\n"
        "def edges(field):\n"
        "    items, cur, i, quoted = [[]], '', 0, False\n"
        "    while i < len(field):\n"
        "        c = field[i]\n"
        "        if quoted and c == '\"' and field[i + 1:i + 2] == '\"': cur += c; i += 2\n"
        "        elif c == '\"': quoted = not quoted; i += 1\n"
        "        elif not quoted and field.startswith('->', i): items[-1].append(cur); cur = ''; i += 2\n"
        "        elif not quoted and c == ',': items[-1].append(cur); items.append([]); cur = ''; i += 1\n"
        "        else: cur += c; i += 1\n"
        "    items[-1].append(cur)\n"
        "    return items\n"
        "row = next(csv.DictReader(sys.stdin, delimiter='\\t'))\n"
        "print(json.dumps([next(csv.reader([row['list']])), edges(row['pairs'])]))\n",
        tsv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[[\"a,b\", \"\\\"q\", \"x->y\", \"plain\", \"in\\\"side\", \"tab\\tname\"], "
                     "[[\"a,b\", \"\\\"q\"], [\"x->y\", \"plain\"], [\"in\\\"side\", \"tab\\tname\"]]]\n");
}

} // namespace
