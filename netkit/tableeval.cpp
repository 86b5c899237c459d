// Evaluation of a table's tuples on a pool of threads, chunk by chunk.
#include "netkit/tableeval.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "modelkit/threads.h"

namespace {

constexpr int CHUNK_MAX = 128;        // tuples a thread takes at once at most ...
constexpr int CHUNKS_PER_THREAD = 16; // ... and at least this many chunks per thread
constexpr int RING_PER_THREAD = 32;   // chunks of results per thread in the ring
constexpr double DEGREES_PER_THREAD = 65536; // node degrees (tuples x nodes) per thread at least
constexpr double INDEXED_PER_THREAD = 1024;  // tuples per thread at least with an index

// The work area of one thread, on cache lines of its own: the records
// themselves apart, and their blocks with room behind what is used, so that
// no two threads write to one line.
constexpr std::size_t CACHE_LINE = 64;
struct alignas(CACHE_LINE) Worker {
    NetEvalState state;
    PossQuery query;

    // 0, or NET_EVAL_NO_MEMORY; may throw std::bad_alloc.
    int make(const Network* net)
    {
        if (net_eval_state(net, &state) < 0) return NET_EVAL_NO_MEMORY;
        state.values.reserve(state.values.size() + CACHE_LINE / sizeof(AttValue));
        state.degrees.reserve(state.degrees.size() + CACHE_LINE / sizeof(double));
        state.stack.reserve(state.stack.size() + CACHE_LINE / sizeof(int));
        query.values.reserve(state.values.capacity());
        query.key.reserve(CACHE_LINE * 4);
        const AttributeSet* set = net->attset;
        for (int k = 0; k < attset_count(set) && k < static_cast<int>(state.values.size()); k++)
            state.values[static_cast<std::size_t>(k)] = set->atts[k]->inst;
        return 0;
    }
};

void note_announced(double steps, void* eval) { static_cast<TupleEval*>(eval)->announced = steps; }

void eval_tuple(const TableEvalJob& job, Worker* w, int i, TupleEval* e)
{
    const Tuple* t = table_tuple(job.table, i);
    int width = std::min(t->size, static_cast<int>(w->state.values.size()));
    std::copy(t->values, t->values + width, w->state.values.begin());
    e->net = DegreeSummary{};
    e->data = DegreeSummary{};
    e->weight = t->weight;
    e->second_weight = t->second_weight;
    e->announced = 0;
    NetEvalLimits limits;
    limits.steps = job.steps;
    limits.announce_from = job.announce_from;
    limits.announce = note_announced;
    limits.context = e;
    e->work = 0;
    // Neither call throws: each turns a failed allocation into its result.
    e->result = net_eval_values(job.net, &w->state, &e->net, &limits, &e->work);
    if (e->result == 0 && job.index && possindex_summary_values(job.index, t, &e->data, &w->query) < 0)
        e->result = NET_EVAL_NO_MEMORY;
}

// The job's tuples in chunks of `size`, and the chunks of the ring.
struct Chunks {
    int size;
    long long count;
    int ring;
};

// The tuples of chunk c: first and end.
struct Span {
    int first, end;
};
Span chunk_span(const TableEvalJob& job, Chunks ch, long long c)
{
    long long a = c * ch.size;
    return Span{static_cast<int>(a), static_cast<int>(std::min<long long>(a + ch.size, job.count))};
}

void eval_chunk(const TableEvalJob& job, Chunks ch, Worker* w, long long c, TupleEval* out)
{
    Span s = chunk_span(job, ch, c);
    for (int i = s.first; i < s.end; i++) eval_tuple(job, w, i, &out[i - s.first]);
}

int visit_chunk(const TableEvalJob& job, Chunks ch, long long c, const TupleEval* out, TupleVisitFn visit,
                void* context)
{
    Span s = chunk_span(job, ch, c);
    for (int i = s.first; i < s.end; i++) {
        int r = visit(i, out[i - s.first], context);
        if (r < 0) return r;
    }
    return 0;
}

// Threads that take the next chunk each, up to a ring's chunks ahead of the one
// the calling thread hands on, into a ring of results; the calling thread
// waits for each chunk in turn. A thread that falls behind holds up only the
// hand-over of its own chunk. While the next chunk to hand on is not ready
// the calling thread evaluates chunks itself; it sleeps only when there is
// none it may take. Sleepers are woken only when they sleep: the calling
// thread when it waits for the chunk just made, the threads that wait for
// room once the calling thread is about to wait itself or has handed on a
// quarter of the ring. The threads are joined on destruction.
class Pool {
public:
    Pool(const TableEvalJob& job, Chunks chunks, std::vector<Worker>& workers, TupleEval* ring)
        : job_(job), ch_(chunks), workers_(workers), ring_(ring), ready_(static_cast<std::size_t>(chunks.ring))
    {
        for (std::atomic<int>& r : ready_) r.store(-1, std::memory_order_relaxed);
    }
    ~Pool()
    {
        stop_.store(true);
        handed_.store(ch_.count + ch_.ring);
        handed_.notify_all();
        group_.join();
    }

    // Starts a thread for every worker but the first (the calling
    // thread's), as many as can be started; the number.
    int start() { return group_.start(static_cast<int>(workers_.size()) - 1, server_); }

    // Hands every chunk's results to visit in order.
    int run(TupleVisitFn visit, void* context)
    {
        const long long batch = std::max(1, ch_.ring / 4);
        for (long long c = 0; c < ch_.count; c++) {
            std::atomic<int>& ready = ready_[static_cast<std::size_t>(c % ch_.ring)];
            while (ready.load() != c && take_one()) {
            }
            if (ready.load() != c) {
                wake_workers();
                wanted_.store(c);
                for (int v = ready.load(); v != c; v = ready.load()) ready.wait(v);
            }
            int r = visit_chunk(job_, ch_, c, slot(c), visit, context);
            if (r < 0) return r;
            handed_.store(c + 1);
            if ((c + 1) % batch == 0) wake_workers();
        }
        return 0;
    }

private:
    TupleEval* slot(long long c) const { return ring_ + (c % ch_.ring) * ch_.size; }

    void wake_workers()
    {
        if (waiting_.load() > 0) handed_.notify_all();
    }

    // The calling thread evaluates the next chunk if there is one within the
    // ring; false when there is none.
    bool take_one()
    {
        long long c = next_.load();
        do {
            if (c >= ch_.count || c - handed_.load() >= ch_.ring) return false;
        } while (!next_.compare_exchange_weak(c, c + 1));
        finish(&workers_[0], c);
        return true;
    }

    // Evaluates chunk c into its slot and marks it ready.
    void finish(Worker* w, long long c)
    {
        eval_chunk(job_, ch_, w, c, slot(c));
        std::atomic<int>& ready = ready_[static_cast<std::size_t>(c % ch_.ring)];
        ready.store(c);
        if (wanted_.load() == c) ready.notify_one();
    }

    void serve(Worker* w)
    {
        for (;;) {
            long long c = next_.fetch_add(1, std::memory_order_relaxed);
            if (c >= ch_.count) return;
            if (c - handed_.load() >= ch_.ring) {
                waiting_.fetch_add(1);
                for (int h = handed_.load(); c - h >= ch_.ring; h = handed_.load()) handed_.wait(h);
                waiting_.fetch_sub(1);
            }
            if (stop_.load()) return;
            finish(w, c);
        }
    }

    const TableEvalJob& job_;
    const Chunks ch_;
    std::vector<Worker>& workers_;
    TupleEval* ring_;
    std::vector<std::atomic<int>> ready_;   // per slot: the chunk whose results it holds
    std::atomic<long long> next_{0};            // the next chunk to take
    std::atomic<int> handed_{0};                // chunks handed on
    std::atomic<int> wanted_{-1};               // the chunk the calling thread waits or waited for
    std::atomic<int> waiting_{0};               // threads waiting for room in the ring
    std::atomic<bool> stop_{false};
    struct Server {
        Pool* pool;
        void operator()(int worker) const { pool->serve(&pool->workers_[static_cast<std::size_t>(worker)]); }
    } server_{this};
    ThreadGroup group_;
};

} // namespace

int ns_eval_threads(const Network* net, int count, bool indexed)
{
    double degrees = static_cast<double>(count) * std::max(net->att_count, 1);
    double wanted = std::max(1.0, indexed ? count / INDEXED_PER_THREAD : degrees / DEGREES_PER_THREAD);
    return thread_count(static_cast<long long>(std::min(wanted, static_cast<double>(usable_cores()))), count);
}

int ns_eval_table(const TableEvalJob& job, TupleVisitFn visit, void* context)
{
    int threads = job.threads > 0 ? job.threads : ns_eval_threads(job.net, job.count, job.index != nullptr);
    threads = thread_count(threads, job.count);
    // Chunks small enough for every thread to take several, so that the
    // threads end together, and large enough to be handed on rarely.
    long long per_chunk = static_cast<long long>(job.count) / (static_cast<long long>(threads) * CHUNKS_PER_THREAD);
    Chunks ch;
    ch.size = static_cast<int>(std::max(1LL, std::min<long long>(per_chunk, CHUNK_MAX)));
    if (threads == 1) ch.size = CHUNK_MAX;
    ch.count = (static_cast<long long>(job.count) + ch.size - 1) / ch.size;
    ch.ring = threads > 1 ? RING_PER_THREAD * threads : 1;
    std::vector<Worker> workers;
    std::vector<TupleEval> ring;
    const int made = no_memory_or(NET_EVAL_NO_MEMORY, [&] {
        workers.resize(static_cast<std::size_t>(threads));
        for (Worker& w : workers)
            if (w.make(job.net) < 0) return NET_EVAL_NO_MEMORY;
        ring.resize(static_cast<std::size_t>(ch.ring) * static_cast<std::size_t>(ch.size));
        return 0;
    });
    if (made < 0) return made;
    if (threads > 1) {
        Pool pool(job, ch, workers, ring.data());
        if (pool.start() > 0) return pool.run(visit, context);
    }
    // One thread: each chunk evaluated, then handed on.
    for (long long c = 0; c < ch.count; c++) {
        eval_chunk(job, ch, &workers[0], c, ring.data());
        int r = visit_chunk(job, ch, c, ring.data(), visit, context);
        if (r < 0) return r;
    }
    return 0;
}
