// netscore: evaluates a probabilistic or possibilistic network on a table.
#include <cstdio>

#include "netscore/options.h"
#include "netscore/run.h"

int main(int argc, char** argv)
{
    cli_set_program(argc > 0 ? argv[0] : nullptr, NETSCORE);
    if (argc <= 1) return cli_status(cli_usage(stdout, ns_option_table)); // no arguments
    if (cli_table_request(argc, argv)) return cli_status(cli_option_table(stdout, ns_option_table));
    NetscoreOptions opts;
    int r = ns_parse_args(argc, argv, &opts);
    if (r < 0) return cli_status(r);
    if (r == CLI_DONE) return 0; // --help, --version
    cli_end_banner();
    return cli_status(cli_guard([&] { return ns_run(&opts); }));
}
