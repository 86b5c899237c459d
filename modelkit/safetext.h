// Input bytes in messages. A message that shows what a file or a command
// line held (a field, a name, a token, a file name) shows it through these
// functions, so that no byte of the input can act on the terminal: control
// characters (0x00 to 0x1f, 0x7f and the characters U+0080 to U+009F) and
// bytes that are not part of valid UTF-8 appear as \xNN escapes (two
// lowercase hexadecimal digits per byte); valid UTF-8 appears as it is.
#pragma once

#include <cstddef>
#include <cstdio>

// Length of the valid UTF-8 character at s (1 to 4) among the `avail` bytes
// there, or 0 if none starts there (overlong forms, surrogates and code
// points above U+10FFFF are invalid). A zero byte ends a sequence, so with a
// zero-terminated text `avail` may be larger than what is left.
int utf8_length(const unsigned char* s, std::size_t avail);

// Writes the `length` bytes at `bytes` to a stream, escaped.
void safe_text_write(std::FILE* out, const char* bytes, std::size_t length);
// The same for a zero-terminated text.
void safe_text_print(std::FILE* out, const char* text);

// Writes them escaped into `buffer` of `size` bytes (size > 0), always
// terminated; what does not fit is left out, but never a part of an escape
// or of a character. Returns the length written.
std::size_t safe_text_copy(char* buffer, std::size_t size, const char* bytes, std::size_t length);
