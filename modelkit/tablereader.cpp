// Table reader: fields and records of a text table, split by five
// configurable character classes. Characters come straight from a 64 KiB
// block buffer inside the reader; nothing is allocated after creation.
#include "modelkit/tablereader.h"

#include "modelkit/openinput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Pseudo characters delivered by next_char besides the byte values 0..255.
constexpr int END_OF_FILE = -1;
constexpr int READ_FAILURE = -2;

const char STDIN_NAME[] = "<stdin>";
const char UNKNOWN_NAME[] = "<unknown>";

// Refills the block buffer from the byte range of reader_open_range.
int refill_range(TableReader* reader)
{
    if (reader->read_failed) return READ_FAILURE;
    off_t left = reader->source_end - reader->source_pos;
    if (left <= 0) return END_OF_FILE;
    std::size_t want = left < static_cast<off_t>(READER_BUFFER_SIZE) ? static_cast<std::size_t>(left)
                                                                     : READER_BUFFER_SIZE;
    ssize_t n;
    do
        n = pread(reader->source_fd, reader->buffer, want, reader->source_pos);
    while (n < 0 && errno == EINTR);
    reader->buf_pos = 0;
    reader->buf_end = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0) {
        reader->read_failed = 1;
        return READ_FAILURE;
    }
    if (n == 0) return END_OF_FILE;
    reader->source_pos += n;
    return reader->buffer[reader->buf_pos++];
}

// Refills the block buffer; returns the first new byte, END_OF_FILE or
// READ_FAILURE. A failed stream stays failed until the reader is reopened.
int refill(TableReader* reader)
{
    if (reader->source_fd >= 0) return refill_range(reader);
    if (!reader->file || reader->read_failed)
        return reader->read_failed ? READ_FAILURE : END_OF_FILE;
    std::size_t n = std::fread(reader->buffer, 1, READER_BUFFER_SIZE, reader->file);
    reader->buf_pos = 0;
    reader->buf_end = n;
    if (n == 0) {
        if (std::ferror(reader->file)) {
            reader->read_failed = 1;
            return READ_FAILURE;
        }
        return END_OF_FILE;
    }
    reader->buf_pos = 0;
    if (reader->at_start) {
        reader->at_start = 0;
        static const unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};
        if (n >= 3 && std::memcmp(reader->buffer, BOM, 3) == 0) {
            reader->buf_pos = 3;
            if (n == 3)
                return refill(reader);
        }
    }
    return reader->buffer[reader->buf_pos++];
}

inline int next_char(TableReader* reader)
{
    if (reader->buf_pos < reader->buf_end)
        return reader->buffer[reader->buf_pos++];
    return refill(reader);
}

// Makes the character just read (a real byte) the next one to be read again.
inline void push_back(TableReader* reader)
{
    reader->buf_pos--;
}

inline bool has_class(const TableReader* reader, int c, int bits)
{
    return (reader->classes[c] & bits) != 0;
}

// Whether an LF right behind a CR that ended a record belongs to the same
// record end (CSV, while both are record separators).
inline bool folds_crlf(const TableReader* reader)
{
    return reader->crlf && has_class(reader, '\r', CHAR_RECORD_SEP) && has_class(reader, '\n', CHAR_RECORD_SEP);
}

// Reads past the LF of a CR LF record end whose CR has been read.
void skip_lf_after_cr(TableReader* reader)
{
    int c = next_char(reader);
    if (c == '\n')
        reader->delimiter = c;
    else if (c >= 0)
        push_back(reader);
}

// A reader that starts at `position` of the file fd, where a record begins:
// when the byte before it is a CR that ended the record before, an LF at
// `position` still belongs to that record end.
void note_record_end_before(TableReader* reader, int fd, off_t position)
{
    unsigned char before = 0;
    if (folds_crlf(reader) && position > 0 && fd >= 0 && pread(fd, &before, 1, position - 1) == 1 && before == '\r')
        reader->delimiter = '\r';
}

void set_default_classes(TableReader* reader)
{
    std::memset(reader->classes, 0, sizeof reader->classes);
    reader->classes['\n'] |= CHAR_RECORD_SEP;
    reader->classes[' '] |= CHAR_FIELD_SEP | CHAR_BLANK;
    reader->classes['\t'] |= CHAR_FIELD_SEP | CHAR_BLANK;
    reader->classes[','] |= CHAR_FIELD_SEP;
    reader->classes['\r'] |= CHAR_BLANK;
    reader->classes['?'] |= CHAR_NULL;
    reader->classes['*'] |= CHAR_NULL;
    reader->classes['#'] |= CHAR_COMMENT;
}

// Replaces one class by the characters of an escaped string.
void set_class(TableReader* reader, int bit, const char* chars)
{
    for (int& bits : reader->classes)
        bits &= ~bit;
    const char* p = chars;
    for (int c = decode_escape(p, &p); c >= 0; c = decode_escape(p, &p))
        reader->classes[c] |= bit;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

// Value of the escape sequence after a backslash at s; sets *end behind it.
int decode_after_backslash(const char* s, const char** end)
{
    switch (*s) {
    case '\0': *end = s; return '\\';
    case 'a': *end = s + 1; return 7;
    case 'b': *end = s + 1; return 8;
    case 'f': *end = s + 1; return 12;
    case 'n': *end = s + 1; return 10;
    case 'r': *end = s + 1; return 13;
    case 't': *end = s + 1; return 9;
    case 'v': *end = s + 1; return 11;
    default: break;
    }
    if (is_octal(*s)) {
        int value = 0;
        int digits = 0;
        while (digits < 3 && is_octal(s[digits]))
            value = 8 * value + (s[digits++] - '0');
        *end = s + digits;
        return value & 0xff;
    }
    if (*s == 'x') {
        int value = 0;
        int digits = 0;
        while (digits < 2 && hex_value(s[1 + digits]) >= 0)
            value = 16 * value + hex_value(s[1 + digits++]);
        *end = s + 1 + digits;
        return digits > 0 ? value : 'x';
    }
    *end = s + 1;
    return static_cast<unsigned char>(*s);
}

// Result of a read that met the end of the file or a read failure: the
// given result, or FIELD_ERROR after a failure.
int end_result(TableReader* reader, int c, int result)
{
    if (c == READ_FAILURE) {
        reader->delimiter = -2;
        return reader->last_result = FIELD_ERROR;
    }
    reader->delimiter = -1;
    return reader->last_result = result;
}

int finish(TableReader* reader, int result)
{
    return reader->last_result = result;
}

// The end of the file, met while skipping blanks, ends the record. The
// record counts as ended like any other, so that a message about its last
// field (which subtracts one after FIELD_LAST) names this record and not
// the one before it.
int end_of_record_at_eof(TableReader* reader, int c)
{
    int result = end_result(reader, c, FIELD_LAST);
    if (result == FIELD_LAST)
        reader->record_number++;
    return result;
}

// Skips comment lines at the start of a record. Returns the first character
// of the first non-comment record, or END_OF_FILE / READ_FAILURE.
int skip_comment_lines(TableReader* reader, int c)
{
    while (c >= 0 && has_class(reader, c, CHAR_COMMENT)) {
        while (!has_class(reader, c, CHAR_RECORD_SEP)) {
            c = next_char(reader);
            if (c < 0)
                return c;
        }
        reader->record_number++;
        const int sep = c;
        c = next_char(reader);
        if (sep == '\r' && c == '\n' && folds_crlf(reader))
            c = next_char(reader);
    }
    return c;
}

// Collects the field text starting with c behind the n characters already
// stored (cut to MAX_FIELD_LENGTH characters) and returns the character that
// stopped it. The scan over the buffered bytes works on local copies of the
// positions, which the stores into the field text could otherwise alias.
int collect_field(TableReader* reader, int c, std::size_t n = 0)
{
    const int seps = CHAR_FIELD_SEP | CHAR_RECORD_SEP;
    const int* classes = reader->classes;
    const unsigned char* buffer = reader->buffer;
    char* field = reader->field;
    while (c >= 0 && !(classes[c] & seps)) {
        if (n < MAX_FIELD_LENGTH)
            field[n++] = static_cast<char>(c);
        std::size_t pos = reader->buf_pos;
        const std::size_t end = reader->buf_end;
        while (pos < end && !(classes[buffer[pos]] & seps)) {
            if (n < MAX_FIELD_LENGTH)
                field[n++] = static_cast<char>(buffer[pos]);
            pos++;
        }
        reader->buf_pos = pos;
        c = next_char(reader);
    }
    reader->field_length = n;
    return c;
}

// Collects a quoted field after its opening quote: up to the closing quote,
// a doubled quote standing for one, and then, as ordinary field text, what
// follows the closing quote up to the separator. Sets *quoted to the length
// of the quoted part (which trimming keeps) and returns the character that
// stopped the field. The end of the file inside the quotes ends the field
// and marks it in open_quote.
int collect_quoted(TableReader* reader, std::size_t* quoted)
{
    const int quote = reader->quote;
    char* field = reader->field;
    std::size_t n = 0;
    int c;
    for (;;) {
        c = next_char(reader);
        if (c < 0) {
            reader->open_quote = 1;
            break;
        }
        if (c == quote) {
            c = next_char(reader);
            if (c != quote)
                break;
        }
        if (n < MAX_FIELD_LENGTH)
            field[n++] = static_cast<char>(c);
    }
    *quoted = n;
    if (c >= 0 && !has_class(reader, c, CHAR_FIELD_SEP | CHAR_RECORD_SEP))
        return collect_field(reader, c, n);
    reader->field_length = n;
    return c;
}

// Removes trailing blanks (but none of the first `keep` characters),
// terminates the text and empties a field made only of null-value characters.
void trim_field(TableReader* reader, std::size_t keep = 0)
{
    std::size_t n = reader->field_length;
    while (n > keep && has_class(reader, static_cast<unsigned char>(reader->field[n - 1]), CHAR_BLANK))
        n--;
    std::size_t i = 0;
    while (i < n && has_class(reader, static_cast<unsigned char>(reader->field[i]), CHAR_NULL))
        i++;
    if (i == n)
        n = 0;
    reader->field[n] = '\0';
    reader->field_length = n;
}

// After a field ended by the field separator sep: absorbs blank separators
// before a record separator or a further field separator.
int after_field_separator(TableReader* reader, int sep)
{
    int c = sep;
    if (has_class(reader, sep, CHAR_BLANK)) {
        c = next_char(reader);
        while (c >= 0 && has_class(reader, c, CHAR_BLANK)) {
            reader->delimiter = c;
            c = next_char(reader);
        }
        if (c < 0)
            return end_of_record_at_eof(reader, c);
    }
    if (has_class(reader, c, CHAR_RECORD_SEP)) {
        reader->record_number++;
        reader->delimiter = c;
        return finish(reader, FIELD_LAST);
    }
    if (has_class(reader, c, CHAR_FIELD_SEP)) {
        reader->delimiter = c;
        return finish(reader, FIELD_MORE);
    }
    push_back(reader);
    return finish(reader, FIELD_MORE);
}

// Stores the n bytes at text as the field, trimmed like trim_field does.
// The trimming looks at the source bytes, so that the copy is written once
// and never read back right away.
void copy_trimmed(TableReader* reader, const unsigned char* text, std::size_t n)
{
    const int* classes = reader->classes;
    while (n > 0 && (classes[text[n - 1]] & CHAR_BLANK))
        n--;
    std::size_t i = 0;
    while (i < n && (classes[text[i]] & CHAR_NULL))
        i++;
    if (i == n)
        n = 0;
    // Short fields are copied in one fixed-size move when the block buffer
    // holds that many bytes behind them (the field array always does).
    constexpr std::size_t SHORT = 16;
    if (n <= SHORT && text + SHORT <= reader->buffer + READER_BUFFER_SIZE)
        std::memcpy(reader->field, text, SHORT);
    else
        std::memcpy(reader->field, text, n);
    reader->field[n] = '\0';
    reader->field_length = n;
}

// The common case of reader_read_field, done on the buffered bytes alone: a
// field that starts right at the read position, ends inside the buffer with
// a separator, is no longer than MAX_FIELD_LENGTH and, after a blank field
// separator, is followed inside the buffer by a character that is no blank.
// Sets *result and returns true after doing exactly what the general path
// would; returns false without changing anything otherwise.
bool read_buffered_field(TableReader* reader, bool record_start, int* result)
{
    const int seps = CHAR_FIELD_SEP | CHAR_RECORD_SEP;
    const int* classes = reader->classes;
    const unsigned char* start = reader->buffer + reader->buf_pos;
    const unsigned char* end = reader->buffer + reader->buf_end;
    if (start >= end)
        return false;
    int first_bits = classes[*start];
    if (first_bits & (seps | CHAR_BLANK | CHAR_QUOTE | (record_start ? CHAR_COMMENT : 0)))
        return false;
    const unsigned char* p = start + 1;
    while (p < end && !(classes[*p] & seps))
        p++;
    std::size_t n = static_cast<std::size_t>(p - start);
    if (p >= end || n > MAX_FIELD_LENGTH)
        return false;
    const int sep = *p;
    const unsigned char* next = p + 1;
    bool blank_sep = (classes[sep] & (CHAR_FIELD_SEP | CHAR_BLANK)) == (CHAR_FIELD_SEP | CHAR_BLANK);
    int delimiter = sep;
    if (blank_sep) {
        while (next < end && (classes[*next] & CHAR_BLANK))
            delimiter = *next++;
        if (next >= end)
            return false;
    }
    copy_trimmed(reader, start, n);
    if (!(classes[sep] & CHAR_FIELD_SEP)) {
        reader->buf_pos = static_cast<std::size_t>(next - reader->buffer);
        reader->delimiter = sep;
        reader->record_number++;
        *result = finish(reader, FIELD_LAST);
        return true;
    }
    int r = FIELD_MORE;
    if (!blank_sep && (classes[sep] & CHAR_RECORD_SEP)) {
        reader->record_number++;
        r = FIELD_LAST;
    } else if (blank_sep && (classes[*next] & CHAR_RECORD_SEP)) {
        delimiter = *next++;
        reader->record_number++;
        r = FIELD_LAST;
    } else if (blank_sep && (classes[*next] & CHAR_FIELD_SEP)) {
        delimiter = *next++;
    }
    reader->buf_pos = static_cast<std::size_t>(next - reader->buffer);
    reader->delimiter = delimiter;
    *result = finish(reader, r);
    return true;
}

// Whether a field equals one of the reader's null words.
bool is_null_word(const TableReader* reader)
{
    std::size_t n = reader->field_length;
    if (n == 0 || n > reader->null_word_max ||
        !reader->null_word_first[static_cast<unsigned char>(reader->field[0])])
        return false;
    for (const char* w = reader->null_words; *w; w += std::strlen(w) + 1)
        if (std::strcmp(w, reader->field) == 0)
            return true;
    return false;
}

int read_field(TableReader* reader, bool record_start);

} // namespace

void reader_set_quote(TableReader* reader, int quote)
{
    if (reader->quote)
        reader->classes[reader->quote] &= ~CHAR_QUOTE;
    reader->quote = (quote > 0 && quote < 256) ? quote : 0;
    if (reader->quote)
        reader->classes[reader->quote] |= CHAR_QUOTE;
}

void reader_set_csv(TableReader* reader)
{
    reader_set_chars(reader, "\\n\\r", ",", " \\t", nullptr, "");
    reader_set_quote(reader, '"');
    reader->crlf = 1;
}

int reader_set_null_words(TableReader* reader, const char* words)
{
    std::size_t size = words ? std::strlen(words) + 2 : 0;
    char* list = nullptr;
    if (size > 0) {
        list = static_cast<char*>(std::malloc(size));
        if (!list)
            return ERR_NO_MEMORY;
    }
    std::free(reader->null_words);
    reader->null_words = nullptr;
    reader->null_word_max = 0;
    std::memset(reader->null_word_first, 0, sizeof reader->null_word_first);
    if (!list)
        return 0;
    // The words one after the other, each ended by '\0'; empty words are dropped.
    std::size_t n = 0;
    for (const char* p = words; *p;) {
        std::size_t len = std::strcspn(p, ",");
        if (len > 0) {
            std::memcpy(list + n, p, len);
            list[n + len] = '\0';
            reader->null_word_first[static_cast<unsigned char>(*p)] = 1;
            if (len > reader->null_word_max)
                reader->null_word_max = len;
            n += len + 1;
        }
        p += len;
        if (*p == ',')
            p++;
    }
    list[n] = '\0';
    if (n == 0) {
        std::free(list);
        return 0;
    }
    reader->null_words = list;
    return 0;
}

TableReader* reader_create()
{
    auto* reader = static_cast<TableReader*>(std::calloc(1, sizeof(TableReader)));
    if (!reader)
        return nullptr;
    reader->file = nullptr;
    reader->name = nullptr;
    reader->last_result = FIELD_EOF;
    reader->delimiter = -1;
    reader->record_number = 1;
    reader->field_number = 0;
    reader->source_fd = -1;
    set_default_classes(reader);
    return reader;
}

int reader_delete(TableReader* reader, int close_file)
{
    if (!reader)
        return 0;
    int result = 0;
    if (close_file && reader->file)
        result = reader_close(reader);
    std::free(reader->null_words);
    std::free(reader);
    return result;
}

void reader_set_chars(TableReader* reader, const char* record_seps, const char* field_seps,
                      const char* blanks, const char* null_chars, const char* comment_chars)
{
    if (record_seps) set_class(reader, CHAR_RECORD_SEP, record_seps);
    if (field_seps) set_class(reader, CHAR_FIELD_SEP, field_seps);
    if (blanks) set_class(reader, CHAR_BLANK, blanks);
    if (null_chars) set_class(reader, CHAR_NULL, null_chars);
    if (comment_chars) set_class(reader, CHAR_COMMENT, comment_chars);
}

int decode_escape(const char* text, const char** end)
{
    const char* dummy;
    if (!end)
        end = &dummy;
    if (*text == '\0') {
        *end = text;
        return -1;
    }
    if (*text != '\\') {
        *end = text + 1;
        return static_cast<unsigned char>(*text);
    }
    return decode_after_backslash(text + 1, end);
}

namespace {

// The state of a reader at the start of its input.
void start_reading(TableReader* reader, std::size_t record)
{
    reader->buf_pos = reader->buf_end = 0;
    reader->read_failed = 0;
    reader->at_start = 1;
    reader->open_quote = 0;
    reader->quoted_fields = 0;
    reader->field[0] = '\0';
    reader->field_length = 0;
    reader->delimiter = -1;
    reader->last_result = FIELD_EOF;
    reader->record_number = record;
    reader->field_number = 0;
}

} // namespace

int reader_open(TableReader* reader, std::FILE* stream, const char* name)
{
    bool named = name && *name;
    if (stream) {
        reader->name = named ? name : (stream == stdin ? STDIN_NAME : UNKNOWN_NAME);
    } else if (named) {
        reader->name = name;
        stream = open_input(name, "rb", &reader->open_errno);
        if (!stream)
            return ERR_OPEN;
    } else {
        stream = stdin;
        reader->name = STDIN_NAME;
    }
    reader->file = stream;
    reader->source_fd = -1;
    start_reading(reader, 1);
    return 0;
}

void reader_open_range(TableReader* reader, int fd, off_t begin, off_t end, const char* name,
                       std::size_t record)
{
    reader->file = nullptr;
    reader->name = name;
    reader->source_fd = fd;
    reader->source_pos = begin;
    reader->source_end = end;
    start_reading(reader, record);
    reader->at_start = 0;
    note_record_end_before(reader, fd, begin);
}

int reader_copy_settings(TableReader* reader, const TableReader* source)
{
    char* words = nullptr;
    if (source->null_words) {
        std::size_t size = 1;
        for (const char* w = source->null_words; *w; w += std::strlen(w) + 1)
            size += std::strlen(w) + 1;
        words = static_cast<char*>(std::malloc(size));
        if (!words)
            return ERR_NO_MEMORY;
        std::memcpy(words, source->null_words, size);
    }
    std::free(reader->null_words);
    reader->null_words = words;
    reader->null_word_max = source->null_word_max;
    std::memcpy(reader->null_word_first, source->null_word_first, sizeof reader->null_word_first);
    std::memcpy(reader->classes, source->classes, sizeof reader->classes);
    reader->quote = source->quote;
    reader->crlf = source->crlf;
    return 0;
}

off_t reader_tell(const TableReader* reader)
{
    off_t ahead = static_cast<off_t>(reader->buf_end - reader->buf_pos);
    if (reader->source_fd >= 0)
        return reader->source_pos - ahead;
    if (!reader->file)
        return -1;
    off_t position = ftello(reader->file);
    return position < 0 ? -1 : position - ahead;
}

int reader_resume_at(TableReader* reader, off_t position, std::size_t record)
{
    if (reader->source_fd >= 0) {
        reader->source_pos = position;
    } else if (!reader->file || fseeko(reader->file, position, SEEK_SET) != 0) {
        return -1;
    }
    reader->buf_pos = reader->buf_end = 0;
    reader->at_start = 0;
    reader->record_number = record;
    reader->last_result = FIELD_LAST;
    note_record_end_before(reader, reader->source_fd >= 0 ? reader->source_fd : fileno(reader->file), position);
    return 0;
}

int reader_close(TableReader* reader)
{
    if (reader->source_fd >= 0) {
        reader->source_fd = -1;
        return reader->read_failed ? -1 : 0;
    }
    if (!reader->file)
        return 0;
    int failed = std::ferror(reader->file) != 0;
    if (reader->file != stdin && std::fclose(reader->file) != 0)
        failed = 1;
    reader->file = nullptr;
    return failed ? -1 : 0;
}

int reader_read_field(TableReader* reader)
{
    bool record_start = reader->last_result != FIELD_MORE;
    reader->field_number = record_start ? 1 : reader->field_number + 1;
    if (record_start && reader->delimiter == '\r' && folds_crlf(reader))
        skip_lf_after_cr(reader);
    int result;
    if (!read_buffered_field(reader, record_start, &result))
        result = read_field(reader, record_start);
    if (reader->null_words && result >= 0 && is_null_word(reader)) {
        reader->field[0] = '\0';
        reader->field_length = 0;
    }
    return result;
}

namespace {

// The general path of reader_read_field, for what the buffered one leaves.
int read_field(TableReader* reader, bool record_start)
{
    reader->open_quote = 0;
    reader->field[0] = '\0';
    reader->field_length = 0;

    int c = next_char(reader);
    if (record_start)
        c = skip_comment_lines(reader, c);
    if (c < 0)
        return end_result(reader, c, FIELD_EOF);

    while (has_class(reader, c, CHAR_BLANK)) {
        c = next_char(reader);
        if (c < 0)
            return end_of_record_at_eof(reader, c);
    }

    if (has_class(reader, c, CHAR_FIELD_SEP | CHAR_RECORD_SEP)) {
        reader->delimiter = c;
        if (has_class(reader, c, CHAR_FIELD_SEP))
            return finish(reader, FIELD_MORE);
        reader->record_number++;
        return finish(reader, FIELD_LAST);
    }

    std::size_t quoted = 0;
    if (has_class(reader, c, CHAR_QUOTE)) {
        reader->quoted_fields++;
        c = collect_quoted(reader, &quoted);
    }
    else
        c = collect_field(reader, c);
    trim_field(reader, quoted);
    if (c < 0) {
        int result = end_result(reader, c, FIELD_LAST);
        if (result == FIELD_LAST)
            reader->record_number++;
        return result;
    }
    reader->delimiter = c;
    if (!has_class(reader, c, CHAR_FIELD_SEP)) {
        reader->record_number++;
        return finish(reader, FIELD_LAST);
    }
    return after_field_separator(reader, c);
}

} // namespace
