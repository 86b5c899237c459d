// Count tables of shards: the distinct records of a table, in the order of
// their first occurrence, with their summed weights, written for the
// cluster glue (cluster/dask_run.py), which sums the count tables of many
// shards and hands the sum to a program as a table read with -n.
#pragma once

#include <cstddef>
#include <cstdio>

#include "modelkit/tablereader.h"
#include "modelkit/tuples.h"

// The count table's first line names the format and its version.
constexpr const char* COUNTS_MAGIC = "modelkit-counts";
constexpr int COUNTS_VERSION = 1;

// Writes the count table of `table` (read, not reduced) to `out`:
//
//   "modelkit-counts 1 R F C N W H B\n"   R, F: byte values of the record and
//                                       field separator; C: attribute columns;
//                                       N: records; W: their total weight;
//                                       H, B: bytes of the header record and
//                                       of the N records
//   header record                      the columns' attribute names, then the
//                                       weight column's name
//   N records                          the values, then the summed weight
//
// Every record is C + 1 fields joined by F and ended by R. R and F, the null
// value written for an unknown value and the blank put before a first field
// that begins with a comment character are taken from the reader's classes,
// and a text the reader would change is written in the reader's quotes, so
// that a table with these classes and -n reads the records back as they
// were. The columns are those of the set's last header that feed an
// attribute, in column order (every attribute in set order without a
// header). Returns 0, ERR_NO_MEMORY, ERR_WRITE for a failed write, or
// CNT_UNWRITABLE (errcodes.h) when a text cannot be written with the
// reader's classes (no such separator, or a value that would read back
// differently); the text is then in `what` (cut to `size`), as it is.
// Without merge the records are all written as they were read, each with
// its own weight, in table order (N: the records of the table): for an
// evaluation whose sums run record by record, which then add up in the
// same order as over the concatenated shards.
int table_write_counts(const TupleTable* table, const TableReader* reader, std::FILE* out,
                       char* what, std::size_t size, bool merge = true);
