// The weights of the one-point coverages: every tuple gets the sum of the
// weights of the initial tuples with unknown values that contain it, the
// containers found by words, by groups of unknown attributes, or pair by
// pair.
#include "netkit/coverstate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modelkit/threads.h"
#include "modelkit/tuplevalues.h"
#include "netkit/tuplewords.h"

using namespace coverage_detail;
using namespace tuple_values;

namespace {

// Gives every tuple the sum of the weights of the initial tuples with
// unknown values that contain it. Visiting from the end reads only weights
// that are not yet replaced: an initial tuple is properly contained only in
// tuples before it (unknown values sort first in a reduced table), and the
// appended tuples follow all initial ones.
void coverage_weights_by_pairs(Coverage* cv)
{
    TupleTable* table = cv->table;
    double total = 0.0;
    for (int i = table->count - 1; i >= 0; i--) {
        Tuple* x = table->tuples[i];
        for (int j = 0; j < cv->unknown_initial; j++) {
            Tuple* p = cv->list[j];
            if (i < cv->initial && p->index >= i) break;
            int code = tuple_intersect(cv->scratch, p, x);
            if (code == 2 || code == 3) x->weight += p->weight;
        }
        total += x->weight;
    }
    table->total_weight = total;
}

// The initial tuples with unknown values grouped by the attributes where
// they are unknown and hashed by their known values, and for every tuple of
// the table the groups that can contain it (unknown wherever it is).
struct Containers {
    struct Group {
        std::string mask;                                        // '1' where unknown
        std::vector<int> known;                                  // the other attributes
        std::unordered_map<std::string, std::vector<int>> entries; // key -> list positions, increasing
    };
    std::vector<Group> groups;
    std::vector<std::vector<int>> candidates; // per distinct mask of the table: groups that contain it
    std::vector<int> mask_of;                 // per table position: its distinct mask
};

std::string unknown_mask(const Tuple* t, int width)
{
    std::string mask(static_cast<std::size_t>(width), '0');
    for (int k = 0; k < width; k++)
        if (is_unknown(att_type(t->set, k), t->values[k])) mask[static_cast<std::size_t>(k)] = '1';
    return mask;
}

void append_key(std::string* key, const Tuple* t, const std::vector<int>& known)
{
    for (int k : known) append_key_cell(key, att_type(t->set, k), t->values[k]);
}

// Builds the groups; false when the tuples differ in width (then the pairs
// are examined one by one).
bool containers_build(Containers* ct, const Coverage* cv, int width)
{
    const TupleTable* table = cv->table;
    for (int i = 0; i < table->count; i++)
        if (tuple_width(table->tuples[i]) != width) return false;
    std::unordered_map<std::string, int> group_of;
    for (int j = 0; j < cv->unknown_initial; j++) {
        std::string mask = unknown_mask(cv->list[j], width);
        auto g = group_of.emplace(mask, static_cast<int>(ct->groups.size()));
        if (g.second) {
            Containers::Group group;
            group.mask = mask;
            for (int k = 0; k < width; k++)
                if (mask[static_cast<std::size_t>(k)] == '0') group.known.push_back(k);
            ct->groups.push_back(std::move(group));
        }
        Containers::Group& group = ct->groups[static_cast<std::size_t>(g.first->second)];
        std::string key;
        append_key(&key, cv->list[j], group.known);
        group.entries[key].push_back(j);
    }
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < table->count; i++) {
        std::string mask = unknown_mask(table->tuples[i], width);
        auto m = seen.emplace(mask, static_cast<int>(ct->candidates.size()));
        if (m.second) {
            std::vector<int> groups;
            for (std::size_t g = 0; g < ct->groups.size(); g++) {
                const std::string& gm = ct->groups[g].mask;
                bool contains = true;
                for (int k = 0; k < width && contains; k++)
                    contains = mask[static_cast<std::size_t>(k)] == '0' || gm[static_cast<std::size_t>(k)] == '1';
                if (contains) groups.push_back(static_cast<int>(g));
            }
            ct->candidates.push_back(std::move(groups));
        }
        ct->mask_of.push_back(m.first->second);
    }
    return true;
}

// The scratch of one thread that sums containers' weights.
struct ContainerQuery {
    std::vector<int> found; // list positions of the containers of one tuple
    std::string key;
};

// The containers of tuple i that the groups hold, in ct->found.
void collect_by_groups(const Coverage* cv, const Containers& ct, int i, ContainerQuery* q)
{
    const Tuple* x = cv->table->tuples[i];
    for (int g : ct.candidates[static_cast<std::size_t>(ct.mask_of[static_cast<std::size_t>(i)])]) {
        const Containers::Group& group = ct.groups[static_cast<std::size_t>(g)];
        q->key.clear();
        append_key(&q->key, x, group.known);
        auto hit = group.entries.find(q->key);
        if (hit == group.entries.end()) continue;
        for (int j : hit->second) {
            const Tuple* p = cv->list[j];
            if (p == x || (i < cv->initial && p->index >= i)) continue;
            q->found.push_back(j);
        }
    }
}

// The containers as words: the initial tuples with unknown values by their
// words, and per set of known fields of the table's tuples the known fields
// of the containers' groups within it. A tuple's containers of a group are
// those whose word is the tuple's word within the group's fields.
struct WordContainers {
    WordLayout layout;
    std::vector<std::uint64_t> words;  // per table position
    WordMap run_of;                    // word of initial list entries -> run
    std::vector<int> run_start;        // the runs of `entries`, one more for the end
    std::vector<int> entries;          // list positions by word, increasing within a run
    WordMap candidates_of;             // known fields -> position in candidates
    std::vector<std::vector<std::uint64_t>> candidates; // the groups' known fields within them
    std::vector<int> candidates_at;    // per table position
};

// false where the tuples do not fit in words.
bool word_containers_build(WordContainers* wc, const Coverage* cv)
{
    const TupleTable* table = cv->table;
    if (!wc->layout.fit(table)) return false;
    wc->words.resize(static_cast<std::size_t>(table->count));
    for (int i = 0; i < table->count; i++) wc->words[static_cast<std::size_t>(i)] = wc->layout.word(table->tuples[i]);
    std::vector<std::pair<std::uint64_t, int>> by_word;
    for (int j = 0; j < cv->unknown_initial; j++)
        by_word.emplace_back(wc->words[static_cast<std::size_t>(cv->list[j]->index)], j);
    std::sort(by_word.begin(), by_word.end());
    std::vector<std::uint64_t> groups;
    WordMap group_seen;
    wc->run_of.reserve(by_word.size());
    for (std::size_t e = 0; e < by_word.size(); e++) {
        if (e == 0 || by_word[e].first != by_word[e - 1].first) {
            wc->run_of.insert(by_word[e].first, static_cast<int>(wc->run_start.size()));
            wc->run_start.push_back(static_cast<int>(e));
            std::uint64_t known = wc->layout.known(by_word[e].first);
            if (group_seen.find(known) < 0) {
                group_seen.insert(known, 0);
                groups.push_back(known);
            }
        }
        wc->entries.push_back(by_word[e].second);
    }
    wc->run_start.push_back(static_cast<int>(by_word.size()));
    wc->candidates_at.resize(static_cast<std::size_t>(table->count));
    for (int i = 0; i < table->count; i++) {
        std::uint64_t known = wc->layout.known(wc->words[static_cast<std::size_t>(i)]);
        int at = wc->candidates_of.find(known);
        if (at < 0) {
            at = static_cast<int>(wc->candidates.size());
            std::vector<std::uint64_t> within;
            for (std::uint64_t g : groups)
                if ((g & ~known) == 0) within.push_back(g);
            wc->candidates.push_back(std::move(within));
            wc->candidates_of.insert(known, at);
        }
        wc->candidates_at[static_cast<std::size_t>(i)] = at;
    }
    return true;
}

// The containers of tuple i by words, in q->found.
void collect_by_words(const Coverage* cv, const WordContainers& wc, int i, ContainerQuery* q)
{
    const Tuple* x = cv->table->tuples[i];
    const std::uint64_t w = wc.words[static_cast<std::size_t>(i)];
    for (std::uint64_t g : wc.candidates[static_cast<std::size_t>(wc.candidates_at[static_cast<std::size_t>(i)])]) {
        int run = wc.run_of.find(w & g);
        if (run < 0) continue;
        for (int e = wc.run_start[static_cast<std::size_t>(run)]; e < wc.run_start[static_cast<std::size_t>(run) + 1]; e++) {
            int j = wc.entries[static_cast<std::size_t>(e)];
            const Tuple* p = cv->list[j];
            if (p == x || (i < cv->initial && p->index >= i)) continue;
            q->found.push_back(j);
        }
    }
}

constexpr int WEIGHTS_PART = 256;           // tuples a thread takes at once
constexpr int PARALLEL_WEIGHTS_MIN = 4096;  // tuples before the weights take threads

// The weights of coverage_weights_by_pairs, each tuple's containers found
// by collect(i, query) and added in list order, the tuples shared among
// threads (threads: 0 for all usable cores when the table is large enough).
// Throws std::bad_alloc, with the weights unchanged, when memory is
// exhausted.
template <class Collect>
void add_container_weights(Coverage* cv, int threads, const Collect& collect)
{
    TupleTable* table = cv->table;
    const int count = table->count;
    // The containers' weights before any is replaced.
    std::vector<double> before(static_cast<std::size_t>(cv->unknown_initial));
    for (int j = 0; j < cv->unknown_initial; j++) before[static_cast<std::size_t>(j)] = cv->list[j]->weight;
    std::vector<double> fresh(static_cast<std::size_t>(count));
    const int parts = (count + WEIGHTS_PART - 1) / WEIGHTS_PART;
    int n = threads > 0 ? threads : (count >= PARALLEL_WEIGHTS_MIN ? usable_cores() : 1);
    WorkCrew crew(n, parts);
    std::vector<ContainerQuery> queries(static_cast<std::size_t>(crew.threads()));
    for (ContainerQuery& q : queries) {
        q.found.reserve(static_cast<std::size_t>(cv->unknown_initial));
        q.key.reserve(static_cast<std::size_t>(table->set->count) * sizeof(AttValue));
    }
    std::atomic<bool> failed{false};
    crew.run(parts, [&](int part, int worker) {
        ContainerQuery* q = &queries[static_cast<std::size_t>(worker)];
        const int end = min_int(count, (part + 1) * WEIGHTS_PART);
        try {
            for (int i = part * WEIGHTS_PART; i < end; i++) {
                q->found.clear();
                collect(i, q);
                std::sort(q->found.begin(), q->found.end());
                double w = table->tuples[i]->weight;
                for (int j : q->found) w += before[static_cast<std::size_t>(j)];
                fresh[static_cast<std::size_t>(i)] = w;
            }
        } catch (const std::bad_alloc&) {
            failed.store(true);
        }
    });
    if (failed.load()) throw std::bad_alloc();
    double total = 0.0;
    for (int i = count - 1; i >= 0; i--) {
        table->tuples[i]->weight = fresh[static_cast<std::size_t>(i)];
        total += fresh[static_cast<std::size_t>(i)];
    }
    table->total_weight = total;
}

} // namespace

namespace coverage_detail {

// Gives every tuple the sum of the weights of the initial tuples with
// unknown values that contain it (by words or groups where memory allows).
void coverage_weights(Coverage* cv, int threads)
{
    try {
        WordContainers wc;
        if (word_containers_build(&wc, cv)) {
            add_container_weights(cv, threads, [cv, &wc](int i, ContainerQuery* q) { collect_by_words(cv, wc, i, q); });
            return;
        }
        Containers ct;
        if (containers_build(&ct, cv, cv->table->set->count)) {
            add_container_weights(cv, threads, [cv, &ct](int i, ContainerQuery* q) { collect_by_groups(cv, ct, i, q); });
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    coverage_weights_by_pairs(cv);
}

} // namespace coverage_detail
