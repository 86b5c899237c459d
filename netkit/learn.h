// Learning the structure of a probabilistic network from a table: the
// scores of families (an attribute and its parents) counted by the
// library's counting engine and kept once counted, and the searches and
// tests that use them: Chow-Liu trees, K2, hill climbing with tabu lists
// and restarts, PC-stable, and hill climbing restricted to the skeleton of
// PC (hybrid).
//
// Unknown values are skipped: a family is counted from the records known
// on all its attributes (possibilistic families, as possibilistic counts
// always do, spread a record over the completions of its unknown values).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/counting.h"
#include "modelkit/errcodes.h"
#include "modelkit/tuples.h"

struct JointCache;

// The scores of a structure (the sum of its families' scores).
enum class LearnScore {
    LOGLIK, // the log-likelihood of the maximum likelihood fit (natural logarithm)
    BIC,    // loglik - ln(N) / 2 per parameter
    AIC,    // loglik - 1 per parameter
    BDEU,   // the log of the BDeu marginal likelihood (equivalent sample size ess)
    K2,     // the log of the K2 marginal likelihood (all Dirichlet parameters 1)
    MEASURE, // a dependence measure of the child against the combination of its parents (set_measure)
};

// The name of a score ("loglik", "bic", "aic", "bdeu", "k2"; "" for
// MEASURE) and back (-1: none of them).
const char* learn_score_name(LearnScore score);
int learn_score_code(const char* name);

// A structure: the parents of every attribute (positions in the learner's
// attribute list, increasing).
struct LearnGraph {
    std::vector<std::vector<int>> parents;
};

// Results besides 0: the work limit was reached (the structure so far is given).
constexpr int LEARN_LIMIT = 1;
static_assert(err_local_code(LEARN_LIMIT), "LEARN_LIMIT must not be taken for an error code");

// The records a learner counts and the families counted so far.
class Learner {
public:
    // atts: the nominal attributes to learn over (their order is the
    // attribute order of the results); packed: the table's values
    // (dm_count_values); threads: those of the counting (0: as many as the
    // usable cores and the work of each count call for).
    Learner(const TupleTable* table, const CountValues* packed, std::vector<Attribute*> atts, int threads);
    ~Learner();
    Learner(const Learner&) = delete;
    Learner& operator=(const Learner&) = delete;

    int size() const { return static_cast<int>(atts_.size()); }
    Attribute* att(int k) const { return atts_[static_cast<std::size_t>(k)]; }

    // A likelihood score (not MEASURE) of probabilistic families; ess: the
    // equivalent sample size of BDEU.
    void set_score(LearnScore score, double ess = 1)
    {
        score_ = score;
        ess_ = ess;
        mode_ = 0;
        scores_.clear();
    }
    // A measure (modelkit/measures.h: mode, code) as the score: of a family
    // the measure of the child against one attribute whose values are the
    // combinations of the parents' values that occur (a family without
    // parents: against a single value); the families are counted in the
    // measure's mode.
    void set_measure(int mode, int code)
    {
        score_ = LearnScore::MEASURE;
        mode_ = mode;
        code_ = code;
        scores_.clear();
    }
    LearnScore score() const { return score_; }

    // The families (and pairs of pair_measures) counted at most by prepare
    // (default: no limit).
    void set_work_limit(double families) { work_limit_ = families; }

    // Counts the families not yet scored (all at once, through the counting
    // engine's joint, dense or sparse counts wherever they serve, on all
    // cores) and keeps their scores. Returns 0, LEARN_LIMIT (none counted:
    // they would pass the work limit) or ERR_NO_MEMORY.
    int prepare(const std::vector<std::pair<int, std::vector<int>>>& families);
    // The score of a family (prepared, or counted now on its own); NaN when
    // memory is exhausted.
    double family_score(int child, const std::vector<int>& parents);
    // The families counted so far.
    long long families_counted() const { return counted_; }

    // The pairwise measure (modelkit/measures.h: mode, code) of every pair of
    // attributes, counted at once: value[a * n + b] for a < b. Returns 0,
    // LEARN_LIMIT (more pairs than the work limit; none counted) or
    // ERR_NO_MEMORY.
    int pair_measures(int mode, int code, std::vector<double>* value);
    // The test of independence of a and b given the attributes of given
    // (test: SIGNIF_G or SIGNIF_PEARSON), for many at once: the p-value of
    // each. Returns 0, or ERR_NO_MEMORY.
    struct Test {
        int a, b;
        std::vector<int> given;
    };
    int p_values(const std::vector<Test>& tests, int test, std::vector<double>* p);
    // The measure (mode, code) of a and b given the attributes of given for
    // many tests at once: the mean of the measure over the combinations of
    // the given attributes' values, weighted by their counts (as depmeter
    // evaluates a query of conditions). Returns 0, or ERR_NO_MEMORY.
    int test_measures(const std::vector<Test>& tests, int mode, int code, std::vector<double>* value);

private:
    std::string key(int child, const std::vector<int>& parents) const;
    int threads_for(std::size_t trees) const;
    int count_families(const std::vector<std::pair<int, std::vector<int>>>& families, bool limited);
    double score_rows(const std::vector<double>& rows, int r, int child, const std::vector<int>& parents) const;
    int test_figures(const std::vector<Test>& tests, int mode, const QueryAsk& ask, std::vector<QueryFigures>* out);

    const TupleTable* table_;
    const CountValues* packed_;
    std::vector<Attribute*> atts_;
    int threads_;
    JointCache* cache_;
    LearnScore score_ = LearnScore::BIC;
    double ess_ = 1;
    int mode_ = 0; // the families' mode: 0 probabilistic, else possibilistic
    int code_ = 0; // MEASURE: the measure
    std::unordered_map<std::string, double> scores_;
    long long counted_ = 0;
    double work_limit_ = 1e300;
};

// What the searches may do.
struct LearnLimits {
    int max_parents = -1; // -1: no limit
    std::vector<std::pair<int, int>> require, forbid; // edges (parent, child)
    int tabu = 0;         // hill climbing: moves kept in the tabu list (0: plain greedy climbing)
    int restarts = 0;     // hill climbing: random restarts after the first climb
    std::uint64_t seed = 1;
    double work_limit = 1e9; // families scored at most
};


// Hill climbing from start (may be empty: no edges) over adding, removing
// and reversing one edge; with limits.tabu, moves that lower the score are
// taken too while the best structure has not improved for that many moves,
// the last moves' reverses forbidden; with limits.restarts, the best
// structure with the edges near a random attribute reversed (or taken out)
// climbed again, the best result kept. allowed, if not
// empty, holds the edges (either direction) that may be added (hybrid:
// a skeleton). Returns 0, LEARN_LIMIT or ERR_NO_MEMORY.
int learn_hill_climb(Learner* learner, const LearnLimits& limits, const LearnGraph& start,
                     const std::vector<std::vector<char>>& allowed, LearnGraph* out);
// K2: every attribute in the order gets, among those before it, the parent
// that raises its family's score most, as long as one does.
int learn_k2(Learner* learner, const LearnLimits& limits, const std::vector<int>& order, LearnGraph* out);
// Chow-Liu: the spanning tree of the largest sum of the pairwise measure,
// directed away from root.
int learn_chow_liu(Learner* learner, int mode, int code, int root, LearnGraph* out);

// PC-stable with any test of independence: indep(tests) answers each test
// (a, b given a set) with true for "independent". The skeleton level by
// level (the adjacencies frozen at each level's start), the v-structures,
// Meek's rules, and a DAG of the resulting class. Returns 0, LEARN_LIMIT
// (more tests than limits.work_limit) or ERR_NO_MEMORY; skeleton (if not
// null) receives the skeleton.
using IndepFn = std::function<int(const std::vector<Learner::Test>& tests, std::vector<char>* independent)>;
int learn_pc(int n, const IndepFn& indep, const LearnLimits& limits, LearnGraph* out,
             std::vector<std::vector<char>>* skeleton = nullptr);

// The test of independence on the learner's data: the measure `code` of the
// mode against the threshold (independent where it is at most the threshold;
// a measure that cannot be evaluated keeps the edge) when threshold is not
// -HUGE_VAL, else the significance test `test` at the level alpha
// (independent where the p-value is above alpha).
IndepFn learn_data_indep(Learner* learner, int mode, int code, int test, double alpha, double threshold);

// Whether the graph has a directed cycle.
bool learn_has_cycle(const LearnGraph& g);

// The equivalence class of a DAG as a partially directed graph: cls[a][b]
// and not cls[b][a] for an edge a -> b that every DAG of the class has (in a
// v-structure or compelled by Meek's rules), both for an edge whose
// direction the class leaves open.
std::vector<std::vector<char>> learn_cpdag(const LearnGraph& dag);
// The structural Hamming distance of the classes of two DAGs over the same
// nodes: the pairs of nodes whose edge differs between the two classes (one
// has it and the other not, or they direct it differently, one of them
// leaving it undirected counted as a difference too).
int learn_shd(const LearnGraph& a, const LearnGraph& b);
