// Statement descriptions: independence statements (queries) and distribution
// statements, each read into one DistTree.
//
// Every statement names only nominal attributes: an integer or real attribute,
// as A, as B or as a condition, is reported as an invalid attribute.
//
// Nested blocks are read without recursion: parse_block keeps the nesting in
// the tree's current path (dist_push / dist_pop), so a statement with any
// number of conditions is read in constant stack space.
#include <cfloat>
#include <cstdlib>

#include "modelkit/disttree.h"
#include "modelkit/parsing.h"

namespace {

// Probabilistic counts are divided by their block's sum, which must stay
// finite; possibilistic degrees are divided by the largest one or by the
// network's total and may be any finite number.
double max_count(const DistTree* tree) { return tree->type == 0 ? DIST_MAX_COUNT : DBL_MAX; }

const char* const indep_keywords[] = {"CI", "cind", "indep", "dep", "I", "D", nullptr};

// The most unknown names of a description that get the nearest declared
// name in their message (the search reads every name of the set).
constexpr int MAX_SUGGESTIONS = 20;

// Reports the current token as an unknown attribute, with the nearest
// declared name if there is one that near (not for a network read over
// another one's attributes, whose unknown names are collected).
int report_unknown(const AttributeSet* set, Scanner* scn)
{
    if (!scn->mismatch && scn->suggestions < MAX_SUGGESTIONS) {
        scn->suggestions++;
        int near = attset_nearest(set, scn->text);
        if (near >= 0) {
            scn_error(scn, STM_UNKNOWN_NEAR, scn->text, attset_att(set, near)->name);
            return STM_UNKNOWN_ATTRIBUTE;
        }
    }
    return scn_report(scn, STM_UNKNOWN_ATTRIBUTE);
}

// The current token as an attribute of the set: its index, or the reported
// error (missing, unknown, or not nominal).
int read_attribute(AttributeSet* set, Scanner* scn)
{
    int r = scn_expect_word(scn, STM_ATT_EXPECTED);
    if (r < 0) return r;
    int index = attset_find(set, scn->text);
    if (index < 0) return report_unknown(set, scn);
    return index;
}

int check_nominal(Scanner* scn, const Attribute* att)
{
    return (att->type == ATT_NOMINAL) ? 0 : scn_report(scn, STM_INVALID_ATTRIBUTE);
}

// The current token as a value of a level's attribute: its id, or the
// reported error.
int read_value(Scanner* scn, const DistLevel& lvl)
{
    int r = scn_expect_word(scn, STM_VALUE_EXPECTED);
    if (r < 0) return r;
    int v = attribute_find_value(lvl.attribute, scn->text);
    if (v < 0 || v >= lvl.count) return scn_report(scn, STM_UNKNOWN_VALUE);
    return v;
}

// The current token as a number within [0, max]; *x receives it.
int read_number(Scanner* scn, double max, double* x)
{
    int r = scn_expect_number(scn);
    if (r < 0) return r;
    *x = std::strtod(scn->text, nullptr);
    if (!(*x >= 0 && *x <= max)) return scn_error(scn, SCN_INVALID_NUMBER);
    return 0;
}

// The child of the cursor for a value, or null (also without a cursor).
DistNode* cursor_child(const DistTree* tree, int value)
{
    return tree->cursor ? dist_children(tree->cursor)[value] : nullptr;
}

// ---- reading a block iteratively ----------------------------------------

// What the block reader does next.
enum BlockStep {
    STEP_OPEN,  // the current token opens a block at the tree's depth
    STEP_ENTRY, // the current token starts an entry of the block at the depth
    STEP_AFTER, // an entry of the block at the depth has been read
    STEP_CLOSE, // the block at the depth is finished with a result
};

// Opens a block: an empty block or a value list is read completely (*result
// 0 or an error, next step STEP_CLOSE); otherwise entries follow.
BlockStep block_open(DistTree* tree, Scanner* scn, int* result)
{
    int r = scn_accept_char(scn, '{');
    if (r >= 0 && scn->token == '}') {
        r = scn_advance(scn);
    } else if (r >= 0 && tree->depth == tree->cond_count) {
        r = parse_values(tree, scn);
        if (r >= 0) r = scn_accept_char(scn, '}');
    } else if (r >= 0) {
        return STEP_ENTRY;
    }
    *result = (r < 0) ? r : 0;
    return STEP_CLOSE;
}

// Reads one entry up to its nested block (pushed as the next level of the
// current path, next step STEP_OPEN) or through its reference (STEP_AFTER).
BlockStep block_entry(DistTree* tree, Scanner* scn, int* result)
{
    const DistLevel& lvl = tree->levels[tree->depth];
    int v = read_value(scn, lvl);
    if (v >= 0) {
        DistNode* child = cursor_child(tree, v);
        if (child && child->defined) v = scn_report(scn, STM_DUPLICATE_VALUE);
    }
    int r = v;
    if (r >= 0) r = scn_advance(scn);
    if (r >= 0) r = scn_accept_char(scn, ':');
    if (r >= 0 && scn->token == TOK_RIGHT_ARROW) {
        r = cursor_child(tree, v) ? scn_error(scn, SCN_CHAR_EXPECTED, '{') : parse_ref(tree, scn, v);
        if (r >= 0) return STEP_AFTER;
    } else if (r >= 0) {
        dist_push(tree, v);
        return STEP_OPEN;
    }
    *result = r;
    return STEP_CLOSE;
}

// After an entry: the block ends at "}" (its result: whether errors were
// skipped) or the next entry follows after ",".
BlockStep block_after(Scanner* scn, int skipped, int* result)
{
    int r;
    if (scn->token == '}') {
        r = scn_advance(scn);
        *result = (r < 0) ? r : skipped;
        return STEP_CLOSE;
    }
    r = scn_accept_char(scn, ',');
    if (r >= 0) return STEP_ENTRY;
    *result = r;
    return STEP_CLOSE;
}

// Returns from a nested block with its result into the entry of the block
// one level up: marks the node as defined, shortens the path, and skips past
// a syntax error. Memory and input failures end the enclosing block too.
BlockStep block_return(DistTree* tree, Scanner* scn, int* result, int* skipped)
{
    if (tree->cursor) tree->cursor->defined = 1;
    dist_pop(tree);
    int nested = *result;
    if (nested < -4) {
        *skipped = 1;
        if (scn_recover(scn, ';', '{', '}', 1) == TOK_EOF) {
            *result = 1;
            return STEP_CLOSE;
        }
        return STEP_AFTER;
    }
    if (nested < 0) return STEP_CLOSE;
    if (nested > 0) *skipped = 1;
    return STEP_AFTER;
}

} // namespace

// Reads a block at the tree's current depth, with all blocks nested in it.
// The result is the one of a recursive descent: 0; 1 when errors in nested
// blocks were reported and skipped; or the negative code of an error in this
// block itself or of a memory or input failure anywhere.
int parse_block(DistTree* tree, Scanner* scn)
{
    const int base = tree->depth;
    int result = 0;
    int skipped = 0; // an error inside was reported and skipped
    BlockStep step = STEP_OPEN;
    for (;;) {
        switch (step) {
        case STEP_OPEN:
            step = block_open(tree, scn, &result);
            break;
        case STEP_ENTRY:
            step = block_entry(tree, scn, &result);
            break;
        case STEP_AFTER:
            step = block_after(scn, skipped, &result);
            break;
        case STEP_CLOSE:
            if (tree->depth <= base) return result;
            step = block_return(tree, scn, &result, &skipped);
            break;
        }
    }
}

int parse_values(DistTree* tree, Scanner* scn)
{
    if (dist_set(tree, 0, 0) < 0) return scn_error(scn, ERR_NO_MEMORY);
    const DistLevel& lvl = tree->levels[tree->cond_count];
    double* counts = dist_counts(tree->cursor);
    for (int i = 0; i < lvl.count; i++) counts[i] = -1; // not given yet
    int r = 0;
    for (;;) {
        int v = read_value(scn, lvl);
        if (v >= 0 && counts[v] >= 0) v = scn_report(scn, STM_DUPLICATE_VALUE);
        r = v;
        double x = 0, pct = 0;
        if (r >= 0) r = scn_advance(scn);
        if (r >= 0) r = scn_accept_char(scn, ':');
        if (r >= 0) r = read_number(scn, max_count(tree), &x);
        if (r < 0) break;
        counts[v] = x;
        r = scn_advance(scn);
        if (r >= 0 && scn->token == '(') {
            r = scn_advance(scn);
            if (r >= 0) r = read_number(scn, 100, &pct);
            if (r >= 0) r = scn_advance(scn);
            if (r >= 0) r = scn_accept_char(scn, '%');
            if (r >= 0) r = scn_accept_char(scn, ')');
        }
        if (r < 0 || scn->token != ',') break;
        r = scn_advance(scn);
        if (r < 0) break;
    }
    for (int i = 0; i < lvl.count; i++)
        if (counts[i] < 0) counts[i] = 0;
    return (r < 0) ? r : 0;
}

int parse_ref(DistTree* tree, Scanner* scn, int value)
{
    const int d = tree->depth;
    int r = scn_advance(scn);
    if (r >= 0) r = scn_accept_char(scn, '(');
    bool own_path = true; // the values read so far are those of the entry's own path
    for (int j = 0; j <= d && r >= 0; j++) {
        int v = read_value(scn, tree->levels[j]);
        if (v < 0) return v;
        own_path = own_path && v == (j < d ? tree->levels[j].value : value);
        // A reference to its own entry would leave it without a distribution.
        if (j == d && own_path) return scn_report(scn, STM_SELF_REFERENCE);
        tree->levels[j].ref_value = v;
        r = scn_advance(scn);
        if (r >= 0 && j < d) r = scn_accept_char(scn, ',');
    }
    if (r >= 0) r = scn_accept_char(scn, ')');
    if (r < 0) return r;
    if (dist_link(tree, value) < 0) return scn_error(scn, ERR_NO_MEMORY);
    return 0;
}

// Reads the attributes of a condition list; `used` flags the attributes of
// the tree by their index in the set.
static int read_conds(AttributeSet* set, Scanner* scn, DistTree* tree, unsigned char* used)
{
    for (int i = 0;; i++) {
        int r = scn_advance(scn);
        if (r < 0) return r;
        int index = read_attribute(set, scn);
        if (index < 0) return index;
        Attribute* att = attset_att(set, index);
        if (used[index]) return scn_report(scn, STM_DUPLICATE_ATTRIBUTE);
        if ((r = check_nominal(scn, att)) < 0) return r;
        used[index] = 1;
        if (dist_add_cond(tree, i, att) < 0) return scn_error(scn, ERR_NO_MEMORY);
        if ((r = scn_advance(scn)) < 0) return r;
        if (scn->token != ',') return i + 1;
    }
}

int parse_conds(AttributeSet* set, Scanner* scn, DistTree** tree)
{
    if (scn->token != '|') return 0;
    const int count = attset_count(set);
    unsigned char* used = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(count) + 1, 1));
    if (!used) return scn_error(scn, ERR_NO_MEMORY);
    for (int i = 0; i <= (*tree)->cond_count; i++) {
        const Attribute* att = (*tree)->levels[i].attribute;
        if (att->set == set && att->index >= 0 && att->index < count) used[att->index] = 1;
    }
    int r = read_conds(set, scn, *tree, used);
    std::free(used);
    return r;
}

int parse_indep(AttributeSet* set, Scanner* scn, int flags, DistTree** tree)
{
    if (scn->token < 0) return scn_error(scn, scn->token);
    if (!scn_is_any_keyword(scn, indep_keywords)) return scn_error(scn, SCN_STRING_EXPECTED, "CI");
    int r = scn_advance(scn);
    if (r >= 0) r = scn_accept_char(scn, '(');
    if (r < 0) return r;
    int a = read_attribute(set, scn);
    if (a < 0) return a;
    Attribute* att_a = attset_att(set, a);
    if ((r = check_nominal(scn, att_a)) < 0 || (r = scn_advance(scn)) < 0) return r;
    *tree = dist_create(att_a, flags & DIST_POSS);
    if (!*tree) return scn_error(scn, ERR_NO_MEMORY);
    if ((r = scn_accept_char(scn, ',')) < 0) return r;
    int b = read_attribute(set, scn);
    if (b < 0) return b;
    if (b == a) return scn_report(scn, STM_DUPLICATE_ATTRIBUTE);
    Attribute* att_b = attset_att(set, b);
    if ((r = check_nominal(scn, att_b)) < 0 || (r = scn_advance(scn)) < 0) return r;
    if (dist_add_cond(*tree, 0, att_b) < 0) return scn_error(scn, ERR_NO_MEMORY);
    if ((r = parse_conds(set, scn, tree)) < 0) return r;
    if ((r = scn_accept_char(scn, ')')) < 0) return r;
    if ((r = scn_expect_char(scn, ';')) < 0) return r;
    scn_next(scn);
    return 0;
}

int parse_dist(AttributeSet* set, Scanner* scn, int flags, const unsigned char* defined, DistTree** tree)
{
    if (scn->token < 0) return scn_error(scn, scn->token);
    const char* expected = (flags & DIST_POSS) ? "poss" : "prob";
    int type = -1;
    if (scn_is_keyword(scn, "prob") || scn_is_keyword(scn, "P")) type = 0;
    if (scn_is_keyword(scn, "poss")) type = 1;
    if (type < 0 || (!(flags & DIST_ANYTYPE) && type != (flags & DIST_POSS)))
        return scn_error(scn, SCN_STRING_EXPECTED, expected);
    int r = scn_advance(scn);
    if (r >= 0) r = scn_accept_char(scn, '(');
    if (r < 0) return r;
    int a = read_attribute(set, scn);
    if (a < 0) return a;
    Attribute* att = attset_att(set, a);
    if (defined && defined[a]) return scn_report(scn, STM_DUPLICATE_ATTRIBUTE);
    if ((r = check_nominal(scn, att)) < 0 || (r = scn_advance(scn)) < 0) return r;
    *tree = dist_create(att, type);
    if (!*tree) return scn_error(scn, ERR_NO_MEMORY);
    if ((r = parse_conds(set, scn, tree)) < 0) return r;
    if ((r = scn_accept_char(scn, ')')) < 0 || (r = scn_accept_char(scn, '=')) < 0) return r;
    if (parse_block(*tree, scn) != 0) return -1;
    if ((r = scn_expect_char(scn, ';')) < 0) return r;
    scn_next(scn);
    return 0;
}

DistTree* dist_parse(AttributeSet* set, Scanner* scn, int flags, const unsigned char* defined)
{
    scn_first(scn);
    DistTree* tree = nullptr;
    int r = (flags & DIST_INDEP) ? parse_indep(set, scn, flags, &tree) : parse_dist(set, scn, flags, defined, &tree);
    if (r < 0) {
        dist_delete(tree, 0);
        return nullptr;
    }
    tree->param_count = 0;
    tree->total = -1;
    if (!(flags & DIST_INDEP)) dist_total(tree);
    return tree;
}
