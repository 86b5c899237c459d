// The dependences of a table from Python: the queries of the evaluation
// program (generated, or given), counted by the counting engine in batches
// with its joint tables kept across them, and their figures as the
// program's TSV columns.
#include "python/dependences.h"

#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "modelkit/cli.h"
#include "modelkit/counting.h"
#include "modelkit/figures.h"
#include "modelkit/jointcount.h"
#include "modelkit/measures.h"
#include "modelkit/querygen.h"
#include "modelkit/signif.h"
#include "python/coded_table.h"
#include "python/ext_support.h"

namespace mkpy {

namespace {

// The measure of the evaluation program when none is named.
constexpr int DEFAULT_MEASURE = 1;

// Queries counted in one batch: the batch's counting passes read the
// records once for all its queries; between batches Ctrl-C is looked for.
// Fewer when there are many records, so that a batch stays short.
int batch_size(std::size_t records)
{
    // The +1 keeps a table without records from dividing by zero. With 1,000,000 records the
    // quotient is 268 queries; from 2^24 - 1 records on the batch stays at the floor of 16, and
    // below 2^18 records it stays at the cap of 1024.
    const std::size_t by_work = (std::size_t(1) << 28) / (records + 1);
    return by_work < 16 ? 16 : by_work > 1024 ? 1024 : static_cast<int>(by_work);
}

// Lets a unique_ptr release the cache through the library's own function, also when an exception
// ends the counting.
struct JointCacheDelete {
    void operator()(JointCache* c) const { dm_joint_cache_delete(c); }
};

// The results, one entry per query in order.
struct Results {
    // Parallel arrays: entry i of each belongs to query i. Attributes are kept as indices, not
    // names, because they are filled while the interpreter's lock is released and no Python object
    // may be made then.
    std::vector<int> a, b;
    std::vector<std::vector<int>> given;
    std::vector<double> value, weight, statistic, df, p_value;
};

void add_result(Results* out, const DistTree* tree, const QueryFigures& f)
{
    // The last condition level holds b and the levels before it the further conditions, the layout
    // in which dependences builds the trees of given queries.
    const int m = tree->cond_count;
    out->a.push_back(tree->attribute->index);
    out->b.push_back(tree->levels[m - 1].attribute->index);
    std::vector<int> given;
    for (int i = 0; i < m - 1; i++) given.push_back(tree->levels[i].attribute->index);
    out->given.push_back(std::move(given));
    out->value.push_back(f.value);
    out->weight.push_back(f.weight);
    out->statistic.push_back(f.signif.statistic);
    out->df.push_back(f.signif.df);
    out->p_value.push_back(f.signif.p_value);
}

// Owns the trees of the queries not yet counted. The destructor frees them when an exception
// leaves the counting loop, and copying is deleted since two owners would delete the same trees
// twice.
struct Batch {
    std::vector<DistTree*> trees;
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { clear(); }
    void clear()
    {
        for (DistTree* t : trees) dist_delete(t, 0);
        trees.clear();
    }
};

// Counts the batch's queries, notes their figures and deletes their trees.
void count_batch(const CodedTable& table, JointCache* cache, Batch* batch, int spread, const QueryAsk& ask,
                 Results* out)
{
    const int count = static_cast<int>(batch->trees.size());
    std::vector<QueryFigures> figures(static_cast<std::size_t>(count));
    if (dm_count_figures(table.table(), table.packed(), cache, batch->trees.data(), count, spread, 0, ask,
                         figures.data()) < 0)
        throw std::bad_alloc();
    // The attributes are read from the trees, so this has to come before clear().
    for (int q = 0; q < count; q++) add_result(out, batch->trees[static_cast<std::size_t>(q)], figures[static_cast<std::size_t>(q)]);
    batch->clear();
    // Takes the interpreter's lock for a moment; a KeyboardInterrupt thrown here finds the batch
    // already empty.
    check_signals();
}

// Makes Python objects, so it may be called only with the interpreter's lock held.
py::list names_of(const AttributeSet* set, const std::vector<int>& index)
{
    py::list out;
    for (int i : index) out.append(py::str(attset_att(set, i)->name));
    return out;
}

} // namespace

// Works in three stages: arguments and queries are checked and converted with the interpreter's
// lock held, the counting runs without it on C++ data alone, and the dict is built once the lock
// is back.
py::dict dependences(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& values,
                     const std::vector<py::array>& codes, py::object weights, py::object queries,
                     const std::string& measure, double param, int conditions, bool signif, bool spread,
                     bool possibilistic, double work_limit)
{
    const int mode = possibilistic ? 1 : 0;
    // no name: the program's default (infgain, spcgain)
    const int code = measure.empty() ? DEFAULT_MEASURE : measure_code(mode, measure.c_str());
    if (code < 0) throw py::value_error(err_message(ERR_UNKNOWN_MEASURE, measure.c_str()));
    const int test = signif ? signif_test(mode, code) : SIGNIF_NONE;
    if (signif && test == SIGNIF_NONE) throw py::value_error(err_message(ERR_NO_TEST, measure_option(mode, code)));
    // The negated comparison also rejects NaN, for which param >= 0 is false.
    if (!(param >= 0) || !std::isfinite(param)) throw py::value_error("the parameter must be a finite number >= 0");
    if (conditions < 0) throw py::value_error("the number of conditions must be 0 or more");
    if (names.size() < 2) throw py::value_error(err_message(ERR_TOO_FEW_ATTRIBUTES));
    // Declared before the table, which needs the set for its whole life: locals are destroyed in
    // reverse order.
    AttSetPtr set = coded_attributes(names, values);
    const int n = attset_count(set.get());
    // The queries given: (a, b, [conditions]) by attribute index.
    std::vector<std::vector<int>> given;
    // Converted here in full, since the counting loop cannot touch Python objects.
    if (!queries.is_none()) {
        for (py::handle q : queries) {
            std::vector<int> atts = q.cast<std::vector<int>>();
            if (atts.size() < 2) throw py::value_error("a query needs two attributes");
            // Fresh flags for each query: an attribute may recur in different queries but not
            // within one, so [0, 2, 0] is refused.
            std::vector<char> used(static_cast<std::size_t>(n), 0);
            for (int k : atts) {
                if (k < 0 || k >= n) throw py::value_error("a query's attribute is not a column of the table");
                if (used[static_cast<std::size_t>(k)])
                    throw py::value_error(std::string("attribute ") + attset_att(set.get(), k)->name +
                                          " appears twice in a query");
                used[static_cast<std::size_t>(k)] = 1;
            }
            given.push_back(std::move(atts));
        }
    } else {
        // Checked before the table is built, so an oversized request fails early. A count equal to
        // the limit passes, and queries given by the caller are not limited.
        const double total = generated_query_count(n, conditions);
        if (total > work_limit) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: %.4g queries to generate (limit %.4g)", err_text(ERR_WORK_LIMIT),
                          total, work_limit);
            throw py::value_error(text);
        }
    }
    const TableUse use = possibilistic || spread ? TableUse::REDUCED : TableUse::COUNT;
    CodedTable table(set.get(), codes, weights, use);
    Results out;
    {
        // Ends with this block, also when an exception leaves it, so the lock is held again before
        // the dict is made or an error reaches Python.
        py::gil_scoped_release release;
        // One cache serves all batches, so joint tables counted for one can be used by later ones;
        // it is deleted before the table it was filled from.
        std::unique_ptr<JointCache, JointCacheDelete> cache(dm_joint_cache_create());
        if (!cache) throw std::bad_alloc();
        const QueryAsk ask{code, &param, test, true, table.total_weight()};
        const int limit = batch_size(table.records());
        Batch batch;
        Attribute* const* atts = set->atts;
        if (!queries.is_none()) {
            for (const std::vector<int>& q : given) {
                DistTree* tree = dist_create(atts[q[0]], mode ? DIST_POSS : 0);
                if (!tree) throw std::bad_alloc();
                // Handed to the batch before its conditions are added, so that a failure below
                // still frees the tree.
                batch.trees.push_back(tree);
                if (dist_add_cond(tree, 0, atts[q[1]]) != 0) throw std::bad_alloc();
                // Each condition is put before b, which stays last: for [0, 1, 2, 3] the levels
                // become 1, then 2 1, then 2 3 1, and add_result reads b = 1 and the conditions 2,
                // 3.
                for (std::size_t j = 2; j < q.size(); j++)
                    if (dist_add_cond(tree, static_cast<int>(j - 2), atts[q[j]]) != 0) throw std::bad_alloc();
                if (static_cast<int>(batch.trees.size()) == limit) count_batch(table, cache.get(), &batch, spread, ask, &out);
            }
        } else {
            // Two attributes are taken by the pair itself: with 5 attributes and 9 conditions
            // asked for, at most 3 remain.
            const int max_conditions = conditions > n - 2 ? n - 2 : conditions;
            std::vector<int> combo(static_cast<std::size_t>(n));
            // Each call advances combo in place from the previous k, starting at -1 and ending
            // with a negative result, so the loop body must not change combo.
            for (int k = next_query(n, -1, max_conditions, combo.data()); k >= 0;
                 k = next_query(n, k, max_conditions, combo.data())) {
                DistTree* tree = make_query_tree(atts, combo.data(), k, mode);
                if (!tree) throw std::bad_alloc();
                batch.trees.push_back(tree);
                if (static_cast<int>(batch.trees.size()) == limit) count_batch(table, cache.get(), &batch, spread, ask, &out);
            }
        }
        // Counts the remainder; nothing is left when the number of queries is a multiple of the
        // limit or the list was empty.
        if (!batch.trees.empty()) count_batch(table, cache.get(), &batch, spread, ask, &out);
    }
    py::dict d;
    // Named from the code, so the default measure is reported by name when none was given.
    d["measure"] = py::str(measure_option(mode, code));
    d["a"] = names_of(set.get(), out.a);
    d["b"] = names_of(set.get(), out.b);
    py::list conds;
    // A pair without further conditions gets an empty tuple, keeping this list in step with the
    // other columns.
    for (const std::vector<int>& g : out.given) conds.append(py::tuple(names_of(set.get(), g)));
    d["conditions"] = conds;
    // Without a base object the array copies the data, so it stays valid after the results are
    // gone.
    d["value"] = py::array_t<double>(static_cast<py::ssize_t>(out.value.size()), out.value.data());
    d["weight"] = py::array_t<double>(static_cast<py::ssize_t>(out.weight.size()), out.weight.data());
    // Without a test these keys are absent from the dict, though the vectors were filled.
    if (test != SIGNIF_NONE) {
        d["statistic"] = py::array_t<double>(static_cast<py::ssize_t>(out.statistic.size()), out.statistic.data());
        d["df"] = py::array_t<double>(static_cast<py::ssize_t>(out.df.size()), out.df.data());
        d["p_value"] = py::array_t<double>(static_cast<py::ssize_t>(out.p_value.size()), out.p_value.data());
    }
    return d;
}

} // namespace mkpy
