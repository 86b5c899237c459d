// netscore: evaluates a probabilistic or possibilistic network on a table.
#include <cstdio>

#include "options.h"
#include "run.h"

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0]) ns_program = argv[0];
    if (argc <= 1) {
        ns_usage(stdout);
        return 0;
    }
    ns_banner(stderr);
    NetscoreOptions opts;
    int r = ns_scan_args(argc, argv, &opts);
    if (r == ERR_UNKNOWN_OPTION) error_exit(r, opts.bad_option);
    if (r < 0) error_exit(r);
    std::fputc('\n', stderr);
    return ns_run(&opts);
}
