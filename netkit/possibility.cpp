// Possibility degrees of tuples under a table with unknown values (declared
// in possibility.h).
#include "netkit/possibility.h"

#include <limits>

#include "modelkit/tuplevalues.h"

using namespace tuple_values;

namespace {

// Whether p agrees with x (or the current instances) wherever both are known.
bool compatible(const Tuple* p, const Tuple* x, const AttributeSet* set)
{
    int n = tuple_width(p);
    if (x) n = min_int(n, tuple_width(x));
    for (int k = 0; k < n; k++) {
        AttValue a = p->values[k], b = value_at(x, set, k);
        if (a.i == b.i) continue;
        int type = att_type(set, k);
        if (is_unknown(type, a) || is_unknown(type, b)) continue;
        if (!same_known(type, a, b)) return false;
    }
    return true;
}

// Whether the summary enumerates attribute k for x: a nominal attribute
// with named values where x is unknown. Unknown integers and reals, and
// nominal attributes without values, stay unknown and match every tuple.
bool enumerated(const Tuple* x, const AttributeSet* set, int k)
{
    const Attribute* att = set->atts[k];
    return att->type != ATT_INTEGER && att->type != ATT_REAL && x->values[k].n < 0 && att->valcnt > 0;
}

// Sets the instances to x's values, the enumerated attributes to their
// highest value id; returns the number of enumerated attributes.
int summary_start(const Tuple* x, AttributeSet* set, int n)
{
    int unknown = 0;
    for (int k = 0; k < n; k++) {
        Attribute* att = set->atts[k];
        if (enumerated(x, set, k)) {
            att->inst.n = att->valcnt - 1;
            unknown++;
        } else {
            att->inst = x->values[k];
        }
    }
    return unknown;
}

// Odometer step over the enumerated attributes, the highest index counting
// fastest and each counting down to 0 before it wraps; false after the last
// combination (whose values are left in the instances).
bool summary_next(const Tuple* x, AttributeSet* set, int n)
{
    for (int k = n - 1; k >= 0; k--) {
        if (!enumerated(x, set, k) || set->atts[k]->inst.n <= 0) continue;
        set->atts[k]->inst.n--;
        for (int j = k + 1; j < n; j++)
            if (enumerated(x, set, j)) set->atts[j]->inst.n = set->atts[j]->valcnt - 1;
        return true;
    }
    return false;
}

} // namespace

double table_possibility(const TupleTable* table, const Tuple* t)
{
    bool found = false;
    double best = 0.0;
    for (int i = 0; i < table->count; i++) {
        const Tuple* p = table->tuples[i];
        if (!compatible(p, t, table->set)) continue;
        if (!found || p->weight > best) best = p->weight;
        found = true;
    }
    return best;
}

void table_poss_summary(const TupleTable* table, const Tuple* t, DegreeSummary* s)
{
    AttributeSet* set = table->set;
    int n = min_int(t->size, set->count);
    if (summary_start(t, set, n) == 0) {
        double q = table_possibility(table, t);
        s->avg = s->min = s->max = q;
        return;
    }
    double sum = 0.0, combinations = 0.0;
    s->min = std::numeric_limits<double>::infinity();
    s->max = 0.0;
    do {
        double q = table_possibility(table, nullptr);
        if (q < s->min) s->min = q;
        if (q > s->max) s->max = q;
        sum += q;
        combinations += 1.0;
    } while (summary_next(t, set, n));
    s->avg = sum / combinations;
    if (!(s->max > 0)) s->min = 0.0;
}
