// Drawing networks as Graphviz DOT graphs: one network, or the comparison
// of a network with a reference network as one graph with a legend.
#pragma once

#include <cstdio>

#include "netkit/netcompare.h"
#include "netkit/network.h"

// Writes the network as a directed graph named name: one node per
// attribute, one edge per condition. The stream's error state tells of
// write failures.
void dot_write_network(std::FILE* out, const Network* net, const char* name);

// Writes the structure of net compared with ref (over the same attributes):
// common edges plain, additional ones (only in net) bold and blue, missing
// ones (only in ref) dashed and red, reversed ones (drawn in net's
// direction) bold, orange and with an open arrow at the reference's head;
// a legend, titled with ref_name, names each style with its number of
// edges. Returns 0 with the counts, or ERR_NO_MEMORY.
int dot_write_comparison(std::FILE* out, const Network* net, const Network* ref, const char* name,
                         const char* ref_name, EdgeCounts* counts);
