// netconv's modules on real networks: sampling follows the network and is
// reproducible, fitting recovers it (and follows netscore's Laplace rule),
// and the drawings are accepted by Graphviz and show the compared edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dot.h"
#include "fit.h"
#include "network_test_util.h"
#include "run_program.h"
#include "sample.h"

namespace {

const std::string DATA = TEST_DATA_DIR;
const std::string EXAMPLES = SOURCE_ROOT "/examples/bif";

// The records drawn from a network, as the text of a table file.
std::string sampled(Network* net, long long count, std::uint64_t seed, double unknown = 0)
{
    SampleProblem problem;
    EXPECT_TRUE(sample_check(net, &problem));
    SampleSettings settings;
    settings.count = count;
    settings.seed = seed;
    settings.unknown = unknown;
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(sample_write(f, net, settings, &problem), 0);
    std::string text = read_stream(f);
    std::fclose(f);
    return text;
}

// A table file read over the network's attributes as netscore reads it.
TupleTable* read_table(AttributeSet* set, const std::string& text)
{
    std::string path = make_temp_dir() + "/t.tab";
    write_file(path, text);
    TableReader* reader = reader_create();
    reader_open(reader, nullptr, path.c_str());
    TupleTable* table = table_create("table", set, tuple_delete);
    EXPECT_EQ(table_read(table, reader, READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES, 0, 0), 0);
    reader_delete(reader, 1);
    return table;
}

// The weighted sum of the logarithms of the tuples' probabilities.
double log_likelihood(Network* net, const TupleTable* table)
{
    double sum = 0;
    DegreeSummary s;
    for (int i = 0; i < table_count(table); i++) {
        tuple_to_instances(table_tuple(table, i));
        EXPECT_EQ(net_eval(net, &s), 0);
        sum += table_tuple(table, i)->weight * std::log(s.avg);
    }
    return sum;
}

// asia's marginal probabilities, computed by enumerating its 256 tuples;
// each frequency within 4.5 standard errors.
TEST(Sample, IsReproducibleAndFollowsTheNetwork)
{
    ReadNet asia(read_file(EXAMPLES + "/asia.bif"));
    ASSERT_NE(asia.net, nullptr);
    const long long n = 20000;
    std::string a = sampled(asia.net, n, 3);
    EXPECT_EQ(a, sampled(asia.net, n, 3));
    EXPECT_NE(a, sampled(asia.net, n, 4));
    TupleTable* table = read_table(asia.set, a);
    ASSERT_EQ(table_count(table), n);
    const std::map<std::string, double> marginal = {
        {"asia", 0.01},  {"tub", 0.0104},      {"smoke", 0.5},       {"lung", 0.055},
        {"bronc", 0.45}, {"either", 0.064828}, {"xray", 0.11029004}, {"dysp", 0.4359706}};
    for (const auto& [name, p] : marginal) {
        int k = attset_find(asia.set, name.c_str());
        int yes = attribute_find_value(asia.att(name.c_str()), "yes");
        long long count = 0;
        for (int i = 0; i < n; i++) count += table_tuple(table, i)->values[k].n == yes;
        EXPECT_NEAR(static_cast<double>(count) / n, p, 4.5 * std::sqrt(p * (1 - p) / n)) << name;
    }
    table_delete(table);

    std::string u = sampled(asia.net, n, 3, 0.1);
    long long unknown = 0;
    for (char c : u) unknown += c == '?';
    double fields = static_cast<double>(n) * 8;
    EXPECT_NEAR(unknown / fields, 0.1, 4.5 * std::sqrt(0.1 * 0.9 / fields));
}

// Fitted to records sampled from alarm, every estimate of a parent
// combination met m >= 100 times lies within 5 standard errors,
// 5 sqrt(p (1 - p) / m), of the true probability, and the fitted network's
// log-likelihood on its training data is at least the true network's.
TEST(Fit, RecoversAlarm)
{
    ReadNet truth(read_file(EXAMPLES + "/alarm.bif"));
    ASSERT_NE(truth.net, nullptr);
    ASSERT_EQ(net_sort(truth.net), 0);
    TupleTable* table = read_table(truth.set, sampled(truth.net, 50000, 11));
    Network* fitted = net_fit(truth.net, table, 0);
    ASSERT_NE(fitted, nullptr);
    int checked = 0;
    for (int i = 0; i < truth.net->att_count; i++) {
        DistTree* t = truth.net->nodes[i].tree;
        DistTree* f = fitted->nodes[i].tree;
        std::map<std::vector<int>, long long> met;
        for (int r = 0; r < table_count(table); r++) {
            std::vector<int> values;
            for (int j = 0; j < t->cond_count; j++) values.push_back(table_tuple(table, r)->values[t->levels[j].attribute->index].n);
            met[values]++;
        }
        for (const auto& [values, m] : met) {
            if (m < 100) continue;
            for (int j = 0; j < t->cond_count; j++) t->levels[j].attribute->inst.n = values[j];
            for (int v = 0; v < t->levels[t->cond_count].count; v++) {
                t->attribute->inst.n = v;
                double p = dist_eval(t), q = dist_eval(f);
                EXPECT_NEAR(q, p, 5 * std::sqrt(p * (1 - p) / m) + 1e-9) << t->attribute->name;
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 300);
    EXPECT_EQ(net_param_count(fitted), 509);
    ASSERT_EQ(net_sort(fitted), 0);
    EXPECT_GE(log_likelihood(fitted, table), log_likelihood(truth.net, table));
    net_delete(fitted);
    table_delete(table);
}

// The fitted probabilities are netscore's Laplace rule applied to the
// counts (with a correction also for a parent combination without records).
TEST(Fit, FollowsNetscoresLaplaceRule)
{
    ReadNet structure(read_file(DATA + "/netconv/abc_ab.net"));
    ReadNet counts(read_file(DATA + "/netconv/abc_ab_counts.net"));
    ASSERT_NE(structure.net, nullptr);
    ASSERT_NE(counts.net, nullptr);
    TupleTable* train = read_table(structure.set, read_file(DATA + "/netscore/abc_known.tab"));
    for (double laplace : {0.0, 0.5, 2.0}) {
        Network* fitted = net_fit(structure.net, train, laplace);
        ASSERT_NE(fitted, nullptr);
        net_set_laplace(counts.net, laplace);
        for (const char* a : {"a1", "a2"})
            for (const char* b : {"b1", "b2"})
                for (const char* c : {"c1", "c2", "c3"}) {
                    // without a correction a combination without records
                    // gets the uniform distribution, where the rule has none
                    if (laplace == 0 && std::string(a) == "a2" && std::string(b) == "b1") continue;
                    double want = counts.prob("C", c, {{"A", a}, {"B", b}});
                    for (const auto& [name, value] : {std::pair{"A", a}, std::pair{"B", b}, std::pair{"C", c}})
                        structure.att(name)->inst.n = attribute_find_value(structure.att(name), value);
                    EXPECT_NEAR(dist_eval(fitted->nodes[2].tree), want, 1e-12) << laplace << a << b << c;
                }
        net_delete(fitted);
    }
    table_delete(train);
}

bool have_dot() { return std::system("command -v dot >/dev/null 2>&1") == 0; }

// The drawings are accepted by dot without warnings, and the comparison
// shows exactly the edges netscore -c counts.
TEST(Draw, GraphvizTakesTheDrawings)
{
    if (!have_dot()) GTEST_SKIP() << "Graphviz (dot) is not installed: ./build.sh installs it";
    ReadNet asia(read_file(EXAMPLES + "/asia.bif"));
    AttributeSet* ref_set = attset_create("domains", attribute_delete);
    std::string ref_text = read_file(DATA + "/netscore/asia_ref.bif");
    Scanner* scn = scn_create();
    std::FILE* in = fmemopen(const_cast<char*>(ref_text.data()), ref_text.size(), "r");
    scn_open(scn, in, "asia_ref.bif");
    ASSERT_TRUE(bif_recognise(scn));
    Network* ref = bif_parse(ref_set, scn, asia.set, 0);
    ASSERT_NE(ref, nullptr);
    scn_delete(scn, 0);
    std::fclose(in);

    std::string dir = make_temp_dir();
    std::FILE* f = std::fopen((dir + "/asia.dot").c_str(), "w");
    dot_write_network(f, asia.net, "asia");
    std::fclose(f);
    f = std::fopen((dir + "/cmp.dot").c_str(), "w");
    EdgeCounts counts;
    ASSERT_EQ(dot_write_comparison(f, asia.net, ref, "asia", "asia_ref.bif", &counts), 0);
    std::fclose(f);
    for (const char* file : {"/asia.dot", "/cmp.dot"}) {
        ProgramResult r = run_program("/bin/sh", "sh", {"-c", "dot -Tsvg '" + dir + file + "' > /dev/null"});
        EXPECT_EQ(r.status, 0) << file;
        EXPECT_EQ(r.err, "") << file;
    }
    EXPECT_EQ(counts.additional, 1);
    EXPECT_EQ(counts.missing, 1);
    EXPECT_EQ(counts.reversed, 1);
    std::string cmp = read_file(dir + "/cmp.dot");
    const std::pair<const char*, int> kinds[] = {{"additional", 1}, {"missing", 1}, {"reversed", 1}, {"common", 6}};
    for (const auto& [kind, want] : kinds) {
        std::string mark = std::string("[class=") + kind;
        int n = 0;
        for (std::size_t at = cmp.find(mark); at != std::string::npos; at = cmp.find(mark, at + 1)) n++;
        EXPECT_EQ(n, want) << kind;
    }
    net_delete(ref);
    attset_delete(ref_set);
}

} // namespace
