// depmeter evaluation run: domains and queries, header, table, reduction,
// result file, batches of queries counted in one pass each, the end.
// Every step returns 0 or its failure's code (reported); the owners free
// whatever the run made on every path.
#include "depmeter/run.h"

#include <algorithm>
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
#include "modelkit/countset.h"
#include "modelkit/jointcount.h"
#include "modelkit/measures.h"
#include "modelkit/openinput.h"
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
#include "modelkit/version.h"

namespace {

int check_query_count(double total, double limit);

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
    bool streamed = false;       // the table was counted while read: `counts` holds it
    bool whole_weights_only = false; // counted while read only while the weights are whole (else read whole)
    CountSet counts;             // the joint tables of the queries (when streamed)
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

// --- counting while reading --------------------------------------------------

// Results of the choice of a job's way of reading (local).
constexpr int DM_FALLBACK = 1; // the table is read again and reduced (it cannot be counted while read)
static_assert(err_local_code(DM_FALLBACK), "a local result must not be taken for an error code");

// How the table is read.
enum ReadWay {
    READ_WHOLE,    // read, reduced, counted in passes over the distinct records
    READ_STREAM,   // counted while read; a count that cannot be made is an error
    READ_STREAM_OR_WHOLE, // counted while read, or else read again whole (every input a regular file)
};

// Whether a query tree can be counted while reading: nominal attributes,
// at most COUNTSET_MAX_ATTS of them.
bool streamable_tree(const DistTree* tree)
{
    if (tree->cond_count + 1 > COUNTSET_MAX_ATTS) return false;
    for (int i = 0; i <= tree->cond_count; i++)
        if (tree->levels[i].attribute->type != ATT_NOMINAL) return false;
    return true;
}

// Whether the job can be counted while reading: probabilistic, its queries are known
// before the table (not --query with --auto), each over at most
// COUNTSET_MAX_ATTS nominal attributes, and nothing needs the records
// themselves (-N, --bins).
bool job_streams(const Run* run)
{
    const DepmeterOptions* opts = run->opts;
    // A possibility degree is the weight of a distinct record: the
    // possibilistic measures need the reduced table.
    if (opts->mode || opts->table.count_table || opts->table.bins) return false;
    if (opts->auto_domains && !opts->queries.empty()) return false;
    if (run->queries.count == 0) return opts->max_conditions <= COUNTSET_MAX_ATTS - 2;
    for (int q = 0; q < run->queries.count; q++)
        if (!streamable_tree(run->queries.trees[q])) return false;
    return true;
}

bool readable_again(const char* name) { return !name || run_is_regular_file(name); }

ReadWay read_way(const Run* run)
{
    const DepmeterOptions* opts = run->opts;
    if (!job_streams(run)) return READ_WHOLE;
    if (opts->stream || opts->partial) return READ_STREAM;
    // -q alone streams only where the results stay those of the reduced
    // table to the last bit: whole weights (checked while reading), no -w.
    if (cli_quiet() && !opts->distribute && readable_again(opts->dom_file) && readable_again(opts->table.header_file) &&
        run_is_regular_file(opts->table.tab_file))
        return READ_STREAM_OR_WHOLE;
    return READ_WHOLE;
}

// The count set's attributes: the nominal attributes of the set, in order;
// pos[i] the count set's position of set attribute i (-1: none).
void counted_attributes(const AttributeSet* set, std::vector<std::string>* names, std::vector<int>* set_index,
                        std::vector<int>* pos)
{
    pos->assign(static_cast<std::size_t>(attset_count(set)), -1);
    for (int i = 0; i < attset_count(set); i++) {
        const Attribute* att = attset_att(set, i);
        if (att->type != ATT_NOMINAL) continue;
        (*pos)[static_cast<std::size_t>(i)] = static_cast<int>(names->size());
        names->push_back(att->name);
        set_index->push_back(i);
    }
}

// The attribute sets of the job's queries in the count set's positions:
// those of the domain file's queries, or of every generated query.
int job_sets(const Run* run, const std::vector<int>& pos, std::vector<std::vector<int>>* sets)
{
    const DepmeterOptions* opts = run->opts;
    if (run->queries.count > 0) {
        for (int q = 0; q < run->queries.count; q++) {
            const DistTree* tree = run->queries.trees[q];
            std::vector<int> s;
            for (int i = 0; i <= tree->cond_count; i++)
                s.push_back(pos[static_cast<std::size_t>(tree->levels[i].attribute->index)]);
            sets->push_back(std::move(s));
        }
        return 0;
    }
    if (opts->max_parallel <= 0) return 0;
    int n = 0;
    for (int p : pos) n += p >= 0;
    double total = generated_query_count(n, opts->max_conditions);
    if (total > opts->work_limit) return check_query_count(total, opts->work_limit);
    if (n < 2) return 0;
    const int max_conditions = opts->max_conditions > n - 2 ? n - 2 : opts->max_conditions;
    std::vector<int> combo(static_cast<std::size_t>(n));
    for (int k = next_query(n, -1, max_conditions, combo.data()); k >= 0;
         k = next_query(n, k, max_conditions, combo.data())) {
        std::vector<int> s(combo.begin(), combo.begin() + k + 2);
        std::sort(s.begin(), s.end());
        // The sets of one size come in lexicographic order of their pairs:
        // one set of k + 2 attributes is met C(k + 2, 2) times.
        if (k == 0 || sets->empty() || sets->back() != s) sets->push_back(std::move(s));
    }
    return 0;
}

// The count set of the job over the set's attributes (a StreamPlan).
int plan_counts(void* context, AttributeSet* set, std::vector<int>* set_index, CountSet* cs)
{
    const Run* run = static_cast<const Run*>(context);
    std::vector<std::string> names;
    std::vector<int> pos;
    counted_attributes(set, &names, set_index, &pos);
    std::vector<std::vector<int>> sets;
    int r = job_sets(run, pos, &sets);
    if (r < 0) return r;
    r = countset_init(cs, run->opts->mode ? COUNTSET_MAX : COUNTSET_SUM, names, sets);
    if (r < 0) return r; // unreported: the caller reports CSET_TOO_LARGE and ERR_NO_MEMORY
    cs->whole_only = run->whole_weights_only;
    countset_plan_derived(cs);
    return countset_alloc(cs);
}

// The figures' steps after the counts are complete: the derived tables,
// the weight, the attribute check of --auto.
int counts_complete(Run* run)
{
    countset_finish(&run->counts);
    run->streamed = true;
    run->total_weight = countset_total_weight(run->counts);
    return run->opts->auto_domains ? check_attribute_count(run) : 0;
}

// Reads the table and counts the job's joint tables from it as it comes
// ("streaming table ... [n attribute(s), m tuple(s)] done" in place of the
// reduction). DM_FALLBACK: the counts cannot be made, and the table is
// read again whole (READ_STREAM_OR_WHOLE).
int stream_table(Run* run, ReadWay way)
{
    std::clock_t start = std::clock();
    const bool fallback = way == READ_STREAM_OR_WHOLE;
    run->whole_weights_only = fallback;
    int r = run_stream_data(run->set.get(), run->opts->table, run->read_mode, plan_counts, run, &run->counts, fallback);
    if (fallback && (r == ERR_INEXACT_WEIGHT || r == CSET_TOO_LARGE || r == ERR_NO_MEMORY)) return DM_FALLBACK;
    if (r < 0) return r;
    if (run->opts->partial) return 0;
    cli_progress("streaming table ... ");
    run_print_counts(run->set.get(), run->counts.records, countset_total_weight(run->counts), start);
    return counts_complete(run);
}

// --- partial files ---------------------------------------------------------------

// The version line partial files are written and read with.
std::string partial_version() { return std::string(DEPMETER.name) + " " + VERSION_LINE; }

// Reads a partial file (empty name: the standard input) with "reading
// <name> ... "; the count of the message is the caller's.
int read_partial_file(const char* file, CountSet* cs)
{
    int open_errno = 0;
    const bool in = !file || !*file;
    std::FILE* f = in ? stdin : open_input(file, "rb", &open_errno);
    const char* name = in ? "<stdin>" : file;
    if (!f) return cli_report_text(ERR_OPEN, open_failure_text(name, open_errno));
    run_print_step("reading", name);
    std::string why;
    int r = countset_read(f, partial_version().c_str(), cs, &why);
    if (!in) std::fclose(f);
    if (r == ERR_NO_MEMORY) return cli_report(r);
    if (r == ERR_READ) return cli_report(ERR_READ, name);
    if (r < 0) return cli_report(ERR_PARTIAL_FILE, name, why.c_str());
    return 0;
}

// Writes the count set into the partial file (a result file).
int write_partial_file(const char* file, const CountSet& cs)
{
    ResultFile out;
    int r = run_open_results(file, &out);
    if (r < 0) return r;
    if (countset_write(out.file, cs, partial_version().c_str()) < 0) return cli_report(ERR_WRITE, out.name);
    r = run_close_results(&out);
    if (r == 0) cli_progress("done.\n");
    return r;
}

// The attributes and values of a partial file given to the set: with
// --auto its attributes that the set lacks become nominal ones; values the
// domains lack are added unless queries fixed them. Then the job's count
// set must be the partial file's.
int take_partial(Run* run, const char* name)
{
    AttributeSet* set = run->set.get();
    const CountSet& cs = run->counts;
    const bool fixed = (run->read_mode & READ_FIXED_VALUES) != 0;
    for (const CountSetAtt& a : cs.atts) {
        int i = attset_find(set, a.name.c_str());
        if (i < 0 && run->opts->auto_domains) {
            Attribute* att = attribute_create(a.name.c_str(), ATT_NOMINAL);
            if (!att || attset_add(set, att) != 0) {
                attribute_delete(att);
                return cli_report(ERR_NO_MEMORY);
            }
            i = attset_count(set) - 1;
        }
        if (i < 0 || attset_att(set, i)->type != ATT_NOMINAL)
            return cli_report(ERR_PARTIAL_MISMATCH, name,
                              ("attribute '" + a.name + "' is no nominal attribute of the domains").c_str());
        Attribute* att = attset_att(set, i);
        for (const std::string& v : a.values) {
            if (attribute_find_value(att, v.c_str()) >= 0) continue;
            if (fixed || attribute_add_field(att, v.data(), v.size(), 0) < 0) {
                if (!fixed) return cli_report(ERR_NO_MEMORY);
                return cli_report(ERR_PARTIAL_MISMATCH, name,
                                  ("value '" + v + "' of attribute '" + a.name + "' is not in its domain").c_str());
            }
        }
    }
    CountSet job;
    std::vector<int> set_index;
    int r = no_memory_status([&] { return plan_counts(run, set, &set_index, &job); });
    if (r == CSET_TOO_LARGE) return run_report_too_large();
    if (r < 0) return cli_report(r);
    if (!countset_same_shape(job, cs))
        return cli_report(ERR_PARTIAL_MISMATCH, name,
                          "the counts of another job (other attributes, queries, -c or -m)");
    return 0;
}

// --from-partial: the counts of the partial file in place of the table's.
int read_from_partial(Run* run)
{
    std::clock_t start = std::clock();
    const char* file = run->opts->table.tab_file;
    int r = read_partial_file(file, &run->counts);
    if (r < 0) return r;
    r = take_partial(run, file && *file ? file : "<stdin>");
    if (r < 0) return r;
    run_print_counts(run->set.get(), run->counts.records, countset_total_weight(run->counts), start);
    return counts_complete(run);
}

// --merge: the partial files added in order into the last one named.
int merge_partials(const DepmeterOptions* opts)
{
    const std::size_t n = opts->merge_files.size() - 1;
    CountSet sum;
    for (std::size_t i = 0; i < n; i++) {
        std::clock_t start = std::clock();
        const char* file = opts->merge_files[i];
        const char* name = file && *file ? file : "<stdin>";
        CountSet part;
        int r = read_partial_file(file, i == 0 ? &sum : &part);
        if (r < 0) return r;
        if (i > 0) {
            if (!countset_same_shape(sum, part))
                return cli_report(ERR_PARTIAL_MISMATCH, name, "the counts of another job than the files before it");
            r = countset_add(&sum, part);
            if (r == ERR_NO_MEMORY) return cli_report(r);
            if (r < 0) return cli_report(ERR_PARTIAL_MISMATCH, name, "the sums pass the range of exact counts");
        }
        const CountSet& c = i == 0 ? sum : part;
        cli_progress("[%zu attribute(s), %lld", c.atts.size(), c.records);
        const double total = countset_total_weight(c);
        if (total != static_cast<double>(c.records)) cli_progress_total(total);
        cli_progress(" tuple(s)] done [%.2fs].\n", cli_seconds(start));
    }
    return write_partial_file(opts->merge_files[n], sum);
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

// The figures of a batch from the joint tables counted while reading, on
// all threads (each query on its own, so the figures do not depend on them).
int streamed_figures(const Run* run, DistTree** trees, int count, const QueryAsk& ask, QueryResult* results)
{
    return run_parts_result(count, 0, [&](int q) {
        int r = countset_figures(run->counts, trees[q], run->opts->distribute, ask, &results[q]);
        return r == -2 ? ERR_UNKNOWN : r < 0 ? ERR_NO_MEMORY : 0;
    });
}

// Counts a batch, writes its result lines in batch order and deletes its
// trees; a write that failed ends the run here.
int evaluate_batch(Run* run, DistTree** trees, int count)
{
    const DepmeterOptions* opts = run->opts;
    int r = 0;
    const TupleTable* table = run->compact ? nullptr : run->table.get();
    const QueryAsk ask = dm_query_ask(opts->measure, &opts->param, run->format, run->total_weight);
    std::unique_ptr<QueryResult[]> results(new (std::nothrow) QueryResult[static_cast<std::size_t>(count)]);
    if (!results)
        r = ERR_NO_MEMORY;
    else if (run->streamed)
        r = streamed_figures(run, trees, count, ask, results.get());
    else if (dm_count_figures(table, run->packed.get(), run->joints.get(), trees, count, opts->distribute, 0, ask,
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

namespace {

// One run of the job; DM_FALLBACK when the table must be read again
// whole (allow_stream false reads it so at once).
int run_job(const DepmeterOptions* opts, bool allow_stream)
{
    Run run{};
    run.opts = opts;
    run.read_mode = READ_HEADER | READ_KNOWN_ONLY;
    int r = read_domains(&run);
    if (r == 0) {
        const ReadWay way = allow_stream ? read_way(&run) : READ_WHOLE;
        if ((opts->partial || opts->from_partial) && !job_streams(&run))
            return cli_report(ERR_WHOLE_TABLE, opts->partial ? "--partial" : "--from-partial",
                              "-m, -c above 6, --query with --auto, or a query over more than 8 attributes or "
                              "numeric ones");
        if (opts->from_partial) r = read_from_partial(&run);
        else if (way != READ_WHOLE) r = stream_table(&run, way);
        else r = read_table(&run);
    }
    if (r == DM_FALLBACK) return r;
    if (r == 0 && opts->partial) return write_partial_file(opts->out_file, run.counts);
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
    if (!run.streamed) {
        r = pack_values(&run);
        if (r < 0) return r;
        run.joints.reset(dm_joint_cache_create());
    }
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

} // namespace

int dm_run(const DepmeterOptions* opts)
{
    if (opts->merge) return merge_partials(opts);
    int r = run_job(opts, true);
    return r == DM_FALLBACK ? run_job(opts, false) : r;
}
