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

#include <sys/stat.h>

#include "modelkit/attset.h"
#include "modelkit/openinput.h"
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
#include "netkit/evalpart.h"
#include "netkit/evalsums.h"
#include "netkit/streameval.h"
#include "netkit/tableeval.h"
#include "modelkit/tuples.h"

namespace {

void print_done(std::clock_t start)
{
    cli_progress(" done [%.2fs].\n", cli_seconds(start));
}

// The number of tuples, then "/" and the weight if the two differ.
void print_count(long long count, double weight)
{
    cli_progress("%lld", count);
    if (weight != static_cast<double>(count)) cli_progress_total(weight);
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
int tuple_outcome(long long i, double announced, int result, double work, double limit)
{
    if (announced > 0) cli_progress("[tuple %lld: %.4g steps] ", i + 1, announced);
    if (result == NET_EVAL_LOOP) return cli_report(ERR_CONDITION_LOOP);
    if (result == NET_EVAL_LIMIT) return cli_report_work_limit("tuple %lld needs %.4g steps (limit %.4g)", i + 1, work, limit);
    return result < 0 ? cli_report(ERR_NO_MEMORY) : 0;
}

struct SumPass {
    SumKind kind;
    double limit;
    EvalSums sums;
    const Network* net;
    const TupleTable* table;
    RunMeter* meter; // the progress line of the pass
};

// Adds tuple i's results to the sums of the pass.
int add_tuple(int i, const TupleEval& e, void* context)
{
    SumPass* pass = static_cast<SumPass*>(context);
    if (e.announced > 0) run_meter_end(pass->meter); // the announcement takes the line
    else if ((i & 1023) == 0) run_meter_update(pass->meter, i);
    int r = tuple_outcome(i, e.announced, e.result, e.work, pass->limit);
    if (r < 0) return r;
    const Tuple* t = table_tuple(pass->table, i);
    eval_sums_add(&pass->sums, pass->kind, pass->net, t->values, tuple_width(t), e);
    return 0;
}

// The figures of the report from the sums.
void take_sums(const EvalSums& sums, NetscoreFigures* fig)
{
    fig->impossible = sums.impossible.value();
    fig->sum_avg = sums.avg.value();
    fig->sum_min = sums.min.value();
    fig->sum_max = sums.max.value();
    fig->sum_marginal = sums.marginal.value();
}

// Evaluates the first count tuples on all cores and adds up their results
// in tuple order. Returns 0 or the failure's code, reported.
int sum_tuples(const Network* net, const TupleTable* table, int count, const PossIndex* index, SumKind kind,
               double limit, NetscoreFigures* fig)
{
    TableEvalJob job{net, table, count, index, limit, limit / 10, 0};
    RunMeter meter;
    run_meter_start(&meter, count, "tuples");
    SumPass pass{kind, limit, EvalSums{}, net, table, &meter};
    int r = ns_eval_table(job, add_tuple, &pass);
    if (r == 0) run_meter_end(&meter);
    if (r == 0) take_sums(pass.sums, fig);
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

// The table read and evaluated at once, record by record as it is read.
struct StreamRun {
    StreamEvalJob job;
    StreamEvalResult result;
    RunMeter meter; // the progress line of the reading, by the bytes of a file
};

void show_position(double position, void* context)
{
    run_meter_update(static_cast<RunMeter*>(context), position);
}

int stream_read(AttributeSet* set, TableReader* reader, int mode, void* context, long long* count, double* total)
{
    StreamRun* run = static_cast<StreamRun*>(context);
    struct stat info;
    if (reader->file && reader->file != stdin && fstat(fileno(reader->file), &info) == 0 && S_ISREG(info.st_mode)) {
        run_meter_start(&run->meter, static_cast<double>(info.st_size), "bytes");
        run->job.progress = show_position;
        run->job.progress_context = &run->meter;
    }
    int r = no_memory_status([&] { return ns_stream_table(run->job, set, reader, mode, &run->result); });
    run_meter_end(&run->meter);
    *count = run->result.tuples;
    *total = run->result.weight.value();
    return r;
}

// Steps 6 and 7 in one pass over the table: the header and table read as
// always, each record evaluated as it comes.
int stream_table(AttributeSet* set, Network* net, const NetscoreOptions* opts, StreamRun* run)
{
    if (net_eval_ready(net) < 0) return cli_report(ERR_CONDITION_LOOP);
    const double limit = opts->work_limit;
    run->job = StreamEvalJob{net, net->type == 0 ? SumKind::LOG_PROBS : SumKind::POSSIBILITIES, limit, limit / 10, 0, 0};
    return run_read_data(set, opts->table, NET_TABLE_READ_FLAGS, TableSink{stream_read, run});
}

// The evaluation's message after the reading's, with what it reports of
// single tuples (their announcements, the first failure), as if the table
// had been read first; the figures from the sums.
int report_evaluation(const StreamEvalResult& result, double limit, NetscoreFigures* fig)
{
    std::clock_t start = std::clock();
    cli_progress("evaluating tuples ... ");
    for (const StreamEvent& ev : result.events) {
        int r = tuple_outcome(ev.tuple, ev.announced, ev.result, ev.work, limit);
        if (r < 0) return r;
    }
    fig->weight = result.weight.value();
    take_sums(result.sums, fig);
    cli_progress("[");
    print_count(result.tuples, fig->weight);
    cli_progress(" tuple(s)]");
    print_done(start);
    return 0;
}

// What names the evaluation of a partial result: the network, its kind,
// the correction and the work limit.
int partial_of(Network* net, const NetscoreOptions* opts, EvalPartial* part)
{
    if (net_fingerprint(net, &part->network) < 0) return cli_report(ERR_NO_MEMORY);
    part->poss = net->type != 0;
    part->laplace = net->laplace;
    part->work_limit = opts->work_limit;
    return 0;
}

// Writes a partial result into the file (none, '' or -: the standard output).
int write_partial(const EvalPartial& part, const char* out_name)
{
    std::clock_t start = std::clock();
    ResultFile out;
    int r = run_open_results(out_name, &out);
    if (r < 0) return r;
    evalpart_write(out.file, part);
    r = run_close_results(&out);
    if (r < 0) return r;
    cli_progress("done [%.2fs].\n", cli_seconds(start));
    return 0;
}

// Reads a partial file (the empty name: the standard input) with its
// progress message "reading <name> ... [n tuple(s)] done".
int read_partial(const char* name, EvalPartial* part)
{
    std::clock_t start = std::clock();
    const char* shown = ns_shown_file(name);
    std::FILE* in = stdin;
    if (*name) {
        int reason = 0;
        in = open_input(name, "rb", &reason);
        if (!in) return cli_report_text(ERR_OPEN, open_failure_text(name, reason));
    }
    run_print_step("reading", shown);
    int line = 0;
    int r = evalpart_read(in, part, &line);
    if (in != stdin) std::fclose(in);
    if (r == ERR_NO_MEMORY) return cli_report(ERR_NO_MEMORY);
    if (r == ERR_READ) return cli_report(ERR_READ, shown);
    if (r != 0) return cli_report(ERR_NOT_PARTIAL, shown, line);
    cli_progress("[");
    print_count(part->result.tuples, part->result.weight.value());
    cli_progress(" tuple(s)]");
    print_done(start);
    return 0;
}

// --merge: the partial files added up in the order given, written to the
// last word.
int merge_partials(const NetscoreOptions* opts)
{
    int words = 0;
    while (words <= NS_MERGE_MAX && opts->merge_words[words]) words++;
    int from_stdin = 0;
    for (int i = 0; i + 1 < words; i++) from_stdin += !*opts->merge_words[i];
    if (from_stdin > 1) return cli_report(ERR_STDIN_TWICE);
    EvalPartial sum;
    for (int i = 0; i + 1 < words; i++) {
        EvalPartial part;
        int r = read_partial(opts->merge_words[i], &part);
        if (r < 0) return r;
        if (i == 0) {
            sum = std::move(part);
            continue;
        }
        if (const char* what = evalpart_mismatch(sum, part))
            return cli_report(ERR_OTHER_EVALUATION, ns_shown_file(opts->merge_words[0]),
                              ns_shown_file(opts->merge_words[i]), what);
        if (sum.result.tuples > EVALPART_MAX_TUPLES - part.result.tuples) // more tuples than a partial result holds
            return cli_report(ERR_NOT_PARTIAL, ns_shown_file(opts->merge_words[i]), 7);
        if (stream_result_append(&sum.result, part.result) < 0) return cli_report(ERR_NO_MEMORY);
    }
    if (opts->table_name_given) {
        try {
            sum.table = opts->table_name;
        } catch (const std::bad_alloc&) {
            return cli_report(ERR_NO_MEMORY);
        }
    }
    return write_partial(sum, opts->merge_words[words - 1]);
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

// Steps 8 and 9: the reference network, the report.
int compare_and_write(AttributeSet* set, Network* net, const NetscoreOptions* opts, NetscoreFigures* fig)
{
    EdgeLists edges;
    int r = opts->ref_file ? compare_reference(set, net, opts->ref_file, fig, &edges) : 0;
    if (r < 0) return r;
    fig->att_count = net->att_count;
    fig->cond_count = net_cond_count(net);
    fig->param_count = net_param_count(net);
    return write_output(opts, fig, &edges);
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
    if (opts->merge) return merge_partials(opts);
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    int r = net_read_file(opts->net_file, set.get(), set.get(), NET_ANYTYPE, &net);
    if (r == 0) r = prepare_network(net.get(), opts->laplace, ns_shown_file(opts->net_file));
    NetscoreFigures fig{};
    const bool coverages = r == 0 && net->type != 0 && opts->poss_diffs;
    if (r == 0 && coverages && (opts->partial || opts->from_partial))
        return cli_report(ERR_WHOLE_TABLE, opts->partial ? "--partial" : "--from-partial",
                          "-s on a possibilistic network: its coverages");
    if (r == 0 && (opts->partial || opts->from_partial)) {
        EvalPartial part;
        r = partial_of(net.get(), opts, &part);
        if (r < 0) return r;
        if (opts->partial) { // the sums of the table, the report left to --from-partial
            StreamRun run;
            r = stream_table(set.get(), net.get(), opts, &run);
            if (r < 0) return r;
            part.result = std::move(run.result);
            try {
                part.table = opts->table_name;
            } catch (const std::bad_alloc&) {
                return cli_report(ERR_NO_MEMORY);
            }
            return write_partial(part, opts->out_file);
        }
        EvalPartial read;
        r = read_partial(opts->table.tab_file, &read);
        if (r < 0) return r;
        if (const char* what = evalpart_mismatch(part, read))
            return cli_report(ERR_OTHER_EVALUATION, ns_shown_file(opts->net_file), ns_shown_file(opts->table.tab_file),
                              what);
        fig.poss = net->type != 0;
        r = report_evaluation(read.result, opts->work_limit, &fig);
        if (r < 0) return r;
        NetscoreOptions named = *opts; // the table's name as the parts give it
        if (!opts->table_name_given) named.table_name = read.table.c_str();
        return compare_and_write(set.get(), net.get(), &named, &fig);
    }
    if (r == 0 && !opts->table.count_table && !coverages) {
        // Every other job adds up record by record: the table is evaluated
        // as it is read, and no record is kept.
        fig.poss = net->type != 0;
        StreamRun run;
        r = stream_table(set.get(), net.get(), opts, &run);
        if (r == 0) r = report_evaluation(run.result, opts->work_limit, &fig);
        if (r < 0) return r;
        return compare_and_write(set.get(), net.get(), opts, &fig);
    }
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

    fig.poss = net->type != 0;
    fig.weight = table->total_weight;
    r = evaluate(net.get(), table.get(), opts, &fig);
    if (r < 0) return r;
    return compare_and_write(set.get(), net.get(), opts, &fig);
}
