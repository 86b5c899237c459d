// Partial results of a table's evaluation: what the evaluation of a part of
// the records adds up to (streameval.h), written to a file, read back and
// added to the parts that follow it, so that parts of a table evaluated
// apart (on the machines of a cluster) and added up in table order give the
// report of the whole table, to the last digit. The file also names what
// was evaluated (the network by a fingerprint of its text, its kind, the
// Laplace correction and the work limit), so that parts of different
// evaluations are not added up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "netkit/network.h"
#include "netkit/streameval.h"

struct EvalPartial {
    std::uint64_t network = 0; // net_fingerprint of the network
    int poss = 0;              // 1: possibilistic
    double laplace = 0;
    double work_limit = 0;
    std::string table;         // the table's name in the report
    StreamEvalResult result;
};

// A fingerprint of the network: of its text as net_write writes it.
// Returns 0, or ERR_NO_MEMORY.
int net_fingerprint(Network* net, std::uint64_t* fingerprint);

// Writes the partial result; the stream's error state tells of failures.
void evalpart_write(std::FILE* out, const EvalPartial& part);

// The most tuples of a partial result (2^53: their number adds up
// exactly, and so do those of any merges up to 2^63).
constexpr long long EVALPART_MAX_TUPLES = 1LL << 53;

// Results of evalpart_read besides 0 and ERR_NO_MEMORY: the text is no
// partial result (*line tells the line).
constexpr int EVALPART_FAULTY = 1;

// Reads a partial result. Returns 0, EVALPART_FAULTY (with the line of the
// fault in *line) or ERR_NO_MEMORY.
int evalpart_read(std::FILE* in, EvalPartial* part, int* line);

// What makes two partial results parts of different evaluations ("the
// network", "the kind of network", "-L", "--work-limit"), or null when
// they may be added up.
const char* evalpart_mismatch(const EvalPartial& a, const EvalPartial& b);
