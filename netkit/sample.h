// Forward sampling of records from a probabilistic network, written as a
// table file with a header record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "netkit/network.h"

// What a sampling run needs besides the network.
struct SampleSettings {
    long long count = 0;        // records to draw
    std::uint64_t seed = 0;     // the same seed gives the same records
    double unknown = 0;         // chance that a value is written as unknown ("?")
    bool csv = false;           // a CSV table: comma-separated, fields quoted where they need
                                // it, an unknown value as an empty field
};

// Why a network cannot be sampled, with the attribute (or value) concerned.
struct SampleProblem {
    int code = 0;              // 0, or one of the codes below
    const char* attribute = nullptr;
    const char* value = nullptr;
};
constexpr int SAMPLE_POSSIBILISTIC = 1;  // a possibilistic network has no probabilities to draw from
constexpr int SAMPLE_LOOP = 2;           // the conditions form a loop
constexpr int SAMPLE_NOT_WRITABLE = 3;   // a name cannot be a field of a table file
constexpr int SAMPLE_NO_DISTRIBUTION = 4; // a parent combination met has no (positive) distribution
static_assert(err_local_code(SAMPLE_POSSIBILISTIC) && err_local_code(SAMPLE_LOOP) && err_local_code(SAMPLE_NOT_WRITABLE)
                  && err_local_code(SAMPLE_NO_DISTRIBUTION),
              "the sampling problems must not be taken for error codes");

// Checks that the network can be sampled into a table (sorting it into its
// evaluation order); false with the problem otherwise. A table with the
// default character classes takes no names with blanks or separators; a
// CSV table (csv) takes any name but the empty one and those of null value
// characters only ("?", "*").
bool sample_check(Network* net, SampleProblem* problem, bool csv = false);

// Draws settings.count records by forward sampling (every attribute in the
// evaluation order, from its distribution given the values drawn for its
// parents) and writes the header record and the records, fields separated
// by a blank (or as CSV with settings.csv). Attributes without a distribution are written as unknown.
// Returns 0, -1 when a parent combination without a distribution is met
// (problem says which), or ERR_NO_MEMORY; the stream's error state tells
// of write failures, and one ends the drawing after its block of records
// (with 0).
int sample_write(std::FILE* out, Network* net, const SampleSettings& settings, SampleProblem* problem);
