// The enumeration of generated queries and the tables planned for them.
#include "modelkit/querygen.h"

#include <cmath>

#include "modelkit/jointcount.h"
#include "modelkit/owners.h"

namespace {

// The next index above i that is neither a nor b.
int next_free(int i, int a, int b)
{
    do i++; while (i == a || i == b);
    return i;
}

// The largest index below i that is neither a nor b.
int prev_free(int i, int a, int b)
{
    do i--; while (i == a || i == b);
    return i;
}

// Advances the condition list s[0] < ... < s[k-1] to the next set in
// lexicographic order; returns false if it was the last one.
bool advance_conditions(int n, int k, int a, int b, int* s)
{
    int limit = n;
    for (int i = k - 1; i >= 0; i--) {
        limit = prev_free(limit, a, b);
        int v = next_free(s[i], a, b);
        if (v > limit) continue;
        s[i] = v;
        for (int j = i + 1; j < k; j++) s[j] = next_free(s[j - 1], a, b);
        return true;
    }
    return false;
}

} // namespace

int next_query(int n, int k, int max_conditions, int* combo)
{
    if (n < 2) return -1;
    if (k < 0) {
        combo[0] = 0;
        combo[1] = 1;
        return 0;
    }
    int a = combo[0], b = combo[1];
    int* s = combo + 2;
    if (advance_conditions(n, k, a, b, s)) return k;
    if (++b >= n) {
        a++;
        b = a + 1;
    }
    if (a >= n - 1) {
        k++;
        a = 0;
        b = 1;
        if (k > max_conditions || k > n - 2) return -1;
    }
    combo[0] = a;
    combo[1] = b;
    for (int j = 0, v = -1; j < k; j++) s[j] = v = next_free(v, a, b);
    return k;
}

double generated_query_count(int n, int max_conditions)
{
    double pairs = 0.5 * n * (n - 1), sets = 1, total = 0;
    int m = max_conditions < 0 ? 0 : max_conditions; // the pairs always
    for (int k = 0; k <= m && k <= n - 2 && total < HUGE_VAL; k++) {
        total += pairs * sets;
        sets = sets * (n - 2 - k) / (k + 1);
    }
    return total;
}

DistTree* make_query_tree(Attribute* const* atts, const int* combo, int k, int mode)
{
    TreePtr tree(dist_create(atts[combo[0]], mode ? DIST_POSS : 0));
    if (!tree || dist_add_cond(tree.get(), 0, atts[combo[1]]) != 0) return nullptr;
    for (int j = 0; j < k; j++)
        if (dist_add_cond(tree.get(), j, atts[combo[2 + j]]) != 0) return nullptr;
    return tree.release();
}

int plan_query_joints(const CountValues* packed, JointCache* cache, Attribute* const* atts, int n,
                      int max_conditions, int mode, int spread, int* combo)
{
    if (!cache || (!mode && spread) || !packed) return 0;
    Attribute* set[JOINT_MAX_ATTS];
    for (int k = next_query(n, -1, max_conditions, combo); k >= 0 && k + 2 <= JOINT_MAX_ATTS;
         k = next_query(n, k, max_conditions, combo)) {
        for (int j = 0; j < k + 2; j++) set[j] = atts[combo[j]];
        const int noted = dm_joint_plan(cache, set, k + 2);
        if (noted < 0) return -1;
        if (noted > 0) break;
    }
    return dm_joint_prepare(packed, cache, 0, mode) < 0 ? -1 : 0;
}
