// BIF, the interchange format of Bayesian networks: recognising a BIF file,
// reading it into nominal attributes and a probabilistic network, writing a
// probabilistic network as BIF.
#pragma once

#include <cstdio>

#include "netkit/network.h"

// The BIF reader's result codes BIF_* are in errcodes.h.

// Whether the description the scanner reads is a BIF file: its first token
// (read now if none has been read) is the name "network", which no domain
// statement can start with.
bool bif_recognise(Scanner* scn);

// The work of a reading, which is linear in the file: the tokens read and
// the parent combinations visited one by one (never more than the rows and
// the numbers of the tables read, plus one per probability block).
struct BifWork {
    long long tokens = 0;
    long long combinations = 0;
};

// Reads a whole BIF file from the scanner (positioned on "network"). The
// variable blocks declare nominal attributes in decl_set; the probability
// blocks become the distributions of a probabilistic network over net_set,
// which is decl_set itself or, for a reference network, the set of the
// network it is compared with (the blocks then name its attributes and the
// declarations are only checked). With NET_POSS and without NET_ANYTYPE in
// flags a possibilistic network is wanted, which BIF cannot hold: that is
// reported like a network block of the other kind. Every error is reported
// located; the result is the network, or null. On success the scanner is at
// the end of the input. With work, the work of the reading is stored there.
Network* bif_parse(AttributeSet* decl_set, Scanner* scn, AttributeSet* net_set, unsigned flags,
                   BifWork* work = nullptr);

// Writes a probabilistic network as BIF, named name (every parent
// combination as a row; a combination without a distribution gets zeros).
// Returns 0, or -1 for a possibilistic network (nothing is written); the
// stream's error state tells of write failures.
int bif_write(std::FILE* out, Network* net, const char* name);

// The number of words bif_write writes in the rows of the probability
// blocks: for each block its parent combinations times its parents and
// values. The rows are the one part of the file that can grow exponentially
// in the network's size; a double, since the number may pass every integer.
double bif_row_words(const Network* net);
