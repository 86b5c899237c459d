// Learning a network from a table from Python, as the learning program
// does: the search over the families' scores, then the fit.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "python/pynetwork.h"

namespace mkpy {

namespace py = pybind11;

// The network learned from the coded table (as for dependences) with the
// settings of the package's learn(). Raises ValueError with the program's
// messages.
std::shared_ptr<PyNetwork> learn(const std::vector<std::string>& names,
                                 const std::vector<std::vector<std::string>>& values,
                                 const std::vector<py::array>& codes, py::object weights, py::dict settings);

} // namespace mkpy
