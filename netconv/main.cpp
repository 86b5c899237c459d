// netconv: converts, draws, fits and samples networks; the first word names
// the command.
#include <cstdio>

#include "netconv/options.h"

namespace {

// Options before the command word (netconv -q convert ...) are moved behind
// it, where every command takes them: the command word becomes argv[1].
bool is_option(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// The first word that is not an option (argc if there is none).
int first_word(int argc, char** argv)
{
    int k = 1;
    while (k < argc && is_option(argv[k])) k++;
    return k;
}

void put_command_first(int argc, char** argv)
{
    int k = first_word(argc, argv);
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
    if (is_option(argv[1])) {
        // A first word that names no command is reported as such, after the
        // options before it (-q, --help, --version).
        int k = first_word(argc, argv);
        if (k < argc) {
            int r = nc_parse_program_args(k, argv);
            if (r < 0) return cli_status(r);
            if (r == CLI_DONE) return 0;
            return cli_status(cli_report(ERR_UNKNOWN_COMMAND, argv[k]));
        }
        int r = nc_parse_program_args(argc, argv); // no command: --help, --version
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
    // The texts of the writers may run out of memory; the owners free the rest.
    return cli_status(cli_guard([&] { return cmd->run(&opts); }));
}
