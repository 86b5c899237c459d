#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modelkit/attset.h"
#include "netkit/bif.h"
#include "modelkit/counttable.h"
#include "modelkit/disttree.h"
#include "modelkit/measures.h"
#include "netkit/netwrite.h"
#include "netkit/network.h"
#include "netkit/coverage.h"
#include "netkit/possibility.h"
#include "modelkit/output.h"
#include "depmeter/results.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"
#include "modelkit/tuples.h"

namespace {

// An in-memory stream over the bytes (a zero-length input still opens).
std::FILE* open_bytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return std::fopen("/dev/null", "r");
    return fmemopen(const_cast<std::uint8_t*>(data), size, "r");
}

std::FILE* null_sink()
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

AttributeSet* small_set()
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    if (!set) return nullptr;
    struct { const char* name; int type; const char* values[3]; } atts[] = {
        {"a", ATT_NOMINAL, {"x", "y", nullptr}},
        {"b", ATT_INTEGER, {nullptr, nullptr, nullptr}},
        {"c", ATT_REAL, {nullptr, nullptr, nullptr}},
        {"d", ATT_NOMINAL, {"1", "2", "3"}},
    };
    for (auto& def : atts) {
        Attribute* att = attribute_create(def.name, def.type);
        if (!att) continue;
        for (const char* v : def.values)
            if (v) attribute_add_value(att, v, 0);
        if (attset_add(set, att) != 0) attribute_delete(att);
    }
    return set;
}

// Takes a zero-terminated string from the front of the input, or none.
const char* take_string(const std::uint8_t*& data, std::size_t& size, std::string& store)
{
    const void* end = std::memchr(data, 0, size);
    if (!end) return nullptr;
    std::size_t len = static_cast<const std::uint8_t*>(end) - data;
    store.assign(reinterpret_cast<const char*>(data), len);
    data += len + 1;
    size -= len + 1;
    return store.c_str();
}

// Extra mode bits, one per bit of the option byte.
const int EXTRA_MODES[8] = {READ_KNOWN_ONLY, READ_FIXED_VALUES, READ_RANGE,  READ_MARKED_ONLY,
                            READ_FIRST_ONLY, READ_NO_NULLS,     READ_WEIGHT, READ_NONNEG_WEIGHT};

// One-point coverages and possibility summaries of a small reduced table.
void check_coverages(TupleTable* table)
{
    int m = table_reduce(table);
    if (m > 64 || table->set->atts[0]->valcnt > 16) return;
    for (int k = 0; k < m; ++k) table->tuples[k]->second_weight = table->tuples[k]->weight;
    if (table_coverages(table, 1) != 0) return;
    DegreeSummary s;
    for (int k = 0; k < m; ++k) table_poss_summary(table, table->tuples[k], &s);
}

// The count table of a table read: its first line announces the bytes of
// the header record and of the records that follow, exactly.
void check_count_table(const TupleTable* table, const TableReader* reader)
{
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    if (!out) return;
    char what[64];
    int r = table_write_counts(table, reader, out, what, sizeof what, table_count(table) % 2 == 0);
    std::fclose(out);
    if (r == 0) {
        const char* end = static_cast<const char*>(std::memchr(buf, '\n', len));
        unsigned long rs = 0, fs = 0, cols = 0, n = 0, h = 0, b = 0;
        double w = 0;
        if (!end || std::sscanf(buf, "modelkit-counts 1 %lu %lu %lu %lu %lf %lu %lu", &rs, &fs, &cols, &n, &w, &h,
                                &b) != 7 || static_cast<std::size_t>(end + 1 - buf) + h + b != len)
            std::abort(); // a count table that its own reader would refuse
    } else if (r != CNT_UNWRITABLE && r != ERR_NO_MEMORY) {
        std::abort();
    }
    std::free(buf);
}

} // namespace

int fuzz_table(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    unsigned selector = data[0];
    ++data;
    --size;
    static const int modes[] = {READ_HEADER,
                                READ_DEFAULT_HEADER,
                                0,
                                READ_HEADER | READ_WEIGHT,
                                READ_DEFAULT_HEADER | READ_WEIGHT,
                                READ_HEADER | READ_FIXED_VALUES,
                                READ_HEADER | READ_KNOWN_ONLY | READ_NO_NULLS | READ_NONNEG_WEIGHT | READ_WEIGHT,
                                READ_HEADER | READ_MARKED_ONLY | READ_RANGE};
    int mode = modes[selector & 7];
    int first = 1, count = 2;
    // Bit 64: an option byte with further mode bits and a range byte follow.
    if ((selector & 64) && size >= 2) {
        for (int b = 0; b < 8; ++b)
            if (data[0] & (1u << b)) mode |= EXTRA_MODES[b];
        first = data[1] % 6;
        count = (data[1] / 6) % 7 - 1;
        data += 2;
        size -= 2;
    }
    std::string classes[5];
    const char* given[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (selector & 8)
        for (int i = 0; i < 5; ++i) given[i] = take_string(data, size, classes[i]);

    AttributeSet* set = small_set();
    TableReader* reader = reader_create();
    TupleTable* table = set ? table_create("table", set, tuple_delete) : nullptr;
    std::FILE* stream = open_bytes(data, size);
    if (set && reader && table && stream) {
        if (selector & 16) attset_mark_all(set, (selector & 32) ? -1 : 1);
        reader_set_chars(reader, given[0], given[1], given[2], given[3], given[4]);
        if (reader_open(reader, stream, "fuzz.tab") == 0) {
            int r = 0;
            // Bit 128: a header record of its own first (as from a header
            // file), then data records only.
            if (selector & 128) {
                r = attset_read_record(set, reader, (mode & ~READ_DEFAULT_HEADER) | READ_HEADER, first, count);
                mode &= ~(READ_HEADER | READ_DEFAULT_HEADER);
            }
            if (r >= 0) r = table_read(table, reader, mode, first, count);
            if (r < 0) {
                char small[16];
                attset_error_message(set, small, sizeof small);
                attset_error_message(set, nullptr, 0);
            }
            if (r >= 0) check_count_table(table, reader);
            check_coverages(table);
        }
    }
    if (reader) reader_delete(reader, 0);
    if (stream) std::fclose(stream);
    if (table) table_delete(table);
    if (set) attset_delete(set);
    return 0;
}

namespace {

// A few weighted cases drawn from the input bytes counted into a query tree,
// at most two unknown values each (spreading them multiplies the work), then
// every measure evaluated on it.
void count_and_measure(DistTree* tree, const std::uint8_t* data, std::size_t size, int spread)
{
    static const double weights[] = {1.0, 2.5, 0.0, -1.0, 3.0e38, 1.0e-30, 0.25, 7.0};
    static const double params[] = {2.0, 1.0, 0.5, 3.0};
    for (int k = 0; k < 8; ++k) {
        int unknown = 0;
        for (int i = 0; i <= tree->cond_count; ++i) {
            Attribute* att = tree->levels[i].attribute;
            unsigned byte = data[(k * 11 + i * 5) % size];
            int n = att->valcnt;
            int v = static_cast<int>(byte % static_cast<unsigned>(n + 1)) - 1;
            if (v < 0 && ++unknown > 2) v = 0;
            att->inst.n = v;
        }
        if (dist_add(tree, weights[(data[(k * 3) % size] >> 3) & 7], spread) < 0) return;
    }
    for (int code = 0; code <= MEASURE_COUNT; ++code) measure_eval(tree, code, &params[code & 3]);
    // the significance tests, and the result line in every format
    std::FILE* sink = null_sink();
    QueryResult result;
    for (int test : {SIGNIF_G, SIGNIF_PEARSON})
        for (int format : {OUT_TEXT, OUT_TSV, OUT_JSON}) {
            const ResultFormat fmt = {format, 17, test, "infgain"};
            if (sink && dm_query_result(tree, test == SIGNIF_G ? 1 : 16, params, fmt, 8.0, &result) == 0)
                dm_write_result(sink, tree, fmt, result);
        }
}

} // namespace

int fuzz_domfile(const std::uint8_t* data, std::size_t size)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    Scanner* scn = scn_create();
    std::FILE* stream = open_bytes(data, size);
    if (set && scn && stream && scn_open(scn, stream, "fuzz.dom") == 0) {
        scn->errout = null_sink();
        // The first byte selects the mode; a leading vertical tab (white
        // space to the scanner) selects possibilistic trees and spreading.
        int flags = DIST_INDEP | ((size && (data[0] & 1)) ? DIST_POSS : 0);
        int spread = size && (data[0] & 2);
        if (attset_parse(set, scn, ATT_NOMINAL | ATT_INTEGER | ATT_REAL, 1) == 0) {
            while (scn->token != TOK_EOF) {
                DistTree* tree = dist_parse(set, scn, flags);
                if (!tree) break;
                count_and_measure(tree, data, size, spread);
                dist_delete(tree, 0);
            }
        }
    }
    if (scn) scn_delete(scn, 0);
    if (stream) std::fclose(stream);
    if (set) attset_delete(set);
    return 0;
}

namespace {

// Counts, a Laplace correction and a few tuples drawn from the input bytes
// evaluated under a network that was read; at most two unknown values per
// tuple, so that the completions stay few.
void evaluate_some(Network* net, AttributeSet* set, const std::uint8_t* data, std::size_t size)
{
    if (net->type != 1 && net_sort(net) != 0) return;
    net_set_laplace(net, (size & 1) ? 0.5 : 0.0);
    net_cond_count(net);
    net_param_count(net);
    // A few tuples drawn from the input bytes; at most two unknown values
    // each, so that the completions stay few.
    TupleTable* table = table_create("table", set, tuple_delete);
    for (int k = 0; table && k < 6; ++k) {
        int unknown = 0;
        for (int i = 0; i < set->count; ++i) {
            Attribute* att = set->atts[i];
            unsigned byte = data[(k * 7 + i * 13) % size];
            if (att->type == ATT_NOMINAL) {
                int n = att->valcnt;
                int v = (n > 0) ? static_cast<int>(byte % (n + 1)) - 1 : -1;
                if (v < 0 && (n > 16 || ++unknown > 2)) v = 0;
                att->inst.n = (n > 0 || v < 0) ? v : -1;
            } else if (att->type == ATT_INTEGER) {
                att->inst.i = (byte & 1) ? NULL_INTEGER : static_cast<int>(byte);
            } else {
                att->inst.f = (byte & 1) ? NULL_REAL : static_cast<float>(byte);
            }
        }
        set->record_weight = 1.0 + (k & 1);
        table_add(table, nullptr);
    }
    if (table) {
        DegreeSummary s;
        for (int k = 0; k < table->count; ++k) {
            tuple_to_instances(table->tuples[k]);
            net_eval(net, &s);
        }
        int m = table_reduce(table);
        for (int k = 0; k < m; ++k) table->tuples[k]->second_weight = table->tuples[k]->weight;
        if (table_coverages(table, 1) == 0) {
            for (int k = 0; k < m; ++k) {
                tuple_to_instances(table->tuples[k]);
                net_eval(net, &s);
                table_poss_summary(table, table->tuples[k], &s);
            }
        }
        table_delete(table);
    }
}

// The number of rows a BIF writer writes for the network (saturated).
long long bif_rows(const Network* net)
{
    long long rows = 0;
    for (int i = 0; i < net->att_count; i++) {
        const DistTree* tree = net->nodes[i].tree;
        long long combos = 1;
        for (int j = 0; tree && j < tree->cond_count && combos < (1LL << 40); j++) combos *= tree->levels[j].count;
        if (tree) rows += combos;
    }
    return rows;
}

} // namespace

namespace {

// Reads bytes as a network file over set (the messages discarded): the
// network, or null for a faulty one (what follows its block is read too).
Network* read_description(const void* data, std::size_t size, AttributeSet* set, const char* name)
{
    Scanner* scn = scn_create();
    std::FILE* stream = open_bytes(static_cast<const std::uint8_t*>(data), size);
    Network* net = nullptr;
    if (scn && stream && scn_open(scn, stream, name) == 0) {
        scn->errout = null_sink();
        if (attset_parse(set, scn, ATT_NOMINAL | ATT_INTEGER | ATT_REAL, 1) == 0)
            net = net_parse(set, scn, NET_ANYTYPE);
        if (net) scn_expect_eof(scn, 1);
    }
    if (scn) scn_delete(scn, 0);
    if (stream) std::fclose(stream);
    return net;
}

// The network written in the description language.
std::string description_text(Network* net)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out) return "";
    net_write(out, net);
    std::fclose(out);
    std::string copy(text, size);
    std::free(text);
    return copy;
}

} // namespace

int fuzz_netfile(const std::uint8_t* data, std::size_t size)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    Network* net = set ? read_description(data, size, set, "fuzz.net") : nullptr;
    if (net && net_write_check(net, NetFormat::DESCRIPTION).kind == NetWriteFault::NONE) {
        // What was read is written and must read back to the same text.
        std::string first = description_text(net);
        AttributeSet* again = attset_create("domains", attribute_delete);
        Network* back = again ? read_description(first.data(), first.size(), again, "again.net") : nullptr;
        if (again && (!back || description_text(back) != first)) __builtin_trap();
        net_delete(back);
        if (again) attset_delete(again);
    }
    if (net) evaluate_some(net, set, data, size);
    if (net) net_delete(net);
    if (set) attset_delete(set);
    return 0;
}

namespace {

// Reads bytes as a BIF file over set (the messages discarded); null when
// they are no BIF file or a faulty one.
Network* read_bif(const void* data, std::size_t size, AttributeSet* set, const char* name, BifWork* work = nullptr)
{
    Scanner* scn = scn_create();
    std::FILE* stream = open_bytes(static_cast<const std::uint8_t*>(data), size);
    Network* net = nullptr;
    if (scn && stream && scn_open(scn, stream, name) == 0) {
        scn->errout = null_sink();
        if (bif_recognise(scn)) net = bif_parse(set, scn, set, NET_ANYTYPE, work);
    }
    if (scn) scn_delete(scn, 0);
    if (stream) std::fclose(stream);
    return net;
}

// The network written as BIF.
std::string bif_text(Network* net)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out) return "";
    bif_write(out, net, "fuzz");
    std::fclose(out);
    std::string copy(text, size);
    std::free(text);
    return copy;
}

} // namespace

int fuzz_biffile(const std::uint8_t* data, std::size_t size)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    BifWork work;
    Network* net = set ? read_bif(data, size, set, "fuzz.bif", &work) : nullptr;
    // Reading is linear in the file: no more parent combinations are visited
    // one by one than there are tokens (rows and table numbers).
    if (work.combinations > work.tokens) __builtin_trap();
    if (net && bif_rows(net) <= 100000) {
        // What was read is written as BIF and must read back to the same text.
        std::string first = bif_text(net);
        AttributeSet* again = attset_create("domains", attribute_delete);
        Network* back = again ? read_bif(first.data(), first.size(), again, "again.bif") : nullptr;
        if (again && (!back || bif_text(back) != first)) __builtin_trap();
        net_delete(back);
        if (again) attset_delete(again);
        net_write(null_sink(), net);
    }
    if (net) evaluate_some(net, set, data, size);
    net_delete(net);
    if (set) attset_delete(set);
    return 0;
}
