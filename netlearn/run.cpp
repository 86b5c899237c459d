// netlearn run: domains, table, constraints, the search, the fit, the
// network and its drawing. Every step returns 0 or its failure's code
// (reported); the owners free whatever the run made on every path.
#include "netlearn/run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "modelkit/counting.h"
#include "modelkit/measures.h"
#include "modelkit/owners.h"
#include "modelkit/runsteps.h"
#include "modelkit/signif.h"
#include "netkit/bif.h"
#include "netkit/dot.h"
#include "netkit/fit.h"
#include "netkit/fitem.h"
#include "netkit/learn.h"
#include "netkit/netfile.h"
#include "netkit/netwrite.h"

namespace {

// Carries out one learning run, from reading the domains and the table to writing the network and,
// if wanted, its drawing. nl_run fills a Run step by step: read_data must come first, because the
// constraints and the start network name attributes that are translated to positions in the list
// it builds. The search yields a LearnGraph, the parents of each attribute by those positions;
// structure_of turns it into a network of empty trees, the fit makes a second network with
// distributions, and write_result checks and writes that one. A failure is reported where it is
// met and only its code travels up.
constexpr int ALL_TYPES = 15;

// Members are destroyed from last to first, so the table and its packed values go before the set.
// The pointers in atts are borrowed from the set, which must outlive them.
struct Run {
    const NetlearnOptions* opts;
    AttSetPtr set;
    TablePtr table;
    MallocPtr<CountValues> packed;
    std::vector<Attribute*> atts; // the attributes learned over
    LearnLimits limits;
    LearnGraph start;             // hc's start (--start), or no edges
};

bool ends_with(const char* name, const char* ending)
{
    std::size_t n = std::strlen(name), e = std::strlen(ending);
    // The length test comes first, so a name shorter than the ending is never read before its
    // start.
    return n >= e && std::strcmp(name + n - e, ending) == 0;
}

void print_done(std::clock_t start) { cli_progress("done [%.2fs].\n", cli_seconds(start)); }

// --- domains and table -------------------------------------------------------

int read_data(Run* run)
{
    const NetlearnOptions* opts = run->opts;
    run->set.reset(attset_create("domains", attribute_delete));
    if (!run->set) return cli_report(ERR_NO_MEMORY);
    int mode = READ_HEADER | READ_KNOWN_ONLY;
    // With --auto the data may add to the declared domains, so the restriction to what is already
    // known is lifted.
    if (opts->auto_domains) mode &= ~READ_KNOWN_ONLY;
    if (opts->dom_file) {
        std::clock_t start = std::clock();
        ScannerPtr scn;
        int r = run_open_description(opts->dom_file, &scn);
        if (r < 0) return r;
        if (attset_parse(run->set.get(), scn.get(), ALL_TYPES, !opts->auto_domains) != 0)
            return run_parse_failed(scn.get());
        cli_progress("[%d attribute(s)] ", attset_count(run->set.get()));
        print_done(start);
    }
    int r = run_read_data(run->set.get(), opts->table, mode, &run->table);
    if (r < 0) return r;
    std::clock_t start = std::clock();
    cli_progress("reducing table ... ");
    table_reduce(run->table.get());
    run_print_table_counts(run->table.get(), start);
    // Made after the reduction, as table_reduce changes the table in place and the learner is
    // given both; packing earlier would describe the table as it was before.
    run->packed.reset(dm_count_values(run->table.get()));
    AttributeSet* set = run->set.get();
    for (int k = 0; k < attset_count(set); k++) {
        Attribute* att = attset_att(set, k);
        // Other types are passed over silently but stay in the set, so positions in atts can
        // differ from indices in the set: with nominal A, numeric B and nominal C, C has position
        // 1 and index 2.
        if (att->type != ATT_NOMINAL) continue;
        if (attribute_value_count(att) == 0) {
            cli_progress("[attribute %s has no known value: left out] ", att->name);
            continue;
        }
        run->atts.push_back(att);
    }
    // With fewer than two attributes there is no edge to learn.
    if (run->atts.size() < 2) return cli_report(ERR_TOO_FEW_ATTRIBUTES);
    return 0;
}

// The position of a named attribute among those learned over, or -1.
int position(const Run* run, const std::string& name)
{
    // Finds only attributes learned over; one that is in the set but was left out also gives -1,
    // which read_edges tells apart from an unknown name with attset_find.
    for (std::size_t k = 0; k < run->atts.size(); k++)
        if (name == run->atts[k]->name) return static_cast<int>(k);
    return -1;
}

// --- constraints ----------------------------------------------------------------

std::string trimmed(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    // A string of blanks alone gives npos for both ends, so it must leave before the length is
    // computed from them.
    if (a == std::string::npos) return "";
    std::string t = s.substr(a, b - a + 1);
    // Takes off one pair of quotes after the blanks outside them, so blanks within the quotes
    // stay; the size test keeps a lone quote from counting as both ends.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// Reads a file of edges, "A -> B" per line (blank lines and lines starting
// with # passed over).
int read_edges(const Run* run, const char* file, std::vector<std::pair<int, int>>* edges)
{
    std::FILE* f = std::fopen(file, "r");
    if (!f) return cli_report(ERR_OPEN, file);
    std::string line;
    int number = 0, r = 0;
    for (int c = 0; r == 0;) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        // Only an empty read at the end of the file stops the loop; a last line without a newline
        // is still handled, and the next round then ends here.
        if (c == EOF && line.empty()) break;
        // Counted before blank and comment lines are passed over, so the number in a message is
        // the line's number in the file.
        number++;
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        std::size_t arrow = t.find("->");
        if (arrow == std::string::npos) {
            // Errors leave the loop by break, not return, so that the file is closed below.
            r = cli_report(ERR_EDGE_LINE, file, number, "'A -> B' expected");
            break;
        }
        std::string a = trimmed(t.substr(0, arrow)), b = trimmed(t.substr(arrow + 2));
        int pa = position(run, a), pb = position(run, b);
        if (pa < 0 || pb < 0) {
            // Where both names fail, the message is about the first one.
            const std::string& name = pa < 0 ? a : b;
            std::string why = (attset_find(run->set.get(), name.c_str()) >= 0 ? "attribute '" + name + "' is not learned over"
                                                                                 : "unknown attribute '" + name + "'");
            r = cli_report(ERR_EDGE_LINE, file, number, why.c_str());
            break;
        }
        if (pa == pb) {
            r = cli_report(ERR_EDGE_LINE, file, number, "an edge from an attribute to itself");
            break;
        }
        edges->emplace_back(pa, pb);
    }
    std::fclose(f);
    return r;
}

int read_constraints(Run* run)
{
    const NetlearnOptions* opts = run->opts;
    LearnLimits& lim = run->limits;
    lim.max_parents = opts->max_parents;
    lim.tabu = opts->tabu;
    lim.restarts = opts->restarts;
    // The step through unsigned keeps a negative seed from being sign-extended to 64 bits: with
    // 32-bit int, -1 becomes 4294967295.
    lim.seed = static_cast<std::uint64_t>(static_cast<unsigned>(opts->seed));
    lim.work_limit = opts->work_limit;
    int r = 0;
    if (opts->require_file) r = read_edges(run, opts->require_file, &lim.require);
    if (r == 0 && opts->forbid_file) r = read_edges(run, opts->forbid_file, &lim.forbid);
    if (r < 0) return r;
    // Pairs are compared with their direction, so requiring A -> B while forbidding B -> A is no
    // conflict.
    for (auto e : lim.require)
        if (std::find(lim.forbid.begin(), lim.forbid.end(), e) != lim.forbid.end())
            return cli_report(ERR_CONSTRAINTS, ("the edge " + std::string(run->atts[e.first]->name) + " -> " +
                                                run->atts[e.second]->name + " is both required and forbidden")
                                                   .c_str());
    // A graph of the required edges alone. Every result has to contain them, so a cycle or too
    // many parents here rules out any result, and the run can stop before the search.
    LearnGraph g;
    g.parents.resize(run->atts.size());
    for (auto [a, b] : lim.require) g.parents[static_cast<std::size_t>(b)].push_back(a);
    if (learn_has_cycle(g)) return cli_report(ERR_CONSTRAINTS, "the required edges form a cycle");
    // Skipped at -1, no limit; with a limit of 0 any required edge is refused.
    if (lim.max_parents >= 0)
        for (std::size_t v = 0; v < g.parents.size(); v++)
            if (static_cast<int>(g.parents[v].size()) > lim.max_parents)
                return cli_report(ERR_CONSTRAINTS, ("attribute " + std::string(run->atts[v]->name) +
                                                    " has more required parents than --max-parents")
                                                       .c_str());
    return 0;
}

// The start network's edges among the attributes learned over.
int read_start(Run* run, LearnGraph* start)
{
    // Done before the early return, so that without --start the hill climbing still gets one empty
    // parent list per attribute.
    start->parents.assign(run->atts.size(), {});
    if (!run->opts->start_file) return 0;
    // The start network is read into a set of its own, leaving the run's domains as they are; its
    // attributes are matched with the run's by name only. Declared before net, the set is
    // destroyed after it.
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    int r = net_read_file(run->opts->start_file, set.get(), set.get(), NET_ANYTYPE, &net);
    if (r < 0) return r;
    for (int i = 0; i < net->att_count; i++) {
        const DistTree* t = net->nodes[i].tree;
        if (!t) continue;
        int child = position(run, net->nodes[i].att->name);
        // The condition on child keeps -1 from being used as an index; the loop is then skipped
        // and the error is reported below it, so a node without parents is checked as well.
        for (int j = 0; j < t->cond_count && child >= 0; j++) {
            int p = position(run, t->levels[j].attribute->name);
            if (p < 0) return cli_report(ERR_CONSTRAINTS, ("the start network's attribute " +
                                                           std::string(t->levels[j].attribute->name) +
                                                           " is not learned over").c_str());
            start->parents[static_cast<std::size_t>(child)].push_back(p);
        }
        if (child < 0) return cli_report(ERR_CONSTRAINTS, ("the start network's attribute " +
                                                           std::string(net->nodes[i].att->name) +
                                                           " is not learned over").c_str());
    }
    // Replaces the order of the tree's levels by ascending positions.
    for (auto& p : start->parents) std::sort(p.begin(), p.end());
    if (learn_has_cycle(*start)) return cli_report(ERR_CONDITION_LOOP);
    return 0;
}

// --- the search -------------------------------------------------------------------

int measure_of(int mode, const char* name, int* code)
{
    *code = measure_code(mode, name);
    // Unlike the score, the names given with -e and --test are first looked up here, and so only
    // when the chosen algorithm uses them.
    if (*code < 0) return cli_report(ERR_UNKNOWN_MEASURE, name);
    return 0;
}

int learn_failed(int r, const char* what)
{
    // Call this only with a non-zero result: whatever is not LEARN_LIMIT is reported as exhausted
    // memory.
    if (r == LEARN_LIMIT) return cli_report_work_limit("%s", what);
    return cli_report(ERR_NO_MEMORY);
}

int search(Run* run, Learner* learner, LearnGraph* out)
{
    const NetlearnOptions* opts = run->opts;
    const std::string a = opts->algorithm;
    // The number of attributes learned over; positions in the search run from 0 to n - 1.
    const int n = learner->size();
    if (a == "chowliu") {
        int code = 0, r = measure_of(opts->mode, opts->measure, &code);
        if (r < 0) return r;
        int root = 0;
        // Without --root the tree starts at position 0, the first attribute learned over, which
        // need not be the first column of the table.
        if (opts->root && (root = position(run, opts->root)) < 0)
            return cli_report(ERR_OPTION_VALUE, opts->root, "--root", "an attribute learned over");
        r = learn_chow_liu(learner, opts->mode, code, root, out);
        return r == 0 ? 0 : learn_failed(r, "the pairs of the tree");
    }
    if (a == "k2") {
        std::vector<int> order;
        if (opts->order) {
            std::string list = opts->order;
            // For "b,a" the rounds start at 0 and 2, and from then becomes 4, past the size of 3.
            // The <= gives a trailing comma one more round with an empty name, so "b," is not
            // taken silently for "b".
            for (std::size_t from = 0; from <= list.size();) {
                std::size_t comma = list.find(',', from);
                if (comma == std::string::npos) comma = list.size();
                std::string name = trimmed(list.substr(from, comma - from));
                int p = position(run, name);
                if (p < 0 || std::find(order.begin(), order.end(), p) != order.end())
                    return cli_report(ERR_OPTION_VALUE, name.c_str(), "--order",
                                      "every attribute learned over once");
                order.push_back(p);
                from = comma + 1;
            }
            // The names so far are known and distinct, so having n of them means that the order
            // holds every attribute exactly once.
            if (static_cast<int>(order.size()) != n)
                return cli_report(ERR_OPTION_VALUE, opts->order, "--order", "every attribute learned over once");
        } else {
            for (int k = 0; k < n; k++) order.push_back(k);
        }
        int r = learn_k2(learner, run->limits, order, out);
        return r == 0 ? 0 : learn_failed(r, "the families of the search");
    }
    // Stays empty for hc; for hybrid, pc fills it to narrow the hill climbing.
    std::vector<std::vector<char>> allowed;
    if (a == "pc" || a == "hybrid") {
        int code = 0, r = measure_of(opts->mode, opts->test, &code);
        if (r < 0) return r;
        // The measure against the threshold (independent where it is at
        // most the threshold; a measure that cannot be evaluated keeps the
        // edge), or its significance test at the level alpha.
        const bool by_threshold = opts->threshold != -HUGE_VAL;
        // The mode can be the constant 0 here: check_test lets -m reach pc or hybrid only with a
        // threshold, and then signif_test is not called.
        const int test = by_threshold ? SIGNIF_NONE : signif_test(0, code);
        // A measure without a significance test can still serve with --threshold, which skips this
        // check.
        if (!by_threshold && test == SIGNIF_NONE) return cli_report(ERR_NO_TEST, opts->test);
        const IndepFn indep = learn_data_indep(learner, opts->mode, code, test, opts->alpha, opts->threshold);
        LearnGraph pc;
        r = learn_pc(n, indep, run->limits, &pc, &allowed);
        if (r != 0) return learn_failed(r, "the tests of the skeleton");
        if (a == "pc") {
            *out = pc;
            return 0;
        }
    }
    // Reached by hc and hybrid. For hybrid, pc's graph is dropped and only allowed is kept; the
    // climb starts from run->start in both cases.
    int r = learn_hill_climb(learner, run->limits, run->start, allowed, out);
    return r == 0 ? 0 : learn_failed(r, "the families of the search");
}

// --- the network -------------------------------------------------------------------

struct NetDelete {
    void operator()(Network* net) const { net_delete(net); }
};

// The structure as a network of empty trees over the whole set.
Network* structure_of(const Run* run, const LearnGraph& g)
{
    const int mode = run->opts->mode;
    // Held by an owner until the release at the end, so each early return for lack of memory frees
    // the part built so far.
    std::unique_ptr<Network, NetDelete> net(net_create(run->set.get(), mode ? NET_POSS : 0));
    if (!net) return nullptr;
    for (std::size_t k = 0; k < run->atts.size(); k++) {
        DistTree* tree = dist_create(run->atts[k], mode ? DIST_POSS : 0);
        if (!tree) return nullptr;
        // Nodes go by the attribute's index in the set, while k and the parents in g are positions
        // in atts; mixing the two would attach trees to the wrong nodes once an attribute was left
        // out. The tree is handed over before its conditions are added, so the returns below need
        // not free it.
        net->nodes[run->atts[k]->index].tree = tree;
        for (std::size_t j = 0; j < g.parents[k].size(); j++)
            if (dist_add_cond(tree, static_cast<int>(j), run->atts[static_cast<std::size_t>(g.parents[k][j])]) < 0)
                return nullptr;
        net->cond_total += static_cast<int>(g.parents[k].size());
    }
    // Must follow the loop, since the links depend on the conditions of all trees.
    if (net_link_children(net.get()) < 0) return nullptr;
    return net.release();
}

// Refuses a network that the format cannot hold so that it reads back the
// same, or whose BIF rows pass the work limit: 0, or the failure, reported.
int check_writable(const NetlearnOptions* opts, Network* net, bool bif)
{
    int r = net_report_unwritable(net, bif ? NetFormat::BIF : NetFormat::DESCRIPTION);
    // Only BIF has the further checks on order and size; the description format is done here.
    if (r < 0 || !bif) return r;
    r = net_sort_checked(net, opts->table.tab_file);
    if (r < 0) return r;
    const double words = bif_row_words(net);
    if (words > opts->work_limit)
        return cli_report_work_limit("%.4g words of BIF rows to write (limit %.4g)", words, opts->work_limit);
    return 0;
}

int write_result(const NetlearnOptions* opts, Network* net)
{
    const bool bif = !run_is_stdout(opts->out_file) && ends_with(opts->out_file, ".bif");
    // Checked before the output is opened, so a network that is refused does not touch the file.
    int checked = check_writable(opts, net, bif);
    if (checked < 0) return checked;
    std::clock_t start = std::clock();
    ResultFile out;
    int r = run_open_results(opts->out_file, &out);
    if (r < 0) return r;
    if (bif) {
        if (bif_write(out.file, net, net_file_stem(opts->out_file).c_str()) < 0) return cli_report(ERR_NO_MEMORY);
    } else {
        net_write(out.file, net);
    }
    r = run_close_results(&out);
    if (r < 0) return r;
    print_done(start);
    // The drawing comes after the network has been written and closed without failure, so an error
    // in it leaves the network in place.
    if (!opts->draw_file) return 0;
    start = std::clock();
    ResultFile draw;
    r = run_open_results(opts->draw_file, &draw);
    if (r < 0) return r;
    // The name passed on comes from the network's file, not from the drawing's.
    dot_write_network(draw.file, net, net_file_stem(opts->out_file).c_str());
    r = run_close_results(&draw);
    if (r < 0) return r;
    print_done(start);
    return 0;
}

} // namespace

// Runs the steps in order and stops at the first failure. The learner is handed pointers into run,
// so run is declared before it and outlives it.
int nl_run(const NetlearnOptions* opts)
{
    Run run;
    run.opts = opts;
    int r = read_data(&run);
    if (r == 0) r = read_constraints(&run);
    if (r == 0) r = read_start(&run, &run.start);
    if (r < 0) return r;
    Learner learner(run.table.get(), run.packed.get(), run.atts, 0);
    learner.set_work_limit(opts->work_limit);
    // The same choice as in check_score, which has already accepted the name, so the measure's
    // code is not negative here.
    if (opts->mode || learn_score_code(opts->score) < 0)
        learner.set_measure(opts->mode, measure_code(opts->mode, opts->score));
    else
        learner.set_score(static_cast<LearnScore>(learn_score_code(opts->score)), opts->ess);
    std::clock_t start = std::clock();
    cli_progress("learning the structure ... ");
    LearnGraph g;
    r = search(&run, &learner, &g);
    if (r < 0) return r;
    int edges = 0;
    double score = 0;
    for (std::size_t v = 0; v < g.parents.size(); v++) {
        edges += static_cast<int>(g.parents[v].size());
        // The search hands back only the graph, so its score is added up afresh, one family per
        // attribute. This gives every algorithm a figure under --score, even chowliu and pc, which
        // are guided by -e or --test instead.
        score += learner.family_score(static_cast<int>(v), g.parents[v]);
    }
    cli_progress("[%s: %d edge(s), %s %.6g, %lld famil%s counted] ", opts->algorithm, edges, opts->score, score,
                 learner.families_counted(), learner.families_counted() == 1 ? "y" : "ies");
    print_done(start);
    std::unique_ptr<Network, NetDelete> structure(structure_of(&run, g));
    if (!structure) return cli_report(ERR_NO_MEMORY);
    start = std::clock();
    cli_progress("fitting distributions ... ");
    // Unknown values skipped as in the scores, or spread with -w; a
    // possibilistic fit always spreads them (over the closure of the table).
    Network* fitted = nullptr;
    FitLimit over;
    // The fit delivers a network of its own, separate from structure, and each has its owner.
    r = net_fit_limited(structure.get(), run.table.get(), 0,
                        opts->spread || opts->mode ? FitMissing::SPREAD : FitMissing::SKIP, opts->work_limit, &fitted,
                        &over);
    // Taken over before the result is looked at, so the returns below free whatever the fit
    // delivered.
    std::unique_ptr<Network, NetDelete> net(fitted);
    // A negative tuple means that the limit was passed by the closure as a whole and not by a
    // single tuple, so there is no number to report.
    if (r == ERR_WORK_LIMIT && over.tuple < 0)
        return cli_report_work_limit("the closure of the coverages passes %.4g steps", opts->work_limit);
    // The message counts from 1, so index 0 is reported as tuple 1; it refers to the table as
    // table_reduce left it, not to lines of the data file.
    if (r == ERR_WORK_LIMIT)
        return cli_report_work_limit("tuple %d needs %.4g steps (limit %.4g)", over.tuple + 1, over.steps,
                                     opts->work_limit);
    if (r < 0 || !net) return cli_report(ERR_NO_MEMORY);
    print_done(start);
    return write_result(opts, net.get());
}
