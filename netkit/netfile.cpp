// The network steps of program runs.
#include "netkit/netfile.h"

#include <cstring>

#include <ctime>
#include <string>

#include "netkit/bif.h"
#include "modelkit/owners.h"
#include "modelkit/runsteps.h"

namespace {

// Mask of every attribute type a domain statement may declare.
constexpr int ALL_TYPES = 15;

// Reports the condition loop that net_sort found, named by the file and the
// attributes along the loop, each a condition of the next.
int report_loop(const Network* net, const char* file)
{
    std::string text = std::string("condition loop detected on file ") + file + ":";
    for (int k = 0; k <= net->loop_count; k++) {
        int id = net->stack[k < net->loop_count ? k : 0];
        text += (k ? " -> " : " ") + std::string(attset_att(net->attset, id)->name);
    }
    return cli_report_text(ERR_CONDITION_LOOP, text.c_str());
}

} // namespace

int net_read_file(const char* file, AttributeSet* set, AttributeSet* net_set, unsigned flags, NetworkPtr* net)
{
    std::clock_t start = std::clock();
    ScannerPtr scn;
    int r = run_open_description(file, &scn);
    if (r < 0) return r;
    // A reference network over other attributes than the network's: one
    // summary line of the names in place of a message per distribution.
    ScnNameMismatch mismatch{};
    if (set != net_set) scn->mismatch = &mismatch;
    auto failed = [&]() {
        scn_report_mismatch(scn.get(), mismatch);
        return run_parse_failed(scn.get());
    };
    if (bif_recognise(scn.get())) {
        net->reset(bif_parse(set, scn.get(), net_set, flags));
        if (!*net) return failed();
    } else {
        if (attset_parse(set, scn.get(), ALL_TYPES, 1) != 0) return failed();
        net->reset(net_parse(net_set, scn.get(), flags));
        if (!*net || !scn_expect_eof(scn.get(), 1)) return failed();
    }
    cli_progress("[%d attribute(s)] done [%.2fs].\n", attset_count(net_set), cli_seconds(start));
    return 0;
}

int net_sort_checked(Network* net, const char* file)
{
    if (net_sort(net) == 0) return 0;
    return cli_guard([&] { return report_loop(net, file); });
}

std::string net_file_stem(const char* file)
{
    if (!file || !*file) return "network";
    const char* slash = std::strrchr(file, '/');
    std::string name = slash ? slash + 1 : file;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? "network" : name;
}

int net_report_unwritable(const Network* net, NetFormat format)
{
    NetWriteFault fault = net_write_check(net, format);
    const std::string number = net_number_text(fault.number);
    switch (fault.kind) {
    case NetWriteFault::NONE: return 0;
    case NetWriteFault::NAME: return cli_report(ERR_UNWRITABLE_NAME, fault.name);
    case NetWriteFault::NO_VALUES: return cli_report(ERR_UNWRITABLE_DOMAIN, fault.name);
    case NetWriteFault::NUMBER:
        return cli_report(ERR_UNWRITABLE_NUMBER, fault.name, number.c_str(),
                          format == NetFormat::BIF ? "BIF" : "the description language");
    case NetWriteFault::TOTAL: return cli_report(ERR_UNWRITABLE_TOTAL, number.c_str());
    }
    return 0;
}
