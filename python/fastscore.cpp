// Complete records under a probabilistic network, from the code arrays.
#include "python/fastscore.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "modelkit/threads.h"

namespace mkpy {

namespace {

// As the evaluation keeps a product: rescaled into its logarithm once it
// leaves this range.
constexpr double SCALE_LOW = 0x1p-900;
constexpr double SCALE_HIGH = 0x1p900;
// Records evaluated together, node by node.
constexpr std::size_t CHUNK = 4096;

// A node's distribution as a flat table: the levels' columns and counts
// (the conditions first, the attribute last) and the probability of every
// combination of their values (a mixed-radix number, the first level the
// most significant).
struct Flat {
    std::vector<const Column*> columns;
    std::vector<long long> counts;
    std::vector<double> p;
};

bool make_flat(const Network* net, const DistTree* tree, const std::vector<const Column*>& by_index, Flat* f)
{
    const int m = tree->cond_count;
    long long entries = 1;
    for (int j = 0; j <= m; j++) {
        const Attribute* att = tree->levels[j].attribute;
        if (att->index < 0 || static_cast<std::size_t>(att->index) >= by_index.size() || !by_index[static_cast<std::size_t>(att->index)])
            return false;
        const long long count = tree->levels[j].count;
        if (count <= 0 || entries > FAST_MAX_ENTRIES / count) return false;
        entries *= count;
        f->columns.push_back(by_index[static_cast<std::size_t>(att->index)]);
        f->counts.push_back(count);
    }
    f->p.resize(static_cast<std::size_t>(entries));
    std::vector<AttValue> values(static_cast<std::size_t>(attset_count(net->attset)));
    for (AttValue& v : values) v.n = NULL_NOMINAL;
    std::vector<long long> digit(static_cast<std::size_t>(m + 1), 0);
    for (long long e = 0; e < entries; e++) {
        for (int j = 0; j <= m; j++) values[static_cast<std::size_t>(tree->levels[j].attribute->index)].n = static_cast<int>(digit[static_cast<std::size_t>(j)]);
        const double p = dist_eval_values(tree, values.data());
        if (!std::isfinite(p)) return false; // the evaluation's arithmetic of NaN and infinities
        f->p[static_cast<std::size_t>(e)] = p;
        for (int j = m; j >= 0 && ++digit[static_cast<std::size_t>(j)] == f->counts[static_cast<std::size_t>(j)]; j--)
            digit[static_cast<std::size_t>(j)] = 0;
    }
    return true;
}

// Adds a level's values of the records first .. end-1 as the next digit of
// their entries' numbers.
template <class T>
void add_digits(const T* codes, std::size_t first, std::size_t end, std::uint32_t count, std::uint32_t* index)
{
    for (std::size_t i = first; i < end; i++)
        index[i - first] = index[i - first] * count + static_cast<std::uint32_t>(codes[i]);
}

void add_digits(const Column& col, std::size_t first, std::size_t end, std::uint32_t count, std::uint32_t* index)
{
    switch (col.bytes) {
    case 1: add_digits(static_cast<const std::int8_t*>(col.data), first, end, count, index); break;
    case 2: add_digits(static_cast<const std::int16_t*>(col.data), first, end, count, index); break;
    case 4: add_digits(static_cast<const std::int32_t*>(col.data), first, end, count, index); break;
    default: add_digits(static_cast<const std::int64_t*>(col.data), first, end, count, index); break;
    }
}

// Whether every code of the records first .. end-1 lies in 0 .. count-1.
template <class T>
bool codes_within(const T* codes, std::size_t first, std::size_t end, long long count)
{
    T low = 0, high = 0;
    if (first < end) low = high = codes[first];
    for (std::size_t i = first; i < end; i++) {
        low = codes[i] < low ? codes[i] : low;
        high = codes[i] > high ? codes[i] : high;
    }
    return low >= 0 && static_cast<long long>(high) < count;
}

bool codes_within(const Column& col, std::size_t first, std::size_t end, long long count)
{
    switch (col.bytes) {
    case 1: return codes_within(static_cast<const std::int8_t*>(col.data), first, end, count);
    case 2: return codes_within(static_cast<const std::int16_t*>(col.data), first, end, count);
    case 4: return codes_within(static_cast<const std::int32_t*>(col.data), first, end, count);
    default: return codes_within(static_cast<const std::int64_t*>(col.data), first, end, count);
    }
}

} // namespace

bool code_columns(const std::vector<py::array>& codes, std::size_t rows, std::vector<Column>* out)
{
    out->clear();
    for (const py::array& a : codes) {
        if (!(a.flags() & py::array::c_style) || a.ndim() != 1 || static_cast<std::size_t>(a.size()) != rows ||
            a.dtype().kind() != 'i')
            return false;
        out->push_back(Column{a.data(), static_cast<int>(a.itemsize())});
    }
    return true;
}

bool fast_score(const Network* net, const std::vector<Column>& columns, const double* weights, std::size_t rows,
                EvalSums* out)
{
    if (net->type != 0 || static_cast<int>(columns.size()) != net->att_count) return false;
    for (std::size_t i = 0; weights && i < rows; i++)
        if (!(weights[i] >= 0) || !std::isfinite(weights[i])) return false;
    std::vector<const Column*> by_index(static_cast<std::size_t>(attset_count(net->attset)), nullptr);
    for (int k = 0; k < net->att_count; k++)
        by_index[static_cast<std::size_t>(net->nodes[k].att->index)] = &columns[static_cast<std::size_t>(k)];
    // the nodes with a distribution, in the evaluation's order
    std::vector<Flat> flats;
    const bool ordered = net->order[0] >= 0;
    for (int s = 0; s < net->att_count; s++) {
        const int i = ordered ? net->order[s] : net->att_count - 1 - s;
        const DistTree* tree = net->nodes[i].tree;
        if (!tree) continue;
        flats.emplace_back();
        if (!make_flat(net, tree, by_index, &flats.back())) return false;
    }
    // the fewest values a column's attribute has on any level that reads it
    std::vector<long long> fewest(columns.size(), -1);
    for (const Flat& f : flats)
        for (std::size_t j = 0; j < f.columns.size(); j++) {
            long long& c = fewest[static_cast<std::size_t>(f.columns[j] - columns.data())];
            c = c < 0 || f.counts[j] < c ? f.counts[j] : c;
        }
    const std::size_t chunks = (rows + CHUNK - 1) / CHUNK;
    std::vector<EvalSums> parts(chunks);
    std::atomic<bool> complete{true};
    run_parts(static_cast<int>(chunks), 0, [&](int c) {
        const std::size_t first = static_cast<std::size_t>(c) * CHUNK, end = first + CHUNK < rows ? first + CHUNK : rows;
        for (std::size_t k = 0; k < columns.size(); k++)
            if (fewest[k] >= 0 && !codes_within(columns[k], first, end, fewest[k])) {
                complete = false;
                return;
            }
        const std::size_t n = end - first;
        double d[CHUNK], shift[CHUNK];
        std::uint32_t index[CHUNK];
        for (std::size_t i = 0; i < n; i++) d[i] = 1.0, shift[i] = 0.0;
        for (const Flat& f : flats) {
            for (std::size_t i = 0; i < n; i++) index[i] = 0;
            for (std::size_t j = 0; j < f.columns.size(); j++)
                add_digits(*f.columns[j], first, end, static_cast<std::uint32_t>(f.counts[j]), index);
            const double* p = f.p.data();
            bool leaves = false; // a product left the range, or a record is impossible
            for (std::size_t i = 0; i < n; i++) {
                d[i] *= p[index[i]];
                leaves |= !(d[i] >= SCALE_LOW && d[i] <= SCALE_HIGH);
            }
            if (!leaves) continue;
            // as the evaluation combines a degree: 0 or less makes the record
            // impossible (and it stays so), a product out of the range is
            // rescaled into its logarithm
            for (std::size_t i = 0; i < n; i++) {
                if (d[i] <= 0) d[i] = 0;
                else if (d[i] < SCALE_LOW || d[i] > SCALE_HIGH) shift[i] += std::log(d[i]), d[i] = 1.0;
            }
        }
        // a complete record's summary: its one completion's logarithm as
        // average, minimum and maximum, the probability of its known values
        // (the same in all four sums, which are kept in the first)
        EvalSums& part = parts[static_cast<std::size_t>(c)];
        double impossible = 0;
        for (std::size_t i = first; i < end; i++) {
            const double w = weights ? weights[i] : 1.0;
            if (weights) part.weight.add(w);
            if (d[i - first] > 0) part.avg.add(w * (shift[i - first] + std::log(d[i - first])));
            else if (weights) part.impossible.add(w);
            else impossible++;
        }
        part.tuples = static_cast<long long>(end - first);
        if (!weights) { // whole counts: exact as doubles
            part.weight.add(static_cast<double>(end - first));
            part.impossible.add(impossible);
        }
    });
    if (!complete) return false;
    EvalSums sums;
    for (const EvalSums& part : parts) sums.add(part);
    sums.min = sums.max = sums.marginal = sums.avg;
    *out = sums;
    return true;
}

} // namespace mkpy
