// The extension module behind the Python package modelkit: networks read,
// written, drawn, sampled, compared, fitted and scored over the libraries.
// Tables come in as value ids (one column of int32 codes per attribute, -1
// for unknown); the package converts DataFrames into them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "modelkit/cli.h"
#include "modelkit/measures.h"
#include "modelkit/owners.h"
#include "modelkit/tuples.h"
#include "netkit/bif.h"
#include "netkit/dot.h"
#include "netkit/evalsums.h"
#include "netkit/fit.h"
#include "netkit/netcompare.h"
#include "netkit/netfile.h"
#include "netkit/netwrite.h"
#include "netkit/query.h"
#include "netkit/sample.h"
#include "netkit/tableeval.h"
#include "python/coded_table.h"
#include "python/dependences.h"
#include "python/ext_support.h"
#include "python/fastscore.h"
#include "python/learn.h"
#include "python/pynetwork.h"

namespace py = pybind11;

namespace {

using mkpy::ErrCapture;
using mkpy::fail;

using mkpy::PyNetwork;
using mkpy::SetHolder;

// A new network over a fresh attribute set, which the file's domains fill. The set's holder goes
// into the result, so the two live together; the path is kept as the source, used later in
// messages and for the stem.
std::shared_ptr<PyNetwork> read_network(const std::string& path)
{
    if (path.empty()) throw py::value_error("a network file name must not be empty");
    auto holder = std::make_shared<SetHolder>();
    holder->set.reset(attset_create("domains", attribute_delete));
    if (!holder->set) throw std::bad_alloc();
    auto out = std::make_shared<PyNetwork>();
    out->set = holder;
    out->source = path;
    ErrCapture cap;
    // The one set is passed in both places, since the file defines its own attributes; compare()
    // passes two different ones. Either type of network is accepted.
    int r = net_read_file(path.c_str(), holder->set.get(), holder->set.get(), NET_ANYTYPE, &out->net);
    // A missing network counts as a failure even if the result is not negative.
    if (r < 0 || !out->net) fail(r, cap.message("the network cannot be read"));
    return out;
}

// Text written by a writer into memory.
template <typename Fn>
std::string write_text(Fn&& fn)
{
    // Allocated by the memory stream and freed here with free once its text is copied.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buffer, &size);
    if (!mem) throw std::bad_alloc();
    int r = fn(mem);
    // Asked before fclose, after which the stream may not be used.
    bool bad = std::ferror(mem) != 0;
    // The close also flushes; buffer and size are valid from here on and must not be read earlier.
    std::fclose(mem);
    std::string text(buffer ? buffer : "", size);
    std::free(buffer);
    // A failed stream is reported first, as lack of memory, since its text would be incomplete
    // whatever the writer returned.
    if (bad) throw std::bad_alloc();
    if (r < 0) fail(r, "the network cannot be written");
    return text;
}

// Chooses the writer by format. BIF is the demanding one: the network has to be probabilistic and
// is sorted first, which is why the network is not const. The other two formats write it in its
// present state.
std::string net_text(PyNetwork& n, const std::string& format, const std::string& name)
{
    Network* net = n.get();
    if (format == "bif") {
        if (net->type != 0) {
            ErrCapture cap;
            fail(cli_report(ERR_POSS_BIF), cap.message("a possibilistic network cannot be written as BIF"));
        }
        ErrCapture cap;
        int r = net_sort_checked(net, n.source.c_str());
        if (r < 0) fail(r, cap.message("the network has a condition loop"));
        return write_text([&](std::FILE* f) { return bif_write(f, net, name.c_str()); });
    }
    // This writer's outcome is not passed on, so the 0 leaves the stream's error state as the sole
    // check; the same holds for net below.
    if (format == "dot")
        return write_text([&](std::FILE* f) { dot_write_network(f, net, name.c_str()); return 0; });
    // The name is not used in this format.
    if (format == "net")
        return write_text([&](std::FILE* f) { net_write(f, net); return 0; });
    throw py::value_error("unknown network format '" + format + "' (net, bif or dot)");
}

std::string stem(const PyNetwork& n) { return net_file_stem(n.source.c_str()); }

// In node order, which is also the order that the columns of codes must follow in score and fit.
py::list attributes(const PyNetwork& n)
{
    py::list out;
    for (int i = 0; i < n.get()->att_count; i++) out.append(py::str(n.get()->nodes[i].att->name));
    return out;
}

py::list values(const PyNetwork& n, int index)
{
    // Checked before the node is touched. Negative indices are refused, not counted from the end
    // as Python lists do.
    if (index < 0 || index >= n.get()->att_count) throw py::index_error("no attribute of that index");
    const Attribute* att = n.get()->nodes[index].att;
    py::list out;
    for (int k = 0; k < attribute_value_count(att); k++) out.append(py::str(attribute_value_name(att, k)));
    return out;
}

py::list parents(const PyNetwork& n, int index)
{
    if (index < 0 || index >= n.get()->att_count) throw py::index_error("no attribute of that index");
    const DistTree* t = n.get()->nodes[index].tree;
    py::list out;
    // A node without a distribution gives an empty list, the same as one without conditions.
    for (int j = 0; t && j < t->cond_count; j++) out.append(py::str(t->levels[j].attribute->name));
    return out;
}

// Checks the arguments, then the network, then draws the records into memory. The checks come
// before the stream is opened, so their errors leave nothing to free.
std::string sample_text(PyNetwork& n, long long count, unsigned seed, double unknown)
{
    if (count < 0) throw py::value_error("the number of records must be 0 or more");
    // The negated form refuses NaN as well.
    if (!(unknown >= 0 && unknown <= 1)) throw py::value_error("the chance of unknown values must be within [0, 1]");
    Network* net = n.get();
    ErrCapture cap;
    // Just the probabilistic network is sorted; a possibilistic one is turned down by sample_check
    // below with its own message.
    if (net->type == 0) {
        int r = net_sort_checked(net, n.source.c_str());
        if (r < 0) fail(r, cap.message("the network has a condition loop"));
    }
    SampleProblem problem;
    if (!sample_check(net, &problem)) {
        // Each kind of problem has its own message; the last case names the offending value, or
        // the attribute where no value is to blame.
        int code = problem.code == SAMPLE_POSSIBILISTIC ? cli_report(ERR_POSS_SAMPLE)
                 : problem.code == SAMPLE_LOOP          ? cli_report(ERR_CONDITION_LOOP)
                     : cli_report(ERR_NOT_A_FIELD, problem.value ? problem.value : problem.attribute);
        fail(code, cap.message("the network cannot be sampled"));
    }
    SampleSettings settings;
    settings.count = count;
    settings.seed = static_cast<std::uint64_t>(seed);
    settings.unknown = unknown;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buffer, &size);
    if (!mem) throw std::bad_alloc();
    int r;
    {
        // The lock is released for the drawing alone, which works on the stream and the network
        // without Python objects.
        py::gil_scoped_release release;
        r = sample_write(mem, net, settings, &problem);
    }
    // Closed before the result is looked at: this completes buffer and size, and the buffer is
    // then freed on the failing path too.
    std::fclose(mem);
    std::string text(buffer ? buffer : "", size);
    std::free(buffer);
    // A problem code that is set means a missing distribution, reported with its attribute;
    // without one the failure is lack of memory.
    if (r < 0) fail(cli_report(problem.code ? ERR_NO_DISTRIBUTION : ERR_NO_MEMORY, problem.attribute),
                    cap.message("the network cannot be sampled"));
    return text;
}

// The table of a network's records: codes[k] the value ids of attribute k
// of the network (-1: unknown), in record order as the programs read a
// table file; weights one per record, or none (all 1).
std::unique_ptr<mkpy::CodedTable> make_table(PyNetwork& n, const std::vector<py::array>& codes, py::object weights)
{
    // The codes are read against the network's own attribute set, so column k belongs to its
    // attribute k.
    return std::make_unique<mkpy::CodedTable>(n.set->set.get(), codes, weights, mkpy::TableUse::RECORDS);
}

// The sums of a table's evaluation, as the scoring program adds them.
struct ScorePass {
    // Chosen by score() from the network's type: possibilities for a possibilistic one, logarithms
    // of probabilities otherwise.
    SumKind kind;
    EvalSums sums;
    const Network* net;
    // Null until score() has built the table; the evaluation in place does not use it.
    const TupleTable* table;
};

// Called by ns_eval_table with the number and the evaluation of a record, context being the
// ScorePass. A negative result is handed back and nothing is added for that record. It runs
// without the interpreter's lock and so must not touch Python objects.
int add_tuple(int i, const TupleEval& e, void* context)
{
    ScorePass* pass = static_cast<ScorePass*>(context);
    if (e.result < 0) return e.result;
    const Tuple* t = table_tuple(pass->table, i);
    eval_sums_add(&pass->sums, pass->kind, pass->net, t->values, tuple_width(t), e);
    return 0;
}

// The sums of complete records of a probabilistic network read from the
// codes in place (false: the table evaluation is needed).
bool score_in_place(Network* net, const std::vector<py::array>& codes, py::object weights, EvalSums* sums)
{
    std::vector<mkpy::Column> columns;
    // The first column sets the number of records; code_columns refuses the others if they differ.
    const std::size_t rows = codes.empty() ? 0 : static_cast<std::size_t>(codes[0].size());
    if (net->type != 0 || !mkpy::code_columns(codes, rows, &columns)) return false;
    // Declared out here because fast_score reads its memory: an array made by conversion has to
    // live until that call is over.
    py::array_t<double, py::array::c_style | py::array::forcecast> w;
    if (!weights.is_none()) {
        // Converts to contiguous doubles where needed. A failed conversion gives a null array and
        // clears the Python error, so the caller can go on to the table.
        w = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(weights);
        if (!w || w.ndim() != 1 || static_cast<std::size_t>(w.shape(0)) != rows) return false;
    }
    // Declared after w, so it is destroyed first: the lock is held again before w gives up its
    // reference.
    py::gil_scoped_release release;
    return mkpy::fast_score(net, columns, weights.is_none() ? nullptr : w.data(), rows, sums);
}

// Tries the fast way over the code arrays and falls back to a coded table, both adding into the
// same sums, from which the figures are then derived. The fallback can start from the same pass
// because fast_score leaves the sums alone when it declines.
py::dict score(PyNetwork& n, const std::vector<py::array>& codes, py::object weights)
{
    Network* net = n.get();
    // Comes before either way, since both need a network made ready for evaluation.
    if (net_eval_ready(net) < 0) {
        ErrCapture cap;
        fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
    }
    const bool poss = net->type != 0;
    ScorePass pass{poss ? SumKind::POSSIBILITIES : SumKind::LOG_PROBS, EvalSums{}, net, nullptr};
    if (!score_in_place(net, codes, weights, &pass.sums)) {
        std::unique_ptr<mkpy::CodedTable> coded = make_table(n, codes, weights);
        pass.table = coded->table();
        int r;
        {
            // Released inside a block of its own, so the errors below are raised with the lock
            // held.
            py::gil_scoped_release release;
            TableEvalJob job{net, pass.table, table_count(pass.table), nullptr, HUGE_VAL, HUGE_VAL, 0};
            r = ns_eval_table(job, add_tuple, &pass);
        }
        if (r == NET_EVAL_NO_MEMORY || r == -2) throw std::bad_alloc();
        if (r < 0) {
            ErrCapture cap;
            fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
        }
    }
    const EvalSums& sums = pass.sums;
    // The total weight of the records, which is their number when no weights are given. It serves
    // as the sample size in the figures below.
    const double weight = sums.weight.value();
    const double impossible = sums.impossible.value();
    const double marginal = sums.marginal.value();
    const long long params = net_param_count(net);
    py::dict d;
    d["type"] = poss ? "possibilistic" : "probabilistic";
    d["attributes"] = net->att_count;
    d["conditions"] = net_cond_count(net);
    d["parameters"] = params;
    d["tuples"] = weight;
    d["impossible"] = impossible;
    // Without any weight the share is given as 0 instead of dividing by zero.
    d["impossible_percent"] = weight > 0 ? impossible / weight * 100 : 0.0;
    // The keys depend on the type, so a caller has to look at "type" before reading these three.
    d[poss ? "avg_poss_sum" : "log_avg_prob"] = sums.avg.value();
    d[poss ? "min_poss_sum" : "log_min_prob"] = sums.min.value();
    d[poss ? "max_poss_sum" : "log_max_prob"] = sums.max.value();
    const double p = static_cast<double>(params);
    // NaN keeps the key present for possibilistic networks, which have no likelihood.
    d["log_marginal"] = poss ? NAN : marginal;
    // With a log marginal of -100, a weight of 100 and 3 parameters this is -100 - 0.5 * ln(100) *
    // 3, about -106.91, and the aic is -103. The guard keeps the logarithm of 0 out when there are
    // no records.
    d["bic"] = poss ? NAN : marginal - (weight > 0 ? 0.5 * std::log(weight) * p : 0.0);
    d["aic"] = poss ? NAN : marginal - p;
    return d;
}

// Collects the edges for compare(); the network supplies the names for the indices that
// record_edge receives.
struct EdgeRecord {
    const Network* net;
    py::list additional, missing, reversed;
};

// Called back by net_compare for an edge. It creates Python objects, so compare() keeps the
// interpreter's lock during the comparison. An edge of any other kind than the three is not
// recorded.
void record_edge(EdgeKind kind, int from, int to, void* data)
{
    EdgeRecord* r = static_cast<EdgeRecord*>(data);
    py::tuple edge = py::make_tuple(py::str(r->net->nodes[from].att->name), py::str(r->net->nodes[to].att->name));
    if (kind == EdgeKind::ADDITIONAL) r->additional.append(edge);
    else if (kind == EdgeKind::MISSING) r->missing.append(edge);
    else if (kind == EdgeKind::REVERSED) r->reversed.append(edge);
}

// Compares the network with a reference network file read over its attributes.
py::dict compare(PyNetwork& n, const std::string& ref_file)
{
    Network* net = n.get();
    // Declared before the reference network, so it is destroyed after it.
    AttSetPtr ref_set(attset_create("domains", attribute_delete));
    if (!ref_set) throw std::bad_alloc();
    NetworkPtr ref;
    {
        ErrCapture cap;
        // The file's domains go into a set of their own while the network is read over the
        // attributes of n, so both networks number their nodes alike. The reference is asked for
        // in the type of n.
        int r = net_read_file(ref_file.c_str(), ref_set.get(), n.set->set.get(), net->type ? NET_POSS : 0, &ref);
        if (r < 0 || !ref) fail(r, cap.message("the reference network cannot be read"));
    }
    EdgeCounts counts;
    EdgeRecord rec{net, py::list(), py::list(), py::list()};
    int r = net_compare(net, ref.get(), &counts, record_edge, &rec);
    if (r < 0) fail(r, "the networks cannot be compared");
    py::dict d;
    d["additional"] = counts.additional;
    d["missing"] = counts.missing;
    d["reversed"] = counts.reversed;
    d["additional_edges"] = rec.additional;
    d["missing_edges"] = rec.missing;
    d["reversed_edges"] = rec.reversed;
    return d;
}

// Fits new distributions to the structure's conditions and returns them as a network of its own.
// Arguments are checked before the table is built; a probabilistic structure is also sorted first,
// which can reorder it in place.
std::shared_ptr<PyNetwork> fit(PyNetwork& structure, const std::vector<py::array>& codes, py::object weights,
                               double laplace, const std::string& missing)
{
    // The negated comparison catches NaN, the second test infinity.
    if (!(laplace >= 0) || !std::isfinite(laplace)) throw py::value_error("laplace must be finite and not negative");
    if (missing != "spread" && missing != "skip") throw py::value_error("missing must be 'spread' or 'skip'");
    Network* net = structure.get();
    if (missing == "skip" && net->type != 0)
        throw py::value_error("missing='skip' needs a probabilistic network");
    if (net->type == 0) {
        ErrCapture cap;
        int r = net_sort_checked(net, structure.source.c_str());
        if (r < 0) fail(r, cap.message("the network has a condition loop"));
    }
    std::unique_ptr<mkpy::CodedTable> table = make_table(structure, codes, weights);
    auto out = std::make_shared<PyNetwork>();
    // The new network shares the set of the structure, so the set lives until both are gone. The
    // source is taken over too, which gives the fitted network the same stem.
    out->set = structure.set;
    out->source = structure.source;
    {
        py::gil_scoped_release release;
        // The limit-free fit, unlike the one in learn(): a null result is the sign of failure
        // here.
        out->net.reset(net_fit(net, table->table(), laplace, missing == "skip" ? FitMissing::SKIP : FitMissing::SPREAD));
    }
    if (!out->net) throw std::bad_alloc();
    return out;
}

// Answers a query "X, Y | A=a": the attributes of the answer and its rows
// (value names, then the degree), kind "posterior", "map" or "mpe".
py::tuple query(PyNetwork& n, const std::string& text, const std::string& kind_name, double limit)
{
    // The throw is the last branch of the choice, so an unknown kind ends the call before the
    // network is touched.
    QueryKind kind = kind_name == "posterior" ? QueryKind::POSTERIOR
                   : kind_name == "map"       ? QueryKind::MAP
                   : kind_name == "mpe"       ? QueryKind::MPE
                                              : throw py::value_error("kind must be 'posterior', 'map' or 'mpe'");
    // Refuses NaN as well as 0 and negative limits.
    if (!(limit > 0)) throw py::value_error("the limit must be positive");
    Network* net = n.get();
    NetQuery q;
    std::string why;
    int column = 0;
    ErrCapture cap;
    // Has to succeed before the query is answered; parsing comes after it, so a loop is reported
    // even when the text is wrong too.
    if (net_eval_ready(net) < 0) fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
    if (!query_parse(net, text.c_str(), &q, &why, &column))
        fail(cli_report(ERR_QUERY, text.c_str(), why.c_str(), column), cap.message("invalid query"));
    QueryAnswer ans;
    int r;
    {
        py::gil_scoped_release release;
        r = net_query(net, q, kind, limit, &ans);
    }
    // The two results a user can cause have messages of their own, with the query written out
    // again from its parsed form; what remains negative after them is treated as lack of memory.
    if (r == QUERY_IMPOSSIBLE)
        fail(cli_report(ERR_IMPOSSIBLE_EVIDENCE, query_text(net, q).c_str(),
                        net->type == 0 ? "probability" : "degree of possibility"),
             cap.message("impossible evidence"));
    if (r == QUERY_LIMIT)
        fail(cli_report_work_limit("query '%s' needs a table of more than %.4g entries", query_text(net, q).c_str(), limit),
             cap.message("the query needs too large a table"));
    if (r < 0) throw std::bad_alloc();
    py::list names;
    // The answer names its attributes by index in the set, hence the lookup there and not in the
    // nodes.
    for (int a : ans.atts) names.append(py::str(attset_att(net->attset, a)->name));
    py::list rows;
    // Value j of a row is an id within attribute j of the answer, so atts and the row run in
    // parallel, as do rows and degrees. For X and Y a row becomes [x, y, degree].
    for (std::size_t i = 0; i < ans.rows.size(); i++) {
        py::list row;
        for (std::size_t j = 0; j < ans.rows[i].size(); j++)
            row.append(py::str(attribute_value_name(attset_att(net->attset, ans.atts[j]), ans.rows[i][j])));
        row.append(ans.degrees[i]);
        rows.append(row);
    }
    // The third item tells the package what the last column of the rows means.
    return py::make_tuple(names, rows, net->type == 0 ? "probability" : "degree");
}

} // namespace

// Ties the functions above to Python names. The functions that build networks return shared
// pointers, matching the holder type of the Network class, so a network lives as long as Python or
// C++ refers to it.
PYBIND11_MODULE(modelkit_ext, m)
{
    m.doc() = "The C++ engine of the modelkit package (use the package, not this module).";
    // Static, so the record stays valid after the module's initialisation has returned.
    static const CliProgram program = {"modelkit", "", "graphical models of nominal data"};
    cli_set_program("modelkit", program);
    // A failed allocation anywhere: MemoryError with the library's message.
    py::register_exception_translator([](std::exception_ptr p) {
        // An exception is examined by throwing it again. Anything but bad_alloc leaves this
        // function and goes on to the next translator, so a py::value_error still arrives as
        // ValueError.
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, err_text(ERR_NO_MEMORY));
        }
    });
    py::class_<PyNetwork, std::shared_ptr<PyNetwork>>(m, "Network",
                                                    "A network with its attribute set (wrapped by the package's Network).")
        .def_property_readonly("type", [](const PyNetwork& n) { return n.get()->type ? "possibilistic" : "probabilistic"; })
        .def_property_readonly("source", [](const PyNetwork& n) { return n.source; })
        .def("stem", &stem, "The file name's stem of the network's source.")
        .def("attributes", &attributes, "The attributes' names.")
        .def("values", &values, "The values of attribute k.")
        .def("parents", &parents, "The conditions of attribute k.")
        .def("conditions", [](const PyNetwork& n) { return net_cond_count(n.get()); })
        .def("parameters", [](PyNetwork& n) { return net_param_count(n.get()); })
        .def("text", &net_text, "The network as text in a format (net, bif, dot) under a name.")
        .def("sample_text", &sample_text, "n sampled records as a table's text.")
        .def("score", &score, "The sums of coded records' evaluation.")
        .def("compare", &compare, "The edges compared with a reference network file.")
        .def("query", &query, "The answer to a question.");
    // The first two functions give Network objects back, as learn does; the rest of the work on a
    // network goes through its methods.
    m.def("read_network", &read_network, "A network read from a file (the package's read_network).");
    m.def("fit", &fit, "A network fitted to coded records (the package's fit).");
    m.def("dependences", &mkpy::dependences, "The figures of the queries over coded columns (the package's dependences).");
    m.def("learn", &mkpy::learn, "A network learned from coded columns (the package's learn).");
    m.def("measures", [](int mode) {
        py::list out;
        for (int code = 0; code < MEASURE_COUNT; code++) {
            const Measure* row = measure_find(code);
            // A measure is listed if it has both an option name and a function to evaluate it in
            // this mode, so one known in a single mode appears in that mode's list alone.
            if (!row || !row->in_mode(mode).option || !row->in_mode(mode).eval) continue;
            // The description may be missing; an empty string then keeps each entry a pair of
            // strings.
            out.append(py::make_tuple(row->in_mode(mode).option, row->in_mode(mode).text ? row->in_mode(mode).text : ""));
        }
        return out;
    }, "The (name, description) of every measure of a mode (0 probabilistic, 1 possibilistic).");
}
