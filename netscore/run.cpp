// netscore evaluation run: network file, loop test, Laplace correction,
// header and table files, evaluation, reference network, report. Every
// step returns 0 or its failure's code (reported); the owners free whatever
// the run made on every path.
#include "run.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "attset.h"
#include "possindex.h"
#include "netcompare.h"
#include "netfile.h"
#include "output.h"
#include "owners.h"
#include "report.h"
#include "runsteps.h"
#include "scanner.h"
#include "tablereader.h"
#include "tuples.h"

namespace {

void print_done(std::clock_t start)
{
    cli_progress(" done [%.2fs].\n", cli_seconds(start));
}

// "%d" with a count, then "/%g" with the weight if the two differ.
void print_count(int count, double weight)
{
    cli_progress("%d", count);
    if (weight != count) cli_progress("/%g", weight);
}

// Steps 2 and 3: loop test of a probabilistic network, Laplace correction.
int prepare_network(Network* net, double laplace, const char* file)
{
    if (net->type == 0) {
        int r = net_sort_checked(net, file);
        if (r < 0) return r;
    }
    net_set_laplace(net, laplace);
    return 0;
}

// The evaluation of one tuple, and the closure of the coverages, stop at the
// work limit (--work-limit); work from a tenth of the limit on is announced
// on the standard error stream.
void announce_work(double steps, void* tuple)
{
    cli_progress("[tuple %d: %.4g steps] ", *static_cast<int*>(tuple) + 1, steps);
}

// The degree summary of tuple i under the network (the logarithms of the
// degrees for a probabilistic network). Returns 0 or the failure's code,
// reported.
int eval_tuple(Network* net, const Tuple* t, int i, double limit, DegreeSummary* s)
{
    tuple_to_instances(t);
    NetEvalLimits limits;
    limits.steps = limit;
    limits.announce_from = limit / 10;
    limits.announce = announce_work;
    limits.context = &i;
    double work = 0;
    int r = net_eval_summary(net, s, &limits, &work);
    if (r == NET_EVAL_LOOP) return cli_report(ERR_CONDITION_LOOP);
    if (r == NET_EVAL_LIMIT) return cli_report_work_limit("tuple %d needs %.4g steps (limit %.4g)", i + 1, work, limit);
    return r < 0 ? cli_report(ERR_NO_MEMORY) : 0;
}

// Probabilistic network: weighted sums of the logarithms of the degrees.
int sum_log_probs(Network* net, const TupleTable* table, double limit, NetscoreFigures* fig)
{
    DegreeSummary s;
    for (int i = 0; i < table_count(table); i++) {
        const Tuple* t = table_tuple(table, i);
        int r = eval_tuple(net, t, i, limit, &s);
        if (r < 0) return r;
        double w = t->weight;
        if (s.avg > -HUGE_VAL) fig->sum_avg += w * s.avg;
        if (s.min > -HUGE_VAL) fig->sum_min += w * s.min;
        if (s.max > -HUGE_VAL) fig->sum_max += w * s.max;
        else fig->impossible += w;
    }
    return 0;
}

// Possibilistic network: weighted sums of the degrees.
int sum_possibilities(Network* net, const TupleTable* table, double limit, NetscoreFigures* fig)
{
    DegreeSummary s;
    for (int i = 0; i < table_count(table); i++) {
        const Tuple* t = table_tuple(table, i);
        int r = eval_tuple(net, t, i, limit, &s);
        if (r < 0) return r;
        double w = t->weight;
        fig->sum_avg += w * s.avg;
        fig->sum_min += w * s.min;
        fig->sum_max += w * s.max;
        if (s.max <= 0) fig->impossible += w;
    }
    return 0;
}

void announce_closure(double steps, int tuples, void*)
{
    cli_progress("[closure: %d tuples after %.4g steps] ", tuples, steps);
}

// Possibilistic network with -s, first phase: reduces the table, keeps each
// tuple's weight in its second weight and replaces the weights by normalised
// one-point coverages. Returns the number of distinct tuples, or the
// failure's code, reported.
int compute_coverages(TupleTable* table, double weight, double limit, std::clock_t start)
{
    int m = table_reduce(table);
    for (int i = 0; i < m; i++) table_tuple(table, i)->second_weight = table_tuple(table, i)->weight;
    CoverageProgress progress;
    progress.from = limit / 10;
    progress.report = announce_closure;
    int r = table_coverages_limited(table, 1, limit, &progress);
    if (r == -2) return cli_report_work_limit("the closure of the coverages passes %.4g steps", limit);
    if (r < 0) return cli_report(ERR_NO_MEMORY);
    cli_progress("[%d", table_count(table));
    if (weight != m) cli_progress("/%g", weight);
    cli_progress(" tuple(s)]");
    print_done(start);
    return m;
}

struct PossIndexDelete {
    void operator()(PossIndex* index) const { possindex_delete(index); }
};

// Possibilistic network with -s, second phase: weighted sums of the absolute
// differences between the network's and the data's degrees.
int sum_poss_differences(Network* net, const TupleTable* table, int m, double limit, NetscoreFigures* fig)
{
    DegreeSummary s;
    DegreeSummary d;
    std::unique_ptr<PossIndex, PossIndexDelete> index(possindex_create(table));
    if (!index) return cli_report(ERR_NO_MEMORY);
    for (int i = 0; i < m; i++) {
        const Tuple* t = table_tuple(table, i);
        int r = eval_tuple(net, t, i, limit, &s);
        if (r < 0) return r;
        possindex_summary(index.get(), t, &d);
        double k = t->second_weight;
        fig->sum_avg += k * std::fabs(s.avg - d.avg);
        fig->sum_min += k * std::fabs(s.min - d.min);
        fig->sum_max += k * std::fabs(s.max - d.max);
        if (s.max <= 0) fig->impossible += k;
    }
    return 0;
}

// Step 7: evaluates every tuple in the variant of the network's kind.
int evaluate(Network* net, TupleTable* table, const NetscoreOptions* opts, NetscoreFigures* fig)
{
    const double limit = opts->work_limit;
    std::clock_t start = std::clock();
    int count = table_count(table);
    int r = 0;
    if (net->type != 0 && opts->poss_diffs) {
        cli_progress("computing one point coverages ... ");
        count = compute_coverages(table, fig->weight, limit, start);
        if (count < 0) return count;
        start = std::clock();
        cli_progress("summing possibility differences ... ");
        r = sum_poss_differences(net, table, count, limit, fig);
    } else {
        cli_progress("evaluating tuples ... ");
        r = net->type == 0 ? sum_log_probs(net, table, limit, fig) : sum_possibilities(net, table, limit, fig);
    }
    if (r < 0) return r;
    cli_progress("[");
    print_count(count, fig->weight);
    cli_progress(" tuple(s)]");
    print_done(start);
    return 0;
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
    const ReportNames names = {opts->net_file, opts->table_name, fig->compared ? opts->ref_file : nullptr};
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
    std::fprintf(out, "evaluation of %s on %s:\n", opts->net_file, opts->table_name);
    std::fprintf(out, "number of attributes : %d\n", fig->att_count);
    std::fprintf(out, "number of conditions : %d\n", fig->cond_count);
    std::fprintf(out, "number of parameters : %lld\n", fig->param_count);
    std::fprintf(out, "number of tuples     : %g\n", fig->weight);
    std::fprintf(out, "impossible tuples    : %g (%4.1f%%)\n", fig->impossible, share);
    if (fig->poss) {
        std::fprintf(out, "average poss. sum    : %g\n", fig->sum_avg);
        std::fprintf(out, "minimum poss. sum    : %g\n", fig->sum_min);
        std::fprintf(out, "maximum poss. sum    : %g\n", fig->sum_max);
    } else {
        std::fprintf(out, "log(average prob.)   : %g\n", fig->sum_avg);
        std::fprintf(out, "log(minimum prob.)   : %g\n", fig->sum_min);
        std::fprintf(out, "log(maximum prob.)   : %g\n", fig->sum_max);
    }
    if (!fig->compared) return;
    std::fprintf(out, "comparison to %s:\n", opts->ref_file);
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
    if (r == 0) r = prepare_network(net.get(), opts->laplace, opts->net_file[0] ? opts->net_file : "<stdin>");
    TablePtr table;
    if (r == 0) r = run_read_data(set.get(), opts->table, NET_TABLE_READ_FLAGS, &table);
    if (r < 0) return r;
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
