// Table reader: splits a text table into fields and records by five
// configurable character classes, reading the file in 64 KiB blocks, from a
// stream or from a byte range of a file read by position.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

#include "modelkit/errcodes.h"

// Character class bits (a byte value may carry several).
constexpr int CHAR_RECORD_SEP = 1;
constexpr int CHAR_FIELD_SEP = 2;
constexpr int CHAR_BLANK = 4;
constexpr int CHAR_NULL = 8;
constexpr int CHAR_COMMENT = 16;
constexpr int CHAR_QUOTE = 32; // the quote character of quoted fields (reader_set_quote)

// Results of reader_read_field (local results, see errcodes.h: the record
// reader turns FIELD_ERROR into ERR_READ).
constexpr int FIELD_MORE = 0;      // a field was read; more fields of the record follow
constexpr int FIELD_LAST = 1;      // a field was read; it ends its record
constexpr int FIELD_EOF = -1001;   // end of file before a field began
constexpr int FIELD_ERROR = -1002; // the stream reported a read error
static_assert(err_local_code(FIELD_LAST) && err_local_code(FIELD_EOF) && err_local_code(FIELD_ERROR),
              "reader_read_field's results must not be taken for error codes");

constexpr int MAX_FIELD_LENGTH = 1024;
constexpr std::size_t READER_BUFFER_SIZE = 65536;

struct TableReader {
    std::FILE* file;          // the stream being read, or null
    const char* name;         // file name for messages (not owned)
    int last_result;          // result of the last reader_read_field; FIELD_EOF after create/open
    int delimiter;            // character that ended the last field; -1 at end of file, -2 after a read error
    std::size_t field_length; // length of the current field text
    std::size_t record_number;// current record, from 1 (already the next one after FIELD_LAST)
    std::size_t field_number; // current field within its record, from 1; 0 after opening
    int classes[256];         // class bits per byte value
    char field[MAX_FIELD_LENGTH + 1];
    std::size_t buf_pos;      // read position in buffer
    std::size_t buf_end;      // end of valid bytes in buffer
    int read_failed;          // a block read reported an error
    int at_start;             // nothing read yet since opening (a byte order mark may follow)
    int open_errno;           // the system's reason (errno) when reader_open failed
    int quote;                // quote character of quoted fields, or 0: no quoting
    int open_quote;           // the last field's quotes were not closed before the end of the file
    int crlf;                 // a CR that ends a record ends it together with an LF right behind it
    char* null_words;         // words that make a whole field null: each ended by '\0',
                              // the list by an empty word; null for none (owned)
    std::size_t null_word_max;// length of the longest null word
    unsigned char null_word_first[256]; // whether some null word starts with this byte
    std::size_t quoted_fields;// quoted fields begun since opening
    int source_fd;            // file read by position (reader_open_range), or -1
    off_t source_pos;         // its next block's position
    off_t source_end;         // the end of its range
    unsigned char buffer[READER_BUFFER_SIZE];
};

TableReader* reader_create();
int reader_delete(TableReader* reader, int close_file);
// Each non-null argument replaces its class completely; null leaves the class unchanged.
void reader_set_chars(TableReader* reader, const char* record_seps, const char* field_seps,
                      const char* blanks, const char* null_chars, const char* comment_chars);
int decode_escape(const char* text, const char** end);
// Quoted fields: a field that begins (after blanks) with the quote character
// runs to the next lone quote character; inside it separators, blanks, null
// characters and record separators are ordinary characters and a doubled
// quote character stands for one. The quotes are not part of the field.
// quote 0 turns quoting off (the default).
void reader_set_quote(TableReader* reader, int quote);
// The classes of comma-separated files: record separators "\n" and "\r"
// (a CR LF pair ends one record, so that LF, CR LF and lone CR line ends
// all read alike), field separator ",", blanks " \t", comment characters
// none, and quoting with the double quote. The null characters are kept.
void reader_set_csv(TableReader* reader);
// Whole-field null values: a comma-separated list of words (empty words are
// skipped); a field equal to one of them after trimming becomes empty. Null
// or an empty list removes the words. Returns 0, or ERR_NO_MEMORY (the old
// words are then kept).
int reader_set_null_words(TableReader* reader, const char* words);
// Opens a table. A byte order mark (UTF-8: EF BB BF) at the start of the
// input is skipped. A named file that cannot be opened, or that is a
// directory, gives ERR_OPEN with the system's reason in open_errno.
int reader_open(TableReader* reader, std::FILE* stream, const char* name);
// Opens the bytes [begin, end) of an open file, read by position (the file
// stays the caller's), as a table whose first record is record number
// `record`. No byte order mark is looked for.
void reader_open_range(TableReader* reader, int fd, off_t begin, off_t end, const char* name,
                       std::size_t record);
// Gives reader the character classes, the quote character and the null
// words of source. Returns 0, or ERR_NO_MEMORY (then nothing is changed).
int reader_copy_settings(TableReader* reader, const TableReader* source);
// The file position of the next byte the reader delivers; -1 when the
// stream cannot tell it.
off_t reader_tell(const TableReader* reader);
// Continues a table read from a stream at a byte position where a record
// begins, as the record numbered `record`: the reader then stands as right
// after the end of a record. Returns 0, or -1 when the stream cannot seek.
int reader_resume_at(TableReader* reader, off_t position, std::size_t record);
int reader_close(TableReader* reader);
int reader_read_field(TableReader* reader);
