// A table evaluated while it is read against the same table read whole and
// evaluated tuple by tuple in table order: random networks (probabilistic
// and possibilistic) and tables with unknown values and weights, split into
// chunks of a few records on 1, 3 and 4 threads; the sums agree to the
// last bit, and so do the announcements, the first failure and the
// position of a faulty record. The exact sums themselves against a
// correctly rounded reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modelkit/tablereader.h"
#include "modelkit/tuples.h"
#include "netkit/evalpart.h"
#include "netkit/evalsums.h"
#include "netkit/exactsum.h"
#include "netkit/netfile.h"
#include "netkit/streameval.h"
#include "netkit/tableeval.h"
#include "network_test_util.h"
#include "tests/random_tables.h"
#include "tests/support/run_program.h"

namespace {

// The correctly rounded sum of doubles by exact partial sums (the
// expansion of two-sums), the reference of the exact sums.
double reference_sum(const std::vector<double>& xs)
{
    std::vector<double> partials;
    for (double x : xs) {
        std::size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            double hi = x + y;
            double lo = y - (hi - x);
            if (lo != 0) partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    // Rounding the expansion: add from the top, minding the half-way cases.
    double hi = 0;
    if (!partials.empty()) {
        std::size_t n = partials.size();
        hi = partials[--n];
        double lo = 0;
        while (n > 0) {
            double x = hi;
            double y = partials[--n];
            hi = x + y;
            double yr = hi - x;
            lo = y - yr;
            if (lo != 0) break;
        }
        if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
            double y = lo * 2;
            double x = hi + y;
            double yr = x - hi;
            if (y == yr) hi = x;
        }
    }
    return hi;
}

TEST(ExactSum, AgreesWithACorrectlyRoundedSumInAnyOrder)
{
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> mant(-1, 1);
    std::uniform_int_distribution<int> exps(-1074, 1000);
    for (int round = 0; round < 200; round++) {
        std::vector<double> xs;
        const int n = 1 + static_cast<int>(rng() % 300);
        const int spread = round % 4 == 0 ? 2000 : round % 4 == 1 ? 60 : 5;
        const int base = exps(rng) / 2;
        for (int i = 0; i < n; i++) {
            double x = std::ldexp(mant(rng), std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, -1074, 1000));
            xs.push_back(x);
            if (round % 3 == 0 && i % 5 == 0) xs.push_back(-x); // cancellation
        }
        ExactSum forward, split_a, split_b;
        for (std::size_t i = 0; i < xs.size(); i++) {
            forward.add(xs[i]);
            (i % 3 == 0 ? split_a : split_b).add(xs[xs.size() - 1 - i]);
        }
        split_a.add(split_b);
        const double want = reference_sum(xs);
        EXPECT_EQ(forward.value(), want) << "round " << round;
        EXPECT_EQ(split_a.value(), want) << "round " << round;
        ExactSum back;
        ASSERT_TRUE(back.from_text(forward.to_text().c_str())) << forward.to_text();
        EXPECT_EQ(back.value(), want);
    }
}

TEST(ExactSum, SpecialValuesAndText)
{
    ExactSum s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.value(), 0.0);
    s.add(0.1);
    s.add(0.2);
    EXPECT_EQ(s.value(), 0.30000000000000004); // 0.1 + 0.2 held exactly, then rounded once
    s.add(-0.1);
    s.add(-0.2);
    EXPECT_EQ(s.value(), 0.0);
    EXPECT_TRUE(s.empty());
    s.add(std::ldexp(1.0, -1074)); // the smallest subnormal
    EXPECT_EQ(s.value(), std::ldexp(1.0, -1074));
    s.add(HUGE_VAL);
    EXPECT_EQ(s.value(), HUGE_VAL);
    s.add(-HUGE_VAL);
    EXPECT_TRUE(std::isnan(s.value()));
    ExactSum t;
    for (const char* bad : {"", "x--:0", "---:", "---:+99,1", "---:+0,", "---:+0,-5", "---:+0,123456789", "---:+0,1x",
                            "---:5,1", "---:+71,1,1", "---:+0,1 "})
        EXPECT_FALSE(t.from_text(bad)) << bad;
    EXPECT_TRUE(t.from_text("---:0"));
    EXPECT_TRUE(t.empty());
    ASSERT_TRUE(t.from_text("---:-33,3")); // bit 1056 + 2^0 and 2^1: -3 * 2^(1056 - 1074)
    EXPECT_EQ(t.value(), -3 * std::ldexp(1.0, -18));
    EXPECT_EQ(t.to_text(), "---:-33,3");
    ExactSum n;
    n.add(-5156.90339722362);
    EXPECT_EQ(n.to_text().substr(0, 5), "---:-"); // a negative sum as its magnitude
    ASSERT_TRUE(t.from_text(n.to_text().c_str()));
    EXPECT_EQ(t.value(), -5156.90339722362);
}

struct Outcome {
    int result = 0;
    std::string error; // the message of a faulty record
    long long tuples = 0;
    double weight = 0, impossible = 0, avg = 0, min = 0, max = 0, marginal = 0;
    std::vector<StreamEvent> events;
};

void expect_same(const Outcome& a, const Outcome& b)
{
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.tuples, b.tuples);
    // the bits, not a tolerance
    for (auto [x, y] : {std::pair{a.weight, b.weight}, {a.impossible, b.impossible}, {a.avg, b.avg}, {a.min, b.min},
                        {a.max, b.max}, {a.marginal, b.marginal}})
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " against " << y;
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); i++) {
        EXPECT_EQ(a.events[i].tuple, b.events[i].tuple);
        EXPECT_EQ(a.events[i].announced, b.events[i].announced);
        EXPECT_EQ(a.events[i].result, b.events[i].result);
    }
}

void take(const EvalSums& s, Outcome* o)
{
    o->impossible = s.impossible.value();
    o->avg = s.avg.value();
    o->min = s.min.value();
    o->max = s.max.value();
    o->marginal = s.marginal.value();
}

constexpr int MODE = NET_TABLE_READ_FLAGS;

// The table read whole, then evaluated in table order on one thread.
Outcome whole(const std::string& net_text, const std::string& file, int mode, double limit, bool csv = false)
{
    Outcome o;
    ParsedNet p;
    parse_net(p, net_text, NET_ANYTYPE);
    EXPECT_NE(p.net, nullptr) << p.err;
    if (!p.net) return o;
    net_set_laplace(p.net, 0.5);
    EXPECT_EQ(net_eval_ready(p.net), 0);
    TableReader* reader = reader_create();
    if (csv) reader_set_csv(reader);
    EXPECT_EQ(reader_open(reader, nullptr, file.c_str()), 0);
    TupleTable* table = table_create("table", p.set, tuple_delete);
    o.result = table_read(table, reader, mode, 0, 0);
    if (o.result < 0) {
        char text[ATTSET_MESSAGE_SIZE];
        o.error = attset_error_message(p.set, text, sizeof text);
    } else {
        o.tuples = table_count(table);
        ExactSum weight; // the weight as read, exactly
        for (int i = 0; i < table_count(table); i++) weight.add(table_tuple(table, i)->weight);
        o.weight = weight.value();
        EXPECT_NEAR(o.weight, table->total_weight, 1e-9 * std::fabs(o.weight));
        struct Pass {
            EvalSums sums;
            Outcome* o;
            const Network* net;
            const TupleTable* table;
        } pass{EvalSums{}, &o, p.net, table};
        TableEvalJob job{p.net, table, table_count(table), nullptr, limit, limit / 10, 1};
        ns_eval_table(job, [](int i, const TupleEval& e, void* context) {
            Pass* pass = static_cast<Pass*>(context);
            if (e.announced > 0 || e.result != 0) pass->o->events.push_back(StreamEvent{i, e.announced, e.work, e.result});
            if (e.result != 0) return -1;
            const Tuple* t = table_tuple(pass->table, i);
            eval_sums_add(&pass->sums, pass->net->type == 0 ? SumKind::LOG_PROBS : SumKind::POSSIBILITIES, pass->net,
                          t->values, tuple_width(t), e);
            return 0;
        }, &pass);
        take(pass.sums, &o);
        if (!o.events.empty() && o.events.back().result != 0) o.impossible = o.avg = o.min = o.max = o.marginal = 0;
    }
    table_delete(table);
    reader_delete(reader, 1);
    return o;
}

// The table evaluated while it is read.
Outcome streamed(const std::string& net_text, const std::string& file, int mode, double limit, int threads,
                 std::size_t chunk, bool from_stdin = false, bool csv = false)
{
    Outcome o;
    ParsedNet p;
    parse_net(p, net_text, NET_ANYTYPE);
    if (!p.net) return o;
    net_set_laplace(p.net, 0.5);
    EXPECT_EQ(net_eval_ready(p.net), 0);
    TableReader* reader = reader_create();
    if (csv) reader_set_csv(reader);
    // a pipe: read in blocks of memory (or record by record on one thread)
    std::FILE* in = from_stdin ? popen(("cat '" + file + "'").c_str(), "r") : nullptr;
    EXPECT_EQ(reader_open(reader, in, file.c_str()), 0);
    StreamEvalJob job{p.net, p.net->type == 0 ? SumKind::LOG_PROBS : SumKind::POSSIBILITIES, limit, limit / 10,
                      threads, chunk};
    StreamEvalResult r;
    o.result = ns_stream_table(job, p.set, reader, mode, &r);
    if (o.result < 0) {
        char text[ATTSET_MESSAGE_SIZE];
        o.error = attset_error_message(p.set, text, sizeof text);
    } else {
        o.tuples = r.tuples;
        o.weight = r.weight.value();
        o.events = r.events;
        take(r.sums, &o);
        if (!o.events.empty() && o.events.back().result != 0) o.impossible = o.avg = o.min = o.max = o.marginal = 0;
    }
    if (in) { // the reader may read on from a stream of its own over the pipe
        if (reader->file != in) std::fclose(reader->file);
        reader->file = nullptr;
        pclose(in);
    }
    reader_delete(reader, 1);
    return o;
}

TEST(StreamEval, AgreesWithTheTableReadWholeOnRandomTables)
{
    ScratchDir dir;
    std::mt19937 rng(2029);
    struct Case {
        const char* name;
        bool poss, weights;
        double unknown;
        int atts, rows;
    };
    const Case cases[] = {
        {"probabilistic, complete", false, false, 0, 6, 400},
        {"probabilistic, unknown values, weights", false, true, 0.15, 7, 500},
        {"probabilistic, many unknown values", false, false, 0.5, 9, 200},
        {"possibilistic, complete, weights", true, true, 0, 6, 300},
        {"possibilistic, unknown values", true, false, 0.2, 8, 400},
        {"one record", false, false, 0.3, 4, 1},
        {"no record", true, false, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string net = random_eval_net(rng, c.atts, c.poss);
        const std::string file = dir.path(std::string("t") + std::to_string(&c - cases) + ".tab");
        ASSERT_TRUE(write_file(file, random_eval_table(rng, c.atts, c.rows, c.unknown, c.weights)));
        const int mode = MODE | (c.weights ? READ_WEIGHT : 0);
        const Outcome want = whole(net, file, mode, 1e9);
        EXPECT_EQ(want.result, 0) << want.error;
        for (int threads : {1, 3, 4})
            for (std::size_t chunk : {std::size_t(37), std::size_t(500), std::size_t(0)}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
                expect_same(streamed(net, file, mode, 1e9, threads, chunk), want);
            }
        for (int threads : {1, 3, 4})
            for (std::size_t block : {std::size_t(23), std::size_t(64), std::size_t(0)})
                expect_same(streamed(net, file, mode, 1e9, threads, block, true), want); // a pipe
    }
}

// A low work limit: tuples with many unknown values announce their work,
// and the first one beyond the limit ends the evaluation; the records after
// it are still read (a faulty one is reported first).
TEST(StreamEval, AnnouncementsAndTheFirstFailureByTablePosition)
{
    ScratchDir dir;
    std::mt19937 rng(7);
    const std::string net = random_eval_net(rng, 9, false);
    const std::string file = dir.path("t.tab");
    ASSERT_TRUE(write_file(file, random_eval_table(rng, 9, 600, 0.45, false)));
    for (double limit : {40.0, 200.0, 1e9}) {
        SCOPED_TRACE(limit);
        const Outcome want = whole(net, file, MODE, limit);
        if (limit < 100) {
            EXPECT_FALSE(want.events.empty());
        }
        for (int threads : {1, 3, 4}) {
            expect_same(streamed(net, file, MODE, limit, threads, 41), want);
            expect_same(streamed(net, file, MODE, limit, threads, 41, true), want);
        }
    }
}

TEST(StreamEval, AFaultyRecordIsReportedWhereTheWholeReadingReportsIt)
{
    ScratchDir dir;
    std::mt19937 rng(11);
    const std::string net = random_eval_net(rng, 5, false);
    std::string table = random_eval_table(rng, 5, 300, 0.1, true);
    // a value outside its domain in record 200 or so, and a weight that is no number
    std::size_t at = 0;
    for (int line = 0; line < 200; line++) at = table.find('\n', at) + 1;
    std::string bad_value = table, bad_weight = table;
    bad_value.insert(at, "v9 ");
    std::size_t end = bad_weight.find('\n', at);
    bad_weight.insert(end, "x");
    for (const std::string* text : {&bad_value, &bad_weight}) {
        const std::string file = dir.path("bad.tab");
        ASSERT_TRUE(write_file(file, *text));
        const Outcome want = whole(net, file, MODE | READ_WEIGHT, 1e9);
        EXPECT_LT(want.result, 0);
        EXPECT_FALSE(want.error.empty());
        for (int threads : {1, 3, 4})
            for (std::size_t chunk : {std::size_t(29), std::size_t(300)})
                expect_same(streamed(net, file, MODE | READ_WEIGHT, 1e9, threads, chunk), want);
        for (int threads : {1, 3, 4}) expect_same(streamed(net, file, MODE | READ_WEIGHT, 1e9, threads, 31, true), want);
    }
}

} // namespace

namespace {

// A partial result read from text: the result of evalpart_read.
int read_partial_text(const std::string& text, EvalPartial* part, int* line)
{
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!in) in = std::tmpfile(); // fmemopen of no bytes
    int r = evalpart_read(in, part, line);
    std::fclose(in);
    return r;
}

std::string partial_text(const EvalPartial& part)
{
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    evalpart_write(out, part);
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    return text;
}

} // namespace

// A partial result reads back as it was written; damaged text (bytes
// changed, cut short, lines doubled) is refused or read as some valid
// result, never read out of bounds.
TEST(EvalPartial, ReadsBackAndRefusesDamagedText)
{
    EvalPartial part;
    part.network = 0x0123456789abcdefULL;
    part.poss = 0;
    part.laplace = 0.5;
    part.work_limit = 1e9;
    part.table = "a\nname with a line end";
    part.result.tuples = 12;
    part.result.weight.add(12.5);
    part.result.sums.tuples = 7;
    part.result.sums.weight.add(7);
    part.result.sums.avg.add(-123.456);
    part.result.sums.min.add(-1e300);
    part.result.sums.max.add(-HUGE_VAL);
    part.result.sums.marginal.add(3e-310);
    part.result.events = {{2, 1e8, 1e8, 0}, {7, 0, 2e9, NET_EVAL_LIMIT}};
    const std::string text = partial_text(part);
    EvalPartial back;
    int line = 0;
    ASSERT_EQ(read_partial_text(text, &back, &line), 0) << text;
    EXPECT_EQ(partial_text(back), text);
    EXPECT_EQ(back.table, part.table);
    EXPECT_EQ(back.result.sums.avg.value(), -123.456);
    EXPECT_EQ(back.result.sums.max.value(), -HUGE_VAL);
    ASSERT_EQ(back.result.events.size(), 2u);
    EXPECT_EQ(back.result.events[1].result, NET_EVAL_LIMIT);
    EXPECT_EQ(evalpart_mismatch(part, back), nullptr);
    back.laplace = 0;
    EXPECT_STREQ(evalpart_mismatch(part, back), "-L");

    std::mt19937 rng(99);
    for (int round = 0; round < 3000; round++) {
        std::string bad = text;
        switch (round % 3) {
        case 0: bad[rng() % bad.size()] = static_cast<char>(rng() % 256); break;
        case 1: bad.resize(rng() % bad.size()); break;
        default: {
            std::size_t at = rng() % bad.size();
            bad.insert(at, bad.substr(at, rng() % 40));
        }
        }
        EvalPartial p;
        int r = read_partial_text(bad, &p, &line);
        ASSERT_TRUE(r == 0 || r == EVALPART_FAULTY) << r;
        if (r == 0) { // a valid text (a number written another way): it writes back as it reads
            EvalPartial again;
            EXPECT_EQ(read_partial_text(partial_text(p), &again, &line), 0);
            EXPECT_EQ(partial_text(again), partial_text(p));
        } else {
            EXPECT_GE(line, 1);
        }
    }
}

// A CSV table whose column that no attribute reads holds quoted text with
// line ends: a chunk or block may begin inside the quotes, and is then read
// again record by record; the results stay those of the whole reading.
TEST(StreamEval, QuotedLineEndsInAColumnNoAttributeReads)
{
    ScratchDir dir;
    std::mt19937 rng(3);
    const std::string net = random_eval_net(rng, 4, false);
    std::string table = "a0,a1,note,a2,a3\n";
    for (int r = 0; r < 400; r++) {
        table += "v" + std::to_string(rng() % 2) + ",v" + std::to_string(rng() % 2) + ",";
        table += r % 7 == 0 ? "\"two\nlines, and \"\"quotes\"\"\"" : "plain";
        table += ",v" + std::to_string(rng() % 2) + ",v" + std::to_string(rng() % 2) + "\n";
    }
    const std::string file = dir.path("t.csv");
    ASSERT_TRUE(write_file(file, table));
    const Outcome want = whole(net, file, MODE, 1e9, true);
    ASSERT_EQ(want.result, 0) << want.error;
    EXPECT_EQ(want.tuples, 400);
    for (int threads : {1, 3, 4})
        for (std::size_t chunk : {std::size_t(50), std::size_t(333)}) {
            expect_same(streamed(net, file, MODE, 1e9, threads, chunk, false, true), want);
            expect_same(streamed(net, file, MODE, 1e9, threads, chunk, true, true), want);
        }
}
