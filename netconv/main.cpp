// netconv: converts, draws, fits and samples networks; the first word names
// the command.
#include <cstdio>
#include <new>

#include "options.h"

int main(int argc, char** argv)
{
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    cli_set_program(argv0, NETCONV);
    if (argc <= 1) return cli_status(nc_usage(stdout));
    if (argv[1][0] == '-' && argv[1][1] != '\0') { // --help, --version before any command
        int r = nc_parse_program_args(argc, argv);
        if (r < 0) return cli_status(r);
        return cli_status(r == CLI_DONE ? 0 : nc_usage(stdout));
    }
    const NetconvCommand* cmd = nc_find_command(argv[1]);
    if (!cmd) {
        cli_banner(stderr);
        return cli_status(cli_report(ERR_UNKNOWN_COMMAND, argv[1]));
    }
    cli_set_program(argv0, cmd->program);
    if (argc == 2) return cli_status(cli_usage(stdout, cmd->table)); // the command's options
    NetconvOptions opts;
    int r = nc_parse_args(cmd, argc, argv, &opts);
    if (r < 0) return cli_status(r);
    if (r == CLI_DONE) return 0; // --help, --version
    cli_end_banner();
    try {
        r = cmd->run(&opts);
    } catch (const std::bad_alloc&) { // the texts of the writers; the owners free the rest
        r = cli_report(ERR_NO_MEMORY);
    }
    return cli_status(r);
}
