// Tables from code arrays: in place for counting, packed and reduced as
// the programs reduce tables they read, or the records as tuples in one
// block.
#include "python/coded_table.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modelkit/jointcount.h"
#include "modelkit/threads.h"
#include "python/ext_support.h"

namespace mkpy {

namespace {

// The records packed between two looks for Ctrl-C.
constexpr std::size_t RECORDS_PER_CHECK = std::size_t(1) << 18;
// Values of an attribute whose ids the counting passes read from one byte.
constexpr int IN_PLACE_MAX_VALUES = 127;

// Deletes an attribute that no set owns yet, so an exception thrown while its values are being
// added does not leak it.
struct AttributeDelete {
    void operator()(Attribute* att) const { attribute_delete(att); }
};

} // namespace

// Makes one nominal attribute per name, in the order given, so that column k of the codes belongs
// to attribute k. A value's place in its list becomes its code: for the values "a", "b" the code 1
// means "b". Any name or value the set would not keep exactly as given is refused with a
// value_error, since the codes would otherwise point to the wrong value.
AttSetPtr coded_attributes(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& values)
{
    if (names.size() != values.size()) throw py::value_error("one list of values per attribute is needed");
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) throw std::bad_alloc();
    for (std::size_t k = 0; k < names.size(); k++) {
        const std::string& name = names[k];
        if (name.empty()) throw py::value_error("a column name must not be empty");
        if (std::memchr(name.data(), '\0', name.size()))
            throw py::value_error("column name '" + name + "' holds a NUL character");
        std::unique_ptr<Attribute, AttributeDelete> att(attribute_create(name.c_str(), ATT_NOMINAL));
        if (!att) throw std::bad_alloc();
        // The attribute may keep a shortened form of the name, which only comparing the stored
        // text reveals.
        if (std::strcmp(att->name, name.c_str()) != 0)
            throw py::value_error("column name '" + name + "' is too long");
        for (const std::string& v : values[k]) {
            if (v.empty() || std::memchr(v.data(), '\0', v.size()))
                throw py::value_error("column " + name + ": a value must be a text without NUL characters, not empty");
            // The index the new value must get if the list positions are to stay valid as codes.
            const int before = attribute_value_count(att.get());
            const int r = attribute_add_value(att.get(), v.c_str(), 0);
            if (r < 0) throw std::bad_alloc();
            // Two things must hold: the count grew by one, and the text stored at the new index is
            // the one given. When the value was already present (r is 1), inst.n is taken as the
            // index of the earlier value, so that the message can name both.
            if (attribute_value_count(att.get()) != before + 1 ||
                std::strcmp(attribute_value_name(att.get(), before), v.c_str()) != 0)
                throw py::value_error("column " + name + ": the values '" + v + "' and '" +
                                      attribute_value_name(att.get(), r == 1 ? att->inst.n : before) +
                                      "' are one value of the table");
        }
        // A positive result means the name is already taken; the set has not accepted the
        // attribute then, and the local owner still deletes it.
        const int r = attset_add(set.get(), att.get());
        if (r < 0) throw std::bad_alloc();
        if (r > 0) throw py::value_error("duplicate column name: " + name);
        // Given up only after the set has accepted the attribute, as the set deletes it from now
        // on.
        att.release();
    }
    return set;
}

// Checks all the input before anything is built: first the shapes and types under the
// interpreter's lock, then the codes and weights without it. The builders therefore rely on every
// code being in range and every weight being finite and not negative. Packing also writes each
// record into the attributes of the set, so nothing else may use the set meanwhile.
CodedTable::CodedTable(AttributeSet* set, const std::vector<py::array>& codes, py::object weights, TableUse use)
    : set_(set), width_(attset_count(set))
{
    if (static_cast<int>(codes.size()) != width_) throw py::value_error("one code array per attribute is needed");
    rows_ = codes.empty() ? 0 : static_cast<std::size_t>(codes[0].size());
    bool one_byte = true;
    for (int k = 0; k < width_; k++) {
        // Contiguous arrays are needed because code() indexes them by a plain pointer; an array
        // with strides is copied into that form.
        py::array a = py::array::ensure(codes[static_cast<std::size_t>(k)], py::array::c_style);
        if (!a || a.ndim() != 1 || static_cast<std::size_t>(a.size()) != rows_)
            throw py::value_error("the code arrays must be 1-D and of one length");
        const int size = static_cast<int>(a.itemsize());
        if (a.dtype().kind() != 'i' || (size != 1 && size != 2 && size != 4 && size != 8))
            throw py::value_error("the code arrays must hold signed integers");
        // The reference keeps the data behind raw_ alive, including a converted copy that nobody
        // else holds.
        held_.push_back(a);
        raw_.push_back(a.data());
        bytes_.push_back(size);
        const Attribute* att = attset_att(set, k);
        if (att->type != ATT_NOMINAL) throw py::value_error(std::string("attribute ") + att->name + " is not nominal");
        // One wider column, or one attribute with more than 127 values, rules out counting in
        // place for the whole table.
        one_byte = one_byte && size == 1 && attribute_value_count(att) <= IN_PLACE_MAX_VALUES;
    }
    // Record counts are passed on as int, so at most 2,147,483,646 records are accepted.
    if (rows_ > static_cast<std::size_t>(INT_MAX) - 1) throw py::value_error("too many records");
    if (!weights.is_none()) {
        auto w = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(weights);
        if (!w || w.ndim() != 1 || static_cast<std::size_t>(w.shape(0)) != rows_)
            throw py::value_error("one weight per record is needed");
        held_.push_back(w);
        weights_ = w.data();
    }
    // The checks of the codes and weights, and the building, without the
    // interpreter's lock.
    py::gil_scoped_release release;
    bool whole = true;
    for (std::size_t i = 0; weights_ && i < rows_; i++) {
        // The negated comparison also catches NaN, for which every ordered comparison is false;
        // infinity is left to isfinite.
        if (!(weights_[i] >= 0) || !std::isfinite(weights_[i]))
            throw py::value_error("weights must be finite and not negative");
        whole = whole && weights_[i] == std::floor(weights_[i]);
    }
    // Atomic because the columns may be checked on several threads. If several columns are bad,
    // the one stored last is named. The exception is thrown after the parts have ended, not inside
    // one.
    std::atomic<int> bad{-1};
    run_parts(width_, 0, [&](int k) {
        const long long count = attribute_value_count(attset_att(set_, k));
        for (std::size_t i = 0; i < rows_; i++) {
            const long long v = code(k, i);
            // Besides the value indices, -1 is accepted: an attribute with 3 values takes the
            // codes -1 to 2.
            if (v < -1 || v >= count) {
                bad = k;
                return;
            }
        }
    });
    if (bad >= 0)
        throw py::value_error(std::string("codes of attribute ") + attset_att(set_, bad)->name +
                              " are out of its values");
    // Other weights than whole numbers are summed where records are
    // reduced, as the programs reduce them, and so counted as they are.
    if (use == TableUse::COUNT && one_byte && whole)
        build_in_place();
    else
        build_packed(use);
}

CodedTable::~CodedTable() = default;

// Widens the code with its sign, so the range check sees an 8-byte code in full before the
// builders narrow it to int.
long long CodedTable::code(int k, std::size_t i) const
{
    const void* p = raw_[static_cast<std::size_t>(k)];
    switch (bytes_[static_cast<std::size_t>(k)]) {
    case 1: return static_cast<const std::int8_t*>(p)[i];
    case 2: return static_cast<const std::int16_t*>(p)[i];
    case 4: return static_cast<const std::int32_t*>(p)[i];
    default: return static_cast<const std::int64_t*>(p)[i];
    }
}

// The code arrays read in place by the counting passes, with the given
// weights or weights of 1.
void CodedTable::build_in_place()
{
    double* ones = nullptr;
    if (!weights_) {
        // At least one element is requested, so that a null result means lack of memory even for
        // an empty table.
        ones = static_cast<double*>(std::malloc((rows_ ? rows_ : 1) * sizeof(double)));
        if (!ones) throw std::bad_alloc();
        ones_.reset(ones);
        for (std::size_t i = 0; i < rows_; i++) ones[i] = 1.0;
    }
    // Only pointers are stored: the view reads the arrays kept in held_, and values stays null.
    for (int k = 0; k < width_; k++)
        columns_.push_back(static_cast<const signed char*>(raw_[static_cast<std::size_t>(k)]));
    view_.count = static_cast<int>(rows_);
    view_.width = width_;
    view_.values = nullptr;
    // The weights may be the caller's own array, not a copy, so nothing may write through this
    // pointer.
    view_.weights = weights_ ? const_cast<double*>(weights_) : ones;
    view_.plain_weights = 1;
    view_.columns = columns_.data();
    // Runs after the count and the weights are set, since it scans the view itself.
    view_.exact_weights = dm_joint_weights_exact_scan(&view_);
    double total = 0;
    for (std::size_t i = 0; i < rows_; i++) total += view_.weights[i];
    total_weight_ = total;
    packed_ = &view_;
}

// The records packed into the library's blocks (as a table file is read),
// then reduced or made tuples; records the blocks cannot hold (a weight
// that is not a whole number below 2^32, more than 65,534 values) make a
// tuple table instead.
void CodedTable::build_packed(TableUse use)
{
    packed_init(&records_, set_);
    const int block = packed_open_block(&records_);
    if (block < 0) throw std::bad_alloc();
    Attribute* const* atts = set_->atts;
    for (std::size_t i = 0; i < rows_; i++) {
        // The first look comes at record 262,143 counted from 0, so a smaller table is packed
        // without any.
        if (i % RECORDS_PER_CHECK == RECORDS_PER_CHECK - 1) check_signals();
        for (int k = 0; k < width_; k++) atts[k]->inst.n = static_cast<int>(code(k, i));
        set_->record_weight = weights_ ? weights_[i] : 1.0;
        const int r = packed_add(&records_, block, set_);
        // A single unfit record discards all packed so far, and build_tuples starts again from the
        // first record.
        if (r == PACKED_UNFIT) {
            set_->record_weight = 1.0;
            packed_drop_blocks(&records_, 0);
            build_tuples(use);
            return;
        }
        if (r < 0) throw std::bad_alloc();
    }
    // The set goes back to weight 1, so the last record's weight does not carry over to its next
    // use.
    set_->record_weight = 1.0;
    if (use == TableUse::RECORDS) {
        // Created without a delete function because the tuples lie in one block, which
        // tuple_block_ frees as a whole.
        table_.reset(table_create("table", set_, nullptr));
        unsigned char* block_of_tuples = nullptr;
        if (!table_ || packed_view_table(&records_, table_.get(), &block_of_tuples, usable_cores()) < 0)
            throw std::bad_alloc();
        tuple_block_.reset(block_of_tuples);
        total_weight_ = table_->total_weight;
        return;
    }
    // From here on the records are reduced. LEARNED always ends with a table of tuples; another
    // use ends with packed columns alone if no attribute has more than 127 values.
    table_.reset(table_create("table", set_, tuple_delete));
    if (!table_) throw std::bad_alloc();
    std::size_t distinct = 0;
    // An empty table skips the reduction and takes the tuple path, which leaves an empty table.
    const int r = rows_ > 0 ? packed_reduce(&records_, usable_cores(), &distinct) : PACKED_UNFIT;
    if (r == ERR_NO_MEMORY) throw std::bad_alloc();
    if (r == PACKED_UNFIT) { // too many records or too long keys: reduced as tuples
        if (packed_move_to_table(&records_, table_.get()) < 0) throw std::bad_alloc();
        table_reduce(table_.get());
    } else if (use != TableUse::LEARNED && packed_max_values(set_) <= IN_PLACE_MAX_VALUES) {
        // the distinct records packed for counting, without tuples
        const std::size_t count = packed_records(&records_);
        // The header and the values share one allocation: 1,000 distinct records of 4 attributes
        // take 4,000 bytes after the header, plus one spare byte that keeps the size above the
        // header's.
        const std::size_t cells = count * static_cast<std::size_t>(records_.width);
        void* mem = std::malloc(sizeof(CountValues) + cells + 1);
        if (!mem) throw std::bad_alloc();
        CountValues* packed = static_cast<CountValues*>(mem);
        *packed = CountValues{};
        // Owned before the steps that can still throw.
        own_packed_.reset(packed);
        packed->count = static_cast<int>(count);
        packed->width = records_.width;
        packed->values = reinterpret_cast<signed char*>(packed + 1);
        // The weights come back as a separate allocation and so get an owner of their own.
        packed->weights = packed_write_columns(&records_, packed->values, usable_cores());
        if (!packed->weights) throw std::bad_alloc();
        packed_weights_.reset(packed->weights);
        packed->plain_weights = 1;
        packed->exact_weights = dm_joint_weights_exact_scan(packed);
        total_weight_ = static_cast<double>(packed_total(&records_));
        packed_ = packed;
        // The table is dropped, so after this path only packed_ describes the records.
        table_.reset();
        return;
    } else if (packed_reduced_to_table(&records_, table_.get()) < 0) {
        throw std::bad_alloc();
    }
    // Both tuple paths meet here. A null result is not treated as an error: packed_ is then null
    // and table_ still holds the records.
    own_packed_.reset(dm_count_values(table_.get()));
    packed_ = own_packed_.get();
    total_weight_ = table_->total_weight;
}

// The records as tuples one by one, reduced unless they are wanted as
// they are.
void CodedTable::build_tuples(TableUse use)
{
    table_.reset(table_create("table", set_, tuple_delete));
    if (!table_ || table_resize(table_.get(), static_cast<int>(rows_)) < 0) throw std::bad_alloc();
    for (std::size_t i = 0; i < rows_; i++) {
        if (i % RECORDS_PER_CHECK == RECORDS_PER_CHECK - 1) check_signals();
        Tuple* t = tuple_create(set_, 0);
        if (!t) throw std::bad_alloc();
        for (int k = 0; k < width_; k++) t->values[k].n = static_cast<int>(code(k, i));
        t->weight = t->second_weight = weights_ ? weights_[i] : 1.0;
        // The table owns the tuple only once it has been added; until then it must be deleted
        // here.
        if (table_add(table_.get(), t) < 0) {
            tuple_delete(t);
            throw std::bad_alloc();
        }
    }
    // RECORDS keeps duplicates and the given order, and leaves packed_ unset.
    if (use != TableUse::RECORDS) {
        table_reduce(table_.get());
        own_packed_.reset(dm_count_values(table_.get()));
        packed_ = own_packed_.get();
    }
    total_weight_ = table_->total_weight;
}

} // namespace mkpy
