// Dependence measures: the catalogue of measure codes and names, the
// evaluation driver over the condition instances of a query tree, and the
// probabilistic and possibilistic measure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

#include "disttree.h"

constexpr int MEASURE_COUNT = 26; // codes 0 .. 24 plus the "unknown" row 25

// ln 2 to fifteen significant digits, as all measures use it.
constexpr double MEASURE_LN2 = 0.693147180559945;
// The "cannot be evaluated" result: a negative quiet NaN.
constexpr std::uint64_t MEASURE_NAN_BITS = 0xFFF8000000000000ULL;
inline double measure_nan() { return std::bit_cast<double>(MEASURE_NAN_BITS); }

// Evaluates one condition instance: node is a node of the B level (the last
// condition level), blevel and alevel the level records of B and of the leaf
// level (A); their scratch buffers hold the marginals, blevel->scratch_total N.
using MeasureFn = double (*)(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code,
                             const double* params);

const char* measure_name(int mode, int code);
int measure_code(int mode, const char* name);
void measure_print_list(std::FILE* out); // the listing text (standard output part)
[[noreturn]] void measure_list();        // "\n" to stderr, the listing to stdout, exit 0

double prob_marginals(DistNode* node, DistLevel* blevel, DistLevel* alevel);
double poss_marginals(DistNode* node, DistLevel* blevel, DistLevel* alevel);
double measure_eval(DistTree* tree, int code, const double* params);
// Set by a measure that could not get its working memory (its result is then
// NaN); cleared at the start of every measure_eval.
extern int measure_out_of_memory;

// probabilistic measures
double eval_infgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_quadgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_gini_sym(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_wdiff(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_chi2(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);

// possibilistic measures
double nonspecificity(float* values, int count);
void sort_floats(float* values, int count);
double eval_spcgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_poss_wdiff(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_poss_chi2(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
double eval_mutspc(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double* params);
