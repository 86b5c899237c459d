// What netconv fit reads besides a network file: a structure given as an
// edge list (--edges), and a table whose values fill the domains that the
// structure leaves empty (--auto).
#pragma once

#include "modelkit/attset.h"
#include "modelkit/runsteps.h"
#include "netconv/options.h"
#include "netkit/netfile.h"

// Reads an edge list into a structure over set, with the progress message
// "reading <file> ... [n attribute(s)] done [t s].". A line is "A -> B" (an
// edge from A to B: A a condition of B) or a name alone (an attribute
// without edges); blank lines and lines starting with "#" are skipped. A
// name is a word without blanks, or in double quotes (a quote in it
// doubled). Every attribute gets an empty domain and a distribution, its
// conditions in the order of their edges. A faulty line is reported as
// "<file>:<line>: <what>" and ends the read with ERR_PARSE. Returns 0 or the
// failure's code, reported.
int nc_read_edges(const char* file, AttributeSet* set, NetworkPtr* structure);

// Reads the table of fit into table. With domains from the data (--auto,
// --edges) an attribute whose domain is empty takes its values from the
// table (and --bins bins the numeric ones); a value outside a domain the
// structure declares is refused as without. Returns 0 or the failure's
// code, reported.
int nc_read_fit_table(const NetconvOptions* opts, AttributeSet* set, TablePtr* table);
