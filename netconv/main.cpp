// netconv: converts, draws, fits and samples networks; the first word names
// the command.
#include <cstdio>
#include <new>

#include "netconv/options.h"

namespace {

// Options before the command word (netconv -q convert ...) are moved behind
// it, where every command takes them: the command word becomes argv[1].
void put_command_first(int argc, char** argv)
{
    int k = 1;
    while (k < argc && argv[k][0] == '-' && argv[k][1] != '\0') k++;
    if (k == 1 || k >= argc || !nc_find_command(argv[k])) return;
    char* command = argv[k];
    for (int i = k; i > 1; i--) argv[i] = argv[i - 1];
    argv[1] = command;
}

} // namespace

int main(int argc, char** argv)
{
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    cli_set_program(argv0, NETCONV);
    if (argc <= 1) return cli_status(nc_usage(stdout));
    put_command_first(argc, argv);
    if (argv[1][0] == '-' && argv[1][1] != '\0') { // no command: --help, --version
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
