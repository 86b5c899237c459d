// depmeter: measures the strength of (conditional) dependences between the
// attributes of a data table.
#include <cstdio>

#include "options.h"
#include "run.h"

int main(int argc, char** argv)
{
    dm_set_program(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) { // no arguments: the usage text only
        dm_usage(stdout);
        return 0;
    }
    dm_banner(stderr);
    DepmeterOptions opts;
    dm_options_init(&opts);
    int pending = dm_scan_args(argc, argv, &opts);
    dm_validate(&opts, pending);
    std::fputc('\n', stderr); // ends the banner's version line
    return dm_run(&opts);
}
