// Graphviz DOT output of networks and of network comparisons.
#include "netkit/dot.h"

#include <cstring>
#include <string>

namespace {

// A DOT identifier: the text in double quotes, with quotes and backslashes
// escaped (a backslash would start a label escape otherwise) and line ends
// written as the label escapes \n and \r, so that the identifiers of
// different names differ and a node's label shows its name's lines.
std::string dot_id(const char* text)
{
    std::string id = "\"";
    for (const char* p = text; *p; p++) {
        if (*p == '\n') id += "\\n";
        else if (*p == '\r') id += "\\r";
        else if (*p == '"' || *p == '\\') (id += '\\') += *p;
        else id += *p;
    }
    return id + "\"";
}

void write_head(std::FILE* out, const char* name)
{
    std::fprintf(out, "digraph %s {\n", dot_id(name).c_str());
    std::fputs("  node [shape=ellipse, fontname=\"Helvetica\"];\n", out);
    std::fputs("  edge [color=\"#404040\"];\n", out);
}

void write_nodes(std::FILE* out, const Network* net)
{
    for (int i = 0; i < net->att_count; i++) std::fprintf(out, "  %s;\n", dot_id(net->nodes[i].att->name).c_str());
}

// The attributes of an edge of each kind (also used in the legend).
const char* edge_style(EdgeKind kind)
{
    switch (kind) {
    case EdgeKind::ADDITIONAL: return "color=\"#1f5fbf\", penwidth=2.5";
    case EdgeKind::MISSING: return "color=\"#c02020\", style=dashed";
    case EdgeKind::REVERSED: return "color=\"#e08000\", penwidth=2.5, dir=both, arrowtail=onormal";
    case EdgeKind::COMMON: break;
    }
    return "color=\"#404040\"";
}

const char* edge_class(EdgeKind kind)
{
    switch (kind) {
    case EdgeKind::ADDITIONAL: return "additional";
    case EdgeKind::MISSING: return "missing";
    case EdgeKind::REVERSED: return "reversed";
    case EdgeKind::COMMON: break;
    }
    return "common";
}

struct EdgeWriter {
    std::FILE* out;
    const Network* net;
};

void write_edge(EdgeKind kind, int from, int to, void* data)
{
    const EdgeWriter* w = static_cast<const EdgeWriter*>(data);
    std::fprintf(w->out, "  %s -> %s [class=%s, %s];\n", dot_id(w->net->nodes[from].att->name).c_str(),
                 dot_id(w->net->nodes[to].att->name).c_str(), edge_class(kind), edge_style(kind));
}

// The prefix of the legend's node names: "legend", with as many "_" added
// as it takes for no attribute's name to start with it.
std::string legend_prefix(const Network* net)
{
    std::string prefix = "legend";
    for (bool clash = true; clash;) {
        clash = false;
        for (int i = 0; i < net->att_count && !clash; i++)
            clash = std::strncmp(net->nodes[i].att->name, prefix.c_str(), prefix.size()) == 0;
        if (clash) prefix += '_';
    }
    return prefix;
}

// The legend: a box of sample edges, one per kind, with their numbers.
void write_legend(std::FILE* out, const Network* net, const char* ref_name, const EdgeCounts& c)
{
    struct Entry {
        EdgeKind kind;
        const char* text;
        int count;
    } entries[] = {
        {EdgeKind::COMMON, "common", c.common},
        {EdgeKind::ADDITIONAL, "additional (network only)", c.additional},
        {EdgeKind::MISSING, "missing (reference only)", c.missing},
        {EdgeKind::REVERSED, "reversed (network's direction)", c.reversed},
    };
    const std::string p = legend_prefix(net);
    const char* id = p.c_str();
    std::fputs("  subgraph cluster_legend {\n", out);
    std::fprintf(out, "    label=%s;\n", dot_id(("compared with " + std::string(ref_name)).c_str()).c_str());
    std::fputs("    fontname=\"Helvetica\"; style=rounded; color=\"#a0a0a0\";\n", out);
    std::fputs("    node [shape=plaintext, fontname=\"Helvetica\", label=\"\", width=0.1, height=0.1];\n", out);
    // Each sample edge runs across its line, the lines stacked by
    // invisible edges between their starts.
    for (int i = 0; i < 4; i++) {
        std::fprintf(out, "    { rank=same; %s_from_%d [width=0.9]; %s_to_%d [label=\"%s: %d\"]; }\n", id, i, id, i,
                     entries[i].text, entries[i].count);
        std::fprintf(out, "    %s_from_%d -> %s_to_%d [class=legend, tailclip=false, %s];\n", id, i, id, i,
                     edge_style(entries[i].kind));
        if (i > 0) std::fprintf(out, "    %s_from_%d -> %s_from_%d [style=invis];\n", id, i - 1, id, i);
    }
    std::fputs("  }\n", out);
}

} // namespace

void dot_write_network(std::FILE* out, const Network* net, const char* name)
{
    write_head(out, name);
    write_nodes(out, net);
    for (int k = 0; k < net->att_count; k++) {
        const DistTree* tree = net->nodes[k].tree;
        for (int j = 0; tree && j < tree->cond_count; j++) {
            std::fprintf(out, "  %s -> %s;\n", dot_id(tree->levels[j].attribute->name).c_str(),
                         dot_id(net->nodes[k].att->name).c_str());
        }
    }
    std::fputs("}\n", out);
}

int dot_write_comparison(std::FILE* out, const Network* net, const Network* ref, const char* name,
                         const char* ref_name, EdgeCounts* counts)
{
    write_head(out, name);
    write_nodes(out, net);
    EdgeWriter w{out, net};
    *counts = EdgeCounts{};
    if (net_compare(net, ref, counts, write_edge, &w) < 0) return ERR_NO_MEMORY;
    write_legend(out, net, ref_name, *counts);
    std::fputs("}\n", out);
    return 0;
}
