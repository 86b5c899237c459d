// The network steps of a program run: reading a network file (a
// description file or a BIF file, known by its first word) with its
// progress message, and reporting a condition loop.
#pragma once

#include <memory>
#include <string>

#include "netkit/network.h"
#include "netkit/netwrite.h"

struct NetworkDelete {
    void operator()(Network* net) const { net_delete(net); }
};
using NetworkPtr = std::unique_ptr<Network, NetworkDelete>;

// Flags of reading a table for a network: a header record, columns that
// name no attribute ignored, values restricted to the network's domains.
constexpr int NET_TABLE_READ_FLAGS = READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES;

// Reads a network file (an empty name: the standard input) with the
// progress message "reading <name> ... [n attribute(s)] done [t s].": the
// domain statements (of BIF: the variables) into set, then the network over
// net_set with flags (NET_ANYTYPE, or the kind of the network a reference
// is compared with); a description's network block must end the file.
// Returns 0 or the failure's code, reported.
int net_read_file(const char* file, AttributeSet* set, AttributeSet* net_set, unsigned flags, NetworkPtr* net);

// Sorts a probabilistic network into its evaluation order; a condition loop
// is reported, named by the file and the attributes along the loop, each a
// condition of the next. Returns 0 or the failure's code, reported.
int net_sort_checked(Network* net, const char* file);

// The name a written network gets from a file's name: without its
// directories and its ending ("network" for the standard input or a name
// left empty).
std::string net_file_stem(const char* file);

// Refuses a network that the format cannot hold so that the file reads back
// as the same network (net_write_check), with the message of its fault.
// Returns 0, or the failure, reported.
int net_report_unwritable(const Network* net, NetFormat format);
