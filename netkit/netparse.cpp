// Reading a network block: the kind keyword, the optional normalisation
// total of possibilistic blocks, one distribution statement per nominal
// attribute, and the child lists derived from the conditions.
#include "netkit/network.h"
#include "modelkit/parsing.h"

#include <cfloat>
#include <cstdlib>


// The kind keyword: 0 for "probnet", 1 for "possnet"; a wrong or missing
// keyword is reported with the expected one. Without NET_ANYTYPE the keyword
// must match the kind of the flags.
static int parse_kind(Scanner* scn, unsigned flags)
{
    const char* expected = (flags & NET_POSS) ? "possnet" : "probnet";
    int kind = scn_is_keyword(scn, "probnet") ? 0 : scn_is_keyword(scn, "possnet") ? 1 : -1;
    if (kind < 0) return scn_error(scn, SCN_STRING_EXPECTED, expected);
    if (!(flags & NET_ANYTYPE) && kind != static_cast<int>(flags & NET_POSS))
        return scn_error(scn, SCN_STRING_EXPECTED, expected);
    return kind;
}

// The optional statement "total" or "tplcnt" "=" number ";" of a
// possibilistic block. The total must be a finite non-negative number.
static int parse_total(Network* net, Scanner* scn)
{
    if (!scn_is_keyword(scn, "total") && !scn_is_keyword(scn, "tplcnt")) return 0;
    int r = scn_expect_next(scn, '=');
    if (r < 0) return r;
    r = scn_advance(scn);
    if (r >= 0) r = scn_expect_number(scn);
    if (r < 0) return r;
    double total = std::strtod(scn->text, nullptr);
    // A total of 0 would divide every degree by nothing.
    if (!(total > 0 && total <= DBL_MAX)) return scn_error(scn, SCN_INVALID_NUMBER);
    net->total = total;
    r = scn_expect_next(scn, ';');
    if (r < 0) return r;
    r = scn_advance(scn);
    return (r < 0) ? r : 0;
}

// Attaches a tree read by a distribution statement to its node.
static void attach_tree(Network* net, DistTree* tree)
{
    net->nodes[tree->attribute->index].tree = tree;
    if (net->type == 1 && net->total >= 0) tree->ref_total = net->total;
    net->cond_total += tree->cond_count;
}

// Whether the current token is a memory or input failure that no recovery
// can get past.
static bool fatal_token(const Scanner* scn)
{
    return scn->token < 0 && scn->token >= ERR_WRITE;
}

// Reads one distribution statement and attaches its tree. A faulty statement
// (or a scanner error where a statement should start) is reported and
// skipped up to and including the next ";". `defined` flags the attributes
// whose distribution has been read. Returns 0, -1 after a faulty statement,
// or the code of an input failure, which ends the block.
static int parse_statement(Network* net, Scanner* scn, unsigned flags, unsigned char* defined)
{
    if (scn->token < 0) {
        int code = scn_error(scn, scn->token);
        if (fatal_token(scn)) return code;
    } else {
        DistTree* tree = dist_parse(net->attset, scn, static_cast<int>(flags), defined);
        if (tree) {
            int a = tree->attribute->index;
            if (a < 0 || a >= net->att_count || net->nodes[a].tree) {
                dist_delete(tree, 0); // not an attribute of this network
                return -1;
            }
            attach_tree(net, tree);
            defined[a] = 1;
            return 0;
        }
    }
    bool reported = fatal_token(scn); // met by the statement reader
    scn_recover(scn, ';', 0, 0, 0);
    if (!fatal_token(scn)) return -1;
    return reported ? scn->token : scn_error(scn, scn->token);
}

// The distribution statements up to "}" or the end of the input; every
// faulty statement is reported. Returns 0, -1 if a statement failed, or the
// code of an input failure.
static int parse_dists(Network* net, Scanner* scn, unsigned flags)
{
    const std::size_t count = static_cast<std::size_t>(attset_count(net->attset));
    unsigned char* defined = static_cast<unsigned char*>(std::calloc(count + 1, 1));
    if (!defined) return scn_error(scn, ERR_NO_MEMORY);
    int r = 0, failed = 0;
    while (scn->token != '}' && scn->token != TOK_EOF) {
        r = parse_statement(net, scn, flags, defined);
        if (r < -1) break;
        if (r < 0) failed = 1;
    }
    std::free(defined);
    if (r < -1) return r;
    return failed ? -1 : 0;
}

// Reports every nominal attribute without a distribution; returns
// NET_MISSING_ATTRIBUTE if there is one, else 0.
static int check_complete(Network* net, Scanner* scn)
{
    int r = 0;
    for (int i = 0; i < net->att_count; i++) {
        const NetNode* node = &net->nodes[i];
        if (node->att->type != ATT_NOMINAL || node->tree) continue;
        r = scn_error(scn, NET_MISSING_ATTRIBUTE, node->att->name);
    }
    return r;
}

int parse_network(AttributeSet* set, Scanner* scn, unsigned flags, Network** net)
{
    int kind = parse_kind(scn, flags);
    if (kind < 0) return kind;
    flags = (flags & ~(NET_ANYTYPE | NET_POSS)) | static_cast<unsigned>(kind);
    *net = net_create(set, flags);
    if (!*net) return scn_error(scn, ERR_NO_MEMORY);
    int r = scn_expect_next(scn, '=');
    if (r < 0) return r;
    r = scn_expect_next(scn, '{');
    if (r < 0) return r;
    scn_next(scn); // a scanner error here is reported by the statement loop
    if (kind == 1 && (r = parse_total(*net, scn)) < 0) return r;
    if ((r = parse_dists(*net, scn, flags)) < 0) return r;
    (*net)->type = kind;
    if ((r = check_complete(*net, scn)) < 0) return r;
    // No message of its own; the flag lets the caller report the memory failure.
    if ((r = net_link_children(*net)) < 0) {
        scn->out_of_memory = 1;
        return r;
    }
    if (scn->token != '}') return scn_error(scn, SCN_CHAR_EXPECTED, '}');
    r = scn_expect_next(scn, ';');
    if (r < 0) return r;
    scn_next(scn);
    return 0;
}

Network* net_parse(AttributeSet* set, Scanner* scn, unsigned flags)
{
    scn_first(scn);
    Network* net = nullptr;
    if (parse_network(set, scn, flags, &net) < 0) {
        net_delete(net);
        return nullptr;
    }
    return net;
}
