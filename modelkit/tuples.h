// Tuples (one value per attribute plus weights) and tables of tuples:
// the tuple (tuples.cpp), the table and its reading (tupletable.cpp), the
// reduction to distinct tuples (reduce.cpp). The one-point coverages and
// possibility degrees are netkit/coverage.h and netkit/possibility.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modelkit/attset.h"
#include "modelkit/tablereader.h"

struct TupleTable;

struct Tuple {
    AttributeSet* set;
    TupleTable* table;    // the table that holds the tuple, or null
    double weight;
    double second_weight; // equal to weight when made; copied by tuple_copy
    int index;            // position in table; -1 while in none
    int size;             // number of values (the set's count when made)
    AttValue values[];    // behind the record, in the same allocation
};

using TupleDeleteFn = void (*)(Tuple*);

struct TupleTable {
    char* name;
    AttributeSet* set;
    Tuple** tuples;
    int count;
    int capacity;
    double total_weight;
    TupleDeleteFn delete_fn;
};

Tuple* tuple_create(AttributeSet* set, int fill);
Tuple* tuple_copy(const Tuple* t);
void tuple_delete(Tuple* t);
// Either side may be null (not both): it then stands for the current instances.
int tuple_compare(const Tuple* a, const Tuple* b);
std::uint64_t tuple_hash(const Tuple* t);
void tuple_to_instances(const Tuple* t);

TupleTable* table_create(const char* name, AttributeSet* set, TupleDeleteFn delete_fn);
void table_delete(TupleTable* table); // removes (and deletes) all tuples, frees the table
int table_resize(TupleTable* table, int request);
int table_add(TupleTable* table, Tuple* t);
Tuple* table_remove(TupleTable* table, int index);
int table_reduce(TupleTable* table);
int table_read(TupleTable* table, TableReader* reader, int mode, int first, int count);
// The data records of table_read from the reader's position to the end of
// the table (mode: the data record bits, no header bits).
int table_read_data(TupleTable* table, TableReader* reader, int mode, int first, int count);
inline int table_count(const TupleTable* table) { return table->count; }
inline Tuple* table_tuple(const TupleTable* table, int index) { return table->tuples[index]; }

// Number of values of t that belong to attributes of its set: the set may
// have lost attributes since the tuple was made.
inline int tuple_width(const Tuple* t) { return t->size < t->set->count ? t->size : t->set->count; }

// --- intersections of tuples (the one-point coverages are netkit/coverage.h) ---
int tuple_unknowns(const Tuple* t);
int tuple_intersect(Tuple* out, const Tuple* s, const Tuple* t);

// Allocation functions of this module (std::malloc and std::realloc by
// default). Tests replace them to make allocations fail; blocks are always
// released with std::free.
extern void* (*tuples_malloc_fn)(std::size_t size);
extern void* (*tuples_realloc_fn)(void* block, std::size_t size);
