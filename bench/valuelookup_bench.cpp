// Value lookup, the step of record reading that finds a field's value in its
// attribute's domain: ordinary names of a few lengths, and names made to
// collide under a plain multiplicative hash (h = h * 251 + c), which a keyed
// hash must spread like ordinary ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modelkit/attset.h"

namespace {

// `count` distinct names of `length` characters: "v", the decimal number,
// and 'x' up to the length.
std::vector<std::string> ordinary_names(int count, std::size_t length)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "v%-*dx", 0, i);
        std::string s(name, std::strlen(name) - 1);
        s.resize(length, 'x');
        names.push_back(s);
    }
    return names;
}

// 2^k names of 2k bytes with one value under h = h * 251 + c: each pair of
// bytes is either (0x41, 0xFC) or (0x42, 0x01), and 0x41 * 251 + 0xFC equals
// 0x42 * 251 + 0x01.
std::vector<std::string> colliding_names(int k)
{
    std::vector<std::string> names;
    for (long i = 0; i < (1L << k); i++) {
        std::string name;
        for (int b = 0; b < k; b++)
            name += ((i >> b) & 1) ? "B\x01" : "A\xFC";
        names.push_back(name);
    }
    return names;
}

void lookup_all(benchmark::State& state, const std::vector<std::string>& names)
{
    Attribute* att = attribute_create("a", ATT_NOMINAL);
    for (const std::string& n : names)
        attribute_add_value(att, n.c_str(), 0);
    std::size_t lookups = 0;
    for (auto _ : state) {
        for (const std::string& n : names)
            benchmark::DoNotOptimize(attribute_add_value(att, n.c_str(), 1));
        lookups += names.size();
    }
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
    attribute_delete(att);
}

// Building a domain of 65,536 colliding names against ordinary ones of the
// same length (32 bytes): the time of reading such a column.
void build_domain(benchmark::State& state, const std::vector<std::string>& names)
{
    for (auto _ : state) {
        Attribute* att = attribute_create("a", ATT_NOMINAL);
        for (const std::string& n : names)
            attribute_add_value(att, n.c_str(), 0);
        attribute_delete(att);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}

void BM_LookupShort(benchmark::State& state) // 20 values of 4 to 8 characters
{
    static const std::vector<std::string> names = {
        "sunny", "overcast", "rain", "hot", "mild", "cool", "high", "normal", "yes", "no",
        "a1", "b22", "c333", "red", "green", "blue", "small", "large", "true", "false"};
    lookup_all(state, names);
}

void BM_LookupMany(benchmark::State& state) // 10,000 values of 8 characters
{
    static const std::vector<std::string> names = ordinary_names(10000, 8);
    lookup_all(state, names);
}

void BM_BuildOrdinary(benchmark::State& state)
{
    static const std::vector<std::string> names = ordinary_names(65536, 32);
    build_domain(state, names);
}

void BM_BuildColliding(benchmark::State& state)
{
    static const std::vector<std::string> names = colliding_names(16);
    build_domain(state, names);
}

} // namespace

BENCHMARK(BM_LookupShort);
BENCHMARK(BM_LookupMany);
BENCHMARK(BM_BuildOrdinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildColliding)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
