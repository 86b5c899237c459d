// Structure learning (learn.h): family scores over the counting engine,
// hill climbing, K2, Chow-Liu trees and PC-stable.
#include "netkit/learn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "modelkit/errcodes.h"
#include "modelkit/jointcount.h"
#include "modelkit/measures.h"
#include "modelkit/signif.h"
#include "modelkit/threads.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Families counted in one call of the counting engine at most.
constexpr std::size_t FAMILY_PART = 8192;

struct ScoreName {
    LearnScore score;
    const char* name;
};
constexpr ScoreName SCORE_NAMES[] = {{LearnScore::LOGLIK, "loglik"},
                                     {LearnScore::BIC, "bic"},
                                     {LearnScore::AIC, "aic"},
                                     {LearnScore::BDEU, "bdeu"},
                                     {LearnScore::K2, "k2"}};

// Trees made for one count, deleted with it.
struct TreeList {
    std::vector<DistTree*> trees;
    TreeList() = default;
    TreeList(const TreeList&) = delete;
    TreeList& operator=(const TreeList&) = delete;
    ~TreeList()
    {
        for (DistTree* t : trees) dist_delete(t, 0);
    }
};

// A tree (flags: DIST_POSS for a possibilistic one) of att given the
// conditions in order; null when memory is exhausted.
DistTree* make_tree(Attribute* att, const std::vector<Attribute*>& conds, int flags = 0)
{
    DistTree* tree = dist_create(att, flags);
    if (!tree) return nullptr;
    for (std::size_t j = 0; j < conds.size(); j++) {
        if (dist_add_cond(tree, static_cast<int>(j), conds[j]) < 0) {
            dist_delete(tree, 0);
            return nullptr;
        }
    }
    return tree;
}

} // namespace

const char* learn_score_name(LearnScore score)
{
    for (const ScoreName& s : SCORE_NAMES)
        if (s.score == score) return s.name;
    return "";
}

int learn_score_code(const char* name)
{
    for (const ScoreName& s : SCORE_NAMES)
        if (std::strcmp(s.name, name) == 0) return static_cast<int>(s.score);
    return -1;
}

// ---------------------------------------------------------------- Learner

Learner::Learner(const TupleTable* table, const CountValues* packed, std::vector<Attribute*> atts, int threads)
    : table_(table), packed_(packed), atts_(std::move(atts)), threads_(threads),
      cache_(dm_joint_cache_create())
{
}

Learner::~Learner() { dm_joint_cache_delete(cache_); }

// The threads of one count: a count of little work on the calling thread
// alone (starting threads would cost more than they save).
int Learner::threads_for(std::size_t trees) const
{
    const double records = packed_ ? packed_->count : table_count(table_);
    if (static_cast<double>(trees) * records < 4e6) return 1;
    return threads_;
}

std::string Learner::key(int child, const std::vector<int>& parents) const
{
    std::string k(reinterpret_cast<const char*>(&child), sizeof child);
    k.append(reinterpret_cast<const char*>(parents.data()), parents.size() * sizeof(int));
    return k;
}

namespace {

// The rows of a family's counts that are not all 0 (one per combination of
// the parents' values that occurs, in the order of the counts), each of r
// cells, appended to rows.
void rows_of_tree(DistTree* tree, std::vector<double>* rows)
{
    const DistLevel& leaves = tree->levels[tree->cond_count];
    const std::size_t r = static_cast<std::size_t>(leaves.count);
    for (DistNode* leaf = leaves.nodes; leaf; leaf = leaf->next) {
        const double* c = dist_counts(leaf);
        if (std::any_of(c, c + r, [](double x) { return x != 0; })) rows->insert(rows->end(), c, c + r);
    }
}

void rows_of_cells(const QueryCells& cells, std::vector<double>* rows)
{
    const std::size_t r = static_cast<std::size_t>(cells.nA);
    const long long count = cells.instances * cells.nB;
    for (long long i = 0; i < count; i++) {
        const double* c = cells.cells + static_cast<std::size_t>(i) * r;
        if (std::any_of(c, c + r, [](double x) { return x != 0; })) rows->insert(rows->end(), c, c + r);
    }
}

void rows_of_sparse(const QuerySparse& counts, std::vector<double>* rows)
{
    const std::size_t r = static_cast<std::size_t>(counts.nA);
    const long long present = counts.first_row[counts.instances];
    for (long long row = 0; row < present; row++) {
        const std::size_t at = rows->size();
        rows->resize(at + r, 0.0);
        for (long long c = counts.row_start[row]; c < counts.row_start[row + 1]; c++)
            (*rows)[at + static_cast<std::size_t>(counts.cell_a[c])] = counts.cell_v[c];
        if (std::all_of(rows->begin() + static_cast<std::ptrdiff_t>(at), rows->end(), [](double x) { return x == 0; }))
            rows->resize(at);
    }
}

} // namespace

// The family's score from the rows of its counts (every row one
// combination of the parents' values, its cells the counts of the child's
// values).
double Learner::score_rows(const std::vector<double>& rows, int r, int child, const std::vector<int>& parents) const
{
    const std::size_t nr = static_cast<std::size_t>(r);
    const std::size_t count = nr ? rows.size() / nr : 0;
    if (score_ == LearnScore::MEASURE) {
        // The combinations as the values of one attribute: one instance of
        // count rows.
        const QueryCells cells{mode_, static_cast<int>(count), r, 1, rows.data()};
        bool out_of_memory = false;
        const double v = measure_eval_cells(cells, code_, nullptr, &out_of_memory);
        return out_of_memory ? NAN : v;
    }
    const double rv = attribute_value_count(att(child));
    double q = 1;
    for (int p : parents) q *= attribute_value_count(att(p));
    double loglik = 0, n = 0, marginal = 0;
    const double a_j = ess_ / q, a_jk = ess_ / (q * rv);
    for (std::size_t j = 0; j < count; j++) {
        const double* c = rows.data() + j * nr;
        double nj = 0;
        for (std::size_t k = 0; k < nr; k++) nj += c[k];
        if (!(nj > 0)) continue;
        n += nj;
        for (std::size_t k = 0; k < nr; k++)
            if (c[k] > 0) loglik += c[k] * std::log(c[k] / nj);
        if (score_ == LearnScore::BDEU) {
            marginal += std::lgamma(a_j) - std::lgamma(a_j + nj);
            for (std::size_t k = 0; k < nr; k++) marginal += std::lgamma(a_jk + c[k]) - std::lgamma(a_jk);
        } else if (score_ == LearnScore::K2) {
            marginal += std::lgamma(rv) - std::lgamma(nj + rv);
            for (std::size_t k = 0; k < nr; k++) marginal += std::lgamma(c[k] + 1);
        }
    }
    const double params = q * (rv - 1);
    switch (score_) {
    case LearnScore::LOGLIK: return loglik;
    case LearnScore::BIC: return loglik - (n > 0 ? 0.5 * std::log(n) * params : 0.0);
    case LearnScore::AIC: return loglik - params;
    case LearnScore::BDEU:
    case LearnScore::K2: return marginal;
    case LearnScore::MEASURE: break;
    }
    return loglik;
}

int Learner::prepare(const std::vector<std::pair<int, std::vector<int>>>& families)
{
    return count_families(families, true);
}

// The families not yet scored, counted in parts of FAMILY_PART (so that the
// trees of one part are all that is made at a time); with `limited`, none
// when they would take the families counted past the work limit.
int Learner::count_families(const std::vector<std::pair<int, std::vector<int>>>& families, bool limited)
{
    try {
        if (limited && static_cast<double>(counted_) + static_cast<double>(families.size()) > work_limit_) {
            // Those not counted yet (a family given twice taken twice) would
            // pass the limit: none is counted.
            double fresh = 0;
            for (const auto& f : families) fresh += scores_.count(key(f.first, f.second)) ? 0 : 1;
            if (static_cast<double>(counted_) + fresh > work_limit_) return LEARN_LIMIT;
        }
        std::vector<const std::pair<int, std::vector<int>>*> todo;
        std::vector<std::string> keys;
        {
            std::unordered_map<std::string, char> batch;
            for (const auto& f : families) {
                std::string k = key(f.first, f.second);
                if (scores_.count(k) || !batch.emplace(k, 0).second) continue;
                todo.push_back(&f);
                keys.push_back(std::move(k));
            }
        }
        for (std::size_t first = 0; first < todo.size(); first += FAMILY_PART) {
            const std::size_t end = std::min(todo.size(), first + FAMILY_PART);
            TreeList list;
            for (std::size_t i = first; i < end; i++) {
                std::vector<Attribute*> conds;
                for (int p : todo[i]->second) conds.push_back(att(p));
                DistTree* tree = make_tree(att(todo[i]->first), conds, mode_ ? DIST_POSS : 0);
                if (!tree) return ERR_NO_MEMORY;
                list.trees.push_back(tree);
            }
            // Every family scored from its counts where the engine made
            // them, on the thread that read them: a family's score depends
            // on its counts alone, so not on the threads.
            std::vector<double> scores(list.trees.size(), NAN);
            const int r = dm_count_each(
                table_, packed_, cache_, list.trees.data(), static_cast<int>(list.trees.size()), 0,
                threads_for(list.trees.size()), [&](int q, const QueryCounts& counts) {
                    try {
                        std::vector<double> rows;
                        int nr = 0;
                        if (counts.tree) {
                            nr = counts.tree->levels[counts.tree->cond_count].count;
                            rows_of_tree(counts.tree, &rows);
                        } else if (counts.cells) {
                            nr = counts.cells->nA;
                            rows_of_cells(*counts.cells, &rows);
                        } else {
                            nr = counts.sparse->nA;
                            rows_of_sparse(*counts.sparse, &rows);
                        }
                        const auto* f = todo[first + static_cast<std::size_t>(q)];
                        const double v = score_rows(rows, nr, f->first, f->second);
                        if (std::isnan(v)) return -1;
                        scores[static_cast<std::size_t>(q)] = v;
                        return 0;
                    } catch (const std::bad_alloc&) {
                        return -1;
                    }
                });
            if (r < 0) return ERR_NO_MEMORY;
            for (std::size_t i = first; i < end; i++) scores_[keys[i]] = scores[i - first];
            counted_ += static_cast<long long>(end - first);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

double Learner::family_score(int child, const std::vector<int>& parents)
{
    try {
        auto it = scores_.find(key(child, parents));
        if (it != scores_.end()) return it->second;
    } catch (const std::bad_alloc&) {
        return NAN;
    }
    if (count_families({{child, parents}}, false) != 0) return NAN;
    return scores_[key(child, parents)];
}

int Learner::pair_measures(int mode, int code, std::vector<double>* value)
{
    try {
        const int n = size();
        const double pairs = 0.5 * n * (n - 1.0);
        if (static_cast<double>(counted_) + pairs > work_limit_) return LEARN_LIMIT;
        value->assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
        std::vector<Test> tests;
        for (int a = 0; a < n; a++)
            for (int b = a + 1; b < n; b++) tests.push_back({a, b, {}});
        std::vector<double> v;
        const int r = test_measures(tests, mode, code, &v);
        if (r != 0) return r;
        for (std::size_t i = 0; i < tests.size(); i++)
            (*value)[static_cast<std::size_t>(tests[i].a * n + tests[i].b)] = v[i];
        counted_ += static_cast<long long>(tests.size());
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// The figures of the tests (a given the conditions given, then b), made in
// the mode, in parts of FAMILY_PART tests.
int Learner::test_figures(const std::vector<Test>& tests, int mode, const QueryAsk& ask,
                          std::vector<QueryFigures>* out)
{
    out->assign(tests.size(), QueryFigures{});
    for (std::size_t first = 0; first < tests.size(); first += FAMILY_PART) {
        const std::size_t end = std::min(tests.size(), first + FAMILY_PART);
        TreeList list;
        for (std::size_t i = first; i < end; i++) {
            const Test& t = tests[i];
            std::vector<Attribute*> conds;
            for (int g : t.given) conds.push_back(att(g));
            conds.push_back(att(t.b));
            DistTree* tree = make_tree(att(t.a), conds, mode ? DIST_POSS : 0);
            if (!tree) return ERR_NO_MEMORY;
            list.trees.push_back(tree);
        }
        if (dm_count_figures(table_, packed_, cache_, list.trees.data(), static_cast<int>(list.trees.size()), 0,
                             threads_for(list.trees.size()), ask, out->data() + first) < 0)
            return ERR_NO_MEMORY;
    }
    return 0;
}

int Learner::p_values(const std::vector<Test>& tests, int test, std::vector<double>* p)
{
    try {
        // The test's figures (the measure with them is not used).
        std::vector<QueryFigures> figures;
        const int r = test_figures(tests, 0, QueryAsk{1, nullptr, test, false, 0.0}, &figures);
        if (r != 0) return r;
        p->assign(tests.size(), 1.0);
        for (std::size_t i = 0; i < figures.size(); i++) (*p)[i] = figures[i].signif.p_value;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

int Learner::test_measures(const std::vector<Test>& tests, int mode, int code, std::vector<double>* value)
{
    try {
        std::vector<QueryFigures> figures;
        const int r = test_figures(tests, mode, QueryAsk{code, nullptr, SIGNIF_NONE, false, 0.0}, &figures);
        if (r != 0) return r;
        value->assign(tests.size(), 0.0);
        for (std::size_t i = 0; i < figures.size(); i++) (*value)[i] = figures[i].value;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- graphs

namespace {

// reach[u] holds v when a directed path leads from u to v (u itself not,
// unless on a cycle).
std::vector<std::vector<char>> reachability(const LearnGraph& g)
{
    const std::size_t n = g.parents.size();
    std::vector<std::vector<int>> children(n);
    for (std::size_t v = 0; v < n; v++)
        for (int p : g.parents[v]) children[static_cast<std::size_t>(p)].push_back(static_cast<int>(v));
    std::vector<std::vector<char>> reach(n, std::vector<char>(n, 0));
    std::vector<int> stack;
    for (std::size_t u = 0; u < n; u++) {
        stack.assign(children[u].begin(), children[u].end());
        while (!stack.empty()) {
            int w = stack.back();
            stack.pop_back();
            if (reach[u][static_cast<std::size_t>(w)]) continue;
            reach[u][static_cast<std::size_t>(w)] = 1;
            for (int c : children[static_cast<std::size_t>(w)]) stack.push_back(c);
        }
    }
    return reach;
}

bool has_parent(const LearnGraph& g, int child, int parent)
{
    const std::vector<int>& p = g.parents[static_cast<std::size_t>(child)];
    return std::binary_search(p.begin(), p.end(), parent);
}

std::vector<int> with(std::vector<int> s, int x)
{
    s.insert(std::lower_bound(s.begin(), s.end(), x), x);
    return s;
}

std::vector<int> without(std::vector<int> s, int x)
{
    s.erase(std::lower_bound(s.begin(), s.end(), x));
    return s;
}

} // namespace

bool learn_has_cycle(const LearnGraph& g)
{
    std::vector<std::vector<char>> reach = reachability(g);
    for (std::size_t u = 0; u < reach.size(); u++)
        if (reach[u][u]) return true;
    return false;
}

// ---------------------------------------------------------------- hill climbing

namespace {

enum class Op { ADD, REMOVE, REVERSE };

struct Move {
    Op op;
    int from, to; // the edge from -> to (REVERSE: the edge as it is)
    double delta;
};

// The scores of the families one move away, kept while their child's
// parents stay: score[to * n + from] is that of to's parents with from
// added or taken out, base[to] that of to's parents, valid while the
// stamp of a score is its row's.
struct MoveScores {
    std::vector<std::vector<int>> parents; // the parents each row holds for
    std::vector<long long> row_stamp, stamp; // 0: none; else the row's generation when looked up
    std::vector<double> base, score;
    long long generation = 0;
};

struct Climb {
    Learner* learner;
    const LearnLimits* limits;
    const std::vector<std::vector<char>>* allowed;
    std::vector<std::vector<char>> required, forbidden;
    MoveScores* kept;
};

bool may_add(const Climb& c, const LearnGraph& g, int from, int to)
{
    if (c.forbidden[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)]) return false;
    if (!c.allowed->empty() && !(*c.allowed)[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)]) return false;
    const int k = c.limits->max_parents;
    return k < 0 || static_cast<int>(g.parents[static_cast<std::size_t>(to)].size()) < k;
}

// The moves of g with their score changes (the families they need counted
// first, all at once; only those of children whose parents changed are
// looked up again).
int moves_of(const Climb& c, const LearnGraph& g, std::vector<Move>* moves)
{
    const int n = static_cast<int>(g.parents.size());
    const std::size_t un = static_cast<std::size_t>(n);
    MoveScores& k = *c.kept;
    if (k.parents.size() != un) {
        k.parents.assign(un, {});
        k.row_stamp.assign(un, 0);
        k.stamp.assign(un * un, 0);
        k.base.assign(un, 0.0);
        k.score.assign(un * un, 0.0);
    }
    std::vector<char> fresh(un, 1); // base[to] up to date
    for (std::size_t to = 0; to < un; to++)
        if (k.row_stamp[to] == 0 || k.parents[to] != g.parents[to]) {
            k.parents[to] = g.parents[to];
            k.row_stamp[to] = ++k.generation;
            fresh[to] = 0;
        }
    std::vector<std::vector<char>> reach = reachability(g);
    moves->clear();
    std::vector<std::pair<int, std::vector<int>>> need;
    std::vector<std::pair<int, int>> stale; // (to, from) of the scores to look up
    auto want = [&](int to, int from, bool parent) {
        const std::size_t at = static_cast<std::size_t>(to) * un + static_cast<std::size_t>(from);
        if (k.stamp[at] == k.row_stamp[static_cast<std::size_t>(to)]) return;
        k.stamp[at] = k.row_stamp[static_cast<std::size_t>(to)];
        const std::vector<int>& pa = g.parents[static_cast<std::size_t>(to)];
        need.emplace_back(to, parent ? without(pa, from) : with(pa, from));
        stale.emplace_back(to, from);
    };
    for (int to = 0; to < n; to++) {
        if (!fresh[static_cast<std::size_t>(to)]) need.emplace_back(to, g.parents[static_cast<std::size_t>(to)]);
        for (int from = 0; from < n; from++) {
            if (from == to) continue;
            if (has_parent(g, to, from)) {
                if (c.required[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)]) continue;
                moves->push_back({Op::REMOVE, from, to, 0});
                want(to, from, true);
                // Reversing needs no other path from -> to.
                bool other = false;
                for (int w = 0; w < n && !other; w++)
                    if (w != to && has_parent(g, w, from) && (reach[static_cast<std::size_t>(w)][static_cast<std::size_t>(to)]))
                        other = true;
                if (!other && may_add(c, g, to, from)) {
                    moves->push_back({Op::REVERSE, from, to, 0});
                    want(from, to, false);
                }
            } else if (!has_parent(g, from, to) && !reach[static_cast<std::size_t>(to)][static_cast<std::size_t>(from)] &&
                       may_add(c, g, from, to)) {
                moves->push_back({Op::ADD, from, to, 0});
                want(to, from, false);
            }
        }
    }
    auto forget = [&] { // nothing half looked up is taken for kept
        for (auto [to, from] : stale) k.stamp[static_cast<std::size_t>(to) * un + static_cast<std::size_t>(from)] = 0;
        for (std::size_t to = 0; to < un; to++)
            if (!fresh[to]) k.row_stamp[to] = 0;
    };
    int r = c.learner->prepare(need);
    if (r != 0) {
        forget();
        return r;
    }
    for (std::size_t to = 0; to < un; to++)
        if (!fresh[to]) k.base[to] = c.learner->family_score(static_cast<int>(to), g.parents[to]);
    for (auto [to, from] : stale) {
        const std::vector<int>& pa = g.parents[static_cast<std::size_t>(to)];
        k.score[static_cast<std::size_t>(to) * un + static_cast<std::size_t>(from)] =
            c.learner->family_score(to, has_parent(g, to, from) ? without(pa, from) : with(pa, from));
    }
    for (Move& m : *moves) {
        const std::size_t to = static_cast<std::size_t>(m.to), from = static_cast<std::size_t>(m.from);
        switch (m.op) {
        case Op::ADD:
        case Op::REMOVE: m.delta = k.score[to * un + from] - k.base[to]; break;
        case Op::REVERSE:
            m.delta = k.score[to * un + from] - k.base[to] + k.score[from * un + to] - k.base[from];
            break;
        }
        if (std::isnan(m.delta)) {
            forget();
            return ERR_NO_MEMORY;
        }
    }
    return 0;
}

void apply(LearnGraph* g, const Move& m)
{
    std::vector<int>& pt = g->parents[static_cast<std::size_t>(m.to)];
    switch (m.op) {
    case Op::ADD: pt = with(pt, m.from); break;
    case Op::REMOVE: pt = without(pt, m.from); break;
    case Op::REVERSE:
        pt = without(pt, m.from);
        g->parents[static_cast<std::size_t>(m.from)] = with(g->parents[static_cast<std::size_t>(m.from)], m.to);
        break;
    }
}

double total_score(Learner* learner, const LearnGraph& g)
{
    double s = 0;
    for (std::size_t v = 0; v < g.parents.size(); v++) s += learner->family_score(static_cast<int>(v), g.parents[v]);
    return s;
}

// A hash of a family; a structure's hash is the sum of its families'.
std::uint64_t family_hash(int child, const std::vector<int>& parents)
{
    std::uint64_t h = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(child + 1);
    for (int p : parents) h = (h ^ static_cast<std::uint64_t>(p + 1)) * 0x100000001b3ULL + 0x632be59bd9b4e019ULL;
    return h ^ (h >> 29);
}

std::uint64_t graph_hash(const LearnGraph& g)
{
    std::uint64_t h = 0;
    for (std::size_t v = 0; v < g.parents.size(); v++) h += family_hash(static_cast<int>(v), g.parents[v]);
    return h;
}

// The hash of g after the move.
std::uint64_t hash_after(const LearnGraph& g, std::uint64_t h, const Move& m)
{
    const std::vector<int>& pt = g.parents[static_cast<std::size_t>(m.to)];
    h -= family_hash(m.to, pt);
    switch (m.op) {
    case Op::ADD: return h + family_hash(m.to, with(pt, m.from));
    case Op::REMOVE: return h + family_hash(m.to, without(pt, m.from));
    case Op::REVERSE: {
        const std::vector<int>& pf = g.parents[static_cast<std::size_t>(m.from)];
        return h + family_hash(m.to, without(pt, m.from)) - family_hash(m.from, pf) + family_hash(m.from, with(pf, m.to));
    }
    }
    return h;
}

// One climb from g: the best improving move while there is one; with a
// tabu list the best move to a structure not among the last `tabu` ones
// also when none improves, until the best structure has not improved for
// `tabu` moves. g ends as the best found.
int climb(const Climb& c, LearnGraph* g)
{
    LearnGraph best = *g;
    double score = total_score(c.learner, *g), best_score = score;
    std::vector<Move> moves;
    std::vector<std::uint64_t> tabu{graph_hash(*g)};
    int stale = 0;
    for (;;) {
        if (static_cast<double>(c.learner->families_counted()) > c.limits->work_limit) {
            *g = best;
            return LEARN_LIMIT;
        }
        int r = moves_of(c, *g, &moves);
        if (r != 0) {
            if (r == LEARN_LIMIT) *g = best;
            return r;
        }
        const std::uint64_t h = tabu.back();
        const Move* pick = nullptr;
        std::uint64_t pick_hash = 0;
        for (const Move& m : moves) {
            if (pick && m.delta <= pick->delta) continue;
            const std::uint64_t after = hash_after(*g, h, m);
            if (c.limits->tabu > 0 && std::find(tabu.begin(), tabu.end(), after) != tabu.end()) continue;
            pick = &m;
            pick_hash = after;
        }
        if (!pick) break;
        const bool improves = pick->delta > 1e-9 * std::max(1.0, std::fabs(score));
        if (!improves && c.limits->tabu <= 0) break;
        Move m = *pick;
        apply(g, m);
        score += m.delta;
        tabu.push_back(pick_hash);
        if (static_cast<int>(tabu.size()) > std::max(c.limits->tabu, 1)) tabu.erase(tabu.begin());
        if (score > best_score + 1e-9 * std::max(1.0, std::fabs(best_score))) {
            best = *g;
            best_score = score;
            stale = 0;
        } else if (++stale >= std::max(c.limits->tabu, 1)) {
            break;
        }
    }
    *g = best;
    return 0;
}

// The start of a restart: the edges among the attributes within three edges
// of a random attribute of g reversed (a wrongly directed group of edges
// is what a climb cannot mend one edge at a time), or, if that makes a
// cycle through the rest of the graph or more parents than allowed, taken
// out; required edges and those whose reverse is forbidden stay.
void perturb(const Climb& c, std::mt19937_64* rng, LearnGraph* g)
{
    const std::size_t n = g->parents.size();
    std::vector<char> region(n, 0);
    region[static_cast<std::size_t>((*rng)() % n)] = 1;
    for (int radius = 0; radius < 3; radius++) {
        std::vector<char> next = region;
        for (std::size_t to = 0; to < n; to++)
            for (int from : g->parents[to]) {
                const std::size_t f = static_cast<std::size_t>(from);
                if (region[to] || region[f]) next[to] = next[f] = 1;
            }
        region = std::move(next);
    }
    auto moved = [&](int from, std::size_t to) {
        const std::size_t f = static_cast<std::size_t>(from);
        return region[to] && region[f] && !c.required[f][to] && !c.forbidden[to][f];
    };
    LearnGraph reversed;
    reversed.parents.resize(n);
    for (std::size_t to = 0; to < n; to++)
        for (int from : g->parents[to])
            if (moved(from, to))
                reversed.parents[static_cast<std::size_t>(from)].push_back(static_cast<int>(to));
            else
                reversed.parents[to].push_back(from);
    bool fits = true;
    for (auto& p : reversed.parents) {
        std::sort(p.begin(), p.end());
        if (c.limits->max_parents >= 0 && static_cast<int>(p.size()) > c.limits->max_parents) fits = false;
    }
    if (fits && !learn_has_cycle(reversed)) {
        *g = std::move(reversed);
        return;
    }
    for (std::size_t to = 0; to < n; to++) {
        std::vector<int>& pa = g->parents[to];
        pa.erase(std::remove_if(pa.begin(), pa.end(), [&](int from) { return moved(from, to); }), pa.end());
    }
}

} // namespace

int learn_hill_climb(Learner* learner, const LearnLimits& limits, const LearnGraph& start,
                     const std::vector<std::vector<char>>& allowed, LearnGraph* out)
{
    try {
        const int n = learner->size();
        MoveScores kept;
        Climb c{learner, &limits, &allowed, {}, {}, &kept};
        c.required.assign(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
        c.forbidden = c.required;
        for (auto [a, b] : limits.require) c.required[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = 1;
        for (auto [a, b] : limits.forbid) c.forbidden[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = 1;
        LearnGraph g = start;
        g.parents.resize(static_cast<std::size_t>(n));
        for (auto [a, b] : limits.require)
            if (!has_parent(g, b, a)) g.parents[static_cast<std::size_t>(b)] = with(g.parents[static_cast<std::size_t>(b)], a);
        int r = climb(c, &g);
        if (r != 0) {
            *out = g;
            return r;
        }
        LearnGraph best = g;
        double best_score = total_score(learner, g);
        std::mt19937_64 rng(limits.seed);
        for (int restart = 0; restart < limits.restarts && n > 0; restart++) {
            LearnGraph h = best;
            perturb(c, &rng, &h);
            r = climb(c, &h);
            if (r < 0) return r;
            double s = total_score(learner, h);
            if (s > best_score + 1e-9 * std::max(1.0, std::fabs(best_score))) {
                best = h;
                best_score = s;
            }
            if (r == LEARN_LIMIT) break;
        }
        *out = best;
        return r;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- K2

int learn_k2(Learner* learner, const LearnLimits& limits, const std::vector<int>& order, LearnGraph* out)
{
    try {
        const int n = learner->size();
        out->parents.assign(static_cast<std::size_t>(n), {});
        std::vector<std::vector<char>> forbidden(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
        for (auto [a, b] : limits.forbid) forbidden[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = 1;
        for (std::size_t i = 0; i < order.size(); i++) {
            const int x = order[i];
            std::vector<int>& pa = out->parents[static_cast<std::size_t>(x)];
            for (auto [a, b] : limits.require)
                if (b == x && !std::binary_search(pa.begin(), pa.end(), a)) pa = with(pa, a);
            double score = learner->family_score(x, pa);
            for (;;) {
                if (limits.max_parents >= 0 && static_cast<int>(pa.size()) >= limits.max_parents) break;
                std::vector<std::pair<int, std::vector<int>>> need;
                for (std::size_t j = 0; j < i; j++) {
                    int y = order[j];
                    if (!std::binary_search(pa.begin(), pa.end(), y) && !forbidden[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                        need.emplace_back(x, with(pa, y));
                }
                if (need.empty()) break;
                int r = learner->prepare(need);
                if (r != 0) return r;
                int best = -1;
                double best_score = score;
                for (const auto& f : need) {
                    double s = learner->family_score(x, f.second);
                    if (s > best_score + 1e-9 * std::max(1.0, std::fabs(best_score))) {
                        best_score = s;
                        best = static_cast<int>(&f - need.data());
                    }
                }
                if (best < 0) break;
                pa = need[static_cast<std::size_t>(best)].second;
                score = best_score;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- Chow-Liu

int learn_chow_liu(Learner* learner, int mode, int code, int root, LearnGraph* out)
{
    try {
        const int n = learner->size();
        std::vector<double> w;
        int r = learner->pair_measures(mode, code, &w);
        if (r != 0) return r;
        auto weight = [&](int a, int b) {
            double v = a < b ? w[static_cast<std::size_t>(a * n + b)] : w[static_cast<std::size_t>(b * n + a)];
            return std::isnan(v) ? -INF : v;
        };
        // Prim's algorithm from the root: the tree grows by the heaviest edge
        // to a node outside it (the lowest node on ties).
        out->parents.assign(static_cast<std::size_t>(n), {});
        std::vector<char> in(static_cast<std::size_t>(n), 0);
        std::vector<double> best(static_cast<std::size_t>(n), -INF);
        std::vector<int> link(static_cast<std::size_t>(n), -1);
        if (n == 0) return 0;
        int u = root;
        in[static_cast<std::size_t>(u)] = 1;
        for (int added = 1; added < n; added++) {
            for (int v = 0; v < n; v++)
                if (!in[static_cast<std::size_t>(v)] && (link[static_cast<std::size_t>(v)] < 0 || weight(u, v) > best[static_cast<std::size_t>(v)])) {
                    best[static_cast<std::size_t>(v)] = weight(u, v);
                    link[static_cast<std::size_t>(v)] = u;
                }
            int next = -1;
            for (int v = 0; v < n; v++)
                if (!in[static_cast<std::size_t>(v)] && (next < 0 || best[static_cast<std::size_t>(v)] > best[static_cast<std::size_t>(next)])) next = v;
            in[static_cast<std::size_t>(next)] = 1;
            out->parents[static_cast<std::size_t>(next)].push_back(link[static_cast<std::size_t>(next)]);
            u = next;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- PC-stable

namespace {

using Matrix = std::vector<std::vector<char>>;

// The subsets of size k of s, in lexicographic order.
void subsets(const std::vector<int>& s, std::size_t k, std::vector<std::vector<int>>* out)
{
    out->clear();
    if (k > s.size()) return;
    std::vector<std::size_t> idx(k);
    for (std::size_t i = 0; i < k; i++) idx[i] = i;
    for (;;) {
        std::vector<int> sub;
        for (std::size_t i : idx) sub.push_back(s[i]);
        out->push_back(std::move(sub));
        std::size_t i = k;
        while (i > 0 && idx[i - 1] == s.size() - k + i - 1) i--;
        if (i == 0) return;
        idx[i - 1]++;
        for (std::size_t j = i; j < k; j++) idx[j] = idx[j - 1] + 1;
    }
}

// Meek's rules R1 to R3 on a partially directed graph: dir[a][b] (a -> b
// when dir[b][a] is 0), undirected when both are set.
void meek(Matrix* dir, int n)
{
    auto adjacent = [&](int a, int b) { return (*dir)[a][b] || (*dir)[b][a]; };
    auto directed = [&](int a, int b) { return (*dir)[a][b] && !(*dir)[b][a]; };
    auto undirected = [&](int a, int b) { return (*dir)[a][b] && (*dir)[b][a]; };
    for (bool changed = true; changed;) {
        changed = false;
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++) {
                if (a == b || !undirected(a, b)) continue;
                bool orient = false;
                // R1: c -> a - b, c and b not adjacent: a -> b.
                for (int c = 0; c < n && !orient; c++)
                    if (c != b && directed(c, a) && !adjacent(c, b)) orient = true;
                // R2: a -> c -> b: a -> b.
                for (int c = 0; c < n && !orient; c++)
                    if (directed(a, c) && directed(c, b)) orient = true;
                // R3: a - c -> b, a - d -> b, c and d not adjacent: a -> b.
                for (int c = 0; c < n && !orient; c++) {
                    if (!undirected(a, c) || !directed(c, b)) continue;
                    for (int d = c + 1; d < n && !orient; d++)
                        if (undirected(a, d) && directed(d, b) && !adjacent(c, d)) orient = true;
                }
                if (orient) {
                    (*dir)[b][a] = 0;
                    changed = true;
                }
            }
    }
}

// A DAG in the class of a partially directed graph (Dor and Tarsi): a node
// with no outgoing directed edge whose undirected neighbours are adjacent
// to all its other neighbours is taken out, its undirected edges directed
// towards it, until none is left. Tests on data may give a graph without
// such an extension (conflicting or cyclic orientations); then the node
// taken out is one without outgoing directed edges, else one with the
// fewest, and each node taken out gets all its neighbours still there as
// parents, so the result is a DAG on the same skeleton in any case.
void extend(const Matrix& dir, int n, LearnGraph* out)
{
    out->parents.assign(static_cast<std::size_t>(n), {});
    std::vector<char> gone(static_cast<std::size_t>(n), 0);
    auto here = [&](int y) { return !gone[static_cast<std::size_t>(y)]; };
    auto adjacent = [&](int a, int b) { return dir[a][b] || dir[b][a]; };
    for (int left = n; left > 0; left--) {
        int pick = -1, fewest = -1, fewest_out = n + 1;
        for (int x = 0; x < n && pick < 0; x++) {
            if (!here(x)) continue;
            int outgoing = 0;
            for (int y = 0; y < n; y++)
                if (here(y) && dir[x][y] && !dir[y][x]) outgoing++;
            if (outgoing < fewest_out) {
                fewest_out = outgoing;
                fewest = x;
            }
            if (outgoing > 0) continue;
            bool clique = true;
            for (int y = 0; y < n && clique; y++) {
                if (!here(y) || !(dir[x][y] && dir[y][x])) continue;
                for (int z = 0; z < n && clique; z++)
                    if (z != y && z != x && here(z) && adjacent(x, z) && !adjacent(y, z)) clique = false;
            }
            if (clique) pick = x;
        }
        if (pick < 0) pick = fewest;
        for (int y = 0; y < n; y++)
            if (here(y) && y != pick && adjacent(y, pick)) out->parents[static_cast<std::size_t>(pick)].push_back(y);
        gone[static_cast<std::size_t>(pick)] = 1;
    }
}

} // namespace

int learn_pc(int n, const IndepFn& indep, const LearnLimits& limits, LearnGraph* out, Matrix* skeleton)
{
    try {
        Matrix adj(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 1));
        for (int a = 0; a < n; a++) adj[a][a] = 0;
        std::vector<std::vector<std::vector<int>>> sepset(static_cast<std::size_t>(n),
                                                          std::vector<std::vector<int>>(static_cast<std::size_t>(n)));
        Matrix separated(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
        double tests_done = 0;
        for (std::size_t level = 0;; level++) {
            // The adjacencies of this level, frozen.
            const Matrix frozen = adj;
            std::vector<Learner::Test> tests;
            std::vector<std::pair<int, int>> owner;
            std::vector<std::vector<int>> subs;
            bool any = false;
            for (int a = 0; a < n; a++)
                for (int b = a + 1; b < n; b++) {
                    if (!frozen[a][b]) continue;
                    for (int side = 0; side < 2; side++) {
                        const int x = side ? b : a, y = side ? a : b;
                        std::vector<int> nb;
                        for (int z = 0; z < n; z++)
                            if (z != y && frozen[x][z]) nb.push_back(z);
                        if (nb.size() < level) continue;
                        any = true;
                        subsets(nb, level, &subs);
                        for (auto& s : subs) {
                            tests.push_back({a, b, s});
                            owner.emplace_back(a, b);
                        }
                    }
                }
            if (!any) break;
            tests_done += static_cast<double>(tests.size());
            if (tests_done > limits.work_limit) return LEARN_LIMIT;
            std::vector<char> independent;
            int r = indep(tests, &independent);
            if (r != 0) return r;
            // The first separating set of each edge, in the order of the tests.
            for (std::size_t t = 0; t < tests.size(); t++) {
                auto [a, b] = owner[t];
                if (!independent[t] || separated[a][b]) continue;
                separated[a][b] = separated[b][a] = 1;
                adj[a][b] = adj[b][a] = 0;
                sepset[a][b] = sepset[b][a] = tests[t].given;
            }
        }
        // Required edges stay in the skeleton.
        for (auto [a, b] : limits.require) adj[a][b] = adj[b][a] = 1;
        if (skeleton) *skeleton = adj;
        // v-structures: a - c - b, a and b not adjacent, c not in their
        // separating set: a -> c <- b.
        Matrix dir = adj;
        for (int c = 0; c < n; c++)
            for (int a = 0; a < n; a++)
                for (int b = a + 1; b < n; b++) {
                    if (!adj[a][c] || !adj[b][c] || adj[a][b]) continue;
                    const std::vector<int>& s = sepset[a][b];
                    if (std::find(s.begin(), s.end(), c) != s.end()) continue;
                    // keep an orientation already made against it
                    if (dir[a][c] && dir[b][c]) {
                        dir[c][a] = 0;
                        dir[c][b] = 0;
                    }
                }
        for (auto [a, b] : limits.require) dir[b][a] = 0, dir[a][b] = 1;
        for (auto [a, b] : limits.forbid)
            if (adj[a][b]) dir[a][b] = 0, dir[b][a] = 1;
        meek(&dir, n);
        extend(dir, n, out);
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

std::vector<std::vector<char>> learn_cpdag(const LearnGraph& dag)
{
    const int n = static_cast<int>(dag.parents.size());
    Matrix dir(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
    for (int c = 0; c < n; c++)
        for (int p : dag.parents[static_cast<std::size_t>(c)]) dir[p][c] = dir[c][p] = 1;
    // The v-structures: p -> c <- q, p and q not adjacent.
    for (int c = 0; c < n; c++) {
        const std::vector<int>& ps = dag.parents[static_cast<std::size_t>(c)];
        for (std::size_t i = 0; i < ps.size(); i++)
            for (std::size_t j = i + 1; j < ps.size(); j++)
                if (!dir[ps[i]][ps[j]] && !dir[ps[j]][ps[i]]) {
                    dir[c][ps[i]] = 0;
                    dir[c][ps[j]] = 0;
                }
    }
    meek(&dir, n);
    return dir;
}

int learn_shd(const LearnGraph& a, const LearnGraph& b)
{
    const Matrix ca = learn_cpdag(a), cb = learn_cpdag(b);
    const std::size_t n = ca.size();
    int d = 0;
    for (std::size_t x = 0; x < n; x++)
        for (std::size_t y = x + 1; y < n; y++)
            if (ca[x][y] != cb[x][y] || ca[y][x] != cb[y][x]) d++;
    return d;
}

IndepFn learn_data_indep(Learner* learner, int mode, int code, int test, double alpha, double threshold)
{
    const bool by_threshold = threshold != -HUGE_VAL;
    return [=](const std::vector<Learner::Test>& tests, std::vector<char>* independent) {
        std::vector<double> v;
        int q = by_threshold ? learner->test_measures(tests, mode, code, &v) : learner->p_values(tests, test, &v);
        if (q != 0) return q;
        independent->assign(tests.size(), 0);
        for (std::size_t t = 0; t < tests.size(); t++)
            (*independent)[t] = by_threshold ? v[t] <= threshold : !(v[t] <= alpha);
        return 0;
    };
}
