// Count tables of shards: distinct records in the order of their first
// occurrence with their summed weights, in a form the cluster glue checks.
#include "modelkit/counttable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The bytes the count table is written with, chosen from the reader's classes.
struct CountChars {
    int rsep = -1;        // record separator
    int fsep = -1;        // field separator
    int null_char = -1;   // written for an unknown value; -1: the empty field
    int blank = -1;       // put before a first field that starts a comment
    bool fsep_blank = false;
    int quote = 0;        // the reader's quote character, or 0
    const int* classes = nullptr;
};

// The first byte, preferring `first`, that has every bit of `with` and none of `without`.
int pick(const int* classes, int first, int with, int without)
{
    auto fits = [&](int c) { return (classes[c] & with) == with && (classes[c] & without) == 0; };
    if (first >= 0 && fits(first)) return first;
    for (int c = 1; c < 256; c++)
        if (fits(c)) return c;
    return -1;
}

CountChars choose_chars(const TableReader* reader)
{
    CountChars cc;
    const int* cl = reader->classes;
    cc.classes = cl;
    cc.rsep = pick(cl, '\n', CHAR_RECORD_SEP, CHAR_FIELD_SEP | CHAR_BLANK);
    if (cc.rsep < 0) cc.rsep = pick(cl, '\n', CHAR_RECORD_SEP, CHAR_FIELD_SEP);
    cc.fsep = pick(cl, ',', CHAR_FIELD_SEP, CHAR_RECORD_SEP | CHAR_BLANK);
    if (cc.fsep < 0) cc.fsep = pick(cl, '\t', CHAR_FIELD_SEP, CHAR_RECORD_SEP);
    cc.fsep_blank = cc.fsep >= 0 && (cl[cc.fsep] & CHAR_BLANK);
    cc.null_char = pick(cl, '?', CHAR_NULL, CHAR_RECORD_SEP | CHAR_FIELD_SEP | CHAR_BLANK);
    // Blanks are skipped before a field's first character, even field separators.
    cc.blank = pick(cl, ' ', CHAR_BLANK, CHAR_RECORD_SEP);
    cc.quote = reader->quote;
    return cc;
}

// Whether the reader gives `text` back unchanged as one field of a record
// that is not its first, written as it is.
bool reads_back(const CountChars& cc, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n == 0 || n > static_cast<std::size_t>(MAX_FIELD_LENGTH)) return false;
    if (cc.quote && static_cast<unsigned char>(text[0]) == cc.quote) return false;
    bool all_null = true;
    for (std::size_t i = 0; i < n; i++) {
        int c = static_cast<unsigned char>(text[i]);
        if (cc.classes[c] & (CHAR_RECORD_SEP | CHAR_FIELD_SEP)) return false;
        if (!(cc.classes[c] & CHAR_NULL)) all_null = false;
    }
    auto blank = [&](char ch) { return cc.classes[static_cast<unsigned char>(ch)] & CHAR_BLANK; };
    return !all_null && !blank(text[0]) && !blank(text[n - 1]);
}

// Whether `text` reads back when written in quotes: anything but a text
// of null characters only (and at most MAX_FIELD_LENGTH characters).
bool reads_back_quoted(const CountChars& cc, const char* text)
{
    std::size_t n = std::strlen(text);
    if (!cc.quote || n == 0 || n > static_cast<std::size_t>(MAX_FIELD_LENGTH)) return false;
    for (std::size_t i = 0; i < n; i++)
        if (!(cc.classes[static_cast<unsigned char>(text[i])] & CHAR_NULL)) return true;
    return false;
}

// Builds the records of a count table: fields joined by the field
// separator, records ended by the record separator.
class Writer {
public:
    Writer(const CountChars& cc, char* what, std::size_t size) : cc_(cc), what_(what), size_(size) {}

    // Appends one field; the first of its record gets a blank before a
    // comment character, a text the reader would change is quoted when the
    // reader quotes. Unknown values are given as null.
    int field(const char* text, bool first)
    {
        if (!first) text_ += static_cast<char>(cc_.fsep);
        if (!text) {
            if (cc_.null_char >= 0) text_ += static_cast<char>(cc_.null_char);
            else if (cc_.fsep_blank) return unwritable("(unknown value)");
            return 0;
        }
        if (!reads_back(cc_, text)) return quoted(text);
        if (first && (cc_.classes[static_cast<unsigned char>(text[0])] & CHAR_COMMENT)) {
            if (cc_.blank < 0) return quoted(text);
            text_ += static_cast<char>(cc_.blank);
        }
        text_ += text;
        return 0;
    }

    void end_record() { text_ += static_cast<char>(cc_.rsep); }
    const std::string& text() const { return text_; }

private:
    int quoted(const char* text)
    {
        if (!reads_back_quoted(cc_, text)) return unwritable(text);
        const char q = static_cast<char>(cc_.quote);
        text_ += q;
        for (const char* p = text; *p; p++) {
            if (*p == q) text_ += q;
            text_ += *p;
        }
        text_ += q;
        return 0;
    }

    int unwritable(const char* text)
    {
        if (what_ && size_ > 0) {
            std::strncpy(what_, text, size_ - 1);
            what_[size_ - 1] = '\0';
        }
        return CNT_UNWRITABLE;
    }

    const CountChars& cc_;
    char* what_;
    std::size_t size_;
    std::string text_;
};

// Text of the value of attribute `att` in a tuple cell; null for unknown.
const char* value_text(const Attribute* att, AttValue v, char* buf, std::size_t size)
{
    if (att_value_is_null(att->type, v)) return nullptr;
    if (att->type == ATT_NOMINAL) return v.n < att->valcnt ? attribute_value_name(att, v.n) : nullptr;
    if (att->type == ATT_INTEGER) std::snprintf(buf, size, "%d", static_cast<int>(v.i));
    else std::snprintf(buf, size, "%.9g", static_cast<double>(v.f));
    return buf;
}

// One distinct record: its first occurrence and its summed weight.
struct Distinct {
    int first;
    double weight;
};

// The distinct records in the order of their first occurrence: equal
// tuples are found through their hashes, and each weight is added in the
// order of the records.
std::vector<Distinct> distinct_records(const TupleTable* table)
{
    int n = table_count(table);
    std::vector<Distinct> groups;
    std::vector<int> chain; // next group of the same hash, or -1
    std::unordered_map<std::uint64_t, int> first_of_hash;
    first_of_hash.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        const Tuple* t = table_tuple(table, i);
        auto [it, added] = first_of_hash.try_emplace(tuple_hash(t), static_cast<int>(groups.size()));
        int g = it->second;
        if (!added) {
            while (tuple_compare(t, table_tuple(table, groups[static_cast<std::size_t>(g)].first)) != 0) {
                int next = chain[static_cast<std::size_t>(g)];
                if (next < 0) {
                    next = static_cast<int>(groups.size());
                    chain[static_cast<std::size_t>(g)] = next;
                    groups.push_back({i, 0.0});
                    chain.push_back(-1);
                    g = next;
                    break;
                }
                g = next;
            }
        } else {
            groups.push_back({i, 0.0});
            chain.push_back(-1);
        }
        groups[static_cast<std::size_t>(g)].weight += t->weight;
    }
    return groups;
}

// Every record as it is, in the order of the table.
std::vector<Distinct> every_record(const TupleTable* table)
{
    std::vector<Distinct> records(static_cast<std::size_t>(table_count(table)));
    for (std::size_t i = 0; i < records.size(); i++)
        records[i] = {static_cast<int>(i), table_tuple(table, static_cast<int>(i))->weight};
    return records;
}

// The attribute indexes of the columns, in column order.
std::vector<int> column_attributes(const AttributeSet* set)
{
    std::vector<int> cols;
    if (set->colmap && set->colcnt > 0) {
        for (int c = 0; c < set->colcnt; c++)
            if (set->colmap[c] >= 0) cols.push_back(set->colmap[c]);
    } else {
        for (int a = 0; a < attset_count(set); a++) cols.push_back(a);
    }
    return cols;
}

// The name of the weight column: a plain word the reader keeps.
const char* weight_name(const CountChars& cc)
{
    static const char* const names[] = {"weight", "w", "n", "0", "1"};
    for (const char* name : names)
        if (reads_back(cc, name)) return name;
    return nullptr;
}

int write_all(const TupleTable* table, const TableReader* reader, std::FILE* out, char* what,
              std::size_t size, bool merge)
{
    CountChars cc = choose_chars(reader);
    if (cc.rsep < 0 || cc.fsep < 0) {
        if (what && size > 0) std::snprintf(what, size, "%s", "(no record or field separator)");
        return CNT_UNWRITABLE;
    }
    const AttributeSet* set = table->set;
    std::vector<int> cols = column_attributes(set);
    Writer header(cc, what, size);
    int r = 0;
    for (std::size_t c = 0; c < cols.size() && r == 0; c++)
        r = header.field(attset_att(set, cols[c])->name, c == 0);
    const char* wname = weight_name(cc);
    if (r == 0) r = header.field(wname ? wname : "weight", cols.empty());
    header.end_record();
    std::vector<Distinct> groups = merge ? distinct_records(table) : every_record(table);
    Writer records(cc, what, size);
    double total = 0.0;
    char buf[64];
    char num[64];
    for (std::size_t g = 0; g < groups.size() && r == 0; g++) {
        const Tuple* t = table_tuple(table, groups[g].first);
        for (std::size_t c = 0; c < cols.size() && r == 0; c++) {
            const Attribute* att = attset_att(set, cols[c]);
            r = records.field(value_text(att, t->values[cols[c]], buf, sizeof buf), c == 0);
        }
        std::snprintf(num, sizeof num, "%.17g", groups[g].weight);
        if (r == 0) r = records.field(num, cols.empty());
        records.end_record();
        total += groups[g].weight;
    }
    if (r != 0) return r;
    const std::string& h = header.text();
    const std::string& body = records.text();
    if (std::fprintf(out, "%s %d %d %d %zu %zu %.17g %zu %zu\n", COUNTS_MAGIC, COUNTS_VERSION, cc.rsep,
                     cc.fsep, cols.size(), groups.size(), total, h.size(), body.size()) < 0
        || std::fwrite(h.data(), 1, h.size(), out) != h.size()
        || std::fwrite(body.data(), 1, body.size(), out) != body.size())
        return ERR_WRITE;
    return 0;
}

} // namespace

int table_write_counts(const TupleTable* table, const TableReader* reader, std::FILE* out,
                       char* what, std::size_t size, bool merge)
{
    return no_memory_status([&] { return write_all(table, reader, out, what, size, merge); });
}
