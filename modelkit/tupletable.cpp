// Tables of tuples: the growable tuple array, adding and removing tuples,
// and reading a table file into tuples.
#include "modelkit/tuples.h"
#include "modelkit/capacity.h"
#include "modelkit/tuplevalues.h"

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace tuple_values;

namespace {

constexpr GrowthRule TUPLE_GROWTH = growth_by(256); // tuple arrays
constexpr int READ_HEADER_BITS = READ_HEADER | READ_DEFAULT_HEADER;

void append_tuple(TupleTable* table, Tuple* t)
{
    table->tuples[table->count] = t;
    t->table = table;
    t->index = table->count++;
    table->total_weight += t->weight;
}

} // namespace

// ---------------------------------------------------------------- tables

TupleTable* table_create(const char* name, AttributeSet* set, TupleDeleteFn delete_fn)
{
    if (!name) name = "";
    std::size_t len = std::strlen(name);
    TupleTable* table = static_cast<TupleTable*>(tuples_malloc_fn(sizeof(TupleTable) + len + 1));
    if (!table) return nullptr;
    table->name = reinterpret_cast<char*>(table + 1);
    std::memcpy(table->name, name, len + 1);
    table->set = set;
    table->tuples = nullptr;
    table->count = 0;
    table->capacity = 0;
    table->total_weight = 0.0;
    table->delete_fn = delete_fn;
    return table;
}

void table_delete(TupleTable* table)
{
    if (!table) return;
    table_remove(table, -1);
    std::free(table);
}

int table_resize(TupleTable* table, int request)
{
    if (request < 0) return 0;
    const int cap = table->capacity;
    const int target = (request > 0) ? grown_capacity(cap, request, TUPLE_GROWTH)
                                     : shrunk_capacity(cap, table->count, TUPLE_GROWTH);
    if (target == cap) return 0;
    if (target < 0) return -1;
    void* p = tuples_realloc_fn(table->tuples, static_cast<std::size_t>(target) * sizeof(Tuple*));
    if (!p) return -1;
    table->tuples = static_cast<Tuple**>(p);
    table->capacity = target;
    return 1;
}

int table_add(TupleTable* table, Tuple* t)
{
    if (table->count == INT_MAX) return -1;
    if (!t) {
        if (table_resize(table, table->count + 1) < 0) return -1;
        t = tuple_create(table->set, 1);
        if (!t) return -1;
    } else if (t->table == table) {
        // Taking it out leaves room for one more: the shrink rule keeps
        // at least count + 1 entries.
        table_remove(table, t->index);
        if (table_resize(table, table->count + 1) < 0) return -1;
    } else {
        // Grow first, so that a failure leaves the tuple where it was.
        if (table_resize(table, table->count + 1) < 0) return -1;
        if (t->table) table_remove(t->table, t->index);
    }
    append_tuple(table, t);
    return 0;
}

Tuple* table_remove(TupleTable* table, int index)
{
    if (index < 0) {
        for (int i = table->count - 1; i >= 0; i--) {
            // The tuples lie scattered in memory: each is asked for well
            // before its turn.
            if (i >= 16) __builtin_prefetch(table->tuples[i - 16], 1);
            Tuple* t = table->tuples[i];
            detach(t);
            table->count = i;
            if (table->delete_fn) table->delete_fn(t);
        }
        std::free(table->tuples);
        table->tuples = nullptr;
        table->count = table->capacity = 0;
        table->total_weight = 0.0;
        return nullptr;
    }
    if (index >= table->count) return nullptr;
    Tuple* t = table->tuples[index];
    for (int i = index + 1; i < table->count; i++) {
        table->tuples[i - 1] = table->tuples[i];
        table->tuples[i - 1]->index = i - 1;
    }
    table->count--;
    detach(t);
    table->total_weight -= t->weight;
    table_resize(table, 0); // a failed shrink keeps the larger array
    return t;
}

// A tuple that cannot be added: the set's record state tells it, so that
// attset_error_message gives "not enough memory" for the failed read.
static int add_failed(AttributeSet* set)
{
    set->error_code = ERR_NO_MEMORY;
    return ERR_NO_MEMORY;
}

int table_read(TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    int r = attset_read_record(set, reader, mode, first, count);
    if (r < 0) return r;
    if (r == READ_END) return 0;
    if ((mode & READ_HEADER_BITS) != READ_HEADER && table_add(table, nullptr) < 0)
        return add_failed(set);
    if (mode & READ_FIRST_ONLY) return 0;
    return table_read_data(table, reader, mode & ~(READ_HEADER | READ_DEFAULT_HEADER | READ_FIRST_ONLY), first, count);
}

int table_read_data(TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    for (;;) {
        int r = attset_read_record(set, reader, mode, first, count);
        if (r < 0) return r;
        if (r == READ_END) return 0;
        if (table_add(table, nullptr) < 0) return add_failed(set);
    }
}

