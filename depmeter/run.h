// depmeter evaluation run: reads the domain file with its queries, the
// table, reduces it, counts the queries' distribution trees in batches and
// writes one result line per query.
#pragma once

#include <cstdio>

#include "modelkit/disttree.h"
#include "depmeter/options.h"

// Growth step of the query list while it is small.
constexpr int QUERY_LIST_STEP = 32;
// At most this many queries are counted in one batch, whatever -k asks for:
// the trees of a batch of generated queries exist together (about 1.4 KB
// each before counting), so a larger -k would hold them all at once. The
// results do not depend on the size of the batches.
constexpr int DM_BATCH_MAX = 1 << 14;

// Runs the whole evaluation with checked settings and frees all it made.
// Returns 0, or the code of the failure that ended it (already reported).
int dm_run(const DepmeterOptions* opts);
