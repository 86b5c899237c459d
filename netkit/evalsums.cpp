// The sums of a table's evaluation, tuple by tuple.
#include "netkit/evalsums.h"

#include <algorithm>
#include <cmath>

// Merges field by field: a sum added to the struct must be merged here too, or parts evaluated
// apart would lose it.
void EvalSums::add(const EvalSums& part)
{
    tuples += part.tuples;
    weight.add(part.weight);
    impossible.add(part.impossible);
    avg.add(part.avg);
    min.add(part.min);
    max.add(part.max);
    marginal.add(part.marginal);
}

double net_log_completions(const Network* net, const AttValue* values, int width)
{
    double n = 1, log_n = 0;
    for (int k = 0; k < net->att_count; k++) {
        const NetNode* node = &net->nodes[k];
        // Attributes past width have no entry in values to read, so they count as one completion,
        // like known ones.
        if (!node->tree || k >= width || values[k].n >= 0) continue;
        n *= std::max(attribute_value_count(node->att), 1);
        // The product moves into log_n beyond 2^900, so that one more int factor cannot overflow
        // the double. Two unknown attributes with 3 and 4 values give log 12.
        if (n > 0x1p900) log_n += std::log(n), n = 1;
    }
    return log_n + std::log(n);
}

void eval_sums_add(EvalSums* sums, SumKind kind, const Network* net, const AttValue* values, int width,
                   const TupleEval& e)
{
    const DegreeSummary& s = e.net;
    sums->tuples++;
    switch (kind) {
    case SumKind::LOG_PROBS: {
        const double w = e.weight;
        sums->weight.add(w);
        // A logarithm of minus infinity is left out, since one such term would leave no finite
        // sum; the tuple's weight is still counted.
        if (s.avg > -HUGE_VAL) sums->avg.add(w * s.avg);
        if (s.min > -HUGE_VAL) sums->min.add(w * s.min);
        if (s.max > -HUGE_VAL) sums->max.add(w * s.max);
        else sums->impossible.add(w);
        if (s.avg > -HUGE_VAL) sums->marginal.add(w * (s.avg + net_log_completions(net, values, width)));
        break;
    }
    case SumKind::POSSIBILITIES: {
        const double w = e.weight;
        sums->weight.add(w);
        sums->avg.add(w * s.avg);
        sums->min.add(w * s.min);
        sums->max.add(w * s.max);
        if (s.max <= 0) sums->impossible.add(w);
        break;
    }
    case SumKind::POSS_DIFFERENCES: {
        const DegreeSummary& d = e.data;
        const double k = e.second_weight;
        sums->weight.add(k);
        sums->avg.add(k * std::fabs(s.avg - d.avg));
        sums->min.add(k * std::fabs(s.min - d.min));
        sums->max.add(k * std::fabs(s.max - d.max));
        // Judged by the network's degrees alone, whatever the data's are.
        if (s.max <= 0) sums->impossible.add(k);
        break;
    }
    }
}
