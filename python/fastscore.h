// The evaluation of complete records under a probabilistic network read
// straight from the code arrays: every distribution made a flat table of
// its probabilities once, the records shared among threads, the sums
// taken in record order as the table evaluation takes them.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "netkit/evalsums.h"
#include "netkit/network.h"

namespace mkpy {

namespace py = pybind11;

// A column of codes of any signed integer width.
struct Column {
    const void* data = nullptr;
    int bytes = 0;
    long long at(std::size_t i) const
    {
        switch (bytes) {
        case 1: return static_cast<const std::int8_t*>(data)[i];
        case 2: return static_cast<const std::int16_t*>(data)[i];
        case 4: return static_cast<const std::int32_t*>(data)[i];
        default: return static_cast<const std::int64_t*>(data)[i];
        }
    }
};

// The columns of the code arrays (with the interpreter's lock): false when
// one is not a contiguous 1-D array of signed integers of `rows` entries.
bool code_columns(const std::vector<py::array>& codes, std::size_t rows, std::vector<Column>* out);

// The sums of the records (columns[k] the value ids of the network's node
// k, weights null or one per record, finite and not negative) under a network made ready for
// evaluation, each added exactly as the table evaluation adds them (evalsums.h); false
// (nothing done) where that evaluation is needed: a possibilistic
// network, an unknown value or a value beyond a level's, a distribution of
// more than FAST_MAX_ENTRIES entries or with a degree that is not a finite
// number.
constexpr long long FAST_MAX_ENTRIES = 1 << 22;
// Needs no interpreter's lock.
bool fast_score(const Network* net, const std::vector<Column>& columns, const double* weights, std::size_t rows,
                EvalSums* out);

} // namespace mkpy
