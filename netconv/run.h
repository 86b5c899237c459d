// netconv runs, one per command. Each returns 0 or the code of its failure,
// reported; the owners free whatever the run made on every path.
#pragma once

#include "netconv/options.h"

int nc_run_convert(const NetconvOptions* opts);
int nc_run_draw(const NetconvOptions* opts);
int nc_run_fit(const NetconvOptions* opts);
int nc_run_sample(const NetconvOptions* opts);
int nc_run_query(const NetconvOptions* opts);

// The option table of the query command (netconv/query.cpp).
std::vector<CliOption> nc_query_table(NetconvOptions* opts);
