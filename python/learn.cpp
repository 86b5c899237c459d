// Learning from Python: the table reduced as the learning program reduces
// it, the families scored through netkit's Learner, the chosen search, and
// the structure fitted to the same table.
#include "python/learn.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <new>

#include "modelkit/measures.h"
#include "modelkit/signif.h"
#include "netkit/fit.h"
#include "netkit/fitem.h"
#include "netkit/learn.h"
#include "python/coded_table.h"
#include "python/ext_support.h"

namespace mkpy {

namespace {

// What learn() was asked for. settings_of fills it from the package's dictionary and checks it,
// read_constraints turns its named edges into positions among the attributes learned over, and
// search and the final fit read the rest. It holds Python objects, so it has to be created and
// destroyed with the interpreter's lock held.
struct Settings {
    int mode = 0; // 0 probabilistic, 1 possibilistic
    std::string algorithm, score, measure, test;
    // A negative alpha and a threshold of minus infinity stand for "not given"; settings_of and
    // search test for exactly these values.
    double ess = 1, alpha = -1, threshold = -HUGE_VAL, work_limit = 1e9;
    // None where not given. They are read before the lock is released for a search.
    py::object root, order;
    LearnLimits limits;
    // Each pair is (parent, child) by name, in the direction the edge points.
    std::vector<std::pair<std::string, std::string>> require, forbid, start;
    bool spread = false;
};

// The place of a name in atts, or -1. This is a position in the list of attributes learned over,
// not the attribute's index in the set: with A, B and C in the set and B without values, C has
// position 1 but index 2. structure_of translates back through att->index.
int position(const std::vector<Attribute*>& atts, const std::string& name)
{
    for (std::size_t k = 0; k < atts.size(); k++)
        if (name == atts[k]->name) return static_cast<int>(k);
    return -1;
}

// Named edges as (parent, child) positions, in the order given. An attribute without values is not
// in atts and so is reported as unknown; where both ends are unknown, the first is named. `what`
// is the setting's name and opens the message.
std::vector<std::pair<int, int>> edges_of(const std::vector<Attribute*>& atts,
                                          const std::vector<std::pair<std::string, std::string>>& named,
                                          const char* what)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& [a, b] : named) {
        const int pa = position(atts, a), pb = position(atts, b);
        if (pa < 0 || pb < 0)
            throw py::value_error(std::string(what) + ": unknown attribute '" + (pa < 0 ? a : b) + "'");
        if (pa == pb) throw py::value_error(std::string(what) + ": an edge from an attribute to itself");
        out.emplace_back(pa, pb);
    }
    return out;
}

// The constraints and the start, checked as the program checks them.
void read_constraints(const std::vector<Attribute*>& atts, Settings* s, LearnGraph* start)
{
    // A reference, so the edges land in the limits that search later hands to the algorithms.
    LearnLimits& lim = s->limits;
    lim.require = edges_of(atts, s->require, "require");
    lim.forbid = edges_of(atts, s->forbid, "forbid");
    for (auto e : lim.require)
        if (std::find(lim.forbid.begin(), lim.forbid.end(), e) != lim.forbid.end())
            throw py::value_error("the edge " + std::string(atts[e.first]->name) + " -> " + atts[e.second]->name +
                                  " is both required and forbidden");
    // A graph of the required edges alone. If these already form a cycle or give a child more
    // parents than allowed, no structure could satisfy them, so both are refused before any
    // scoring.
    LearnGraph g;
    g.parents.resize(atts.size());
    for (auto [a, b] : lim.require) g.parents[static_cast<std::size_t>(b)].push_back(a);
    if (learn_has_cycle(g)) throw py::value_error("the required edges form a cycle");
    // A negative max_parents sets no bound here, while 0 refuses any required edge.
    if (lim.max_parents >= 0)
        for (std::size_t v = 0; v < g.parents.size(); v++)
            if (static_cast<int>(g.parents[v].size()) > lim.max_parents)
                throw py::value_error("attribute " + std::string(atts[v]->name) +
                                      " has more required parents than max_parents");
    // One parent list per attribute even when no start edges are given, so the start is then the
    // empty graph over all of atts. The lists are sorted by position, whatever order the edges
    // were named in.
    start->parents.assign(atts.size(), {});
    for (auto [p, c] : edges_of(atts, s->start, "start")) start->parents[static_cast<std::size_t>(c)].push_back(p);
    for (auto& p : start->parents) std::sort(p.begin(), p.end());
    if (learn_has_cycle(*start)) throw py::value_error(err_message(ERR_CONDITION_LOOP));
}

// Turns a negative code into a ValueError, so callers can use the result unchecked.
int measure_of(int mode, const std::string& name)
{
    const int code = measure_code(mode, name.c_str());
    if (code < 0) throw py::value_error(err_message(ERR_UNKNOWN_MEASURE, name.c_str()));
    return code;
}

// Throws in either case: a passed work limit is a ValueError the user can act on, any other
// failure counts as lack of memory. Callers come here with a nonzero result, after the block that
// released the lock has ended.
void learn_failed(int r, const char* what)
{
    if (r == LEARN_LIMIT) throw py::value_error(std::string(err_text(ERR_WORK_LIMIT)) + ": " + what);
    throw std::bad_alloc();
}

// Runs the chosen algorithm on the learner and leaves the structure in *out, its parents given as
// positions in atts. Names, measures and orders are resolved first, with the interpreter's lock
// held; the lock is released just around the computation, and failures are reported after it is
// held again.
void search(const Settings& s, const std::vector<Attribute*>& atts, const LearnGraph& start, Learner* learner,
            LearnGraph* out)
{
    const std::string& a = s.algorithm;
    const int n = learner->size();
    if (a == "chowliu") {
        const int code = measure_of(s.mode, s.measure);
        // Without a root given, the first attribute learned over is the root.
        int root = 0;
        if (!s.root.is_none() && (root = position(atts, s.root.cast<std::string>())) < 0)
            throw py::value_error(err_message(ERR_OPTION_VALUE, s.root.cast<std::string>().c_str(), "root",
                                              "an attribute learned over"));
        int r;
        {
            py::gil_scoped_release release;
            r = learn_chow_liu(learner, s.mode, code, root, out);
        }
        if (r != 0) learn_failed(r, "the pairs of the tree");
        return;
    }
    if (a == "k2") {
        std::vector<int> order;
        if (!s.order.is_none()) {
            // Unknown and repeated names are refused here and the count is checked below; together
            // they make the order a permutation. With A, B and C learned over, the list C, A
            // passes this loop but fails the count, 2 against 3.
            for (const std::string& name : s.order.cast<std::vector<std::string>>()) {
                const int p = position(atts, name);
                if (p < 0 || std::find(order.begin(), order.end(), p) != order.end())
                    throw py::value_error(
                        err_message(ERR_OPTION_VALUE, name.c_str(), "order", "every attribute learned over once"));
                order.push_back(p);
            }
            if (static_cast<int>(order.size()) != n)
                throw py::value_error(
                    err_message(ERR_OPTION_VALUE, "(list)", "order", "every attribute learned over once"));
        } else {
            // Without an order given, that of the attributes in the set is used.
            for (int k = 0; k < n; k++) order.push_back(k);
        }
        int r;
        {
            py::gil_scoped_release release;
            r = learn_k2(learner, s.limits, order, out);
        }
        if (r != 0) learn_failed(r, "the families of the search");
        return;
    }
    // Filled by learn_pc for the hybrid search; under hc it reaches the hill climb empty.
    std::vector<std::vector<char>> allowed;
    if (a == "pc" || a == "hybrid") {
        const int code = measure_of(s.mode, s.test);
        // the measure against the threshold (independent where it is at
        // most the threshold), or its significance test at the level alpha
        const bool by_threshold = s.threshold != -HUGE_VAL;
        // Mode 0 can be fixed here: settings_of refuses pc and hybrid in the possibilistic mode
        // unless a threshold is given, so the significance test is looked up for probabilistic
        // measures alone.
        const int test = by_threshold ? SIGNIF_NONE : signif_test(0, code);
        // Without a threshold the measure has to have a significance test, or alpha would have
        // nothing to act on.
        if (!by_threshold && test == SIGNIF_NONE) throw py::value_error(err_message(ERR_NO_TEST, s.test.c_str()));
        const IndepFn indep = learn_data_indep(learner, s.mode, code, test, s.alpha, s.threshold);
        LearnGraph pc;
        int r;
        {
            py::gil_scoped_release release;
            r = learn_pc(n, indep, s.limits, &pc, &allowed);
        }
        if (r != 0) learn_failed(r, "the tests of the skeleton");
        // For pc the graph found is the answer. The hybrid search drops it and keeps just
        // `allowed`, from which the hill climb below goes on with the user's start.
        if (a == "pc") {
            *out = pc;
            return;
        }
    } else if (a != "hc") {
        // The algorithm's name is checked nowhere earlier, so a wrong one is reported after the
        // table has been read.
        throw py::value_error(err_message(ERR_OPTION_VALUE, a.c_str(), "algorithm", "hc, k2, chowliu, pc or hybrid"));
    }
    int r;
    {
        py::gil_scoped_release release;
        r = learn_hill_climb(learner, s.limits, start, allowed, out);
    }
    if (r != 0) learn_failed(r, "the families of the search");
}

// Lets a unique_ptr release a network through the library, also when an exception passes.
struct NetDelete {
    void operator()(Network* net) const { net_delete(net); }
};

// The structure as a network of empty trees over the whole set.
Network* structure_of(AttributeSet* set, const std::vector<Attribute*>& atts, const LearnGraph& g, int mode)
{
    // Held by an owner so that each early return frees the half-built network; null tells the
    // caller that some step failed.
    std::unique_ptr<Network, NetDelete> net(net_create(set, mode ? NET_POSS : 0));
    if (!net) return nullptr;
    for (std::size_t k = 0; k < atts.size(); k++) {
        DistTree* tree = dist_create(atts[k], mode ? DIST_POSS : 0);
        if (!tree) return nullptr;
        // Nodes are numbered over the whole set, hence the attribute's index and not k. Attributes
        // left out of the learning are given no tree here.
        net->nodes[atts[k]->index].tree = tree;
        // Parent j of the list becomes condition j of the tree, so the order in g fixes the order
        // of the conditions.
        for (std::size_t j = 0; j < g.parents[k].size(); j++)
            if (dist_add_cond(tree, static_cast<int>(j), atts[static_cast<std::size_t>(g.parents[k][j])]) < 0)
                return nullptr;
        net->cond_total += static_cast<int>(g.parents[k].size());
    }
    // Done after the loop, when the trees and their conditions are in place.
    if (net_link_children(net.get()) < 0) return nullptr;
    return net.release();
}

// Reads the settings with the lock held. Each key must be present: a missing one raises KeyError,
// and the initial values in Settings do not stand in for it.
Settings settings_of(py::dict d)
{
    Settings s;
    s.mode = d["possibilistic"].cast<bool>() ? 1 : 0;
    s.algorithm = d["algorithm"].cast<std::string>();
    s.score = d["score"].cast<std::string>();
    s.measure = d["measure"].cast<std::string>();
    s.test = d["test"].cast<std::string>();
    s.ess = d["ess"].cast<double>();
    s.alpha = d["alpha"].cast<double>();
    s.threshold = d["threshold"].cast<double>();
    s.root = d["root"];
    s.order = d["order"];
    s.limits.max_parents = d["max_parents"].cast<int>();
    s.limits.tabu = d["tabu"].cast<int>();
    s.limits.restarts = d["restarts"].cast<int>();
    // Through unsigned first, so a negative seed is not sign-extended: with a 32-bit int, -1
    // becomes 4294967295.
    s.limits.seed = static_cast<std::uint64_t>(static_cast<unsigned>(d["seed"].cast<int>()));
    s.limits.work_limit = d["work_limit"].cast<double>();
    s.require = d["require"].cast<std::vector<std::pair<std::string, std::string>>>();
    s.forbid = d["forbid"].cast<std::vector<std::pair<std::string, std::string>>>();
    s.start = d["start"].cast<std::vector<std::pair<std::string, std::string>>>();
    s.spread = d["spread"].cast<bool>();
    // the defaults of the mode (empty: not given), checked as the program checks them
    if (s.score.empty()) s.score = s.mode ? "spcgain" : "bic";
    if (s.measure.empty()) s.measure = s.mode ? "spcgain" : "infgain";
    if (s.test.empty()) s.test = s.mode ? "spcgain" : "infgain";
    // A probabilistic score may be one of the learner's own or any measure of the mode; a
    // possibilistic one has to be a measure. learn() repeats this choice when it sets up the
    // learner and relies on the name having passed here.
    if ((s.mode || learn_score_code(s.score.c_str()) < 0) && measure_code(s.mode, s.score.c_str()) < 0) {
        std::string names = s.mode ? "" : "loglik, bic, aic, bdeu, k2";
        // Measures with an empty option name in this mode are left out of the list in the message.
        for (int code = 0; code < MEASURE_COUNT; code++)
            if (*measure_option(s.mode, code)) names += std::string(names.empty() ? "" : ", ") + measure_option(s.mode, code);
        throw py::value_error(err_message(ERR_OPTION_VALUE, s.score.c_str(), "score", names.c_str()));
    }
    // Taken before the default alpha is filled in, which would otherwise look like one given by
    // the user and clash with a threshold.
    const bool alpha = s.alpha >= 0, threshold = s.threshold != -HUGE_VAL;
    if (alpha && threshold) throw py::value_error("alpha and threshold exclude each other");
    if (s.mode && alpha)
        throw py::value_error("alpha needs a test with a known distribution and is refused in the possibilistic mode "
                              "(use test=MEASURE, threshold=T)");
    if (s.mode && (s.algorithm == "pc" || s.algorithm == "hybrid") && !threshold)
        throw py::value_error("pc's test in the possibilistic mode is a measure against a threshold "
                              "(use test=MEASURE, threshold=T)");
    if (!alpha) s.alpha = 0.05;
    // Written as a negation so that NaN is refused too.
    if (!(s.ess > 0)) throw py::value_error("ess must be positive");
    if (!(s.alpha >= 0 && s.alpha <= 1)) throw py::value_error("alpha must be within [0, 1]");
    if (s.limits.tabu < 0 || s.limits.restarts < 0) throw py::value_error("tabu and restarts must be 0 or more");
    return s;
}

} // namespace

// Settings are checked first, then the table is coded, the structure searched over the attributes
// that have values, and its distributions fitted to the same table. The attribute set is shared
// with the returned network, which keeps it alive after the table and the learner are gone.
std::shared_ptr<PyNetwork> learn(const std::vector<std::string>& names,
                                 const std::vector<std::vector<std::string>>& values,
                                 const std::vector<py::array>& codes, py::object weights, py::dict settings)
{
    Settings s = settings_of(settings);
    auto holder = std::make_shared<SetHolder>();
    holder->set = coded_attributes(names, values);
    AttributeSet* set = holder->set.get();
    CodedTable table(set, codes, weights, TableUse::LEARNED);
    std::vector<Attribute*> atts;
    // An attribute without values has nothing to score. It stays in the set but is not learned
    // over, and from here on positions refer to atts.
    for (int k = 0; k < attset_count(set); k++)
        if (attribute_value_count(attset_att(set, k)) > 0) atts.push_back(attset_att(set, k));
    if (atts.size() < 2) throw py::value_error(err_message(ERR_TOO_FEW_ATTRIBUTES));
    LearnGraph start;
    read_constraints(atts, &s, &start);
    Learner learner(table.table(), table.packed(), atts, 0);
    // The same limit is handed to the fit below.
    learner.set_work_limit(s.limits.work_limit);
    // The same test as in settings_of, so the measure's code cannot be negative here. ess plays a
    // part just in the other branch, with the learner's own scores.
    if (s.mode || learn_score_code(s.score.c_str()) < 0)
        learner.set_measure(s.mode, measure_code(s.mode, s.score.c_str()));
    else
        learner.set_score(static_cast<LearnScore>(learn_score_code(s.score.c_str())), s.ess);
    LearnGraph g;
    search(s, atts, start, &learner, &g);
    std::unique_ptr<Network, NetDelete> structure(structure_of(set, atts, g, s.mode));
    if (!structure) throw std::bad_alloc();
    // unknown values skipped as in the scores, or spread; a possibilistic
    // fit always spreads them (over the closure of the table)
    Network* fitted = nullptr;
    FitLimit over;
    int r;
    {
        py::gil_scoped_release release;
        r = net_fit_limited(structure.get(), table.table(), 0,
                            s.spread || s.mode ? FitMissing::SPREAD : FitMissing::SKIP, s.limits.work_limit, &fitted,
                            &over);
    }
    // Owned at once, before any of the errors below can be thrown.
    std::unique_ptr<Network, NetDelete> net(fitted);
    if (r == ERR_WORK_LIMIT) {
        char text[160];
        // A negative tuple means that the closure passed the limit and not a single record;
        // otherwise the record is shown counted from 1, so tuple 0 reads as 1.
        if (over.tuple < 0)
            std::snprintf(text, sizeof text, "%s: the closure of the coverages passes %.4g steps",
                          err_text(ERR_WORK_LIMIT), s.limits.work_limit);
        else
            std::snprintf(text, sizeof text, "%s: tuple %d needs %.4g steps (limit %.4g)", err_text(ERR_WORK_LIMIT),
                          over.tuple + 1, over.steps, s.limits.work_limit);
        throw py::value_error(text);
    }
    if (r < 0 || !net) throw std::bad_alloc();
    fitted = net.release();
    if (!fitted) throw std::bad_alloc();
    auto out = std::make_shared<PyNetwork>();
    out->set = holder;
    out->net.reset(fitted);
    return out;
}

} // namespace mkpy
