// The report of netscore as one record at full precision, in TSV or JSON:
// every figure of the text report, and with a comparison the edges
// themselves.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "netkit/netcompare.h"
#include "netkit/network.h"
#include "netscore/run.h"

// The edges of a comparison, each as the names of its two nodes (from, to;
// two entries per edge), in the order the comparison finds them:
// additional and reversed edges in the direction of the evaluated network,
// missing edges in that of the reference.
struct EdgeLists {
    const char** names = nullptr; // the block of the three lists (owned)
    const char** additional = nullptr;
    const char** missing = nullptr;
    const char** reversed = nullptr;
    EdgeCounts counts;
    EdgeLists() = default;
    EdgeLists(const EdgeLists&) = delete;
    EdgeLists& operator=(const EdgeLists&) = delete;
    ~EdgeLists() { std::free(names); }
};

// Compares net with ref (over the same attributes) into lists. Returns 0,
// or ERR_NO_MEMORY.
int ns_edge_lists(const Network* net, const Network* ref, EdgeLists* lists);

// The file names the report names: the network, the table and, with a
// comparison, the reference.
struct ReportNames {
    const char* network;
    const char* table;
    const char* reference; // null: no comparison (edges is then not read)
};

// Writes the report as a TSV header and line or as one JSON object (format
// OUT_TSV or OUT_JSON, output.h).
void ns_write_record(std::FILE* out, int format, const ReportNames& names, const NetscoreFigures& figures,
                     const EdgeLists* edges);
