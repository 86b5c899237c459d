// The dependences of a table from Python (the evaluation program's queries
// and figures).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace mkpy {

namespace py = pybind11;

// The figures of the queries over the attributes `names` (values: their
// values in order; codes: their value ids per record, -1 unknown): queries
// None generates every pair under up to `conditions` further attributes in
// the program's order, else a list of [a, b, c1, ..., ck] by attribute
// index. A dict of the TSV columns (measure, a, b, conditions, value,
// weight, and with signif statistic, df, p_value). Raises ValueError with
// the program's messages.
py::dict dependences(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& values,
                     const std::vector<py::array>& codes, py::object weights, py::object queries,
                     const std::string& measure, double param, int conditions, bool signif, bool spread,
                     bool possibilistic, double work_limit);

} // namespace mkpy
