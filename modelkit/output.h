// Machine-readable result output shared by both programs: the result
// formats (text, tab-separated values, JSON lines), numbers at full
// precision and strings escaped for each format.
//
// A record is written field by field through an OutRecord. In TSV every
// field is one column (a header line of the keys comes first, written with
// out_header); in JSON a record is one object on one line, its fields the
// object's members.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int OUT_TEXT = 0; // the programs' own text lines
constexpr int OUT_TSV = 1;  // tab-separated values with a header line
constexpr int OUT_JSON = 2; // one JSON object per line

// The format code of a format name ("text", "tsv", "json"); -1 if unknown.
int out_format_code(const char* name);

// The shortest decimal text that reads back as the same double, into buf
// (at least OUT_NUMBER_SIZE bytes); "nan" for any NaN, "inf" and "-inf" for
// the infinities. Returns the text's length.
constexpr std::size_t OUT_NUMBER_SIZE = 32;
int out_number_text(char* buf, double value);

// One record being written.
struct OutRecord {
    std::FILE* file;
    int format; // OUT_TSV or OUT_JSON
    int fields; // fields written so far
};

// Writes the TSV header line of the keys (nothing in JSON).
void out_header(std::FILE* file, int format, const char* const* keys, int count);

void out_begin(OutRecord* rec, std::FILE* file, int format);
void out_end(OutRecord* rec); // ends the record's line

// A number: TSV as out_number_text; JSON the same, but null for NaN and the
// infinities, which JSON cannot express, and -0.0 for negative zero.
void out_number(OutRecord* rec, const char* key, double value);
void out_int(OutRecord* rec, const char* key, long long value);
// A string: JSON escaped (quotes, backslashes, control characters, bytes
// that are not UTF-8 as \u00XX); TSV as is, or in double quotes with inner
// quotes doubled when it holds a tab, a line end or a double quote.
void out_text(OutRecord* rec, const char* key, const char* text);

// A list of count strings, item(data, i) the i-th: a JSON array; in TSV one
// field of the strings joined by commas (quoted as a whole as out_text
// quotes). With pairs, item(data, 2i) and item(data, 2i+1) form the i-th
// element: a JSON array of two-string arrays, in TSV "first->second".
using OutItemFn = const char* (*)(const void* data, int index);
void out_list(OutRecord* rec, const char* key, int count, OutItemFn item, const void* data);
void out_pair_list(OutRecord* rec, const char* key, int count, OutItemFn item, const void* data);

// --- the text results ------------------------------------------------------

// A value for the "%g" of a text result line: a NaN without its sign, so
// that every NaN is written "nan" (printf writes "-nan" for a negative one).
double out_text_value(double value);
// Whether a stream is a terminal (the answer for the last stream asked
// about is kept, so that a line per result costs no system call).
bool out_is_terminal(std::FILE* file);
// Writes a name of a text result line: to a terminal with its control
// characters and invalid UTF-8 escaped as messages show input (safetext.h),
// so that no name can act on the terminal; to a file or a pipe byte for byte.
void out_name(std::FILE* file, const char* name);
