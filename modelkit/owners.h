// Owners of the library's objects: std::unique_ptr with each module's delete
// function, so that a run frees what it made on every path it returns by.
#pragma once

#include <cstdlib>
#include <memory>

#include "modelkit/attset.h"
#include "modelkit/disttree.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"
#include "modelkit/tuples.h"

struct ScannerDelete {
    void operator()(Scanner* scn) const { scn_delete(scn, 1); } // closes the file too
};
struct ReaderDelete {
    void operator()(TableReader* reader) const { reader_delete(reader, 1); }
};
struct AttSetDelete {
    void operator()(AttributeSet* set) const { attset_delete(set); }
};
struct TableDelete {
    void operator()(TupleTable* table) const { table_delete(table); }
};
// A tree alone, not its attributes (they belong to their set).
struct TreeDelete {
    void operator()(DistTree* tree) const { dist_delete(tree, 0); }
};
// A block of std::malloc.
struct FreeDelete {
    void operator()(void* block) const { std::free(block); }
};

using ScannerPtr = std::unique_ptr<Scanner, ScannerDelete>;
using ReaderPtr = std::unique_ptr<TableReader, ReaderDelete>;
using AttSetPtr = std::unique_ptr<AttributeSet, AttSetDelete>;
using TablePtr = std::unique_ptr<TupleTable, TableDelete>;
using TreePtr = std::unique_ptr<DistTree, TreeDelete>;
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDelete>;
