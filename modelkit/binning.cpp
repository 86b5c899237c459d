// Binning of numeric columns: the bounds of the bins from the values and
// their weights, the names of the bins, and the attribute's new domain.
#include "modelkit/binning.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace {

// A finite number making up the whole text, or false.
bool read_number(const char* text, const char** end, double* value)
{
    char* stop = nullptr;
    errno = 0;
    *value = std::strtod(text, &stop);
    if (stop == text || errno == ERANGE || !std::isfinite(*value)) return false;
    *end = stop;
    return true;
}

bool read_count(const char* text, const char** end, int* count)
{
    char* stop = nullptr;
    errno = 0;
    long n = std::strtol(text, &stop, 10);
    if (stop == text || errno || n < 1 || n > 1000000 || *text == '+' || *text == '-' || *text == ' ') return false;
    *count = static_cast<int>(n);
    *end = stop;
    return true;
}

// One distinct value of an attribute: its number, weight and value id.
struct Value {
    double number;
    double weight;
    int id;
};

// A bound as a bin's name shows it: six significant digits, more where the
// neighbouring bound would read the same.
std::string bound_text(double v, const std::string& before)
{
    char text[40];
    for (int digits = 6; digits <= 17; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (before != text) break;
    }
    return text;
}

// The bins of one attribute: their lower bounds (and the upper bound of
// the last), and for each sorted value its bin.
struct Bins {
    std::vector<double> lower;    // the lower bound of each bin
    double top = 0;               // the upper bound of the last bin
    bool below = false, above = false; // edges: the open bins before e0 and after ek
    std::vector<int> of_value;    // by position in the sorted values
};

void frequency_bins(const std::vector<Value>& values, int n, Bins* bins)
{
    double total = 0;
    for (const Value& v : values) total += v.weight;
    const double share = total / n;
    double sum = 0, next = share; // the weight at which the current bin is full
    bins->lower.push_back(values[0].number);
    for (std::size_t i = 0; i < values.size(); i++) {
        bins->of_value.push_back(static_cast<int>(bins->lower.size()) - 1);
        sum += values[i].weight;
        if (i + 1 < values.size() && sum >= next && static_cast<int>(bins->lower.size()) < n) {
            bins->lower.push_back(values[i + 1].number);
            while (sum >= next && next < total) next += share; // a frequent value may fill several shares
        }
    }
    bins->top = values.back().number;
}

// Bins by fixed bounds; those without values are taken out afterwards.
void bounded_bins(const std::vector<Value>& values, const std::vector<double>& edges, bool open_ends, Bins* bins)
{
    const std::size_t k = edges.size() - 1; // bins between the edges
    for (const Value& v : values) {
        // The bin of [edges[j], edges[j+1]), the last one closed; with open
        // ends bin 0 is (-inf, e0) and bin k + 1 (ek, inf).
        std::size_t j = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v.number) - edges.begin());
        int bin;
        if (j == 0) bin = 0;                                     // below e0
        else if (j > k && v.number > edges[k]) bin = static_cast<int>(k) + 1; // above ek
        else bin = static_cast<int>(j > k ? k : j);              // 1 .. k
        if (!open_ends) bin = bin < 1 ? 1 : bin; // width bins: the values lie within
        bins->of_value.push_back(bin);
    }
    bins->lower.assign(edges.begin(), edges.end()); // bin j (1 .. k) starts at edges[j-1]
}

} // namespace

bool bin_parse(const char* text, BinRule* rule)
{
    *rule = BinRule{};
    const char* end = nullptr;
    int count = 0;
    if (read_count(text, &end, &count) && (*end == '\0' || std::string(end) == ":width")) {
        rule->kind = *end ? BIN_WIDTH : BIN_FREQUENCY;
        rule->count = count;
        return true;
    }
    const char* p = text;
    for (;;) {
        double v;
        if (*p == ' ' || !read_number(p, &end, &v)) return false;
        if (!rule->edges.empty() && !(v > rule->edges.back())) return false;
        rule->edges.push_back(v);
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    if (rule->edges.size() < 2) return false;
    rule->kind = BIN_EDGES;
    rule->count = static_cast<int>(rule->edges.size()) - 1;
    return true;
}

int table_bin_numeric(TupleTable* table, const BinRule& rule, const std::vector<char>& candidate,
                      std::vector<std::pair<int, std::vector<std::string>>>* binned)
{
    AttributeSet* set = table->set;
    int done = 0;
    try {
        for (int a = 0; a < attset_count(set); a++) {
            Attribute* att = attset_att(set, a);
            const int m = attribute_value_count(att);
            if (static_cast<std::size_t>(a) >= candidate.size() || !candidate[static_cast<std::size_t>(a)] ||
                att->type != ATT_NOMINAL || m <= rule.count)
                continue;
            std::vector<Value> values(static_cast<std::size_t>(m));
            bool numeric = true;
            for (int id = 0; id < m && numeric; id++) {
                const char* end = nullptr;
                numeric = read_number(attribute_value_name(att, id), &end, &values[static_cast<std::size_t>(id)].number) &&
                          *end == '\0';
                values[static_cast<std::size_t>(id)].id = id;
                values[static_cast<std::size_t>(id)].weight = 0;
            }
            if (!numeric) continue;
            for (int t = 0; t < table_count(table); t++) {
                const Tuple* tuple = table_tuple(table, t);
                const int v = tuple->values[a].n;
                if (v >= 0 && v < m) values[static_cast<std::size_t>(v)].weight += tuple->weight;
            }
            std::sort(values.begin(), values.end(), [](const Value& x, const Value& y) { return x.number < y.number; });
            Bins bins;
            if (rule.kind == BIN_FREQUENCY) {
                frequency_bins(values, rule.count, &bins);
            } else if (rule.kind == BIN_WIDTH) {
                const double low = values.front().number, high = values.back().number;
                std::vector<double> edges;
                for (int j = 0; j <= rule.count; j++)
                    edges.push_back(j == rule.count ? high : low + (high - low) * j / rule.count);
                bounded_bins(values, edges, false, &bins);
            } else {
                bounded_bins(values, rule.edges, true, &bins);
            }
            // The names of the bins that hold values, in increasing order.
            std::vector<int> used_bins;
            for (int b : bins.of_value)
                if (used_bins.empty() || used_bins.back() != b) used_bins.push_back(b);
            std::vector<std::string> names;
            std::vector<int> new_id(bins.of_value.size() + bins.lower.size() + 2, -1);
            std::string last_bound;
            for (int b : used_bins) {
                std::string name;
                if (rule.kind == BIN_FREQUENCY) {
                    const std::size_t i = static_cast<std::size_t>(b);
                    std::string low = bound_text(bins.lower[i], last_bound);
                    const bool last = i + 1 == bins.lower.size();
                    std::string high = bound_text(last ? bins.top : bins.lower[i + 1], low);
                    name = "[" + low + "," + high + (last ? "]" : ")");
                    last_bound = low;
                } else {
                    const std::size_t k = bins.lower.size() - 1;
                    const std::size_t j = static_cast<std::size_t>(b);
                    if (j == 0) name = "(-inf," + bound_text(bins.lower[0], "") + ")";
                    else if (j > k) name = "(" + bound_text(bins.lower[k], "") + ",inf)";
                    else {
                        std::string low = bound_text(bins.lower[j - 1], last_bound);
                        name = "[" + low + "," + bound_text(bins.lower[j], low) + (j == k ? "]" : ")");
                        last_bound = low;
                    }
                }
                new_id[static_cast<std::size_t>(b)] = static_cast<int>(names.size());
                names.push_back(name);
            }
            std::vector<int> map(static_cast<std::size_t>(m), -1);
            for (std::size_t i = 0; i < values.size(); i++)
                map[static_cast<std::size_t>(values[i].id)] = new_id[static_cast<std::size_t>(bins.of_value[i])];
            // The new domain: a fresh attribute's values change places with the old ones.
            std::unique_ptr<Attribute, void (*)(Attribute*)> fresh(attribute_create(att->name, ATT_NOMINAL),
                                                                   attribute_delete);
            if (!fresh) return ERR_NO_MEMORY;
            for (const std::string& name : names)
                if (attribute_add_value(fresh.get(), name.c_str(), 0) < 0) return ERR_NO_MEMORY;
            std::swap(att->vals, fresh->vals);
            std::swap(att->valcnt, fresh->valcnt);
            std::swap(att->valcap, fresh->valcap);
            std::swap(att->min, fresh->min);
            std::swap(att->max, fresh->max);
            fresh.reset();
            att->inst.n = NULL_NOMINAL;
            for (int t = 0; t < table_count(table); t++) {
                Tuple* tuple = table_tuple(table, t);
                const int v = tuple->values[a].n;
                if (v >= 0 && v < m) tuple->values[a].n = map[static_cast<std::size_t>(v)];
            }
            binned->emplace_back(a, std::move(names));
            done++;
        }
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    return done;
}
