// netscore evaluation run: network file, loop test, Laplace correction,
// header and table files, evaluation, reference network, report.
#include "run.h"

#include <cerrno>
#include <cmath>
#include <string>
#include <cstdlib>
#include <ctime>

#include "attset.h"
#include "possindex.h"
#include "bif.h"
#include "netcompare.h"
#include "openinput.h"
#include "scanner.h"
#include "tablereader.h"
#include "tuples.h"

// Flags of table reading before the options add to them: a header record,
// unknown columns ignored, values restricted to the network's domains.
static constexpr int BASE_READ_FLAGS = READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES;
// Mask of every attribute type a domain statement may declare.
static constexpr int ALL_TYPES = 15;

// Processor seconds since start.
static double seconds_since(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

static void print_done(std::clock_t start)
{
    std::fprintf(stderr, " done [%.2fs].\n", seconds_since(start));
}

// "%d" with a count, then "/%g" with the weight if the two differ.
static void print_count(int count, double weight)
{
    std::fprintf(stderr, "%d", count);
    if (weight != count) std::fprintf(stderr, "/%g", weight);
}

// Ends the program with a record-reading failure of the set's last record.
[[noreturn]] static void record_error_exit(AttributeSet* set, int code)
{
    static char text[ATTSET_MESSAGE_SIZE];
    attset_error_message(set, text, sizeof text);
    error_exit(-code, text);
}

// Opens a description file in a new scanner and writes its progress message.
static Scanner* open_description(const char* file)
{
    Scanner* scn = scn_create();
    if (!scn) error_exit(ERR_NO_MEMORY);
    if (scn_open(scn, nullptr, file) != 0)
        error_exit(-ERR_OPEN, open_failure_text(scn->name ? scn->name : file, scn->open_errno));
    std::fprintf(stderr, "reading %s ... ", scn->name);
    return scn;
}

// A description that could not be read for lack of memory, or for a read
// error of its stream, ends with that failure, not with a parse error: the
// file itself may be sound.
[[noreturn]] static void parse_failed(const Scanner* scn)
{
    error_exit(scn_failure(scn), scn->name);
}

// Reads the domain statements into set and then one network block of the
// given kind over net_set; the block must end the file. A BIF file, known
// by its first word, declares its variables into set instead.
static Network* parse_description(Scanner* scn, AttributeSet* set, AttributeSet* net_set, unsigned flags)
{
    if (bif_recognise(scn)) {
        Network* net = bif_parse(set, scn, net_set, flags);
        if (!net) parse_failed(scn);
        return net;
    }
    if (attset_parse(set, scn, ALL_TYPES, 1) != 0) parse_failed(scn);
    Network* net = net_parse(net_set, scn, flags);
    if (!net || !scn_expect_eof(scn, 1)) parse_failed(scn);
    return net;
}

// Step 1: the network file.
static Network* read_network(AttributeSet* set, const char* file)
{
    std::clock_t start = std::clock();
    Scanner* scn = open_description(file);
    Network* net = parse_description(scn, set, set, NET_ANYTYPE);
    std::fprintf(stderr, "[%d attribute(s)]", attset_count(set));
    print_done(start);
    scn_delete(scn, 1);
    return net;
}

// Ends the program with the condition loop that net_sort found, named by
// the file and the attributes along the loop, each a condition of the next.
[[noreturn]] static void loop_error_exit(const Network* net, const char* file)
{
    std::string text = std::string("condition loop detected on file ") + file + ":";
    for (int k = 0; k <= net->loop_count; k++) {
        int id = net->stack[k < net->loop_count ? k : 0];
        text += (k ? " -> " : " ") + std::string(attset_att(net->attset, id)->name);
    }
    error_exit(-ERR_CONDITION_LOOP, text.c_str());
}

// Steps 2 and 3: loop test of a probabilistic network, Laplace correction.
static void prepare_network(Network* net, double laplace, const char* file)
{
    if (net->type == 0 && net_sort(net) < 0) loop_error_exit(net, file);
    net_set_laplace(net, laplace);
}

// Step 4: the table reader with the character classes of the options.
static TableReader* make_reader(const NetscoreOptions* opts)
{
    TableReader* reader = reader_create();
    if (!reader) error_exit(ERR_NO_MEMORY);
    reader_set_chars(reader, opts->record_seps, opts->field_seps, opts->blanks, opts->null_chars,
                     opts->comment_chars);
    return reader;
}

static void open_table_file(TableReader* reader, const char* file)
{
    if (reader_open(reader, nullptr, file) != 0)
        error_exit(-ERR_OPEN, open_failure_text(reader->name ? reader->name : file, reader->open_errno));
    std::fprintf(stderr, "reading %s ... ", reader->name);
}

// Step 5: the field names from a separate header file.
static void read_header(AttributeSet* set, TableReader* reader, const char* file, int mode)
{
    std::clock_t start = std::clock();
    open_table_file(reader, file);
    int r = attset_read_record(set, reader, (mode & ~READ_DEFAULT_HEADER) | READ_HEADER, 0, 0);
    if (r < 0) record_error_exit(set, r);
    reader_close(reader);
    std::fprintf(stderr, "[%d attribute(s)]", attset_count(set));
    print_done(start);
}

// Step 6: the table file (the reader is deleted afterwards).
static TupleTable* read_table(AttributeSet* set, TableReader* reader, const char* file, int mode)
{
    std::clock_t start = std::clock();
    open_table_file(reader, file);
    TupleTable* table = table_create("table", set, tuple_delete);
    if (!table) error_exit(ERR_NO_MEMORY);
    int r = table_read(table, reader, mode, 0, 0);
    if (r < 0) record_error_exit(table->set, r);
    reader_delete(reader, 1);
    std::fprintf(stderr, "[%d attribute(s), ", attset_count(set));
    print_count(table_count(table), table->total_weight);
    std::fprintf(stderr, " tuple(s)]");
    print_done(start);
    return table;
}

// Steps the evaluation of one tuple, and the closure of the coverages, may
// take; work from LONG_WORK steps on is announced on the standard error.
static constexpr double WORK_LIMIT = 1e9;
static constexpr double LONG_WORK = 1e8;
// Exit status of a run that passes the work limit.
static constexpr int WORK_LIMIT_STATUS = 12;

static void announce_work(double steps, void* tuple)
{
    std::fprintf(stderr, "[tuple %d: %.4g steps] ", *static_cast<int*>(tuple) + 1, steps);
}

// The degree summary of tuple i under the network (the logarithms of the
// degrees for a probabilistic network).
static void eval_tuple(Network* net, const Tuple* t, int i, DegreeSummary* s)
{
    tuple_to_instances(t);
    NetEvalLimits limits;
    limits.steps = WORK_LIMIT;
    limits.announce_from = LONG_WORK;
    limits.announce = announce_work;
    limits.context = &i;
    double work = 0;
    int r = net_eval_summary(net, s, &limits, &work);
    if (r == NET_EVAL_LOOP) error_exit(ERR_CONDITION_LOOP);
    if (r == NET_EVAL_LIMIT) {
        static char text[160];
        std::snprintf(text, sizeof text, "work limit exceeded: tuple %d needs %.4g steps (limit %.4g)", i + 1,
                      work, WORK_LIMIT);
        error_exit(WORK_LIMIT_STATUS, text);
    }
    if (r < 0) error_exit(ERR_NO_MEMORY);
}

// Probabilistic network: weighted sums of the logarithms of the degrees.
static void sum_log_probs(Network* net, const TupleTable* table, NetscoreFigures* fig)
{
    DegreeSummary s;
    for (int i = 0; i < table_count(table); i++) {
        const Tuple* t = table_tuple(table, i);
        eval_tuple(net, t, i, &s);
        double w = t->weight;
        if (s.avg > -HUGE_VAL) fig->sum_avg += w * s.avg;
        if (s.min > -HUGE_VAL) fig->sum_min += w * s.min;
        if (s.max > -HUGE_VAL) fig->sum_max += w * s.max;
        else fig->impossible += w;
    }
}

// Possibilistic network: weighted sums of the degrees.
static void sum_possibilities(Network* net, const TupleTable* table, NetscoreFigures* fig)
{
    DegreeSummary s;
    for (int i = 0; i < table_count(table); i++) {
        const Tuple* t = table_tuple(table, i);
        eval_tuple(net, t, i, &s);
        double w = t->weight;
        fig->sum_avg += w * s.avg;
        fig->sum_min += w * s.min;
        fig->sum_max += w * s.max;
        if (s.max <= 0) fig->impossible += w;
    }
}

// Possibilistic network with -s, first phase: reduces the table, keeps each
// tuple's weight in its second weight and replaces the weights by normalised
// one-point coverages. Returns the number of distinct tuples.
static int compute_coverages(TupleTable* table, double weight, std::clock_t start)
{
    int m = table_reduce(table);
    for (int i = 0; i < m; i++) table_tuple(table, i)->second_weight = table_tuple(table, i)->weight;
    int r = table_coverages_limited(table, 1, WORK_LIMIT);
    if (r == -2) {
        static char text[160];
        std::snprintf(text, sizeof text, "work limit exceeded: the closure of the coverages passes %.4g steps",
                      WORK_LIMIT);
        error_exit(WORK_LIMIT_STATUS, text);
    }
    if (r < 0) error_exit(ERR_NO_MEMORY);
    std::fprintf(stderr, "[%d", table_count(table));
    if (weight != m) std::fprintf(stderr, "/%g", weight);
    std::fprintf(stderr, " tuple(s)]");
    print_done(start);
    return m;
}

// Possibilistic network with -s, second phase: weighted sums of the absolute
// differences between the network's and the data's degrees.
static void sum_poss_differences(Network* net, const TupleTable* table, int m, NetscoreFigures* fig)
{
    DegreeSummary s;
    DegreeSummary d;
    PossIndex* index = possindex_create(table);
    if (!index) error_exit(ERR_NO_MEMORY);
    for (int i = 0; i < m; i++) {
        const Tuple* t = table_tuple(table, i);
        eval_tuple(net, t, i, &s);
        possindex_summary(index, t, &d);
        double k = t->second_weight;
        fig->sum_avg += k * std::fabs(s.avg - d.avg);
        fig->sum_min += k * std::fabs(s.min - d.min);
        fig->sum_max += k * std::fabs(s.max - d.max);
        if (s.max <= 0) fig->impossible += k;
    }
    possindex_delete(index);
}

// Step 7: evaluates every tuple in the variant of the network's kind.
static void evaluate(Network* net, TupleTable* table, int poss_diffs, NetscoreFigures* fig)
{
    std::clock_t start = std::clock();
    int count = table_count(table);
    if (net->type != 0 && poss_diffs) {
        std::fprintf(stderr, "computing one point coverages ... ");
        count = compute_coverages(table, fig->weight, start);
        start = std::clock();
        std::fprintf(stderr, "summing possibility differences ... ");
        sum_poss_differences(net, table, count, fig);
    } else {
        std::fprintf(stderr, "evaluating tuples ... ");
        if (net->type == 0) sum_log_probs(net, table, fig);
        else sum_possibilities(net, table, fig);
    }
    std::fprintf(stderr, "[");
    print_count(count, fig->weight);
    std::fprintf(stderr, " tuple(s)]");
    print_done(start);
}

// Step 8: the reference network, built over the first attribute set (its
// own domain statements are only read past).
static Network* read_reference(AttributeSet* set, const Network* net, const char* file)
{
    AttributeSet* ref_set = attset_create("domains", attribute_delete);
    if (!ref_set) error_exit(ERR_NO_MEMORY);
    std::clock_t start = std::clock();
    Scanner* scn = open_description(file);
    Network* ref = parse_description(scn, ref_set, set, net->type ? NET_POSS : 0);
    std::fprintf(stderr, "[%d attribute(s)]", attset_count(set));
    print_done(start);
    scn_delete(scn, 1);
    return ref;
}

void ns_compare_edges(const Network* net, const Network* ref, NetscoreFigures* fig)
{
    EdgeCounts counts;
    if (net_compare(net, ref, &counts) < 0) error_exit(ERR_NO_MEMORY);
    fig->additional += counts.additional;
    fig->missing += counts.missing;
    fig->reversed += counts.reversed;
}

void ns_write_report(std::FILE* out, const NetscoreOptions* opts, const NetscoreFigures* fig)
{
    double share = (fig->weight > 0) ? fig->impossible / fig->weight * 100 : 0.0;
    std::fprintf(out, "evaluation of %s on %s:\n", opts->net_file, opts->tab_file);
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

// Step 9: the report into the output file or the standard output.
static void write_output(const NetscoreOptions* opts, const NetscoreFigures* fig)
{
    std::clock_t start = std::clock();
    const char* name = ns_out_name(opts);
    bool to_stdout = ns_out_is_stdout(opts);
    std::FILE* out = to_stdout ? stdout : std::fopen(opts->out_file, "w");
    int reason = errno;
    std::fprintf(stderr, "writing %s ... ", name);
    if (!out) error_exit(-ERR_OPEN, open_failure_text(name, reason));
    ns_write_report(out, opts, fig);
    bool failed = std::fflush(out) != 0;
    failed = std::ferror(out) || failed;
    if (!to_stdout) failed = (std::fclose(out) != 0) || failed;
    if (failed) error_exit(ERR_WRITE, name);
    std::fprintf(stderr, "done [%.2fs].\n", seconds_since(start));
}

int ns_run(const NetscoreOptions* opts)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    if (!set) error_exit(ERR_NO_MEMORY);
    Network* net = read_network(set, opts->net_file);
    prepare_network(net, opts->laplace, opts->net_file[0] ? opts->net_file : "<stdin>");

    int mode = BASE_READ_FLAGS;
    if (opts->default_header) mode |= READ_DEFAULT_HEADER;
    if (opts->weights) mode |= READ_WEIGHT;
    TableReader* reader = make_reader(opts);
    if (opts->header_file) {
        read_header(set, reader, opts->header_file, mode);
        mode &= ~(READ_HEADER | READ_DEFAULT_HEADER);
    }
    TupleTable* table = read_table(set, reader, opts->tab_file, mode);

    NetscoreFigures fig{};
    fig.poss = net->type != 0;
    fig.weight = table->total_weight;
    evaluate(net, table, opts->poss_diffs, &fig);

    if (opts->ref_file) {
        Network* ref = read_reference(set, net, opts->ref_file);
        fig.compared = 1;
        ns_compare_edges(net, ref, &fig);
    }
    fig.att_count = net->att_count;
    fig.cond_count = net_cond_count(net);
    fig.param_count = net_param_count(net);
    write_output(opts, &fig);
    return 0;
}
