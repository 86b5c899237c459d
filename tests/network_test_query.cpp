// Questions to a network against plain enumeration (net_eval visits every
// completion of the unknown values): posteriors, MAP and MPE answers on
// random networks of both kinds, impossible evidence, the work limit and
// the query text.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "netkit/query.h"
#include "network_test_util.h"
#include "tests/support/run_program.h"

namespace {

// The degree of the instances as they are set, by enumeration: the sum of
// the completions' probabilities, or the largest possibility degree.
double enumerated(Network* net)
{
    DegreeSummary s;
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // returning double.
    EXPECT_EQ(net_eval(net, &s), 0);
    if (net->type != 0) return s.max;
    // net_eval reports the average over the completions, so the sum is that average times their
    // number, the product of the value counts of the unknown attributes. For the network ABC below
    // with c = c1, a and b are open: 4 completions with average 11/64 give 11/16. Attributes
    // without a tree do not multiply the number.
    double completions = 1;
    for (int i = 0; i < net->att_count; i++)
        if (net->nodes[i].tree && net->nodes[i].att->inst.n < 0) completions *= net->nodes[i].att->valcnt;
    return s.avg * completions;
}

void set_evidence(Network* net, const NetQuery& q)
{
    // The instances live in the attributes and persist between calls, so values left by an earlier
    // query or row must be cleared before the new evidence is set.
    for (int i = 0; i < net->att_count; i++) net->nodes[i].att->inst.n = NULL_NOMINAL;
    for (std::size_t e = 0; e < q.evidence_atts.size(); e++)
        net->nodes[q.evidence_atts[e]].att->inst.n = q.evidence_values[e];
}

// A random query: one or two attributes asked for, up to three evidence
// values (now and then an attribute both asked for and evidence).
NetQuery random_query(std::mt19937& rng, const Network* net)
{
    // Both loops draw until they have enough distinct attributes, so the network needs at least
    // three of them, and each must have at least one value for the remainder by valcnt to be
    // defined.
    NetQuery q;
    const int n = net->att_count;
    int targets = 1 + static_cast<int>(rng() % 2);
    while (static_cast<int>(q.targets.size()) < targets) {
        int k = static_cast<int>(rng() % static_cast<unsigned>(n));
        if (std::find(q.targets.begin(), q.targets.end(), k) == q.targets.end()) q.targets.push_back(k);
    }
    int evidence = static_cast<int>(rng() % 4);
    while (static_cast<int>(q.evidence_atts.size()) < evidence) {
        int k = static_cast<int>(rng() % static_cast<unsigned>(n));
        if (std::find(q.evidence_atts.begin(), q.evidence_atts.end(), k) != q.evidence_atts.end()) continue;
        // Three times out of four a candidate that is also a target is rejected; otherwise it may
        // be both. The random number is drawn before the search, so swapping the two operands
        // would change every later query of the sequence.
        if (rng() % 4 != 0 && std::find(q.targets.begin(), q.targets.end(), k) != q.targets.end()) continue;
        q.evidence_atts.push_back(k);
        q.evidence_values.push_back(static_cast<int>(rng() % static_cast<unsigned>(net->nodes[k].att->valcnt)));
    }
    return q;
}

TEST(NetQuery, AnswersAgreeWithEnumeration)
{
    std::mt19937 rng(23);
    int answered = 0, impossible = 0;
    for (int round = 0; round < 80; round++) {
        const bool poss = round % 2 == 1;
        // Sizes run from 6 to 14. Because the cycle of 9 is odd while the kind alternates by 2,
        // each size occurs with both kinds.
        const int n = 6 + round % 9; // up to 14 attributes
        SCOPED_TRACE("round " + std::to_string(round));
        ParsedNet p;
        parse_net(p, random_net(rng, n, poss), NET_ANYTYPE);
        ASSERT_NE(p.net, nullptr) << p.err;
        ASSERT_EQ(net_eval_ready(p.net), 0);
        for (int k = 0; k < 4; k++) {
            NetQuery q = random_query(rng, p.net);
            SCOPED_TRACE(query_text(p.net, q));
            set_evidence(p.net, q);
            const double ev = enumerated(p.net);
            QueryAnswer post, map, mpe;
            int r = net_query(p.net, q, QueryKind::POSTERIOR, HUGE_VAL, &post);
            // Whether the evidence is possible does not depend on the kind of question, so all
            // three calls must return the same code.
            ASSERT_EQ(net_query(p.net, q, QueryKind::MAP, HUGE_VAL, &map), r);
            ASSERT_EQ(net_query(p.net, q, QueryKind::MPE, HUGE_VAL, &mpe), r);
            if (!(ev > 0)) {
                EXPECT_EQ(r, QUERY_IMPOSSIBLE);
                impossible++;
                continue;
            }
            ASSERT_EQ(r, 0);
            answered++;
            EXPECT_NEAR(post.evidence, ev, 1e-12 * std::max(1.0, ev));
            // Every row of the posterior against the enumerated joint degree.
            double best = -1;
            for (std::size_t row = 0; row < post.rows.size(); row++) {
                // Each row starts again from the bare evidence before its own values are laid over
                // it.
                set_evidence(p.net, q);
                for (std::size_t j = 0; j < post.atts.size(); j++)
                    p.net->nodes[post.atts[j]].att->inst.n = post.rows[row][j];
                const double want = enumerated(p.net) / ev;
                EXPECT_NEAR(post.degrees[row], want, 1e-12);
                best = std::max(best, want);
            }
            // MAP answers with one row, the best of the posterior. Only its degree is compared, so
            // either of two tied rows is acceptable.
            ASSERT_EQ(map.rows.size(), 1u);
            EXPECT_NEAR(map.degrees[0], best, 1e-12);
            // The MPE: the largest completion's degree, and the assignment
            // reaches it.
            set_evidence(p.net, q);
            DegreeSummary s;
            ASSERT_EQ(net_eval(p.net, &s), 0);
            EXPECT_NEAR(mpe.degrees[0], s.max / ev, 1e-12);
            // Once the assignment is set no value is left open, so the average covers a single
            // completion and equals its degree.
            for (std::size_t j = 0; j < mpe.atts.size(); j++) p.net->nodes[mpe.atts[j]].att->inst.n = mpe.rows[0][j];
            ASSERT_EQ(net_eval(p.net, &s), 0);
            EXPECT_NEAR(s.avg / ev, mpe.degrees[0], 1e-12);
        }
    }
    // Of the 320 queries more than 200 must be answered; otherwise the comparisons above could
    // pass by hardly running.
    EXPECT_GT(answered, 200);
    EXPECT_GT(impossible, 0); // the random counts hold zeros
}

// The entries are counts, normalised per condition: 1 and 3 make P(a0) = 1/4 and P(a1) = 3/4. The
// zeros matter: b1 requires a1, and c0 cannot occur with b1.
constexpr const char* ABC = "dom(a) = { a0, a1 }; dom(b) = { b0, b1 }; dom(c) = { c0, c1 };\n"
                            "probnet = {\n"
                            "  prob(a) = { a0: 1, a1: 3 };\n"
                            "  prob(b | a) = { a0: { b0: 1, b1: 0 }, a1: { b0: 1, b1: 1 } };\n"
                            "  prob(c | b) = { b0: { c0: 1, c1: 1 }, b1: { c0: 0, c1: 1 } };\n"
                            "};";

TEST(NetQuery, ImpossibleEvidenceAndTheWorkLimit)
{
    ParsedNet p;
    parse_net(p, ABC, NET_ANYTYPE);
    ASSERT_NE(p.net, nullptr) << p.err;
    ASSERT_EQ(net_eval_ready(p.net), 0);
    NetQuery q;
    std::string error;
    int column = 0;
    ASSERT_TRUE(query_parse(p.net, "a | b=b1, c=c0", &q, &error, &column)) << error;
    QueryAnswer ans;
    EXPECT_EQ(net_query(p.net, q, QueryKind::POSTERIOR, HUGE_VAL, &ans), QUERY_IMPOSSIBLE);
    // The same query object is reused, so parsing must replace its old contents. If b=b1 were
    // kept, the evidence would have degree 3/8 instead of 11/16.
    ASSERT_TRUE(query_parse(p.net, "a | c=c1", &q, &error, &column)) << error;
    ASSERT_EQ(net_query(p.net, q, QueryKind::POSTERIOR, HUGE_VAL, &ans), 0);
    // P(a0, c1) = 1/4 * 1/2, P(a1, c1) = 3/4 * (1/2 * 1/2 + 1/2); P(c1) = 11/16.
    ASSERT_EQ(ans.degrees.size(), 2u);
    EXPECT_NEAR(ans.degrees[0], 2.0 / 11, 1e-15);
    EXPECT_NEAR(ans.degrees[1], 9.0 / 11, 1e-15);
    EXPECT_NEAR(ans.evidence, 11.0 / 16, 1e-15);
    // The query just answered without a bound is refused when the work limit is 1, so the code
    // comes from the limit and not from the evidence.
    EXPECT_EQ(net_query(p.net, q, QueryKind::POSTERIOR, 1, &ans), QUERY_LIMIT);
}

struct ParseCase {
    const char* text;
    const char* error; // null: accepted, then the canonical text
    // Columns count from 1, and 0 marks a query that is accepted. An error at the end of the text
    // points one past the last character: "a | b" has five characters and reports column 6.
    int column;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class QueryParse : public testing::TestWithParam<ParseCase> {};

TEST_P(QueryParse, ErrorsAreLocated)
{
    const ParseCase& c = GetParam();
    ParsedNet p;
    parse_net(p, ABC, NET_ANYTYPE);
    ASSERT_NE(p.net, nullptr) << p.err;
    NetQuery q;
    std::string error;
    int column = 0;
    bool ok = query_parse(p.net, c.text, &q, &error, &column);
    if (c.column == 0) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(query_text(p.net, q), c.error);
        return;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(column, c.column);
}

// The canonical text drops quotes and surplus spaces. No name generator is passed, so the cases
// are numbered and PrintTo is what shows the query text.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParse,
    testing::Values(ParseCase{"a", "a", 0}, ParseCase{" a ,b|c = c1 ", "a, b | c=c1", 0},
                    ParseCase{"\"a\" | \"b\"=\"b0\"", "a | b=b0", 0}, ParseCase{"| a=a0", "| a=a0", 0},
                    ParseCase{"a | a=a1", "a | a=a1", 0}, ParseCase{"x", "unknown attribute 'x'", 1},
                    ParseCase{"a, x | b=b0", "unknown attribute 'x'", 4},
                    ParseCase{"a | b=b9", "unknown value 'b9' of attribute 'b'", 7},
                    ParseCase{"a | b", "'=' expected after 'b'", 6}, ParseCase{"a, a", "duplicate attribute 'a'", 4},
                    ParseCase{"a b", "',' or '|' expected instead of 'b'", 3}, ParseCase{"", "empty query", 1},
                    ParseCase{"a,", "name expected", 3}, ParseCase{"\"a", "unterminated string", 3},
                    ParseCase{"a | b=b0 c=c0", "',' expected instead of 'c'", 10}));

} // namespace

namespace {

// P(asked values, evidence) by enumerating the ancestors of the attributes
// involved (the others sum out), for networks too large to enumerate whole.
double ancestral_degree(const ReadNet& rn, const std::vector<int>& fixed_atts, const std::vector<int>& fixed_values)
{
    const Network* net = rn.net;
    std::vector<char> in(static_cast<std::size_t>(net->att_count), 0);
    // The walk collects the fixed attributes and all their ancestors. An attribute reachable along
    // several paths is pushed more than once and skipped after the first visit. Every attribute
    // reached must have a tree, as its conditions are read without a check.
    std::vector<int> stack(fixed_atts);
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        if (in[static_cast<std::size_t>(i)]) continue;
        in[static_cast<std::size_t>(i)] = 1;
        const DistTree* t = net->nodes[i].tree;
        for (int j = 0; j < t->cond_count; j++) stack.push_back(t->levels[j].attribute->index);
    }
    std::vector<int> free;
    std::vector<AttValue> values(static_cast<std::size_t>(net->att_count));
    for (AttValue& v : values) v.n = 0;
    for (int i = 0; i < net->att_count; i++) {
        auto f = std::find(fixed_atts.begin(), fixed_atts.end(), i);
        if (f != fixed_atts.end()) values[static_cast<std::size_t>(i)].n = fixed_values[static_cast<std::size_t>(f - fixed_atts.begin())];
        else if (in[static_cast<std::size_t>(i)]) free.push_back(i);
    }
    double sum = 0;
    // The free values are counted up like an odometer with the last position fastest: two binary
    // attributes give 00, 01, 10, 11. When every position has wrapped, j has run below zero to the
    // largest size_t, which ends the loop. Without free attributes this happens after one pass.
    // With nothing fixed the product is empty and the result is 1, the degree of empty evidence.
    for (;;) {
        double d = 1;
        for (int i = 0; i < net->att_count; i++)
            if (in[static_cast<std::size_t>(i)]) d *= dist_eval_values(net->nodes[i].tree, values.data());
        sum += d;
        std::size_t j = free.size();
        while (j-- > 0) {
            AttValue& v = values[static_cast<std::size_t>(free[j])];
            if (++v.n < net->nodes[free[j]].att->valcnt) break;
            v.n = 0;
        }
        if (j == static_cast<std::size_t>(-1)) break;
    }
    return sum;
}

TEST(NetQuery, RepositoryNetworksAgreeWithAncestralEnumeration)
{
    for (const char* file : {SOURCE_ROOT "/examples/bif/asia.bif", TEST_DATA_DIR "/bif/child.bif"}) {
        SCOPED_TRACE(file);
        ReadNet rn(read_file(file));
        ASSERT_NE(rn.net, nullptr) << rn.err;
        ASSERT_EQ(net_eval_ready(rn.net), 0);
        // Seeding inside the loop gives each network its own fixed sequence, independent of the
        // files before it.
        std::mt19937 rng(5);
        int asked = 0;
        for (int k = 0; k < 40; k++) {
            NetQuery q = random_query(rng, rn.net);
            QueryAnswer ans;
            if (net_query(rn.net, q, QueryKind::POSTERIOR, HUGE_VAL, &ans) != 0) continue;
            std::vector<int> ev_atts(q.evidence_atts), ev_values(q.evidence_values);
            const double ev = ancestral_degree(rn, ev_atts, ev_values);
            ASSERT_NEAR(ans.evidence, ev, 1e-12);
            for (std::size_t row = 0; row < ans.rows.size(); row++) {
                std::vector<int> atts(ev_atts), values(ev_values);
                for (std::size_t j = 0; j < ans.atts.size(); j++) {
                    // A target that is also evidence is already fixed; adding it again would be
                    // useless, as the lookup takes the first match.
                    if (std::find(atts.begin(), atts.end(), ans.atts[j]) != atts.end()) continue;
                    atts.push_back(ans.atts[j]);
                    values.push_back(ans.rows[row][j]);
                }
                EXPECT_NEAR(ans.degrees[row], ancestral_degree(rn, atts, values) / ev, 1e-12);
            }
            asked++;
        }
        // Queries without an answer, such as those with impossible evidence, are skipped above, so
        // more than 30 of the 40 have to be really compared.
        EXPECT_GT(asked, 30);
    }
}

} // namespace
