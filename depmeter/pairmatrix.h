// The matrix view of depmeter's results (--format=matrix) and its pictures
// (--draw): the queries without conditions, with a row and a column for
// every attribute such a query names (in the order of the domain set). The
// cell in the row of A and the column of B holds the value of I(A, B), or
// with a test its p-value. Every measure depmeter offers is symmetric in A
// and B, so a query fills the cell of its mirror pair (B, A) as well,
// unless a query of that pair was evaluated itself; a pair that no query
// evaluated leaves both its cells empty, and so does the diagonal. Queries
// with conditions have no cell.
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

// Enters the value and the p-value (NaN without a test) of a counted query
// tree (nothing for a tree with conditions).
void dm_matrix_put(PairMatrix* matrix, const DistTree* tree, double value, double p_value);

// Writes the header line (an empty field, then the names of the attributes
// that have a cell) and one line per such attribute: its name and its cells
// (the p-values with `p_values`, else the values) at full precision;
// nothing when no query filled a cell.
void dm_matrix_write(std::FILE* out, const PairMatrix* matrix, bool p_values);

// What a drawing of the matrix shows.
struct MatrixDrawing {
    const char* title;     // the measure's name ("infgain")
    double alpha = -1;     // DOT: an edge for each pair whose p-value is below it (< 0: not given)
    double threshold = 0;  // DOT: an edge for each pair whose value is above it,
    bool threshold_given = false; // when given
};

// Whether a drawing's file name asks for SVG (*.svg) or DOT (*.dot); the
// file's kind, or 0 for another name.
constexpr int DM_DRAW_SVG = 1;
constexpr int DM_DRAW_DOT = 2;
int dm_draw_kind(const char* name);

// A heat map of the values as an SVG picture: a square per cell, its colour
// from white (the smallest value, or 0) to dark blue (the largest), the
// attributes' names along the rows and columns, a colour bar with its
// bounds, the value of each cell as its tooltip (and printed in the cell
// while there are few attributes). Empty cells are light grey, a value
// that is not a number is dark grey. Returns 0, or ERR_NO_MEMORY (its
// texts may also throw std::bad_alloc).
int dm_matrix_draw_svg(std::FILE* out, const PairMatrix* matrix, const MatrixDrawing& drawing);
// The dependence graph as a Graphviz DOT graph: a node per attribute of the
// matrix and an undirected edge for every pair whose p-value is below
// alpha or whose value is above the threshold (without either: below 0.05
// with a test, else above 0), labelled with its value and drawn the wider
// the larger the value. Returns 0, or ERR_NO_MEMORY.
int dm_matrix_draw_dot(std::FILE* out, const PairMatrix* matrix, const MatrixDrawing& drawing);
