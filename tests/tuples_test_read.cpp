// Reading table files into tuple tables: header modes, the first-record
// rule, weights, null values, failures and the tuples kept before them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/tuples.h"

namespace {

// Text or a fixture file goes through a TableReader into a TupleTable, and the tests compare the
// result code and the stored tuples with expected values. Reading owns the attribute set, table
// and reader of one test: the constructor declares the attributes, read_text writes a temporary
// file and hands it to read_file, and rows turns the tuples into strings. The set comes before the
// table because members are initialised in declaration order and table_create takes the set. The
// memory test also swaps the global allocation hooks, which it has to put back before other code
// allocates tuples.
struct Reading {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("table", set, tuple_delete);
    TableReader* reader = reader_create();
    std::string path; // the reader keeps a pointer to the name

    // Nominal attributes by name, or "name:real".
    explicit Reading(const std::vector<std::string>& atts)
    {
        for (const std::string& decl : atts) {
            std::size_t colon = decl.find(':');
            int type = colon == std::string::npos ? ATT_NOMINAL : ATT_REAL;
            attset_add(set, attribute_create(decl.substr(0, colon).c_str(), type));
        }
    }
    ~Reading()
    {
        // The table goes before the set it was created on.
        reader_delete(reader, 1);
        table_delete(table);
        attset_delete(set);
    }
    int read_file(const std::string& file, int mode)
    {
        // The copy outlives this call, so the file name is still valid when a test asks for the
        // error message after read_text has returned and its local string is gone.
        path = file;
        // No test expects 1000, so a file that can't be opened shows up as a wrong result.
        if (reader_open(reader, nullptr, path.c_str()) != 0) return 1000;
        return table_read(table, reader, mode, 0, 0);
    }
    int read_text(const std::string& text, int mode)
    {
        // ErrorPositionComesFromTheRecordReader searches for this file name in the message.
        std::string file = make_temp_dir() + "/table.tab";
        write_file(file, text);
        return read_file(file, mode);
    }
    // The tuple at index i as value names ("?" for null) and its weight.
    std::string row(int i) const
    {
        // The index isn't checked, so i must be below table->count. Values a1 and b1 with weight
        // 2.5 give "a1 b1 /2.5".
        const Tuple* t = table->tuples[i];
        std::string text;
        for (int k = 0; k < t->size; k++) {
            // Values are matched to attributes by position in the set, not by file column: the
            // header "B A" with the record "b1 a1" still gives "a1 b1 /1".
            const Attribute* att = set->atts[k];
            char buf[64];
            // The null test comes first, so that an unknown value is neither printed as a number
            // nor looked up by name.
            if (att_value_is_null(att->type, t->values[k])) std::snprintf(buf, sizeof buf, "?");
            else if (att->type == ATT_REAL) std::snprintf(buf, sizeof buf, "%g", t->values[k].f);
            else std::snprintf(buf, sizeof buf, "%s", attribute_value_name(att, t->values[k].n));
            text += buf;
            text += ' ';
        }
        char w[32];
        std::snprintf(w, sizeof w, "/%g", t->weight);
        return text + w;
    }
    std::vector<std::string> rows() const
    {
        std::vector<std::string> all;
        for (int i = 0; i < table->count; i++) all.push_back(row(i));
        return all;
    }
};

constexpr int HEADER = READ_HEADER | READ_KNOWN_ONLY;

// Tuple allocations fail from the n-th on (1-based).
int allocations_left = 0;
// Both functions count down the same variable. With 3, two calls succeed, the third brings it to 0
// and gets null, and later calls fail as well.
void* failing_malloc(std::size_t size) { return --allocations_left <= 0 ? nullptr : std::malloc(size); }
// A refused call leaves p allocated, as a failing std::realloc does, so the caller still owns the
// old block.
void* failing_realloc(void* p, std::size_t size) { return --allocations_left <= 0 ? nullptr : std::realloc(p, size); }

} // namespace

TEST(TupleTableRead, TupleThatCannotBeAddedIsReportedAsMemoryFailure)
{
    // The set's record state names the failure, so that the record-reading
    // message a program prints for the result is "not enough memory".
    for (int n : {1, 2, 3}) {
        Reading r({"A"});
        // Set after the Reading is built, so that nothing its constructor allocates is counted.
        allocations_left = n;
        tuples_malloc_fn = failing_malloc;
        tuples_realloc_fn = failing_realloc;
        int result = r.read_text("A\nx\ny\n", HEADER);
        // The hooks are global, so they are restored before the checks and before r is destroyed.
        tuples_malloc_fn = std::malloc;
        tuples_realloc_fn = std::realloc;
        EXPECT_EQ(result, ERR_NO_MEMORY) << n;
        EXPECT_EQ(std::string(attset_error_message(r.set, nullptr, 0)), "not enough memory") << n;
    }
}

TEST(TupleTableRead, ReadsEveryModeIntoTuples)
{
    struct Case {
        const char* what;
        std::vector<std::string> atts;
        const char* text;
        int mode;
        int result;
        // Compared after failed reads too, which is how the tuples kept before an error are
        // checked.
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"header and data", {"A", "B"}, "A B\na1 b1\na2 b2\na1 b1\n", HEADER, 0,
         {"a1 b1 /1", "a2 b2 /1", "a1 b1 /1"}},
        {"columns in header order", {"A", "B"}, "B A\nb1 a1\n", HEADER, 0, {"a1 b1 /1"}},
        {"header only", {"A", "B"}, "A B\n", HEADER, 0, {}},
        {"empty file without header", {"A"}, "", 0, 0, {}},
        {"empty file with header", {"A"}, "", HEADER, ERR_MISSING_ATTRIBUTE, {}},
        {"no header", {"A", "B"}, "a1 b1\na2 b2\n", 0, 0, {"a1 b1 /1", "a2 b2 /1"}},
        {"default header: first record is data", {"1", "2"}, "a1 b1\na2 b2\n",
         READ_DEFAULT_HEADER | READ_KNOWN_ONLY, 0, {"a1 b1 /1", "a2 b2 /1"}},
        {"default header over the header bit", {"1", "2"}, "a1 b1\n",
         READ_HEADER | READ_DEFAULT_HEADER | READ_KNOWN_ONLY, 0, {"a1 b1 /1"}},
        {"first only: header", {"A"}, "A\na1\n", HEADER | READ_FIRST_ONLY, 0, {}},
        {"first only: data", {"A"}, "a1\na2\n", READ_FIRST_ONLY, 0, {"a1 /1"}},
        {"first only: default header", {"1"}, "a1\na2\n", READ_DEFAULT_HEADER | READ_FIRST_ONLY, 0,
         {"a1 /1"}},
        {"weights", {"A", "B"}, "A B n\na1 b1 2.5\na2 b2 1\n", HEADER | READ_WEIGHT, 0,
         {"a1 b1 /2.5", "a2 b2 /1"}},
        {"weight of the first record under the default header", {"1"}, "a1 3\na2 2\n",
         READ_DEFAULT_HEADER | READ_WEIGHT, 0, {"a1 /3", "a2 /2"}},
        {"null values", {"A", "R:real"}, "A R\n? ?\na1 1.5\n", HEADER, 0, {"? ? /1", "a1 1.5 /1"}},
        {"failure keeps the tuples before it", {"A", "B"}, "A B\na1 b1\na2\na1 b2\n", HEADER,
         ERR_FIELD_COUNT, {"a1 b1 /1"}},
        {"invalid weight", {"A"}, "A n\na1 2\na1 x\n", HEADER | READ_WEIGHT, ERR_INVALID_VALUE,
         {"a1 /2"}},
        {"unknown header name becomes an attribute", {"A"}, "A B\na1 b1\n", READ_HEADER, 0,
         {"a1 b1 /1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set and table for each case, since reading can add attributes: without
        // READ_KNOWN_ONLY the header "A B" adds B to a set that held only A.
        Reading r(c.atts);
        EXPECT_EQ(r.read_text(c.text, c.mode), c.result);
        EXPECT_EQ(r.rows(), c.rows);
    }
}

TEST(TupleTableRead, FixtureFileReadsAndReduces)
{
    Reading r({"A", "B", "C"});
    ASSERT_EQ(r.read_file(std::string(TEST_DATA_DIR) + "/tuples/weighted.tab", HEADER | READ_WEIGHT), 0);
    EXPECT_EQ(r.rows(), (std::vector<std::string>{"a1 b1 ? /2", "a2 b2 c1 /1.5", "a1 b1 ? /0.5"}));
    // Exact comparison works because 2, 1.5 and 0.5 have exact binary forms.
    EXPECT_EQ(r.table->total_weight, 4.0);
    // The first and third tuples merge, as two nulls in C count as equal: 2 + 0.5 = 2.5. The total
    // weight stays 4.
    EXPECT_EQ(table_reduce(r.table), 2);
    EXPECT_EQ(r.rows(), (std::vector<std::string>{"a1 b1 ? /2.5", "a2 b2 c1 /1.5"}));
    EXPECT_EQ(r.table->total_weight, 4.0);
}

TEST(TupleTableRead, ErrorPositionComesFromTheRecordReader)
{
    Reading r({"A", "B"});
    // The third line has three fields under a header of two names. The 3 in the message counts the
    // header line.
    EXPECT_EQ(r.read_text("A B\na1 b1\na2 b2 x\n", HEADER), ERR_FIELD_COUNT);
    std::string message = attset_error_message(r.set, nullptr, 0);
    EXPECT_NE(message.find("table.tab:3(2): wrong number of fields/columns"), std::string::npos) << message;
}

TEST(TupleTableRead, ManyRecordsGrowTheArray)
{
    Reading r({"A"});
    std::string text = "A\n";
    // For i from 0 to 999 the remainder 0 occurs 334 times and 1 and 2 occur 333 times each, which
    // gives the weights expected after the reduction.
    for (int i = 0; i < 1000; i++) text += (i % 3 == 0) ? "x\n" : (i % 3 == 1) ? "y\n" : "?\n";
    ASSERT_EQ(r.read_text(text, HEADER), 0);
    EXPECT_EQ(r.table->count, 1000);
    EXPECT_EQ(table_reduce(r.table), 3);
    EXPECT_EQ(r.rows(), (std::vector<std::string>{"? /333", "x /334", "y /333"}));
}
