// Reading table records into an attribute set: a header record decides which
// field feeds which attribute (the column map); data records store one value
// per field into the attributes' instances, optionally followed by a weight.
// Errors are kept in the set and formatted with their file position on request.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modelkit/attset.h"
#include "modelkit/capacity.h"
#include "modelkit/safetext.h"

namespace {

constexpr GrowthRule COLMAP_GROWTH = growth_by(16);

// The text of a record reading result (errcodes.h; "#" asks for the
// position): the general codes up to ERR_STDIN_TWICE and the record codes;
// any other failure reads as unknown.
const char* record_text(int code)
{
    if (code >= 0) return err_text(ERR_NONE);
    bool own = code >= ERR_STDIN_TWICE || (code <= ERR_DUPLICATE_ATTRIBUTE && code >= ERR_INEXACT_WEIGHT);
    return err_text(own ? code : ERR_UNKNOWN);
}

char message_buffer[ATTSET_MESSAGE_SIZE];

// The attributes a call reads: indexes in [first, end), marks honoured or not.
struct Range {
    int first;
    int end;
    bool marked_only;
};

Range make_range(const AttributeSet* set, int mode, int first, int count)
{
    Range range{0, set->count, (mode & READ_MARKED_ONLY) != 0};
    if (mode & READ_RANGE) {
        range.first = (first < 0) ? 0 : (first > set->count ? set->count : first);
        int left = set->count - range.first;
        range.end = range.first + ((count < 0) ? 0 : (count < left ? count : left));
    }
    return range;
}

bool in_range(const Range& range, int index)
{
    return index >= range.first && index < range.end;
}

// Whether a data field feeds the attribute of this index.
bool is_read(const AttributeSet* set, const Range& range, int index)
{
    if (index < 0 || !in_range(range, index)) return false;
    return !range.marked_only || set->atts[index]->mark >= 0;
}

int fail(AttributeSet* set, int code, const char* text = "")
{
    set->error_code = code;
    set->error_text = text;
    return code;
}

// A field that is no valid value of its attribute (or memory exhausted).
int fail_value(AttributeSet* set, int code, Attribute* att)
{
    if (code == ERR_INVALID_VALUE) set->error_att = att;
    return fail(set, code);
}

void discard_column_map(AttributeSet* set)
{
    std::free(set->colmap);
    set->colmap = nullptr;
    set->colcap = 0;
    set->colcnt = 0;
}

// Reads the next field; a read error of the reader becomes ERR_READ, a
// quoted field whose quotes the end of the file left open ERR_OPEN_QUOTE.
int next_field(TableReader* reader, int* result)
{
    *result = reader_read_field(reader);
    if (*result == FIELD_ERROR) return ERR_READ;
    return (*result == FIELD_LAST && reader->open_quote) ? ERR_OPEN_QUOTE : ERR_NONE;
}

// Whether the current field holds a zero byte: such a field is an invalid
// value (or name), not the shorter text before the zero.
bool has_zero_byte(const TableReader* reader)
{
    return std::memchr(reader->field, '\0', reader->field_length) != nullptr;
}

// Stores the current field of the reader into an attribute's instance.
// `ended` tells that the table ended instead of delivering a field.
int store_field(Attribute* att, const TableReader* reader, int mode, bool ended)
{
    if (!ended && has_zero_byte(reader)) return ERR_INVALID_VALUE;
    if (ended || reader->field_length == 0) {
        if (mode & READ_NO_NULLS) return ERR_INVALID_VALUE;
        if (att->type == ATT_INTEGER) att->inst.i = NULL_INTEGER;
        else if (att->type == ATT_REAL) att->inst.f = NULL_REAL;
        else att->inst.n = NULL_NOMINAL;
        return ERR_NONE;
    }
    int r = attribute_add_field(att, reader->field, reader->field_length, (mode & READ_FIXED_VALUES) != 0);
    if (r == -1) return ERR_NO_MEMORY;
    return (r < -1) ? ERR_INVALID_VALUE : ERR_NONE;
}

// Converts the current field as a record weight: ERR_UNKNOWN_WEIGHT for an
// empty field (or one of null characters or a null word), ERR_INVALID_VALUE
// for one that is no number or not allowed.
int parse_weight(const TableReader* reader, int mode, double* weight)
{
    if (reader->field_length == 0) return ERR_UNKNOWN_WEIGHT;
    if (has_zero_byte(reader)) return ERR_INVALID_VALUE;
    double w = parse_count(reader->field);
    if (errno != 0) return ERR_INVALID_VALUE;
    if ((mode & READ_NONNEG_WEIGHT) && w < 0) return ERR_INVALID_VALUE;
    *weight = w;
    return ERR_NONE;
}

// Makes room for one more entry behind the `used` entries of the column map.
int grow_column_map(AttributeSet* set, int used)
{
    int cap = grown_capacity(set->colcap, static_cast<long long>(used) + 1, COLMAP_GROWTH);
    if (cap == set->colcap) return ERR_NONE;
    if (cap < 0) return ERR_NO_MEMORY;
    int* map = static_cast<int*>(std::realloc(set->colmap, static_cast<std::size_t>(cap) * sizeof(int)));
    if (!map) return ERR_NO_MEMORY;
    set->colmap = map;
    set->colcap = cap;
    return ERR_NONE;
}

// What header_column returns when memory is exhausted: -1 (ERR_NO_MEMORY)
// is an ignored column there.
constexpr int NO_ROOM_FOR_COLUMN = -1000;

// The attribute index a header column feeds, or -1 for an ignored column;
// ERR_DUPLICATE_ATTRIBUTE for a duplicate name, NO_ROOM_FOR_COLUMN when
// memory is exhausted.
int header_column(AttributeSet* set, const Range& range, int mode, const char* name)
{
    if (set->column_filter && !set->column_filter(set->column_context, name)) return -1;
    int index = attset_find(set, name);
    if (index < 0) {
        if (mode & READ_KNOWN_ONLY) return -1;
        Attribute* att = attribute_create(name, ATT_NOMINAL);
        if (!att) return NO_ROOM_FOR_COLUMN;
        if (attset_add(set, att) != 0) {
            attribute_delete(att);
            return NO_ROOM_FOR_COLUMN;
        }
        att->seen = 1;
        return att->index;
    }
    Attribute* att = set->atts[index];
    if (att->seen) return ERR_DUPLICATE_ATTRIBUTE;
    if (!in_range(range, index)) return -1;
    if (range.marked_only && att->mark < 0) return -1;
    att->seen = 1;
    return index;
}

// The most ignored header fields whose nearest attribute name is looked up
// (each look-up reads every name of the set).
constexpr int MAX_NEAR_LOOKUPS = 20;

// An ignored header field whose name is near an attribute's (not one that
// another column feeds): kept for the message of that attribute's missing
// column. The field is no attribute's name (it was ignored).
void note_near_column(AttributeSet* set, const char* field, std::size_t length)
{
    // A field in double quotes gets the hint of CSV files instead.
    if (length >= sizeof set->near_column || field[0] == '"') return;
    int near = attset_nearest(set, field);
    if (near < 0 || set->atts[near]->seen) return;
    set->near_att = set->atts[near];
    std::memcpy(set->near_column, field, length + 1);
}

// Every attribute of the range must have had its column, except that with
// marks an unmarked one (mark 0) is excluded from then on.
int check_complete(AttributeSet* set, const Range& range)
{
    for (int i = range.first; i < range.end; i++) {
        Attribute* att = set->atts[i];
        if (att->seen) continue;
        if (!range.marked_only || att->mark > 0) return fail(set, ERR_MISSING_ATTRIBUTE, att->name);
        if (att->mark == 0) att->mark = -1;
    }
    return ERR_NONE;
}

// A header record; with READ_DEFAULT_HEADER the record is the first data
// record, its columns are the attributes named "1", "2", ... and, with
// READ_WEIGHT, its last field is its weight.
int read_header(AttributeSet* set, TableReader* reader, int mode, const Range& range)
{
    const bool by_number = (mode & READ_DEFAULT_HEADER) != 0;
    for (int i = 0; i < set->count; i++) set->atts[i]->seen = 0;
    set->colcnt = 0;
    set->header_quoted = 0;
    set->near_att = nullptr;
    int looked_up = 0; // ignored fields whose nearest attribute was looked up
    if (by_number) set->record_weight = 1.0;
    int i = 0, r;
    if (int e = next_field(reader, &r); e < 0) return fail(set, e);
    const bool empty_table = (r == FIELD_EOF);
    while (r != FIELD_EOF) {
        const bool unnamed = !by_number && reader->field_length == 0;
        if (unnamed) {
            if (i == 0 && r == FIELD_LAST) break;
            if (!(mode & READ_SKIP_UNNAMED)) return fail(set, ERR_EMPTY_FIELD);
        }
        if ((mode & READ_WEIGHT) && r == FIELD_LAST) {
            if (by_number) {
                double w;
                if (int e = parse_weight(reader, mode, &w); e < 0) return fail(set, e);
                set->record_weight = w;
            }
            break;
        }
        if (grow_column_map(set, i) < 0) return fail(set, ERR_NO_MEMORY);
        i++;
        char number[16];
        const char* name = reader->field;
        if (by_number) {
            std::snprintf(number, sizeof number, "%d", i);
            name = number;
        }
        if (!by_number && reader->field_length > 0 && reader->field[0] == '"') set->header_quoted = 1;
        if (!by_number && has_zero_byte(reader)) return fail(set, ERR_INVALID_VALUE);
        int index = unnamed ? -1 : header_column(set, range, mode, name);
        if (index == NO_ROOM_FOR_COLUMN) return fail(set, ERR_NO_MEMORY);
        if (index < -1) return fail(set, index, index == ERR_DUPLICATE_ATTRIBUTE ? reader->field : "");
        set->colmap[i - 1] = index;
        // A column the filter left out (--columns, --ignore) was left out on purpose.
        const bool chosen_out = set->column_filter && !set->column_filter(set->column_context, name);
        if (index < 0 && !unnamed && !chosen_out && !set->near_att && looked_up < MAX_NEAR_LOOKUPS) {
            looked_up++;
            note_near_column(set, name, reader->field_length);
        }
        if (by_number && index >= 0) {
            int s = store_field(set->atts[index], reader, mode, false);
            if (s < 0) return fail_value(set, s, set->atts[index]);
        }
        if (r == FIELD_LAST) break;
        if (int e = next_field(reader, &r); e < 0) return fail(set, e);
    }
    if (check_complete(set, range) < 0) return set->error_code;
    set->colcnt = i;
    // An empty table read with default header has no first record.
    return (by_number && empty_table) ? READ_END : ERR_NONE;
}

int read_weight(AttributeSet* set, TableReader* reader, int mode, int* r)
{
    if (!(mode & READ_WEIGHT)) {
        set->record_weight = 1.0;
        return ERR_NONE;
    }
    if (*r != FIELD_MORE) return fail(set, ERR_FIELD_COUNT);
    if (int e = next_field(reader, r); e < 0) return fail(set, e);
    double w;
    if (int e = parse_weight(reader, mode, &w); e < 0) return fail(set, e);
    set->record_weight = w;
    return ERR_NONE;
}

// A data record: field k feeds the attribute of column k.
int read_data(AttributeSet* set, TableReader* reader, int mode, const Range& range)
{
    const bool mapped = set->colmap && set->colcnt > 0;
    const int expected = mapped ? set->colcnt : set->count;
    int r;
    if (expected == 0) {
        if (int e = next_field(reader, &r); e < 0) return fail(set, e);
        return (r == FIELD_EOF) ? fail(set, READ_END) : fail(set, ERR_FIELD_COUNT);
    }
    int k = 0;
    do {
        if (int e = next_field(reader, &r); e < 0) return fail(set, e);
        if (r == FIELD_EOF && k == 0) return fail(set, READ_END);
        int index = mapped ? set->colmap[k] : k;
        if (is_read(set, range, index)) {
            int s = store_field(set->atts[index], reader, mode, r == FIELD_EOF);
            if (s < 0) return fail_value(set, s, set->atts[index]);
        }
        k++;
    } while (k < expected && r == FIELD_MORE);
    if (read_weight(set, reader, mode, &r) < 0) return set->error_code;
    if (k == expected && (r == FIELD_LAST || r == FIELD_EOF)) return ERR_NONE;
    return fail(set, ERR_FIELD_COUNT);
}

// The reader's record number of the current field: right after FIELD_LAST
// the reader already counts the next record.
std::size_t current_record(const TableReader* reader)
{
    std::size_t record = reader->record_number;
    if (reader->last_result == FIELD_LAST && record > 0) record--;
    return record;
}

// The most declared values an invalid value's message lists.
constexpr int LISTED_VALUES = 10;

// "invalid value 'v' for attribute A (declared: a1, a2)" for a field that is
// no value of att (value: the field, escaped), into buffer; the names are
// escaped, the list cut short where the buffer ends.
void invalid_value_message(const Attribute* att, const char* value, char* buffer, std::size_t size)
{
    char name[ATTSET_MESSAGE_SIZE];
    safe_text_copy(name, sizeof name, att->name, std::strlen(att->name));
    int n = std::snprintf(buffer, size, "invalid value '%s' for attribute %s (declared: ", value, name);
    std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
    auto add = [&](const char* text) {
        if (len + 1 >= size) return;
        int k = std::snprintf(buffer + len, size - len, "%s", text);
        len = (k < 0) ? len : (len + static_cast<std::size_t>(k) < size ? len + static_cast<std::size_t>(k) : size - 1);
    };
    if (att->type == ATT_INTEGER) {
        add("integers");
    } else if (att->type == ATT_REAL) {
        add("real numbers");
    } else if (att->valcnt == 0) {
        add("no values");
    } else {
        for (int i = 0; i < att->valcnt && i < LISTED_VALUES; i++) {
            const AttVal* v = att->vals[i];
            safe_text_copy(name, sizeof name, v->name, static_cast<std::size_t>(v->length));
            if (i > 0) add(", ");
            add(name);
        }
        if (att->valcnt > LISTED_VALUES) {
            char more[48];
            std::snprintf(more, sizeof more, ", ... (%d values)", att->valcnt);
            add(more);
        }
    }
    add(")");
}

} // namespace

int attset_read_record(AttributeSet* set, TableReader* reader, int mode, int first, int count)
{
    set->reader = reader;
    set->error_code = ERR_NONE;
    set->error_text = "";
    set->error_att = nullptr;
    if (!reader) {
        discard_column_map(set);
        return ERR_NONE;
    }
    Range range = make_range(set, mode, first, count);
    if (mode & (READ_HEADER | READ_DEFAULT_HEADER)) return read_header(set, reader, mode, range);
    return read_data(set, reader, mode, range);
}

const char* attset_error_message(AttributeSet* set, char* buffer, std::size_t size)
{
    if (!buffer) {
        buffer = message_buffer;
        size = sizeof message_buffer;
    }
    if (size == 0) return buffer;
    buffer[0] = '\0';
    int code = set->error_code;
    const char* text = record_text(code);
    const TableReader* reader = set->reader;
    const char* file = (reader && reader->name) ? reader->name : "<unknown>";
    // The file name and the text the message shows are input: escaped.
    char safe_file[ATTSET_MESSAGE_SIZE];
    safe_text_copy(safe_file, sizeof safe_file, file, std::strlen(file));
    std::size_t len = 0;
    if (text[0] == '#') {
        text++;
        std::size_t record = reader ? current_record(reader) : 0;
        std::size_t field = reader ? reader->field_number : 0;
        int n = std::snprintf(buffer, size, "%s:%zu(%zu): ", safe_file, record, field);
        len = (n < 0) ? 0 : static_cast<std::size_t>(n);
        if (len >= size) return buffer; // the prefix alone fills the buffer
    }
    // The argument gets the room the text leaves, so that no escape is cut.
    std::size_t fixed = std::strlen(text) - (std::strstr(text, "%s") ? 2 : 0);
    std::size_t room = size - len > fixed ? size - len - fixed : 1;
    if (room > ATTSET_MESSAGE_SIZE) room = ATTSET_MESSAGE_SIZE;
    char arg[ATTSET_MESSAGE_SIZE];
    const char* source = "";
    std::size_t source_length = 0;
    if (code == ERR_MISSING_ATTRIBUTE) {
        source = set->error_text ? set->error_text : "";
        source_length = std::strlen(source);
    } else if (code == ERR_READ) {
        source = file;
        source_length = std::strlen(file);
    } else if (reader) {
        source = reader->field;
        source_length = reader->field_length;
    }
    safe_text_copy(arg, room, source, source_length);
    if (code == ERR_INVALID_VALUE && set->error_att) {
        invalid_value_message(set->error_att, arg, buffer + len, size - len);
        return buffer;
    }
    int n = std::snprintf(buffer + len, size - len, text, arg);
    std::size_t at = len + (n < 0 ? 0 : static_cast<std::size_t>(n));
    if (code == ERR_MISSING_ATTRIBUTE && set->near_att && set->error_text == set->near_att->name && at < size) {
        char column[4 * sizeof set->near_column];
        safe_text_copy(column, sizeof column, set->near_column, std::strlen(set->near_column));
        std::snprintf(buffer + at, size - at, " (is it the column '%s'?)", column);
    }
    return buffer;
}
