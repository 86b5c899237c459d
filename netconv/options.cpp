// netconv command line: one option table per command.
#include "options.h"

#include <cstring>

#include "run.h"
#include "version.h"

namespace {

std::vector<CliOption> convert_table(NetconvOptions* opts)
{
    return {
        cli_word(&opts->net_file, "netfile  network to convert (BIF or description language)"),
        cli_word(&opts->out_file, "outfile  file to write: *.bif BIF, *.dot a drawing, else the description"
                                  " language"),
    };
}

std::vector<CliOption> draw_table(NetconvOptions* opts)
{
    return {
        cli_string('c', nullptr, &opts->ref_file, "-c <fn>  draw the comparison with the reference network in <fn>"),
        cli_word(&opts->net_file, "netfile  network to draw (BIF or description language)"),
        cli_word(&opts->out_file, "outfile  file to write the Graphviz DOT graph to"),
    };
}

std::vector<CliOption> fit_table(NetconvOptions* opts)
{
    std::vector<CliOption> table = {
        cli_real('L', nullptr, &opts->laplace, "-L#      Laplace correction                     (default: 0)",
                 "a finite number >= 0", 0, 3.4028234663852886e38),
    };
    cli_add_table_options(&table, &opts->table, "-n       number of tuple occurrences in last field",
                          &opts->net_file, "netfile  network structure (BIF or description; distributions ignored)",
                          cli_word(&opts->out_file, "outfile  file to write the fitted network to (*.bif, *.dot,"
                                                    " else description)"));
    return table;
}

std::vector<CliOption> sample_table(NetconvOptions* opts)
{
    return {
        cli_int(0, "seed", &opts->seed, "--seed=#     seed of the random numbers        (default: 1)"),
        cli_real(0, "unknown", &opts->unknown, "--unknown=#  share of unknown values            (default: 0)",
                 "a number from 0 to 1", 0, 1),
        cli_word(&opts->net_file, "netfile  probabilistic network to draw from (BIF or description)"),
        cli_word(&opts->count, "n        number of records to draw"),
        cli_word(&opts->out_file, "outfile  table file to write (header record first)"),
    };
}

const NetconvCommand COMMANDS[] = {
    {"convert", {"netconv", "convert netfile outfile", "network conversion between BIF and the description language"},
     convert_table, nc_run_convert},
    {"draw", {"netconv", "draw [-c reffile] netfile outfile", "network drawing as a Graphviz DOT graph"},
     draw_table, nc_run_draw},
    {"fit", {"netconv", "fit [options] netfile [-d|-h hdrfile] tabfile outfile",
             "network distributions estimated from a table"},
     fit_table, nc_run_fit},
    {"sample", {"netconv", "sample [options] netfile n outfile", "records drawn from a probabilistic network"},
     sample_table, nc_run_sample},
};

} // namespace

const NetconvCommand* nc_find_command(const char* name)
{
    for (const NetconvCommand& cmd : COMMANDS)
        if (std::strcmp(cmd.name, name) == 0) return &cmd;
    return nullptr;
}

void nc_usage(std::FILE* out)
{
    std::fprintf(out, "usage: %s %s\n%s\n%s\n", cli_program(), NETCONV.synopsis, NETCONV.description, VERSION_LINE);
    for (const NetconvCommand& cmd : COMMANDS) std::fprintf(out, "%-8s %s\n", cmd.name, cmd.program.description);
    std::fprintf(out, "%s command  (without arguments) lists the command's options\n", cli_program());
}

int nc_parse_args(const NetconvCommand* cmd, int argc, char** argv, NetconvOptions* opts)
{
    CliScan scan;
    int r = 0;
    try {
        std::vector<CliOption> table = cmd->table(opts);
        r = cli_scan(argc, argv, 2, table, &scan);
        if (r == 0 && scan.words < cli_required_words(table)) r = ERR_ARG_COUNT;
    } catch (const std::bad_alloc&) {
        r = ERR_NO_MEMORY;
    }
    if (r < 0) return cli_report_scan(r, scan);
    opts->ref_file = cli_dash_name(opts->ref_file); // "-": the standard input
    return cli_check_stdin({opts->net_file, opts->table.tab_file, cli_header_name(opts->table), opts->ref_file});
}
