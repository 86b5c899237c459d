// Tables of the extension module made from code arrays: one array of value
// ids per attribute (-1 for an unknown value), as pandas keeps the codes
// of a categorical column, and optional weights. No record becomes an
// allocation of its own: the codes are read in place by the counting
// engine, or packed into the library's blocks of records and, where the
// programs do so, reduced to distinct records.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/counting.h"
#include "modelkit/owners.h"
#include "modelkit/packedtable.h"
#include "modelkit/tuples.h"

namespace mkpy {

namespace py = pybind11;

// How a table is made for its use.
enum class TableUse {
    COUNT,    // counted as read: the codes in place when they fit (else as REDUCED)
    REDUCED,  // the distinct records with summed weights, packed for counting (the table only where needed)
    LEARNED,  // the distinct records as tuples, and packed for counting
    RECORDS,  // the records as tuples in their order (one block)
};

// The attribute set of a table: one nominal attribute per name with its
// values in order. Raises ValueError for a name or value the set cannot
// hold apart from another.
AttSetPtr coded_attributes(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& values);

class CodedTable {
public:
    // codes: one 1-D integer array per attribute of set (in its order), of
    // one length; weights: None or one finite weight >= 0 per record. The
    // set must outlive the table. Raises ValueError for codes out of an
    // attribute's values, MemoryError when memory runs out.
    CodedTable(AttributeSet* set, const std::vector<py::array>& codes, py::object weights, TableUse use);
    ~CodedTable();
    CodedTable(const CodedTable&) = delete;
    CodedTable& operator=(const CodedTable&) = delete;

    // The tuples (null when the packed values hold every value).
    TupleTable* table() const { return table_.get(); }
    // The values packed for counting (null for RECORDS).
    const CountValues* packed() const { return packed_; }
    double total_weight() const { return total_weight_; }
    std::size_t records() const { return rows_; }

private:
    void build_in_place();
    void build_packed(TableUse use);
    void build_tuples(TableUse use);
    long long code(int k, std::size_t i) const;

    AttributeSet* set_;
    std::size_t rows_ = 0;
    int width_ = 0;
    std::vector<py::array> held_;              // the arrays read (the codes, the weights)
    std::vector<const void*> raw_;             // their data, per attribute
    std::vector<int> bytes_;                   // their element size, per attribute
    const double* weights_ = nullptr;          // null: every weight 1
    std::vector<const signed char*> columns_;  // COUNT in place: the code arrays
    MallocPtr<double> ones_;                   // COUNT in place without weights
    CountValues view_{};                       // COUNT in place
    PackedTable records_;
    MallocPtr<unsigned char> tuple_block_;     // RECORDS: the tuples' block (outlives the table)
    TablePtr table_;
    MallocPtr<CountValues> own_packed_;
    MallocPtr<double> packed_weights_;
    const CountValues* packed_ = nullptr;
    double total_weight_ = 0;
};

} // namespace mkpy
