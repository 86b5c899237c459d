// Questions to a network by variable elimination (query.h): the problem of
// the evidence, the table over the query attributes, its normalisation.
#include "netkit/query.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "modelkit/errcodes.h"
#include "netkit/elimination.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// ------------------------------------------------------------ the text

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delimiter(char c) { return c == ',' || c == '|' || c == '=' || is_blank(c); }

// Reads the text of queries word by word: names and values, quoted or
// plain, and the delimiters between them.
struct QueryScan {
    const char* text;
    std::size_t pos = 0;

    int column() const { return static_cast<int>(pos) + 1; }
    void skip_blanks()
    {
        while (text[pos] && is_blank(text[pos])) pos++;
    }
    char peek()
    {
        skip_blanks();
        return text[pos];
    }
    // A word into *word: false with *error set when none stands here.
    bool word(std::string* word, std::string* error)
    {
        skip_blanks();
        word->clear();
        if (text[pos] == '"') {
            pos++;
            while (text[pos] && text[pos] != '"') {
                if (text[pos] == '\\' && text[pos + 1]) pos++;
                word->push_back(text[pos++]);
            }
            if (!text[pos]) {
                *error = "unterminated string";
                return false;
            }
            pos++;
            return true;
        }
        while (text[pos] && !is_delimiter(text[pos]) && text[pos] != '"') word->push_back(text[pos++]);
        if (word->empty()) {
            *error = text[pos] ? std::string("name expected instead of '") + text[pos] + "'" : "name expected";
            return false;
        }
        return true;
    }
};

// The attribute of a name that has a distribution in the network, or -1
// with *error set.
int network_attribute(const Network* net, const std::string& name, std::string* error)
{
    int k = attset_find(net->attset, name.c_str());
    if (k < 0 || k >= net->att_count) {
        *error = "unknown attribute '" + name + "'";
        return -1;
    }
    if (!net->nodes[k].tree) {
        *error = "attribute '" + name + "' has no distribution";
        return -1;
    }
    return k;
}

bool needs_quotes(const char* s)
{
    if (!*s) return true;
    for (; *s; s++)
        if (is_delimiter(*s) || *s == '"' || *s == '\\') return true;
    return false;
}

void append_name(std::string* out, const char* s)
{
    if (!needs_quotes(s)) {
        out->append(s);
        return;
    }
    out->push_back('"');
    for (; *s; s++) {
        if (*s == '"' || *s == '\\') out->push_back('\\');
        out->push_back(*s);
    }
    out->push_back('"');
}

// ------------------------------------------------------------ answering

// Whether the node's distribution sums to 1 over its attribute's values for
// every combination of its conditions' values (values is left as it was) (a node that is neither asked
// for, nor evidence, nor an ancestor of either may then be left out).
bool sums_to_one(const Network* net, int i, std::vector<AttValue>* values)
{
    const DistTree* tree = net->nodes[i].tree;
    const Attribute* att = net->nodes[i].att;
    std::vector<int> conds;
    for (int j = 0; j < tree->cond_count; j++) {
        int a = tree->levels[j].attribute->index;
        if (a >= 0 && a < net->att_count && a != i) conds.push_back(a);
    }
    std::vector<AttValue> saved;
    for (int a : conds) saved.push_back((*values)[static_cast<std::size_t>(a)]);
    const AttValue own = (*values)[static_cast<std::size_t>(i)];
    for (int a : conds) (*values)[static_cast<std::size_t>(a)].n = 0;
    bool ok = true;
    for (bool more = true; more && ok;) {
        double s = 0;
        for (int v = 0; v < attribute_value_count(att); v++) {
            (*values)[static_cast<std::size_t>(i)].n = v;
            s += dist_eval_values(tree, values->data());
        }
        ok = std::fabs(s - 1) <= 1e-9;
        more = false;
        for (std::size_t j = conds.size(); j-- > 0;) {
            AttValue& x = (*values)[static_cast<std::size_t>(conds[j])];
            if (++x.n < attribute_value_count(net->nodes[conds[j]].att)) {
                more = true;
                break;
            }
            x.n = 0;
        }
    }
    for (std::size_t j = 0; j < conds.size(); j++) (*values)[static_cast<std::size_t>(conds[j])] = saved[j];
    (*values)[static_cast<std::size_t>(i)] = own;
    return ok;
}

// The nodes a probabilistic query reads: the query attributes, the
// evidence, every node whose distribution does not sum to 1, and their
// ancestors (the factors of all others sum to 1 and drop out). A
// possibilistic network keeps every node: a node's degrees need not reach 1.
std::vector<char> relevant_nodes(const Network* net, const std::vector<int>& roots, std::vector<AttValue>* values)
{
    std::vector<char> keep(static_cast<std::size_t>(net->att_count), net->type != 0);
    if (net->type != 0) return keep;
    std::vector<int> stack(roots);
    for (int i = 0; i < net->att_count; i++)
        if (net->nodes[i].tree && (*values)[static_cast<std::size_t>(i)].n < 0 && !sums_to_one(net, i, values))
            stack.push_back(i);
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        if (keep[static_cast<std::size_t>(i)]) continue;
        keep[static_cast<std::size_t>(i)] = 1;
        const DistTree* tree = net->nodes[i].tree;
        if (!tree) continue;
        for (int j = 0; j < tree->cond_count; j++) {
            int a = tree->levels[j].attribute->index;
            if (a >= 0 && a < net->att_count && !keep[static_cast<std::size_t>(a)]) stack.push_back(a);
        }
    }
    return keep;
}

// The evidence in the instances: every attribute unknown but the evidence.
std::vector<AttValue> evidence_values(const Network* net, const std::vector<int>& atts,
                                      const std::vector<int>& values)
{
    std::size_t n = static_cast<std::size_t>(std::max(attset_count(net->attset), net->att_count));
    std::vector<AttValue> v(n);
    for (AttValue& x : v) x.n = NULL_NOMINAL;
    for (std::size_t e = 0; e < atts.size(); e++) v[static_cast<std::size_t>(atts[e])].n = values[e];
    return v;
}

// The elimination of one evidence: the table over the attributes `over`
// (none of them evidence), in the degrees of the rule (logarithms for a
// probabilistic network).
enum class Space {
    LOGS,   // logarithms of probabilities
    PROBS,  // probabilities themselves (exact where no product comes near underflow)
    DEGREES // possibility degrees
};

struct Table {
    Space space;
    std::vector<int> atts;      // attribute indexes, as asked
    std::vector<int> doms;      // their value counts
    std::vector<double> values; // the last attribute fastest
};

// With maximise, the attributes that are not asked for are maximised over
// (their best completion), else summed over (a possibilistic network always
// takes the largest degree). A probabilistic network's table holds
// probabilities with plain, logarithms otherwise.
int eliminate_to(const Network* net, const std::vector<int>& ev_atts, const std::vector<int>& ev_values,
                 const std::vector<int>& over, bool maximise, bool plain, double limit, Table* table)
{
    std::vector<int> roots(over);
    roots.insert(roots.end(), ev_atts.begin(), ev_atts.end());
    // The best completion reads every node: a maximum over a child's values
    // need not be 1.
    std::vector<AttValue> values = evidence_values(net, ev_atts, ev_values);
    std::vector<char> relevant = maximise ? std::vector<char>(static_cast<std::size_t>(net->att_count), 1)
                                          : relevant_nodes(net, roots, &values);
    table->space = net->type != 0 ? Space::DEGREES : plain && !maximise ? Space::PROBS : Space::LOGS;
    const bool log_space = table->space == Space::LOGS;
    ElimProblem p;
    if (!elim_build(net, values.data(), &p, log_space, limit, &relevant)) return QUERY_LIMIT;
    // The variable of each attribute asked for, and the factor over them in
    // the order of the variables.
    std::vector<int> var_of(over.size(), -1);
    for (std::size_t j = 0; j < over.size(); j++)
        for (std::size_t v = 0; v < p.nodes.size(); v++)
            if (net->nodes[p.nodes[v]].att->index == over[j]) var_of[j] = static_cast<int>(v);
    std::vector<int> keep(var_of);
    std::sort(keep.begin(), keep.end());
    ElimFactor f;
    // Plain probabilities: products, then sums (the rule of counting).
    ElimRule rule = table->space == Space::DEGREES ? ElimRule::POSS_MAX
                    : table->space == Space::PROBS ? ElimRule::COUNT
                    : maximise                     ? ElimRule::LOG_MAX
                                                   : ElimRule::LOG_SUM;
    if (!elim_keep(p, keep, rule, limit, &f)) return QUERY_LIMIT;
    // Rearranged into the order asked for.
    table->atts = over;
    table->doms.assign(over.size(), 1);
    std::vector<std::size_t> stride(over.size(), 0);
    std::size_t size = 1;
    for (std::size_t j = over.size(); j-- > 0;) {
        table->doms[j] = p.doms[static_cast<std::size_t>(var_of[j])];
        size *= static_cast<std::size_t>(table->doms[j]);
    }
    for (std::size_t j = 0; j < over.size(); j++) {
        std::size_t s = 1;
        for (std::size_t k = keep.size(); k-- > 0;) {
            if (keep[k] == var_of[j]) break;
            s *= static_cast<std::size_t>(p.doms[static_cast<std::size_t>(keep[k])]);
        }
        stride[j] = s;
    }
    table->values.resize(size);
    std::vector<int> a(over.size(), 0);
    for (std::size_t e = 0; e < size; e++) {
        std::size_t idx = 0;
        for (std::size_t j = 0; j < over.size(); j++) idx += stride[j] * static_cast<std::size_t>(a[j]);
        table->values[e] = f.values[idx];
        for (std::size_t j = over.size(); j-- > 0;) {
            if (++a[j] < table->doms[j]) break;
            a[j] = 0;
        }
    }
    return 0;
}

// The degree of the evidence in the table's own terms: the sum of a table
// of probabilities, the log-sum-exp of one of logarithms, the largest entry
// of a possibilistic one.
double evidence_degree(const Table& t)
{
    double top = -INF, sum = 0;
    for (double v : t.values) top = std::max(top, v);
    if (t.space == Space::DEGREES) return top;
    if (t.space == Space::PROBS) {
        for (double v : t.values) sum += v;
        return sum;
    }
    if (top == -INF) return top;
    for (double v : t.values) sum += std::exp(v - top);
    return top + std::log(sum);
}

bool impossible(const Table& t, double evidence)
{
    return t.space == Space::LOGS ? evidence == -INF : !(evidence > 0);
}

// A degree given the evidence.
double conditioned(const Table& t, double value, double evidence)
{
    return t.space == Space::LOGS ? std::exp(value - evidence) : value / evidence;
}

double plain_degree(const Table& t, double evidence)
{
    return t.space == Space::LOGS ? std::exp(evidence) : evidence;
}

// Probabilities far below the smallest normal double lose digits: such
// tables are made again from logarithms.
constexpr double PLAIN_FLOOR = 1e-250;

// The table over `over` with the evidence's degree: plain probabilities
// where they stay well above underflow, else logarithms.
int evidence_table(const Network* net, const NetQuery& q, const std::vector<int>& over, double limit, Table* table,
                   double* evidence)
{
    int r = eliminate_to(net, q.evidence_atts, q.evidence_values, over, false, true, limit, table);
    if (r != 0) return r;
    *evidence = evidence_degree(*table);
    if (table->space != Space::PROBS || *evidence > PLAIN_FLOOR) return 0;
    r = eliminate_to(net, q.evidence_atts, q.evidence_values, over, false, false, limit, table);
    if (r == 0) *evidence = evidence_degree(*table);
    return r;
}

// Index of the largest entry (the first on ties).
std::size_t argmax(const std::vector<double>& values)
{
    std::size_t best = 0;
    for (std::size_t e = 1; e < values.size(); e++)
        if (values[e] > values[best]) best = e;
    return best;
}

// The value ids of entry e of a table.
std::vector<int> row_of(const Table& t, std::size_t e)
{
    std::vector<int> row(t.atts.size(), 0);
    for (std::size_t j = t.atts.size(); j-- > 0;) {
        row[j] = static_cast<int>(e % static_cast<std::size_t>(t.doms[j]));
        e /= static_cast<std::size_t>(t.doms[j]);
    }
    return row;
}

int evidence_value(const NetQuery& q, int att)
{
    for (std::size_t e = 0; e < q.evidence_atts.size(); e++)
        if (q.evidence_atts[e] == att) return q.evidence_values[e];
    return -1;
}

int answer_posterior(const Network* net, const NetQuery& q, QueryKind kind, double limit, QueryAnswer* ans)
{
    std::vector<int> free;
    for (int t : q.targets)
        if (evidence_value(q, t) < 0 && std::find(free.begin(), free.end(), t) == free.end()) free.push_back(t);
    Table table;
    double ev = 0;
    int r = evidence_table(net, q, free, limit, &table, &ev);
    if (r != 0) return r;
    if (impossible(table, ev)) return QUERY_IMPOSSIBLE;
    ans->atts = q.targets;
    ans->evidence = plain_degree(table, ev);
    // A query attribute that is evidence keeps its value in every row.
    auto full_row = [&](const std::vector<int>& free_row) {
        std::vector<int> row;
        for (int t : q.targets) {
            int v = evidence_value(q, t);
            if (v < 0) v = free_row[static_cast<std::size_t>(std::find(free.begin(), free.end(), t) - free.begin())];
            row.push_back(v);
        }
        return row;
    };
    if (kind == QueryKind::MAP) {
        std::size_t e = argmax(table.values);
        ans->rows.push_back(full_row(row_of(table, e)));
        ans->degrees.push_back(conditioned(table, table.values[e], ev));
        return 0;
    }
    // Rows in the order of the query attributes, the last fastest.
    std::vector<int> doms;
    for (int t : q.targets) doms.push_back(evidence_value(q, t) < 0 ? attribute_value_count(net->nodes[t].att) : 1);
    std::vector<int> a(q.targets.size(), 0);
    for (;;) {
        std::vector<int> free_row(free.size(), 0);
        std::vector<int> row(q.targets.size());
        for (std::size_t j = 0; j < q.targets.size(); j++) {
            int v = evidence_value(q, q.targets[j]);
            row[j] = v >= 0 ? v : a[j];
            if (v < 0) free_row[static_cast<std::size_t>(std::find(free.begin(), free.end(), q.targets[j]) - free.begin())] = a[j];
        }
        std::size_t idx = 0;
        for (std::size_t j = 0; j < free.size(); j++) idx = idx * static_cast<std::size_t>(table.doms[j]) + static_cast<std::size_t>(free_row[j]);
        ans->rows.push_back(row);
        ans->degrees.push_back(conditioned(table, table.values[idx], ev));
        std::size_t j = q.targets.size();
        while (j-- > 0) {
            if (++a[j] < doms[j]) break;
            a[j] = 0;
        }
        if (j == static_cast<std::size_t>(-1)) break;
    }
    return 0;
}

// The most probable explanation: the attributes fixed one at a time, each
// to the value of the largest maximum over the completions of the others.
int answer_mpe(const Network* net, const NetQuery& q, double limit, QueryAnswer* ans)
{
    // The evidence's degree in logarithms, as the best completions below.
    Table total;
    int r = eliminate_to(net, q.evidence_atts, q.evidence_values, {}, false, false, limit, &total);
    if (r != 0) return r;
    double ev = evidence_degree(total);
    if (impossible(total, ev)) return QUERY_IMPOSSIBLE;
    std::vector<int> ev_atts(q.evidence_atts), ev_values(q.evidence_values);
    std::vector<int> row;
    // The maximum over the completions with one attribute fixed is the
    // degree of that value's best completion; fixing the best value of each
    // attribute in turn keeps the overall maximum.
    for (int k = 0; k < net->att_count; k++) {
        if (!net->nodes[k].tree || evidence_value(q, k) >= 0) continue;
        ans->atts.push_back(k);
    }
    double best = ev; // no attribute to choose: the evidence itself
    for (int k : ans->atts) {
        Table t;
        r = eliminate_to(net, ev_atts, ev_values, {k}, true, false, limit, &t);
        if (r != 0) return r;
        std::size_t e = argmax(t.values);
        best = t.values[e];
        row.push_back(static_cast<int>(e));
        ev_atts.push_back(k);
        ev_values.push_back(static_cast<int>(e));
    }
    ans->evidence = plain_degree(total, ev);
    ans->rows.push_back(row);
    ans->degrees.push_back(conditioned(total, best, ev));
    return 0;
}

} // namespace

bool query_parse(const Network* net, const char* text, NetQuery* query, std::string* error, int* column)
{
    QueryScan scan{text};
    *query = NetQuery{};
    std::string word;
    auto fail = [&](const std::string& why, int col) {
        *error = why;
        *column = col;
        return false;
    };
    if (scan.peek() == '\0') return fail("empty query", scan.column());
    // The attributes asked for, up to the bar or the end.
    if (scan.peek() != '|') {
        for (;;) {
            int col = (scan.skip_blanks(), scan.column());
            if (!scan.word(&word, error)) return fail(*error, scan.column());
            int k = network_attribute(net, word, error);
            if (k < 0) return fail(*error, col);
            if (std::find(query->targets.begin(), query->targets.end(), k) != query->targets.end())
                return fail("duplicate attribute '" + word + "'", col);
            query->targets.push_back(k);
            char c = scan.peek();
            if (c == ',') {
                scan.pos++;
                continue;
            }
            if (c == '|' || c == '\0') break;
            return fail(std::string("',' or '|' expected instead of '") + c + "'", scan.column());
        }
    }
    if (scan.peek() == '|') {
        scan.pos++;
        for (;;) {
            int col = (scan.skip_blanks(), scan.column());
            if (!scan.word(&word, error)) return fail(*error, scan.column());
            int k = network_attribute(net, word, error);
            if (k < 0) return fail(*error, col);
            if (std::find(query->evidence_atts.begin(), query->evidence_atts.end(), k) != query->evidence_atts.end())
                return fail("duplicate attribute '" + word + "'", col);
            if (scan.peek() != '=') return fail("'=' expected after '" + word + "'", scan.column());
            scan.pos++;
            int vcol = (scan.skip_blanks(), scan.column());
            std::string value;
            if (!scan.word(&value, error)) return fail(*error, scan.column());
            int id = attribute_find_value(net->nodes[k].att, value.c_str());
            if (id < 0) return fail("unknown value '" + value + "' of attribute '" + word + "'", vcol);
            query->evidence_atts.push_back(k);
            query->evidence_values.push_back(id);
            char c = scan.peek();
            if (c == ',') {
                scan.pos++;
                continue;
            }
            if (c == '\0') break;
            return fail(std::string("',' expected instead of '") + c + "'", scan.column());
        }
    }
    return true;
}

std::string query_text(const Network* net, const NetQuery& query)
{
    std::string out;
    for (std::size_t j = 0; j < query.targets.size(); j++) {
        if (j) out += ", ";
        append_name(&out, net->nodes[query.targets[j]].att->name);
    }
    if (!query.evidence_atts.empty()) out += query.targets.empty() ? "| " : " | ";
    for (std::size_t e = 0; e < query.evidence_atts.size(); e++) {
        if (e) out += ", ";
        const Attribute* att = net->nodes[query.evidence_atts[e]].att;
        append_name(&out, att->name);
        out += '=';
        append_name(&out, attribute_value_name(att, query.evidence_values[e]));
    }
    return out;
}

int net_query(const Network* net, const NetQuery& query, QueryKind kind, double limit, QueryAnswer* answer)
{
    *answer = QueryAnswer{};
    try {
        if (kind == QueryKind::MPE) return answer_mpe(net, query, limit, answer);
        return answer_posterior(net, query, kind, limit, answer);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}
