// netscore command line: option table, usage text, banner and checks.
#include "netscore/options.h"

#include <cstring>

#include "modelkit/disttree.h"


// Binds each option to the field of opts it fills, so opts must outlive the table. main passes
// this same function to the usage text and the option listing, so parsing and help cannot drift
// apart. Positional words follow the order of adding: netfile, tabfile, outfile.
std::vector<CliOption> ns_option_table(NetscoreOptions* opts)
{
    // The range text of -L is typed by hand beside the bounds 0 and DIST_MAX_COUNT; changing the
    // bound means changing the text too.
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
    table.push_back(cli_full_only(cli_flag(
        0, "partial", &opts->partial,
        "--partial      write the partial result of the table to outfile (a partial file) in place of the report")));
    table.push_back(cli_full_only(cli_flag(0, "merge", &opts->merge,
                                           "--merge        netscore --merge [options] partfile... outpartfile: "
                                           "add up partial files in table order")));
    table.push_back(cli_full_only(cli_flag(
        0, "from-partial", &opts->from_partial,
        "--from-partial the report of the partial file given in place of tabfile")));
    table.push_back(cli_format_option(&opts->format_arg, "report"));
    // The network and the table name the standard input by the empty word only.
    cli_add_help_note(&table, "netfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "tabfile", CLI_NOTE_EMPTY_STDIN);
    cli_add_help_note(&table, "hdrfile", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "-c", CLI_NOTE_STDIN);
    cli_add_help_note(&table, "outfile", "(none, '' or - is the standard output)");
    return table;
}

// Two words are required, a part and the output; the rest are optional. The output is the last
// word given, not a fixed slot: with a.p b.p sum.p it lands in merge_words[2].
std::vector<CliOption> ns_merge_table(NetscoreOptions* opts)
{
    std::vector<CliOption> table = {
        cli_full_only(cli_flag(0, "merge", &opts->merge, "--merge        add up partial files in table order")),
        cli_full_only(cli_string(0, "table-name", &opts->table_name,
                                 "--table-name=# the table's name in the result (default: the first part's)")),
    };
    table.push_back(cli_word(&opts->merge_words[0], "partfile file of a partial result"));
    table.push_back(cli_word(&opts->merge_words[1], "outpartfile file to write the sum to"));
    // Indices 2 to 256 add 255 words, which with the two above fill the 257 slots of merge_words:
    // NS_MERGE_MAX parts and one output.
    for (int i = 2; i <= NS_MERGE_MAX; i++) table.push_back(cli_optional_word(&opts->merge_words[i], ""));
    return table;
}

namespace {

// Runs before parsing, since the answer decides which table cli_parse gets. Only the exact word
// counts.
bool asks_merge(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--merge") == 0) return true;
    return false;
}

// Which of the ways of --partial, --from-partial and --merge a run takes:
// one at most, and not with options that have no place there. The options
// of the report (-c, --format) are taken by --partial and left unused, so
// that one command line serves every slice and the report.
int check_partial_options(const NetscoreOptions* opts)
{
    // The message names two of the clashing options; when --merge is one of them, it comes second.
    if (opts->partial + opts->from_partial + opts->merge > 1)
        return cli_report(ERR_PARTIAL_JOB, opts->partial ? "--partial" : "--from-partial",
                          opts->merge ? "--merge" : "--from-partial");
    if ((opts->partial || opts->from_partial) && opts->table.count_table)
        return cli_report(ERR_PARTIAL_JOB, opts->partial ? "--partial" : "--from-partial", "-N");
    // tabfile is a partial file here, so there is no table for a header option to describe. If
    // both are set, -h is named.
    if (opts->from_partial && (opts->table.header_file || opts->table.default_header))
        return cli_report(ERR_PARTIAL_JOB, "--from-partial", opts->table.header_file ? "-h" : "-d");
    return 0;
}

} // namespace

// A merge run returns early, without a default table name, standard input check or format. Nonzero
// results of cli_parse pass through unchanged, so CLI_DONE reaches main and ends with status 0.
int ns_parse_args(int argc, char** argv, NetscoreOptions* opts)
{
    if (asks_merge(argc, argv)) {
        int r = cli_parse(argc, argv, ns_merge_table, opts);
        if (r != 0) return r;
        opts->table_name_given = opts->table_name != nullptr;
        return 0;
    }
    int r = cli_parse(argc, argv, ns_option_table, opts);
    if (r != 0) return r;
    // Must be recorded before the default below fills table_name, after which the two cases look
    // alike.
    opts->table_name_given = opts->table_name != nullptr;
    r = check_partial_options(opts);
    if (r < 0) return r;
    // Has to precede cli_check_stdin, so that the check sees "-" as the empty name.
    opts->ref_file = cli_dash_name(opts->ref_file); // "-": the standard input
    if (!opts->table_name) opts->table_name = ns_shown_file(opts->table.tab_file);
    // The positional words are file names as they are ("-" too).
    r = cli_check_stdin({opts->net_file, opts->table.tab_file, cli_header_name(opts->table), opts->ref_file});
    if (r < 0) return r;
    return cli_format(opts->format_arg, &opts->format);
}
