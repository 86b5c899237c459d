// The matrix view of depmeter's results (--format=matrix): one TSV table of
// the queries without conditions, with a row and a column for every
// attribute such a query names (in the order of the domain set). The cell in
// the row of A and the column of B holds the value of I(A, B), or with a
// test its p-value; a pair that no query evaluated leaves its cell empty, so
// the generated queries, which pair every attribute with the later ones,
// fill the cells above the diagonal. Queries with conditions have no cell.
#pragma once

#include <cstdio>

#include "modelkit/attset.h"
#include "modelkit/disttree.h"

// The format code of --format=matrix (after those of output.h).
constexpr int DM_FORMAT_MATRIX = 3;
// The format names depmeter takes.
constexpr const char* DM_FORMAT_NAMES = "text, tsv, json or matrix";

struct PairMatrix;

// A matrix over the attributes of set, all cells empty; null when memory is
// exhausted.
PairMatrix* dm_matrix_create(const AttributeSet* set);
void dm_matrix_delete(PairMatrix* matrix);

// Enters the figure of a counted query tree (nothing for a tree with
// conditions).
void dm_matrix_put(PairMatrix* matrix, const DistTree* tree, double figure);

// Writes the header line (an empty field, then the names of the attributes
// that have a cell) and one line per such attribute: its name and its cells
// at full precision; nothing when no query filled a cell.
void dm_matrix_write(std::FILE* out, const PairMatrix* matrix);
