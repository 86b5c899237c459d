// The shared steps of a program run.
#include "modelkit/runsteps.h"
#include "modelkit/msgstream.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <strings.h>
#include <cmath>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "modelkit/threads.h"
#include "modelkit/counttable.h"
#include "modelkit/countset.h"
#include "modelkit/streamcount.h"
#include "modelkit/openinput.h"
#include "modelkit/packedtable.h"
#include "modelkit/parread.h"
#include "modelkit/safetext.h"

#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"

// Carries a program run from opening its inputs to committing its results. The steps that can fail
// return 0, or a negative code whose message is in most cases already printed, so a caller stops
// at r < 0 without a message of its own. The reading entry points share read_data_with, which
// makes the reader, reads a separate header file, lets the caller's step read the table, and then
// checks the chosen columns. A step first prints an unfinished line such as "reading x ... ",
// which the counts line completes. Results go through a ResultFile: open, write, check, close. A
// meter can show progress on a terminal meanwhile.
void run_print_step(const char* step, const char* name)
{
    if (cli_quiet()) return;
    std::fprintf(msg_stream(), "%s ", step);
    safe_text_print(msg_stream(), name);
    std::fputs(" ... ", msg_stream());
}

// On success the scanner stays open in *scn for the caller to parse from. It is stored there
// before the open, so *scn owns it after a failed open too.
int run_open_description(const char* file, ScannerPtr* scn)
{
    scn->reset(scn_create());
    if (!*scn) return cli_report(ERR_NO_MEMORY);
    Scanner* s = scn->get();
    // The message takes the scanner's own name where it has set one and the caller's file name
    // otherwise.
    if (scn_open(s, nullptr, file) != 0)
        return cli_report_text(ERR_OPEN, open_failure_text(s->name ? s->name : file, s->open_errno));
    run_print_step("reading", s->name);
    return 0;
}

int run_parse_failed(const Scanner* scn)
{
    return cli_report(scn_failure(scn), scn->name);
}

// Apart from lack of memory, the message is built from the error fields that the failed read left
// in the set, so nothing may reset them between the failure and this call.
int run_record_error(AttributeSet* set, int code)
{
    if (code == ERR_NO_MEMORY) return cli_report(code);
    char text[ATTSET_MESSAGE_SIZE];
    attset_error_message(set, text, sizeof text);
    return cli_report_text(code, text);
}

int run_make_reader(const TableOptions& opts, ReaderPtr* reader)
{
    reader->reset(reader_create());
    if (!*reader) return cli_report(ERR_NO_MEMORY);
    TableReader* r = reader->get();
    if (opts.csv) reader_set_csv(r);
    // The classes have to be filled here first: the CR test below looks at the entry for '\r' to
    // see whether the user's record separators took it.
    reader_set_chars(r, opts.record_seps, opts.field_seps, opts.blanks, opts.null_chars, opts.comment_chars);
    // CSV with record separators of its own (-r) that leave out the CR: the
    // CR stays a blank, as it is in every other table, unless -b says otherwise.
    if (opts.csv && !opts.blanks && !(r->classes['\r'] & CHAR_RECORD_SEP)) r->classes['\r'] |= CHAR_BLANK;
    // With --csv, NA is an unknown value unless --na gives the words (an
    // empty list: only the empty field), as R's read.csv and pandas read it.
    const char* null_words = opts.null_words ? opts.null_words : opts.csv ? CSV_NULL_WORDS : nullptr;
    if (reader_set_null_words(r, null_words) != 0) return cli_report(ERR_NO_MEMORY);
    return 0;
}

namespace {

// The step is printed only after the open succeeded, so an open failure is not appended to a
// half-finished "reading" line.
int open_table_file(TableReader* reader, const char* file)
{
    if (reader_open(reader, nullptr, file) != 0)
        return cli_report_text(ERR_OPEN, open_failure_text(reader->name ? reader->name : file, reader->open_errno));
    run_print_step("reading", reader->name);
    return 0;
}

} // namespace

// Reads the field names from a file of their own. On success *mode loses both header bits, so that
// the first record of the table file is then read as data.
int run_read_header(AttributeSet* set, TableReader* reader, const TableOptions& opts, int* mode)
{
    std::clock_t start = std::clock();
    int r = open_table_file(reader, cli_header_name(opts));
    if (r < 0) return r;
    // READ_HEADER is forced and READ_DEFAULT_HEADER dropped for this one read, whatever the
    // options say: the record here holds names and is not a data record as well.
    r = attset_read_record(set, reader, (*mode & ~READ_DEFAULT_HEADER) | READ_HEADER, 0, 0);
    if (r == 0 && set->colcnt == 0) {
        // A header file without a field name (empty, or an empty first
        // line): its fault, not the table file's, whose first record would
        // then have too many fields.
        set->error_code = r = ERR_EMPTY_FIELD;
        set->error_text = "";
    }
    if (r < 0) return run_record_error(set, r);
    // The same reader opens the table file next.
    reader_close(reader);
    cli_progress("[%d attribute(s)] done [%.2fs].\n", attset_count(set), cli_seconds(start));
    *mode &= ~(READ_HEADER | READ_DEFAULT_HEADER);
    return 0;
}

// Completes the line begun by run_print_step. The total weight appears only where it differs from
// the number of records: three records of weight 1 print just 3, while weights 1, 1 and 2 give a
// total of 4, which is printed as well.
void run_print_counts(const AttributeSet* set, long long count, double total, std::clock_t start)
{
    cli_progress("[%d attribute(s), %lld", attset_count(set), count);
    if (total != static_cast<double>(count)) cli_progress_total(total);
    cli_progress(" tuple(s)] done [%.2fs].\n", cli_seconds(start));
}

void run_print_table_counts(const TupleTable* table, std::clock_t start)
{
    run_print_counts(table->set, table_count(table), table->total_weight, start);
}

namespace {

// The table file read into the sink.
int read_into_sink(AttributeSet* set, TableReader* reader, const char* file, int mode, const TableSink& sink)
{
    std::clock_t start = std::clock();
    int r = open_table_file(reader, file);
    if (r < 0) return r;
    long long count = 0;
    double total = 0;
    // The sink gets its context back unchanged and has to fill in count and total, which otherwise
    // are printed as 0.
    r = sink.read(set, reader, mode, sink.context, &count, &total);
    if (r < 0) return run_record_error(set, r);
    reader_close(reader);
    run_print_counts(set, count, total, start);
    return 0;
}

} // namespace

// packed may be null, and the tuples then go to the table alone. The table is created only after
// the file has been opened, so an open failure leaves *table as it was.
int run_read_table(AttributeSet* set, TableReader* reader, const char* file, int mode, TablePtr* table,
                   PackedTable* packed)
{
    std::clock_t start = std::clock();
    int r = open_table_file(reader, file);
    if (r < 0) return r;
    table->reset(table_create("table", set, tuple_delete));
    if (!*table) return cli_report(ERR_NO_MEMORY);
    r = packed ? packed_read_parallel(packed, table->get(), reader, mode, usable_cores())
               : table_read_parallel(table->get(), reader, mode, 0, 0, usable_cores());
    if (r < 0) return run_record_error(set, r);
    reader_close(reader);
    // A packed table without records does not mean an empty read: the counts then come from the
    // ordinary table.
    if (packed && packed_records(packed) > 0)
        run_print_counts(set, static_cast<long long>(packed_records(packed)), static_cast<double>(packed_total(packed)), start);
    else
        run_print_table_counts(table->get(), start);
    return 0;
}

namespace {

bool ends_in_csv(const char* name)
{
    // A null name counts as empty. The length test keeps name + n - 4 from pointing before the
    // string; the comparison ignores case, so DATA.CSV matches too.
    std::size_t n = name ? std::strlen(name) : 0;
    return n >= 4 && strcasecmp(name + n - 4, ".csv") == 0;
}

// An attribute that a header named with the double quotes around its name
// (as a CSV file quotes it), or null.
const Attribute* quoted_attribute(const AttributeSet* set)
{
    for (int i = 0; i < attset_count(set); i++) {
        const char* name = attset_att(set, i)->name;
        std::size_t n = std::strlen(name);
        // The length test keeps a name that is a single quote character from passing as both the
        // opening and the closing quote.
        if (n >= 2 && name[0] == '"' && name[n - 1] == '"') return attset_att(set, i);
    }
    return nullptr;
}

// A table read without --csv that looks like a CSV file (a header field in
// double quotes, or a name ending in .csv): after a failed read (r, the
// reported code) the hint line follows the message; a read that made names
// of quoted header fields gets a warning with the hint.
void hint_csv(const AttributeSet* set, const TableOptions& opts, int r)
{
    if (opts.csv) return;
    // The record errors are taken as one closed range of codes, with ERR_OPEN_QUOTE as its lowest
    // value and ERR_DUPLICATE_ATTRIBUTE as its highest. A code placed outside this range gets no
    // hint.
    const bool record_error = r <= ERR_DUPLICATE_ATTRIBUTE && r >= ERR_OPEN_QUOTE;
    if (record_error && (set->header_quoted || ends_in_csv(opts.tab_file) || ends_in_csv(opts.header_file))) {
        std::fprintf(msg_stream(), "%s\n", CSV_HINT);
    } else if (r == 0 && set->header_quoted) {
        // The warning quotes an actual name, so nothing is printed when no attribute kept its
        // quotes.
        if (const Attribute* att = quoted_attribute(set))
            cli_warning("attribute names with their double quotes, such as %s %s", att->name, CSV_HINT);
    }
}

// The columns of --columns and --ignore, and which of them a header had.
struct ColumnChoice {
    std::vector<std::string> names[2]; // --columns, --ignore
    // Parallel to names: found[k][i] becomes 1 once names[k][i] was met as a column.
    // make_column_choice sets the sizes, so it must run before choose_column is called.
    std::vector<char> found[2];
    bool only = false;                 // --columns given
};

// The set's column filter: tells whether the column called name is read, and notes the match for
// check_column_choice. The context is cast to non-const for that note, so it must point to a
// ColumnChoice that is not itself const.
bool choose_column(const void* context, const char* name)
{
    ColumnChoice* choice = const_cast<ColumnChoice*>(static_cast<const ColumnChoice*>(context));
    bool listed[2] = {false, false};
    for (int k = 0; k < 2; k++)
        for (std::size_t i = 0; i < choice->names[k].size(); i++)
            if (choice->names[k][i] == name) {
                // The search goes on after a match, so that a name given twice in a list is marked
                // at both places and the second is not reported as missing.
                listed[k] = true;
                choice->found[k][i] = 1;
            }
    // --ignore wins over --columns: with columns a,b and ignore b, a is read, b is dropped for
    // being ignored and c for not being listed. Without --columns whatever is not ignored is read.
    return (!choice->only || listed[0]) && !listed[1];
}

constexpr const char* NAME_LIST = "names separated by commas, in double quotes where they hold one";

// Reads the lists of --columns and --ignore into choice.
int make_column_choice(const TableOptions& opts, ColumnChoice* choice)
{
    const char* lists[2] = {opts.columns, opts.ignore};
    const char* options[2] = {"--columns", "--ignore"};
    for (int k = 0; k < 2; k++) {
        // An option that was not given leaves its names empty, and the later loops over them do
        // nothing.
        if (!lists[k]) continue;
        if (!cli_name_list(lists[k], &choice->names[k])) return cli_report(ERR_OPTION_VALUE, lists[k], options[k], NAME_LIST);
        choice->found[k].assign(choice->names[k].size(), 0);
    }
    choice->only = opts.columns != nullptr;
    return 0;
}

// Every name of the lists must have been a column of the table.
int check_column_choice(const ColumnChoice& choice, const char* file)
{
    // Stops at the first name without a match, going through --columns before --ignore.
    const char* options[2] = {"--columns", "--ignore"};
    for (int k = 0; k < 2; k++)
        for (std::size_t i = 0; i < choice.names[k].size(); i++)
            if (!choice.found[k][i]) {
                std::string need = std::string("a column of ") + (file && *file ? file : "<stdin>");
                return cli_report(ERR_OPTION_VALUE, choice.names[k][i].c_str(), options[k], need.c_str());
            }
    return 0;
}

} // namespace

namespace {

// The header and table of the options read with the mode's bits of the
// options, the columns of --columns and --ignore chosen: the table file by
// table(reader, mode), which returns 0 or its reported failure.
template <class TableStep>
int read_data_with(AttributeSet* set, const TableOptions& opts, int base, const TableStep& table)
{
    int mode = base;
    if (opts.default_header) mode |= READ_DEFAULT_HEADER;
    if (opts.weights) mode |= READ_WEIGHT;
    if (opts.csv) mode |= READ_SKIP_UNNAMED; // the row names that R and pandas write
    ColumnChoice choice;
    int r = 0;
    // The lists are built from strings and vectors, whose allocation failures are turned into a
    // reported code here.
    try {
        r = make_column_choice(opts, &choice);
    } catch (const std::bad_alloc&) {
        r = cli_report(ERR_NO_MEMORY);
    }
    if (r < 0) return r;
    const bool chosen = opts.columns || opts.ignore;
    if (chosen) {
        // The set now points to the local choice. From here to the reset below there must be no
        // early return, or the set would keep a pointer into a dead stack frame.
        set->column_filter = choose_column;
        set->column_context = &choice;
    }
    ReaderPtr reader;
    r = run_make_reader(opts, &reader);
    if (r == 0 && opts.header_file) r = run_read_header(set, reader.get(), opts, &mode);
    // mode is passed after run_read_header may have cleared its header bits.
    if (r == 0) r = table(reader.get(), mode);
    // Called after success and failure alike, since the hint depends on r; a failed read has
    // already printed its message, which the hint follows.
    hint_csv(set, opts, r);
    set->column_filter = nullptr;
    set->column_context = nullptr;
    // Only a successful read has seen the whole header, so only then does an unmarked name mean a
    // missing column.
    if (r == 0 && chosen)
        r = check_column_choice(choice, opts.header_file ? cli_header_name(opts) : opts.tab_file);
    return r;
}

// The counts that cannot be made (too large tables, too little memory for
// them, inexact weights) are returned unreported, with *unreported set.
int stream_table(AttributeSet* set, TableReader* reader, const char* file, int mode, StreamPlan plan, void* context,
                 CountSet* cs, bool* unreported)
{
    std::clock_t start = std::clock();
    int r = open_table_file(reader, file);
    if (r < 0) return r;
    // The first record: a header (the attributes are known after it), with
    // a default header also the first data record.
    bool first_is_data = false;
    if (mode & (READ_HEADER | READ_DEFAULT_HEADER)) {
        r = attset_read_record(set, reader, mode, 0, 0);
        if (r < 0) return run_record_error(set, r);
        // With a default header the record just read is data too, unless the input had already
        // ended.
        first_is_data = r != READ_END && (mode & READ_DEFAULT_HEADER);
        mode &= ~(READ_HEADER | READ_DEFAULT_HEADER);
    }
    // The job is built after the header bits were cleared from mode, so that the counting does not
    // take a second record for a header.
    StreamJob job{set, reader, mode, {}, 0};
    try {
        // The plan needs the attributes, which the first record may just have created, and sets up
        // the counts before a record is counted.
        r = plan(context, set, &job.set_index, cs);
    } catch (const std::bad_alloc&) {
        r = ERR_NO_MEMORY;
    }
    // Other negative codes of the plan are passed on without a message, so the plan has to report
    // those itself.
    if (r == ERR_NO_MEMORY || r == CSET_TOO_LARGE) *unreported = true;
    if (r < 0) return r;
    // The first data record is still the set's current one. It must be counted before stream_count
    // reads on, or it would be lost.
    if (first_is_data) r = stream_count_current(job, cs);
    if (r == 0) r = stream_count(job, cs);
    if (r == ERR_INEXACT_WEIGHT || r == CSET_TOO_LARGE || r == ERR_NO_MEMORY) {
        *unreported = true;
        return r;
    }
    if (r < 0) return run_record_error(set, r);
    reader_close(reader);
    run_print_counts(set, cs->records, countset_total_weight(*cs), start);
    return 0;
}

} // namespace

int run_read_data(AttributeSet* set, const TableOptions& opts, int base, TablePtr* table, PackedTable* packed)
{
    return read_data_with(set, opts, base, [&](TableReader* reader, int mode) {
        return run_read_table(set, reader, opts.tab_file, mode, table, packed);
    });
}

int run_read_data(AttributeSet* set, const TableOptions& opts, int base, const TableSink& sink)
{
    return read_data_with(set, opts, base, [&](TableReader* reader, int mode) {
        return read_into_sink(set, reader, opts.tab_file, mode, sink);
    });
}

bool run_is_regular_file(const char* name)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one. Null, an empty name,
    // a missing file, a directory and a pipe all give false.
    return name && *name && stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int run_report_too_large()
{
    return cli_report_work_limit("joint tables of more than %lld cells to count while reading the table",
                                 COUNTSET_MAX_CELLS);
}

// With quiet_limits the codes marked as unreported come back without their message, which leaves
// it to the caller to report them or to go another way. Other failures are reported in either
// case.
int run_stream_data(AttributeSet* set, const TableOptions& opts, int base, StreamPlan plan, void* context,
                    CountSet* cs, bool quiet_limits)
{
    return read_data_with(set, opts, base, [&](TableReader* reader, int mode) {
        bool unreported = false;
        int r = stream_table(set, reader, opts.tab_file, mode, plan, context, cs, &unreported);
        if (!unreported || quiet_limits) return r;
        if (r == ERR_INEXACT_WEIGHT) return run_record_error(set, r);
        if (r == CSET_TOO_LARGE) return run_report_too_large();
        return cli_report(r);
    });
}

// Returns 0 with and without --bins. The rule is reset first, and run_bin_columns tells from
// rule.kind whether there is anything to bin.
int run_bin_spec(const TableOptions& opts, BinRule* rule)
{
    *rule = BinRule{};
    if (!opts.bins) return 0;
    bool ok = false;
    try {
        ok = bin_parse(opts.bins, rule);
    } catch (const std::bad_alloc&) {
        return cli_report(ERR_NO_MEMORY);
    }
    if (!ok)
        return cli_report(ERR_OPTION_VALUE, opts.bins, "--bins",
                          "N, N:width or increasing numbers e0,e1,... (N a whole number >= 1)");
    return 0;
}

// Sets one flag per attribute, 1 where it has no values at the time of the call. Flags meant to
// describe the state before a read must therefore be taken before it.
int run_unvalued(const AttributeSet* set, std::vector<char>* flags)
{
    try {
        flags->assign(static_cast<std::size_t>(attset_count(set)), 0);
    } catch (const std::bad_alloc&) {
        return cli_report(ERR_NO_MEMORY);
    }
    for (int i = 0; i < attset_count(set); i++)
        (*flags)[static_cast<std::size_t>(i)] = attribute_value_count(attset_att(set, i)) == 0;
    return 0;
}

int run_bin_columns(TupleTable* table, const TableOptions& opts, std::vector<char>& unvalued)
{
    BinRule rule;
    int r = run_bin_spec(opts, &rule);
    if (r < 0 || !rule.kind) return r;
    std::vector<std::pair<int, std::vector<std::string>>> binned;
    try {
        // Flags taken earlier keep their value and only new places get 1: with 3 flags and now 5
        // attributes, places 3 and 4 are set.
        unvalued.resize(static_cast<std::size_t>(attset_count(table->set)), 1); // the columns the read added
        r = table_bin_numeric(table, rule, unvalued, &binned);
    } catch (const std::bad_alloc&) {
        r = ERR_NO_MEMORY;
    }
    if (r < 0) return cli_report(ERR_NO_MEMORY);
    for (const auto& [index, names] : binned) {
        if (cli_quiet()) break;
        std::fputs("binning ", msg_stream());
        safe_text_print(msg_stream(), attset_att(table->set, index)->name);
        std::fputc(':', msg_stream());
        for (const std::string& name : names) std::fprintf(msg_stream(), " %s", name.c_str());
        std::fputc('\n', msg_stream());
    }
    return 0;
}

bool run_is_stdout(const char* name)
{
    return !name || name[0] == '\0' || std::strcmp(name, "-") == 0;
}

// A ResultFile that goes out of scope before run_close_results, as on an early return, gives up
// what was written. The destructor also runs after a commit, so the discard has to leave a
// committed file alone.
ResultFile::~ResultFile()
{
    safefile_discard(&safe);
}

int run_open_results(const char* name, ResultFile* out)
{
    bool to_stdout = run_is_stdout(name);
    // Only the pointer is kept, so name must outlive out.
    out->name = to_stdout ? "<stdout>" : name;
    run_print_step("writing", out->name);
    // Cleared so that a value left by the printing above cannot be taken for the reason of a
    // failed open.
    errno = 0;
    int opened = 0;
    try { // the names of the temporary file are strings
        opened = safefile_open(&out->safe, to_stdout ? nullptr : name);
    } catch (const std::bad_alloc&) {
        return cli_report(ERR_NO_MEMORY);
    }
    if (opened != 0) {
        // Saved at once, since the calls that build the message may change errno.
        int reason = errno;
        if (!out->safe.no_temp) return cli_report_text(ERR_OPEN, open_failure_text(out->name, reason));
        static char text[3 * PATH_MAX];
        std::snprintf(text, sizeof text,
                      "%s: no temporary file can be made in directory %s (%s); no file is changed: "
                      "write to a file in another directory or to the standard output (-)",
                      open_failure_text(out->name, 0), out->safe.temp_dir, std::strerror(reason));
        return cli_report_text(ERR_OPEN, text);
    }
    // Borrowed: the stream belongs to out->safe and is ended through it, not by an fclose on this
    // pointer.
    out->file = out->safe.file;
    return 0;
}

// Meant for use between writes. It sees only errors the stream has already met; output still in
// the buffer can fail later, which run_close_results reports. After an error the file is given up
// and out->file is null, so a repeated check returns 0.
int run_check_results(ResultFile* out)
{
    if (!out->file || !std::ferror(out->file)) return 0;
    out->file = nullptr;
    safefile_discard(&out->safe);
    return cli_report(ERR_WRITE, out->name);
}

int run_close_results(ResultFile* out)
{
    // The borrowed pointer is dropped before the commit ends the stream behind it.
    out->file = nullptr;
    if (safefile_commit(&out->safe) != 0) return cli_report(ERR_WRITE, out->name);
    return 0;
}

int run_write_counts(const TupleTable* table, const TableOptions& opts, const char* out_name, bool merge)
{
    // This reader opens no file: it only carries the character classes of the options, by which
    // table_write_counts writes the fields.
    ReaderPtr classes;
    int r = run_make_reader(opts, &classes);
    ResultFile out;
    if (r == 0) r = run_open_results(out_name, &out);
    if (r < 0) return r;
    // Receives the text that could not be written, with one place more than the longest field for
    // the terminator.
    static char what[MAX_FIELD_LENGTH + 1];
    r = table_write_counts(table, classes.get(), out.file, what, sizeof what, merge);
    if (r == ERR_NO_MEMORY) return cli_report(ERR_NO_MEMORY);
    if (r == CNT_UNWRITABLE) { // the text comes from the input: shown escaped
        // Escaping can lengthen the text, so there are four places for each one of what.
        static char shown[4 * sizeof what];
        safe_text_copy(shown, sizeof shown, what, std::strlen(what));
        return cli_report(CNT_UNWRITABLE, shown, out.name);
    }
    if (r < 0) return cli_report(ERR_WRITE, out.name);
    return run_close_results(&out);
}

namespace {

double wall_seconds()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. std::clock would not do for the
    // time left, as it counts processor time, which several busy threads use up faster than real
    // time.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes the meter's line off the terminal: back over it, blanks, back again.
void put_chars(char c, int count)
{
    for (int i = 0; i < count; i++) std::fputc(c, msg_stream());
}

// Goes back by exactly the characters the meter wrote, so the step's text before them stays. With
// shown at 0 afterwards, a second call does nothing.
void erase_line(RunMeter* m)
{
    if (m->shown == 0) return;
    put_chars('\b', m->shown);
    put_chars(' ', m->shown);
    put_chars('\b', m->shown);
    m->shown = 0;
}

// Draws the meter over its previous text. With 25 of 100 done after 10 seconds, the time left is
// 10 / 25 * 75 = 30, and the line reads "[25/100 unit, 25%, 0:30 left]", with m->unit in place of
// unit.
void show_line(RunMeter* m, double done, double now)
{
    char text[160];
    int n = std::snprintf(text, sizeof text, "[%.0f/%.0f %s", done, m->total, m->unit);
    // A total of 0 would be a division by zero. The share is rounded down, so 99.9 shows as 99%
    // and 100% appears only when all is done. snprintf returns the length it wanted, so n is
    // checked against the buffer before more is appended.
    if (m->total > 0 && n > 0 && n < static_cast<int>(sizeof text))
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %.0f%%",
                           std::floor(100 * done / m->total));
    const double elapsed = now - m->start;
    // Without progress there is no rate to project from, and at the end nothing is left to
    // project.
    if (done > 0 && done < m->total && n > 0 && n < static_cast<int>(sizeof text)) {
        const double left = elapsed / done * (m->total - done);
        // The bound is tested before the cast, because a double too large for long long has no
        // defined conversion. Adding 0.5 rounds to whole seconds: 89.6 becomes 90, shown as 1:30.
        const long long s = left < 1e9 ? static_cast<long long>(left + 0.5) : 999999999LL;
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %lld:%02lld left", s / 60, s % 60);
    }
    // The closing bracket and the terminator need two more places. A text that does not fit is not
    // drawn, and the old line stays with shown still matching it.
    if (n < 0 || n + 2 > static_cast<int>(sizeof text)) return;
    text[n++] = ']';
    text[n] = '\0';
    // Back over the old line; blanks where the new one is shorter.
    put_chars('\b', m->shown);
    std::fputs(text, msg_stream());
    // If 30 characters stood there and the new text has 27, three blanks wipe the rest and three
    // steps back put the cursor behind the bracket, where shown expects it.
    if (m->shown > n) {
        put_chars(' ', m->shown - n);
        put_chars('\b', m->shown - n);
    }
    // The text has no newline, so a buffered stream might hold it back.
    std::fflush(msg_stream());
    m->shown = n;
    m->last = now;
}

} // namespace

// The meter works only on a terminal and without the quiet option; otherwise the other meter calls
// return at once. The unit is kept as a pointer and must live as long as the meter.
void run_meter_start(RunMeter* m, double total, const char* unit)
{
    m->on = !cli_quiet() && isatty(fileno(msg_stream()));
    m->total = total;
    m->unit = unit;
    m->shown = 0;
    if (!m->on) return;
    m->start = wall_seconds();
    show_line(m, 0, m->start);
}

// done is the amount reached so far, not an increment. Calls may come often: the line is redrawn
// only when at least a second has passed since the last drawing.
void run_meter_update(RunMeter* m, double done)
{
    if (!m->on) return;
    const double now = wall_seconds();
    if (now - m->last >= 1.0) show_line(m, done, now);
}

// Leaves the cursor right after the step's text, so that the closing counts can follow on the same
// line. A second call does nothing, because the meter is then off.
void run_meter_end(RunMeter* m)
{
    if (!m->on) return;
    erase_line(m);
    std::fflush(msg_stream());
    m->on = false;
}
