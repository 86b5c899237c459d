// Tuples (one value per attribute plus weights) and tables of tuples:
// reading, reduction to distinct tuples, one-point coverages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attset.h"
#include "tablereader.h"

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

// Average, minimum and maximum of a degree over all completions of a tuple.
struct DegreeSummary {
    double avg;
    double min;
    double max;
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

using PtrCompareFn = int (*)(const void* a, const void* b, void* data);
void sort_pointers(void** array, int n, int direction, PtrCompareFn compare, void* data);

// --- one-point coverages and possibility sums ---
int tuple_unknowns(const Tuple* t);
int tuple_intersect(Tuple* out, const Tuple* s, const Tuple* t);
int table_coverages(TupleTable* table, int normalise);
// table_coverages that gives up once the closure has taken limit steps (a
// pair of tuples examined or a word of 64 pairs skipped at once is a step,
// an appended intersection 1000 steps): -2, the table as it was. The closure
// of n tuples can have 3^n members. With progress, a closure that passes
// progress->from steps is reported then and each time its steps double.
// threads: the threads that search the pairs and sum the weights (0: one
// per usable core once the table is large enough); the table, its order,
// the steps and the reports are the same for any number.
struct CoverageProgress {
    double from = 0;
    void (*report)(double steps, int tuples, void* context) = nullptr; // tuples: the closure so far
    void* context = nullptr;
};
int table_coverages_limited(TupleTable* table, int normalise, double limit,
                            const CoverageProgress* progress = nullptr, int threads = 0);
double table_possibility(const TupleTable* table, const Tuple* t);
void table_poss_summary(const TupleTable* table, const Tuple* t, DegreeSummary* s);

// Allocation functions of this module (std::malloc and std::realloc by
// default). Tests replace them to make allocations fail; blocks are always
// released with std::free.
extern void* (*tuples_malloc_fn)(std::size_t size);
extern void* (*tuples_realloc_fn)(void* block, std::size_t size);
