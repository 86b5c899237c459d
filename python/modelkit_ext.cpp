// The extension module behind the Python package modelkit: networks read,
// written, drawn, sampled, compared, fitted and scored over the libraries.
// Tables come in as value ids (one column of int32 codes per attribute, -1
// for unknown); the package converts DataFrames into them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "modelkit/cli.h"
#include "modelkit/owners.h"
#include "modelkit/tuples.h"
#include "netkit/bif.h"
#include "netkit/dot.h"
#include "netkit/fit.h"
#include "netkit/netcompare.h"
#include "netkit/netfile.h"
#include "netkit/netwrite.h"
#include "netkit/query.h"
#include "netkit/sample.h"
#include "netkit/tableeval.h"

namespace py = pybind11;

namespace {

// Catches what the library writes to the standard error stream during one
// call (its progress lines and its messages) in an anonymous memory file,
// so that a failure becomes an exception with the library's message.
class ErrCapture {
public:
    ErrCapture()
    {
        std::fflush(stderr);
        fd_ = memfd_create("modelkit-stderr", 0);
        if (fd_ < 0) return;
        saved_ = dup(2);
        if (saved_ < 0 || dup2(fd_, 2) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ErrCapture() { restore(); }
    ErrCapture(const ErrCapture&) = delete;
    ErrCapture& operator=(const ErrCapture&) = delete;

    // The last message ("\n<program>: text"), or fallback when none was written.
    std::string message(const char* fallback)
    {
        restore();
        std::string text = captured_;
        const std::string mark = std::string("\n") + cli_program() + ": ";
        std::size_t at = text.rfind(mark);
        if (at == std::string::npos) return fallback;
        std::string m = text.substr(at + mark.size());
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m.empty() ? std::string(fallback) : m;
    }

private:
    void restore()
    {
        if (fd_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        off_t n = lseek(fd_, 0, SEEK_END);
        if (n > 0) {
            captured_.resize(static_cast<std::size_t>(n));
            if (pread(fd_, captured_.data(), captured_.size(), 0) != n) captured_.clear();
        }
        close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
    std::string captured_;
};

[[noreturn]] void fail(int code, const std::string& message)
{
    if (code == ERR_NO_MEMORY) throw std::bad_alloc();
    throw py::value_error(message);
}

struct SetHolder {
    AttSetPtr set;
};

// A network with the attribute set it is built over (shared by the networks
// fitted from it).
struct PyNetwork {
    std::shared_ptr<SetHolder> set;
    NetworkPtr net;
    std::string source; // the file it was read from, or empty

    Network* get() const { return net.get(); }
};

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
    int r = net_read_file(path.c_str(), holder->set.get(), holder->set.get(), NET_ANYTYPE, &out->net);
    if (r < 0 || !out->net) fail(r, cap.message("the network cannot be read"));
    return out;
}

// Text written by a writer into memory.
template <typename Fn>
std::string write_text(Fn&& fn)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buffer, &size);
    if (!mem) throw std::bad_alloc();
    int r = fn(mem);
    bool bad = std::ferror(mem) != 0;
    std::fclose(mem);
    std::string text(buffer ? buffer : "", size);
    std::free(buffer);
    if (bad) throw std::bad_alloc();
    if (r < 0) fail(r, "the network cannot be written");
    return text;
}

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
    if (format == "dot")
        return write_text([&](std::FILE* f) { dot_write_network(f, net, name.c_str()); return 0; });
    if (format == "net")
        return write_text([&](std::FILE* f) { net_write(f, net); return 0; });
    throw py::value_error("unknown network format '" + format + "' (net, bif or dot)");
}

std::string stem(const PyNetwork& n) { return net_file_stem(n.source.c_str()); }

py::list attributes(const PyNetwork& n)
{
    py::list out;
    for (int i = 0; i < n.get()->att_count; i++) out.append(py::str(n.get()->nodes[i].att->name));
    return out;
}

py::list values(const PyNetwork& n, int index)
{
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
    for (int j = 0; t && j < t->cond_count; j++) out.append(py::str(t->levels[j].attribute->name));
    return out;
}

std::string sample_text(PyNetwork& n, long long count, unsigned seed, double unknown)
{
    if (count < 0) throw py::value_error("the number of records must be 0 or more");
    if (!(unknown >= 0 && unknown <= 1)) throw py::value_error("the chance of unknown values must be within [0, 1]");
    Network* net = n.get();
    ErrCapture cap;
    if (net->type == 0) {
        int r = net_sort_checked(net, n.source.c_str());
        if (r < 0) fail(r, cap.message("the network has a condition loop"));
    }
    SampleProblem problem;
    if (!sample_check(net, &problem)) {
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
        py::gil_scoped_release release;
        r = sample_write(mem, net, settings, &problem);
    }
    std::fclose(mem);
    std::string text(buffer ? buffer : "", size);
    std::free(buffer);
    if (r < 0) fail(cli_report(problem.code ? ERR_NO_DISTRIBUTION : ERR_NO_MEMORY, problem.attribute),
                    cap.message("the network cannot be sampled"));
    return text;
}

// A table over the network's attribute set from value ids: codes[i, k] is
// the value id of attribute k in record i (-1: unknown), checked against
// the attributes' domains; weights one per record, or none (all 1).
TablePtr make_table(PyNetwork& n, py::array_t<std::int32_t, py::array::c_style | py::array::forcecast> codes,
                    py::object weights)
{
    AttributeSet* set = n.set->set.get();
    const int width = attset_count(set);
    if (codes.ndim() != 2 || codes.shape(1) != width)
        throw py::value_error("the codes must have one column per attribute of the network");
    const py::ssize_t rows = codes.shape(0);
    if (rows > INT_MAX - 1) throw py::value_error("too many records");
    std::vector<double> w;
    if (!weights.is_none()) {
        auto wa = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(weights);
        if (!wa || wa.ndim() != 1 || wa.shape(0) != rows) throw py::value_error("one weight per record is needed");
        w.assign(wa.data(), wa.data() + rows);
        for (double x : w)
            if (!(x >= 0) || !std::isfinite(x)) throw py::value_error("weights must be finite and not negative");
    }
    auto cells = codes.unchecked<2>();
    for (int k = 0; k < width; k++) {
        const Attribute* att = attset_att(set, k);
        if (att->type != ATT_NOMINAL) throw py::value_error(std::string("attribute ") + att->name + " is not nominal");
        for (py::ssize_t i = 0; i < rows; i++)
            if (cells(i, k) < -1 || cells(i, k) >= attribute_value_count(att))
                throw py::value_error(std::string("a value of attribute ") + att->name + " is out of its domain");
    }
    TablePtr table(table_create("table", set, nullptr));
    if (!table || table_resize(table.get(), static_cast<int>(rows)) < 0) throw std::bad_alloc();
    for (py::ssize_t i = 0; i < rows; i++) {
        Tuple* t = tuple_create(set, 0);
        if (!t) throw std::bad_alloc();
        for (int k = 0; k < width; k++) t->values[k].n = cells(i, k);
        t->weight = t->second_weight = w.empty() ? 1.0 : w[static_cast<std::size_t>(i)];
        if (table_add(table.get(), t) < 0) {
            tuple_delete(t);
            throw std::bad_alloc();
        }
    }
    return table;
}

// The sums of a probabilistic or possibilistic evaluation, as netscore adds them.
struct ScoreSums {
    const Network* net;
    const TupleTable* table;
    bool poss;
    double sum_avg = 0, sum_min = 0, sum_max = 0, sum_marginal = 0, impossible = 0;
    int failure = 0;
};

int add_score(int i, const TupleEval& e, void* context)
{
    ScoreSums* s = static_cast<ScoreSums*>(context);
    if (e.result < 0) return e.result;
    const DegreeSummary& d = e.net;
    const double w = e.weight;
    if (s->poss) {
        s->sum_avg += w * d.avg;
        s->sum_min += w * d.min;
        s->sum_max += w * d.max;
        if (d.max <= 0) s->impossible += w;
        return 0;
    }
    if (d.avg > -HUGE_VAL) s->sum_avg += w * d.avg;
    if (d.min > -HUGE_VAL) s->sum_min += w * d.min;
    if (d.max > -HUGE_VAL) s->sum_max += w * d.max;
    else s->impossible += w;
    if (d.avg > -HUGE_VAL) {
        // the completions of the unknown values: their number times the
        // average probability is the probability of the known values
        const Tuple* t = table_tuple(s->table, i);
        double c = 1, log_c = 0;
        for (int k = 0; k < s->net->att_count; k++) {
            const NetNode* node = &s->net->nodes[k];
            if (!node->tree || k >= tuple_width(t) || t->values[k].n >= 0) continue;
            c *= std::max(attribute_value_count(node->att), 1);
            if (c > 0x1p900) log_c += std::log(c), c = 1;
        }
        s->sum_marginal += w * (d.avg + log_c + std::log(c));
    }
    return 0;
}

py::dict score(PyNetwork& n, py::array_t<std::int32_t, py::array::c_style | py::array::forcecast> codes,
               py::object weights)
{
    TablePtr table = make_table(n, codes, weights);
    Network* net = n.get();
    if (net_eval_ready(net) < 0) {
        ErrCapture cap;
        fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
    }
    ScoreSums sums{net, table.get(), net->type != 0};
    int r;
    {
        py::gil_scoped_release release;
        TableEvalJob job{net, table.get(), table_count(table.get()), nullptr, HUGE_VAL, HUGE_VAL, 0};
        r = ns_eval_table(job, add_score, &sums);
    }
    if (r == NET_EVAL_NO_MEMORY || r == -2) throw std::bad_alloc();
    if (r < 0) {
        ErrCapture cap;
        fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
    }
    const double weight = table->total_weight;
    const long long params = net_param_count(net);
    py::dict d;
    d["type"] = sums.poss ? "possibilistic" : "probabilistic";
    d["attributes"] = net->att_count;
    d["conditions"] = net_cond_count(net);
    d["parameters"] = params;
    d["tuples"] = weight;
    d["impossible"] = sums.impossible;
    d["impossible_percent"] = weight > 0 ? sums.impossible / weight * 100 : 0.0;
    d[sums.poss ? "avg_poss_sum" : "log_avg_prob"] = sums.sum_avg;
    d[sums.poss ? "min_poss_sum" : "log_min_prob"] = sums.sum_min;
    d[sums.poss ? "max_poss_sum" : "log_max_prob"] = sums.sum_max;
    const double p = static_cast<double>(params);
    d["log_marginal"] = sums.poss ? NAN : sums.sum_marginal;
    d["bic"] = sums.poss ? NAN : sums.sum_marginal - (weight > 0 ? 0.5 * std::log(weight) * p : 0.0);
    d["aic"] = sums.poss ? NAN : sums.sum_marginal - p;
    return d;
}

struct EdgeRecord {
    const Network* net;
    py::list additional, missing, reversed;
};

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
    AttSetPtr ref_set(attset_create("domains", attribute_delete));
    if (!ref_set) throw std::bad_alloc();
    NetworkPtr ref;
    {
        ErrCapture cap;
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

std::shared_ptr<PyNetwork> fit(PyNetwork& structure,
                               py::array_t<std::int32_t, py::array::c_style | py::array::forcecast> codes,
                               py::object weights, double laplace, const std::string& missing)
{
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
    TablePtr table = make_table(structure, codes, weights);
    auto out = std::make_shared<PyNetwork>();
    out->set = structure.set;
    out->source = structure.source;
    {
        py::gil_scoped_release release;
        out->net.reset(net_fit(net, table.get(), laplace, missing == "skip" ? FitMissing::SKIP : FitMissing::SPREAD));
    }
    if (!out->net) throw std::bad_alloc();
    return out;
}

// Answers a query "X, Y | A=a": the attributes of the answer and its rows
// (value names, then the degree), kind "posterior", "map" or "mpe".
py::tuple query(PyNetwork& n, const std::string& text, const std::string& kind_name, double limit)
{
    QueryKind kind = kind_name == "posterior" ? QueryKind::POSTERIOR
                   : kind_name == "map"       ? QueryKind::MAP
                   : kind_name == "mpe"       ? QueryKind::MPE
                                              : throw py::value_error("kind must be 'posterior', 'map' or 'mpe'");
    if (!(limit > 0)) throw py::value_error("the limit must be positive");
    Network* net = n.get();
    NetQuery q;
    std::string why;
    int column = 0;
    ErrCapture cap;
    if (net_eval_ready(net) < 0) fail(cli_report(ERR_CONDITION_LOOP), cap.message("the network has a condition loop"));
    if (!query_parse(net, text.c_str(), &q, &why, &column))
        fail(cli_report(ERR_QUERY, text.c_str(), why.c_str(), column), cap.message("invalid query"));
    QueryAnswer ans;
    int r;
    {
        py::gil_scoped_release release;
        r = net_query(net, q, kind, limit, &ans);
    }
    if (r == QUERY_IMPOSSIBLE)
        fail(cli_report(ERR_IMPOSSIBLE_EVIDENCE, query_text(net, q).c_str(),
                        net->type == 0 ? "probability" : "degree of possibility"),
             cap.message("impossible evidence"));
    if (r == QUERY_LIMIT)
        fail(cli_report_work_limit("query '%s' needs a table of more than %.4g entries", query_text(net, q).c_str(), limit),
             cap.message("the query needs too large a table"));
    if (r < 0) throw std::bad_alloc();
    py::list names;
    for (int a : ans.atts) names.append(py::str(attset_att(net->attset, a)->name));
    py::list rows;
    for (std::size_t i = 0; i < ans.rows.size(); i++) {
        py::list row;
        for (std::size_t j = 0; j < ans.rows[i].size(); j++)
            row.append(py::str(attribute_value_name(attset_att(net->attset, ans.atts[j]), ans.rows[i][j])));
        row.append(ans.degrees[i]);
        rows.append(row);
    }
    return py::make_tuple(names, rows, net->type == 0 ? "probability" : "degree");
}

} // namespace

PYBIND11_MODULE(modelkit_ext, m)
{
    m.doc() = "The C++ engine of the modelkit package (use the package, not this module).";
    static const CliProgram program = {"modelkit", "", "graphical models of nominal data"};
    cli_set_program("modelkit", program);
    py::class_<PyNetwork, std::shared_ptr<PyNetwork>>(m, "Network")
        .def_property_readonly("type", [](const PyNetwork& n) { return n.get()->type ? "possibilistic" : "probabilistic"; })
        .def_property_readonly("source", [](const PyNetwork& n) { return n.source; })
        .def("stem", &stem)
        .def("attributes", &attributes)
        .def("values", &values)
        .def("parents", &parents)
        .def("conditions", [](const PyNetwork& n) { return net_cond_count(n.get()); })
        .def("parameters", [](PyNetwork& n) { return net_param_count(n.get()); })
        .def("text", &net_text)
        .def("sample_text", &sample_text)
        .def("score", &score)
        .def("compare", &compare)
        .def("query", &query);
    m.def("read_network", &read_network);
    m.def("fit", &fit);
}
