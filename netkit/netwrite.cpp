// Writing networks in the description language.
#include "netkit/netwrite.h"

#include <cfloat>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "modelkit/output.h"

namespace {

// Turns a network into text of the description language and tells beforehand whether a format can
// hold it. net_write prints a domain statement for each attribute, then one block in which every
// distribution tree is walked by a TreeWriter made for that tree alone. Names and numbers pass
// through net_name_text and net_number_text on the way out. net_write does not run
// net_write_check, so a caller that cares about faults has to ask first.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether text reads as one name token unquoted: a letter or underscore,
// then letters, digits, underscores, points and signs.
bool is_plain_name(const char* text)
{
    // An empty text fails here, since its first character is the terminator, and so ends up
    // quoted.
    if (!is_letter(static_cast<unsigned char>(text[0]))) return false;
    for (const char* p = text + 1; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!is_letter(c) && !is_digit(c) && c != '.' && c != '+' && c != '-') return false;
    }
    return true;
}

// Whether text reads as one number token: digits, an optional fraction and
// an optional exponent.
bool is_plain_number(const char* text)
{
    const char* p = text;
    // Signs and points cannot lead, so "-1" and ".5" are quoted as names, while "1." passes.
    if (!is_digit(static_cast<unsigned char>(*p))) return false;
    while (is_digit(static_cast<unsigned char>(*p))) p++;
    if (*p == '.') {
        p++;
        while (is_digit(static_cast<unsigned char>(*p))) p++;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!is_digit(static_cast<unsigned char>(*p))) return false;
        while (is_digit(static_cast<unsigned char>(*p))) p++;
    }
    // Anything left over disqualifies the text: "12ab" stops at the a and is quoted.
    return *p == 0;
}

// Writes one distribution tree as the block of a distribution statement.
class TreeWriter {
public:
    // The extra path entry keeps the vector non-empty for a tree without conditions. Making a
    // writer changes the tree, as its parameter and path counts are renewed; block relies on the
    // latter to spot shared nodes.
    TreeWriter(std::FILE* out, DistTree* tree) : out_(out), tree_(tree), path_(tree->cond_count + 1, 0)
    {
        tree->param_count = 0; // recomputed with the path counts of the nodes
        dist_param_count(tree);
    }

    void write()
    {
        DistNode* root = dist_root(tree_);
        if (!root) std::fputs("{}", out_);
        else block(root, 0, 1);
    }

private:
    // Depth 1 gives 4 spaces, one step inside the statements of the network block, which stand at
    // 2.
    void indent(int depth) { std::fprintf(out_, "\n%*s", 2 * depth + 2, ""); }

    void leaf(DistNode* node)
    {
        // The level after the last condition belongs to the described attribute itself, so its
        // values label the counts. The counts are written as stored, without normalising.
        const DistLevel& lvl = tree_->levels[tree_->cond_count];
        auto* counts = dist_counts(node);
        std::fputs("{ ", out_);
        for (int v = 0; v < lvl.count; v++) {
            std::fprintf(out_, "%s%s: %s", v ? ", " : "", net_name_text(attribute_value_name(lvl.attribute, v)).c_str(),
                         net_number_text(counts[v]).c_str());
        }
        std::fputs(" }", out_);
    }

    // A reference to the path on which a shared node was written first.
    void reference(const std::vector<int>& path, int level)
    {
        std::fputs("-> (", out_);
        for (int j = 0; j < level; j++) {
            std::fprintf(out_, "%s%s", j ? ", " : "",
                         net_name_text(attribute_value_name(tree_->levels[j].attribute, path[j])).c_str());
        }
        std::fputs(")", out_);
    }

    // The block of a node of the given level.
    void block(DistNode* node, int level, int depth)
    {
        if (level == tree_->cond_count) {
            leaf(node);
            return;
        }
        const DistLevel& lvl = tree_->levels[level];
        std::fputs("{", out_);
        // The separator cannot depend on v as in leaf, because value 0 may have no child and be
        // skipped.
        bool first = true;
        for (int v = 0; v < lvl.count; v++) {
            DistNode* child = dist_children(node)[v];
            if (!child) continue;
            std::fputs(first ? "" : ",", out_);
            first = false;
            indent(depth);
            std::fprintf(out_, "%s: ", net_name_text(attribute_value_name(lvl.attribute, v)).c_str());
            // Entries beyond this level may be left from an earlier branch; only the first level +
            // 1 are ever copied.
            path_[level] = v;
            if (child->paths > 1) {
                // The first visit stores the path and writes the node in full; later visits find
                // the entry and write only the reference. If the first condition's values a1 and
                // a2 share a node, a2 comes out as "a2: -> (a1)".
                auto [it, added] = written_.try_emplace(child, path_.begin(), path_.begin() + level + 1);
                if (!added) {
                    reference(it->second, level + 1);
                    continue;
                }
            }
            block(child, level + 1, depth + 1);
        }
        std::fputs(" }", out_);
    }

    std::FILE* out_;
    DistTree* tree_;
    std::vector<int> path_;
    // Shared nodes already written, each with the condition values that led to it first.
    std::unordered_map<const DistNode*, std::vector<int>> written_;
};

void write_domain(std::FILE* out, const Attribute* att)
{
    std::fprintf(out, "dom(%s) = ", net_name_text(att->name).c_str());
    if (att->type == ATT_INTEGER) {
        std::fputs("ZZ;\n", out);
    } else if (att->type == ATT_REAL) {
        std::fputs("IR;\n", out);
    } else {
        std::fputs("{ ", out);
        for (int v = 0; v < attribute_value_count(att); v++)
            std::fprintf(out, "%s%s", v ? ", " : "", net_name_text(attribute_value_name(att, v)).c_str());
        std::fputs(" };\n", out);
    }
}

} // namespace

std::string net_number_text(double x)
{
    char buf[OUT_NUMBER_SIZE];
    return std::string(buf, static_cast<std::size_t>(out_number_text(buf, x)));
}

std::string net_name_text(const char* name)
{
    if (is_plain_name(name) || is_plain_number(name)) return name;
    std::string text = "\"";
    for (const char* p = name; *p; p++) {
        // Through a signed char, bytes from 0x80 up would be negative and be taken for control
        // characters; unsigned, they are copied unchanged, so UTF-8 names survive.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Four characters and the terminator, as in \x0a for a line feed.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            text += esc;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

void net_write(std::FILE* out, Network* net)
{
    for (int i = 0; i < net->att_count; i++) write_domain(out, net->nodes[i].att);
    std::fprintf(out, "\n%s = {\n", net->type ? "possnet" : "probnet");
    // A negative total means none was given, so the statement is left out.
    if (net->type && net->total >= 0) std::fprintf(out, "  tplcnt = %s;\n", net_number_text(net->total).c_str());
    // Statements follow the attribute order, not the evaluation order, so a node can precede its
    // conditions.
    for (int i = 0; i < net->att_count; i++) {
        DistTree* tree = net->nodes[i].tree;
        if (!tree) continue;
        std::fprintf(out, "  %s(%s", net->type ? "poss" : "prob", net_name_text(tree->attribute->name).c_str());
        // The first condition brings the bar: "prob(C | A, B)" with two conditions, "prob(C)" with
        // none.
        for (int j = 0; j < tree->cond_count; j++)
            std::fprintf(out, "%s%s", j ? ", " : " | ", net_name_text(tree->levels[j].attribute->name).c_str());
        std::fputs(") = ", out);
        TreeWriter(out, tree).write();
        std::fputs(";\n", out);
    }
    std::fputs("};\n", out);
}

namespace {

// Whether a count of the tree lies outside [0, largest]; the first such
// into *number.
bool number_fault(const DistTree* tree, double largest, double* number)
{
    const DistLevel& lvl = tree->levels[tree->cond_count];
    // The leaves are taken from their level's list rather than by descending the tree, so sharing
    // causes no repeated checks.
    for (const DistNode* leaf = lvl.nodes; leaf; leaf = leaf->next) {
        const double* counts = dist_counts(const_cast<DistNode*>(leaf));
        for (int v = 0; v < lvl.count; v++) {
            // Written as a negated range test so that NaN, for which every comparison is false,
            // counts as a fault too.
            if (!(counts[v] >= 0 && counts[v] <= largest)) {
                *number = counts[v];
                return true;
            }
        }
    }
    return false;
}

} // namespace

NetWriteFault net_write_check(const Network* net, NetFormat format)
{
    NetWriteFault fault;
    if (format == NetFormat::DOT) return fault;
    const bool bif = format == NetFormat::BIF; // which holds probabilistic networks only
    // A negative total passes as not given, whereas 0 and infinity are faults.
    if (!bif && net->type != 0 && net->total >= 0 && !(net->total > 0 && net->total <= DBL_MAX)) {
        fault.kind = NetWriteFault::TOTAL;
        fault.number = net->total;
        return fault;
    }
    for (int i = 0; i < net->att_count; i++) {
        const Attribute* att = net->nodes[i].att;
        if (bif && att->type == ATT_NOMINAL) {
            if (attribute_value_count(att) == 0) {
                fault.kind = NetWriteFault::NO_VALUES;
                fault.name = att->name;
                return fault;
            }
            // Index -1 stands for the attribute's own name, so one loop tests it and then every
            // value.
            for (int v = -1; v < attribute_value_count(att); v++) {
                const char* name = (v < 0) ? att->name : attribute_value_name(att, v);
                if (std::strchr(name, '\n')) {
                    fault.kind = NetWriteFault::NAME;
                    // The fault only points at the name, so it must not outlive the network's
                    // attributes.
                    fault.name = name;
                    return fault;
                }
            }
        }
        const DistTree* tree = net->nodes[i].tree;
        // The bound follows the tree's own type, and number_fault stores the offending count
        // directly in the result.
        if (tree && number_fault(tree, tree->type == 0 ? DIST_MAX_COUNT : DBL_MAX, &fault.number)) {
            fault.kind = NetWriteFault::NUMBER;
            fault.name = att->name;
            return fault;
        }
    }
    return fault;
}
