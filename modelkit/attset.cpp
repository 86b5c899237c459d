// Attributes and attribute sets: typed attributes with hashed value domains,
// and named, ordered sets of attributes with a hash index by name.
//
// Both the attribute table of a set and the value table of a nominal
// attribute are one block of 2 x capacity links: the entries in index (or id)
// order, followed by as many bucket heads. The bucket count always equals the
// capacity, so a table never holds more than one entry per bucket on average;
// names are hashed with the keyed name_hash, so that no choice of names can
// put them into a few buckets.
#include "modelkit/attset.h"
#include "modelkit/capacity.h"
#include "modelkit/namehash.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

// Attribute and value tables; a table is a block of 2 x capacity links.
constexpr GrowthRule TABLE_GROWTH = growth_by(16, INT_MAX / 2);
constexpr double FLOAT_LIMIT = 3.4028234663852886e38; // largest finite float

// Copies at most MAX_FIELD_LENGTH characters of text into a new string.
char* copy_name(const char* text)
{
    std::size_t len = strnlen(text, MAX_FIELD_LENGTH);
    char* name = static_cast<char*>(std::malloc(len + 1));
    if (!name) return nullptr;
    std::memcpy(name, text, len);
    name[len] = '\0';
    return name;
}

// Whether a stored name equals the searched one, of which only the first
// MAX_FIELD_LENGTH characters count.
bool names_match(const char* stored, const char* searched)
{
    // strncmp(stored, searched, MAX_FIELD_LENGTH) == 0, written out: the
    // names of the hot path (values read from a table) are a few characters.
    for (int i = 0; i < MAX_FIELD_LENGTH; i++) {
        if (stored[i] != searched[i]) return false;
        if (stored[i] == '\0') return true;
    }
    return true;
}

// The bucket of a hash among `capacity` buckets: the top 32 bits of the hash
// scaled to the bucket count (no division).
std::size_t bucket_index(std::uint64_t hash, int capacity)
{
    return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint32_t>(capacity)) >> 32);
}

// Reallocates a table block to `capacity` and rebuilds its buckets from the
// first `count` entries (in order, each put at the head of its bucket).
// On failure the old block stays as it was and the result is -1.
template <class Entry>
int rebuild_table(Entry**& block, int& capacity, int count, int new_capacity)
{
    if (new_capacity <= 0) return -1;
    if (new_capacity == capacity) return 0;
    std::size_t bytes = 2 * static_cast<std::size_t>(new_capacity) * sizeof(Entry*);
    Entry** table = static_cast<Entry**>(std::realloc(block, bytes));
    if (!table) return -1;
    block = table;
    capacity = new_capacity;
    Entry** heads = table + new_capacity;
    for (int i = 0; i < new_capacity; i++) heads[i] = nullptr;
    for (int i = 0; i < count; i++) {
        Entry* entry = table[i];
        std::size_t bucket = bucket_index(entry->hash, new_capacity);
        entry->succ = heads[bucket];
        heads[bucket] = entry;
    }
    return 0;
}

// Head of the bucket of `hash` in a table block.
template <class Entry>
Entry*& bucket_of(Entry** block, int capacity, std::uint64_t hash)
{
    return block[capacity + bucket_index(hash, capacity)];
}

// Puts an entry at the end of the entry array and the head of its bucket.
template <class Entry>
void insert_entry(Entry** block, int capacity, int& count, Entry* entry)
{
    Entry*& head = bucket_of(block, capacity, entry->hash);
    entry->succ = head;
    head = entry;
    block[count++] = entry;
}

// The empty numeric range of a type, and its null instance.
void reset_range(Attribute* att)
{
    if (att->type == ATT_INTEGER) {
        att->min.i = INT32_MAX;
        att->max.i = -INT32_MAX;
        att->inst.i = NULL_INTEGER;
    } else if (att->type == ATT_REAL) {
        att->min.f = FLT_MAX;
        att->max.f = -FLT_MAX;
        att->inst.f = NULL_REAL;
    } else {
        att->min.n = 0;
        att->max.n = att->valcnt - 1;
        att->inst.n = NULL_NOMINAL;
    }
}

int add_integer(Attribute* att, const char* text)
{
    int value = parse_integer(text);
    if (errno != 0) return -2;
    if (value < att->min.i) att->min.i = value;
    if (value > att->max.i) att->max.i = value;
    att->inst.i = value;
    return 0;
}

int add_real(Attribute* att, const char* text)
{
    float value = parse_real(text);
    if (errno != 0 || std::isnan(value)) return -2;
    if (value < att->min.f) att->min.f = value;
    if (value > att->max.f) att->max.f = value;
    att->inst.f = value;
    return 0;
}

// Whether n bytes at a and at b are equal; short names are compared as
// numbers.
bool same_bytes(const char* a, const char* b, std::size_t n)
{
    using name_hash_detail::load;
    using name_hash_detail::load_short;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    if (n < 8) return load_short(p, n) == load_short(q, n);
    if (n <= 16)
        return load<std::uint64_t>(p) == load<std::uint64_t>(q)
               && load<std::uint64_t>(p + n - 8) == load<std::uint64_t>(q + n - 8);
    return std::memcmp(a, b, n) == 0;
}

// A value record with its name (the first `length` characters of text)
// stored right behind it.
AttVal* make_value(const char* text, std::size_t length, std::uint64_t hash, int id)
{
    AttVal* val = static_cast<AttVal*>(std::malloc(sizeof(AttVal) + length + 1));
    if (!val) return nullptr;
    val->id = id;
    val->length = static_cast<int>(length);
    val->hash = hash;
    val->succ = nullptr;
    val->name = reinterpret_cast<char*>(val + 1);
    std::memcpy(val->name, text, length);
    val->name[length] = '\0';
    return val;
}

inline AttVal* lookup_value(const Attribute* att, const char* name, std::size_t length, std::uint64_t hash)
{
    if (att->valcap <= 0) return nullptr;
    for (AttVal* v = bucket_of(att->vals, att->valcap, hash); v; v = v->succ)
        if (v->hash == hash && static_cast<std::size_t>(v->length) == length
            && same_bytes(v->name, name, length))
            return v;
    return nullptr;
}

// Makes room for one more value (rarely needed: a call of its own).
[[gnu::noinline]] int grow_values(Attribute* att)
{
    int cap = grown_capacity(att->valcap, att->valcnt + 1, TABLE_GROWTH);
    return rebuild_table(att->vals, att->valcap, att->valcnt, cap);
}

// Adds a value that is not in the domain yet.
[[gnu::noinline]] int add_new_value(Attribute* att, const char* text, std::size_t length, std::uint64_t hash)
{
    AttVal* val = make_value(text, length, hash, att->valcnt);
    if (!val) return -1;
    insert_entry(att->vals, att->valcap, att->valcnt, val);
    att->inst.n = val->id;
    att->max.n = val->id;
    return 0;
}

// Takes an attribute out of its bucket in the set's hash index.
void unlink_from_bucket(AttributeSet* set, Attribute* att)
{
    Attribute** link = &bucket_of(set->atts, set->capacity, att->hash);
    while (*link && *link != att) link = &(*link)->succ;
    if (*link) *link = att->succ;
    att->succ = nullptr;
}

void detach(Attribute* att)
{
    att->index = -1;
    att->set = nullptr;
    att->succ = nullptr;
}

void discard_column_map(AttributeSet* set)
{
    std::free(set->colmap);
    set->colmap = nullptr;
    set->colcap = 0;
    set->colcnt = 0;
}

} // namespace

float null_real()
{
    return std::numeric_limits<float>::quiet_NaN();
}

int parse_integer(const char* text)
{
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    bool failed = errno != 0 || end == text || *end != '\0' || value <= INT32_MIN
                  || value > INT32_MAX;
    if (!failed) return static_cast<int>(value);
    if (errno == 0) errno = ERANGE;
    return NULL_INTEGER;
}

float parse_real(const char* text)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    bool failed = errno != 0 || end == text || *end != '\0' || value > FLOAT_LIMIT
                  || value < -FLOAT_LIMIT;
    if (!failed) return static_cast<float>(value);
    if (errno == 0) errno = ERANGE;
    return NULL_REAL;
}

double parse_count(const char* text)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // A number too small for a normal double (4.9e-324, 1e-400) is read as
    // the nearest double, subnormal or zero: it is finite.
    if (errno == ERANGE && std::fabs(value) <= DBL_MIN) errno = 0;
    bool failed = errno != 0 || end == text || *end != '\0' || !std::isfinite(value);
    if (!failed) return value;
    if (errno == 0) errno = ERANGE;
    return std::numeric_limits<double>::quiet_NaN();
}

// --- attributes ---

Attribute* attribute_create(const char* name, int type)
{
    Attribute* att = static_cast<Attribute*>(std::calloc(1, sizeof(Attribute)));
    if (!att) return nullptr;
    att->name = copy_name(name);
    if (!att->name) {
        std::free(att);
        return nullptr;
    }
    att->type = (type == ATT_INTEGER || type == ATT_REAL) ? type : ATT_NOMINAL;
    att->dir = DIR_IN;
    att->weight = 1.0;
    att->mark = 0;
    att->seen = 0;
    att->vals = nullptr;
    att->valcnt = 0;
    att->valcap = 0;
    reset_range(att);
    att->index = -1;
    att->hash = name_hash(att->name);
    att->set = nullptr;
    att->succ = nullptr;
    return att;
}

void attribute_delete(Attribute* att)
{
    if (!att) return;
    if (att->set) attset_remove(att->set, att->index);
    for (int i = 0; i < att->valcnt; i++) std::free(att->vals[i]);
    std::free(att->vals);
    std::free(att->name);
    std::free(att);
}

void attribute_set_type(Attribute* att, int type)
{
    att->type = (type == ATT_INTEGER || type == ATT_REAL) ? type : ATT_NOMINAL;
    reset_range(att);
}

int attribute_add_value(Attribute* att, const char* text, int fixed)
{
    if (att->type == ATT_NOMINAL) return attribute_add_field(att, text, strnlen(text, MAX_FIELD_LENGTH), fixed);
    return att->type == ATT_INTEGER ? add_integer(att, text) : add_real(att, text);
}

// The hot path of record reading: one hash, one bucket, usually one
// comparison.
int attribute_add_field(Attribute* att, const char* text, std::size_t length, int fixed)
{
    if (att->type != ATT_NOMINAL) return att->type == ATT_INTEGER ? add_integer(att, text) : add_real(att, text);
    if (length > static_cast<std::size_t>(MAX_FIELD_LENGTH)) length = MAX_FIELD_LENGTH;
    if (att->valcnt >= att->valcap && grow_values(att) < 0) return -1;
    std::uint64_t hash = name_hash_bytes(text, length);
    if (const AttVal* val = lookup_value(att, text, length, hash)) {
        att->inst.n = val->id;
        return 1;
    }
    if (fixed) return -3;
    return add_new_value(att, text, length, hash);
}

int attribute_find_value(const Attribute* att, const char* name)
{
    std::size_t length = strnlen(name, MAX_FIELD_LENGTH);
    std::uint64_t hash = name_hash_bytes(name, length);
    const AttVal* val = lookup_value(att, name, length, hash);
    return val ? val->id : -1;
}

// --- attribute sets ---

namespace {

// The edit distance of a and b (insertions, deletions, replacements and
// swaps of neighbours, letters compared without case), or limit + 1 when it
// is beyond limit. Rows of at most 64 + 1 cells: longer names are never near.
int bounded_distance(const char* a, std::size_t la, const char* b, std::size_t lb, int limit)
{
    constexpr std::size_t MAX = 64;
    if (la > MAX || lb > MAX) return limit + 1;
    if ((la > lb ? la - lb : lb - la) > static_cast<std::size_t>(limit)) return limit + 1;
    int rows[3][MAX + 1]; // row i in rows[i % 3]
    for (std::size_t j = 0; j <= lb; j++) rows[0][j] = static_cast<int>(j);
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    for (std::size_t i = 1; i <= la; i++) {
        const int* prev2 = rows[(i + 1) % 3];
        const int* prev = rows[(i + 2) % 3];
        int* cur = rows[i % 3];
        cur[0] = static_cast<int>(i);
        int best = cur[0];
        for (std::size_t j = 1; j <= lb; j++) {
            int d = prev[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1);
            if (prev[j] + 1 < d) d = prev[j] + 1;
            if (cur[j - 1] + 1 < d) d = cur[j - 1] + 1;
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]) && prev2[j - 2] + 1 < d)
                d = prev2[j - 2] + 1;
            cur[j] = d;
            if (d < best) best = d;
        }
        if (best > limit) return limit + 1;
    }
    return rows[la % 3][lb];
}

} // namespace

int attset_nearest(const AttributeSet* set, const char* name)
{
    const std::size_t length = std::strlen(name);
    int limit = static_cast<int>(length / 3);
    if (limit > 3) limit = 3;
    int best = -1, best_distance = limit + 1;
    for (int i = 0; i < set->count; i++) {
        const char* other = set->atts[i]->name;
        const std::size_t other_length = std::strlen(other);
        if (other_length == length && strcasecmp(other, name) == 0) return i;
        int d = bounded_distance(name, length, other, other_length, best_distance - 1);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best_distance <= limit ? best : -1;
}

AttributeSet* attset_create(const char* name, AttDeleteFn delete_fn)
{
    AttributeSet* set = static_cast<AttributeSet*>(std::calloc(1, sizeof(AttributeSet)));
    if (!set) return nullptr;
    set->name = copy_name(name ? name : "");
    if (!set->name) {
        std::free(set);
        return nullptr;
    }
    set->atts = nullptr;
    set->count = 0;
    set->capacity = 0;
    set->delete_fn = delete_fn;
    set->record_weight = 1.0;
    set->colmap = nullptr;
    set->colcap = 0;
    set->colcnt = 0;
    set->error_code = ERR_NONE;
    set->error_text = "";
    set->reader = nullptr;
    return set;
}

void attset_delete(AttributeSet* set)
{
    if (!set) return;
    attset_remove(set, -1);
    discard_column_map(set);
    std::free(set->name);
    std::free(set);
}

int attset_add(AttributeSet* set, Attribute* att)
{
    if (set->capacity > 0) {
        for (const Attribute* a = bucket_of(set->atts, set->capacity, att->hash); a; a = a->succ)
            if (a->hash == att->hash && std::strcmp(a->name, att->name) == 0) return 1;
    }
    int cap = grown_capacity(set->capacity, set->count + 1, TABLE_GROWTH);
    if (cap != set->capacity && rebuild_table(set->atts, set->capacity, set->count, cap) < 0)
        return -1;
    if (att->set) attset_remove(att->set, att->index);
    att->index = set->count;
    att->set = set;
    insert_entry(set->atts, set->capacity, set->count, att);
    return 0;
}

// Removes every attribute, last to first, and hands each to delete_fn.
static void remove_all(AttributeSet* set)
{
    while (set->count > 0) {
        Attribute* att = set->atts[--set->count];
        detach(att);
        if (set->delete_fn) set->delete_fn(att);
    }
    std::free(set->atts);
    set->atts = nullptr;
    set->capacity = 0;
    discard_column_map(set);
}

Attribute* attset_remove(AttributeSet* set, int index)
{
    if (index < 0) {
        remove_all(set);
        return nullptr;
    }
    if (index >= set->count) return nullptr;
    Attribute* att = set->atts[index];
    unlink_from_bucket(set, att);
    for (int i = index + 1; i < set->count; i++) {
        set->atts[i - 1] = set->atts[i];
        set->atts[i - 1]->index = i - 1;
    }
    set->count--;
    // A failed shrink keeps the larger (still consistent) table.
    int cap = shrunk_capacity(set->capacity, set->count, TABLE_GROWTH);
    if (cap != set->capacity) rebuild_table(set->atts, set->capacity, set->count, cap);
    discard_column_map(set);
    detach(att);
    return att;
}

int attset_find(const AttributeSet* set, const char* name)
{
    if (set->count <= 0 || set->capacity <= 0) return -1;
    std::uint64_t hash = name_hash(name);
    for (const Attribute* a = bucket_of(set->atts, set->capacity, hash); a; a = a->succ)
        if (a->hash == hash && names_match(a->name, name)) return a->index;
    return -1;
}

void attset_mark_all(AttributeSet* set, int value)
{
    for (int i = 0; i < set->count; i++) set->atts[i]->mark = value;
}
