// Count sets: joint tables by value codes, filled record by record, added
// exactly, derived by summing out, and turned into the cells of query trees.
#include "modelkit/countset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "modelkit/counting.h"
#include "modelkit/densecount.h"

namespace {

// Rooms start with the unknown state alone and grow with the values, one
// at a time while they are few, by half beyond.
constexpr int FIRST_ROOM = 1;
// Below this many codes the room grows just as far as needed, because room multiplies the cells of
// the tables over the attribute. From there on, growth by half makes the moving of cells rarer:
// with room 16, code 16 asks for max(17, 24) = 24 codes, and the next move comes at code 24.
constexpr int EXACT_ROOMS = 16;
// Whole weights sum in doubles exactly below 2^53.
constexpr int WHOLE_BITS = 53;

// The position of the highest bit set: 0 for 0, 3 for 6 (binary 110). The limits on sums are
// tested as a bit length plus a shift before the shift is made, so that no high bits are lost
// first.
int bit_length(CountCell v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        n++;
    }
    return n;
}

// The last attribute gets stride 1 and an earlier one the product of the rooms after it: rooms 3,
// 4 and 5 give strides 20, 5 and 1 and 60 cells. The result follows the rooms at the time of the
// call, so it is stale once one of them changes.
void set_strides(const CountSet& cs, CountSetTable* t)
{
    long long stride = 1;
    for (int j = t->m - 1; j >= 0; j--) {
        t->stride[j] = stride;
        stride *= cs.atts[static_cast<std::size_t>(t->att[j])].room;
    }
    t->cells = stride;
}

// The cells all counted tables would have with the attribute a given `room` codes.
long long cells_with_room(const CountSet& cs, int a, int room)
{
    long long all = 0;
    for (const CountSetTable& t : cs.tables) {
        if (t.source >= 0) continue;
        long long cells = 1;
        for (int j = 0; j < t.m; j++) {
            const int r = t.att[j] == a ? room : cs.atts[static_cast<std::size_t>(t.att[j])].room;
            cells *= r;
            // Callers just compare the result with the limit, so the exact excess does not matter
            // and the product need not grow further.
            if (cells > COUNTSET_MAX_CELLS) return COUNTSET_MAX_CELLS + 1;
        }
        all += cells;
        if (all > COUNTSET_MAX_CELLS) return all;
    }
    return all;
}

// Gives attribute a room for `room` codes, moving the cells of every table
// over it to their places in the wider layout.
int widen(CountSet* cs, int a, int room)
{
    if (cells_with_room(*cs, a, room) > COUNTSET_MAX_CELLS) return CSET_TOO_LARGE;
    // The hot lists hold raw pointers into the cell arrays and copies of the strides, both of
    // which are replaced below. Clearing the owner makes the next record rebuild them.
    cs->hot_owner = nullptr;
    const int old_room = cs->atts[static_cast<std::size_t>(a)].room;
    for (CountSetTable& t : cs->tables) {
        int at = -1;
        for (int j = 0; j < t.m; j++)
            if (t.att[j] == a) at = j;
        if (at < 0) continue;
        if (t.source >= 0) continue; // derived tables are laid out by countset_finish
        CountSetTable wide = t;
        // The wider room is set for this one layout and taken back at once: the walk below steps
        // through the old cells and needs the old room.
        cs->atts[static_cast<std::size_t>(a)].room = room;
        set_strides(*cs, &wide);
        cs->atts[static_cast<std::size_t>(a)].room = old_room;
        std::vector<CountCell> sums;
        std::vector<double> maxima;
        std::vector<std::uint32_t> pending;
        const bool has_sums = !t.sums.empty(), has_pending = !t.pending.empty();
        if (has_sums) sums.assign(static_cast<std::size_t>(wide.cells), 0);
        if (has_pending) pending.assign(static_cast<std::size_t>(wide.cells), 0);
        if (cs->kind != COUNTSET_SUM) maxima.assign(static_cast<std::size_t>(wide.cells), 0.0);
        // Walk the old cells by their codes.
        int code[COUNTSET_MAX_ATTS] = {};
        // The code array counts like an odometer, last digit fastest, in step with c. For a pair
        // with rooms 2 and 3 whose second attribute goes to 5, codes (1, 2) move from cell 1*3+2 =
        // 5 to cell 1*5+2 = 7. The cells of the new codes stay 0.
        for (long long c = 0; c < t.cells; c++) {
            long long to = 0;
            for (int j = 0; j < t.m; j++) to += code[j] * wide.stride[j];
            if (has_sums) sums[static_cast<std::size_t>(to)] = t.sums[static_cast<std::size_t>(c)];
            if (has_pending) pending[static_cast<std::size_t>(to)] = t.pending[static_cast<std::size_t>(c)];
            if (cs->kind != COUNTSET_SUM) maxima[static_cast<std::size_t>(to)] = t.maxima[static_cast<std::size_t>(c)];
            for (int j = t.m - 1; j >= 0; j--) {
                if (++code[j] < cs->atts[static_cast<std::size_t>(t.att[j])].room) break;
                code[j] = 0;
            }
        }
        wide.sums.swap(sums);
        wide.maxima.swap(maxima);
        wide.pending.swap(pending);
        t = std::move(wide);
    }
    // Entered for good after the last table has moved, since the walk of every table above reads
    // the old room.
    cs->atts[static_cast<std::size_t>(a)].room = room;
    return 0;
}

// Shifts every sum (and the total) left by d bits, for a finer unit.
int refine(CountSet* cs, int d)
{
    // A record adds its units to one cell per counted table, so no cell exceeds the total, and
    // testing the total covers them all.
    if (bit_length(cs->total) + d > COUNTSET_SUM_BITS) return CSET_INEXACT;
    for (CountSetTable& t : cs->tables)
        for (CountCell& s : t.sums) s <<= d;
    cs->total <<= d;
    // The pending cells count records, not units, so they stay as they are and the unit they stand
    // for is scaled instead. Going from exponent 0 to -2 turns 1 unit into 4, which is the same
    // weight in quarters.
    cs->pending_units <<= d;
    cs->exponent -= d;
    return 0;
}

// The weight as a whole number m times 2^low, m odd (m 0 for a weight 0).
bool split_weight(double w, std::uint64_t* m, int* low)
{
    // Written as a negated comparison so that NaN is refused along with negative weights.
    if (!(w >= 0) || !std::isfinite(w)) return false;
    if (w == 0) {
        *m = 0;
        *low = 0;
        return true;
    }
    int e = 0;
    double f = std::frexp(w, &e);
    // frexp gives f in [0.5, 1), and a double has 53 significant bits, so f * 2^53 is whole and
    // the conversion loses nothing. For 0.75 it is 3 * 2^51 with l = -53; dropping the 51 zero
    // bits leaves m = 3 and low = -2.
    std::uint64_t mant = static_cast<std::uint64_t>(std::ldexp(f, 53));
    int l = e - 53;
    while (!(mant & 1)) {
        mant >>= 1;
        l++;
    }
    *m = mant;
    *low = l;
    return true;
}

// The units of a weight under the count set's exponent, the exponent made
// finer when the weight needs it.
int weight_units(CountSet* cs, double w, CountCell* units)
{
    std::uint64_t m = 0;
    int low = 0;
    if (!split_weight(w, &m, &low)) return CSET_INEXACT;
    if (m == 0) {
        *units = 0;
        return 0;
    }
    // The weight has a bit below the present unit. At exponent -1 the weight 0.75 (low -2) shifts
    // the sums by one bit and takes the exponent to -2. A count set restricted to whole weights
    // refuses instead.
    if (low < cs->exponent) {
        if (cs->whole_only) return CSET_INEXACT;
        int r = refine(cs, cs->exponent - low);
        if (r < 0) return r;
    }
    const int shift = low - cs->exponent;
    // low is at least the exponent by now, so the shift is not negative: 6 = 3 * 2^1 at exponent 0
    // gives 3 << 1 = 6 units. A weight refused here may leave a finer unit behind, which changes
    // no weight counted so far.
    if (shift + bit_length(m) > COUNTSET_SUM_BITS) return CSET_INEXACT;
    *units = static_cast<CountCell>(m) << shift;
    return 0;
}

// Works on a copy, so the caller's list keeps its order.
std::vector<int> sorted_set(const std::vector<int>& set)
{
    std::vector<int> s = set;
    std::sort(s.begin(), s.end());
    return s;
}

// The key of a table by its attributes (ascending positions).
std::string table_key(const int* atts, int m)
{
    // The raw bytes of the positions serve as the key. {1, 2} and {2, 1} would give different
    // keys, so callers must sort first; sets of different sizes differ in key length.
    return std::string(reinterpret_cast<const char*>(atts), static_cast<std::size_t>(m) * sizeof(int));
}

} // namespace

// The sets list positions in names, in any order; an empty set, one with too many attributes or
// one that repeats an attribute gives CSET_TOO_LARGE. Next come countset_plan_derived where
// wanted, countset_alloc, the codes and records, and countset_finish before derived tables are
// read. The plan must precede the allocation, which skips derived tables.
int countset_init(CountSet* cs, int kind, const std::vector<std::string>& names,
                  const std::vector<std::vector<int>>& sets)
{
    return no_memory_status([&] {
        *cs = CountSet();
        cs->kind = kind;
        cs->atts.resize(names.size());
        for (std::size_t a = 0; a < names.size(); a++) {
            cs->atts[a].name = names[a];
            cs->atts[a].room = FIRST_ROOM;
            cs->att_index.emplace(names[a], static_cast<int>(a));
        }
        for (const std::vector<int>& given : sets) {
            std::vector<int> s = sorted_set(given);
            if (s.empty() || s.size() > static_cast<std::size_t>(COUNTSET_MAX_ATTS)) return CSET_TOO_LARGE;
            if (std::adjacent_find(s.begin(), s.end()) != s.end()) return CSET_TOO_LARGE;
            // A set given twice, even in another order, makes one table. Table numbers can
            // therefore differ from positions in sets; countset_find_table gives the number.
            if (countset_find_table(*cs, s.data(), static_cast<int>(s.size())) >= 0) continue;
            CountSetTable t;
            t.m = static_cast<int>(s.size());
            for (int j = 0; j < t.m; j++) t.att[j] = s[static_cast<std::size_t>(j)];
            cs->table_index.emplace(table_key(t.att, t.m), static_cast<int>(cs->tables.size()));
            cs->tables.push_back(t);
        }
        long long all = 0;
        for (CountSetTable& t : cs->tables) {
            // All rooms are FIRST_ROOM here, so a table has one cell and the limit bounds the
            // number of tables. Later growth is checked by widen.
            set_strides(*cs, &t);
            all += t.cells;
            if (all > COUNTSET_MAX_CELLS) return CSET_TOO_LARGE;
        }
        return 0;
    });
}

// With tables {0}, {0,1} and {0,1,2}, the first finds {0,1} and the second {0,1,2}; the last loop
// then points {0} straight at {0,1,2}. With just {0} and {0,1,2}, both are counted, because only
// sets wider by exactly one attribute are looked up.
void countset_plan_derived(CountSet* cs)
{
    // A table whose attributes and one more are another table's is derived
    // from that one (and so on up to a table that is counted).
    const int n = static_cast<int>(cs->atts.size());
    for (std::size_t t = 0; t < cs->tables.size(); t++) {
        const CountSetTable& x = cs->tables[t];
        cs->tables[t].source = -1;
        if (x.m >= COUNTSET_MAX_ATTS) continue;
        int wider[COUNTSET_MAX_ATTS];
        for (int add = 0; add < n && cs->tables[t].source < 0; add++) {
            int j = 0, m = 0;
            bool in = false;
            // The added attribute is inserted at its ascending place, as the keys require: {1,4}
            // with 2 added becomes {1,2,4}. An attribute the table already has is passed over.
            for (; j < x.m && x.att[j] < add; j++) wider[m++] = x.att[j];
            if (j < x.m && x.att[j] == add) in = true;
            if (in) continue;
            wider[m++] = add;
            for (; j < x.m; j++) wider[m++] = x.att[j];
            auto found = cs->table_index.find(table_key(wider, m));
            if (found != cs->table_index.end()) cs->tables[t].source = found->second;
        }
    }
    // A source has one attribute more than its table, so the chain cannot run in a circle and ends
    // at a counted table. countset_finish relies on this: it fills derived tables in plain table
    // order without waiting for one another.
    for (CountSetTable& t : cs->tables)
        while (t.source >= 0 && cs->tables[static_cast<std::size_t>(t.source)].source >= 0)
            t.source = cs->tables[static_cast<std::size_t>(t.source)].source;
}

// Derived tables get no cells here; countset_finish lays them out once the rooms are final.
int countset_alloc(CountSet* cs)
{
    return no_memory_status([&] {
        for (CountSetTable& t : cs->tables) {
            if (t.source >= 0) continue;
            // The sums are made when a record needs them (most often at the end).
            if (cs->kind == COUNTSET_SUM) t.pending.assign(static_cast<std::size_t>(t.cells), 0);
            else t.maxima.assign(static_cast<std::size_t>(t.cells), 0.0);
        }
        cs->hot_owner = nullptr;
        return 0;
    });
}

// Returns the code of a value, entering it when it is new, or a negative status. Code 0 is the
// unknown state, so the value at position i of the list has code i + 1. Codes handed out earlier
// stay valid when the room grows, since that changes the strides and not the codes.
int countset_value_code(CountSet* cs, int a, const char* text, std::size_t length)
{
    return no_memory_status([&] {
        CountSetAtt& att = cs->atts[static_cast<std::size_t>(a)];
        std::string value(text, length);
        auto found = att.index.find(value);
        if (found != att.index.end()) return found->second + 1;
        const int code = static_cast<int>(att.values.size()) + 1;
        // A code must be below the room, or it would run into the cells of the next row. The
        // tables are widened before the value is entered, so a refusal by widen leaves the value
        // out of the list.
        if (code >= att.room) {
            int room = code < EXACT_ROOMS ? code + 1 : std::max(code + 1, att.room + att.room / 2);
            int r = widen(cs, a, room);
            if (r < 0) return r;
        }
        att.values.push_back(value);
        att.index.emplace(std::move(value), code - 1);
        return code;
    });
}

namespace {

// Copies what the record loop needs of the counted tables into flat lists, so that adding a record
// does not go through the table objects. The full list serves maxima and direct sums; the pair,
// triple and rest lists split the same tables for the pending counts.
void make_hot(CountSet* cs)
{
    cs->hot.clear();
    cs->hot_pairs.clear();
    cs->hot_triples.clear();
    cs->hot_rest.clear();
    for (CountSetTable& t : cs->tables) {
        if (t.source >= 0) continue;
        CountSet::Hot h{};
        h.pending = t.pending.data();
        h.sums = t.sums.empty() ? nullptr : t.sums.data();
        h.maxima = t.maxima.data();
        h.m = t.m;
        for (int j = 0; j < t.m; j++) {
            h.att[j] = t.att[j];
            h.stride[j] = t.stride[j];
        }
        cs->hot.push_back(h);
        // The first stride is the largest, so testing it is enough for the others to fit an int
        // too. The last stride is 1 and is not stored.
        if (t.m == 2 && t.stride[0] <= INT32_MAX && !t.pending.empty())
            cs->hot_pairs.push_back({h.pending, t.att[0], t.att[1], static_cast<int>(t.stride[0])});
        else if (t.m == 3 && t.stride[0] <= INT32_MAX && !t.pending.empty())
            cs->hot_triples.push_back({h.pending, t.att[0], t.att[1], t.att[2], static_cast<int>(t.stride[0]),
                                       static_cast<int>(t.stride[1])});
        else
            cs->hot_rest.push_back(h);
    }
    // Set last, so that a rebuild cut short by a failed allocation is not taken for a finished
    // one. Holding the address instead of a flag also tells lists that were built for another
    // count set from this one's own.
    cs->hot_owner = cs;
}

// The sum of a cell with its pending records.
CountCell cell_sum(const CountSet& cs, const CountSetTable& t, long long c)
{
    // Reads a cell without a flush, which lets a const count set be added, written or read. A sum
    // of 5 with 3 pending records of 4 units gives 5 + 3 * 4 = 17.
    CountCell v = t.sums.empty() ? 0 : t.sums[static_cast<std::size_t>(c)];
    if (!t.pending.empty()) v += static_cast<CountCell>(t.pending[static_cast<std::size_t>(c)]) * cs.pending_units;
    return v;
}

} // namespace

namespace {

// Makes the sums of the counted tables (all 0) where they are not yet made.
void make_sums(CountSet* cs)
{
    // Maxima have no sums. For the other kind the hot entries hold null where sums were missing,
    // so making them drops the lists.
    if (cs->kind != COUNTSET_SUM) return;
    for (CountSetTable& t : cs->tables)
        if (t.source < 0 && t.sums.empty()) {
            t.sums.assign(static_cast<std::size_t>(t.cells), 0);
            cs->hot_owner = nullptr;
        }
}

} // namespace

// Moves the pending records into the sums and sets their cells to 0. The pending unit itself is
// kept, so later records of the same weight are again just counted.
void countset_flush(CountSet* cs)
{
    if (cs->pending_records == 0) return;
    make_sums(cs);
    for (CountSetTable& t : cs->tables) {
        if (t.pending.empty()) continue;
        for (std::size_t c = 0; c < t.pending.size(); c++) {
            if (!t.pending[c]) continue;
            t.sums[c] += static_cast<CountCell>(t.pending[c]) * cs->pending_units;
            t.pending[c] = 0;
        }
    }
    cs->pending_records = 0;
}

// codes holds one code per attribute of the count set, each below that attribute's room. The
// weight becomes whole units, the new total is tested, and the tables are touched after that, so a
// record refused with CSET_INEXACT is counted nowhere.
int countset_add_record(CountSet* cs, const int* codes, double weight)
{
    CountCell units = cs->last_units;
    // Runs of equal weights reuse the last conversion. The exponent is compared too, because the
    // same weight has other units after a refinement: 1 is 1 unit at exponent 0 and 4 units at
    // exponent -2.
    if (weight != cs->last_weight || cs->exponent != cs->last_exponent) {
        int r = weight_units(cs, weight, &units);
        if (r < 0) return r;
        cs->last_weight = weight;
        cs->last_units = units;
        cs->last_exponent = cs->exponent;
    }
    const CountCell total = cs->total + units;
    // No cell can exceed the total, so this one test keeps all the sums in range, and it comes
    // before anything is changed.
    if (total >> (cs->whole_only ? WHOLE_BITS : COUNTSET_SUM_BITS)) return CSET_INEXACT;
    if (cs->hot_owner != cs) no_memory_status([&] {
        make_hot(cs);
        return 0;
    });
    // make_hot sets the owner as its last step, so an owner that still differs means the lists are
    // incomplete. The total and the record count have not been changed yet.
    if (cs->hot_owner != cs) return ERR_NO_MEMORY;
    cs->total = total;
    cs->records++;
    // Maxima keep the weight itself as a double. Units and total were still computed above, so the
    // limits on exactness hold for this kind as well.
    if (cs->kind != COUNTSET_SUM) {
        for (const CountSet::Hot& h : cs->hot) {
            long long at = 0;
            for (int j = 0; j < h.m; j++) at += codes[h.att[j]] * h.stride[j];
            if (h.maxima[at] < weight) h.maxima[at] = weight;
        }
        return 0;
    }
    // The units of the first record become the pending unit. Records with the same units then cost
    // one 32-bit increment per table instead of an addition of wide sums.
    if (!cs->pending_set) {
        cs->pending_units = units;
        cs->pending_set = true;
    }
    if (units == cs->pending_units) {
        // A pending cell is at most the number of pending records. Flushing when that number
        // reaches the 32-bit maximum, before this record is counted, keeps the cells from wrapping
        // around.
        if (cs->pending_records == UINT32_MAX) countset_flush(cs);
        cs->pending_records++;
        // The last attribute has stride 1, so its code is added without a multiplication.
        for (const CountSet::HotPair& h : cs->hot_pairs) h.pending[codes[h.a] * h.stride + codes[h.b]]++;
        for (const CountSet::HotTriple& h : cs->hot_triples)
            h.pending[codes[h.a] * h.stride_a + codes[h.b] * h.stride_b + codes[h.c]]++;
        for (const CountSet::Hot& h : cs->hot_rest) {
            long long at = codes[h.att[0]] * h.stride[0];
            for (int j = 1; j < h.m; j++) at += codes[h.att[j]] * h.stride[j];
            h.pending[at]++;
        }
        return 0;
    }
    // The first record of another weight needs the wide sums. The lists are rebuilt afterwards
    // because their entries still hold null for them.
    if (!cs->hot.empty() && !cs->hot.front().sums) {
        make_sums(cs);
        make_hot(cs);
    }
    // These units go straight to the sums while earlier records may still be pending. A cell's
    // true value is then the two together, as cell_sum reads it.
    for (const CountSet::Hot& h : cs->hot) {
        long long at = 0;
        for (int j = 0; j < h.m; j++) at += codes[h.att[j]] * h.stride[j];
        h.sums[at] += units;
    }
    return 0;
}

// Compares kind, attribute names in order, tables in order and which of them are derived. Values,
// rooms and exponents may differ, because countset_add translates codes and units itself.
bool countset_same_shape(const CountSet& a, const CountSet& b)
{
    if (a.kind != b.kind || a.atts.size() != b.atts.size() || a.tables.size() != b.tables.size()) return false;
    for (std::size_t i = 0; i < a.atts.size(); i++)
        if (a.atts[i].name != b.atts[i].name) return false;
    for (std::size_t t = 0; t < a.tables.size(); t++) {
        const CountSetTable &x = a.tables[t], &y = b.tables[t];
        if (x.m != y.m || (x.source >= 0) != (y.source >= 0)) return false;
        for (int j = 0; j < x.m; j++)
            if (x.att[j] != y.att[j]) return false;
    }
    return true;
}

// Both operands must have the same shape by countset_same_shape, since attributes and tables are
// matched by position. Derived tables are left alone, so countset_finish must run before they are
// read.
int countset_add(CountSet* left, const CountSet& right)
{
    return no_memory_status([&] {
        // The right operand's codes in the left one.
        std::vector<std::vector<int>> map(right.atts.size());
        for (std::size_t a = 0; a < right.atts.size(); a++) {
            const CountSetAtt& att = right.atts[a];
            // map[a] turns a right code into a left one, unknown to unknown. If the right operand
            // has x, y as codes 1, 2 and the left one knows just y as code 1, then x is entered as
            // code 2 and the map is {0, 2, 1}.
            map[a].push_back(0);
            for (const std::string& v : att.values) {
                // All values are entered before any cell is added, because a new value can widen
                // the left tables and change the strides used below.
                int code = countset_value_code(left, static_cast<int>(a), v.data(), v.size());
                if (code < 0) return code;
                map[a].push_back(code);
            }
        }
        // With nothing pending and all sums made, the right operand's cells can be added directly
        // to the left sums.
        countset_flush(left);
        make_sums(left);
        // One unit for both, the finer one.
        if (right.exponent < left->exponent) {
            int r = refine(left, left->exponent - right.exponent);
            if (r < 0) return r;
        }
        // Not negative, as the left unit is now at least as fine as the right one. With the left
        // exponent at -2 and the right one at 0 the shift is 2, so 3 right units count as 12.
        const int shift = right.exponent - left->exponent; // of the right operand's sums
        if (right.total && bit_length(right.total) + shift > COUNTSET_SUM_BITS) return CSET_INEXACT;
        const CountCell total = left->total + (right.total << shift);
        // A refusal here leaves the weights of the left operand as they were, though it may have
        // gained values and a finer unit.
        if (total >> (left->whole_only ? WHOLE_BITS : COUNTSET_SUM_BITS)) return CSET_INEXACT;
        left->total = total;
        left->records += right.records;
        for (std::size_t ti = 0; ti < right.tables.size(); ti++) {
            const CountSetTable& r = right.tables[ti];
            CountSetTable& l = left->tables[ti];
            if (r.source >= 0) continue;
            int code[COUNTSET_MAX_ATTS] = {};
            for (long long c = 0; c < r.cells; c++) {
                bool inside = true;
                long long to = 0;
                for (int j = 0; j < r.m; j++) {
                    const std::vector<int>& m = map[static_cast<std::size_t>(r.att[j])];
                    if (code[j] >= static_cast<int>(m.size())) {
                        inside = false; // room beyond the values: always empty
                        break;
                    }
                    to += m[static_cast<std::size_t>(code[j])] * l.stride[j];
                }
                if (inside) {
                    if (left->kind == COUNTSET_SUM) {
                        // The right operand is const and may still have pending records, so its
                        // cell is read through cell_sum. Its shifted cells stay within the shifted
                        // total tested above.
                        l.sums[static_cast<std::size_t>(to)] += cell_sum(right, r, c) << shift;
                    } else {
                        double& cell = l.maxima[static_cast<std::size_t>(to)];
                        cell = std::max(cell, r.maxima[static_cast<std::size_t>(c)]);
                    }
                }
                for (int j = r.m - 1; j >= 0; j--) {
                    if (++code[j] < right.atts[static_cast<std::size_t>(r.att[j])].room) break;
                    code[j] = 0;
                }
            }
        }
        return 0;
    });
}

// Run this after the last record or countset_add and before a derived table is read. Derived
// tables are laid out with the present rooms and refilled from 0, so it can be repeated after more
// records.
void countset_finish(CountSet* cs)
{
    countset_flush(cs);
    make_sums(cs);
    for (CountSetTable& t : cs->tables) {
        if (t.source < 0) continue;
        set_strides(*cs, &t);
        const CountSetTable& from = cs->tables[static_cast<std::size_t>(t.source)];
        const bool sum = cs->kind == COUNTSET_SUM;
        if (sum) t.sums.assign(static_cast<std::size_t>(t.cells), 0);
        else t.maxima.assign(static_cast<std::size_t>(t.cells), 0.0);
        // The stride in t of each attribute of the source (0: summed out).
        long long stride[COUNTSET_MAX_ATTS] = {};
        // For a source over {0,1,2} and a table over {0,2} whose attribute 2 has room 4, the
        // strides become 4, 0 and 1. Cells that differ only in attribute 1 then fall on the same
        // target.
        for (int j = 0; j < from.m; j++)
            for (int i = 0; i < t.m; i++)
                if (t.att[i] == from.att[j]) stride[j] = t.stride[i];
        int code[COUNTSET_MAX_ATTS] = {};
        long long to = 0;
        for (long long c = 0; c < from.cells; c++) {
            if (sum) t.sums[static_cast<std::size_t>(to)] += from.sums[static_cast<std::size_t>(c)];
            else t.maxima[static_cast<std::size_t>(to)] =
                     std::max(t.maxima[static_cast<std::size_t>(to)], from.maxima[static_cast<std::size_t>(c)]);
            // The target moves along with the codes instead of being computed anew per cell. A
            // digit that wraps has advanced it room times by its stride, which is taken back in
            // one step: with stride 4 and room 3, three steps of +4 and then -12.
            for (int j = from.m - 1; j >= 0; j--) {
                to += stride[j];
                if (++code[j] < cs->atts[static_cast<std::size_t>(from.att[j])].room) break;
                to -= stride[j] * code[j];
                code[j] = 0;
            }
        }
    }
}

// True for tables filled by records, false for those that countset_finish sums out of another
// table.
bool countset_counted(const CountSet& cs, int t) { return cs.tables[static_cast<std::size_t>(t)].source < 0; }

// The total is kept in units of 2^exponent: 5 units at exponent -2 stand for 1.25.
double countset_total_weight(const CountSet& cs) { return dm_joint_fixed_value(cs.total, cs.exponent); }

// The attributes may come in any order. The result is -1 when their number is out of range, when
// no such table exists, or when an attribute is repeated, as no table holds one twice.
int countset_find_table(const CountSet& cs, const int* atts, int m)
{
    int sorted[COUNTSET_MAX_ATTS];
    if (m < 1 || m > COUNTSET_MAX_ATTS) return -1;
    for (int i = 0; i < m; i++) { // insertion: at most COUNTSET_MAX_ATTS
        int j = i;
        for (; j > 0 && sorted[j - 1] > atts[i]; j--) sorted[j] = sorted[j - 1];
        sorted[j] = atts[i];
    }
    auto found = cs.table_index.find(table_key(sorted, m));
    return found == cs.table_index.end() ? -1 : found->second;
}

namespace {

// Spreads the weight of the unknown state (the last of each digit of
// `radix` states, at `stride`) evenly over the values, cell by cell in
// order: a probabilistic tree's share of a record with an unknown value.
void spread_sums(double* cells, long long all, int radix, long long stride)
{
    // One of the radix states is the unknown one. The caller skips levels without values, so the
    // division below is never by 0.
    const int values = radix - 1;
    for (long long c = 0; c < all; c++) {
        // Picks the cells whose digit at this stride is the unknown state. With radix 3 and stride
        // 1, cells 4, 2, 6 become 7, 5, 0: the unknown 6 gives 3 to each of the two values before
        // it.
        if ((c / stride) % radix != values) continue;
        const double part = cells[c] / values;
        for (int v = 0; v < values; v++) cells[c - (values - v) * stride] += part;
        cells[c] = 0;
    }
}

} // namespace

// Returns -2 when the count set cannot answer the query, because an attribute or the table for
// exactly these attributes is missing or there are too many of them, and -1 when memory runs out.
// If the table is a derived one, countset_finish must have run first, as its cells do not exist
// before.
int countset_figures(const CountSet& cs, DistTree* tree, int spread, const QueryAsk& ask, QueryFigures* figures)
{
    return no_memory_or(-1, [&] {
        const int k = tree->cond_count;
        const int m = k + 1;
        if (m > COUNTSET_MAX_ATTS) return -2;
        // The tree's attributes in the count set, and their table.
        int pos[COUNTSET_MAX_ATTS] = {};
        // Attributes are matched by name, since the positions in the count set need not agree with
        // the indexes in the tree's attribute set.
        for (int i = 0; i <= k; i++) {
            auto found = cs.att_index.find(tree->levels[i].attribute->name);
            if (found == cs.att_index.end()) return -2;
            pos[i] = found->second;
        }
        const int t = countset_find_table(cs, pos, m);
        if (t < 0) return -2;
        const CountSetTable& table = cs.tables[static_cast<std::size_t>(t)];
        // A joint table in the attributes' order of the set, each with its
        // level's values and the unknown state last, filled from the count
        // set's cells by the values' texts.
        JointTable joint{};
        joint.m = m;
        std::vector<std::pair<int, int>> order; // (attribute index, level)
        for (int i = 0; i <= k; i++) order.emplace_back(tree->levels[i].attribute->index, i);
        // Three orders meet here: the tree's levels, the count set's positions and the joint
        // table's ascending attribute indexes. The pairs in order tie a joint position to its
        // level.
        std::sort(order.begin(), order.end());
        std::vector<std::vector<long long>> place(static_cast<std::size_t>(m)); // count set code -> joint offset
        long long cells = 1;
        for (int j = 0; j < m; j++) {
            const DistLevel& lvl = tree->levels[order[static_cast<std::size_t>(j)].second];
            joint.index[j] = order[static_cast<std::size_t>(j)].first;
            joint.counts[j] = lvl.count;
            // One state more than the level's values, for unknown: levels of 2 and 3 values give 3
            // * 4 = 12 cells.
            cells *= lvl.count + 1;
        }
        joint.cells = cells;
        long long stride = 1;
        for (int j = m - 1; j >= 0; j--) {
            const Attribute* att = tree->levels[order[static_cast<std::size_t>(j)].second].attribute;
            const CountSetAtt& ca = cs.atts[static_cast<std::size_t>(pos[order[static_cast<std::size_t>(j)].second])];
            std::vector<long long>& p = place[static_cast<std::size_t>(j)];
            // -1 marks codes without a place: room beyond the known values, and values the tree's
            // attribute does not have or the level does not cover. Their cells are left out of the
            // joint table.
            p.assign(static_cast<std::size_t>(ca.room), -1);
            p[0] = joint.counts[j] * stride; // unknown
            for (std::size_t v = 0; v < ca.values.size(); v++) {
                const int id = attribute_find_value(att, ca.values[v].c_str());
                if (id >= 0 && id < joint.counts[j]) p[v + 1] = id * stride;
            }
            stride *= joint.counts[j] + 1;
        }
        // The count set table's digit of each joint attribute.
        int digit[COUNTSET_MAX_ATTS] = {};
        // The count set's table is ordered by position in the count set and the joint one by
        // attribute index, so each digit of the one is tied to its attribute in the other.
        for (int j = 0; j < m; j++)
            for (int d = 0; d < m; d++)
                if (table.att[d] == pos[order[static_cast<std::size_t>(j)].second]) digit[d] = j;
        const bool sum = cs.kind == COUNTSET_SUM;
        std::vector<CountCell> sums;
        std::vector<double> weights;
        if (sum) sums.assign(static_cast<std::size_t>(cells), 0);
        else weights.assign(static_cast<std::size_t>(cells), 0.0);
        int code[COUNTSET_MAX_ATTS] = {};
        for (long long c = 0; c < table.cells; c++) {
            long long to = 0;
            bool inside = true;
            for (int d = 0; d < m && inside; d++) {
                const long long p = place[static_cast<std::size_t>(digit[d])][static_cast<std::size_t>(code[d])];
                if (p < 0) inside = false;
                to += p;
            }
            if (inside) {
                // cell_sum makes this work for a counted table that still has pending records.
                if (sum) sums[static_cast<std::size_t>(to)] += cell_sum(cs, table, c);
                else weights[static_cast<std::size_t>(to)] =
                         std::max(weights[static_cast<std::size_t>(to)], table.maxima[static_cast<std::size_t>(c)]);
            }
            for (int d = m - 1; d >= 0; d--) {
                if (++code[d] < cs.atts[static_cast<std::size_t>(table.att[d])].room) break;
                code[d] = 0;
            }
        }
        const long long total = dm_dense_cells(tree);
        std::vector<double> out(static_cast<std::size_t>(total > 0 ? total : 1));
        // Maxima go through the joint table code as JOINT_POSS, which is given a scratch array as
        // large as the joint table. The joint table just points into the local vectors, which must
        // live until the cells are made.
        if (!sum) {
            joint.kind = JOINT_POSS;
            joint.weights = weights.data();
            std::vector<double> scratch(static_cast<std::size_t>(cells));
            dm_joint_cells(&joint, tree, out.data(), scratch.data());
        } else if (!spread) {
            joint.kind = JOINT_FIXED;
            joint.exponent = cs.exponent;
            joint.sums = sums.data();
            dm_joint_cells(&joint, tree, out.data(), nullptr);
        } else {
            // The sums in the tree's order of levels with the unknown
            // states, spread level by level, then read without them.
            std::vector<long long> tree_stride(static_cast<std::size_t>(m)), joint_stride(static_cast<std::size_t>(m));
            // Strides of the joint table, but stored by tree level, so that the walk below can
            // turn a state of the tree into a joint cell directly.
            long long js = 1;
            for (int j = m - 1; j >= 0; j--) {
                joint_stride[static_cast<std::size_t>(order[static_cast<std::size_t>(j)].second)] = js;
                js *= joint.counts[j] + 1;
            }
            long long ts = 1;
            for (int i = k; i >= 0; i--) {
                tree_stride[static_cast<std::size_t>(i)] = ts;
                ts *= tree->levels[i].count + 1;
            }
            std::vector<double> scratch(static_cast<std::size_t>(cells));
            int state[COUNTSET_MAX_ATTS] = {};
            // Reorders the exact sums into the tree's order of levels and turns them into doubles.
            // The unknown state is still a state here, which is why a digit may run up to and
            // including the level's count.
            for (long long c = 0; c < cells; c++) {
                long long from = 0;
                for (int i = 0; i <= k; i++) from += state[i] * joint_stride[static_cast<std::size_t>(i)];
                scratch[static_cast<std::size_t>(c)] = dm_joint_fixed_value(sums[static_cast<std::size_t>(from)], cs.exponent);
                for (int i = k; i >= 0; i--) {
                    if (++state[i] <= tree->levels[i].count) break;
                    state[i] = 0;
                }
            }
            // Going level by level divides a record with several unknown values over all
            // combinations. With two levels of 2 values, a weight of 1 unknown in both first gives
            // 0.5 to two cells, then 0.25 to four.
            for (int i = 0; i <= k; i++)
                if (tree->levels[i].count > 0)
                    spread_sums(scratch.data(), cells, tree->levels[i].count + 1, tree_stride[static_cast<std::size_t>(i)]);
            long long c = 0;
            std::fill(state, state + COUNTSET_MAX_ATTS, 0);
            // Each digit now stops below the level's count, so the walk skips the unknown states,
            // whose weight has been handed to the values.
            for (long long q = 0; q < total; q++) {
                long long from = 0;
                for (int i = 0; i <= k; i++) from += state[i] * tree_stride[static_cast<std::size_t>(i)];
                out[static_cast<std::size_t>(c++)] = scratch[static_cast<std::size_t>(from)];
                for (int i = k; i >= 0; i--) {
                    if (++state[i] < tree->levels[i].count) break;
                    state[i] = 0;
                }
            }
        }
        return query_figures_cells(dm_query_cells(tree, out.data()), ask, figures);
    });
}

// --- partial files ------------------------------------------------------------

namespace {

// The file is read line by line and names end at a quote, so line breaks, quotes and backslashes
// must be escaped. Other control characters are written as two hex digits; bytes from 0x80 up pass
// unchanged. PartialReader::text reads back these same forms.
void write_text(std::FILE* out, const std::string& text)
{
    std::fputc('"', out);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') std::fprintf(out, "\\%c", c);
        else if (c == '\n') std::fputs("\\n", out);
        else if (c == '\t') std::fputs("\\t", out);
        else if (c == '\r') std::fputs("\\r", out);
        else if (c < 0x20 || c == 0x7f) std::fprintf(out, "\\x%02x", c);
        else std::fputc(c, out);
    }
    std::fputc('"', out);
}

// The digits come out lowest first and are printed in reverse. The loop runs at least once, so 0
// is written as "0" and not as an empty word, which the reader would refuse.
void write_units(std::FILE* out, CountCell v)
{
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v);
    while (n > 0) std::fputc(digits[--n], out);
}

// The canonical place of a cell (every attribute with room for its values
// and unknown, no more).
long long canonical_stride(const CountSet& cs, const CountSetTable& t, int j)
{
    // Uses the number of values plus one instead of the room, so the index written does not depend
    // on how the room grew. The reader gives attributes exactly that room, so for it the canonical
    // index is the cell's own index.
    long long stride = 1;
    for (int l = t.m - 1; l > j; l--) stride *= static_cast<long long>(cs.atts[static_cast<std::size_t>(t.att[l])].values.size()) + 1;
    return stride;
}

} // namespace

// The order of the lines is fixed and read_partial expects the same one, so the two must be
// changed together. Pending records need no flush first, as the cells are read through cell_sum.
int countset_write(std::FILE* out, const CountSet& cs, const char* program_version)
{
    std::fprintf(out, "%s %d\n", COUNTSET_FILE_MAGIC, COUNTSET_FILE_VERSION);
    std::fprintf(out, "program %s\n", program_version);
    std::fprintf(out, "kind %s\nexponent %d\nrecords %lld\ntotal ", cs.kind == COUNTSET_SUM ? "sum" : "max", cs.exponent,
                 cs.records);
    write_units(out, cs.total);
    std::fprintf(out, "\nattributes %zu\n", cs.atts.size());
    for (const CountSetAtt& a : cs.atts) {
        std::fputs("attribute ", out);
        write_text(out, a.name);
        std::fprintf(out, " %zu\n", a.values.size());
        // Values are written in code order, which lets the reader give the value at position i the
        // code i + 1 again.
        for (const std::string& v : a.values) {
            std::fputs("value ", out);
            write_text(out, v);
            std::fputc('\n', out);
        }
    }
    std::fprintf(out, "tables %zu\n", cs.tables.size());
    for (const CountSetTable& t : cs.tables) {
        std::fprintf(out, "table %d", t.m);
        for (int j = 0; j < t.m; j++) std::fprintf(out, " %d", t.att[j]);
        // A derived table is named without its cells. After reading, countset_finish has to make
        // them again.
        if (t.source >= 0) {
            std::fputs(" derived\n", out);
            continue;
        }
        // The cells that are not 0, in canonical order.
        std::vector<std::pair<long long, long long>> at; // (canonical index, own index)
        int code[COUNTSET_MAX_ATTS] = {};
        long long stride[COUNTSET_MAX_ATTS];
        for (int j = 0; j < t.m; j++) stride[j] = canonical_stride(cs, t, j);
        for (long long c = 0; c < t.cells; c++) {
            const bool nonzero = cs.kind == COUNTSET_SUM ? cell_sum(cs, t, c) != 0
                                                         : t.maxima[static_cast<std::size_t>(c)] != 0;
            if (nonzero) {
                long long to = 0;
                for (int j = 0; j < t.m; j++) to += code[j] * stride[j];
                at.emplace_back(to, c);
            }
            for (int j = t.m - 1; j >= 0; j--) {
                if (++code[j] < cs.atts[static_cast<std::size_t>(t.att[j])].room) break;
                code[j] = 0;
            }
        }
        // The reader accepts strictly ascending indexes, and thereby refuses a cell given twice.
        std::sort(at.begin(), at.end());
        std::fprintf(out, " cells %zu\n", at.size());
        for (const auto& [to, c] : at) {
            // Sums are written as whole units and maxima in hexadecimal floating point, so both
            // come back exactly.
            std::fprintf(out, "%lld ", to);
            if (cs.kind == COUNTSET_SUM) write_units(out, cell_sum(cs, t, c));
            else std::fprintf(out, "%a", t.maxima[static_cast<std::size_t>(c)]);
            std::fputc('\n', out);
        }
    }
    std::fputs("end\n", out);
    // The error flag of a stream stays set, so one test at the end also shows failures flagged
    // during earlier prints.
    return std::ferror(out) ? ERR_WRITE : 0;
}

namespace {

// Reads a partial file line by line, word by word, with the line number
// for messages.
struct PartialReader {
    std::FILE* in;
    std::string line;
    // Position of the first character of the line not yet read; after a word it stands on the
    // blank or the end of the line.
    std::size_t at = 0;
    // The number of lines read completely, which is the number of the current line in messages.
    long long number = 0;
    std::string* why;
    // Set on a read error, so that countset_read can tell a failing stream from a malformed file.
    bool failed_read = false;

    // Reads up to the line break or the end of the file, so a last line without a break still
    // counts as a line. Nothing at all before the end is a failure, reported for the line that was
    // expected.
    bool next_line()
    {
        line.clear();
        at = 0;
        int c;
        bool any = false;
        while ((c = std::fgetc(in)) != EOF) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
            if (line.size() > (std::size_t(1) << 20)) return fail("line too long");
        }
        if (std::ferror(in)) {
            failed_read = true;
            return false;
        }
        if (!any) return fail("unexpected end of file (a truncated partial file?)", number + 1);
        number++;
        return true;
    }

    // Keeps the first message, so a later failure cannot hide the cause. It returns false so that
    // callers can report and leave in one statement.
    bool fail(const std::string& what, long long line_number = -1)
    {
        if (why->empty()) *why = "line " + std::to_string(line_number < 0 ? number : line_number) + ": " + what;
        return false;
    }

    void blanks()
    {
        while (at < line.size() && line[at] == ' ') at++;
    }

    bool word(std::string* w)
    {
        blanks();
        std::size_t s = at;
        while (at < line.size() && line[at] != ' ') at++;
        *w = line.substr(s, at - s);
        return !w->empty();
    }

    bool keyword(const char* k)
    {
        std::string w;
        if (!word(&w) || w != k) return fail(std::string("expected '") + k + "'");
        return true;
    }

    bool end_of_line()
    {
        blanks();
        return at == line.size() || fail("unexpected text at the end of the line");
    }

    bool integer(long long low, long long high, long long* v)
    {
        std::string w;
        if (!word(&w)) return fail("expected a number");
        errno = 0;
        char* end = nullptr;
        long long x = std::strtoll(w.c_str(), &end, 10);
        // strtoll reports overflow through errno, and *end catches trailing characters as in
        // "12x". The bounds are inclusive.
        if (errno || *end || x < low || x > high) return fail("invalid number '" + w + "'");
        *v = x;
        return true;
    }

    bool units(CountCell* v)
    {
        std::string w;
        if (!word(&w)) return fail("expected a count");
        CountCell x = 0;
        for (char c : w) {
            if (c < '0' || c > '9') return fail("invalid count '" + w + "'");
            x = x * 10 + static_cast<unsigned>(c - '0');
            // Tested after every digit, so x is back below the limit before it is next multiplied
            // by 10.
            if (x >> COUNTSET_SUM_BITS) return fail("count out of range '" + w + "'");
        }
        *v = x;
        return true;
    }

    bool real(double* v)
    {
        std::string w;
        if (!word(&w)) return fail("expected a number");
        char* end = nullptr;
        double x = std::strtod(w.c_str(), &end);
        // The negated comparison refuses NaN and negative numbers, and isfinite refuses infinity.
        // strtod also reads the hexadecimal form that countset_write produces.
        if (*end || !(x >= 0) || !std::isfinite(x)) return fail("invalid degree '" + w + "'");
        *v = x;
        return true;
    }

    bool text(std::string* t)
    {
        blanks();
        if (at >= line.size() || line[at] != '"') return fail("expected a quoted name");
        t->clear();
        for (at++; at < line.size(); at++) {
            char c = line[at];
            if (c == '"') {
                at++;
                return true;
            }
            if (c != '\\') {
                t->push_back(c);
                continue;
            }
            // A backslash as the last character leaves nothing to escape, and the name is reported
            // as not closed.
            if (++at >= line.size()) break;
            c = line[at];
            if (c == 'n') t->push_back('\n');
            else if (c == 't') t->push_back('\t');
            else if (c == 'r') t->push_back('\r');
            else if (c == 'x' && at + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[at + 1]))
                     && std::isxdigit(static_cast<unsigned char>(line[at + 2]))) {
                t->push_back(static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16)));
                // Passes the two hex digits; the x itself is passed by the loop's own step.
                at += 2;
            } else if (c == '"' || c == '\\') t->push_back(c);
            else return fail("invalid escape in a name");
        }
        return fail("name not closed");
    }
};

// Reads the lines in the order in which countset_write puts them and stops at the first that does
// not fit. From the kind line on, cs is filled as the lines come, so after a failure it holds a
// partial content and must not be used.
int read_partial(PartialReader& p, const char* program_version, CountSet* cs)
{
    long long v = 0;
    std::string w;
    if (!p.next_line()) return CSET_BAD_FILE;
    if (!p.keyword(COUNTSET_FILE_MAGIC)) {
        *p.why = "not a partial count file";
        return CSET_BAD_FILE;
    }
    if (!p.integer(1, 1000000, &v)) return CSET_BAD_FILE;
    if (v != COUNTSET_FILE_VERSION) {
        p.why->clear();
        p.fail("partial file version " + std::to_string(v) + ", this program reads version " +
               std::to_string(COUNTSET_FILE_VERSION));
        return CSET_BAD_FILE;
    }
    if (!p.end_of_line() || !p.next_line() || !p.keyword("program")) return CSET_BAD_FILE;
    p.blanks();
    // The rest of the line is compared as a whole, since the version text may contain blanks. A
    // file from another program version is refused even if its format version agrees.
    if (p.line.substr(p.at) != program_version) {
        p.fail("written by '" + p.line.substr(p.at) + "', not by this program ('" + program_version + "')");
        return CSET_BAD_FILE;
    }
    *cs = CountSet();
    if (!p.next_line() || !p.keyword("kind") || !p.word(&w) || !p.end_of_line()) return CSET_BAD_FILE;
    if (w != "sum" && w != "max") return p.fail("invalid kind '" + w + "'"), CSET_BAD_FILE;
    cs->kind = w == "sum" ? COUNTSET_SUM : COUNTSET_MAX;
    // The exponent only moves down, towards finer units. The smallest positive double is 2^-1074,
    // so -1200 leaves room for the unit of any weight.
    if (!p.next_line() || !p.keyword("exponent") || !p.integer(-1200, 0, &v) || !p.end_of_line()) return CSET_BAD_FILE;
    cs->exponent = static_cast<int>(v);
    if (!p.next_line() || !p.keyword("records") || !p.integer(0, LLONG_MAX, &cs->records) || !p.end_of_line())
        return CSET_BAD_FILE;
    if (!p.next_line() || !p.keyword("total") || !p.units(&cs->total) || !p.end_of_line()) return CSET_BAD_FILE;
    long long atts = 0;
    if (!p.next_line() || !p.keyword("attributes") || !p.integer(0, 1 << 24, &atts) || !p.end_of_line())
        return CSET_BAD_FILE;
    for (long long a = 0; a < atts; a++) {
        CountSetAtt att;
        long long values = 0;
        if (!p.next_line() || !p.keyword("attribute") || !p.text(&att.name) || !p.integer(0, 1 << 24, &values) ||
            !p.end_of_line())
            return CSET_BAD_FILE;
        if (!cs->att_index.emplace(att.name, static_cast<int>(a)).second)
            return p.fail("attribute named twice"), CSET_BAD_FILE;
        for (long long i = 0; i < values; i++) {
            std::string value;
            if (!p.next_line() || !p.keyword("value") || !p.text(&value) || !p.end_of_line()) return CSET_BAD_FILE;
            if (!att.index.emplace(value, static_cast<int>(i)).second)
                return p.fail("value named twice"), CSET_BAD_FILE;
            att.values.push_back(std::move(value));
        }
        // Exactly the values and the unknown state, which makes the canonical indexes of the file
        // valid cell indexes.
        att.room = static_cast<int>(values) + 1;
        cs->atts.push_back(std::move(att));
    }
    long long tables = 0;
    if (!p.next_line() || !p.keyword("tables") || !p.integer(0, 1 << 24, &tables) || !p.end_of_line())
        return CSET_BAD_FILE;
    long long all = 0;
    for (long long ti = 0; ti < tables; ti++) {
        CountSetTable t;
        long long m = 0;
        if (!p.next_line() || !p.keyword("table") || !p.integer(1, COUNTSET_MAX_ATTS, &m)) return CSET_BAD_FILE;
        t.m = static_cast<int>(m);
        for (int j = 0; j < t.m; j++) {
            // Requiring each position to exceed the one before keeps the attributes ascending and
            // distinct, as table_key needs them. With no attributes in the file the upper bound is
            // -1 and every position is refused.
            if (!p.integer(j > 0 ? t.att[j - 1] + 1 : 0, atts - 1, &v)) return CSET_BAD_FILE;
            t.att[j] = static_cast<int>(v);
        }
        if (!cs->table_index.emplace(table_key(t.att, t.m), static_cast<int>(ti)).second)
            return p.fail("table given twice"), CSET_BAD_FILE;
        set_strides(*cs, &t);
        if (!p.word(&w)) return p.fail("expected 'cells' or 'derived'"), CSET_BAD_FILE;
        if (w == "derived") {
            if (!p.end_of_line()) return CSET_BAD_FILE;
            // The 0 merely marks the table as derived until the sources are planned.
            t.source = 0; // planned again below
            cs->tables.push_back(std::move(t));
            continue;
        }
        if (w != "cells") return p.fail("expected 'cells' or 'derived'"), CSET_BAD_FILE;
        all += t.cells;
        if (all > COUNTSET_MAX_CELLS) return p.fail("tables of too many cells"), CSET_BAD_FILE;
        long long nonzero = 0;
        if (!p.integer(0, t.cells, &nonzero) || !p.end_of_line()) return CSET_BAD_FILE;
        if (cs->kind == COUNTSET_SUM) {
            t.sums.assign(static_cast<std::size_t>(t.cells), 0);
            t.pending.assign(static_cast<std::size_t>(t.cells), 0);
        } else {
            t.maxima.assign(static_cast<std::size_t>(t.cells), 0.0);
        }
        long long last = -1;
        CountCell sum = 0;
        for (long long c = 0; c < nonzero; c++) {
            long long index = 0;
            if (!p.next_line() || !p.integer(last + 1, t.cells - 1, &index)) return CSET_BAD_FILE;
            last = index;
            if (cs->kind == COUNTSET_SUM) {
                CountCell u = 0;
                if (!p.units(&u) || !p.end_of_line()) return CSET_BAD_FILE;
                sum += u;
                // Tested after each addition, so the running sum stays in range before the next
                // count is added.
                if (sum >> COUNTSET_SUM_BITS) return p.fail("counts beyond the total"), CSET_BAD_FILE;
                t.sums[static_cast<std::size_t>(index)] = u;
            } else {
                double d = 0;
                if (!p.real(&d) || !p.end_of_line()) return CSET_BAD_FILE;
                t.maxima[static_cast<std::size_t>(index)] = d;
            }
        }
        // Every record adds its units to one cell of each counted table, so the cells of such a
        // table must add up to the total. Maxima have no such relation and are not tested.
        if (cs->kind == COUNTSET_SUM && sum != cs->total)
            return p.fail("the cells of table " + std::to_string(ti + 1) + " do not add up to the total"), CSET_BAD_FILE;
        cs->tables.push_back(std::move(t));
    }
    if (!p.next_line() || !p.keyword("end") || !p.end_of_line()) return CSET_BAD_FILE;
    if (std::fgetc(p.in) != EOF) return p.fail("text after 'end'"), CSET_BAD_FILE;
    // The derived tables as this program derives them: the file must say
    // which ones are derived as the plan does.
    std::vector<char> derived;
    // The marks are saved first because planning overwrites the sources. A table marked derived
    // came without cells, so if the plan counts it, its weights would be missing.
    for (const CountSetTable& t : cs->tables) derived.push_back(t.source >= 0);
    countset_plan_derived(cs);
    for (std::size_t t = 0; t < cs->tables.size(); t++)
        if ((cs->tables[t].source >= 0) != (derived[t] != 0)) {
            p.number = 0;
            *p.why = "table " + std::to_string(t + 1) + " is marked derived where it is counted or counted where derived";
            return CSET_BAD_FILE;
        }
    return 0;
}

} // namespace

// Returns 0, or a negative status with the reason in why where a line was at fault. The count set
// is meant for use after a 0 only, and its derived tables need countset_finish first.
int countset_read(std::FILE* in, const char* program_version, CountSet* cs, std::string* why)
{
    return no_memory_status([&] {
        PartialReader p{in, std::string(), 0, 0, why};
        why->clear();
        int r = read_partial(p, program_version, cs);
        // A read error also ends the parsing, which would look like a malformed file, so it is
        // reported in place of that result.
        if (p.failed_read) return ERR_READ;
        return r;
    });
}
