// depmeter evaluation run: domains and queries, header, table, reduction,
// result file, batches of queries counted in one pass each, the end.
// Every step returns 0 or its failure's code (reported); the owners free
// whatever the run made on every path.
#include "depmeter/run.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/capacity.h"
#include "modelkit/counting.h"
#include "modelkit/jointcount.h"
#include "modelkit/measures.h"
#include "modelkit/owners.h"
#include "modelkit/packedtable.h"
#include "modelkit/querygen.h"
#include "depmeter/pairmatrix.h"
#include "depmeter/results.h"
#include "modelkit/runsteps.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"
#include "modelkit/threads.h"
#include "modelkit/tuples.h"

namespace {

// Attribute types accepted by the domain file (every type).
constexpr int ALL_TYPES = 15;

// The queries of the domain file, in file order, owned.
struct QueryList {
    DistTree** trees = nullptr;
    int count = 0;
    int cap = 0;
    QueryList() = default;
    QueryList(const QueryList&) = delete;
    QueryList& operator=(const QueryList&) = delete;
    ~QueryList()
    {
        for (int i = 0; i < count; i++) dist_delete(trees[i], 0);
        std::free(trees);
    }
};

struct Run {
    const DepmeterOptions* opts;
    int read_mode;               // record reading mode bits (before the options add to them)
    AttSetPtr set;               // "domains"
    QueryList queries;
    TablePtr table;              // the reduced table (without tuples when `records` holds them)
    PackedTable records;         // the records, packed, where they can be
    bool compact = false;        // the reduced records are in `packed` alone (table empty)
    double total_weight = 0;     // the weight of all records
    MallocPtr<CountValues> packed; // the reduced records packed for the counting passes, or null
    MallocPtr<double> packed_weights; // the weights of `packed` when they are not in its block
    std::unique_ptr<JointCache, void (*)(JointCache*)> joints{nullptr, dm_joint_cache_delete};
                                 // joint tables of attribute sets counted so far, or null
    ResultFile out;              // result stream
    ResultFormat format;         // how the result lines are written
    std::unique_ptr<PairMatrix, void (*)(PairMatrix*)> matrix{nullptr, dm_matrix_delete};
                                 // the cells of --format=matrix and --draw, or null
    ResultFile picture;          // the file of --draw
};

template <typename T>
T* alloc_array(long long count)
{
    if (count < 0 || static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(std::malloc(static_cast<std::size_t>(count ? count : 1) * sizeof(T)));
}

// --- domain file -----------------------------------------------------------

// Makes room for one more query: the list grows by 32 while it is below 32
// entries and by half of itself from then on.
constexpr GrowthRule QUERY_LIST_GROWTH = {QUERY_LIST_STEP, QUERY_LIST_STEP - 1, INT_MAX};

int grow_query_list(QueryList* list)
{
    int cap = grown_capacity(list->cap, static_cast<long long>(list->count) + 1, QUERY_LIST_GROWTH);
    if (cap == list->cap) return 0;
    if (cap < 0) return ERR_NO_MEMORY;
    void* p = std::realloc(list->trees, static_cast<std::size_t>(cap) * sizeof(DistTree*));
    if (!p) return ERR_NO_MEMORY;
    list->trees = static_cast<DistTree**>(p);
    list->cap = cap;
    return 0;
}

int nominal_count(const AttributeSet* set)
{
    int n = 0;
    for (int i = 0; i < attset_count(set); i++)
        if (attset_att(set, i)->type == ATT_NOMINAL) n++;
    return n;
}

void print_domain_counts(const Run* run, std::clock_t start)
{
    cli_progress("[%d attribute(s)", attset_count(run->set.get()));
    if (run->queries.count == 1)
        cli_progress(", 1 query");
    else if (run->queries.count > 1)
        cli_progress(", %d queries", run->queries.count);
    cli_progress("] done [%.2fs].\n", cli_seconds(start));
}

// At least two attributes, and two nominal ones for generated queries
// (which pair nominal attributes only).
int check_attribute_count(const Run* run)
{
    const AttributeSet* set = run->set.get();
    if (attset_count(set) < 2) return cli_report(ERR_TOO_FEW_ATTRIBUTES);
    if (run->queries.count == 0 && nominal_count(set) < 2) return cli_report(ERR_TOO_FEW_ATTRIBUTES);
    return 0;
}

// Reads the queries of --query, each as the statement "CI(text);" of a
// description named "--query=text", over the attributes of the set.
int read_command_queries(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    const int flags = (opts->mode ? DIST_POSS : 0) | DIST_INDEP;
    for (const char* query : opts->queries) {
        std::string name, text;
        try {
            name = std::string("--query=") + query;
            text = std::string("CI(") + query + ");";
        } catch (const std::bad_alloc&) {
            return cli_report(ERR_NO_MEMORY);
        }
        ScannerPtr scn(scn_create());
        if (!scn) return cli_report(ERR_NO_MEMORY);
        std::FILE* stream = fmemopen(text.data(), text.size(), "r");
        if (!stream) return cli_report(ERR_NO_MEMORY);
        scn_open(scn.get(), stream, name.c_str());
        scn_first(scn.get());
        if (grow_query_list(&run->queries) < 0) return cli_report(ERR_NO_MEMORY);
        DistTree* tree = dist_parse(run->set.get(), scn.get(), flags);
        if (!tree) return run_parse_failed(scn.get());
        run->queries.trees[run->queries.count++] = tree;
        if (scn->token != TOK_EOF) { // more than one query in the text
            scn_error(scn.get(), SCN_GARBAGE);
            return run_parse_failed(scn.get());
        }
    }
    return 0;
}

// Reads the domain statements and the independence queries of the domain file.
int read_domains(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    run->set.reset(attset_create("domains", attribute_delete));
    if (!run->set) return cli_report(ERR_NO_MEMORY);
    AttributeSet* set = run->set.get();
    // With --auto the columns the domain file does not declare (all of them
    // without a domain file) become attributes, unless queries fix the set.
    if (opts->auto_domains) run->read_mode &= ~READ_KNOWN_ONLY;
    if (!opts->dom_file) return 0;
    std::clock_t start = std::clock();
    ScannerPtr scn;
    int r = run_open_description(opts->dom_file, &scn);
    if (r < 0) return r;
    if (attset_parse(set, scn.get(), ALL_TYPES, !opts->auto_domains) != 0) return run_parse_failed(scn.get());
    int flags = (opts->mode ? DIST_POSS : 0) | DIST_INDEP;
    while (scn->token != TOK_EOF) {
        if (grow_query_list(&run->queries) < 0) return cli_report(ERR_NO_MEMORY);
        DistTree* tree = dist_parse(set, scn.get(), flags);
        if (!tree) return run_parse_failed(scn.get());
        run->queries.trees[run->queries.count++] = tree;
    }
    // Without --auto the queries of the command line follow those of the
    // file, over its attributes; with it they wait for the table's columns.
    if (!opts->auto_domains) {
        r = read_command_queries(run);
        if (r < 0) return r;
    }
    // The statements are read before the attributes are counted, so that a
    // faulty statement is reported as such.
    if (!opts->auto_domains) {
        r = check_attribute_count(run);
        if (r < 0) return r;
    }
    print_domain_counts(run, start);
    scn.reset();
    if (run->queries.count > 0) run->read_mode = (run->read_mode | READ_FIXED_VALUES | READ_KNOWN_ONLY);
    return 0;
}

// --- table ---------------------------------------------------------------

// The counting passes read packed values of at most 127 ids per attribute;
// with more, the reduced records become tuples.
constexpr int COMPACT_MAX_VALUES = 127;

// Reduces the packed records; they stay packed (run->compact) when the
// counting passes can read them so, else they become the table's tuples.
int reduce_packed(Run* run)
{
    PackedTable* records = &run->records;
    std::size_t distinct = 0;
    const int r = packed_reduce(records, usable_cores(), &distinct);
    if (r == ERR_NO_MEMORY) return cli_report(ERR_NO_MEMORY);
    if (r == PACKED_UNFIT) { // keys too long, or too many records
        if (packed_move_to_table(records, run->table.get()) < 0) return cli_report(ERR_NO_MEMORY);
        table_reduce(run->table.get());
        return 0;
    }
    if (packed_max_values(run->set.get()) <= COMPACT_MAX_VALUES) {
        run->compact = true;
        return 0;
    }
    return packed_reduced_to_table(records, run->table.get()) < 0 ? cli_report(ERR_NO_MEMORY) : 0;
}

// Reads the optional header file and the table, then reduces the table.
int read_table(Run* run)
{
    std::clock_t start = std::clock();
    PackedTable* records = &run->records;
    // Binning changes the values of the tuples: the records are not packed.
    const TableOptions& table_opts = run->opts->table;
    std::vector<char> unvalued;
    int r = table_opts.bins ? run_unvalued(run->set.get(), &unvalued) : 0;
    if (r == 0)
        r = run_read_data(run->set.get(), table_opts, run->read_mode, &run->table, table_opts.bins ? nullptr : records);
    if (r == 0 && table_opts.bins) r = run_bin_columns(run->table.get(), table_opts, unvalued);
    if (r < 0) return r;
    const bool packed = packed_records(records) > 0;
    if (run->opts->table.count_table) {
        if (packed && packed_move_to_table(records, run->table.get()) < 0) return cli_report(ERR_NO_MEMORY);
        return 0;
    }
    cli_progress("reducing table ... ");
    if (packed) {
        r = reduce_packed(run);
        if (r < 0) return r;
    } else {
        table_reduce(run->table.get());
    }
    if (run->compact) {
        run->total_weight = static_cast<double>(packed_total(records));
        run_print_counts(run->set.get(), static_cast<long long>(packed_records(records)), run->total_weight, start);
    } else {
        run->total_weight = run->table->total_weight;
        run_print_table_counts(run->table.get(), start);
    }
    // With --auto the attributes are known only now.
    if (!run->opts->auto_domains) return 0;
    r = read_command_queries(run);
    return r < 0 ? r : check_attribute_count(run);
}

// The reduced records packed for the counting passes, from the packed
// records when they are compact (then the only copy), else from the
// table; null when memory runs out (the passes then read the tuples).
int pack_values(Run* run)
{
    if (!run->compact) {
        run->packed.reset(dm_count_values(run->table.get()));
        return 0;
    }
    PackedTable* records = &run->records;
    const std::size_t count = packed_records(records);
    const std::size_t cells = count * static_cast<std::size_t>(records->width);
    void* block = std::malloc(sizeof(CountValues) + cells + 1);
    if (!block) return cli_report(ERR_NO_MEMORY);
    CountValues* packed = static_cast<CountValues*>(block);
    *packed = CountValues{};
    run->packed.reset(packed);
    packed->count = static_cast<int>(count);
    packed->width = records->width;
    packed->values = reinterpret_cast<signed char*>(packed + 1);
    packed->weights = packed_write_columns(records, packed->values, usable_cores());
    run->packed_weights.reset(packed->weights);
    packed->plain_weights = 1;
    packed->exact_weights = dm_joint_weights_exact_scan(packed);
    return 0;
}

// --- counting ----------------------------------------------------------------

// Counts a batch, writes its result lines in batch order and deletes its
// trees; a write that failed ends the run here.
int evaluate_batch(Run* run, DistTree** trees, int count)
{
    const DepmeterOptions* opts = run->opts;
    int r = 0;
    const TupleTable* table = run->compact ? nullptr : run->table.get();
    const QueryAsk ask = dm_query_ask(opts->measure, &opts->param, run->format, run->total_weight);
    std::unique_ptr<QueryResult[]> results(new (std::nothrow) QueryResult[static_cast<std::size_t>(count)]);
    if (!results ||
        dm_count_figures(table, run->packed.get(), run->joints.get(), trees, count, opts->distribute, 0, ask,
                         results.get()) < 0)
        r = ERR_NO_MEMORY;
    for (int q = 0; q < count; q++) {
        if (r == 0 && run->matrix)
            dm_matrix_put(run->matrix.get(), trees[q], results[q].value,
                          run->format.test ? results[q].signif.p_value : std::nan(""));
        if (r == 0 && opts->format != DM_FORMAT_MATRIX)
            dm_write_result(run->out.file, trees[q], run->format, results[q]);
        dist_delete(trees[q], 0);
        trees[q] = nullptr;
    }
    return r < 0 ? cli_report(r) : run_check_results(&run->out);
}

// The size of the batches: -k, at most DM_BATCH_MAX.
int batch_limit(const DepmeterOptions* opts)
{
    return opts->max_parallel < DM_BATCH_MAX ? opts->max_parallel : DM_BATCH_MAX;
}

int evaluate_file_queries(Run* run)
{
    int batch = batch_limit(run->opts);
    if (batch <= 0) return 0;
    QueryList& queries = run->queries;
    RunMeter meter;
    run_meter_start(&meter, queries.count, "queries");
    for (int first = 0; first < queries.count; first += batch) {
        int count = queries.count - first < batch ? queries.count - first : batch;
        int r = evaluate_batch(run, queries.trees + first, count);
        if (r < 0) return r;
        run_meter_update(&meter, first + count);
    }
    run_meter_end(&meter);
    return 0;
}

// --- generated queries ---------------------------------------------------------

// The nominal attributes of the set in index order; the enumeration pairs
// and conditions only these.
Attribute** nominal_attributes(const AttributeSet* set, int* count)
{
    Attribute** list = alloc_array<Attribute*>(attset_count(set));
    if (!list) return nullptr;
    int n = 0;
    for (int i = 0; i < attset_count(set); i++)
        if (attset_att(set, i)->type == ATT_NOMINAL) list[n++] = attset_att(set, i);
    *count = n;
    return list;
}

// From this many generated queries on, their number is announced before
// the first is evaluated.
constexpr double LONG_QUERY_COUNT = 1e6;

// The work limit for generated queries (each query a step): 0, or
// ERR_WORK_LIMIT (reported) when there are more queries than it allows.
int check_query_count(double total, double limit)
{
    if (total > limit) return cli_report_work_limit("%.4g queries to generate (limit %.4g)", total, limit);
    if (total >= LONG_QUERY_COUNT) cli_progress("[%.0f queries] ", total);
    return 0;
}

// The work limit of the queries to generate, checked before the result
// file is opened: 0, or ERR_WORK_LIMIT (reported).
int check_generated_work(const Run* run)
{
    const DepmeterOptions* opts = run->opts;
    if (run->queries.count > 0 || opts->max_parallel <= 0) return 0;
    int n = 0;
    for (int i = 0; i < attset_count(run->set.get()); i++) n += attset_att(run->set.get(), i)->type == ATT_NOMINAL;
    double total = generated_query_count(n, opts->max_conditions);
    return total > opts->work_limit ? check_query_count(total, opts->work_limit) : 0;
}

// The trees of one batch of generated queries, owned until evaluated.
struct Batch {
    MallocPtr<DistTree*> trees;
    int count = 0;
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch()
    {
        for (int i = 0; i < count; i++) dist_delete(trees.get()[i], 0);
    }
};

int evaluate_generated_queries(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    // With no room in a batch nothing is evaluated (as with the queries of
    // a domain file).
    if (opts->max_parallel <= 0) return 0;
    int n = 0;
    MallocPtr<Attribute*> nominal(nominal_attributes(run->set.get(), &n));
    MallocPtr<int> combo(alloc_array<int>(n));
    // A batch never holds more trees than there are queries.
    double total = generated_query_count(n, opts->max_conditions);
    if (check_query_count(total, opts->work_limit) < 0) return ERR_WORK_LIMIT;
    int batch_size = batch_limit(opts);
    if (batch_size > total) batch_size = static_cast<int>(total);
    Batch batch;
    batch.trees.reset(alloc_array<DistTree*>(batch_size));
    if (!nominal || !combo || !batch.trees) return cli_report(ERR_NO_MEMORY);
    int max_conditions = opts->max_conditions > n - 2 ? n - 2 : opts->max_conditions;
    if (plan_query_joints(run->packed.get(), run->joints.get(), nominal.get(), n, max_conditions, opts->mode,
                          opts->distribute, combo.get()) < 0)
        return cli_report(ERR_NO_MEMORY);
    int k = -1;
    double done = 0;
    RunMeter meter;
    run_meter_start(&meter, total, "queries");
    do {
        while (batch.count < batch_size) {
            k = next_query(n, k, max_conditions, combo.get());
            if (k < 0) break;
            DistTree* tree = make_query_tree(nominal.get(), combo.get(), k, opts->mode);
            if (!tree) return cli_report(ERR_NO_MEMORY);
            batch.trees.get()[batch.count++] = tree;
        }
        int count = batch.count;
        batch.count = 0; // evaluate_batch deletes the trees
        if (count > 0) {
            int r = evaluate_batch(run, batch.trees.get(), count);
            if (r < 0) return r;
            run_meter_update(&meter, done += count);
        }
    } while (k >= 0);
    run_meter_end(&meter);
    return 0;
}

// Draws the pairs into the file of --draw.
int draw_pairs(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    if (!opts->draw_file) return 0;
    MatrixDrawing drawing;
    drawing.title = measure_option(opts->mode, opts->measure);
    drawing.alpha = opts->alpha;
    drawing.threshold_given = opts->threshold > -HUGE_VAL;
    drawing.threshold = opts->threshold;
    int r = 0;
    try {
        r = dm_draw_kind(opts->draw_file) == DM_DRAW_SVG
                ? dm_matrix_draw_svg(run->picture.file, run->matrix.get(), drawing)
                : dm_matrix_draw_dot(run->picture.file, run->matrix.get(), drawing);
    } catch (const std::bad_alloc&) {
        r = ERR_NO_MEMORY;
    }
    return r < 0 ? cli_report(r) : run_check_results(&run->picture);
}

} // namespace

int dm_run(const DepmeterOptions* opts)
{
    Run run{};
    run.opts = opts;
    run.read_mode = READ_HEADER | READ_KNOWN_ONLY;
    int r = read_domains(&run);
    if (r == 0) r = read_table(&run);
    if (r == 0 && opts->table.count_table) { // -N: the table's counts, no results
        r = run_write_counts(run.table.get(), opts->table, opts->out_file);
        if (r == 0) cli_progress("done.\n");
        return r;
    }
    if (r == 0) r = check_generated_work(&run);
    if (r == 0) r = run_open_results(opts->out_file, &run.out);
    if (r == 0 && opts->draw_file) r = run_open_results(opts->draw_file, &run.picture);
    if (r < 0) return r;
    run.format = {opts->format, opts->digits, opts->test, measure_option(opts->mode, opts->measure)};
    dm_write_result_header(run.out.file, run.format);
    if (opts->format == DM_FORMAT_MATRIX || opts->draw_file) {
        run.matrix.reset(dm_matrix_create(run.set.get()));
        if (!run.matrix) return cli_report(ERR_NO_MEMORY);
    }
    r = pack_values(&run);
    if (r < 0) return r;
    run.joints.reset(dm_joint_cache_create());
    if (run.queries.count > 0)
        r = evaluate_file_queries(&run);
    else
        r = evaluate_generated_queries(&run);
    if (r < 0) return r;
    if (opts->format == DM_FORMAT_MATRIX) dm_matrix_write(run.out.file, run.matrix.get(), opts->test != SIGNIF_NONE);
    r = draw_pairs(&run);
    if (r == 0) r = run_close_results(&run.out);
    if (r == 0 && opts->draw_file) r = run_close_results(&run.picture);
    if (r < 0) return r;
    cli_progress("done.\n");
    return 0;
}
