// netlearn: learns the structure of a network from a data table.
#include <cstdio>

#include "netlearn/options.h"
#include "netlearn/run.h"

int main(int argc, char** argv)
{
    cli_set_program(argc > 0 ? argv[0] : nullptr, NETLEARN);
    if (argc < 2) return cli_status(cli_usage(stdout, nl_option_table)); // no arguments
    if (cli_table_request(argc, argv)) return cli_status(cli_option_table(stdout, nl_option_table));
    NetlearnOptions opts;
    int r = nl_parse_args(argc, argv, &opts);
    if (r < 0) return cli_status(r);
    if (r == CLI_DONE) return 0; // --help, --version
    cli_end_banner();
    return cli_status(cli_guard([&] { return nl_run(&opts); }));
}
