// Throughput of the table reader: reads a generated table of about 100 MB
// field by field. The table is written to /tmp once and reused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "modelkit/tablereader.h"

namespace {

const char TABLE_PATH[] = "/tmp/modelkit_tablereader_bench.tab";
// A lower bound: generation stops after the first record that reaches it, so the finished file is
// slightly larger.
constexpr long long TABLE_SIZE = 100000000; // bytes, approximately

// Returns -1 when stat fails, which compares below TABLE_SIZE, so a missing table gets generated.
long long file_size(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Writes records of 12 nominal fields (space and comma separated, some null
// values, a comment line now and then) until the file holds TABLE_SIZE bytes.
bool generate_table(const char* path)
{
    static const char* const values[] = {"sunny", "overcast", "rain", "hot", "mild", "cool",
                                         "high", "normal", "yes", "no", "?", "a1", "b22", "c333"};
    constexpr unsigned value_count = sizeof values / sizeof values[0];
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    // The fixed seed makes each newly generated table the same.
    std::uint32_t seed = 12345;
    long long written = 0;
    std::string record;
    for (long long n = 0; written < TABLE_SIZE; n++) {
        record.clear();
        if (n % 1000 == 0)
            record += "# block of records\n";
        for (int i = 0; i < 12; i++) {
            seed = seed * 1664525u + 1013904223u;
            // Fields 3, 6 and 9 follow a comma and a space, the others a single space.
            if (i > 0)
                record += (i % 3 == 0) ? ", " : " ";
            // The value is chosen from the high half of the state because the low bits of a
            // generator modulo 2^32 repeat after short periods.
            record += values[(seed >> 16) % value_count];
        }
        record += '\n';
        written += static_cast<long long>(std::fwrite(record.data(), 1, record.size(), f));
    }
    return std::fclose(f) == 0;
}

bool ensure_table()
{
    long long size = file_size(TABLE_PATH);
    // A record takes at most 130 bytes (12 fields of 8, 14 of separators, the newline and the
    // 19-byte comment line), so a complete table ends well within the 1000 bytes allowed here. A
    // shorter file, such as one left by an interrupted run, is written again.
    if (size >= TABLE_SIZE && size < TABLE_SIZE + 1000)
        return true;
    return generate_table(TABLE_PATH);
}

void BM_ReadFieldByField(benchmark::State& state)
{
    if (!ensure_table()) {
        state.SkipWithError("cannot write the table file");
        return;
    }
    TableReader* reader = reader_create();
    if (!reader) {
        state.SkipWithError("out of memory");
        return;
    }
    long long bytes = file_size(TABLE_PATH);
    std::size_t fields = 0;
    std::size_t chars = 0;
    // Opening and closing the file are timed along with the reading; creating the table and the
    // reader is not.
    for (auto _ : state) {
        if (reader_open(reader, nullptr, TABLE_PATH) != 0) {
            state.SkipWithError("cannot open the table file");
            break;
        }
        int r;
        while ((r = reader_read_field(reader)) >= 0) {
            fields++;
            chars += reader->field_length;
        }
        // The loop above ends on any negative result, so a read error has to be told apart from
        // the normal end here.
        if (r == FIELD_ERROR)
            state.SkipWithError("read error");
        reader_close(reader);
        benchmark::DoNotOptimize(chars);
    }
    reader_delete(reader, 1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e6,
                                                benchmark::Counter::kIsRate);
    // The total runs over all iterations, so dividing gives the fields of one pass.
    state.counters["fields"] = static_cast<double>(fields) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_ReadFieldByField)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
