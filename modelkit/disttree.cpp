// Conditional distribution trees: sparse trees of counts (frequencies,
// probabilities or possibility degrees) of one nominal attribute under the
// value combinations of an ordered list of nominal condition attributes.
//
// Levels 0 .. k-1 hold the condition attributes, level k the tree's attribute
// (the leaf level). Every node lives in the list of its level, which owns it;
// child pointers may share nodes. The nodes of a level are carved out of
// zero-filled chunks owned by the level (its `pool`), so that the nodes of one
// level lie close together and are freed with a few calls.
//
// Instances outside a level's value range: a level copies the number of values
// of its attribute when it is made, and an attribute that is not nominal has
// no values (count 0). An instance at or beyond the count cannot be stored:
// dist_add skips such a case (result 1), dist_eval treats it as a value
// without counts (a missing child or a count of 0).
#include "modelkit/disttree.h"
#include "modelkit/capacity.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int LEAF_MARK = -1;         // `value` of the leaf level
constexpr int LEVEL_STEP = 16;        // initial capacity and growth step of the level array
// The level array holds capacity + 1 levels.
constexpr GrowthRule LEVEL_GROWTH = growth_by(LEVEL_STEP, INT_MAX - 1);
constexpr std::size_t CHUNK_FIRST = 4;    // nodes in the first chunk of a level
constexpr std::size_t CHUNK_MAX = 1024;   // nodes in a chunk at most ...
constexpr std::size_t CHUNK_BYTES = 1 << 18; // ... unless that exceeds 256 KiB

// A block of nodes of one level; the nodes follow the header.
struct NodeChunk {
    NodeChunk* next; // older chunk
    std::size_t used; // nodes handed out
    std::size_t cap;  // nodes the chunk holds
    std::size_t pad;  // keeps the nodes 16-byte aligned
};

bool is_leaf_level(const DistLevel& lvl) { return lvl.value < 0; }

int value_count(const Attribute* att)
{
    return (att->type == ATT_NOMINAL) ? attribute_value_count(att) : 0;
}

// Bytes of one node of the level: the record and its entries, 8-aligned.
std::size_t node_size(const DistLevel& lvl)
{
    std::size_t entry = is_leaf_level(lvl) ? sizeof(double) : sizeof(DistNode*);
    std::size_t size = sizeof(DistNode) + entry * static_cast<std::size_t>(lvl.count);
    return (size + 7) & ~static_cast<std::size_t>(7);
}

// A zero-filled node taken from the level's current chunk (a new chunk is
// allocated when it is full) and put at the head of the level's list.
DistNode* node_alloc(DistLevel& lvl)
{
    std::size_t size = node_size(lvl);
    NodeChunk* chunk = static_cast<NodeChunk*>(lvl.pool);
    if (!chunk || chunk->used >= chunk->cap) {
        std::size_t cap = chunk ? chunk->cap * 2 : CHUNK_FIRST;
        if (cap > CHUNK_MAX) cap = CHUNK_MAX;
        if (cap * size > CHUNK_BYTES) cap = CHUNK_BYTES / size;
        if (cap < 1) cap = 1;
        NodeChunk* fresh = static_cast<NodeChunk*>(std::calloc(1, sizeof(NodeChunk) + cap * size));
        if (!fresh) return nullptr;
        fresh->next = chunk;
        fresh->cap = cap;
        lvl.pool = fresh;
        chunk = fresh;
    }
    unsigned char* base = reinterpret_cast<unsigned char*>(chunk + 1);
    DistNode* node = reinterpret_cast<DistNode*>(base + chunk->used * size);
    chunk->used++;
    node->next = lvl.nodes;
    lvl.nodes = node;
    return node;
}

// Frees all nodes of a level.
void level_clear(DistLevel& lvl)
{
    NodeChunk* chunk = static_cast<NodeChunk*>(lvl.pool);
    while (chunk) {
        NodeChunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    lvl.pool = nullptr;
    lvl.nodes = nullptr;
    lvl.path_node = nullptr;
}

void level_init(DistLevel& lvl, Attribute* att, int value)
{
    lvl.count = value_count(att);
    lvl.attribute = att;
    lvl.nodes = nullptr;
    lvl.path_node = nullptr;
    lvl.value = value;
    lvl.ref_value = 0;
    lvl.pool = nullptr;
}

// Discards every node of every level and resets the current path.
void tree_clear(DistTree* tree)
{
    for (int i = 0; i <= tree->cond_count; i++) level_clear(tree->levels[i]);
    tree->cursor = nullptr;
    tree->depth = 0;
}

// The root, created if it does not exist.
DistNode* root_get(DistTree* tree)
{
    DistLevel& lvl = tree->levels[0];
    return lvl.nodes ? lvl.nodes : node_alloc(lvl);
}

// The child of a node of level `level` for a value, created if missing.
DistNode* child_get(DistTree* tree, DistNode* node, int level, int value)
{
    DistNode** slot = dist_children(node) + value;
    if (!*slot) *slot = node_alloc(tree->levels[level + 1]);
    return *slot;
}

// Where dist_add takes the value of a level's attribute from: its current
// instance, or (dist_add_values) the tuple value at the attribute's index;
// an attribute in no set has no value there and reads as unknown.
struct FromInstances {
    int operator()(const Attribute* att) const { return att->inst.n; }
};
struct FromValues {
    const AttValue* values;
    int operator()(const Attribute* att) const { return att->index >= 0 ? values[att->index].n : -1; }
};

// The value of a level's attribute, or -1 when it is unknown or outside the
// level's values.
template <class Source>
int level_instance(const DistLevel& lvl, const Source& source)
{
    int v = source(lvl.attribute);
    return (v >= 0 && v < lvl.count) ? v : -1;
}

// Counts a case at a leaf (the leaf's total is kept for probabilistic trees).
template <class Source>
void leaf_count(DistTree* tree, DistNode* leaf, double weight, const Source& source)
{
    const DistLevel& lvl = tree->levels[tree->cond_count];
    double* counts = dist_counts(leaf);
    int v = level_instance(lvl, source);
    if (tree->type == 0) {
        leaf->total += weight;
        if (v >= 0) {
            counts[v] += weight;
            return;
        }
        double part = weight / lvl.count;
        for (int i = 0; i < lvl.count; i++) counts[i] += part;
        return;
    }
    if (v >= 0) {
        if (counts[v] < weight) counts[v] = weight;
        return;
    }
    for (int i = 0; i < lvl.count; i++)
        if (counts[i] < weight) counts[i] = weight;
}

// Spreads a case from a node of a level over all completions of its unknown
// instances. Levels with a known instance (or with a single value) are
// descended in the loop; only a branching level recurses, so the recursion
// depth is bounded by the number of branching levels, whose completions
// (at least 2 to that power) are visited anyway.
template <class Source>
int dist_spread(DistTree* tree, DistNode* node, int level, double weight, const Source& source)
{
    for (; level < tree->cond_count; level++) {
        const DistLevel& lvl = tree->levels[level];
        int v = level_instance(lvl, source);
        if (v < 0 && lvl.count > 1) {
            double w = (tree->type == 0) ? weight / lvl.count : weight;
            for (int i = lvl.count - 1; i >= 0; i--) {
                DistNode* child = child_get(tree, node, level, i);
                if (!child || dist_spread(tree, child, level + 1, w, source) < 0) return -1;
            }
            return 0;
        }
        node = child_get(tree, node, level, (v < 0) ? 0 : v);
        if (!node) return -1;
    }
    leaf_count(tree, node, weight, source);
    return 0;
}

// Whether a case can be counted at all: no level may hold an instance beyond
// its values, and every level needs at least one value.
template <class Source>
bool case_countable(const DistTree* tree, const Source& source)
{
    for (int i = 0; i <= tree->cond_count; i++) {
        const DistLevel& lvl = tree->levels[i];
        if (lvl.count <= 0 || source(lvl.attribute) >= lvl.count) return false;
    }
    return true;
}

// Counts a case along the single path its instances select.
template <class Source>
int add_single(DistTree* tree, DistNode* node, double weight, const Source& source)
{
    for (int level = 0; level < tree->cond_count; level++) {
        int v = level_instance(tree->levels[level], source);
        if (v < 0) return 1;
        node = child_get(tree, node, level, v);
        if (!node) return -1;
    }
    int v = level_instance(tree->levels[tree->cond_count], source);
    if (v < 0) return 1;
    dist_counts(node)[v] += weight;
    node->total += weight;
    if (tree->total >= 0) tree->total += weight;
    return 0;
}

// dist_add with the values of the levels' attributes taken from a source.
template <class Source>
int add_case(DistTree* tree, double weight, int spread, const Source& source)
{
    DistNode* root = root_get(tree);
    if (!root) return -1;
    if (!spread && tree->type == 0) return add_single(tree, root, weight, source);
    if (!case_countable(tree, source)) return 1;
    if (dist_spread(tree, root, 0, weight, source) < 0) return -1;
    if (tree->type != 0)
        tree->total = -1;
    else if (tree->total >= 0)
        tree->total += weight;
    return 0;
}

// Number of distributions (n-1 or n parameters each) times the parameters of
// one, saturated at the largest 64-bit integer.
long long params_of(const DistTree* tree, long long distributions)
{
    long long n = tree->levels[tree->cond_count].count;
    long long per = (tree->type == 0) ? n - 1 : n;
    if (per <= 0 || distributions <= 0) return 0;
    if (distributions > LLONG_MAX / per) return LLONG_MAX;
    return per * distributions;
}

int sat_add(int a, int b) { return (a > INT_MAX - b) ? INT_MAX : a + b; }

// Makes the node reached from `node` (of level `from`) along the `value`
// (or `ref_value`) fields of the levels from .. to-1, creating missing nodes.
DistNode* walk_create(DistTree* tree, DistNode* node, int from, int to, bool ref)
{
    for (int j = from; j < to && node; j++) {
        const DistLevel& lvl = tree->levels[j];
        int v = ref ? lvl.ref_value : lvl.value;
        if (v < 0 || v >= lvl.count) return nullptr;
        node = child_get(tree, node, j, v);
    }
    return node;
}

} // namespace

DistTree* dist_create(Attribute* att, int flags)
{
    if (!att) return nullptr;
    DistTree* tree = static_cast<DistTree*>(std::calloc(1, sizeof(DistTree)));
    if (!tree) return nullptr;
    tree->levels = static_cast<DistLevel*>(std::calloc(LEVEL_STEP + 1, sizeof(DistLevel)));
    int count = value_count(att);
    if (!tree->levels) {
        std::free(tree);
        return nullptr;
    }
    tree->attribute = att;
    tree->type = flags & DIST_POSS;
    tree->cond_count = 0;
    tree->capacity = LEVEL_STEP;
    level_init(tree->levels[0], att, LEAF_MARK);
    int params = (tree->type == 0) ? count - 1 : count;
    tree->param_count = (params > 0) ? params : 0;
    tree->depth = 0;
    tree->cursor = nullptr;
    tree->ref_total = -1;
    tree->total = 0;
    tree->laplace = 0;
    return tree;
}

void dist_delete(DistTree* tree, int delete_attributes)
{
    if (!tree) return;
    for (int i = tree->cond_count; i >= 0; i--) {
        DistLevel& lvl = tree->levels[i];
        level_clear(lvl);
        if (delete_attributes) attribute_delete(lvl.attribute);
    }
    std::free(tree->levels);
    std::free(tree);
}

int dist_add_cond(DistTree* tree, int position, Attribute* att)
{
    int k = tree->cond_count;
    if (k >= tree->capacity) {
        int cap = grown_capacity(tree->capacity, static_cast<long long>(k) + 1, LEVEL_GROWTH);
        if (cap < 0) return -1;
        void* levels = std::realloc(tree->levels, (static_cast<std::size_t>(cap) + 1) * sizeof(DistLevel));
        if (!levels) return -1;
        tree->levels = static_cast<DistLevel*>(levels);
        tree->capacity = cap;
    }
    // Nodes only exist below a root, so an empty level 0 means an empty tree.
    if (tree->levels[0].nodes) tree_clear(tree);
    tree->cursor = nullptr;
    tree->depth = 0;
    tree->param_count = 0;
    tree->total = 0;
    if (position < 0) position = 0;
    if (position > k) position = k;
    std::memmove(tree->levels + position + 1, tree->levels + position,
                 static_cast<std::size_t>(k - position + 1) * sizeof(DistLevel));
    level_init(tree->levels[position], att, 0);
    tree->cond_count = k + 1;
    return 0;
}

int dist_add(DistTree* tree, double weight, int spread)
{
    return add_case(tree, weight, spread, FromInstances{});
}

int dist_add_values(DistTree* tree, const AttValue* values, double weight, int spread)
{
    return add_case(tree, weight, spread, FromValues{values});
}

DistNode* dist_new_node(DistTree* tree, int level)
{
    return node_alloc(tree->levels[level]);
}

double dist_total(DistTree* tree)
{
    if (tree->total >= 0) return tree->total;
    const DistLevel& lvl = tree->levels[tree->cond_count];
    double total = 0;
    for (DistNode* leaf = lvl.nodes; leaf; leaf = leaf->next) {
        const double* counts = dist_counts(leaf);
        double t = 0;
        for (int i = 0; i < lvl.count; i++) {
            if (tree->type == 0)
                t += counts[i];
            else if (counts[i] > t)
                t = counts[i];
        }
        leaf->total = t;
        if (tree->type == 0)
            total += t;
        else if (t > total)
            total = t;
    }
    tree->total = total;
    return total;
}

namespace {

// A count's share of its total; 0 of nothing is 0. The quotient is taken as
// it is, however small both are: subnormal counts keep their proportions.
double share(double count, double total)
{
    return total > 0 ? count / total : 0.0;
}

// The degree of the case whose values the source gives, for a tree whose
// totals are known.
template <class Source>
double eval_case(const DistTree* tree, const Source& source)
{
    const int k = tree->cond_count;
    const DistLevel& leaf_lvl = tree->levels[k];
    const double lambda = tree->laplace;
    const double n = leaf_lvl.count;
    double R = (tree->ref_total >= 0) ? tree->ref_total : tree->total;
    DistNode* node = tree->levels[0].nodes;
    for (int i = 0; i < k && node; i++) {
        const DistLevel& lvl = tree->levels[i];
        int v = source(lvl.attribute);
        if (v < 0) return -1;
        node = (v < lvl.count) ? dist_children(node)[v] : nullptr;
    }
    if (!node) return share(lambda, tree->type == 0 ? lambda * n : lambda + R);
    int v = source(leaf_lvl.attribute);
    if (v < 0) return -1;
    double c = (v < leaf_lvl.count) ? dist_counts(node)[v] : 0.0;
    double num = lambda + c;
    if (tree->type == 0) return share(num, lambda * n + node->total);
    return share(num, lambda + R);
}

} // namespace

double dist_eval(DistTree* tree)
{
    if (tree->total < 0) dist_total(tree);
    return eval_case(tree, FromInstances{});
}

double dist_eval_values(const DistTree* tree, const AttValue* values)
{
    return eval_case(tree, FromValues{values});
}

long long dist_param_count(DistTree* tree)
{
    if (tree->param_count > 0) return tree->param_count;
    const int k = tree->cond_count;
    long long instances = 1;
    for (int i = 0; i < k; i++) {
        long long count = tree->levels[i].count;
        instances = (count > 0 && instances > LLONG_MAX / count) ? LLONG_MAX : instances * count;
    }
    long long shared = 0;
    DistNode* root = tree->levels[0].nodes;
    if (root) {
        root->paths = 1;
        for (int i = 0; i < k; i++) {
            const DistLevel& lvl = tree->levels[i];
            for (DistNode* node = tree->levels[i + 1].nodes; node; node = node->next) node->paths = 0;
            for (DistNode* node = lvl.nodes; node; node = node->next) {
                DistNode** children = dist_children(node);
                for (int v = 0; v < lvl.count; v++)
                    if (children[v]) children[v]->paths = sat_add(children[v]->paths, node->paths);
            }
        }
        for (DistNode* leaf = tree->levels[k].nodes; leaf; leaf = leaf->next)
            if (leaf->paths > 0) shared += leaf->paths - 1;
    }
    tree->param_count = params_of(tree, instances - shared);
    return tree->param_count;
}

void dist_push(DistTree* tree, int value)
{
    if (tree->depth >= tree->cond_count) return;
    DistLevel& lvl = tree->levels[tree->depth];
    lvl.value = value;
    tree->depth++;
    if (tree->cursor)
        tree->cursor = (value >= 0 && value < lvl.count) ? dist_children(tree->cursor)[value] : nullptr;
    tree->levels[tree->depth].path_node = tree->cursor;
}

void dist_pop(DistTree* tree)
{
    if (tree->depth > 0) {
        tree->depth--;
        tree->cursor = tree->levels[tree->depth].path_node;
    } else {
        tree->cursor = tree->levels[0].nodes;
    }
}

int dist_make_path(DistTree* tree)
{
    int start = tree->depth - 1;
    while (start >= 0 && !tree->levels[start].path_node) start--;
    DistNode* node;
    if (start >= 0) {
        node = tree->levels[start].path_node;
    } else {
        start = 0;
        node = root_get(tree);
    }
    tree->cursor = walk_create(tree, node, start, tree->depth, false);
    return tree->cursor ? 0 : -1;
}

int dist_link(DistTree* tree, int value)
{
    if (!tree->cursor && dist_make_path(tree) < 0) return -1;
    const int d = tree->depth;
    if (d >= tree->cond_count || value < 0 || value >= tree->levels[d].count) return -1;
    DistNode* target = walk_create(tree, tree->levels[0].nodes, 0, d + 1, true);
    if (!target) return -1;
    dist_children(tree->cursor)[value] = target;
    tree->param_count = 0;
    return 0;
}

int dist_set(DistTree* tree, int value, double count)
{
    if (!tree->cursor && dist_make_path(tree) < 0) return -1;
    if (tree->depth != tree->cond_count) return -1;
    if (value < 0 || value >= tree->levels[tree->depth].count) return 0;
    DistNode* leaf = tree->cursor;
    double* counts = dist_counts(leaf);
    if (tree->type == 0) {
        double d = count - counts[value];
        counts[value] = count;
        leaf->total += d;
        if (tree->total >= 0) tree->total += d;
    } else {
        counts[value] = count;
        tree->total = -1;
    }
    return 0;
}
