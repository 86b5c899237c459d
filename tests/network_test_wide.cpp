// Distributions with many parents: reading them is linear in the file, in
// BIF (default rows, a few rows, tables) and in the description language
// (shared blocks referred to at every level). The work is counted in
// tokens, parent combinations visited and nodes made, never timed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netkit/bif.h"
#include "netkit/netwrite.h"
#include "network_test_util.h"

namespace {

// The values s0 .. s<n-1> as a list.
std::string values(int n)
{
    std::string text;
    for (int v = 0; v < n; v++) text += (v ? ", s" : "s") + std::to_string(v);
    return text;
}

std::string uniform(int n)
{
    std::string text;
    for (int v = 0; v < n; v++) text += v ? ", 0.1" : "0.1";
    return text;
}

// A BIF file: p1 .. pk of n values each, p0 given all of them as parents
// with the entries `body`.
std::string wide_bif(int k, int n, const std::string& body)
{
    std::string text = "network wide {\n}\n";
    for (int i = 0; i <= k; i++)
        text += "variable p" + std::to_string(i) + " {\n  type discrete [ " + std::to_string(n) + " ] { " + values(n) +
                " };\n}\n";
    for (int i = 1; i <= k; i++) text += "probability ( p" + std::to_string(i) + " ) {\n  table " + uniform(n) + ";\n}\n";
    text += "probability ( p0 |";
    for (int i = 1; i <= k; i++) text += (i > 1 ? ", p" : " p") + std::to_string(i);
    return text + " ) {\n" + body + "}\n";
}

// The nodes of a tree, all levels.
long long nodes_of(const DistTree* tree)
{
    long long n = 0;
    for (int i = 0; i <= tree->cond_count; i++)
        for (const DistNode* node = tree->levels[i].nodes; node; node = node->next) n++;
    return n;
}

// A BIF text read with its work counted.
struct WideRead {
    BifWork work;
    ReadNet read;
    Network* net;
    std::string err;
    explicit WideRead(const std::string& text) : read(text, &work), net(read.net), err(read.err) {}
};

// One row naming the parents' values s<first>, s0, s0, ...
std::string row(int k, int first, const std::string& probs)
{
    std::string text = "  (s" + std::to_string(first);
    for (int i = 1; i < k; i++) text += ", s0";
    return text + ") " + probs + ";\n";
}

// A default row gives every parent combination its distribution without
// visiting one: 6, 12 and 30 parents of 10 values (10^30 combinations) are
// read in fewer steps than the file has tokens, and the default is shared.
TEST(WideDistributions, BifDefaultRowsAreNotEnumerated)
{
    for (int k : {6, 12, 30}) {
        SCOPED_TRACE(k);
        WideRead r(wide_bif(k, 10, row(k, 1, "0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0") + "  default " + uniform(10) + ";\n"));
        ASSERT_NE(r.net, nullptr) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.work.combinations, k); // the parents' own tables, one combination each
        EXPECT_GT(r.work.tokens, 0);
        const DistTree* tree = r.net->nodes[0].tree;
        ASSERT_EQ(tree->cond_count, k);
        // the row's path, one shared chain and two leaves
        EXPECT_LE(nodes_of(tree), 2LL * k + 2);
        r.net->nodes[1].att->inst.n = 1; // p1 = s1, the others s0: the row
        for (int i = 2; i <= k; i++) r.net->nodes[i].att->inst.n = 0;
        r.net->nodes[0].att->inst.n = 0;
        EXPECT_DOUBLE_EQ(dist_eval(r.net->nodes[0].tree), 0.5);
        r.net->nodes[k].att->inst.n = 9; // any other combination: the default
        EXPECT_DOUBLE_EQ(dist_eval(r.net->nodes[0].tree), 0.1);
    }
}

// Without a default the first combination without a row is reported; it is
// among the first rows + 1 combinations, so the walk is as long as the rows.
TEST(WideDistributions, BifMissingRowsAreFoundAmongTheFirst)
{
    WideRead r(wide_bif(30, 10, row(30, 0, uniform(10)) + row(30, 1, uniform(10))));
    EXPECT_EQ(r.net, nullptr);
    std::string missing = "s0";
    for (int i = 1; i < 29; i++) missing += ", s0";
    EXPECT_EQ(r.err, "\nnet.bif:" + std::to_string(2 + 3 * 31 + 3 * 30 + 4) + ": no probabilities for (" + missing +
                         ", s1) of variable 'p0'");
    EXPECT_LE(r.work.combinations, 30 + 3); // the parents' tables, then the first three of p0
}

// A table with many parents needs its numbers in the file: a count beyond
// any count is told as a bound, and the reading stops at the numbers given.
TEST(WideDistributions, BifTablesOfManyParents)
{
    WideRead r(wide_bif(30, 10, "  table " + uniform(10) + ";\n"));
    EXPECT_EQ(r.net, nullptr);
    EXPECT_NE(r.err.find(": more than 4611686018427387904 probabilities expected instead of 10"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.work.combinations, 30); // the parents' tables only
    WideRead exact(wide_bif(2, 3, "  table " + std::string("0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, ") +
                                      "0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, "
                                      "0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25;\n"));
    ASSERT_NE(exact.net, nullptr) << exact.err;
    EXPECT_EQ(exact.work.combinations, 2 + 9);
}

// The description language shares a block by references: 30 conditions of
// 10 values, every value at every level but the first referring to the
// first, read into one node per level and level block, and written back as
// the same text.
TEST(WideDistributions, DescriptionReferencesAreNotEnumerated)
{
    const int k = 30;
    std::string text;
    for (int i = 0; i <= k; i++) text += "dom(p" + std::to_string(i) + ") = { " + values(10) + " };\n";
    text += "probnet = {\n";
    for (int i = 1; i <= k; i++) text += "  prob(p" + std::to_string(i) + ") = { s0: 1 };\n";
    text += "  prob(p0 |";
    for (int i = 1; i <= k; i++) text += (i > 1 ? ", p" : " p") + std::to_string(i);
    text += ") = ";
    std::string path;
    for (int d = 0; d < k; d++) {
        text += "{ s0: ";
        path += d ? ", s0" : "s0";
    }
    text += "{ s0: 1, s1: 3 }";
    for (int d = k - 1; d >= 0; d--) {
        std::string prefix = path.substr(0, 4 * static_cast<std::size_t>(d)); // "s0, " per level above
        for (int v = 1; v < 10; v++) text += ", s" + std::to_string(v) + ": -> (" + prefix + "s0)";
        text += " }";
    }
    text += ";\n};\n";
    ReadNet r(text);
    ASSERT_NE(r.net, nullptr) << r.err;
    const DistTree* tree = r.tree("p0");
    EXPECT_EQ(nodes_of(tree), k + 1);
    std::FILE* f = std::tmpfile();
    net_write(f, r.net);
    std::string once = read_stream(f);
    std::fclose(f);
    ReadNet back(once);
    ASSERT_NE(back.net, nullptr) << back.err;
    EXPECT_EQ(nodes_of(back.tree("p0")), k + 1);
    EXPECT_LT(once.size(), 2 * text.size());
}

} // namespace
