// netscore evaluation run: network file, loop test, Laplace correction,
// header and table files, evaluation, reference network, report. Every
// step returns 0 or its failure's code (reported); the owners free whatever
// the run made on every path.
#include "netscore/run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "modelkit/attset.h"
#include "modelkit/threads.h"
#include "netkit/possindex.h"
#include "netkit/coverage.h"
#include "netkit/learn.h"
#include "netkit/netcompare.h"
#include "netkit/netfile.h"
#include "modelkit/output.h"
#include "modelkit/owners.h"
#include "netscore/report.h"
#include "modelkit/packedtable.h"
#include "modelkit/runsteps.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"
#include "netkit/tableeval.h"
#include "modelkit/tuples.h"

namespace {

void print_done(std::clock_t start)
{
    cli_progress(" done [%.2fs].\n", cli_seconds(start));
}

// "%d" with a count, then "/" and the weight if the two differ.
void print_count(int count, double weight)
{
    cli_progress("%d", count);
    if (weight != count) cli_progress_total(weight);
}

// The warning of a Laplace correction on distributions given as
// probabilities (BIF and fitted networks hold nothing else): it is added to
// every probability as if it were a count. The run goes on with it.
void warn_laplace_on_probabilities(const Network* net, double laplace)
{
    constexpr int SHOWN = 5; // attributes named in the warning
    std::string names;
    int count = 0;
    for (int i = 0; i < net->att_count; i++) {
        if (!dist_given_as_probabilities(net->nodes[i].tree)) continue;
        if (count < SHOWN) names += std::string(count ? ", " : "") + net->nodes[i].att->name;
        count++;
    }
    if (count == 0) return;
    if (count > SHOWN) names += ", and " + std::to_string(count - SHOWN) + " more";
    cli_warning("-L%g on distributions given as probabilities (%s): the correction is meant for counts", laplace,
                names.c_str());
}

// Steps 2 and 3: loop test of a probabilistic network, Laplace correction.
int prepare_network(Network* net, double laplace, const char* file)
{
    if (net->type == 0) {
        int r = net_sort_checked(net, file);
        if (r < 0) return r;
        if (laplace > 0) {
            try {
                warn_laplace_on_probabilities(net, laplace);
            } catch (const std::bad_alloc&) {
                return cli_report(ERR_NO_MEMORY);
            }
        }
    }
    net_set_laplace(net, laplace);
    return 0;
}

// The evaluation of one tuple, and the closure of the coverages, stop at the
// work limit (--work-limit); work from a tenth of the limit on is announced
// on the standard error stream.

// The outcome of tuple i's network summary: its announcement, and the
// report of a failure. Returns 0 or the failure's code, reported.
int tuple_outcome(int i, const TupleEval& e, double limit)
{
    if (e.announced > 0) cli_progress("[tuple %d: %.4g steps] ", i + 1, e.announced);
    if (e.result == NET_EVAL_LOOP) return cli_report(ERR_CONDITION_LOOP);
    if (e.result == NET_EVAL_LIMIT) return cli_report_work_limit("tuple %d needs %.4g steps (limit %.4g)", i + 1, e.work, limit);
    return e.result < 0 ? cli_report(ERR_NO_MEMORY) : 0;
}

// The sums of the report's variants.
enum class SumKind {
    LOG_PROBS,        // probabilistic network: the logarithms of the degrees
    POSSIBILITIES,    // possibilistic network: the degrees
    POSS_DIFFERENCES, // -s: the absolute differences between the network's
                      // and the data's degrees, by the weights in the table
                      // as read (kept in the second weights)
};

struct SumPass {
    SumKind kind;
    double limit;
    NetscoreFigures* fig;
    const Network* net;
    const TupleTable* table;
    RunMeter* meter; // the progress line of the pass
};

// The natural logarithm of the number of completions of a tuple's unknown
// values (of the attributes with a distribution): the average probability
// over the completions times their number is the probability of the known
// values.
double log_completions(const Network* net, const Tuple* t)
{
    double n = 1, log_n = 0;
    for (int k = 0; k < net->att_count; k++) {
        const NetNode* node = &net->nodes[k];
        if (!node->tree || k >= tuple_width(t) || t->values[k].n >= 0) continue;
        n *= std::max(attribute_value_count(node->att), 1);
        if (n > 0x1p900) log_n += std::log(n), n = 1;
    }
    return log_n + std::log(n);
}

// Adds tuple i's results to the weighted sums of the pass.
int add_tuple(int i, const TupleEval& e, void* context)
{
    const SumPass* pass = static_cast<const SumPass*>(context);
    if (e.announced > 0) run_meter_end(pass->meter); // the announcement takes the line
    else if ((i & 1023) == 0) run_meter_update(pass->meter, i);
    int r = tuple_outcome(i, e, pass->limit);
    if (r < 0) return r;
    NetscoreFigures* fig = pass->fig;
    const DegreeSummary& s = e.net;
    const double w = e.weight;
    switch (pass->kind) {
    case SumKind::LOG_PROBS:
        if (s.avg > -HUGE_VAL) fig->sum_avg += w * s.avg;
        if (s.min > -HUGE_VAL) fig->sum_min += w * s.min;
        if (s.max > -HUGE_VAL) fig->sum_max += w * s.max;
        else fig->impossible += w;
        if (s.avg > -HUGE_VAL) fig->sum_marginal += w * (s.avg + log_completions(pass->net, table_tuple(pass->table, i)));
        break;
    case SumKind::POSSIBILITIES:
        fig->sum_avg += w * s.avg;
        fig->sum_min += w * s.min;
        fig->sum_max += w * s.max;
        if (s.max <= 0) fig->impossible += w;
        break;
    case SumKind::POSS_DIFFERENCES: {
        const DegreeSummary& d = e.data;
        const double k = e.second_weight;
        fig->sum_avg += k * std::fabs(s.avg - d.avg);
        fig->sum_min += k * std::fabs(s.min - d.min);
        fig->sum_max += k * std::fabs(s.max - d.max);
        if (s.max <= 0) fig->impossible += k;
        break;
    }
    }
    return 0;
}

// Evaluates the first count tuples on all cores and adds up their results
// in tuple order. Returns 0 or the failure's code, reported.
int sum_tuples(const Network* net, const TupleTable* table, int count, const PossIndex* index, SumKind kind,
               double limit, NetscoreFigures* fig)
{
    TableEvalJob job{net, table, count, index, limit, limit / 10, 0};
    RunMeter meter;
    run_meter_start(&meter, count, "tuples");
    SumPass pass{kind, limit, fig, net, table, &meter};
    int r = ns_eval_table(job, add_tuple, &pass);
    if (r == 0) run_meter_end(&meter);
    if (r == NET_EVAL_NO_MEMORY) return cli_report(ERR_NO_MEMORY);
    return r;
}

void announce_closure(double steps, int tuples, void*)
{
    cli_progress("[closure: %d tuples after %.4g steps] ", tuples, steps);
}

// Possibilistic network with -s, first phase: reduces the table, keeps each
// tuple's weight in its second weight and replaces the weights by normalised
// one-point coverages; *distinct receives the number of distinct tuples.
// Returns 0 or the failure's code, reported.
int compute_coverages(TupleTable* table, double weight, double limit, std::clock_t start, int* distinct)
{
    const int m = table_reduce(table);
    *distinct = m;
    for (int i = 0; i < m; i++) table_tuple(table, i)->second_weight = table_tuple(table, i)->weight;
    CoverageProgress progress;
    progress.from = limit / 10;
    progress.report = announce_closure;
    int r = table_coverages_limited(table, 1, limit, &progress);
    if (r == COVERAGE_LIMIT) return cli_report_work_limit("the closure of the coverages passes %.4g steps", limit);
    if (r < 0) return cli_report(ERR_NO_MEMORY);
    cli_progress("[%d", table_count(table));
    if (weight != m) cli_progress_total(weight);
    cli_progress(" tuple(s)]");
    print_done(start);
    return 0;
}

struct PossIndexDelete {
    void operator()(PossIndex* index) const { possindex_delete(index); }
};

// Step 7: evaluates every tuple in the variant of the network's kind.
int evaluate(Network* net, TupleTable* table, const NetscoreOptions* opts, NetscoreFigures* fig)
{
    const double limit = opts->work_limit;
    std::clock_t start = std::clock();
    int count = table_count(table);
    if (net_eval_ready(net) < 0) return cli_report(ERR_CONDITION_LOOP);
    int r = 0;
    if (net->type != 0 && opts->poss_diffs) {
        cli_progress("computing one point coverages ... ");
        r = compute_coverages(table, fig->weight, limit, start, &count);
        if (r < 0) return r;
        start = std::clock();
        cli_progress("summing possibility differences ... ");
        std::unique_ptr<PossIndex, PossIndexDelete> index(possindex_create(table));
        if (!index) return cli_report(ERR_NO_MEMORY);
        r = sum_tuples(net, table, count, index.get(), SumKind::POSS_DIFFERENCES, limit, fig);
    } else {
        cli_progress("evaluating tuples ... ");
        r = sum_tuples(net, table, count, nullptr, net->type == 0 ? SumKind::LOG_PROBS : SumKind::POSSIBILITIES, limit,
                       fig);
    }
    if (r < 0) return r;
    cli_progress("[");
    print_count(count, fig->weight);
    cli_progress(" tuple(s)]");
    print_done(start);
    return 0;
}

// The edges of a network as parents by attribute index.
LearnGraph structure_of(const Network* net)
{
    LearnGraph g;
    g.parents.resize(static_cast<std::size_t>(net->att_count));
    for (int i = 0; i < net->att_count; i++) {
        const DistTree* t = net->nodes[i].tree;
        for (int j = 0; t && j < t->cond_count; j++) {
            int a = t->levels[j].attribute->index;
            if (a >= 0 && a < net->att_count && a != i) g.parents[static_cast<std::size_t>(i)].push_back(a);
        }
        std::vector<int>& p = g.parents[static_cast<std::size_t>(i)];
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
    }
    return g;
}

// Step 8: the reference network, built over the first attribute set (its
// own domain statements are only read past), compared with net into edges.
int compare_reference(AttributeSet* set, const Network* net, const char* file, NetscoreFigures* fig,
                      EdgeLists* edges)
{
    AttSetPtr ref_set(attset_create("domains", attribute_delete));
    if (!ref_set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr ref;
    int r = net_read_file(file, ref_set.get(), set, net->type ? NET_POSS : 0, &ref);
    if (r < 0) return r;
    fig->compared = 1;
    r = ns_edge_lists(net, ref.get(), edges);
    if (r < 0) return cli_report(r);
    fig->additional = edges->counts.additional;
    fig->missing = edges->counts.missing;
    fig->reversed = edges->counts.reversed;
    try {
        fig->shd = learn_shd(structure_of(net), structure_of(ref.get()));
    } catch (const std::bad_alloc&) {
        return cli_report(ERR_NO_MEMORY);
    }
    return 0;
}

// Step 9: the report into the output file or the standard output, in the
// format of the options (edges: the compared edges, or null).
int write_output(const NetscoreOptions* opts, const NetscoreFigures* fig, const EdgeLists* edges)
{
    std::clock_t start = std::clock();
    ResultFile out;
    int r = run_open_results(opts->out_file, &out);
    if (r < 0) return r;
    const ReportNames names = {ns_shown_file(opts->net_file), opts->table_name,
                               fig->compared ? ns_shown_file(opts->ref_file) : nullptr};
    if (opts->format == OUT_TEXT)
        ns_write_report(out.file, opts, fig);
    else
        ns_write_record(out.file, opts->format, names, *fig, edges);
    r = run_close_results(&out);
    if (r < 0) return r;
    cli_progress("done [%.2fs].\n", cli_seconds(start));
    return 0;
}

} // namespace

void ns_write_report(std::FILE* out, const NetscoreOptions* opts, const NetscoreFigures* fig)
{
    double share = (fig->weight > 0) ? fig->impossible / fig->weight * 100 : 0.0;
    std::fputs("evaluation of ", out);
    out_name(out, ns_shown_file(opts->net_file));
    std::fputs(" on ", out);
    out_name(out, opts->table_name);
    std::fputs(":\n", out);
    std::fprintf(out, "number of attributes : %d\n", fig->att_count);
    std::fprintf(out, "number of conditions : %d\n", fig->cond_count);
    std::fprintf(out, "number of parameters : %lld\n", fig->param_count);
    std::fprintf(out, "number of tuples     : %g\n", out_text_value(fig->weight));
    std::fprintf(out, "impossible tuples    : %g (%4.1f%%)\n", out_text_value(fig->impossible), out_text_value(share));
    if (fig->poss) {
        std::fprintf(out, "average poss. sum    : %g\n", out_text_value(fig->sum_avg));
        std::fprintf(out, "minimum poss. sum    : %g\n", out_text_value(fig->sum_min));
        std::fprintf(out, "maximum poss. sum    : %g\n", out_text_value(fig->sum_max));
    } else {
        std::fprintf(out, "log(average prob.)   : %g\n", out_text_value(fig->sum_avg));
        std::fprintf(out, "log(minimum prob.)   : %g\n", out_text_value(fig->sum_min));
        std::fprintf(out, "log(maximum prob.)   : %g\n", out_text_value(fig->sum_max));
    }
    if (!fig->compared) return;
    std::fputs("comparison to ", out);
    out_name(out, ns_shown_file(opts->ref_file));
    std::fputs(":\n", out);
    std::fprintf(out, "additional edges: %d\n", fig->additional);
    std::fprintf(out, "missing    edges: %d\n", fig->missing);
    std::fprintf(out, "reversed   edges: %d\n", fig->reversed);
}

int ns_run(const NetscoreOptions* opts)
{
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    int r = net_read_file(opts->net_file, set.get(), set.get(), NET_ANYTYPE, &net);
    if (r == 0) r = prepare_network(net.get(), opts->laplace, ns_shown_file(opts->net_file));
    MallocPtr<unsigned char> tuple_block; // the tuples made from packed records (outlives the table)
    TablePtr table;
    PackedTable records; // the records as read on all cores, before they become tuples
    if (r == 0) r = run_read_data(set.get(), opts->table, NET_TABLE_READ_FLAGS, &table, &records);
    if (r < 0) return r;
    // The tuples are made in one block, unless the coverages add tuples of
    // their own to the table (-s on a possibilistic network): they need the
    // distinct records, which are then reduced while packed (the same
    // tuples in the same order as the table's reduction gives them) and
    // made tuples one by one. A count table (-N) keeps the records as read.
    unsigned char* block = nullptr;
    if (net->type != 0 && opts->poss_diffs) {
        std::size_t distinct = 0;
        if (!opts->table.count_table && packed_records(&records) > 0
            && packed_reduce(&records, usable_cores(), &distinct) == ERR_NO_MEMORY)
            return cli_report(ERR_NO_MEMORY);
        r = packed_reduced(&records) ? packed_reduced_to_table(&records, table.get())
                                     : packed_move_to_table(&records, table.get());
    } else {
        r = packed_view_table(&records, table.get(), &block, usable_cores());
    }
    tuple_block.reset(block);
    if (r < 0) return cli_report(ERR_NO_MEMORY);
    if (opts->table.count_table) { // -N: the table's counts, no report
        std::clock_t start = std::clock();
        // Only -s on a possibilistic network reduces the table; every other
        // evaluation adds up record by record, so the records stay as read.
        r = run_write_counts(table.get(), opts->table, opts->out_file, net->type != 0 && opts->poss_diffs);
        if (r == 0) cli_progress("done [%.2fs].\n", cli_seconds(start));
        return r;
    }

    NetscoreFigures fig{};
    fig.poss = net->type != 0;
    fig.weight = table->total_weight;
    r = evaluate(net.get(), table.get(), opts, &fig);
    EdgeLists edges;
    if (r == 0 && opts->ref_file) r = compare_reference(set.get(), net.get(), opts->ref_file, &fig, &edges);
    if (r < 0) return r;
    fig.att_count = net->att_count;
    fig.cond_count = net_cond_count(net.get());
    fig.param_count = net_param_count(net.get());
    return write_output(opts, &fig, &edges);
}
