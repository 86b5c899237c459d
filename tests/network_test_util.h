// Helpers of the network tests: reading a network description from a text
// and capturing the scanner's messages.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "netkit/bif.h"
#include "netkit/network.h"

// One network file read from a text: the domain statements, then the block.
struct ParsedNet {
    AttributeSet* set = nullptr;
    Network* net = nullptr;
    std::string err;    // everything the scanner reported
    int domains = 0;    // result of attset_parse
    int token = 0;      // current token after net_parse
    std::string text;   // its text

    ParsedNet() = default;
    ParsedNet(const ParsedNet&) = delete;
    ParsedNet& operator=(const ParsedNet&) = delete;
    ~ParsedNet()
    {
        net_delete(net);
        if (set) attset_delete(set);
    }

    Attribute* att(const char* name) const { return attset_att(set, attset_find(set, name)); }
    NetNode* node(const char* name) const { return &net->nodes[attset_find(set, name)]; }
    // Sets the instance of a nominal attribute to the named value, or to
    // unknown for a null name.
    void set_value(const char* name, const char* value) const
    {
        Attribute* a = att(name);
        a->inst.n = value ? attribute_find_value(a, value) : NULL_NOMINAL;
    }
};

inline std::string read_stream(std::FILE* f)
{
    std::string s;
    std::fflush(f);
    std::rewind(f);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Reads the domains (all types, at least one required) and then the network
// block with the given flags from text, named "net.txt" in messages.
inline void parse_net(ParsedNet& p, const std::string& text, unsigned flags)
{
    p.set = attset_create("domains", attribute_delete);
    Scanner* scn = scn_create();
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::FILE* err = std::tmpfile();
    scn_open(scn, in, "net.txt");
    scn->errout = err;
    p.domains = attset_parse(p.set, scn, 15, 1);
    if (p.domains == 0) p.net = net_parse(p.set, scn, flags);
    p.token = scn->token;
    p.text = scn->text;
    p.err = read_stream(err);
    scn_delete(scn, 0);
    std::fclose(in);
    std::fclose(err);
}

// Reads a network file from text (BIF or description), named "net.bif".
struct ReadNet {
    AttributeSet* set = nullptr;
    Network* net = nullptr;
    bool bif = false;
    std::string err;

    // With work, the work of reading a BIF file is stored there.
    explicit ReadNet(const std::string& text, BifWork* work = nullptr)
    {
        set = attset_create("domains", attribute_delete);
        Scanner* scn = scn_create();
        std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        std::FILE* errs = std::tmpfile();
        scn_open(scn, in, "net.bif");
        scn->errout = errs;
        bif = bif_recognise(scn);
        if (bif) net = bif_parse(set, scn, set, NET_ANYTYPE, work);
        else if (attset_parse(set, scn, 15, 1) == 0) net = net_parse(set, scn, NET_ANYTYPE);
        err = read_stream(errs);
        scn_delete(scn, 0);
        std::fclose(in);
        std::fclose(errs);
    }
    ReadNet(const ReadNet&) = delete;
    ReadNet& operator=(const ReadNet&) = delete;
    ~ReadNet()
    {
        net_delete(net);
        attset_delete(set);
    }

    Attribute* att(const char* name) const { return attset_att(set, attset_find(set, name)); }
    DistTree* tree(const char* name) const { return net->nodes[attset_find(set, name)].tree; }
    // P(child = value | the parents' values, named in order).
    double prob(const char* child, const char* value, const std::vector<std::pair<const char*, const char*>>& given)
    {
        for (const auto& [name, v] : given) att(name)->inst.n = attribute_find_value(att(name), v);
        att(child)->inst.n = attribute_find_value(att(child), value);
        return dist_eval(tree(child));
    }
};

// A random network over n attributes with 2 or 3 values, each conditioned on
// up to two earlier attributes; zero counts appear now and then.
inline std::string random_net(std::mt19937& rng, int n, bool poss)
{
    std::string text;
    std::vector<int> vals(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        vals[static_cast<std::size_t>(i)] = 2 + static_cast<int>(rng() % 2);
        text += "dom(A" + std::to_string(i) + ") = {";
        for (int v = 0; v < vals[static_cast<std::size_t>(i)]; v++) text += (v ? ", v" : " v") + std::to_string(v);
        text += " };\n";
    }
    text += poss ? "possnet = {\n" : "probnet = {\n";
    for (int i = 0; i < n; i++) {
        std::vector<int> conds;
        for (int k = 0; k < 2 && i > 0; k++) {
            int c = static_cast<int>(rng() % static_cast<unsigned>(i));
            if (std::find(conds.begin(), conds.end(), c) == conds.end()) conds.push_back(c);
        }
        text += std::string(poss ? "poss" : "prob") + "(A" + std::to_string(i);
        for (std::size_t k = 0; k < conds.size(); k++) text += (k ? ", A" : " | A") + std::to_string(conds[k]);
        text += ") = ";
        // One nested table per condition, then the counts.
        std::function<void(std::size_t)> body = [&](std::size_t level) {
            text += "{ ";
            if (level == conds.size()) {
                for (int v = 0; v < vals[static_cast<std::size_t>(i)]; v++) {
                    int c = (rng() % 6 == 0) ? 0 : 1 + static_cast<int>(rng() % 9);
                    text += (v ? ", v" : "v") + std::to_string(v) + ": " + std::to_string(c);
                }
            } else {
                int cv = vals[static_cast<std::size_t>(conds[level])];
                for (int v = 0; v < cv; v++) {
                    text += (v ? ", v" : "v") + std::to_string(v) + ": ";
                    body(level + 1);
                }
            }
            text += " }";
        };
        body(0);
        text += ";\n";
    }
    return text + "};";
}
