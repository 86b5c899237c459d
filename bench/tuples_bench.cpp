// Reading and reducing a large table: 1,000,000 records over 20 nominal
// attributes with 2 to 5 values each, about a third of the records repeating
// an earlier one and about 0.5 per cent unknown values.
//
//   tuples_bench [--benchmark_filter=Read] [table file]
//
// The table is generated into a temporary file unless one is given.
// Reports records per second and the peak resident memory of the process
// (of all benchmarks run so far: filter one to see its own). Read and
// ReadReduce read on one thread into tuples, ParallelReadReduce on all cores
// into tuples, PackedReadReduce on all cores into packed records.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "modelkit/threads.h"
#include "modelkit/packedtable.h"
#include "modelkit/parread.h"
#include "modelkit/tuples.h"

namespace {

constexpr int RECORDS = 1000000;
constexpr int ATTRIBUTES = 20;

std::string table_path;

bool generate_table(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::mt19937 rng(42);
    for (int a = 0; a < ATTRIBUTES; a++) std::fprintf(f, "%sA%d", a ? " " : "", a);
    std::fputc('\n', f);
    std::vector<std::string> earlier;
    for (int r = 0; r < RECORDS; r++) {
        std::string line;
        if (!earlier.empty() && rng() % 3 == 0) {
            line = earlier[rng() % earlier.size()];
        } else {
            for (int a = 0; a < ATTRIBUTES; a++) {
                int values = 2 + a % 4;
                if (a) line += ' ';
                if (rng() % 200 == 0) line += '?';
                else line += static_cast<char>('a' + rng() % values);
            }
            if (earlier.size() < 50000) earlier.push_back(line);
        }
        line += '\n';
        std::fputs(line.c_str(), f);
    }
    return std::fclose(f) == 0;
}

double peak_memory_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

enum class How { SEQUENTIAL, PARALLEL, PACKED };

// Reads the table into a fresh set (the header makes the attributes);
// reduces it when asked. Returns the number of tuples afterwards.
int read_table(bool reduce, How how = How::SEQUENTIAL)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    TupleTable* table = table_create("table", set, tuple_delete);
    TableReader* reader = reader_create();
    int count = -1;
    if (set && table && reader && reader_open(reader, nullptr, table_path.c_str()) == 0) {
        const int threads = usable_cores();
        if (how == How::PACKED) {
            PackedTable packed;
            std::size_t distinct = 0;
            if (packed_read_parallel(&packed, table, reader, READ_HEADER, threads) == 0
                && packed_reduce(&packed, threads, &distinct) == 0)
                count = static_cast<int>(distinct);
        } else {
            int r = how == How::PARALLEL ? table_read_parallel(table, reader, READ_HEADER, 0, 0, threads)
                                         : table_read(table, reader, READ_HEADER, 0, 0);
            if (r == 0) count = reduce ? table_reduce(table) : table->count;
        }
    }
    reader_delete(reader, 1);
    table_delete(table);
    attset_delete(set);
    return count;
}

void run(benchmark::State& state, bool reduce, How how = How::SEQUENTIAL)
{
    int count = 0;
    for (auto _ : state) {
        count = read_table(reduce, how);
        if (count < 0) {
            state.SkipWithError("cannot read the table");
            return;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
    state.counters["tuples"] = count;
    state.counters["peak_MiB"] = peak_memory_mib();
}

void BM_Read(benchmark::State& state) { run(state, false); }
void BM_ReadReduce(benchmark::State& state) { run(state, true); }
void BM_ParallelReadReduce(benchmark::State& state) { run(state, true, How::PARALLEL); }
void BM_PackedReadReduce(benchmark::State& state) { run(state, true, How::PACKED); }

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadReduce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParallelReadReduce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PackedReadReduce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bool generated = argc < 2;
    if (generated) {
        const char* dir = std::getenv("TMPDIR");
        char path[4096];
        std::snprintf(path, sizeof path, "%s/tuples_bench_%ld.tab", dir ? dir : "/tmp", static_cast<long>(getpid()));
        table_path = path;
    } else {
        table_path = argv[1];
    }
    if (generated && !generate_table(table_path)) {
        std::fprintf(stderr, "cannot write %s\n", table_path.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (generated) std::remove(table_path.c_str());
    return 0;
}
