// netlearn run: reads the domains and the table, learns a structure, fits
// its distributions and writes the network.
#pragma once

#include "netlearn/options.h"

// Runs the whole learning and frees all it made. Returns 0, or the code of
// the failure that ended it (already reported).
int nl_run(const NetlearnOptions* opts);
