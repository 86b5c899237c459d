// netconv query: questions to a network (netkit/query.h) given on the
// command line or in a file, or one question for every record of a table;
// the answers in the text format, as TSV or as JSON lines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "modelkit/threads.h"
#include "modelkit/output.h"
#include "modelkit/runsteps.h"
#include "modelkit/safetext.h"
#include "netconv/run.h"
#include "netkit/netfile.h"
#include "netkit/query.h"

namespace {

// A text of the input as a message shows it (safetext.h).
std::string shown(const std::string& text)
{
    // Four output characters are allowed for each input character, plus one more, so a text of 3
    // gets a buffer of 13; the result is then cut to the length safe_text_copy returns.
    std::string buf(text.size() * 4 + 1, '\0');
    buf.resize(safe_text_copy(buf.data(), buf.size(), text.data(), text.size()));
    return buf;
}

// ---------------------------------------------------------------- the queries

// Splits the text of queries at ";" and line ends (outside double quotes);
// blank pieces and lines starting with "#" are passed over.
std::vector<std::string> split_queries(const std::string& text)
{
    // One pass with three states. For example `X | A=a; Y` gives the pieces "X | A=a" and "Y",
    // while a ";" between double quotes stays in its piece.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, comment = false, at_line_start = true;
    // Leading blanks are cut off and trailing ones kept; a piece of nothing but blanks is dropped.
    // The buffer is emptied either way, so the next piece starts afresh.
    auto flush = [&] {
        std::size_t a = cur.find_first_not_of(" \t\r");
        if (a != std::string::npos) out.push_back(cur.substr(a));
        cur.clear();
    };
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (comment) {
            if (c == '\n') comment = false, at_line_start = true;
            continue;
        }
        // The "#" has to be the very first character of its line. The test that cur is blank
        // matters after a line end inside quotes: at_line_start is then true, but the open piece
        // already holds the quote, so the "#" remains text.
        if (at_line_start && c == '#' && cur.find_first_not_of(" \t\r") == std::string::npos) {
            comment = true;
            continue;
        }
        at_line_start = c == '\n';
        if (quoted) {
            cur.push_back(c);
            // Inside quotes a backslash carries the next character along unseen, so \" does not
            // close the quotes. Quotes that are never closed take in the rest of the text as one
            // piece.
            if (c == '\\' && i + 1 < text.size()) cur.push_back(text[++i]);
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == ';' || c == '\n') {
            flush();
            continue;
        }
        cur.push_back(c);
    }
    // The last piece needs no ";" or line end after it.
    flush();
    return out;
}

// The text of the query file (an empty name: the standard input).
int read_query_file(const char* name, std::string* text)
{
    run_print_step("reading", name);
    std::clock_t start = std::clock();
    std::FILE* f = *name ? std::fopen(name, "rb") : stdin;
    if (!f) return cli_report(ERR_OPEN, *name ? name : "<stdin>");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    // The error state has to be fetched before fclose, after which the stream may no longer be
    // touched. The standard input is left open.
    bool failed = std::ferror(f);
    if (f != stdin) std::fclose(f);
    if (failed) return cli_report(ERR_READ, *name ? name : "<stdin>");
    cli_progress("done [%.2fs].\n", cli_seconds(start));
    return 0;
}

// Stops at the first text that does not parse and reports it with the reason and the column.
// Queries parsed before it stay in the vector, so a caller must drop the vector on failure.
int parse_queries(const Network* net, const std::vector<std::string>& texts, std::vector<NetQuery>* queries)
{
    for (const std::string& t : texts) {
        NetQuery q;
        std::string why;
        int column = 0;
        if (!query_parse(net, t.c_str(), &q, &why, &column)) {
            return cli_report(ERR_QUERY, shown(t).c_str(), shown(why).c_str(), column);
        }
        queries->push_back(std::move(q));
    }
    return 0;
}

// ---------------------------------------------------------------- the answers

const char* kind_prefix(QueryKind kind, const Network* net)
{
    if (kind == QueryKind::MAP) return "MAP";
    if (kind == QueryKind::MPE) return "MPE";
    return net->type == 0 ? "P" : "poss";
}

// "X=x0, Y=y1": the assignment of a row, names as the query text writes them.
std::string assignment_text(const Network* net, const QueryAnswer& ans, std::size_t row)
{
    // The row is dressed up as the evidence of a query without targets, so that query_text does
    // the naming and quoting; the bar and blanks it puts in front are then stripped.
    NetQuery q;
    for (std::size_t j = 0; j < ans.atts.size(); j++) {
        q.evidence_atts.push_back(ans.atts[j]);
        q.evidence_values.push_back(ans.rows[row][j]);
    }
    std::string text = query_text(net, q);
    return text.substr(text.find_first_not_of("| "));
}

// The evidence alone with its leading bar, such as "| A=a", or an empty text if the query has
// none; write_answer uses the empty case to leave out the space before it.
std::string evidence_text(const Network* net, const NetQuery& q)
{
    NetQuery e;
    e.evidence_atts = q.evidence_atts;
    e.evidence_values = q.evidence_values;
    return e.evidence_atts.empty() ? std::string() : query_text(net, e);
}

// Writes one line or record for each row of the answer. In the text format a row X=x0 of degree
// 0.25 under the evidence A=a comes out as `P(X=x0 | A=a) = 0.25;`. The other formats put the
// whole query, the assignment and the degree in separate fields.
void write_answer(std::FILE* out, int format, const Network* net, const NetQuery& q, QueryKind kind,
                  const QueryAnswer& ans)
{
    const char* key = net->type == 0 ? "probability" : "degree";
    std::string query = query_text(net, q);
    for (std::size_t row = 0; row < ans.rows.size(); row++) {
        std::string assignment = assignment_text(net, ans, row);
        if (format == OUT_TEXT) {
            std::string given = evidence_text(net, q);
            std::string line = std::string(kind_prefix(kind, net)) + "(" + assignment + (given.empty() ? "" : " ") +
                               given + ")";
            std::fprintf(out, "%s = %g;\n", line.c_str(), ans.degrees[row]);
            continue;
        }
        OutRecord rec;
        out_begin(&rec, out, format);
        out_text(&rec, "query", query.c_str());
        out_text(&rec, "assignment", assignment.c_str());
        out_number(&rec, key, ans.degrees[row]);
        out_end(&rec);
    }
}

// Turns a non-zero result of net_query into its message. A result that is neither impossible
// evidence nor the table limit is reported as lack of memory, so this must not be called with 0.
int report_answer(int r, const Network* net, const NetQuery& q, double limit)
{
    if (r == QUERY_IMPOSSIBLE)
        return cli_report(ERR_IMPOSSIBLE_EVIDENCE, shown(query_text(net, q)).c_str(),
                          net->type == 0 ? "probability" : "degree of possibility");
    if (r == QUERY_LIMIT)
        return cli_report_work_limit("query '%s' needs a table of more than %.4g entries", shown(query_text(net, q)).c_str(),
                                     limit);
    return cli_report(ERR_NO_MEMORY);
}

QueryKind kind_of(const NetconvOptions* opts)
{
    // The order of the two tests does not matter, as nc_run_query refuses --map together with
    // --mpe.
    if (opts->mpe) return QueryKind::MPE;
    return opts->map ? QueryKind::MAP : QueryKind::POSTERIOR;
}

int answer_queries(const NetconvOptions* opts, const Network* net, const std::vector<NetQuery>& queries, int format)
{
    std::clock_t start = std::clock();
    ResultFile out;
    int r = run_open_results("-", &out);
    if (r < 0) return r;
    // These names and their order have to match the fields write_answer puts into each record, or
    // a TSV header would not fit its columns.
    const char* keys[] = {"query", "assignment", net->type == 0 ? "probability" : "degree"};
    out_header(out.file, format, keys, 3);
    const QueryKind kind = kind_of(opts);
    for (const NetQuery& q : queries) {
        QueryAnswer ans;
        r = net_query(net, q, kind, opts->work_limit, &ans);
        // Answers are written as they are found, so when a query fails those of the queries before
        // it have already gone to the output. answer_table differs: it writes nothing until all
        // records are answered.
        if (r != 0) return report_answer(r, net, q, opts->work_limit);
        write_answer(out.file, format, net, q, kind, ans);
    }
    r = run_close_results(&out);
    if (r < 0) return r;
    cli_progress("[%zu quer%s] done [%.2fs].\n", queries.size(), queries.size() == 1 ? "y" : "ies",
                 cli_seconds(start));
    return 0;
}

// ---------------------------------------------------------------- per record

// The answers for the records from..to of the table, each asked with the
// record's known values (but those of the asked attribute) as evidence.
struct RecordWork {
    // One RecordWork is shared by all parts. The network and the table are only read; degrees and
    // results are written, but each record has its own entries there, so parts working on
    // different records need no lock.
    const Network* net;
    const TupleTable* table;
    int target;
    double limit;
    std::vector<double>* degrees; // records x values
    std::vector<int>* results;    // per record: 0 or the query's result
};

void answer_records(const RecordWork& w, int from, int to)
{
    const int values = attribute_value_count(w.net->nodes[w.target].att);
    // The query and the answer are reused from record to record, which is why the evidence lists
    // are cleared at the start of each one; the target stays.
    NetQuery q;
    q.targets.push_back(w.target);
    QueryAnswer ans;
    for (int i = from; i < to; i++) {
        const Tuple* t = table_tuple(w.table, i);
        q.evidence_atts.clear();
        q.evidence_values.clear();
        for (int k = 0; k < w.net->att_count && k < tuple_width(t); k++) {
            // Left out of the evidence are the asked attribute itself, attributes without a
            // distribution in the network, and unknown values, which are negative. The index k
            // serves for node and column alike, because the table is read into the network's
            // attribute set.
            if (k == w.target || !w.net->nodes[k].tree || t->values[k].n < 0) continue;
            q.evidence_atts.push_back(k);
            q.evidence_values.push_back(t->values[k].n);
        }
        int r = net_query(w.net, q, QueryKind::POSTERIOR, w.limit, &ans);
        (*w.results)[static_cast<std::size_t>(i)] = r;
        // A failed record leaves its degrees at 0; its entry in results tells answer_table not to
        // use them.
        if (r != 0) continue;
        // The degrees lie record by record: with 3 values, record index 2 fills the entries 6 to
        // 8.
        for (int v = 0; v < values; v++)
            (*w.degrees)[static_cast<std::size_t>(i) * static_cast<std::size_t>(values) + static_cast<std::size_t>(v)] =
                ans.degrees[static_cast<std::size_t>(v)];
    }
}

int answer_table(const NetconvOptions* opts, AttributeSet* set, const Network* net,
                 const std::vector<NetQuery>& queries, int format)
{
    // The evidence comes from the records, so the query may name just one attribute and no
    // evidence of its own.
    if (queries.size() != 1 || queries[0].targets.size() != 1 || !queries[0].evidence_atts.empty())
        return cli_report(ERR_TABLE_QUERY);
    const int target = queries[0].targets[0];
    // The options are const here, so the table's file name is set in a copy.
    TableOptions topts = opts->table;
    topts.tab_file = opts->query_table;
    TablePtr table;
    int r = run_read_data(set, topts, NET_TABLE_READ_FLAGS, &table);
    if (r < 0) return r;
    std::clock_t start = std::clock();
    const int n = table_count(table.get());
    const int values = attribute_value_count(net->nodes[target].att);
    std::vector<double> degrees;
    std::vector<int> results;
    // Records times values can be a large number, so a failed allocation is caught and reported
    // here.
    try {
        degrees.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(values), 0.0);
        results.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        return cli_report(ERR_NO_MEMORY);
    }
    RecordWork work{net, table.get(), target, opts->work_limit, &degrees, &results};
    // Records are dealt out in parts of 256, the count rounded up: 600 records make 3 parts, the
    // last one cut by std::min to 512..599. An empty table makes no part.
    constexpr int PART = 256;
    const int parts = (n + PART - 1) / PART;
    run_parts(parts, usable_cores(), [&](int p) { answer_records(work, p * PART, std::min(n, (p + 1) * PART)); });
    // Scanning in record order makes the message name the first failing record, whichever thread
    // met a failure first.
    for (int i = 0; i < n; i++) {
        if (results[static_cast<std::size_t>(i)] == 0) continue;
        if (results[static_cast<std::size_t>(i)] == QUERY_IMPOSSIBLE)
            return cli_report(ERR_IMPOSSIBLE_RECORD, i + 1, net->type == 0 ? "probability" : "degree of possibility");
        // The message shows the query as it was asked, without the evidence taken from the record.
        NetQuery q = queries[0];
        return report_answer(results[static_cast<std::size_t>(i)], net, q, opts->work_limit);
    }
    ResultFile out;
    r = run_open_results("-", &out);
    if (r < 0) return r;
    const Attribute* att = net->nodes[target].att;
    // The columns are "record" and then the values in index order, the same order in which the
    // records below are filled.
    if (format == OUT_TSV) {
        std::vector<const char*> keys{"record"};
        for (int v = 0; v < values; v++) keys.push_back(attribute_value_name(att, v));
        out_header(out.file, format, keys.data(), static_cast<int>(keys.size()));
    }
    const char* name = att->name;
    for (int i = 0; i < n; i++) {
        const double* d = &degrees[static_cast<std::size_t>(i) * static_cast<std::size_t>(values)];
        if (format == OUT_TEXT) {
            // A line of this format reads, for example, `P(X | record 3) = { a: 0.2, b: 0.8 };`,
            // with records counted from 1.
            std::fprintf(out.file, "%s(%s | record %d) = {", kind_prefix(QueryKind::POSTERIOR, net), name, i + 1);
            for (int v = 0; v < values; v++)
                std::fprintf(out.file, "%s %s: %g", v ? "," : "", attribute_value_name(att, v), d[v]);
            std::fputs(" };\n", out.file);
            continue;
        }
        OutRecord rec;
        out_begin(&rec, out.file, format);
        out_int(&rec, "record", i + 1);
        for (int v = 0; v < values; v++) out_number(&rec, attribute_value_name(att, v), d[v]);
        out_end(&rec);
    }
    r = run_close_results(&out);
    if (r < 0) return r;
    cli_progress("[%d record(s)] done [%.2fs].\n", n, cli_seconds(start));
    return 0;
}

} // namespace

// The entries hold addresses of fields in opts, so opts must outlive the table.
std::vector<CliOption> nc_query_table(NetconvOptions* opts)
{
    std::vector<CliOption> table = {
        cli_flag(0, "map", &opts->map, "--map        the most probable values of the query's attributes"),
        cli_flag(0, "mpe", &opts->mpe, "--mpe        the most probable values of all attributes but the evidence"),
        cli_string(0, "queries", &opts->queries_file, "--queries=F  read the queries from file F"),
        cli_string(0, "table", &opts->query_table,
                   "--table=T    ask for the attribute given each record of table T"),
        cli_format_option(&opts->format, "answers"),
        cli_work_limit_option(&opts->work_limit),
    };
    cli_add_char_options(&table, &opts->table);
    // The order of these two entries is the order of the words on the command line: the network
    // first, then the query, which is optional because --queries can take its place.
    table.push_back(cli_word(&opts->net_file, "netfile  network to ask (BIF or description language)"));
    table.push_back(cli_optional_word(&opts->query, "query    'X, Y | A=a, B=b' (several: separated by ';')"));
    return table;
}

// Checks the options first, then reads the queries, then the network, and only then parses the
// queries, since their names are looked up in the network.
int nc_run_query(const NetconvOptions* opts)
{
    int format = OUT_TEXT;
    int r = cli_format(opts->format, &format);
    if (r < 0) return r;
    // Both sides are equal when both or neither are given, so exactly one source of queries is
    // accepted. An empty file name still counts as given and means the standard input.
    if (!opts->query == !opts->queries_file) return cli_report(ERR_ARG_COUNT);
    if (opts->map && opts->mpe) return cli_report(ERR_MAP_MPE);
    if (opts->query_table && (opts->map || opts->mpe)) return cli_report(ERR_TABLE_QUERY);
    std::string text = opts->query ? opts->query : "";
    if (opts->queries_file) {
        r = read_query_file(opts->queries_file, &text);
        if (r < 0) return r;
    }
    // Declared before net, so that the network is destroyed ahead of the attributes its nodes
    // point to.
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    r = net_read_file(opts->net_file, set.get(), set.get(), NET_ANYTYPE, &net);
    // Each step runs only if the one before succeeded, so net is not touched after a failed
    // reading.
    if (r == 0 && net->type == 0) r = net_sort_checked(net.get(), opts->net_file);
    if (r == 0 && net_eval_ready(net.get()) != 0) r = cli_report(ERR_CONDITION_LOOP);
    if (r < 0) return r;
    std::vector<NetQuery> queries;
    r = parse_queries(net.get(), split_queries(text), &queries);
    if (r < 0) return r;
    // A text of nothing but blanks and comment lines parses without error yet asks nothing.
    if (queries.empty()) return cli_report(ERR_ARG_COUNT);
    if (opts->query_table) return answer_table(opts, set.get(), net.get(), queries, format);
    return answer_queries(opts, net.get(), queries, format);
}
