// Attributes and attribute sets: typed attributes with value domains and a
// current instance; reading table records into them; domain statements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modelkit/errcodes.h"
#include "modelkit/namehash.h"
#include "modelkit/scanner.h"
#include "modelkit/tablereader.h"

// Attribute types.
constexpr int ATT_NOMINAL = 1;
constexpr int ATT_INTEGER = 4;
constexpr int ATT_REAL = 8;

// Directions (roles) an attribute may be given by a domain statement.
constexpr int DIR_NONE = 0;
constexpr int DIR_ID = 1;
constexpr int DIR_IN = 2;
constexpr int DIR_OUT = 4;

// A value cell: a nominal value id, an integer or a single-precision real.
union AttValue {
    std::int32_t n; // nominal value id
    std::int32_t i; // integer
    float f;        // real
};

constexpr std::int32_t NULL_NOMINAL = -1;
constexpr std::int32_t NULL_INTEGER = INT32_MIN;
float null_real(); // a quiet NaN (NULL_REAL)
#define NULL_REAL (null_real())

// One named value of a nominal attribute. The name is stored in the same
// allocation, right behind the record.
struct AttVal {
    int id;
    int length;   // of the name
    std::uint64_t hash;
    AttVal* succ; // next value of the same bucket
    char* name;
};

struct AttributeSet;

struct Attribute {
    char* name;        // at most MAX_FIELD_LENGTH characters
    int type;          // ATT_NOMINAL, ATT_INTEGER or ATT_REAL
    int dir;           // DIR_IN at creation
    double weight;     // 1.0 at creation
    int mark;          // 0 at creation
    int seen;          // scratch flag of header reading
    AttVal** vals;     // one block of 2 x valcap links: entries, then bucket heads
    int valcnt;        // number of values (nominal only)
    int valcap;        // capacity of the value table
    AttValue min, max; // range (numeric) or 0 .. highest id (nominal)
    AttValue inst;     // current instance
    int index;         // position in the owning set; -1 while in none
    std::uint64_t hash;// name_hash of the name
    AttributeSet* set; // owning set or null
    Attribute* succ;   // next attribute of the same bucket of the owning set
};

using AttDeleteFn = void (*)(Attribute*);

struct AttributeSet {
    char* name;
    Attribute** atts;  // one block of 2 x capacity links: entries, then bucket heads
    int count;
    int capacity;
    AttDeleteFn delete_fn;
    double record_weight; // weight of the record read last; 1.0 at creation
    int* colmap;       // column map of the last header
    int colcap;        // capacity of the column map
    int colcnt;        // column count of the last header (without a weight column)
    int error_code;    // state of the last record read, for attset_error_message
    const char* error_text;
    TableReader* reader;
    Attribute* error_att; // the attribute of the field whose value was invalid, or null
    int header_quoted; // a field of the last header began with a double quote (as
                       // it is in a CSV file read without its quotes removed)
    Attribute* near_att;   // an attribute the last header gave no column, and
    char near_column[68];  // the ignored header field nearest to its name
    // Which columns a header record makes read (the programs' --columns and
    // --ignore): a column whose name the filter refuses is ignored as if
    // the set did not know it. Null: every column is read.
    bool (*column_filter)(const void* context, const char* name);
    const void* column_context;
};

// --- attributes ---
Attribute* attribute_create(const char* name, int type);
void attribute_delete(Attribute* att);
int attribute_add_value(Attribute* att, const char* text, int fixed);
// attribute_add_value for a text whose length is known: text[length] is its
// terminator and no terminator comes before it.
int attribute_add_field(Attribute* att, const char* text, std::size_t length, int fixed);
int attribute_find_value(const Attribute* att, const char* name);
// Gives an attribute without values another type: empties its range (the
// numeric types) and makes its instance the null value of the new type.
void attribute_set_type(Attribute* att, int type);
inline int attribute_value_count(const Attribute* att) { return att->valcnt; }
inline const char* attribute_value_name(const Attribute* att, int id) { return att->vals[id]->name; }
// Whether a value cell holds the null value of the given type.
inline bool att_value_is_null(int type, AttValue v)
{
    if (type == ATT_REAL) return v.f != v.f;
    if (type == ATT_INTEGER) return v.i == NULL_INTEGER;
    return v.n < 0;
}

// --- attribute sets ---
AttributeSet* attset_create(const char* name, AttDeleteFn delete_fn);
void attset_delete(AttributeSet* set); // removes (and deletes) all attributes, frees the set
int attset_add(AttributeSet* set, Attribute* att);
Attribute* attset_remove(AttributeSet* set, int index);
int attset_find(const AttributeSet* set, const char* name);
// The attribute whose name is nearest to a name that is none of the set's,
// for a message's "did you mean": the same but for letter case, or else
// the fewest letters inserted, deleted, replaced or swapped, at most one
// per three letters of the name (and at most 3); the first of equals. Its
// index, or -1 for none so near.
int attset_nearest(const AttributeSet* set, const char* name);
void attset_mark_all(AttributeSet* set, int value);
inline int attset_count(const AttributeSet* set) { return set->count; }
inline Attribute* attset_att(const AttributeSet* set, int index) { return set->atts[index]; }

int parse_integer(const char* text);
float parse_real(const char* text);
// A weight or count: the text converted to a double; it fails (result NaN,
// errno set) unless the whole text is a number within the finite double
// range, so "inf" and "nan" fail and 1e39 does not; a number below the
// normal range (4.9e-324) is read as the nearest double.
double parse_count(const char* text);

// --- reading table records ---
constexpr int READ_HEADER = 0x0001;
constexpr int READ_DEFAULT_HEADER = 0x0002;
constexpr int READ_KNOWN_ONLY = 0x0004;
constexpr int READ_FIXED_VALUES = 0x0008;
constexpr int READ_RANGE = 0x0010;
constexpr int READ_MARKED_ONLY = 0x0020;
constexpr int READ_FIRST_ONLY = 0x0040;
constexpr int READ_NO_NULLS = 0x0100;
constexpr int READ_SKIP_UNNAMED = 0x0200; // a header field without a name makes its column ignored
constexpr int READ_WEIGHT = 0x1000;
constexpr int READ_NONNEG_WEIGHT = 0x2000;

// Result codes of record reading: ERR_DUPLICATE_ATTRIBUTE .. ERR_UNKNOWN_WEIGHT (errcodes.h).
// attset_read_record's result when the table has ended before a record (a
// local result, see errcodes.h).
constexpr int READ_END = 1;
static_assert(err_local_code(READ_END), "the end of a table must not be taken for an error code");

constexpr std::size_t ATTSET_MESSAGE_SIZE = 2112;

int attset_read_record(AttributeSet* set, TableReader* reader, int mode, int first, int count);
// Formats the message of the last record read into buffer (or an internal
// buffer of ATTSET_MESSAGE_SIZE characters when buffer is null).
const char* attset_error_message(AttributeSet* set, char* buffer, std::size_t size);

// --- domain descriptions ---
// Result codes of domain statements: DOM_* (errcodes.h).

int attset_parse(AttributeSet* set, Scanner* scn, int types, int require);
int parse_domains(AttributeSet* set, Scanner* scn, int types);
