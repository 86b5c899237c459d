// Result output in TSV and JSON lines: field separators, number texts and
// string escaping.
#include "modelkit/output.h"
#include "modelkit/safetext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// Starts a field: the separator before it and, in JSON, its key.
void field_start(OutRecord* rec, const char* key)
{
    // The count of fields decides the separator: with fields at 0 the key "a" gives "a":, and the
    // next key "b" gives ,"b":.
    if (rec->format == OUT_JSON) {
        std::fputs(rec->fields ? ",\"" : "\"", rec->file);
        std::fputs(key, rec->file); // keys are the programs' own plain names
        std::fputs("\":", rec->file);
    } else if (rec->fields) {
        std::fputc('\t', rec->file);
    }
    // Counted after the separator is chosen, so the first field gets none. Every field writer
    // comes through here once before it writes its value.
    rec->fields++;
}

// The characters of a JSON string, without its quotes.
void json_chars(std::FILE* f, const char* text)
{
    // Read as unsigned, because where char is signed a byte from 0x80 up would be negative and be
    // taken for a control character below.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned char c = *s;
        if (c == '"' || c == '\\') {
            std::fputc('\\', f);
            std::fputc(c, f);
        } else if (c == '\n') {
            std::fputs("\\n", f);
        } else if (c == '\t') {
            std::fputs("\\t", f);
        } else if (c == '\r') {
            std::fputs("\\r", f);
        } else if (c < 0x20) {
            std::fprintf(f, "\\u%04x", c);
        } else if (c >= 0x80) {
            int n = utf8_length(s, static_cast<std::size_t>(-1)); // the terminator stops it
            if (n == 0) {
                std::fprintf(f, "\\u%04x", c); // the byte read as Latin-1
            } else {
                std::fwrite(s, 1, static_cast<std::size_t>(n), f);
                // The whole sequence has been copied, so the loop continues past the single step
                // at its end. A byte that starts no valid sequence takes that step instead, and
                // the byte after it is examined afresh.
                s += n;
                continue;
            }
        } else {
            std::fputc(c, f);
        }
        s++;
    }
}

// A tab or line end would split the field or the record, and a double quote could be taken for the
// start of a quoted field.
bool tsv_needs_quotes(const char* text)
{
    return std::strpbrk(text, "\t\n\r\"") != nullptr;
}

// Whether an item of a list field must be quoted within the list: it holds
// the items' separator (a comma), with pairs that of a pair ("->"), or a
// double quote.
bool list_item_needs_quotes(const char* text, bool pairs)
{
    return std::strpbrk(text, ",\"") != nullptr || (pairs && std::strstr(text, "->") != nullptr);
}

// A string inside a TSV field, quotes doubled when the field is quoted.
void tsv_chars(std::FILE* f, const char* text, bool quoted)
{
    if (!quoted) {
        std::fputs(text, f);
        return;
    }
    // Only inner quotes are handled here: a"b becomes a""b, and the caller writes the pair of
    // quotes around the field.
    for (const char* s = text; *s; s++) {
        if (*s == '"') std::fputc('"', f);
        std::fputc(*s, f);
    }
}

// Writes a list field; pairs: two items per element.
void list_field(OutRecord* rec, const char* key, int count, OutItemFn item, const void* data, bool pairs)
{
    field_start(rec, key);
    int per = pairs ? 2 : 1;
    std::FILE* f = rec->file;
    if (rec->format == OUT_JSON) {
        std::fputc('[', f);
        for (int i = 0; i < count; i++) {
            if (i) std::fputc(',', f);
            if (pairs) std::fputc('[', f);
            for (int j = 0; j < per; j++) {
                std::fputs(j ? ",\"" : "\"", f);
                json_chars(f, item(data, per * i + j));
                std::fputc('"', f);
            }
            if (pairs) std::fputc(']', f);
        }
        std::fputc(']', f);
        return;
    }
    // An item that the list's separators would cut (a comma, with pairs
    // "->") or that holds a double quote is itself in double quotes, its
    // quotes doubled: the list reads back as a CSV record.
    bool quoted = false;
    for (int i = 0; i < per * count && !quoted; i++) {
        const char* text = item(data, i);
        quoted = tsv_needs_quotes(text) || list_item_needs_quotes(text, pairs);
    }
    if (quoted) std::fputc('"', f);
    for (int i = 0; i < count; i++) {
        if (i) std::fputc(',', f);
        for (int j = 0; j < per; j++) {
            if (j) std::fputs("->", f);
            const char* text = item(data, per * i + j);
            if (list_item_needs_quotes(text, pairs)) {
                // the field is quoted too: each quote of the list doubled again
                auto put = [f](char c) {
                    if (c == '"') std::fputc('"', f);
                    std::fputc(c, f);
                };
                put('"');
                for (const char* c = text; *c; c++) {
                    if (*c == '"') put('"');
                    put(*c);
                }
                put('"');
            } else {
                tsv_chars(f, text, quoted);
            }
        }
    }
    if (quoted) std::fputc('"', f);
}

} // namespace

// Names match exactly, case included: "JSON" gives -1.
int out_format_code(const char* name)
{
    if (std::strcmp(name, "text") == 0) return OUT_TEXT;
    if (std::strcmp(name, "tsv") == 0) return OUT_TSV;
    if (std::strcmp(name, "json") == 0) return OUT_JSON;
    return -1;
}

int out_number_text(char* buf, double value)
{
    // Handled before to_chars, which may write a sign or other detail for a NaN; this way any NaN
    // reads "nan".
    if (std::isnan(value)) return static_cast<int>(std::strlen(std::strcpy(buf, "nan")));
    if (std::isinf(value)) return static_cast<int>(std::strlen(std::strcpy(buf, value < 0 ? "-inf" : "inf")));
    // to_chars writes no terminator, so one byte of the buffer is held back for it. The shortest
    // form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so the result
    // needs no error check.
    std::to_chars_result r = std::to_chars(buf, buf + OUT_NUMBER_SIZE - 1, value);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - buf);
}

void out_header(std::FILE* file, int format, const char* const* keys, int count)
{
    if (format != OUT_TSV) return;
    for (int i = 0; i < count; i++) {
        if (i) std::fputc('\t', file);
        std::fputs(keys[i], file);
    }
    std::fputc('\n', file);
}

// Has to come before the record's first field, since it resets the count that field_start reads,
// and the record needs out_end to close it. One OutRecord can be used again for the next record.
void out_begin(OutRecord* rec, std::FILE* file, int format)
{
    rec->file = file;
    rec->format = format;
    rec->fields = 0;
    if (format == OUT_JSON) std::fputc('{', file);
}

void out_end(OutRecord* rec)
{
    std::fputs(rec->format == OUT_JSON ? "}\n" : "\n", rec->file);
}

void out_number(OutRecord* rec, const char* key, double value)
{
    field_start(rec, key);
    // The key is already out at this point, so a value JSON cannot express still leaves a complete
    // member.
    if (rec->format == OUT_JSON && !std::isfinite(value)) {
        std::fputs("null", rec->file);
        return;
    }
    char buf[OUT_NUMBER_SIZE];
    out_number_text(buf, value);
    // "-0" would read back as the integer 0 in JSON
    std::fputs(rec->format == OUT_JSON && std::strcmp(buf, "-0") == 0 ? "-0.0" : buf, rec->file);
}

void out_int(OutRecord* rec, const char* key, long long value)
{
    field_start(rec, key);
    std::fprintf(rec->file, "%lld", value);
}

void out_text(OutRecord* rec, const char* key, const char* text)
{
    field_start(rec, key);
    if (rec->format == OUT_JSON) {
        std::fputc('"', rec->file);
        json_chars(rec->file, text);
        std::fputc('"', rec->file);
        return;
    }
    // Decided once for the whole text, because the opening quote, the doubling in tsv_chars and
    // the closing quote have to agree.
    bool quoted = tsv_needs_quotes(text);
    if (quoted) std::fputc('"', rec->file);
    tsv_chars(rec->file, text, quoted);
    if (quoted) std::fputc('"', rec->file);
}

void out_list(OutRecord* rec, const char* key, int count, OutItemFn item, const void* data)
{
    list_field(rec, key, count, item, data, false);
}

void out_pair_list(OutRecord* rec, const char* key, int count, OutItemFn item, const void* data)
{
    list_field(rec, key, count, item, data, true);
}

double out_text_value(double value)
{
    return std::isnan(value) ? std::fabs(value) : value;
}

bool out_is_terminal(std::FILE* file)
{
    thread_local std::FILE* last = nullptr;
    thread_local int last_fd = -1;
    thread_local bool last_answer = false;
    const int fd = fileno(file);
    if (file != last || fd != last_fd) {
        last = file;
        last_fd = fd;
        last_answer = fd >= 0 && isatty(fd) == 1;
    }
    return last_answer;
}

void out_name(std::FILE* file, const char* name)
{
    if (out_is_terminal(file)) safe_text_print(file, name);
    else std::fputs(name, file);
}
