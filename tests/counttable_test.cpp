// Count tables of shards: distinct records in the order of their first
// occurrence with summed weights, written so that the same character classes
// and -n read them back as the records that were read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modelkit/counttable.h"
#include "tests/support/run_program.h"

namespace {

// The five character classes of a run; null keeps a class's default.
struct Classes {
    const char* rec = nullptr;
    const char* fld = nullptr;
    const char* blank = nullptr;
    const char* null = nullptr;
    const char* comment = nullptr;
    int quote = 0;
};

// A set of attributes ("name", "name:int", "name:real") and a table read
// from a text with given classes.
struct Shard {
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("table", set, tuple_delete);
    TableReader* reader = reader_create();
    Classes classes;
    std::string dir = make_temp_dir();
    std::string path;

    Shard(const std::vector<std::string>& atts, Classes cl) : classes(cl)
    {
        for (const std::string& decl : atts) {
            std::size_t colon = decl.find(':');
            int type = ATT_NOMINAL;
            if (colon != std::string::npos) type = decl.substr(colon + 1) == "int" ? ATT_INTEGER : ATT_REAL;
            attset_add(set, attribute_create(decl.substr(0, colon).c_str(), type));
        }
        reader_set_chars(reader, cl.rec, cl.fld, cl.blank, cl.null, cl.comment);
        reader_set_quote(reader, cl.quote);
    }
    ~Shard()
    {
        reader_delete(reader, 1);
        table_delete(table);
        attset_delete(set);
    }
    int read(const std::string& text, int mode)
    {
        path = dir + "/shard.tab";
        write_file(path, text);
        if (reader_open(reader, nullptr, path.c_str()) != 0) return 1000;
        int r = table_read(table, reader, mode, 0, 0);
        reader_close(reader);
        return r;
    }
    // The count table, or the failure code and the text it names.
    std::string counts(int* result = nullptr, std::string* what = nullptr)
    {
        std::string out = dir + "/counts";
        std::FILE* f = std::fopen(out.c_str(), "w");
        char text[64] = "";
        int r = table_write_counts(table, reader, f, text, sizeof text);
        std::fclose(f);
        if (result) *result = r;
        if (what) *what = text;
        return read_file(out);
    }
    // Tuple i as its values' texts and its weight.
    std::string row(const TupleTable* t, int i) const
    {
        const Tuple* tp = table_tuple(t, i);
        std::string text;
        for (int k = 0; k < tp->size; k++) {
            const Attribute* att = attset_att(set, k);
            char buf[64];
            AttValue v = tp->values[k];
            if (att_value_is_null(att->type, v)) std::snprintf(buf, sizeof buf, "?");
            else if (att->type == ATT_REAL) std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.f));
            else if (att->type == ATT_INTEGER) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.i));
            else std::snprintf(buf, sizeof buf, "%s", attribute_value_name(att, v.n));
            text += std::string(buf) + " ";
        }
        char w[32];
        std::snprintf(w, sizeof w, "%g", static_cast<double>(tp->weight));
        return text + w;
    }
};

constexpr int MODE = READ_HEADER | READ_KNOWN_ONLY;

TEST(CountTable, DistinctRecordsInFirstOccurrenceOrderWithSummedWeights)
{
    Shard s({"A", "B", "C"}, {});
    ASSERT_EQ(s.read("C B A X\nc1 b1 a1 x\n? b2 a1 y\nc1 b1 a1 z\n#c\n  #v b2 a2 x\nc1 b1 a1 x\n", MODE), 0);
    int r = -99;
    EXPECT_EQ(s.counts(&r),
              "modelkit-counts 1 10 44 3 3 5 13 33\n"
              "C,B,A,weight\n"
              "c1,b1,a1,3\n"
              "?,b2,a1,1\n"
              " #v,b2,a2,1\n");
    EXPECT_EQ(r, 0);
}

TEST(CountTable, ReadsBackAsTheRecordsThatWereRead)
{
    struct Case {
        const char* label;
        Classes classes;
        std::string text;
        int mode;
    };
    const std::vector<Case> cases = {
        {"default classes, weights", {}, "A N R w\na 1 0.5 2.5\n? ? ? 1\na 1 0.5 0.25\nb -7 1e-30 3\n",
         MODE | READ_WEIGHT},
        {"no null characters: unknowns are empty fields", {nullptr, ";", "", "", nullptr},
         "A;N;R\n;3;\nx y;;2.25\n;3;\n", MODE},
        {"records separated by ';', fields by tabs and blanks", {";", "\\t ", " \\t", nullptr, ""},
         "A R N;#a\t1.5 2;b ? -1;#a 1.5 2;", MODE},
        {"quoted fields", {nullptr, nullptr, nullptr, nullptr, nullptr, '"'},
         "A N R\n\"x, y\" 1 2\n\"\"\"q\"\" \" 2 3\n\" #\" 1 1\n\"x, y\" 1 2\n", MODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Shard s({"A", "N:int", "R:real"}, c.classes);
        ASSERT_EQ(s.read(c.text, c.mode), 0);
        std::string counts = s.counts();
        // The records (after the first line) read with the same classes and
        // -n: the distinct tuples with their summed weights.
        Shard back({"A", "N:int", "R:real"}, c.classes);
        ASSERT_EQ(back.read(counts.substr(counts.find('\n') + 1), MODE | READ_WEIGHT), 0) << counts;
        std::vector<std::string> distinct;
        std::vector<double> weights;
        for (int i = 0; i < table_count(s.table); i++) {
            std::string row = s.row(s.table, i);
            std::string values = row.substr(0, row.rfind(' '));
            std::size_t k = 0;
            while (k < distinct.size() && distinct[k] != values) k++;
            if (k == distinct.size()) distinct.push_back(values), weights.push_back(0);
            weights[k] += table_tuple(s.table, i)->weight;
        }
        ASSERT_EQ(table_count(back.table), static_cast<int>(distinct.size())) << counts;
        for (std::size_t k = 0; k < distinct.size(); k++) {
            char w[32];
            std::snprintf(w, sizeof w, "%g", weights[k]);
            EXPECT_EQ(back.row(back.table, static_cast<int>(k)), distinct[k] + " " + w) << counts;
        }
    }
}

TEST(CountTable, TextsTheClassesCannotCarryAreReported)
{
    // 'e' separates fields: the real value read as 1E-30 is written 1e-30.
    Shard s({"A", "R:real"}, {nullptr, " e", nullptr, nullptr, nullptr});
    ASSERT_EQ(s.read("A R\na 1E-30\n", MODE), 0);
    int r = 0;
    std::string what;
    s.counts(&r, &what);
    EXPECT_EQ(r, CNT_UNWRITABLE);
    EXPECT_EQ(what, "1e-30");
}

} // namespace
