// netlearn command line: option table and checks.
#include "netlearn/options.h"

#include <cstring>
#include <string>

#include "modelkit/measures.h"
#include "modelkit/runsteps.h"

#include "netkit/learn.h"

// Turns the command line into the checked settings of one run. The table ties each option to a
// field of NetlearnOptions, and nl_parse_args scans with it, settles the file arguments and then
// checks the values that the scan alone cannot judge. Fields start at marks for "not given" (null,
// -1, minus infinity); the checks replace several of them by defaults that depend on -m, so they
// must run after the whole scan, wherever -m stands on the line. Attribute names and the contents
// of files are left to the run, which has the table to compare them with.
std::vector<CliOption> nl_option_table(NetlearnOptions* opts)
{
    std::vector<CliOption> table = {
        cli_string('a', nullptr, &opts->algorithm, "-a#      algorithm: chowliu, k2, hc, pc, hybrid (default: hc)"),
        cli_flag('m', nullptr, &opts->mode, "-m       possibilistic mode (default: probabilistic)"),
        cli_string(0, "score", &opts->score, "--score=# loglik, bic, aic, bdeu, k2 or a measure (default: bic; -m: spcgain)"),
        cli_real(0, "ess", &opts->ess, "--ess=#  equivalent sample size of bdeu (default: 1)", "a number > 0",
                 1e-300, 1e300),
        cli_string('e', nullptr, &opts->measure, "-e#      chowliu's pairwise measure (default: infgain; -m: spcgain)"),
        cli_string(0, "test", &opts->test, "--test=# pc's test: that of a measure (default: infgain, the G test; -m: spcgain)"),
        cli_real(0, "alpha", &opts->alpha, "--alpha=# pc's level of significance (default: 0.05)",
                 "a number from 0 to 1", 0, 1),
        cli_real(0, "threshold", &opts->threshold, "--threshold=# pc: independent where the measure is at most this",
                 "a number", -1e300, 1e300),
        cli_string(0, "root", &opts->root, "--root=# chowliu's root (default: the first attribute)"),
        cli_string(0, "order", &opts->order, "--order=a,b,c  k2's order (default: the attributes' order)"),
        cli_int(0, "tabu", &opts->tabu, "--tabu=# hc: length of the tabu list (default: 0)"),
        cli_int(0, "restarts", &opts->restarts, "--restarts=# hc: random restarts (default: 0)"),
        cli_int(0, "seed", &opts->seed, "--seed=# seed of the restarts (default: 1)"),
        cli_int(0, "max-parents", &opts->max_parents, "--max-parents=# parents of an attribute at most"),
        cli_string(0, "require", &opts->require_file, "--require=F  edges every result has (A -> B per line)"),
        cli_string(0, "forbid", &opts->forbid_file, "--forbid=F   edges no result has (A -> B per line)"),
        cli_string(0, "start", &opts->start_file, "--start=F    hc's start network (default: no edges)"),
        cli_string(0, "draw", &opts->draw_file, "--draw=F.dot write a drawing of the learned network"),
        cli_flag('w', nullptr, &opts->spread, "-w       spread unknown values in the fit (default: skip)"),
    };
    cli_add_table_options(&table, &opts->table, "-n       number of occurrences in last field", &opts->dom_file,
                          "domfile  file containing domain descriptions",
                          cli_optional_word(&opts->out_file, "outfile  network to write (*.bif BIF, else description)"));
    CliOption auto_domains = cli_flag(0, "auto", &opts->auto_domains,
                                      "--auto   domains from the data: undeclared columns become attributes");
    // Must be set before the push_back, which stores the option as it is at that moment.
    auto_domains.synopsis = "--auto [options] [domfile] [-d|-h hdrfile] tabfile outfile";
    table.push_back(auto_domains);
    table.push_back(cli_work_limit_option(&opts->work_limit));
    return table;
}

namespace {

bool one_of(const char* word, std::initializer_list<const char*> names)
{
    // Compares whole words, case included; word must not be null, which holds for the algorithm
    // because its field starts as "hc".
    for (const char* n : names)
        if (std::strcmp(word, n) == 0) return true;
    return false;
}

// "a, b or c" of the words.
std::string word_list(const std::vector<std::string>& words)
{
    std::string list;
    // Three words a, b, c get the separators "", ", " and " or ", giving "a, b or c". The test for
    // i == 0 comes first so that a single word, which is also the last one, gets no " or ".
    for (std::size_t i = 0; i < words.size(); i++)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return list;
}

// The score: a likelihood score (probabilistic mode) or a measure of the mode.
int check_score(NetlearnOptions* opts)
{
    if (!opts->score) opts->score = opts->mode ? "spcgain" : "bic";
    // A likelihood score is looked up before the measures, and only without -m; nl_run chooses
    // between set_score and set_measure by the same rule, so the two must change together.
    if (!opts->mode && learn_score_code(opts->score) >= 0) return 0;
    if (measure_code(opts->mode, opts->score) >= 0) return 0;
    std::vector<std::string> names;
    if (!opts->mode)
        for (const char* s : {"loglik", "bic", "aic", "bdeu", "k2"}) names.push_back(s);
    // A code whose option name is empty in this mode is not offered.
    for (int code = 0; code < MEASURE_COUNT; code++)
        if (*measure_option(opts->mode, code)) names.push_back(measure_option(opts->mode, code));
    return cli_report(ERR_OPTION_VALUE, opts->score, "--score", word_list(names).c_str());
}

// pc's test: the significance test of a measure at the level of --alpha, or
// the measure against --threshold; possibilistic measures have no test of a
// known distribution.
int check_test(NetlearnOptions* opts)
{
    // Both marks lie outside what the option table admits: --alpha is declared from 0 to 1 and
    // --threshold from -1e300 to 1e300, so neither -1 nor minus infinity can stand for a given
    // value.
    const bool alpha = opts->alpha >= 0, threshold = opts->threshold != -HUGE_VAL;
    if (alpha && threshold) return cli_report(ERR_LEARN_TEST, "--alpha and --threshold exclude each other");
    // Refused with every algorithm, even one that runs no test, whereas the missing threshold
    // below matters only where pc's test is used.
    if (opts->mode && alpha)
        return cli_report(ERR_LEARN_TEST, "--alpha needs a test with a known distribution and is refused in -m mode "
                                          "(use --test=MEASURE --threshold=T)");
    const bool pc = one_of(opts->algorithm, {"pc", "hybrid"});
    if (opts->mode && pc && !threshold)
        return cli_report(ERR_LEARN_TEST, "pc's test in -m mode is a measure against a threshold "
                                          "(use --test=MEASURE --threshold=T)");
    // Filled in last: set any earlier, the default would look like a given --alpha and clash with
    // --threshold or -m above.
    if (!alpha) opts->alpha = 0.05;
    return 0;
}

} // namespace

int nl_parse_args(int argc, char** argv, NetlearnOptions* opts)
{
    int r = cli_parse(argc, argv, nl_option_table, opts);
    // CLI_DONE leaves here too, with no further checks; main turns it into a successful exit.
    if (r != 0) return r;
    // Comes before the look at out_file below, since this step may still change which argument is
    // which file.
    r = cli_settle_files(opts->auto_domains, &opts->dom_file, &opts->table, &opts->out_file);
    if (r < 0) return r;
    if (!one_of(opts->algorithm, {"chowliu", "k2", "hc", "pc", "hybrid"}))
        return cli_report(ERR_OPTION_VALUE, opts->algorithm, "-a", "chowliu, k2, hc, pc or hybrid");
    // A possibilistic network is written in the description language.
    if (opts->mode && opts->out_file && !run_is_stdout(opts->out_file)) {
        const std::size_t n = std::strlen(opts->out_file);
        // The length is tested first so that the pointer never falls before the start of the name.
        // write_result picks BIF by the same ending, so both places must agree on it.
        if (n >= 4 && std::strcmp(opts->out_file + n - 4, ".bif") == 0) return cli_report(ERR_POSS_BIF);
    }
    r = check_score(opts);
    if (r < 0) return r;
    if (!opts->measure) opts->measure = opts->mode ? "spcgain" : "infgain";
    // Like -e, the name is only defaulted here; it is looked up when the search needs it.
    if (!opts->test) opts->test = opts->mode ? "spcgain" : "infgain";
    r = check_test(opts);
    if (r < 0) return r;
    if (opts->tabu < 0) return cli_report(ERR_OPTION_VALUE, std::to_string(opts->tabu).c_str(), "--tabu", "a number >= 0");
    if (opts->restarts < 0)
        return cli_report(ERR_OPTION_VALUE, std::to_string(opts->restarts).c_str(), "--restarts", "a number >= 0");
    // -1 is the mark for no limit and passes; -2 and below are refused, and 0 is a real limit that
    // allows no parents.
    if (opts->max_parents < -1)
        return cli_report(ERR_OPTION_VALUE, std::to_string(opts->max_parents).c_str(), "--max-parents",
                          "a number >= 0");
    return 0;
}
