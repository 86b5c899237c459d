// depmeter's results: what is known of a query after counting (the measure's
// value, the weight of the cases used, the significance test), and its
// result line in the output formats: the text line, a TSV row or a JSON
// object.
#pragma once

#include <cstdio>

#include "modelkit/disttree.h"
#include "modelkit/figures.h"
#include "modelkit/signif.h"

// How results are written.
struct ResultFormat {
    int format;          // OUT_TEXT, OUT_TSV or OUT_JSON (output.h), or DM_FORMAT_MATRIX
    int digits;          // significant digits of the text format
    int test;            // SIGNIF_NONE, or the test whose figures are written
    const char* measure; // the measure's option name ("infgain")
};

// What is known of a query after counting (figures.h).
using QueryResult = QueryFigures;

// What the result lines of the format ask of every query: the measure of
// that code with its parameters, the format's test unless it is
// SIGNIF_NONE, and the weight only for TSV and JSON (the text line and the
// matrix do not show it).
QueryAsk dm_query_ask(int code, const double* params, const ResultFormat& fmt, double table_weight);

// Evaluates a counted query tree for the result line of the format: the
// measure of that code with its parameters, the format's test unless it is
// SIGNIF_NONE, and the weight (only for TSV and JSON; the text line and the
// matrix do not show it): the sum of the counts in a probabilistic tree; a possibilistic
// tree counts every case, so its weight is the table's, table_weight.
// Returns 0, or ERR_NO_MEMORY.
int dm_query_result(DistTree* tree, int code, const double* params, const ResultFormat& fmt, double table_weight,
                    QueryResult* result);

// The TSV header line (nothing in the other formats).
void dm_write_result_header(std::FILE* out, const ResultFormat& fmt);
// The result line of a query. Text: "I(A, B | Cm, ..., C1) = value;", with
// a test followed by " G = s, df = d, p = p;" (" X^2 = s, ..." for
// Pearson's); TSV and JSON: the query's attributes (the conditions in the
// order of the query) and all figures at full precision.
void dm_write_result(std::FILE* out, DistTree* tree, const ResultFormat& fmt, const QueryResult& result);
