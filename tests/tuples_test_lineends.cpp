// CSV line ends in a whole table read: LF, CR LF and lone CR records give
// the same table, read sequentially or in chunks on several threads (a
// chunk may begin between the CR and the LF of one record end), and a
// faulty record names the same position.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "modelkit/parread.h"
#include "modelkit/tuples.h"
#include "tests/support/run_program.h"

namespace {

struct Result {
    int code = 0;
    std::string text; // the tuples' values and weights, or the error message
};

Result read_csv(const std::string& path, int threads, std::size_t chunk)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("table", set, tuple_delete);
    TableReader* reader = reader_create();
    reader_set_csv(reader);
    Result out;
    if (reader_open(reader, nullptr, path.c_str()) != 0) {
        out.code = 1000;
    } else {
        out.code = threads > 1 ? table_read_parallel(table, reader, READ_HEADER, 0, 0, threads, chunk)
                               : table_read(table, reader, READ_HEADER, 0, 0);
    }
    if (out.code < 0) {
        out.text = attset_error_message(set, nullptr, 0);
    } else {
        out.text = std::to_string(set->count) + " attributes\n";
        for (int i = 0; i < table->count; i++) {
            const Tuple* t = table->tuples[i];
            for (int k = 0; k < t->size; k++) {
                const Attribute* att = set->atts[k];
                int v = t->values[k].n;
                out.text += (k ? "," : "") + std::string(v >= 0 ? att->vals[v]->name : "?");
            }
            out.text += "\n";
        }
    }
    reader_delete(reader, 1);
    table_delete(table);
    attset_delete(set);
    return out;
}

// A table of `records` records with the given line end before each record
// (kind 0 LF, 1 CR LF, 2 CR; 3 a random one of them), a faulty record (one
// field too many) at `fault` if it is not negative.
std::string table_text(std::mt19937& rng, int records, int kind, int fault = -1)
{
    static const char* const ends[] = {"\n", "\r\n", "\r"};
    std::mt19937 pick(static_cast<unsigned>(records)); // the line ends, apart from the values
    std::string text = "a,b,c";
    for (int i = 0; i < records; i++) {
        text += ends[kind < 3 ? kind : pick() % 3];
        text += "x" + std::to_string(rng() % 5) + ",\"y" + std::to_string(rng() % 3) + "\",";
        text += (rng() % 9 == 0) ? "" : "z" + std::to_string(i % 4);
        if (i == fault) text += ",extra";
    }
    return text + (rng() % 2 ? ends[kind < 3 ? kind : pick() % 3] : "");
}

TEST(CsvLineEnds, EveryLineEndGivesTheSameTableInAnyChunks)
{
    std::string dir = make_temp_dir();
    for (int round = 0; round < 24; round++) {
        const int records = 50 + round * 7;
        const int fault = round % 4 == 3 ? records / 2 + round : -1;
        std::string expected;
        for (int kind = 0; kind < 4; kind++) {
            std::mt19937 rng(static_cast<unsigned>(round)); // the same records for every line end
            std::string path = dir + "/t.csv"; // one name: the messages name it
            ASSERT_TRUE(write_file(path, table_text(rng, records, kind, fault)));
            Result sequential = read_csv(path, 1, 0);
            if (kind == 0) expected = sequential.text;
            EXPECT_EQ(sequential.code, fault < 0 ? 0 : -18) << "round " << round << " kind " << kind;
            EXPECT_EQ(sequential.text, expected) << "round " << round << " kind " << kind;
            for (int threads : {2, 5, 9}) {
                std::size_t chunk = 1 + static_cast<std::size_t>(round * 3 + threads) % 40;
                Result parallel = read_csv(path, threads, chunk);
                EXPECT_EQ(parallel.code, sequential.code) << "round " << round << " kind " << kind;
                EXPECT_EQ(parallel.text, sequential.text)
                    << "round " << round << " kind " << kind << " threads " << threads << " chunk " << chunk;
            }
        }
    }
}

} // namespace
