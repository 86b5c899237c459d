// Structure learning against oracles: PC with d-separation in a known DAG
// returns its equivalence class; the scores equal their formulas computed
// from the table directly and their changes equal the difference of two
// full computations; Chow-Liu recovers the tree a table was sampled from;
// K2 with the true order recovers the parents; the results do not depend
// on the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modelkit/densecount.h"
#include "modelkit/jointcount.h"
#include "modelkit/measures.h"
#include "modelkit/sparsecount.h"
#include "netkit/learn.h"
#include "netkit/sample.h"
#include "network_test_util.h"
#include "tests/support/run_program.h"

namespace {

// ---------------------------------------------------------------- PC with an oracle

using Dag = std::vector<std::vector<int>>; // parents

Dag random_dag(std::mt19937& rng, int n, int max_parents)
{
    Dag g(static_cast<std::size_t>(n));
    for (int v = 1; v < n; v++) {
        int k = static_cast<int>(rng() % static_cast<unsigned>(max_parents + 1));
        std::set<int> ps;
        for (int j = 0; j < k; j++) ps.insert(static_cast<int>(rng() % static_cast<unsigned>(v)));
        g[static_cast<std::size_t>(v)].assign(ps.begin(), ps.end());
    }
    // Shuffle the node names so that the order carries no hint.
    std::vector<int> perm(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) perm[static_cast<std::size_t>(i)] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    Dag h(static_cast<std::size_t>(n));
    for (int v = 0; v < n; v++)
        for (int p : g[static_cast<std::size_t>(v)]) h[static_cast<std::size_t>(perm[static_cast<std::size_t>(v)])].push_back(perm[static_cast<std::size_t>(p)]);
    for (auto& p : h) std::sort(p.begin(), p.end());
    return h;
}

// d-separation by the moral graph of the ancestors of {a, b} and given,
// with given taken out.
bool d_separated(const Dag& g, int a, int b, const std::vector<int>& given)
{
    const std::size_t n = g.size();
    std::vector<char> anc(n, 0);
    std::vector<int> stack{a, b};
    stack.insert(stack.end(), given.begin(), given.end());
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        if (anc[static_cast<std::size_t>(v)]) continue;
        anc[static_cast<std::size_t>(v)] = 1;
        for (int p : g[static_cast<std::size_t>(v)]) stack.push_back(p);
    }
    std::vector<std::vector<int>> adj(n);
    for (std::size_t v = 0; v < n; v++) {
        if (!anc[v]) continue;
        const std::vector<int>& ps = g[v];
        for (int p : ps) {
            adj[v].push_back(p);
            adj[static_cast<std::size_t>(p)].push_back(static_cast<int>(v));
        }
        for (std::size_t i = 0; i < ps.size(); i++)
            for (std::size_t j = i + 1; j < ps.size(); j++) {
                adj[static_cast<std::size_t>(ps[i])].push_back(ps[j]);
                adj[static_cast<std::size_t>(ps[j])].push_back(ps[i]);
            }
    }
    std::vector<char> blocked(n, 0), seen(n, 0);
    for (int z : given) blocked[static_cast<std::size_t>(z)] = 1;
    stack = {a};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        if (v == b) return false;
        if (seen[static_cast<std::size_t>(v)]) continue;
        seen[static_cast<std::size_t>(v)] = 1;
        for (int w : adj[static_cast<std::size_t>(v)])
            if (!blocked[static_cast<std::size_t>(w)] && !seen[static_cast<std::size_t>(w)]) stack.push_back(w);
    }
    return true;
}

bool adjacent(const Dag& g, int a, int b)
{
    return std::binary_search(g[static_cast<std::size_t>(a)].begin(), g[static_cast<std::size_t>(a)].end(), b) ||
           std::binary_search(g[static_cast<std::size_t>(b)].begin(), g[static_cast<std::size_t>(b)].end(), a);
}

// The skeleton and the v-structures (a -> c <- b, a and b not adjacent):
// two DAGs are Markov equivalent exactly when both agree.
std::pair<std::set<std::pair<int, int>>, std::set<std::vector<int>>> signature(const Dag& g)
{
    std::set<std::pair<int, int>> skeleton;
    std::set<std::vector<int>> vs;
    const int n = static_cast<int>(g.size());
    for (int c = 0; c < n; c++) {
        const std::vector<int>& ps = g[static_cast<std::size_t>(c)];
        for (int p : ps) skeleton.insert({std::min(p, c), std::max(p, c)});
        for (std::size_t i = 0; i < ps.size(); i++)
            for (std::size_t j = i + 1; j < ps.size(); j++)
                if (!adjacent(g, ps[i], ps[j])) vs.insert({ps[i], c, ps[j]});
    }
    return {skeleton, vs};
}

TEST(LearnPc, WithAnOracleFindsTheEquivalenceClass)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 40; round++) {
        const int n = 3 + round % 28; // up to 30 nodes
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes");
        Dag truth = random_dag(rng, n, 1 + round % 3);
        IndepFn oracle = [&](const std::vector<Learner::Test>& tests, std::vector<char>* independent) {
            independent->clear();
            for (const Learner::Test& t : tests) independent->push_back(d_separated(truth, t.a, t.b, t.given));
            return 0;
        };
        LearnLimits limits;
        LearnGraph out;
        ASSERT_EQ(learn_pc(n, oracle, limits, &out), 0);
        ASSERT_FALSE(learn_has_cycle(out));
        EXPECT_EQ(signature(out.parents), signature(truth));
    }
}

// Answers that no DAG gives (each test independent by a coin of its own)
// still make a DAG on the skeleton found: orientations in conflict or in a
// cycle are not carried into the result.
TEST(LearnPc, InconsistentAnswersStillGiveADagOnTheSkeleton)
{
    for (int round = 0; round < 60; round++) {
        const int n = 4 + round % 17;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes");
        IndepFn coin = [&](const std::vector<Learner::Test>& tests, std::vector<char>* independent) {
            independent->clear();
            for (const Learner::Test& t : tests) {
                std::seed_seq seq{round, t.a, t.b, static_cast<int>(t.given.size()),
                                  t.given.empty() ? -1 : t.given.front()};
                std::mt19937 r(seq);
                independent->push_back(r() % 100 < static_cast<unsigned>(t.given.empty() ? 40 : 15));
            }
            return 0;
        };
        LearnLimits limits;
        LearnGraph out;
        std::vector<std::vector<char>> skeleton;
        ASSERT_EQ(learn_pc(n, coin, limits, &out, &skeleton), 0);
        EXPECT_FALSE(learn_has_cycle(out));
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++) {
                if (a == b) continue;
                EXPECT_EQ(adjacent(out.parents, a, b), skeleton[a][b] != 0) << a << " " << b;
            }
    }
}

// ---------------------------------------------------------------- scores

struct Data {
    ReadNet truth;
    TupleTable* table = nullptr;
    CountValues* packed = nullptr;
    std::vector<Attribute*> atts;
    ScratchDir dir;
    std::string tab; // the sampled table's file

    Data(const std::string& bif, long long records, std::uint64_t seed) : truth(read_file(bif))
    {
        EXPECT_NE(truth.net, nullptr) << truth.err;
        tab = dir.path("t.tab");
        std::FILE* out = std::fopen(tab.c_str(), "w");
        SampleSettings s;
        s.count = records;
        s.seed = seed;
        SampleProblem problem;
        EXPECT_TRUE(sample_check(truth.net, &problem));
        EXPECT_EQ(sample_write(out, truth.net, s, &problem), 0);
        std::fclose(out);
        TableReader* reader = reader_create();
        EXPECT_EQ(reader_open(reader, nullptr, tab.c_str()), 0);
        table = table_create("table", truth.set, tuple_delete);
        EXPECT_EQ(table_read(table, reader, READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES, 0, 0), 0);
        reader_delete(reader, 1);
        table_reduce(table);
        packed = dm_count_values(table);
        for (int k = 0; k < attset_count(truth.set); k++) atts.push_back(attset_att(truth.set, k));
    }
    ~Data()
    {
        std::free(packed);
        table_delete(table);
    }
};

// The counts of a family straight from the tuples: by the parents' values,
// the child's (poss: the degrees of possibility, the largest weight of the
// tuples of a cell).
std::map<std::vector<int>, std::vector<double>> family_counts(const Data& d, int child, const std::vector<int>& parents,
                                                              bool poss = false)
{
    std::map<std::vector<int>, std::vector<double>> counts;
    for (int i = 0; i < table_count(d.table); i++) {
        const Tuple* t = table_tuple(d.table, i);
        std::vector<int> key;
        for (int p : parents) key.push_back(t->values[p].n);
        auto& c = counts[key];
        c.resize(static_cast<std::size_t>(d.atts[static_cast<std::size_t>(child)]->valcnt), 0.0);
        double& cell = c[static_cast<std::size_t>(t->values[child].n)];
        cell = poss ? std::max(cell, t->weight) : cell + t->weight;
    }
    return counts;
}

double formula(const Data& d, LearnScore score, double ess, int child, const std::vector<int>& parents)
{
    const double r = d.atts[static_cast<std::size_t>(child)]->valcnt;
    double q = 1;
    for (int p : parents) q *= d.atts[static_cast<std::size_t>(p)]->valcnt;
    double ll = 0, n = 0, m = 0;
    for (const auto& [key, c] : family_counts(d, child, parents)) {
        double nj = 0;
        for (double x : c) nj += x;
        n += nj;
        for (double x : c)
            if (x > 0) ll += x * std::log(x / nj);
        if (score == LearnScore::BDEU) {
            m += std::lgamma(ess / q) - std::lgamma(ess / q + nj);
            for (double x : c) m += std::lgamma(ess / (q * r) + x) - std::lgamma(ess / (q * r));
        } else {
            m += std::lgamma(r) - std::lgamma(nj + r);
            for (double x : c) m += std::lgamma(x + 1);
        }
    }
    switch (score) {
    case LearnScore::LOGLIK: return ll;
    case LearnScore::BIC: return ll - 0.5 * std::log(n) * q * (r - 1);
    case LearnScore::AIC: return ll - q * (r - 1);
    default: return m;
    }
}

TEST(LearnScores, FamiliesEqualTheirFormulas)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 5000, 4);
    Learner learner(d.table, d.packed, d.atts, 0);
    const std::vector<std::pair<int, std::vector<int>>> families = {
        {0, {}}, {1, {0}}, {5, {1, 3}}, {7, {2, 4, 5}}, {3, {0, 1, 2, 4, 6}}};
    for (LearnScore s : {LearnScore::LOGLIK, LearnScore::BIC, LearnScore::AIC, LearnScore::BDEU, LearnScore::K2}) {
        learner.set_score(s, 7.5);
        for (const auto& [child, parents] : families) {
            const double want = formula(d, s, 7.5, child, parents);
            EXPECT_NEAR(learner.family_score(child, parents), want, 1e-9 * std::fabs(want))
                << learn_score_name(s) << " of " << child;
        }
    }
}

// The route the counting engine takes for a family: 0 a joint table, 1
// dense cells, 2 sparse counts, 3 a tree counted tuple by tuple.
int route_of(const Data& d, int child, const std::vector<int>& parents)
{
    DistTree* tree = dist_create(d.atts[static_cast<std::size_t>(child)], 0);
    for (std::size_t j = 0; j < parents.size(); j++)
        dist_add_cond(tree, static_cast<int>(j), d.atts[static_cast<std::size_t>(parents[j])]);
    const int route = parents.empty()                                     ? 3
                      : dm_joint_kind(tree, d.packed, nullptr, 0) >= 0    ? 0
                      : dm_dense_fits(tree, d.packed, 0)                  ? 1
                      : dm_sparse_fits(tree, table_count(d.table))        ? 2
                                                                          : 3;
    dist_delete(tree, 0);
    return route;
}

// Attributes of many values, independent: families of few parents whose
// nodes would hold far more entries than the table has tuples.
std::string wide_net(int n, int values)
{
    std::string dom, probs;
    for (int i = 0; i < n; i++) {
        dom += "dom(W" + std::to_string(i) + ") = {";
        probs += "  prob(W" + std::to_string(i) + ") = {";
        for (int v = 0; v < values; v++) {
            dom += (v ? ", v" : " v") + std::to_string(v);
            probs += (v ? ", v" : " v") + std::to_string(v) + ": " + std::to_string(1 + (v * 7 + i) % 5);
        }
        dom += " };\n";
        probs += " };\n";
    }
    return dom + "probnet = {\n" + probs + "};";
}

void expect_formulas(const Data& d, const std::vector<std::pair<int, std::vector<int>>>& families, std::set<int>* routes)
{
    std::set<std::pair<int, std::vector<int>>> distinct(families.begin(), families.end());
    for (const auto& [child, parents] : families) routes->insert(route_of(d, child, parents));
    for (int threads : {1, 0}) {
        Learner learner(d.table, d.packed, d.atts, threads);
        for (LearnScore s : {LearnScore::LOGLIK, LearnScore::BIC, LearnScore::AIC, LearnScore::BDEU, LearnScore::K2}) {
            learner.set_score(s, 3);
            ASSERT_EQ(learner.prepare(families), 0);
            for (const auto& [child, parents] : families) {
                const double want = formula(d, s, 3, child, parents);
                EXPECT_NEAR(learner.family_score(child, parents), want, 1e-9 * std::fabs(want))
                    << learn_score_name(s) << " of " << child << " with " << parents.size() << " parents, route "
                    << route_of(d, child, parents);
            }
        }
        // Each family counted once per score.
        EXPECT_EQ(learner.families_counted(), 5 * static_cast<long long>(distinct.size()));
    }
}

TEST(LearnScores, FamiliesEqualTheirFormulasOnEveryRouteOfTheCounts)
{
    std::set<int> routes;
    {
        // Enough distinct records for joint tables, and families of up to
        // 16 parents: joint tables, dense cells and trees.
        Data d(SOURCE_ROOT "/examples/bif/alarm.bif", 30000, 5);
        ASSERT_GE(table_count(d.table), JOINT_MIN_TUPLES);
        std::vector<std::pair<int, std::vector<int>>> families;
        for (int k = 0; k <= 16; k += 2) {
            std::vector<int> parents;
            for (int p = 1; p <= k; p++) parents.push_back(p);
            families.emplace_back(0, parents);
        }
        families.emplace_back(20, std::vector<int>{1, 2, 3});
        expect_formulas(d, families, &routes);
    }
    {
        ScratchDir dir;
        ASSERT_TRUE(dir.put("wide.net", wide_net(5, 40)));
        Data d(dir.path("wide.net"), 3000, 7);
        expect_formulas(d, {{0, {}}, {0, {1}}, {4, {0, 2}}, {0, {1, 2, 3}}, {2, {0, 1, 3, 4}}}, &routes);
    }
    EXPECT_EQ(routes, (std::set<int>{0, 1, 2, 3}));
}

// A measure as the score: the measure of the child against the
// combinations of its parents' values as one attribute, equal to the
// measure of a two-attribute query whose second attribute holds the
// combinations.
TEST(LearnScores, AMeasureScoresAFamilyAgainstTheCombinationOfItsParents)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 3000, 6);
    for (int mode : {0, 1}) {
        for (const char* name : mode == 0 ? std::vector<const char*>{"infgain", "chi2nrm", "ginisym", "qisgr2"}
                                          : std::vector<const char*>{"spcgain", "spcsgr1", "mutspc", "chi2"}) {
            SCOPED_TRACE(name);
            const int code = measure_code(mode, name);
            ASSERT_GE(code, 0);
            Learner learner(d.table, d.packed, d.atts, 0);
            learner.set_measure(mode, code);
            for (const auto& [child, parents] :
                 std::vector<std::pair<int, std::vector<int>>>{{0, {}}, {1, {0}}, {5, {1, 3}}, {7, {2, 4, 5}}}) {
                // The combinations that occur, in the order of their values,
                // as the rows of one condition instance.
                std::map<std::vector<int>, std::vector<double>> rows = family_counts(d, child, parents, mode != 0);
                std::vector<double> cells;
                for (const auto& [key, c] : rows) cells.insert(cells.end(), c.begin(), c.end());
                const int r = d.atts[static_cast<std::size_t>(child)]->valcnt;
                const QueryCells q{mode, static_cast<int>(rows.size()), r, 1, cells.data()};
                const double want = measure_eval_cells(q, code, nullptr);
                const double got = learner.family_score(child, parents);
                EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << child;
                if (parents.empty() && std::string(name).find("gain") != std::string::npos) {
                    EXPECT_EQ(got, 0) << child;
                }
            }
        }
    }
}

// The score of a whole graph, every family counted anew.
double full_score(const Data& d, LearnScore s, const LearnGraph& g)
{
    Learner fresh(d.table, d.packed, d.atts, 1);
    fresh.set_score(s);
    double sum = 0;
    for (std::size_t v = 0; v < g.parents.size(); v++) sum += fresh.family_score(static_cast<int>(v), g.parents[v]);
    return sum;
}

// The parents of every attribute of a network, by the positions of the
// data's attributes of the same names.
LearnGraph structure_of(const Data& d, const Network* net)
{
    LearnGraph g;
    g.parents.resize(d.atts.size());
    auto position = [&](const char* name) {
        for (std::size_t k = 0; k < d.atts.size(); k++)
            if (std::string(d.atts[k]->name) == name) return static_cast<int>(k);
        return -1;
    };
    for (int i = 0; i < net->att_count; i++) {
        const DistTree* t = net->nodes[i].tree;
        const int child = position(net->nodes[i].att->name);
        for (int j = 0; j < t->cond_count; j++) g.parents[static_cast<std::size_t>(child)].push_back(position(t->levels[j].attribute->name));
        std::sort(g.parents[static_cast<std::size_t>(child)].begin(), g.parents[static_cast<std::size_t>(child)].end());
    }
    return g;
}

// The number after "key": in a JSON record.
double json_number(const std::string& record, const std::string& key)
{
    const std::size_t at = record.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    return std::strtod(record.c_str() + at + key.size() + 3, nullptr);
}

TEST(LearnScores, BicAndAicEqualNetscoresFiguresOfTheFittedNetwork)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 5000, 11);
    // The true structure fitted to the records, and learned ones.
    const std::string fit = d.dir.path("fit.net");
    ProgramResult r = run_program(NETCONV_EXE, "netconv", {"fit", "-q", SOURCE_ROOT "/examples/bif/asia.bif", d.tab, fit});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> nets{fit};
    for (const char* a : {"k2", "chowliu", "hc"}) {
        nets.push_back(d.dir.path(std::string(a) + ".net"));
        r = run_program(NETLEARN_EXE, "netlearn", {"-q", "-a", a, "--auto", d.tab, nets.back()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const std::string& file : nets) {
        SCOPED_TRACE(file);
        ReadNet net(read_file(file));
        ASSERT_NE(net.net, nullptr) << net.err;
        const LearnGraph g = structure_of(d, net.net);
        r = run_program(NETSCORE_EXE, "netscore", {"-q", "--format=json", file, d.tab, "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (auto [s, key] : {std::pair{LearnScore::BIC, "bic"}, std::pair{LearnScore::AIC, "aic"}}) {
            Learner learner(d.table, d.packed, d.atts, 0);
            learner.set_score(s);
            double sum = 0;
            for (std::size_t v = 0; v < g.parents.size(); v++) sum += learner.family_score(static_cast<int>(v), g.parents[v]);
            const double want = json_number(r.out, key);
            EXPECT_NEAR(sum, want, 1e-9 * std::fabs(want)) << key << " in " << r.out;
        }
    }
}

// Of a decomposable score, the change of a structure's score by one move
// (only the families it touches rescored) equals the difference of the two
// structures' scores, each counted anew.
TEST(LearnScores, AMovesChangeIsTheDifferenceOfTwoFullScores)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 4000, 12);
    std::mt19937 rng(21);
    const int n = static_cast<int>(d.atts.size());
    for (LearnScore s : {LearnScore::LOGLIK, LearnScore::BIC, LearnScore::AIC, LearnScore::BDEU, LearnScore::K2}) {
        Learner learner(d.table, d.packed, d.atts, 0);
        learner.set_score(s);
        LearnGraph g{random_dag(rng, n, 2)};
        int moves = 0;
        while (moves < 12) {
            const int a = static_cast<int>(rng() % static_cast<unsigned>(n)), b = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (a == b) continue;
            LearnGraph h = g;
            auto& pb = h.parents[static_cast<std::size_t>(b)];
            auto& pa = h.parents[static_cast<std::size_t>(a)];
            std::vector<int> touched{b};
            if (std::binary_search(pb.begin(), pb.end(), a)) {
                pb.erase(std::find(pb.begin(), pb.end(), a)); // remove a -> b, or reverse it
                if (rng() % 2) {
                    pa.insert(std::lower_bound(pa.begin(), pa.end(), b), b);
                    touched.push_back(a);
                }
            } else {
                pb.insert(std::lower_bound(pb.begin(), pb.end(), a), a); // add a -> b
            }
            if (learn_has_cycle(h)) continue;
            double change = 0;
            for (int v : touched)
                change += learner.family_score(v, h.parents[static_cast<std::size_t>(v)]) -
                          learner.family_score(v, g.parents[static_cast<std::size_t>(v)]);
            const double before = full_score(d, s, g), after = full_score(d, s, h);
            EXPECT_NEAR(change, after - before, 1e-9 * std::fabs(before)) << learn_score_name(s) << " move " << moves;
            g = h;
            moves++;
        }
    }
}

// pc's measures of a pair given a set are those of a query with the set as
// its conditions, counted tuple by tuple into a tree and evaluated as
// depmeter evaluates it.
TEST(LearnScores, TheMeasuresOfTestsAreThoseOfConditionalQueries)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 3000, 13);
    const std::vector<Learner::Test> tests = {{0, 1, {}}, {2, 5, {3}}, {7, 4, {1, 6}}, {3, 6, {0, 2, 5}}};
    for (auto [mode, name] : {std::pair{0, "infgain"}, std::pair{0, "ginisym"}, std::pair{1, "spcgain"},
                              std::pair{1, "mutspc"}}) {
        SCOPED_TRACE(name);
        const int code = measure_code(mode, name);
        Learner learner(d.table, d.packed, d.atts, 0);
        std::vector<double> got;
        ASSERT_EQ(learner.test_measures(tests, mode, code, &got), 0);
        for (std::size_t i = 0; i < tests.size(); i++) {
            DistTree* tree = dist_create(d.atts[static_cast<std::size_t>(tests[i].a)], mode ? DIST_POSS : 0);
            int level = 0;
            for (int g : tests[i].given) dist_add_cond(tree, level++, d.atts[static_cast<std::size_t>(g)]);
            dist_add_cond(tree, level, d.atts[static_cast<std::size_t>(tests[i].b)]);
            ASSERT_EQ(dm_count_batch(d.table, nullptr, &tree, 1, 0, 1), 0);
            const double want = measure_eval(tree, code, nullptr);
            dist_delete(tree, 0);
            EXPECT_NEAR(got[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << "test " << i;
        }
    }
}

// A measure as the score of hill climbing: the same structure and the same
// score to the last bit on 1, 2 and 15 threads, in either mode.
TEST(LearnScores, SearchesByAMeasureAreTheSameOnAnyThreads)
{
    Data d(SOURCE_ROOT "/examples/bif/alarm.bif", 20000, 14);
    for (auto [mode, name] : {std::pair{0, "infsgr1"}, std::pair{1, "spcsgr1"}}) {
        SCOPED_TRACE(name);
        std::vector<LearnGraph> graphs;
        std::vector<double> scores;
        for (int threads : {1, 2, 15}) {
            Learner learner(d.table, d.packed, d.atts, threads);
            learner.set_measure(mode, measure_code(mode, name));
            LearnLimits limits;
            limits.max_parents = 2;
            LearnGraph out;
            ASSERT_EQ(learn_hill_climb(&learner, limits, LearnGraph{}, {}, &out), 0);
            double sum = 0;
            for (std::size_t v = 0; v < out.parents.size(); v++) sum += learner.family_score(static_cast<int>(v), out.parents[v]);
            graphs.push_back(out);
            scores.push_back(sum);
        }
        EXPECT_EQ(graphs[0].parents, graphs[1].parents);
        EXPECT_EQ(graphs[0].parents, graphs[2].parents);
        EXPECT_EQ(scores[0], scores[1]);
        EXPECT_EQ(scores[0], scores[2]);
        EXPECT_GT(scores[0], 0);
    }
}

// The structure of the network the data were sampled from.
LearnGraph true_graph(const Data& d)
{
    LearnGraph truth;
    for (int i = 0; i < d.truth.net->att_count; i++) {
        std::vector<int> ps;
        const DistTree* t = d.truth.net->nodes[i].tree;
        for (int j = 0; j < t->cond_count; j++) ps.push_back(t->levels[j].attribute->index);
        std::sort(ps.begin(), ps.end());
        truth.parents.push_back(ps);
    }
    return truth;
}

TEST(LearnSearch, HillClimbingIsTheSameOnAnyThreads)
{
    Data d(SOURCE_ROOT "/examples/bif/asia.bif", 20000, 9);
    const LearnGraph truth = true_graph(d);
    std::vector<LearnGraph> results;
    for (int threads : {1, 2, 15}) {
        Learner learner(d.table, d.packed, d.atts, threads);
        LearnLimits limits;
        limits.tabu = 10;
        limits.restarts = 2;
        LearnGraph out;
        ASSERT_EQ(learn_hill_climb(&learner, limits, LearnGraph{}, {}, &out), 0);
        results.push_back(out);
    }
    EXPECT_EQ(results[0].parents, results[1].parents);
    EXPECT_EQ(results[0].parents, results[2].parents);
    EXPECT_FALSE(learn_has_cycle(results[0]));
    // The search's families score as counted anew, better than no edges.
    Learner again(d.table, d.packed, d.atts, 3);
    double sum = 0;
    for (std::size_t v = 0; v < results[0].parents.size(); v++)
        sum += again.family_score(static_cast<int>(v), results[0].parents[v]);
    EXPECT_EQ(sum, full_score(d, LearnScore::BIC, results[0]));
    LearnGraph empty;
    empty.parents.resize(truth.parents.size());
    EXPECT_GT(full_score(d, LearnScore::BIC, results[0]), full_score(d, LearnScore::BIC, empty));
    // Within a fraction of a percent of the true structure's score.
    EXPECT_GT(full_score(d, LearnScore::BIC, results[0]), 1.001 * full_score(d, LearnScore::BIC, truth));
}

// Plain climbing from no edges stops below the true structure's BIC on
// child; the tabu walk with restarts (edges near a random attribute
// reversed) reaches it, the same on any threads and for the same seed,
// and keeps to the constraints.
TEST(LearnSearch, RestartsReachTheTrueStructure)
{
    Data d(SOURCE_ROOT "/tests/data/bif/child.bif", 5000, 5);
    const LearnGraph truth = true_graph(d);
    const double true_bic = full_score(d, LearnScore::BIC, truth);
    LearnGraph plain;
    {
        Learner learner(d.table, d.packed, d.atts, 0);
        ASSERT_EQ(learn_hill_climb(&learner, LearnLimits{}, LearnGraph{}, {}, &plain), 0);
    }
    EXPECT_LT(full_score(d, LearnScore::BIC, plain), true_bic);
    LearnLimits limits;
    limits.tabu = 50;
    limits.restarts = 10;
    limits.seed = 3;
    std::vector<LearnGraph> results;
    for (int threads : {1, 2, 15, 2}) {
        Learner learner(d.table, d.packed, d.atts, threads);
        LearnGraph out;
        ASSERT_EQ(learn_hill_climb(&learner, limits, LearnGraph{}, {}, &out), 0);
        results.push_back(out);
    }
    for (const LearnGraph& g : results) EXPECT_EQ(g.parents, results[0].parents);
    EXPECT_GE(full_score(d, LearnScore::BIC, results[0]), true_bic - 1e-9 * std::fabs(true_bic));
    EXPECT_EQ(learn_shd(results[0], truth), 0);
    // No edge of the forbidden, every required one, at most two parents.
    limits.max_parents = 2;
    limits.forbid = {{truth.parents[1][0], 1}, {1, truth.parents[1][0]}};
    limits.require = {{0, 19}};
    Learner learner(d.table, d.packed, d.atts, 0);
    LearnGraph out;
    ASSERT_EQ(learn_hill_climb(&learner, limits, LearnGraph{}, {}, &out), 0);
    EXPECT_FALSE(learn_has_cycle(out));
    EXPECT_TRUE(std::binary_search(out.parents[19].begin(), out.parents[19].end(), 0));
    for (std::size_t v = 0; v < out.parents.size(); v++) {
        EXPECT_LE(out.parents[v].size(), 2u);
        for (int p : out.parents[v])
            for (auto [a, b] : limits.forbid) EXPECT_FALSE(a == p && b == static_cast<int>(v));
    }
}

// A tabu walk stopped by the work limit after it left the climb's optimum
// gives the best structure it saw, not the one it stopped at.
TEST(LearnSearch, TheWorkLimitGivesTheBestStructureSeen)
{
    Data d(SOURCE_ROOT "/tests/data/bif/child.bif", 5000, 5);
    LearnGraph plain, walked;
    long long counted = 0;
    {
        Learner learner(d.table, d.packed, d.atts, 0);
        ASSERT_EQ(learn_hill_climb(&learner, LearnLimits{}, LearnGraph{}, {}, &plain), 0);
        counted = learner.families_counted();
    }
    LearnLimits limits;
    limits.tabu = 50;
    limits.work_limit = static_cast<double>(counted + 5);
    Learner learner(d.table, d.packed, d.atts, 0);
    learner.set_work_limit(limits.work_limit);
    ASSERT_EQ(learn_hill_climb(&learner, limits, LearnGraph{}, {}, &walked), LEARN_LIMIT);
    EXPECT_EQ(walked.parents, plain.parents);
}

// A tree, A0 its root, with strong dependences: Chow-Liu rooted at A0 finds
// its edges directed as they are, K2 in the order of the names its parents.
const std::vector<int> TREE_PARENT = {-1, 0, 0, 1, 1, 2, 3, 3, 5, 8};

std::string tree_net()
{
    std::string text;
    const int n = static_cast<int>(TREE_PARENT.size());
    for (int i = 0; i < n; i++) text += "dom(A" + std::to_string(i) + ") = { x, y, z };\n";
    text += "probnet = {\n  prob(A0) = { x: 1, y: 1, z: 1 };\n";
    for (int i = 1; i < n; i++)
        text += "  prob(A" + std::to_string(i) + " | A" + std::to_string(TREE_PARENT[static_cast<std::size_t>(i)]) +
                ") = { x: { x: 8, y: 1, z: 1 }, y: { x: 1, y: 8, z: 1 }, z: { x: 1, y: 1, z: 8 } };\n";
    return text + "};";
}

TEST(LearnSearch, ChowLiuAndK2RecoverATree)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("tree.net", tree_net()));
    Data d(dir.path("tree.net"), 20000, 2);
    Learner learner(d.table, d.packed, d.atts, 0);
    LearnGraph tree;
    ASSERT_EQ(learn_chow_liu(&learner, 0, measure_code(0, "infgain"), 0, &tree), 0);
    const int n = static_cast<int>(TREE_PARENT.size());
    std::vector<int> order;
    for (int i = 0; i < n; i++) order.push_back(i);
    LearnGraph k2;
    ASSERT_EQ(learn_k2(&learner, LearnLimits{}, order, &k2), 0);
    for (int i = 0; i < n; i++) {
        std::vector<int> want;
        if (i > 0) want.push_back(TREE_PARENT[static_cast<std::size_t>(i)]);
        EXPECT_EQ(tree.parents[static_cast<std::size_t>(i)], want) << "chowliu A" << i;
        EXPECT_EQ(k2.parents[static_cast<std::size_t>(i)], want) << "k2 A" << i;
    }
}

// K2 in an order of child's edges finds every attribute's true parents
// (up to four of them) from 5,000 records, with BIC, BDeu and K2 alike.
TEST(LearnSearch, K2WithTheTrueOrderRecoversTheParents)
{
    Data d(SOURCE_ROOT "/tests/data/bif/child.bif", 5000, 5);
    const LearnGraph truth = true_graph(d);
    std::vector<int> order;
    std::vector<char> placed(truth.parents.size(), 0);
    while (order.size() < truth.parents.size())
        for (std::size_t v = 0; v < truth.parents.size(); v++) {
            if (placed[v]) continue;
            bool ready = true;
            for (int p : truth.parents[v]) ready = ready && placed[static_cast<std::size_t>(p)];
            if (!ready) continue;
            placed[v] = 1;
            order.push_back(static_cast<int>(v));
        }
    for (LearnScore s : {LearnScore::BIC, LearnScore::BDEU, LearnScore::K2}) {
        Learner learner(d.table, d.packed, d.atts, 0);
        learner.set_score(s);
        LearnGraph out;
        ASSERT_EQ(learn_k2(&learner, LearnLimits{}, order, &out), 0);
        EXPECT_EQ(out.parents, truth.parents) << learn_score_name(s);
    }
}

} // namespace

namespace {

// A DAG of the same class: a covered edge (its child's parents are its
// parent's and the parent itself) reversed.
bool reverse_covered(Dag* g, std::mt19937& rng)
{
    const int n = static_cast<int>(g->size());
    std::vector<std::pair<int, int>> covered;
    for (int c = 0; c < n; c++)
        for (int p : (*g)[static_cast<std::size_t>(c)]) {
            std::vector<int> want = (*g)[static_cast<std::size_t>(p)];
            want.insert(std::lower_bound(want.begin(), want.end(), p), p);
            if (want == (*g)[static_cast<std::size_t>(c)]) covered.emplace_back(p, c);
        }
    if (covered.empty()) return false;
    auto [p, c] = covered[rng() % covered.size()];
    auto& pc = (*g)[static_cast<std::size_t>(c)];
    pc.erase(std::find(pc.begin(), pc.end(), p));
    auto& pp = (*g)[static_cast<std::size_t>(p)];
    pp.insert(std::lower_bound(pp.begin(), pp.end(), c), c);
    return true;
}

TEST(LearnClasses, TheClassAndTheDistanceFollowSkeletonAndVStructures)
{
    std::mt19937 rng(8);
    int equivalent = 0;
    for (int round = 0; round < 200; round++) {
        const int n = 3 + round % 10;
        Dag a = random_dag(rng, n, 2), b = a;
        LearnGraph ga{a};
        EXPECT_EQ(learn_shd(ga, ga), 0);
        if (reverse_covered(&b, rng)) {
            EXPECT_EQ(signature(a), signature(b));
            EXPECT_EQ(learn_cpdag(ga), learn_cpdag(LearnGraph{b}));
            EXPECT_EQ(learn_shd(ga, LearnGraph{b}), 0);
            equivalent++;
        }
        Dag c = random_dag(rng, n, 2);
        EXPECT_EQ(learn_cpdag(ga) == learn_cpdag(LearnGraph{c}), signature(a) == signature(c));
        // One edge less is one pair apart in the skeleton, so at least one.
        Dag d = a;
        for (auto& ps : d)
            if (!ps.empty()) {
                ps.pop_back();
                break;
            }
        if (d != a) {
            EXPECT_GE(learn_shd(ga, LearnGraph{d}), 1);
        }
    }
    EXPECT_GT(equivalent, 50);
}

} // namespace
