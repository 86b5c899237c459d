// Forward sampling. The generator is a 64-bit Mersenne twister, whose
// sequence the language fixes, and a uniform number is taken from its top
// 53 bits, so a seed gives the same records everywhere.
#include "netkit/sample.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

// Whether a name can be a field of a table file read with the default
// character classes: not empty, no separators or blanks, not only null
// value characters, no comment character at the start.
bool is_field(const char* name)
{
    if (!*name || *name == '#') return false;
    bool only_nulls = true;
    for (const char* p = name; *p; p++) {
        if (std::strchr(" \t\r\n,", *p)) return false;
        if (*p != '?' && *p != '*') only_nulls = false;
    }
    return !only_nulls;
}

// Whether a name can be a field of a CSV table: not empty and not only
// null value characters (quoting carries the rest).
bool is_csv_field(const char* name)
{
    return name[std::strspn(name, "?*")] != '\0';
}

// Appends a field of a CSV record: in double quotes (a quote doubled) when
// it holds a comma, a quote or a line end, or begins or ends with a blank.
void append_csv(std::string* buffer, const char* text)
{
    const std::size_t n = std::strlen(text);
    const bool quoted = std::strpbrk(text, ",\"\r\n") || (n > 0 && (std::strchr(" \t", text[0]) ||
                                                                   std::strchr(" \t", text[n - 1])));
    if (!quoted) {
        buffer->append(text, n);
        return;
    }
    *buffer += '"';
    for (const char* p = text; *p; p++) {
        if (*p == '"') *buffer += '"';
        *buffer += *p;
    }
    *buffer += '"';
}

// Appends a field (null: unknown) with its separator (after the first).
void append_field(std::string* buffer, int i, const char* text, bool csv)
{
    if (i) *buffer += csv ? ',' : ' ';
    if (!csv) *buffer += text ? text : "?";
    else if (text) append_csv(buffer, text);
}

// A uniform number in [0, 1).
double uniform(std::mt19937_64& rng)
{
    return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0);
}

// The leaf of a tree for the values drawn so far, or null.
DistNode* leaf_of(const DistTree* tree, const int* drawn)
{
    DistNode* node = dist_root(tree);
    for (int j = 0; node && j < tree->cond_count; j++) node = dist_children(node)[drawn[tree->levels[j].attribute->index]];
    return node;
}

// Draws a value of a leaf's distribution (counts divided by their sum);
// -1 when the leaf has no positive count.
int draw(const DistNode* leaf, int n, std::mt19937_64& rng)
{
    auto* counts = dist_counts(const_cast<DistNode*>(leaf));
    double total = 0;
    for (int v = 0; v < n; v++)
        if (counts[v] > 0) total += counts[v];
    if (!(total > 0)) return -1;
    double u = uniform(rng) * total;
    int last = -1;
    for (int v = 0; v < n; v++) {
        if (!(counts[v] > 0)) continue;
        last = v;
        u -= counts[v];
        if (u < 0) return v;
    }
    return last; // rounding left u at or above the last positive count
}

} // namespace

bool sample_check(Network* net, SampleProblem* problem, bool csv)
{
    auto writable = [csv](const char* name) { return csv ? is_csv_field(name) : is_field(name); };
    *problem = SampleProblem{};
    if (net->type != 0) {
        problem->code = SAMPLE_POSSIBILISTIC;
        return false;
    }
    if (net_sort(net) < 0) {
        problem->code = SAMPLE_LOOP;
        return false;
    }
    for (int i = 0; i < net->att_count; i++) {
        const Attribute* att = net->nodes[i].att;
        if (!writable(att->name)) *problem = {SAMPLE_NOT_WRITABLE, att->name, nullptr};
        for (int v = 0; !problem->code && net->nodes[i].tree && v < attribute_value_count(att); v++)
            if (!writable(attribute_value_name(att, v))) *problem = {SAMPLE_NOT_WRITABLE, att->name, attribute_value_name(att, v)};
        if (problem->code) return false;
    }
    return true;
}

int sample_write(std::FILE* out, Network* net, const SampleSettings& settings, SampleProblem* problem)
{
    *problem = SampleProblem{};
    const int n = net->att_count;
    std::mt19937_64 rng(settings.seed);
    std::vector<int> drawn(static_cast<std::size_t>(n), -1);
    std::string buffer;
    for (int i = 0; i < n; i++) append_field(&buffer, i, net->nodes[i].att->name, settings.csv);
    buffer += '\n';
    for (long long r = 0; r < settings.count; r++) {
        for (int k = 0; k < n; k++) {
            int i = net->order[k];
            const DistTree* tree = net->nodes[i].tree;
            if (!tree) continue;
            const DistNode* leaf = leaf_of(tree, drawn.data());
            int v = leaf ? draw(leaf, tree->levels[tree->cond_count].count, rng) : -1;
            if (v < 0) {
                *problem = {SAMPLE_NO_DISTRIBUTION, net->nodes[i].att->name, nullptr};
                return -1;
            }
            drawn[i] = v;
        }
        for (int i = 0; i < n; i++) {
            bool hidden = settings.unknown > 0 && uniform(rng) < settings.unknown;
            const NetNode& node = net->nodes[i];
            append_field(&buffer, i, (hidden || !node.tree) ? nullptr : attribute_value_name(node.att, drawn[i]),
                         settings.csv);
        }
        buffer += '\n';
        if (buffer.size() >= 65536) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
            if (std::ferror(out)) return 0; // a failed write ends the drawing
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    return 0;
}
