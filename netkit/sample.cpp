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

bool sample_check(Network* net, SampleProblem* problem)
{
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
        if (!is_field(att->name)) *problem = {SAMPLE_NOT_WRITABLE, att->name, nullptr};
        for (int v = 0; !problem->code && net->nodes[i].tree && v < attribute_value_count(att); v++)
            if (!is_field(attribute_value_name(att, v))) *problem = {SAMPLE_NOT_WRITABLE, att->name, attribute_value_name(att, v)};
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
    for (int i = 0; i < n; i++) {
        buffer += i ? " " : "";
        buffer += net->nodes[i].att->name;
    }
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
            buffer += i ? " " : "";
            bool hidden = settings.unknown > 0 && uniform(rng) < settings.unknown;
            const NetNode& node = net->nodes[i];
            buffer += (hidden || !node.tree) ? "?" : attribute_value_name(node.att, drawn[i]);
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
