// BIF, the interchange format of Bayesian networks: recognising a BIF file,
// reading it into nominal attributes and a probabilistic network, writing a
// probabilistic network as BIF.
#pragma once

#include <cstdio>

#include "network.h"

// Codes of the BIF reader's message table (codes 0 .. -15 are the scanner's).
constexpr int BIF_VARIABLE_EXPECTED = -16;
constexpr int BIF_DUPLICATE_VARIABLE = -17;
constexpr int BIF_UNKNOWN_VARIABLE = -18;
constexpr int BIF_MISSING_BLOCK = -19;
constexpr int BIF_VALUE_EXPECTED = -20;
constexpr int BIF_DUPLICATE_VALUE = -21;
constexpr int BIF_UNKNOWN_VALUE = -22;
constexpr int BIF_VALUE_COUNT = -23;
constexpr int BIF_ROW_LENGTH = -24;
constexpr int BIF_DUPLICATE_ROW = -25;
constexpr int BIF_MISSING_ROW = -26;
constexpr int BIF_DUPLICATE_BLOCK = -27;
constexpr int BIF_DUPLICATE_PARENT = -28;
constexpr int BIF_CHAR_EXPECTED = -29;
constexpr int BIF_WORD_EXPECTED = -30;
constexpr int BIF_NUMBER_EXPECTED = -31;
constexpr int BIF_INVALID_NUMBER = -32;
constexpr int BIF_ILLEGAL_CHAR = -33;
constexpr int BIF_UNTERMINATED_STRING = -34;
constexpr int BIF_UNTERMINATED_COMMENT = -35;
constexpr int BIF_WORD_TOO_LONG = -36;
constexpr int BIF_CYCLE = -37;

// Whether the description the scanner reads is a BIF file: its first token
// (read now if none has been read) is the name "network", which no domain
// statement can start with.
bool bif_recognise(Scanner* scn);

// Reads a whole BIF file from the scanner (positioned on "network"). The
// variable blocks declare nominal attributes in decl_set; the probability
// blocks become the distributions of a probabilistic network over net_set,
// which is decl_set itself or, for a reference network, the set of the
// network it is compared with (the blocks then name its attributes and the
// declarations are only checked). With NET_POSS and without NET_ANYTYPE in
// flags a possibilistic network is wanted, which BIF cannot hold: that is
// reported like a network block of the other kind. Every error is reported
// located; the result is the network, or null. On success the scanner is at
// the end of the input.
Network* bif_parse(AttributeSet* decl_set, Scanner* scn, AttributeSet* net_set, unsigned flags);

// Writes a probabilistic network as BIF, named name (every parent
// combination as a row; a combination without a distribution gets zeros).
// Returns 0, or -1 for a possibilistic network (nothing is written); the
// stream's error state tells of write failures.
int bif_write(std::FILE* out, Network* net, const char* name);
