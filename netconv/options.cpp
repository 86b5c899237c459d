// netconv command line: one option table per command.
#include "netconv/options.h"

#include <cstring>
#include <string>
#include <utility>

#include "modelkit/disttree.h"
#include "modelkit/runsteps.h"
#include "netconv/run.h"

namespace {

// The help notes of a command's file arguments: the network and the table
// name the standard input by the empty word only.
std::vector<CliOption> with_notes(std::vector<CliOption> table)
{
    // Every command's table but that of query is built through here, whether or not it has all of
    // these arguments; convert, for one, has no tabfile.
    cli_add_help_note(&table, "netfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "tabfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "hdrfile", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "-c", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "outfile", CLI_NOTE_STDOUT);
    return table;
}

// The entries hold the addresses of fields of opts, so opts must outlive the table. The file words
// are listed in the order in which they stand on the command line.
std::vector<CliOption> convert_table(NetconvOptions* opts)
{
    return with_notes({
        cli_work_limit_option(&opts->work_limit),
        cli_word(&opts->net_file, "netfile  network to convert (BIF or description language)"),
        cli_word(&opts->out_file, "outfile  file to write: *.bif BIF, *.dot a drawing, else the description"
                                  " language"),
    });
}

std::vector<CliOption> draw_table(NetconvOptions* opts)
{
    return with_notes({
        cli_string('c', nullptr, &opts->ref_file, "-c <fn>  draw the comparison with the reference network in <fn>"),
        cli_work_limit_option(&opts->work_limit),
        cli_word(&opts->net_file, "netfile  network to draw (BIF or description language)"),
        cli_word(&opts->out_file, "outfile  file to write the Graphviz DOT graph to"),
    });
}

std::vector<CliOption> fit_table(NetconvOptions* opts)
{
    // The range of -L is given twice, as text for the user and as limits for the check; a change
    // to one needs the same change to the other.
    std::vector<CliOption> table = {
        cli_real('L', nullptr, &opts->laplace, "-L#      Laplace correction                     (default: 0)",
                 "a number from 0 to 3.4028234663852886e38", 0, DIST_MAX_COUNT),
        cli_work_limit_option(&opts->work_limit),
    };
    // outfile is optional here only because --edges leaves one word fewer; nc_parse_args then
    // checks the number of words that the chosen form needs.
    cli_add_table_options(&table, &opts->table, "-n       number of tuple occurrences in last field",
                          &opts->net_file, "netfile  network structure (BIF or description; distributions ignored)",
                          cli_optional_word(&opts->out_file, "outfile  file to write the fitted network to (*.bif,"
                                                             " *.dot, else description)"));
    table.push_back(cli_full_only(cli_string(0, "missing", &opts->missing,
                                             "--missing=# unknown values: spread over the values, skip the"
                                             " record in the families it is unknown in, or em (default: spread)")));
    // The defaults named in the help texts come from the initializers in NetconvOptions and are
    // not set here, so both places have to change together.
    table.push_back(cli_full_only(cli_real(0, "tol", &opts->tol,
                                           "--tol=#  em: stop when the log-likelihood grows by less than this"
                                           " share (default: 1e-6)",
                                           "a number from 0 to 1", 0, 1)));
    table.push_back(cli_full_only(cli_int(0, "max-iter", &opts->max_iter,
                                          "--max-iter=# em: iterations at most (default: 100)")));
    CliOption auto_domains = cli_full_only(
        cli_flag(0, "auto", &opts->auto_domains, "--auto   domains that the structure leaves empty from the table"));
    table.push_back(auto_domains);
    CliOption edges = cli_full_only(cli_string(
        0, "edges", &opts->edges_file, "--edges=# the structure as an edge list (A -> B per line), not netfile"));
    // The edge list has a field of its own during the scan; nc_parse_args later copies it to
    // net_file and moves the other words up by one.
    table.push_back(edges);
    cli_add_bins_option(&table, &opts->table);
    return with_notes(std::move(table));
}

std::vector<CliOption> sample_table(NetconvOptions* opts)
{
    // count is taken as a word, so the scan stores its text and does not turn it into a number.
    // --csv shares the table settings that fit uses for its input.
    return with_notes({
        cli_int(0, "seed", &opts->seed, "--seed=#     seed of the random numbers        (default: 1)"),
        cli_real(0, "unknown", &opts->unknown, "--unknown=#  share of unknown values            (default: 0)",
                 "a number from 0 to 1", 0, 1),
        cli_work_limit_option(&opts->work_limit),
        cli_full_only(cli_flag(0, "csv", &opts->table.csv,
                               "--csv        write the table as CSV (quoted fields, unknown values empty)")),
        cli_word(&opts->net_file, "netfile  probabilistic network to draw from (BIF or description)"),
        cli_word(&opts->count, "n        number of records to draw"),
        cli_word(&opts->out_file, "outfile  table file to write (header record first)"),
    });
}

// Each row joins a command's word, its banner and usage texts, its option table and its run
// function. The lookup and the usage text both go through this array, so a new row makes a command
// known to both, and the order of rows is the order of the listing.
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
    {"query", {"netconv", "query [options] netfile [query]", "questions to a network: posteriors, MAP and MPE"},
     nc_query_table, nc_run_query},
};

// The program's own lines: the commands and how to see their options.
std::vector<CliOption> program_table(NetconvOptions*)
{
    std::vector<CliOption> table;
    for (const NetconvCommand& cmd : COMMANDS) {
        std::string line = cmd.name;
        // Pads each name to one width, so that the descriptions line up: "fit" gets 5 blanks and
        // "convert" 1. A name of more than 8 characters would be cut.
        line.resize(8, ' '); // the names are shorter
        table.push_back(cli_text(line + " " + cmd.program.description));
    }
    table.push_back(cli_text(std::string(cli_program()) + " command  (without arguments) lists the command's options"));
    return table;
}

} // namespace

const NetconvCommand* nc_find_command(const char* name)
{
    // Only the exact word matches; an abbreviation gives null. The result points into the static
    // array, so it stays valid for the whole run and is not to be freed.
    for (const NetconvCommand& cmd : COMMANDS)
        if (std::strcmp(cmd.name, name) == 0) return &cmd;
    return nullptr;
}

int nc_usage(std::FILE* out)
{
    return cli_usage(out, program_table);
}

int nc_parse_program_args(int argc, char** argv)
{
    // The settings are dropped on return: program_table binds no option to them, and the caller
    // needs only the result code.
    NetconvOptions opts;
    return cli_parse(argc, argv, program_table, &opts);
}

int nc_parse_args(const NetconvCommand* cmd, int argc, char** argv, NetconvOptions* opts)
{
    // The scan starts at word 2, behind the program's name and the command. A result other than 0
    // is a failure or CLI_DONE, and both skip the checks below.
    int r = cli_parse(argc, argv, cmd->table, opts, 2);
    if (r != 0) return r;
    if (cmd->run == nc_run_fit) {
        // With --edges the words are "tabfile outfile" (the edge list in
        // place of netfile); without, all three are needed.
        if (opts->edges_file ? opts->out_file != nullptr : opts->out_file == nullptr)
            return cli_report_scan(ERR_ARG_COUNT, CliScan());
        // The scan has filled the fields one place too early: with --edges=e t o, net_file is t
        // and tab_file is o. The moves run from the last field to the first, so that each value is
        // copied before it is overwritten, and end with e, t and o in net_file, tab_file and
        // out_file. edges_file stays set, since nc_read_fit_table tests it.
        if (opts->edges_file) {
            opts->out_file = opts->table.tab_file;
            opts->table.tab_file = opts->net_file;
            opts->net_file = opts->edges_file;
        }
        // Bins apply only to domains taken from the table, so --bins needs one of the two options
        // that allow this.
        if (opts->table.bins && !opts->auto_domains && !opts->edges_file)
            return cli_report(ERR_OPTION_VALUE, opts->table.bins, "--bins", "--auto or --edges as well");
        // The rule is parsed here only for its result code, so that a faulty --bins ends the run
        // before any input is read; bins itself is not used further.
        BinRule bins;
        r = run_bin_spec(opts->table, &bins);
        if (r < 0) return r;
    }
    opts->ref_file = cli_dash_name(opts->ref_file); // "-": the standard input
    // Must follow the moves above, so that the check sees each file in its final role. Names that
    // a command does not use are still null.
    return cli_check_stdin({opts->net_file, opts->table.tab_file, cli_header_name(opts->table), opts->ref_file});
}
