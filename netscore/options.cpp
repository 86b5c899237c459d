// netscore command line: option table, usage text, banner and checks.
#include "netscore/options.h"

#include "modelkit/disttree.h"


std::vector<CliOption> ns_option_table(NetscoreOptions* opts)
{
    std::vector<CliOption> table = {
        cli_string('c', nullptr, &opts->ref_file, "-c <fn>  compare to reference network in file <fn>"),
        cli_flag('s', nullptr, &opts->poss_diffs, "-s       compute sum of possibility differences"),
        cli_real('L', nullptr, &opts->laplace, "-L#      Laplace correction                     (default: 0)",
                 "a number from 0 to 3.4028234663852886e38", 0, DIST_MAX_COUNT),
    };
    cli_add_table_options(&table, &opts->table, "-n       number of tuple occurrences in last field",
                          &opts->net_file, "netfile  file containing network structure to evaluate",
                          cli_optional_word(&opts->out_file, "outfile  file to write evaluation results to"));
    cli_add_count_option(&table, &opts->table);
    table.push_back(cli_full_only(cli_string(
        0, "table-name", &opts->table_name, "--table-name=# the table's name in the report (default: tabfile)")));
    table.push_back(cli_work_limit_option(&opts->work_limit));
    table.push_back(cli_format_option(&opts->format_arg, "report"));
    // The network and the table name the standard input by the empty word only.
    cli_add_help_note(&table, "netfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "tabfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "hdrfile", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "-c", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "outfile", "(none, '' or - is the standard output)");
    return table;
}

int ns_parse_args(int argc, char** argv, NetscoreOptions* opts)
{
    int r = cli_parse(argc, argv, ns_option_table, opts);
    if (r != 0) return r;
    opts->ref_file = cli_dash_name(opts->ref_file); // "-": the standard input
    if (!opts->table_name) opts->table_name = ns_shown_file(opts->table.tab_file);
    // The positional words are file names as they are ("-" too).
    r = cli_check_stdin({opts->net_file, opts->table.tab_file, cli_header_name(opts->table), opts->ref_file});
    if (r < 0) return r;
    return cli_format(opts->format_arg, &opts->format);
}
