// The possibility index: groups of tuples by unknown attributes, hashed by
// their known values.
#include "netkit/possindex.h"
#include "netkit/possibility.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "modelkit/threads.h"
#include "modelkit/tuplevalues.h"
#include "netkit/tuplewords.h"

namespace {

struct Group {
    std::vector<int> known;                        // attributes with known values
    std::unordered_map<std::string, double> best;  // key of the known values -> largest weight
    double top = 0;                                // the largest weight of the group
    std::uint64_t known_fields = 0;                // with words: the fields of `known`
};

} // namespace

struct PossIndex {
    const TupleTable* table;
    int width;                                  // number of attributes of every indexed tuple
    std::vector<int> types;                     // type of each attribute
    std::vector<Group> groups;
    std::vector<const Tuple*> others;           // tuples of another width: scanned
    // Where the tuples fit in words, the groups' look-up tables are one map
    // from the tuples' words to the largest weight of each.
    bool by_words = false;
    WordLayout layout;
    WordMap word_best;                          // word -> position in best
    std::vector<double> best;
};

namespace {

int tuple_size(const Tuple* t)
{
    int n = t->set->count;
    return t->size < n ? t->size : n;
}

// Whether p's value at attribute k is unknown.
bool unknown_at(const PossIndex* ix, const Tuple* p, int k)
{
    return att_value_is_null(ix->types[static_cast<std::size_t>(k)], p->values[k]);
}

// Adds p (of the index's width) to its group.
void group_add(const PossIndex* ix, Group* g, const Tuple* p)
{
    std::string key;
    for (int k : g->known) tuple_values::append_key_cell(&key, ix->types[static_cast<std::size_t>(k)], p->values[k]);
    double w = p->weight;
    auto slot = g->best.emplace(std::move(key), w);
    if (!slot.second && w > slot.first->second) slot.first->second = w;
    if (slot.second && g->best.size() == 1) g->top = w;
    else if (w > g->top) g->top = w;
}

// The tuples of the table by groups: every tuple of the index's width goes
// to the group of its unknown attributes (groups in the order of their
// first tuples, members in table order), the others to ix->others.
// threads: those that work out the unknown attributes of tuples.
std::vector<std::vector<const Tuple*>> group_members(PossIndex* ix, WorkCrew* crew)
{
    const TupleTable* table = ix->table;
    const int width = ix->width;
    std::vector<std::vector<const Tuple*>> members;
    auto add_to = [&](int g, const Tuple* p) {
        if (g == static_cast<int>(ix->groups.size())) {
            Group group;
            for (int k = 0; k < width; k++)
                if (!unknown_at(ix, p, k)) group.known.push_back(k);
            ix->groups.push_back(std::move(group));
            members.emplace_back();
        }
        members[static_cast<std::size_t>(g)].push_back(p);
    };
    if (width <= 64) {
        // The unknown attributes as bits, worked out on all threads.
        constexpr int PART = 4096;
        const int count = table->count;
        std::vector<std::uint64_t> masks(static_cast<std::size_t>(count));
        crew->run((count + PART - 1) / PART, [&](int part, int) {
            for (int i = part * PART; i < count && i < (part + 1) * PART; i++) {
                const Tuple* p = table->tuples[i];
                std::uint64_t bits = 0;
                if (tuple_size(p) == width)
                    for (int k = 0; k < width; k++)
                        if (unknown_at(ix, p, k)) bits |= std::uint64_t(1) << k;
                masks[static_cast<std::size_t>(i)] = bits;
            }
        });
        std::unordered_map<std::uint64_t, int> by_mask;
        for (int i = 0; i < count; i++) {
            const Tuple* p = table->tuples[i];
            if (tuple_size(p) != width) {
                ix->others.push_back(p);
                continue;
            }
            auto found = by_mask.emplace(masks[static_cast<std::size_t>(i)], static_cast<int>(ix->groups.size()));
            add_to(found.first->second, p);
        }
        return members;
    }
    std::unordered_map<std::string, int> by_mask;
    for (int i = 0; i < table->count; i++) {
        const Tuple* p = table->tuples[i];
        if (tuple_size(p) != width) {
            ix->others.push_back(p);
            continue;
        }
        std::string mask(static_cast<std::size_t>(width), '0');
        for (int k = 0; k < width; k++)
            if (unknown_at(ix, p, k)) mask[static_cast<std::size_t>(k)] = '1';
        auto found = by_mask.emplace(mask, static_cast<int>(ix->groups.size()));
        add_to(found.first->second, p);
    }
    return members;
}

constexpr int PARALLEL_INDEX_MIN = 8192; // tuples before the index is made on threads

// Every group's look-up table by keys, made by one thread from its members
// in table order, so that it is the one a single pass makes; false when
// memory is exhausted.
bool keys_fill(PossIndex* ix, const std::vector<std::vector<const Tuple*>>& members, WorkCrew* crew)
{
    std::atomic<bool> failed{false};
    crew->run(static_cast<int>(ix->groups.size()), [&](int g, int) {
        try {
            Group* group = &ix->groups[static_cast<std::size_t>(g)];
            group->best.reserve(members[static_cast<std::size_t>(g)].size());
            for (const Tuple* p : members[static_cast<std::size_t>(g)]) group_add(ix, group, p);
        } catch (const std::bad_alloc&) {
            failed.store(true);
        }
    });
    return !failed.load();
}

// The look-up tables by words: the words made on the crew's threads, the map
// filled in table order, every group's largest weight from its members.
void words_fill(PossIndex* ix, const std::vector<std::vector<const Tuple*>>& members, WorkCrew* crew)
{
    const TupleTable* table = ix->table;
    constexpr int PART = 4096;
    const int count = table->count;
    std::vector<std::uint64_t> words(static_cast<std::size_t>(count));
    crew->run((count + PART - 1) / PART, [&](int part, int) {
        for (int i = part * PART; i < count && i < (part + 1) * PART; i++)
            words[static_cast<std::size_t>(i)] = ix->layout.word(table->tuples[i]);
    });
    ix->word_best.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        const double w = table->tuples[i]->weight;
        const int at = ix->word_best.find(words[static_cast<std::size_t>(i)]);
        if (at < 0) {
            ix->word_best.insert(words[static_cast<std::size_t>(i)], static_cast<int>(ix->best.size()));
            ix->best.push_back(w);
        } else if (w > ix->best[static_cast<std::size_t>(at)]) {
            ix->best[static_cast<std::size_t>(at)] = w;
        }
    }
    for (std::size_t g = 0; g < ix->groups.size(); g++) {
        Group& group = ix->groups[g];
        for (int k : group.known) group.known_fields |= ix->layout.mask[static_cast<std::size_t>(k)];
        group.top = members[g].front()->weight;
        for (const Tuple* p : members[g])
            if (p->weight > group.top) group.top = p->weight;
    }
}

// A query's values: those of a tuple (its own width), or the current
// instances (every attribute of the set).
struct Query {
    const AttValue* values;
    int size;
};

Query tuple_query(const Tuple* t) { return Query{t->values, tuple_size(t)}; }

// Whether p agrees with the query wherever both are known.
bool compatible(const PossIndex* ix, const Tuple* p, Query q)
{
    const AttributeSet* set = ix->table->set;
    int n = tuple_size(p);
    if (q.size < n) n = q.size;
    for (int k = 0; k < n; k++) {
        AttValue a = p->values[k], b = q.values[k];
        if (a.i == b.i) continue;
        int type = set->atts[k]->type;
        if (att_value_is_null(type, a) || att_value_is_null(type, b)) continue;
        if (type == ATT_REAL ? a.f != b.f : true) return false;
    }
    return true;
}

double scan(const PossIndex* ix, Query q)
{
    bool found = false;
    double best = 0;
    const TupleTable* table = ix->table;
    for (int i = 0; i < table->count; i++) {
        const Tuple* p = table->tuples[i];
        if (!compatible(ix, p, q)) continue;
        if (!found || p->weight > best) best = p->weight;
        found = true;
    }
    return best;
}

// The possibility of the query; of_tuple: the query is a tuple's, which
// must have the index's width to be looked up (the instances always have).
// key is the scratch of the look-ups.
double possibility(const PossIndex* ix, Query q, bool of_tuple, std::string* key)
{
    if (ix->table->count == 0) return 0;
    if (of_tuple && q.size != ix->width) return scan(ix, q);
    for (int k = 0; k < ix->width; k++)
        if (att_value_is_null(ix->types[static_cast<std::size_t>(k)], q.values[k])) return scan(ix, q);
    bool found = false;
    double best = 0;
    if (ix->by_words) {
        std::uint64_t word = 0;
        if (!ix->layout.word_of(q.values, &word)) return scan(ix, q);
        for (const Group& g : ix->groups) {
            if (found && best >= g.top) break;
            const int at = ix->word_best.find(word & g.known_fields);
            if (at < 0) continue;
            const double d = ix->best[static_cast<std::size_t>(at)];
            if (!found || d > best) best = d;
            found = true;
        }
        return best;
    }
    for (const Group& g : ix->groups) {
        if (found && best >= g.top) break;
        key->clear();
        for (int k : g.known) tuple_values::append_key_cell(key, ix->types[static_cast<std::size_t>(k)], q.values[k]);
        auto hit = g.best.find(*key);
        if (hit == g.best.end()) continue;
        if (!found || hit->second > best) best = hit->second;
        found = true;
    }
    for (const Tuple* p : ix->others) {
        if (!compatible(ix, p, q)) continue;
        if (!found || p->weight > best) best = p->weight;
        found = true;
    }
    return best;
}

// Whether the summary completes attribute k of x: a nominal attribute with
// named values where x is unknown.
bool enumerated(const Tuple* x, const AttributeSet* set, int k)
{
    const Attribute* att = set->atts[k];
    return att->type != ATT_INTEGER && att->type != ATT_REAL && x->values[k].n < 0 && att->valcnt > 0;
}

} // namespace

PossIndex* possindex_create(const TupleTable* table, int threads)
{
    try {
        std::unique_ptr<PossIndex> ix(new PossIndex);
        ix->table = table;
        const AttributeSet* set = table->set;
        ix->width = set->count;
        for (int k = 0; k < set->count; k++) ix->types.push_back(set->atts[k]->type);
        int n = threads > 0 ? threads : (table->count >= PARALLEL_INDEX_MIN ? usable_cores() : 1);
        WorkCrew crew(n);
        std::vector<std::vector<const Tuple*>> members = group_members(ix.get(), &crew);
        ix->by_words = ix->layout.fit(table);
        if (ix->by_words) words_fill(ix.get(), members, &crew);
        else if (!keys_fill(ix.get(), members, &crew)) return nullptr;
        // The groups with the largest weights first: once a compatible
        // tuple is found, groups whose weights cannot exceed it are skipped.
        std::stable_sort(ix->groups.begin(), ix->groups.end(),
                         [](const Group& a, const Group& b) { return a.top > b.top; });
        return ix.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void possindex_delete(PossIndex* index) { delete index; }

int possindex_summary_values(const PossIndex* ix, const Tuple* t, DegreeSummary* s, PossQuery* scratch)
{
    try {
        const AttributeSet* set = ix->table->set;
        std::vector<AttValue>& v = scratch->values;
        v.resize(static_cast<std::size_t>(set->count));
        int n = tuple_size(t);
        int unknown = 0;
        for (int k = 0; k < set->count; k++) {
            const Attribute* att = set->atts[k];
            if (k >= n) {
                v[static_cast<std::size_t>(k)] = att->inst;
            } else if (enumerated(t, set, k)) {
                v[static_cast<std::size_t>(k)].n = att->valcnt - 1;
                unknown++;
            } else {
                v[static_cast<std::size_t>(k)] = t->values[k];
            }
        }
        if (unknown == 0) {
            double q = possibility(ix, tuple_query(t), true, &scratch->key);
            s->avg = s->min = s->max = q;
            return 0;
        }
        const Query q{v.data(), set->count};
        double sum = 0.0, combinations = 0.0;
        s->min = std::numeric_limits<double>::infinity();
        s->max = 0.0;
        for (;;) {
            double d = possibility(ix, q, false, &scratch->key);
            if (d < s->min) s->min = d;
            if (d > s->max) s->max = d;
            sum += d;
            combinations += 1.0;
            // Odometer over the completed attributes, the highest index
            // fastest, each counting down to 0 before it wraps.
            int k = n - 1;
            for (; k >= 0; k--) {
                if (!enumerated(t, set, k) || v[static_cast<std::size_t>(k)].n <= 0) continue;
                v[static_cast<std::size_t>(k)].n--;
                for (int j = k + 1; j < n; j++)
                    if (enumerated(t, set, j)) v[static_cast<std::size_t>(j)].n = set->atts[j]->valcnt - 1;
                break;
            }
            if (k < 0) break;
        }
        s->avg = sum / combinations;
        if (!(s->max > 0)) s->min = 0.0;
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void possindex_summary(const PossIndex* ix, const Tuple* t, DegreeSummary* s)
{
    PossQuery scratch;
    if (possindex_summary_values(ix, t, s, &scratch) < 0) {
        table_poss_summary(ix->table, t, s);
        return;
    }
    AttributeSet* set = ix->table->set;
    int n = tuple_size(t);
    for (int k = 0; k < n; k++) set->atts[k]->inst = scratch.values[static_cast<std::size_t>(k)];
}
