// netconv runs: reading the network (and table), the command's work, the
// result file in the format its name asks for.
#include "netconv/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "netkit/bif.h"
#include "netkit/dot.h"
#include "netkit/fit.h"
#include "netkit/fitem.h"
#include "netkit/netfile.h"
#include "netkit/netwrite.h"
#include "modelkit/runsteps.h"
#include "netkit/sample.h"
#include "netconv/fitinput.h"

namespace {

// The kinds of result file this code can write; format_of picks one by name and check_writable
// maps it to the NetFormat of the check.
enum class Format { DESCRIPTION, BIF, DOT };

// The length test keeps name + n - e inside the string: for "net.bif" and ".bif" the comparison
// starts at 3. Case counts, so "net.BIF" does not match.
bool ends_with(const char* name, const char* ending)
{
    std::size_t n = std::strlen(name), e = std::strlen(ending);
    return n >= e && std::strcmp(name + n - e, ending) == 0;
}

// The format a result file's name asks for: *.bif, *.dot, else (the
// standard output too) the description language.
Format format_of(const char* name)
{
    if (run_is_stdout(name)) return Format::DESCRIPTION;
    if (ends_with(name, ".bif")) return Format::BIF;
    if (ends_with(name, ".dot")) return Format::DOT;
    return Format::DESCRIPTION;
}

// The start must come from std::clock, which the C standard defines as processor time, so time
// spent waiting may not show in the figure.
void print_done(std::clock_t start) { cli_progress("done [%.2fs].\n", cli_seconds(start)); }

// Reads the network file of the options into set.
int read_network(const NetconvOptions* opts, AttributeSet* set, NetworkPtr* net)
{
    // NET_ANYTYPE lets both kinds of network through; commands that need one kind test net->type
    // afterwards.
    return net_read_file(opts->net_file, set, set, NET_ANYTYPE, net);
}

// Refuses a network that the format cannot hold so that it reads back the
// same: 0, or the failure, reported.
int check_writable(const Network* net, Format format)
{
    NetFormat as = (format == Format::BIF) ? NetFormat::BIF : (format == Format::DOT) ? NetFormat::DOT
                                                                                       : NetFormat::DESCRIPTION;
    return net_report_unwritable(net, as);
}

// Writes a network into the result file in the format of its name.
int write_network(const NetconvOptions* opts, Network* net)
{
    // Everything that can refuse the network comes before run_open_results, so a refusal happens
    // without the result file being opened.
    Format format = format_of(opts->out_file);
    if (format == Format::BIF && net->type != 0) return cli_report(ERR_POSS_BIF);
    int checked = check_writable(net, format);
    if (checked < 0) return checked;
    if (format == Format::BIF) {
        int r = net_sort_checked(net, opts->net_file);
        if (r < 0) return r;
        // The rows grow with the product of the parents' value counts: a variable with 20
        // two-valued parents alone needs 1048576 rows. The limit is therefore checked before a row
        // is written.
        double words = bif_row_words(net);
        if (words > opts->work_limit)
            return cli_report_work_limit("%.4g words of BIF rows to write (limit %.4g)", words, opts->work_limit);
    }
    std::string name = net_file_stem(opts->net_file);
    std::clock_t start = std::clock();
    ResultFile out;
    int r = run_open_results(opts->out_file, &out);
    if (r < 0) return r;
    // The result of bif_write can be passed over: it fails only for a possibilistic network,
    // refused above, and write errors stay in the stream's state.
    if (format == Format::BIF) bif_write(out.file, net, name.c_str());
    else if (format == Format::DOT) dot_write_network(out.file, net, name.c_str());
    else net_write(out.file, net);
    r = run_close_results(&out);
    if (r < 0) return r;
    print_done(start);
    return 0;
}

// The number of records of sample: a whole number from 0 up.
int parse_count(const char* text, long long* count)
{
    // Clearing errno first is needed because strtoll sets it only on overflow and never resets it.
    // "12x" and "1e3" fail on the characters left over, an empty text on end == text, "-1" on the
    // sign; "0" is accepted.
    char* end;
    errno = 0;
    *count = std::strtoll(text, &end, 10);
    if (end == text || *end || errno || *count < 0) return cli_report(ERR_RECORD_COUNT, text);
    return 0;
}

} // namespace

int nc_run_convert(const NetconvOptions* opts)
{
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    int r = read_network(opts, set.get(), &net);
    // The owners release the network and then its attributes on both outcomes, as set was declared
    // first.
    return r < 0 ? r : write_network(opts, net.get());
}

int nc_run_draw(const NetconvOptions* opts)
{
    // The reference file declares its domains in a set of its own, while its network is built over
    // the set of the first one, so both networks share attributes and can be compared edge by
    // edge.
    AttSetPtr set(attset_create("domains", attribute_delete));
    AttSetPtr ref_set(attset_create("domains", attribute_delete));
    if (!set || !ref_set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net, ref;
    int r = read_network(opts, set.get(), &net);
    // Without NET_ANYTYPE the reference must be of the same kind as the network: NET_POSS asks for
    // a possibilistic one, 0 for a probabilistic one.
    if (r == 0 && opts->ref_file)
        r = net_read_file(opts->ref_file, ref_set.get(), set.get(), net->type ? NET_POSS : 0, &ref);
    if (r < 0) return r;
    std::string name = net_file_stem(opts->net_file);
    std::clock_t start = std::clock();
    ResultFile out;
    r = run_open_results(opts->out_file, &out);
    if (r < 0) return r;
    if (!ref) {
        dot_write_network(out.file, net.get(), name.c_str());
    } else {
        EdgeCounts counts;
        // An empty name stands for the standard input and would leave the drawing without a name
        // for the reference.
        const char* ref_name = *opts->ref_file ? opts->ref_file : "<stdin>";
        if (dot_write_comparison(out.file, net.get(), ref.get(), name.c_str(), ref_name, &counts) < 0)
            return cli_report(ERR_NO_MEMORY);
    }
    r = run_close_results(&out);
    if (r < 0) return r;
    print_done(start);
    return 0;
}

namespace {

// Called by net_fit_em through settings.progress. It writes no line end, so the iterations line up
// behind one another until print_done closes the line.
void print_iteration(int iteration, double loglik, void*)
{
    cli_progress("[iteration %d: log-likelihood %.6g] ", iteration, loglik);
}

// The fit by expectation-maximisation, each iteration's log-likelihood of
// the known values on the progress line.
int fit_by_em(const NetconvOptions* opts, const Network* structure, const TupleTable* table, NetworkPtr* fitted)
{
    EmSettings settings;
    settings.laplace = opts->laplace;
    settings.tol = opts->tol;
    settings.max_iter = opts->max_iter;
    settings.limit = opts->work_limit;
    settings.progress = print_iteration;
    Network* net = nullptr;
    EmResult result;
    // The limit is tested before the general failure so that it gets its own message. The new
    // network arrives as a plain pointer and is handed to fitted only on success; after a failure
    // fitted stays as it was.
    int r = net_fit_em(structure, table, settings, &net, &result);
    if (r == EM_LIMIT) return cli_report_work_limit("a record's elimination needs a table of more than %.4g entries",
                                                    opts->work_limit);
    if (r < 0) return cli_report(ERR_NO_MEMORY);
    fitted->reset(net);
    return 0;
}

} // namespace

int nc_run_fit(const NetconvOptions* opts)
{
    // --missing: what the counts make of unknown values (skip and em:
    // probabilistic only)
    const bool skip = opts->missing && std::strcmp(opts->missing, "skip") == 0;
    const bool em = opts->missing && std::strcmp(opts->missing, "em") == 0;
    // Without --missing both flags are false, which later selects FitMissing::SPREAD, the same as
    // giving "spread".
    if (opts->missing && !skip && !em && std::strcmp(opts->missing, "spread") != 0)
        return cli_report(ERR_OPTION_VALUE, opts->missing, "--missing", "spread, skip or em");
    if (opts->max_iter < 0)
        return cli_report(ERR_OPTION_VALUE, std::to_string(opts->max_iter).c_str(), "--max-iter", "a number >= 0");
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr structure;
    // With an edges file the network's file name goes to nc_read_edges; otherwise it is read as an
    // ordinary network file.
    int r = opts->edges_file ? nc_read_edges(opts->net_file, set.get(), &structure)
                             : read_network(opts, set.get(), &structure);
    // This has to wait until the structure is read, as its kind is not known before.
    if (r == 0 && (skip || em) && structure->type != 0)
        return cli_report(ERR_OPTION_VALUE, opts->missing, "--missing", "spread for a possibilistic network");
    if (r == 0 && structure->type == 0) r = net_sort_checked(structure.get(), opts->net_file);
    TablePtr table;
    // The table is read into the set the structure uses, so its columns refer to the same
    // attributes as the nodes.
    if (r == 0) r = nc_read_fit_table(opts, set.get(), &table);
    if (r < 0) return r;
    std::clock_t start = std::clock();
    cli_progress("fitting distributions ... [%d tuple(s)] ", table_count(table.get()));
    NetworkPtr fitted;
    if (em) {
        r = fit_by_em(opts, structure.get(), table.get(), &fitted);
        if (r < 0) return r;
        if (!fitted) return cli_report(ERR_NO_MEMORY);
    } else {
        Network* made = nullptr;
        FitLimit over;
        r = net_fit_limited(structure.get(), table.get(), opts->laplace, skip ? FitMissing::SKIP : FitMissing::SPREAD,
                            opts->work_limit, &made, &over);
        // The owner takes the pointer before the result is looked at, so whatever was made is
        // freed on the error returns below.
        fitted.reset(made);
        // A negative tuple means that no single tuple passed the limit. This case must come first,
        // because the next message prints over.tuple + 1, so that index 4 is shown as tuple 5.
        if (r == ERR_WORK_LIMIT && over.tuple < 0)
            return cli_report_work_limit("the closure of the coverages passes %.4g steps", opts->work_limit);
        if (r == ERR_WORK_LIMIT)
            return cli_report_work_limit("tuple %d needs %.4g steps (limit %.4g)", over.tuple + 1, over.steps,
                                         opts->work_limit);
        if (r < 0) return cli_report(ERR_NO_MEMORY);
    }
    print_done(start);
    return write_network(opts, fitted.get());
}

int nc_run_sample(const NetconvOptions* opts)
{
    long long count = 0;
    int r = parse_count(opts->count, &count);
    if (r < 0) return r;
    AttSetPtr set(attset_create("domains", attribute_delete));
    if (!set) return cli_report(ERR_NO_MEMORY);
    NetworkPtr net;
    r = read_network(opts, set.get(), &net);
    if (r == 0 && net->type == 0) r = net_sort_checked(net.get(), opts->net_file);
    if (r < 0) return r;
    SampleProblem problem;
    // Checked before the result file is opened, so a network that cannot be sampled produces no
    // output.
    if (!sample_check(net.get(), &problem, opts->table.csv != 0)) {
        if (problem.code == SAMPLE_POSSIBILISTIC) return cli_report(ERR_POSS_SAMPLE);
        if (problem.code == SAMPLE_LOOP) return cli_report(ERR_CONDITION_LOOP);
        // If the problem lies in a value, that value is named, otherwise the attribute.
        return cli_report(ERR_NOT_A_FIELD, problem.value ? problem.value : problem.attribute);
    }
    std::clock_t start = std::clock();
    ResultFile out;
    r = run_open_results(opts->out_file, &out);
    if (r < 0) return r;
    SampleSettings settings;
    settings.count = count;
    // Going through unsigned keeps a negative seed from being widened with its sign: where
    // unsigned has 32 bits, -1 becomes 4294967295.
    settings.seed = static_cast<std::uint64_t>(static_cast<unsigned>(opts->seed));
    settings.unknown = opts->unknown;
    settings.csv = opts->table.csv != 0;
    r = sample_write(out.file, net.get(), settings, &problem);
    // A set code means an attribute lacked a distribution for a case that came up while sampling;
    // a failure without a code is reported as lack of memory.
    if (r < 0) return cli_report(problem.code ? ERR_NO_DISTRIBUTION : ERR_NO_MEMORY, problem.attribute);
    r = run_close_results(&out);
    if (r < 0) return r;
    cli_progress("[%lld record(s)] ", count);
    print_done(start);
    return 0;
}
