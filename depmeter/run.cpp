// depmeter evaluation run: domains and queries, header, table, reduction,
// result file, batches of queries counted in one pass each, the end.
#include "run.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "attset.h"
#include "capacity.h"
#include "openinput.h"
#include "counting.h"
#include "jointcount.h"
#include "measures.h"
#include "scanner.h"
#include "tablereader.h"
#include "tuples.h"

namespace {

// Attribute types accepted by the domain file (every type).
constexpr int ALL_TYPES = 15;

struct Run {
    DepmeterOptions* opts;
    int read_mode;        // record reading mode bits
    AttributeSet* set;    // "domains"
    DistTree** queries;   // queries of the domain file, in file order
    int query_count;
    int query_cap;
    TupleTable* table;    // the reduced table
    CountValues* packed;  // its values packed for the counting passes, or null
    JointCache* joints;   // joint tables of attribute sets counted so far, or null
    std::FILE* out;       // result stream
    const char* out_name; // its name for messages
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

void grow_query_list(Run* run)
{
    int cap = grown_capacity(run->query_cap, static_cast<long long>(run->query_count) + 1, QUERY_LIST_GROWTH);
    if (cap == run->query_cap) return;
    if (cap < 0) error_exit(ERR_NO_MEMORY);
    void* p = std::realloc(run->queries, static_cast<std::size_t>(cap) * sizeof(DistTree*));
    if (!p) error_exit(ERR_NO_MEMORY);
    run->queries = static_cast<DistTree**>(p);
    run->query_cap = cap;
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
    std::fprintf(stderr, "[%d attribute(s)", attset_count(run->set));
    if (run->query_count == 1)
        std::fprintf(stderr, ", 1 query");
    else if (run->query_count > 1)
        std::fprintf(stderr, ", %d queries", run->query_count);
    std::fprintf(stderr, "] done [%.2fs].\n", dm_seconds(start));
}

// A domain file that could not be read for lack of memory, or for a read
// error of its stream, ends with that failure, not with a parse error: the
// file itself may be sound.
[[noreturn]] void parse_failed(const Scanner* scn)
{
    error_exit(scn_failure(scn), scn->name);
}

// Reads the domain statements and the independence queries of the domain file.
void read_domains(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    run->set = attset_create("domains", attribute_delete);
    Scanner* scn = scn_create();
    if (!run->set || !scn) error_exit(ERR_NO_MEMORY);
    std::clock_t start = std::clock();
    if (scn_open(scn, nullptr, opts->dom_file) != 0)
        error_exit(-ERR_OPEN, open_failure_text(scn->name ? scn->name : opts->dom_file, scn->open_errno));
    std::fprintf(stderr, "reading %s ... ", scn->name);
    if (attset_parse(run->set, scn, ALL_TYPES, 1) != 0) parse_failed(scn);
    int flags = (opts->mode ? DIST_POSS : 0) | DIST_INDEP;
    while (scn->token != TOK_EOF) {
        grow_query_list(run);
        DistTree* tree = dist_parse(run->set, scn, flags);
        if (!tree) parse_failed(scn);
        run->queries[run->query_count++] = tree;
    }
    // The statements are read before the attributes are counted, so that a
    // faulty statement is reported as such. Generated queries pair nominal
    // attributes only.
    if (attset_count(run->set) < 2) error_exit(ERR_TOO_FEW_ATTRIBUTES);
    if (run->query_count == 0 && nominal_count(run->set) < 2) error_exit(ERR_TOO_FEW_ATTRIBUTES);
    print_domain_counts(run, start);
    scn_delete(scn, 1);
    if (run->query_count > 0) run->read_mode |= READ_FIXED_VALUES;
}

// --- table ---------------------------------------------------------------

[[noreturn]] void record_error(AttributeSet* set, int result)
{
    if (result == ERR_NO_MEMORY) error_exit(ERR_NO_MEMORY);
    error_exit(-result, attset_error_message(set, nullptr, 0));
}

// The name to open for a header given as "-": the standard input.
const char* header_name(const char* name)
{
    return std::strcmp(name, "-") == 0 ? "" : name;
}

void read_header(Run* run, TableReader* reader)
{
    std::clock_t start = std::clock();
    if (reader_open(reader, nullptr, header_name(run->opts->header_file)) != 0)
        error_exit(-ERR_OPEN, open_failure_text(reader->name, reader->open_errno));
    std::fprintf(stderr, "reading %s ... ", reader->name);
    int mode = (run->read_mode & ~READ_DEFAULT_HEADER) | READ_HEADER;
    int r = attset_read_record(run->set, reader, mode, 0, 0);
    if (r < 0) record_error(run->set, r);
    reader_close(reader);
    std::fprintf(stderr, "[%d attribute(s)] done [%.2fs].\n", attset_count(run->set),
                 dm_seconds(start));
    run->read_mode &= ~(READ_HEADER | READ_DEFAULT_HEADER);
}

void print_table_counts(const Run* run, std::clock_t start)
{
    const TupleTable* table = run->table;
    std::fprintf(stderr, "[%d attribute(s),", attset_count(run->set));
    std::fprintf(stderr, " %d", table_count(table));
    if (table->total_weight != static_cast<double>(table_count(table)))
        std::fprintf(stderr, "/%g", table->total_weight);
    std::fprintf(stderr, " tuple(s)] done [%.2fs].\n", dm_seconds(start));
}

// Reads the optional header file and the table, then reduces the table.
void read_table(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    TableReader* reader = reader_create();
    if (!reader) error_exit(ERR_NO_MEMORY);
    reader_set_chars(reader, opts->record_seps, opts->field_seps, opts->blanks, opts->null_chars,
                     opts->comment_chars);
    if (opts->header_file) read_header(run, reader);
    std::clock_t start = std::clock();
    if (reader_open(reader, nullptr, opts->tab_file) != 0)
        error_exit(-ERR_OPEN, open_failure_text(reader->name, reader->open_errno));
    std::fprintf(stderr, "reading %s ... ", reader->name);
    run->table = table_create("table", run->set, tuple_delete);
    if (!run->table) error_exit(ERR_NO_MEMORY);
    int r = table_read(run->table, reader, run->read_mode, 0, 0);
    if (r < 0) record_error(run->set, r);
    reader_delete(reader, 1);
    print_table_counts(run, start);
    std::fprintf(stderr, "reducing table ... ");
    table_reduce(run->table);
    print_table_counts(run, start);
}

// --- results ---------------------------------------------------------------

void open_results(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    run->out_name = dm_out_name(opts);
    std::fprintf(stderr, "writing %s ... ", run->out_name);
    run->out = dm_out_is_stdout(opts) ? stdout : std::fopen(opts->out_file, "w");
    if (!run->out) error_exit(-ERR_OPEN, open_failure_text(opts->out_file, errno));
}

void close_results(Run* run)
{
    std::FILE* out = run->out;
    bool failed = std::ferror(out) != 0;
    if (out == stdout)
        failed = std::fflush(out) != 0 || failed;
    else
        failed = std::fclose(out) != 0 || failed;
    if (failed) error_exit(ERR_WRITE, run->out_name);
    std::fprintf(stderr, "done.\n");
}

// --- counting ----------------------------------------------------------------

// Counts every tuple of the reduced table into every tree of the batch.
void count_batch(Run* run, DistTree** trees, int count)
{
    if (dm_count_shared(run->table, run->packed, run->joints, trees, count, run->opts->distribute, 0) < 0)
        error_exit(ERR_NO_MEMORY);
}

// Counts a batch, writes its result lines in batch order and deletes its trees.
void evaluate_batch(Run* run, DistTree** trees, int count)
{
    count_batch(run, trees, count);
    const DepmeterOptions* opts = run->opts;
    for (int q = 0; q < count; q++) {
        write_result_line(run->out, trees[q], opts->measure, &opts->param, opts->digits);
        dist_delete(trees[q], 0);
        trees[q] = nullptr;
    }
}

void evaluate_file_queries(Run* run)
{
    int batch = run->opts->max_parallel;
    if (batch <= 0) return;
    for (int first = 0; first < run->query_count; first += batch) {
        int count = run->query_count - first < batch ? run->query_count - first : batch;
        evaluate_batch(run, run->queries + first, count);
    }
}

// --- generated queries ---------------------------------------------------------

// The tree of the query (a, b, s1, ..., sk): attribute a with the conditions
// s1, ..., sk, b.
DistTree* make_query_tree(Attribute* const* nominal, const int* combo, int k, int mode)
{
    DistTree* tree = dist_create(nominal[combo[0]], mode ? DIST_POSS : 0);
    if (!tree) error_exit(ERR_NO_MEMORY);
    if (dist_add_cond(tree, 0, nominal[combo[1]]) != 0) error_exit(ERR_NO_MEMORY);
    for (int j = 0; j < k; j++)
        if (dist_add_cond(tree, j, nominal[combo[2 + j]]) != 0) error_exit(ERR_NO_MEMORY);
    return tree;
}

// The nominal attributes of the set in index order; the enumeration pairs
// and conditions only these.
Attribute** nominal_attributes(const AttributeSet* set, int* count)
{
    Attribute** list = alloc_array<Attribute*>(attset_count(set));
    if (!list) error_exit(ERR_NO_MEMORY);
    int n = 0;
    for (int i = 0; i < attset_count(set); i++)
        if (attset_att(set, i)->type == ATT_NOMINAL) list[n++] = attset_att(set, i);
    *count = n;
    return list;
}

// The number of generated queries over n attributes with up to
// max_conditions conditions, limited to INT_MAX.
int generated_query_count(int n, int max_conditions)
{
    double pairs = 0.5 * n * (n - 1), sets = 1, total = 0;
    int m = max_conditions < 0 ? 0 : max_conditions; // the pairs always
    for (int k = 0; k <= m && k <= n - 2; k++) {
        total += pairs * sets;
        if (total >= INT_MAX) return INT_MAX;
        sets = sets * (n - 2 - k) / (k + 1);
    }
    return static_cast<int>(total);
}

// Counts the joint tables of all generated queries' attribute sets ahead,
// on all cores at once (for trees that are counted densely).
void plan_joint_tables(Run* run, Attribute* const* nominal, int n, int max_conditions, int* combo)
{
    if (!run->joints || run->opts->mode || run->opts->distribute || !run->packed || !run->packed->exact_weights)
        return;
    Attribute* atts[JOINT_MAX_ATTS];
    for (int k = next_query(n, -1, max_conditions, combo); k >= 0 && k + 2 <= JOINT_MAX_ATTS;
         k = next_query(n, k, max_conditions, combo)) {
        for (int j = 0; j < k + 2; j++) atts[j] = nominal[combo[j]];
        const int noted = dm_joint_plan(run->joints, atts, k + 2);
        if (noted < 0) error_exit(ERR_NO_MEMORY);
        if (noted > 0) break;
    }
    if (dm_joint_prepare(run->packed, run->joints, 0) < 0) error_exit(ERR_NO_MEMORY);
}

void evaluate_generated_queries(Run* run)
{
    const DepmeterOptions* opts = run->opts;
    int n;
    Attribute** nominal = nominal_attributes(run->set, &n);
    int* combo = alloc_array<int>(n);
    // A batch never holds more trees than there are queries.
    int batch_size = opts->max_parallel;
    int total = generated_query_count(n, opts->max_conditions);
    if (batch_size > total) batch_size = total;
    DistTree** batch = alloc_array<DistTree*>(batch_size);
    if (!combo || !batch) error_exit(ERR_NO_MEMORY);
    int max_conditions = opts->max_conditions > n - 2 ? n - 2 : opts->max_conditions;
    // With no room in a batch nothing is evaluated (the enumeration would
    // never advance).
    if (batch_size <= 0) return;
    plan_joint_tables(run, nominal, n, max_conditions, combo);
    int k = -1;
    do {
        int count = 0;
        while (count < batch_size) {
            k = next_query(n, k, max_conditions, combo);
            if (k < 0) break;
            batch[count++] = make_query_tree(nominal, combo, k, opts->mode);
        }
        if (count > 0) evaluate_batch(run, batch, count);
    } while (k >= 0);
}

// --- enumeration -----------------------------------------------------------------

// The next index above i that is neither a nor b.
int next_free(int i, int a, int b)
{
    do i++; while (i == a || i == b);
    return i;
}

// The largest index below i that is neither a nor b.
int prev_free(int i, int a, int b)
{
    do i--; while (i == a || i == b);
    return i;
}

// Advances the condition list s[0] < ... < s[k-1] to the next set in
// lexicographic order; returns false if it was the last one.
bool advance_conditions(int n, int k, int a, int b, int* s)
{
    int limit = n;
    for (int i = k - 1; i >= 0; i--) {
        limit = prev_free(limit, a, b);
        int v = next_free(s[i], a, b);
        if (v > limit) continue;
        s[i] = v;
        for (int j = i + 1; j < k; j++) s[j] = next_free(s[j - 1], a, b);
        return true;
    }
    return false;
}

} // namespace

int next_query(int n, int k, int max_conditions, int* combo)
{
    if (n < 2) return -1;
    if (k < 0) {
        combo[0] = 0;
        combo[1] = 1;
        return 0;
    }
    int a = combo[0], b = combo[1];
    int* s = combo + 2;
    if (advance_conditions(n, k, a, b, s)) return k;
    if (++b >= n) {
        a++;
        b = a + 1;
    }
    if (a >= n - 1) {
        k++;
        a = 0;
        b = 1;
        if (k > max_conditions || k > n - 2) return -1;
    }
    combo[0] = a;
    combo[1] = b;
    for (int j = 0, v = -1; j < k; j++) s[j] = v = next_free(v, a, b);
    return k;
}

void write_result_line(std::FILE* out, DistTree* tree, int measure, const double* param, int digits)
{
    double value = measure_eval(tree, measure, param);
    if (measure_out_of_memory) error_exit(ERR_NO_MEMORY);
    int m = tree->cond_count;
    std::fprintf(out, "I(%s", tree->attribute->name);
    if (m >= 1) std::fprintf(out, ", %s", tree->levels[m - 1].attribute->name);
    if (m >= 2) std::fprintf(out, " | %s", tree->levels[m - 2].attribute->name);
    for (int i = m - 3; i >= 0; i--) std::fprintf(out, ", %s", tree->levels[i].attribute->name);
    std::fprintf(out, ") = %.*g;\n", digits, value);
}

int dm_run(DepmeterOptions* opts)
{
    Run run;
    std::memset(&run, 0, sizeof run);
    run.opts = opts;
    run.read_mode = READ_HEADER | READ_KNOWN_ONLY;
    if (opts->default_header) run.read_mode |= READ_DEFAULT_HEADER;
    if (opts->weights) run.read_mode |= READ_WEIGHT;
    read_domains(&run);
    read_table(&run);
    open_results(&run);
    run.packed = dm_count_values(run.table);
    run.joints = dm_joint_cache_create();
    if (run.query_count > 0)
        evaluate_file_queries(&run);
    else
        evaluate_generated_queries(&run);
    close_results(&run);
    return 0;
}
