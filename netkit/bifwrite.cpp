// Writing a probabilistic network as BIF: one variable block per nominal
// attribute, one probability block per distribution, a row for every
// parent combination (the last parent changing fastest).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netkit/bif.h"
#include "modelkit/output.h"

namespace {

// A name as a BIF word: unchanged unless it holds blanks, the characters
// that stand alone, quotes or comment starts; then in double quotes.
std::string bif_name(const char* name)
{
    bool plain = *name != 0;
    for (const char* p = name; *p && plain; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        plain = c > 0x20 && c != 0x7f && !std::strchr("{}()[],;|\"", c) && !(c == '/' && (p[1] == '/' || p[1] == '*'));
    }
    if (plain) return name;
    std::string text = "\"";
    for (const char* p = name; *p; p++) {
        if (*p == '"' || *p == '\\') text += '\\';
        text += *p;
    }
    return text + "\"";
}

void write_variable(std::FILE* out, const Attribute* att)
{
    int n = attribute_value_count(att);
    std::fprintf(out, "variable %s {\n  type discrete [ %d ] { ", bif_name(att->name).c_str(), n);
    for (int v = 0; v < n; v++)
        std::fprintf(out, "%s%s", v ? ", " : "", bif_name(attribute_value_name(att, v)).c_str());
    std::fputs(" };\n}\n", out);
}

// The probabilities of a leaf (zeros for a combination without one).
void write_probabilities(std::FILE* out, DistNode* leaf, int n)
{
    char number[OUT_NUMBER_SIZE];
    for (int v = 0; v < n; v++) {
        std::fputs(v ? ", " : "", out);
        if (leaf) {
            out_number_text(number, dist_counts(leaf)[v]);
            std::fputs(number, out);
        } else {
            std::fputs("0", out);
        }
    }
    std::fputs(";\n", out);
}

void write_probability(std::FILE* out, const DistTree* tree)
{
    const int k = tree->cond_count;
    const int n = tree->levels[k].count;
    std::fprintf(out, "probability ( %s", bif_name(tree->attribute->name).c_str());
    for (int j = 0; j < k; j++)
        std::fprintf(out, "%s%s", j ? ", " : " | ", bif_name(tree->levels[j].attribute->name).c_str());
    std::fputs(" ) {\n", out);
    if (k == 0) {
        std::fputs("  table ", out);
        write_probabilities(out, dist_root(tree), n);
        std::fputs("}\n", out);
        return;
    }
    // The parents' values as words, made once for all rows.
    std::vector<std::vector<std::string>> words(static_cast<std::size_t>(k));
    for (int j = 0; j < k; j++)
        for (int v = 0; v < tree->levels[j].count; v++)
            words[j].push_back(bif_name(attribute_value_name(tree->levels[j].attribute, v)));
    std::vector<int> values(static_cast<std::size_t>(k), 0);
    for (int j = 0; j < k; j++)
        if (tree->levels[j].count <= 0) values.clear(); // no combinations at all
    while (!values.empty()) {
        DistNode* node = dist_root(tree);
        std::fputs("  (", out);
        for (int j = 0; j < k; j++) {
            if (j) std::fputs(", ", out);
            std::fputs(words[j][values[j]].c_str(), out);
            if (node) node = dist_children(node)[values[j]];
        }
        std::fputs(") ", out);
        write_probabilities(out, node, n);
        int j = k - 1;
        while (j >= 0 && ++values[j] >= tree->levels[j].count) values[j--] = 0;
        if (j < 0) values.clear();
    }
    std::fputs("}\n", out);
}

} // namespace

int bif_write(std::FILE* out, Network* net, const char* name)
{
    if (net->type != 0) return -1;
    std::string title = name; // not read back: a line end becomes a blank
    std::replace(title.begin(), title.end(), '\n', ' ');
    std::fprintf(out, "network %s {\n}\n", bif_name(title.c_str()).c_str());
    for (int i = 0; i < net->att_count; i++)
        if (net->nodes[i].att->type == ATT_NOMINAL) write_variable(out, net->nodes[i].att);
    for (int i = 0; i < net->att_count; i++)
        if (net->nodes[i].tree) write_probability(out, net->nodes[i].tree);
    return 0;
}

double bif_row_words(const Network* net)
{
    double words = 0;
    for (int i = 0; i < net->att_count; i++) {
        const DistTree* tree = net->nodes[i].tree;
        if (!tree) continue;
        double rows = 1;
        for (int j = 0; j < tree->cond_count; j++) rows *= tree->levels[j].count;
        words += rows * (tree->cond_count + tree->levels[tree->cond_count].count);
    }
    return words;
}
