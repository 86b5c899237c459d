// The report of netscore as one TSV or JSON record.
#include "netscore/report.h"

#include <cmath>
#include <cstdlib>

#include "modelkit/output.h"

namespace {

// Reads one name from a flat array in which edge k holds items 2k (from) and 2k+1 (to), the layout
// record_edge writes.
const char* edge_item(const void* names, int i) { return static_cast<const char* const*>(names)[i]; }

// State carried through the net_compare callback. Each counter is the number of edges already
// stored in its list, and so the index of the next free pair.
struct Recorder {
    const Network* net;
    EdgeLists* lists;
    int additional, missing, reversed;
};

// Stores the two names of an edge as borrowed pointers, so the attributes must outlive the lists.
// Both indices are looked up in net, even for an edge found only in the reference, so the two
// networks must number their attributes alike.
void record_edge(EdgeKind kind, int from, int to, void* data)
{
    Recorder* r = static_cast<Recorder*>(data);
    const char** edge = nullptr;
    switch (kind) {
    case EdgeKind::ADDITIONAL: edge = r->lists->additional + 2 * r->additional++; break;
    case EdgeKind::MISSING: edge = r->lists->missing + 2 * r->missing++; break;
    case EdgeKind::REVERSED: edge = r->lists->reversed + 2 * r->reversed++; break;
    case EdgeKind::COMMON: return;
    }
    edge[0] = r->net->nodes[from].att->name;
    edge[1] = r->net->nodes[to].att->name;
}

} // namespace

// Fills lists from one comparison and returns the code of net_compare. lists->names must be null
// or come from an earlier call, because it is freed first.
int ns_edge_lists(const Network* net, const Network* ref, EdgeLists* lists)
{
    // room for every edge of net (additional) and twice every edge of ref
    // (missing or reversed)
    const std::size_t net_edges = static_cast<std::size_t>(net_cond_count(net));
    const std::size_t ref_edges = static_cast<std::size_t>(net_cond_count(ref));
    std::free(lists->names);
    // One block holds the three lists. With 3 edges in net and 4 in ref it has 6 + 16 + 1 = 23
    // pointers: additional starts at 0, missing at 6, reversed at 14. The extra one keeps the size
    // above zero when neither network has edges.
    lists->names = static_cast<const char**>(std::malloc(sizeof(const char*) * (2 * net_edges + 4 * ref_edges + 1)));
    if (!lists->names) return ERR_NO_MEMORY;
    lists->additional = lists->names;
    lists->missing = lists->additional + 2 * net_edges;
    lists->reversed = lists->missing + 2 * ref_edges;
    lists->counts = EdgeCounts{};
    Recorder recorder = {net, lists, 0, 0, 0};
    return net_compare(net, ref, &lists->counts, record_edge, &recorder);
}

void ns_write_record(std::FILE* out, int format, const ReportNames& names, const NetscoreFigures& fig,
                     const EdgeLists* edges)
{
    static const char* const KEYS[] = {
        "network", "table", "type", "attributes", "conditions", "parameters", "tuples", "impossible",
        "impossible_percent", "log_avg_prob", "log_min_prob", "log_max_prob", "reference", "additional",
        "missing", "reversed", "additional_edges", "missing_edges", "reversed_edges", "log_marginal", "bic", "aic",
        "shd"};
    static const char* const POSS_KEYS[] = {"avg_poss_sum", "min_poss_sum", "max_poss_sum"};
    const bool compared = names.reference && edges;
    const char* keys[sizeof KEYS / sizeof KEYS[0]];
    // log_marginal, bic and aic come after the keys of the comparison, if
    // any, and shd last with a comparison.
    const int plain = compared ? 19 : 12;
    const int count = plain + 3 + (compared ? 1 : 0);
    // Without a comparison, keys 12 to 14 are taken from KEYS[19] to KEYS[21], 15 in total; with
    // one, all 23 are used. The out_ calls below must keep this same order to match the header.
    for (int i = 0; i < plain; i++) keys[i] = (fig.poss && i >= 9 && i < 12) ? POSS_KEYS[i - 9] : KEYS[i];
    for (int i = plain; i < count; i++) keys[i] = KEYS[19 + i - plain];
    out_header(out, format, keys, count);

    // 5 impossible of weight 200 gives 2.5; an empty table gives 0 instead of dividing by zero.
    double share = (fig.weight > 0) ? fig.impossible / fig.weight * 100 : 0.0;
    OutRecord rec;
    out_begin(&rec, out, format);
    out_text(&rec, keys[0], names.network);
    out_text(&rec, keys[1], names.table);
    out_text(&rec, keys[2], fig.poss ? "possibilistic" : "probabilistic");
    out_int(&rec, keys[3], fig.att_count);
    out_int(&rec, keys[4], fig.cond_count);
    out_int(&rec, keys[5], fig.param_count);
    out_number(&rec, keys[6], fig.weight);
    out_number(&rec, keys[7], fig.impossible);
    out_number(&rec, keys[8], share);
    out_number(&rec, keys[9], fig.sum_avg);
    out_number(&rec, keys[10], fig.sum_min);
    out_number(&rec, keys[11], fig.sum_max);
    if (compared) {
        const EdgeCounts& n = edges->counts;
        out_text(&rec, keys[12], names.reference);
        out_int(&rec, keys[13], n.additional);
        out_int(&rec, keys[14], n.missing);
        out_int(&rec, keys[15], n.reversed);
        out_pair_list(&rec, keys[16], n.additional, edge_item, edges->additional);
        out_pair_list(&rec, keys[17], n.missing, edge_item, edges->missing);
        out_pair_list(&rec, keys[18], n.reversed, edge_item, edges->reversed);
    }
    // null (JSON; TSV: nan) for a possibilistic network
    const double params = static_cast<double>(fig.param_count);
    // Penalised log-likelihoods, where higher is better. With marginal -500, weight 100 and 10
    // parameters, bic is -500 - 0.5 * 4.605 * 10 = -523.03 and aic is -510. The weight test avoids
    // the logarithm of 0.
    const double bic = fig.sum_marginal - (fig.weight > 0 ? 0.5 * std::log(fig.weight) * params : 0.0);
    out_number(&rec, keys[plain], fig.poss ? NAN : fig.sum_marginal);
    out_number(&rec, keys[plain + 1], fig.poss ? NAN : bic);
    out_number(&rec, keys[plain + 2], fig.poss ? NAN : fig.sum_marginal - params);
    if (compared) out_int(&rec, keys[plain + 3], fig.shd);
    out_end(&rec);
}
