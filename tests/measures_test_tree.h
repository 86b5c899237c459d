// Query trees for the measure tests, built by hand: an optional condition
// level C, then B, then the leaf level A, with nodes allocated exactly as
// large as their level needs so that stray reads show under the sanitizers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modelkit/measures.h"

// One contingency table of a condition instance: rows by value of B, each row
// holding one degree per value of A; an empty row is a missing row.
using Table = std::vector<std::vector<double>>;

class HandTree {
public:
    // Without conditions (cond_values 0) the only instance is the root;
    // otherwise the root is a C node with cond_values children.
    HandTree(int type, int nB, int nA, int cond_values = 0) : nB_(nB), nA_(nA)
    {
        tree_.type = type;
        tree_.cond_count = cond_values > 0 ? 2 : 1;
        tree_.capacity = tree_.cond_count;
        tree_.levels = levels_;
        int l = 0;
        if (cond_values > 0) make_level(levels_[l++], cond_values, 0);
        make_level(levels_[l++], nB, 0);
        make_level(levels_[l], nA, -1);
        if (cond_values > 0) root_ = new_node(levels_[0], sizeof(DistNode*));
    }
    HandTree(const HandTree&) = delete;
    HandTree& operator=(const HandTree&) = delete;
    ~HandTree()
    {
        for (int l = 0; l <= tree_.cond_count; ++l) {
            for (DistNode* n = levels_[l].nodes; n;) {
                DistNode* next = n->next;
                std::free(n);
                n = next;
            }
        }
    }

    // Adds the instance for condition value c (ignored without conditions).
    DistNode* add_instance(const Table& rows, int c = 0)
    {
        DistLevel& b = levels_[tree_.cond_count - 1];
        DistNode* node = new_node(b, sizeof(DistNode*));
        if (root_) dist_children(root_)[c] = node;
        for (int r = 0; r < nB_ && r < static_cast<int>(rows.size()); ++r) {
            if (rows[r].empty()) continue;
            DistNode* leaf = new_node(levels_[tree_.cond_count], sizeof(double));
            dist_children(node)[r] = leaf;
            for (int a = 0; a < nA_ && a < static_cast<int>(rows[r].size()); ++a) {
                dist_counts(leaf)[a] = rows[r][a];
                leaf->total += rows[r][a];
            }
        }
        return node;
    }

    DistTree* tree() { return &tree_; }
    DistLevel* blevel() { return &levels_[tree_.cond_count - 1]; }
    DistLevel* alevel() { return &levels_[tree_.cond_count]; }
    int nB() const { return nB_; }
    int nA() const { return nA_; }

private:
    void make_level(DistLevel& level, int count, int value)
    {
        level.count = count;
        level.value = value;
    }
    DistNode* new_node(DistLevel& level, std::size_t entry)
    {
        auto* node = static_cast<DistNode*>(std::calloc(1, sizeof(DistNode) + level.count * entry));
        node->next = level.nodes;
        level.nodes = node;
        return node;
    }

    DistTree tree_{};
    DistLevel levels_[3]{};
    DistNode* root_ = nullptr;
    int nB_, nA_;
};

// The condition instance of a node of a hand tree, with marginal and working
// buffers of exactly the instance's sizes.
class HandInstance {
public:
    HandInstance(const HandTree& t, DistNode* node) : rows(t.nB()), mB(t.nB()), mA(t.nA()), work(t.nA())
    {
        for (int b = 0; b < t.nB(); ++b) {
            DistNode* row = dist_children(node)[b];
            rows[b] = row ? dist_counts(row) : nullptr;
        }
        in = {rows.data(), t.nB(), t.nA(), mB.data(), mA.data(), work.data(), 0.0};
    }
    std::vector<const double*> rows;
    std::vector<double> mB, mA, work;
    MeasureInstance in;
};

// Builds the one-instance tree of a table (nB = rows, nA = longest row).
inline double eval_table(int type, const Table& rows, int code, double exponent = 2.0)
{
    std::size_t nA = 0;
    for (const auto& r : rows) nA = r.size() > nA ? r.size() : nA;
    HandTree t(type, static_cast<int>(rows.size()), static_cast<int>(nA));
    t.add_instance(rows);
    return measure_eval(t.tree(), code, &exponent);
}

// A value as the program prints it.
inline std::string g6(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
