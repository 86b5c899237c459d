// The queries of a domain file counted from a weighted table as depmeter
// counts them: the table read and reduced, every tuple from the last to the
// first added to every query tree; for comparing the programs' output with
// the results computed here.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/disttree.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"
#include "modelkit/tuples.h"

class CountedQueries {
public:
    // field_seps: the table's field separators (null: the default);
    // weighted: every record ends with its weight; dist_flags: DIST_POSS for
    // possibilistic trees; spread: dist_add's.
    CountedQueries(const std::string& dom, const std::string& tab, const char* field_seps = nullptr,
                   bool weighted = true, int dist_flags = 0, int spread = 0)
    {
        set_ = attset_create("domains", attribute_delete);
        Scanner* scn = scn_create();
        EXPECT_EQ(scn_open(scn, nullptr, dom.c_str()), 0) << dom;
        EXPECT_EQ(attset_parse(set_, scn, 15, 1), 0) << dom;
        while (scn->token != TOK_EOF) {
            DistTree* tree = dist_parse(set_, scn, DIST_INDEP | dist_flags);
            if (!tree) break;
            trees_.push_back(tree);
        }
        scn_delete(scn, 1);
        TableReader* reader = reader_create();
        reader_set_chars(reader, nullptr, field_seps, nullptr, nullptr, nullptr);
        EXPECT_EQ(reader_open(reader, nullptr, tab.c_str()), 0) << tab;
        table_ = table_create("table", set_, tuple_delete);
        const int mode = READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES | (weighted ? READ_WEIGHT : 0);
        EXPECT_EQ(table_read(table_, reader, mode, 0, 0), 0) << tab;
        reader_delete(reader, 1);
        table_reduce(table_);
        for (int t = table_count(table_) - 1; t >= 0; t--) {
            tuple_to_instances(table_tuple(table_, t));
            for (int q = static_cast<int>(trees_.size()) - 1; q >= 0; q--)
                dist_add(trees_[q], table_tuple(table_, t)->weight, spread);
        }
    }
    ~CountedQueries()
    {
        for (DistTree* tree : trees_) dist_delete(tree, 0);
        table_delete(table_);
        attset_delete(set_);
    }
    CountedQueries(const CountedQueries&) = delete;
    CountedQueries& operator=(const CountedQueries&) = delete;

    const std::vector<DistTree*>& trees() const { return trees_; }
    double total_weight() const { return table_->total_weight; }

    // The tree of the query on a and b given the comma-separated conditions.
    DistTree* find(const std::string& a, const std::string& b, const std::string& conditions) const
    {
        for (DistTree* tree : trees_) {
            int m = tree->cond_count;
            std::string conds;
            for (int i = 0; i < m - 1; i++) conds += (i ? "," : "") + std::string(tree->levels[i].attribute->name);
            if (a == tree->attribute->name && b == tree->levels[m - 1].attribute->name && conds == conditions)
                return tree;
        }
        return nullptr;
    }

private:
    AttributeSet* set_;
    TupleTable* table_;
    std::vector<DistTree*> trees_;
};
