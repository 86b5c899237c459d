// One-point coverages of a table with unknown values (declared in
// coverage.h): the working state with its hash index over the table, and
// the steps of table_coverages (the closure is closure.cpp, the weights
// coverweights.cpp).
#include "netkit/coverage.h"
#include "netkit/coverstate.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "modelkit/capacity.h"

using namespace coverage_detail;

namespace {

constexpr GrowthRule TUPLE_GROWTH = growth_by(256); // the coverage list

void index_insert(Coverage* cv, int pos)
{
    int b = static_cast<int>(tuple_hash(cv->table->tuples[pos]) % static_cast<std::uint64_t>(cv->buckets));
    cv->links[pos] = cv->heads[b];
    cv->heads[b] = pos;
}

// Builds the index over every tuple of the table with as many buckets as
// the table has capacity; the old index stays on failure.
int index_rebuild(Coverage* cv)
{
    int cap = cv->table->capacity;
    int* block = static_cast<int*>(tuples_malloc_fn(2 * static_cast<std::size_t>(cap) * sizeof(int)));
    if (!block) return -1;
    std::free(cv->heads);
    cv->heads = block;
    cv->links = block + cap;
    cv->buckets = cap;
    for (int b = 0; b < cap; b++) cv->heads[b] = -1;
    for (int pos = 0; pos < cv->table->count; pos++) index_insert(cv, pos);
    return 0;
}

int list_reserve(Coverage* cv)
{
    int room = grown_capacity(cv->room, static_cast<long long>(cv->len) + 1, TUPLE_GROWTH);
    if (room == cv->room) return 0;
    if (room < 0) return -1;
    void* p = tuples_realloc_fn(cv->list, static_cast<std::size_t>(room) * sizeof(Tuple*));
    if (!p) return -1;
    cv->list = static_cast<Tuple**>(p);
    cv->room = room;
    return 0;
}

// Collects the tuples with unknown values and makes the index and the
// scratch tuple (weight 0).
int coverage_begin(Coverage* cv)
{
    TupleTable* table = cv->table;
    cv->room = table->count;
    cv->list = static_cast<Tuple**>(tuples_malloc_fn(static_cast<std::size_t>(cv->room) * sizeof(Tuple*)));
    if (!cv->list) return -1;
    for (int i = 0; i < table->count; i++)
        if (tuple_unknowns(table->tuples[i]) > 0) cv->list[cv->len++] = table->tuples[i];
    cv->unknown_initial = cv->len;
    cv->scratch = tuple_create(table->set, 0);
    if (!cv->scratch) return -1;
    cv->scratch->weight = 0.0;
    return index_rebuild(cv);
}

void coverage_end(Coverage* cv)
{
    std::free(cv->heads);
    std::free(cv->list);
    std::free(cv->scratch);
    table_resize(cv->table, 0);
}

// Takes the appended tuples out again after a failure.
void coverage_roll_back(Coverage* cv)
{
    while (cv->table->count > cv->initial)
        tuple_delete(table_remove(cv->table, cv->table->count - 1));
    coverage_end(cv);
}

void normalise_weights(TupleTable* table, double total_before)
{
    double factor = 1.0 / total_before, sum = 0.0;
    for (int i = 0; i < table->count; i++) {
        double w = table->tuples[i]->weight * factor;
        table->tuples[i]->weight = w;
        sum += w;
    }
    table->total_weight = sum;
}

bool has_unknowns(const TupleTable* table)
{
    for (int i = 0; i < table->count; i++)
        if (tuple_unknowns(table->tuples[i]) > 0) return true;
    return false;
}

} // namespace

namespace coverage_detail {

// Appends a copy of the scratch tuple to the table, the index and, if it
// has unknown values, the list.
int append_intersection(Coverage* cv)
{
    TupleTable* table = cv->table;
    if (table->count == INT_MAX) return -1;
    int grown = table_resize(table, table->count + 1);
    if (grown < 0) return -1;
    if (grown > 0 && index_rebuild(cv) < 0) return -1;
    bool unknown = tuple_unknowns(cv->scratch) > 0;
    if (unknown && list_reserve(cv) < 0) return -1;
    Tuple* x = tuple_copy(cv->scratch);
    if (!x) return -1;
    table_add(table, x); // cannot fail: the room is there
    index_insert(cv, x->index);
    if (unknown) cv->list[cv->len++] = x;
    return 0;
}

} // namespace coverage_detail

int table_coverages(TupleTable* table, int normalise)
{
    return table_coverages_limited(table, normalise, std::numeric_limits<double>::infinity());
}

int table_coverages_limited(TupleTable* table, int normalise, double limit, const CoverageProgress* progress,
                            int threads)
{
    double total_before = table->total_weight;
    if (normalise && total_before <= 0) return 0;
    if (table->count > 1 && has_unknowns(table)) {
        Coverage cv{};
        cv.table = table;
        cv.initial = table->count;
        int r = coverage_begin(&cv);
        if (r == 0) {
            try {
                r = coverage_closure(&cv, limit, progress, threads);
            } catch (const std::bad_alloc&) {
                r = -1;
            }
        }
        if (r < 0) {
            coverage_roll_back(&cv);
            return r;
        }
        coverage_weights(&cv, threads);
        coverage_end(&cv);
    }
    if (normalise) normalise_weights(table, total_before);
    return 0;
}
