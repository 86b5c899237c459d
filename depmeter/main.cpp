// depmeter: measures the strength of (conditional) dependences between the
// attributes of a data table.
#include <cstdio>

#include "modelkit/measures.h"
#include "depmeter/options.h"
#include "depmeter/run.h"

int main(int argc, char** argv)
{
    cli_set_program(argc > 0 ? argv[0] : nullptr, DEPMETER);
    if (argc < 2) return cli_status(cli_usage(stdout, dm_option_table)); // no arguments
    if (cli_table_request(argc, argv)) return cli_status(cli_option_table(stdout, dm_option_table));
    DepmeterOptions opts;
    int r = dm_parse_args(argc, argv, &opts);
    if (r < 0) return cli_status(r);
    if (r == CLI_DONE) return 0; // --help, --version
    cli_end_banner();
    if (r == CLI_STOP) { // -!: the measure list
        measure_print_list(stdout);
        return cli_status(cli_finish_stdout());
    }
    return cli_status(cli_guard([&] { return dm_run(&opts); }));
}
