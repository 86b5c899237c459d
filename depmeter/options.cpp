// depmeter command line: option table, usage text, banner and checks.
#include "depmeter/options.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "modelkit/measures.h"
#include "depmeter/pairmatrix.h"
#include "modelkit/runsteps.h"
#include "modelkit/signif.h"

namespace {

// The text brings its own padding, so the defaults line up in the usage text; the number comes
// from the constant in the header and follows it when that changes.
std::string with_default(const char* text, int value)
{
    return std::string(text) + "(default: " + std::to_string(value) + ")";
}

} // namespace

// Each entry gets the address of the field it fills, so opts has to outlive the table. main hands
// this same function to the usage text and the option listing, which keeps them in step with what
// is parsed.
std::vector<CliOption> dm_option_table(DepmeterOptions* opts)
{
    std::vector<CliOption> table = {
        cli_flag('m', nullptr, &opts->mode, "-m       possibilistic mode (default: probabilistic)"),
        cli_string('e', nullptr, &opts->measure_arg, "-e#      evaluation measure (default: infgain/spcgain)"),
        cli_stop('!', nullptr, &opts->list, "-!       print a list of evaluation measures"),
        cli_real('p', nullptr, &opts->param, "-p#      parameter for evaluation measure wdiff",
                 "a finite number >= 0", 0, DBL_MAX),
        cli_flag('w', nullptr, &opts->distribute, "-w       distribute tuple weight for unknown values"),
        cli_int('c', nullptr, &opts->max_conditions,
                with_default("-c#      maximum number of conditions           ", DEFAULT_MAX_CONDITIONS)),
        cli_int('k', nullptr, &opts->max_parallel,
                with_default("-k#      maximum number of parallel tests       ", DEFAULT_MAX_PARALLEL)),
        cli_int('o', nullptr, &opts->digits,
                with_default("-o#      significant digits for number output   ", DEFAULT_DIGITS)),
    };
    cli_add_table_options(&table, &opts->table, "-n       number of occurrences in last field",
                          &opts->dom_file, "domfile  file containing domain descriptions (in topological order)",
                          cli_optional_word(&opts->out_file, "outfile  file to write results to"));
    cli_add_count_option(&table, &opts->table);
    CliOption auto_domains = cli_full_only(cli_flag(
        0, "auto", &opts->auto_domains,
        "--auto   domains from the data: undeclared columns become attributes; domfile optional"));
    // The synopsis is set before push_back, because the vector stores a copy and a later change to
    // the local variable would not reach the table.
    auto_domains.synopsis = "--auto [options] [domfile] [-d|-h hdrfile] tabfile outfile";
    table.push_back(auto_domains);
    cli_add_bins_option(&table, &opts->table);
    table.push_back(cli_full_only(cli_string_list(
        0, "query", &opts->queries, "--query=# a query as in CI(#) of a domain file: A,B|C1,C2 (repeatable)")));
    table.push_back(cli_work_limit_option(&opts->work_limit));
    table.push_back(cli_full_only(
        cli_flag(0, "signif", &opts->signif, "--signif test each query: statistic, degrees of freedom, p-value")));
    table.push_back(cli_format_option(&opts->format_arg, "results", DM_FORMAT_NAMES));
    table.push_back(cli_full_only(cli_flag(
        0, "stream", &opts->stream, "--stream count while reading: memory for the counts, not the records")));
    CliOption partial = cli_full_only(cli_flag(
        0, "partial", &opts->partial, "--partial write the counts of the table as a partial file (outfile)"));
    partial.synopsis = "--partial [options] [domfile] [-d|-h hdrfile] tabfile partfile";
    table.push_back(partial);
    CliOption from_partial = cli_full_only(cli_flag(
        0, "from-partial", &opts->from_partial, "--from-partial the results from a partial file (in place of tabfile)"));
    from_partial.synopsis = "--from-partial [options] [domfile] partfile outfile";
    table.push_back(from_partial);
    // dm_parse_args turns to the table of --merge as soon as it finds that exact word, so this
    // entry mainly serves the usage text.
    table.push_back(cli_full_only(
        cli_flag(0, "merge", &opts->merge, "--merge  add partial files: depmeter --merge partfile... outpartfile")));
    table.push_back(cli_full_only(cli_string(
        0, "draw", &opts->draw_file, "--draw=# picture of the pairs: *.svg a heat map, *.dot a dependence graph")));
    // The lower bound of 0 keeps the default of -1 free to mean "not given"; dm_parse_args relies
    // on this.
    table.push_back(cli_full_only(cli_real(0, "alpha", &opts->alpha,
                                           "--alpha=# graph edges of the pairs whose p-value is below # (--signif)",
                                           "a number from 0 to 1", 0, 1)));
    // The bounds are the finite doubles, so no accepted value can equal the default of minus
    // infinity, which means "not given".
    table.push_back(cli_full_only(cli_real(0, "threshold", &opts->threshold,
                                           "--threshold=# graph edges of the pairs whose value is above #",
                                           "a finite number", -DBL_MAX, DBL_MAX)));
    return table;
}

// The flag is listed here as well because cli_parse goes over the whole command line again,
// including the word --merge itself.
std::vector<CliOption> dm_merge_option_table(DepmeterOptions* opts)
{
    CliOption merge = cli_flag(0, "merge", &opts->merge, "--merge  add the partial files into outpartfile");
    return {merge, cli_word_list(&opts->merge_files, "partfile partial files to add, in order, then outpartfile")};
}

// Runs in two stages: cli_parse fills opts from the words, then the settings are resolved and
// checked against each other. The first failure ends the checks, so their order decides which
// message a user sees when several settings are wrong.
int dm_parse_args(int argc, char** argv, DepmeterOptions* opts)
{
    // --merge takes its own words: the partial files and the one to write.
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--merge") == 0) {
            cli_set_program(argv[0], DEPMETER_MERGE); // its usage line
            int r = cli_parse(argc, argv, dm_merge_option_table, opts);
            if (r != 0) return r;
            // Two names are the minimum, one file to read and one to write. On success the
            // function returns without the checks further down, so measure, format and test keep
            // their defaults in a merge run.
            if (opts->merge_files.size() < 2) return cli_report_scan(ERR_ARG_COUNT, CliScan());
            // The loop variable is a reference to the stored pointer, so the name is replaced in
            // the list itself.
            for (const char*& name : opts->merge_files) name = cli_dash_name(name);
            return 0;
        }
    int r = cli_parse(argc, argv, dm_option_table, opts);
    // Positive results leave here too: after CLI_STOP or CLI_DONE main runs no job, so missing
    // file names or an unknown measure must not be reported.
    if (r != 0) return r;
    // With --auto the domfile may be left out, so which word names which file can be settled only
    // after the whole command line has been read.
    r = cli_settle_files(opts->auto_domains, &opts->dom_file, &opts->table, &opts->out_file);
    if (r < 0) return r;
    // Too many digits are lowered without a message: -o40 acts like -o17.
    if (opts->digits > MAX_DIGITS) opts->digits = MAX_DIGITS;
    // Code 1 fits both modes: measure_eval finds eval_infgain for it in the probabilistic table
    // and eval_spcgain in the possibilistic one.
    opts->measure = 1;
    if (opts->measure_arg) {
        opts->measure = measure_code(opts->mode, opts->measure_arg);
        if (opts->measure < 0) return cli_report(ERR_UNKNOWN_MEASURE, opts->measure_arg);
    }
    // This name is matched here first and never reaches cli_format, which resolves the other names
    // and the case where no format was given.
    if (opts->format_arg && std::strcmp(opts->format_arg, "matrix") == 0) {
        opts->format = DM_FORMAT_MATRIX;
    } else {
        r = cli_format(opts->format_arg, &opts->format, DM_FORMAT_NAMES);
        if (r < 0) return r;
    }
    // Needs the final mode and measure code, so it has to follow the lookup above. With --signif,
    // a measure that has no test ends the run here instead of giving results without p-values.
    opts->test = opts->signif ? signif_test(opts->mode, opts->measure) : SIGNIF_NONE;
    if (opts->signif && opts->test == SIGNIF_NONE)
        return cli_report(ERR_NO_TEST, measure_option(opts->mode, opts->measure));
    if (opts->table.bins && !opts->auto_domains)
        return cli_report(ERR_OPTION_VALUE, opts->table.bins, "--bins", "--auto as well");
    // The parsed rule is dropped; the call only makes a malformed --bins fail now, before any
    // table is read.
    BinRule bins;
    r = run_bin_spec(opts->table, &bins);
    if (r < 0) return r;
    if (opts->draw_file && !dm_draw_kind(opts->draw_file))
        return cli_report(ERR_OPTION_VALUE, opts->draw_file, "--draw", "a file name ending in .svg or .dot");
    if (opts->partial + opts->from_partial > 1)
        return cli_report(ERR_OPTION_VALUE, "--from-partial", "--partial", "one of --partial, --from-partial");
    // At most one of the two flags is set after the check above, so testing opts->partial alone is
    // enough to name the right option. If both -N and --bins were given, the message names -N.
    if ((opts->partial || opts->from_partial) && (opts->table.count_table || opts->table.bins)) {
        const char* other = opts->table.count_table ? "-N" : "--bins";
        return cli_report(ERR_OPTION_VALUE, other, opts->partial ? "--partial" : "--from-partial",
                          "a job counted in parts: no -N, no --bins");
    }
    // Any value from 0 up means that --alpha was given, even --alpha=0, since the default is
    // negative.
    if (opts->alpha >= 0 && !opts->signif) {
        // Only the number was kept, not the word typed, so it is turned back into text for the
        // message: 0.050 is shown as 0.05.
        char value[32];
        std::snprintf(value, sizeof value, "%g", opts->alpha);
        return cli_report(ERR_OPTION_VALUE, value, "--alpha", "--signif as well: the p-values");
    }
    return 0;
}
