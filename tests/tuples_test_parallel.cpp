// Reading a table file on several threads: on many random tables (with
// comments, quotes, null words, weights, numeric attributes, fixed domains,
// and faulty records) the table, the attribute set, the reader and every
// error message are exactly those of table_read, for any split; and so are
// those of reading into a packed table (its records then moved into the
// table), and the reduction of packed records is table_reduce's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modelkit/packedtable.h"
#include "modelkit/parread.h"
#include "modelkit/threads.h"
#include "tests/support/run_program.h"
#include "modelkit/tuples.h"

namespace {

// How a random table is read.
struct ReadSetup {
    int classes = 0;        // 0 default, 1 comma-separated with quotes, 2 ';' ends records too,
                            // 3 a record separator that is also a blank (never split)
    bool null_words = false;
    int declared = 0;       // 0 attributes from the header, 1 declared (one numeric), 2 declared with fixed values
    int mode = 0;
    int columns = 3;
};

struct Reading {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("table", set, tuple_delete);
    TableReader* reader = reader_create();
    unsigned char* view_block = nullptr; // the tuples of packed_view_table
    int result = 0;

    // packed: read with packed_read_parallel, the packed records then
    // moved into the table (reduced first when `reduce`, as table_reduce
    // would reduce them).
    // view: the packed records made tuples by packed_view_table.
    Reading(const ReadSetup& s, const std::string& path, int threads, std::size_t chunk, bool packed = false,
            bool reduce = false, bool view = false)
    {
        if (s.classes == 1) reader_set_csv(reader);
        if (s.classes == 2) reader_set_chars(reader, "\\n;", nullptr, nullptr, nullptr, nullptr);
        if (s.classes == 3) reader_set_chars(reader, "\\n", nullptr, " \\t\\r\\n", nullptr, nullptr);
        if (s.null_words) reader_set_null_words(reader, "NA,none");
        if (s.declared > 0) {
            for (int k = 0; k < s.columns; k++) {
                char name[16];
                std::snprintf(name, sizeof name, "c%d", k);
                int type = k == 1 ? (s.declared == 1 ? ATT_INTEGER : ATT_REAL) : ATT_NOMINAL;
                Attribute* att = attribute_create(name, type);
                attset_add(set, att);
                if (type == ATT_NOMINAL)
                    for (const char* v : {"b", "a", "c"}) attribute_add_value(att, v, 0);
                att->mark = k % 2;
            }
        }
        if (reader_open(reader, nullptr, path.c_str()) != 0) {
            result = 1000;
            return;
        }
        if (packed) {
            PackedTable records;
            result = packed_read_parallel(&records, table, reader, s.mode, threads, chunk);
            int r = 0;
            if (reduce && packed_records(&records) > 0) {
                std::size_t distinct = 0;
                r = packed_reduce(&records, threads, &distinct);
                if (r == 0) r = packed_reduced_to_table(&records, table);
                else if (r == PACKED_UNFIT) r = packed_move_to_table(&records, table);
            } else if (view) {
                r = packed_view_table(&records, table, &view_block, threads);
            } else {
                r = packed_move_to_table(&records, table);
            }
            if (r < 0) result = 2000;
            if (reduce && !packed_reduced(&records)) table_reduce(table);
            return;
        }
        result = threads > 1 ? table_read_parallel(table, reader, s.mode, 0, 0, threads, chunk)
                             : table_read(table, reader, s.mode, 0, 0);
        if (reduce) table_reduce(table);
    }
    ~Reading()
    {
        reader_delete(reader, 1);
        table_delete(table);
        std::free(view_block);
        attset_delete(set);
    }
};

std::string bits(AttValue v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v.i));
    return text;
}

// Everything a read leaves behind, as text (the table's capacity and the
// tuples' second weights too, unless they are left out).
std::string state(Reading& r, bool capacity = true)
{
    std::string s = "result " + std::to_string(r.result) + "\n";
    char line[256];
    const TableReader* rd = r.reader;
    std::snprintf(line, sizeof line, "reader %zu %zu %d %d %zu\n", rd->record_number, rd->field_number,
                  rd->last_result, rd->delimiter, rd->field_length);
    s += line;
    s += std::string(rd->field, rd->field_length) + "\n";
    const AttributeSet* set = r.set;
    std::snprintf(line, sizeof line, "set %d %a %d %d\n", set->count, set->record_weight, set->error_code,
                  set->colcnt);
    s += line;
    s += std::string("message ") + attset_error_message(r.set, nullptr, 0) + "\n";
    for (int i = 0; i < set->count; i++) {
        const Attribute* att = set->atts[i];
        s += std::string(att->name) + " " + std::to_string(att->type) + " " + std::to_string(att->mark) + " "
             + bits(att->min) + " " + bits(att->max) + " " + bits(att->inst) + ":";
        for (int v = 0; v < att->valcnt; v++) s += std::string(" ") + att->vals[v]->name;
        s += "\n";
    }
    const TupleTable* t = r.table;
    std::snprintf(line, sizeof line, "table %d %d %a\n", t->count, capacity ? t->capacity : 0, t->total_weight);
    s += line;
    for (int i = 0; i < t->count; i++) {
        const Tuple* u = t->tuples[i];
        // After a reduction the second weight is one of the merged records'
        // weights, which one depends on the sort: left out with the capacity.
        std::snprintf(line, sizeof line, "%d %d %a %a %d:", u->index, u->size, u->weight,
                      capacity ? u->second_weight : 0.0, u->set == set && u->table == t);
        s += line;
        for (int k = 0; k < u->size; k++) s += " " + bits(u->values[k]);
        s += "\n";
    }
    return s;
}

// A random field: a value, a number, a null, a quoted text with separators
// and line breaks, now and then a long one or one with a zero byte.
std::string field(std::mt19937& rng, const ReadSetup& s)
{
    static const char* const words[] = {"a", "b", "c", "d", "e", "x1", "?", "*", "NA", "7", "-3", "2.5",
                                        "1e3", "zz", "-0", "0"};
    int pick = static_cast<int>(rng() % 40);
    if (pick < 30) return words[rng() % (sizeof words / sizeof *words)];
    switch (pick) {
    case 30: return "\"q,\nr\"";
    case 31: return "\"a\"\"b\"";
    case 32: return "\"open";
    case 33: return std::string(1100, 'L');
    case 34: return std::string("z\0z", 3);
    case 35: return "";
    case 36: return "#c";
    case 37: return s.classes == 2 ? "p;q" : "p q";
    case 38: return "x\"y";
    default: return "w" + std::to_string(rng() % 50);
    }
}

// A field that no setup refuses: a value of the fixed domain, a number for
// the numeric column, or an unknown value.
std::string clean_field(std::mt19937& rng, const ReadSetup& s, int column)
{
    static const char* const nominal[] = {"a", "b", "c", "?", "\"b\""};
    static const char* const numeric[] = {"1", "-2", "30", "0", "-0", "?"};
    bool nulls = !(s.mode & READ_NO_NULLS);
    if (s.declared > 0 && column == 1) return numeric[rng() % (nulls ? 6 : 5)];
    if (s.declared == 0 && rng() % 3 == 0) return "n" + std::to_string(rng() % 40);
    return nominal[rng() % (nulls ? 5 : 3)];
}

// A clean table may have one faulty record, at `fault` (a fraction of the
// records; none when negative).
std::string random_table(std::mt19937& rng, const ReadSetup& s, bool clean, double fault = -1)
{
    const char* sep = s.classes == 1 ? "," : (rng() % 4 == 0 ? "\t" : " ");
    std::string text;
    if (rng() % 20 == 0) text += "\xEF\xBB\xBF";
    if (s.mode & READ_HEADER) {
        for (int k = 0; k < s.columns; k++) {
            if (k) text += sep;
            text += "c" + std::to_string(k);
        }
        if (s.mode & READ_WEIGHT) text += std::string(sep) + "w";
        text += "\n";
    }
    int records = static_cast<int>(rng() % 120);
    const int faulty = fault < 0 ? -1 : static_cast<int>(fault * records);
    for (int i = 0; i < records; i++) {
        const bool plain = clean && i != faulty;
        int kind = static_cast<int>(rng() % 60);
        if (plain && kind >= 2 && kind <= 5) kind = 6;
        if (i == faulty && kind > 5) kind = 2 + static_cast<int>(rng() % 6);
        if (kind == 0 && s.classes != 1) {
            text += "# a comment line, \"quoted\n";
            continue;
        }
        if (kind == 1 && !plain) {
            text += "\n";
            continue;
        }
        int fields = s.columns + (kind == 2 ? 1 : 0) - (kind == 3 ? 1 : 0);
        for (int k = 0; k < fields; k++) {
            if (k) text += sep;
            if (rng() % 30 == 0) text += "  ";
            text += plain ? clean_field(rng, s, k) : field(rng, s);
        }
        if (s.mode & READ_WEIGHT) text += std::string(sep) + (kind == 4 ? "-1" : kind == 5 ? "x" : "1.5");
        if (rng() % 15 == 0) text += " \r";
        text += (s.classes == 2 && rng() % 3 == 0) ? ";" : "\n";
    }
    if (rng() % 4 == 0 && !text.empty()) text.pop_back(); // no separator behind the last record
    return text;
}

ReadSetup random_setup(std::mt19937& rng)
{
    ReadSetup s;
    s.classes = static_cast<int>(rng() % 4);
    s.null_words = rng() % 3 == 0;
    s.declared = static_cast<int>(rng() % 3);
    s.columns = 2 + static_cast<int>(rng() % 3);
    const int modes[] = {READ_HEADER, READ_HEADER | READ_WEIGHT, READ_DEFAULT_HEADER, 0,
                         READ_HEADER | READ_KNOWN_ONLY, READ_HEADER | READ_MARKED_ONLY};
    s.mode = modes[rng() % (sizeof modes / sizeof *modes)];
    if (s.declared == 0) s.mode &= ~(READ_MARKED_ONLY | READ_KNOWN_ONLY);
    if (s.declared == 0 && !(s.mode & (READ_HEADER | READ_DEFAULT_HEADER))) s.mode |= READ_DEFAULT_HEADER;
    if (s.declared == 2) s.mode |= READ_FIXED_VALUES;
    if (rng() % 5 == 0) s.mode |= READ_NO_NULLS;
    if ((s.mode & READ_WEIGHT) && rng() % 2) s.mode |= READ_NONNEG_WEIGHT;
    return s;
}

} // namespace

TEST(ParallelTableRead, EqualsTheSequentialReadOnRandomTables)
{
    std::mt19937 rng(20261222);
    std::string dir = make_temp_dir();
    int split = 0;
    for (int round = 0; round < 800; round++) {
        ReadSetup s = random_setup(rng);
        // Every other table is clean, so that its chunks join to the end;
        // every fourth has one fault somewhere in its second half.
        double fault = round % 4 == 2 ? 0.5 + 0.5 * (rng() % 100) / 100.0 : -1;
        std::string text = random_table(rng, s, round % 2 == 0 || fault >= 0, fault);
        std::string path = dir + "/t" + std::to_string(round % 8) + ".tab";
        ASSERT_TRUE(write_file(path, text));
        Reading sequential(s, path, 1, 0);
        std::string expected = state(sequential);
        int threads = 2 + static_cast<int>(rng() % 9);
        std::size_t chunk = 1 + rng() % 80;
        Reading parallel(s, path, threads, chunk);
        ASSERT_EQ(state(parallel), expected)
            << "round " << round << " classes " << s.classes << " mode " << s.mode << " threads " << threads
            << " chunk " << chunk << "\n" << text;
        for (int packed_threads : {1, threads}) {
            Reading packed(s, path, packed_threads, chunk, true);
            ASSERT_EQ(state(packed), expected) << "packed, round " << round << " threads " << packed_threads << "\n"
                                               << text;
        }
        Reading view(s, path, threads, chunk, true, false, true);
        ASSERT_EQ(state(view, false), state(sequential, false)) << "view, round " << round << "\n" << text;
        if (sequential.result == 0 && sequential.table->count > 8) split++;
    }
    EXPECT_GT(split, 100); // enough tables were read to their end
}

TEST(ParallelTableRead, LargeTableInManyChunks)
{
    // A clean table of many records: every chunk joins, values appear first
    // in late chunks, and the records keep their order.
    std::string text = "A B C\n";
    for (int i = 0; i < 20000; i++)
        text += "a" + std::to_string(i % 7) + " b" + std::to_string((i * 31) % (1 + i / 500)) + " c"
                + std::to_string(i % 3) + "\n";
    std::string path = make_temp_dir() + "/big.tab";
    ASSERT_TRUE(write_file(path, text));
    ReadSetup s;
    s.mode = READ_HEADER;
    Reading sequential(s, path, 1, 0);
    ASSERT_EQ(sequential.result, 0);
    for (int threads : {2, 5, 16, 64}) {
        Reading parallel(s, path, threads, 1000);
        EXPECT_EQ(state(parallel), state(sequential)) << threads;
    }
    // Threads that cannot be started leave their chunks to the others.
    for (int fail : {0, 1, 3}) {
        threads_fail_after(fail);
        Reading parallel(s, path, 16, 1000);
        Reading packed(s, path, 16, 1000, true);
        threads_fail_after(-1);
        EXPECT_EQ(state(parallel), state(sequential)) << "starts fail after " << fail;
        EXPECT_EQ(state(packed), state(sequential)) << "packed, starts fail after " << fail;
    }
}

// A table of nominal values for the reduction: `values` values per column
// (up to 70,000, ids beyond one and two bytes), unknown values, repeated
// records, and whole weights when `weights` (a weight of 0 too).
std::string nominal_table(std::mt19937& rng, int columns, int records, const std::vector<int>& values, bool weights)
{
    std::string text;
    for (int k = 0; k < columns; k++) text += (k ? " c" : "c") + std::to_string(k);
    text += weights ? " w\n" : "\n";
    std::vector<std::string> seen;
    for (int i = 0; i < records; i++) {
        std::string line;
        if (!seen.empty() && rng() % 3 == 0) {
            line = seen[rng() % seen.size()];
        } else {
            for (int k = 0; k < columns; k++) {
                int n = values[static_cast<std::size_t>(k) % values.size()];
                // A skewed choice, so that the late ids come late in the file.
                int v = static_cast<int>(rng() % static_cast<unsigned>(1 + static_cast<long long>(n) * (i + 1) / records));
                line += (k ? " " : "") + (rng() % 17 == 0 ? std::string("?") : "v" + std::to_string(v));
            }
            seen.push_back(line);
        }
        text += line;
        if (weights) text += " " + std::to_string(rng() % 4);
        text += "\n";
    }
    return text;
}

TEST(PackedTable, ReductionEqualsTableReduce)
{
    std::mt19937 rng(7);
    std::string dir = make_temp_dir();
    struct Case {
        int columns, records;
        std::vector<int> values;
        bool weights;
    };
    const Case cases[] = {
        {3, 3000, {3, 2, 5}, false},            // one key word
        {20, 4000, {4, 127}, false},            // keys of several words
        {4, 6000, {300, 3}, true},              // two bytes per value, weights
        {80, 2000, {200, 1000, 7}, false},      // long keys, sorted by their positions
        {520, 300, {1000}, true},               // beyond 4,096 bits: table_reduce's path
        {2, 90000, {70000, 2}, false},          // beyond 65,534 ids: tuples from there on
        {5, 5000, {1, 1}, true},                // fields of one bit and none
    };
    for (const Case& c : cases) {
        std::string path = dir + "/n.tab";
        ASSERT_TRUE(write_file(path, nominal_table(rng, c.columns, c.records, c.values, c.weights)));
        ReadSetup s;
        s.mode = READ_HEADER | (c.weights ? READ_WEIGHT : 0);
        Reading expected(s, path, 1, 0, false, true);
        ASSERT_EQ(expected.result, 0);
        for (int threads : {1, 3, 8}) {
            Reading packed(s, path, threads, 4096, true, true);
            EXPECT_EQ(state(packed, false), state(expected, false)) << c.columns << " columns, threads " << threads;
        }
    }
}

TEST(ParallelTableRead, QuotedFieldsWithLineBreaksInManyChunks)
{
    // Every field quoted, some holding line breaks and separators: splits
    // fall inside quotes too, and the table is the sequential one.
    std::string text = "\"A\",\"B\"\n";
    for (int i = 0; i < 20000; i++)
        text += "\"a" + std::to_string(i % 5) + (i % 7 == 0 ? "\n,x" : "") + "\",\"b" + std::to_string(i % 3) + "\"\n";
    std::string path = make_temp_dir() + "/q.csv";
    ASSERT_TRUE(write_file(path, text));
    ReadSetup s;
    s.classes = 1;
    s.mode = READ_HEADER;
    Reading sequential(s, path, 1, 0);
    ASSERT_EQ(sequential.result, 0);
    ASSERT_EQ(sequential.table->count, 20000);
    for (int threads : {2, 7, 16}) {
        for (std::size_t chunk : {std::size_t(997), std::size_t(4096)}) {
            Reading parallel(s, path, threads, chunk);
            EXPECT_EQ(state(parallel), state(sequential)) << threads << " " << chunk;
            Reading packed(s, path, threads, chunk, true);
            EXPECT_EQ(state(packed), state(sequential)) << "packed " << threads << " " << chunk;
        }
    }
}

TEST(ParallelTableRead, StandardInputAndPipesAreReadInOrder)
{
    // Not regular files: read as table_read reads them.
    std::string path = make_temp_dir() + "/t.tab";
    ASSERT_TRUE(write_file(path, "A\nx\ny\nx\n"));
    AttributeSet* set = attset_create("s", attribute_delete);
    TupleTable* table = table_create("t", set, tuple_delete);
    TableReader* reader = reader_create();
    std::FILE* pipe = popen(("cat " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(reader_open(reader, pipe, "pipe"), 0);
    EXPECT_EQ(table_read_parallel(table, reader, READ_HEADER, 0, 0, 8, 1), 0);
    EXPECT_EQ(table->count, 3);
    EXPECT_EQ(set->atts[0]->valcnt, 2);
    reader->file = nullptr;
    pclose(pipe);
    reader_delete(reader, 0);
    table_delete(table);
    attset_delete(set);
}
