// Table reader: splits a text table into fields and records by five
// configurable character classes, reading the file in 64 KiB blocks.
#pragma once

#include <cstddef>
#include <cstdio>

#include "errcodes.h"

// Character class bits (a byte value may carry several).
constexpr int CHAR_RECORD_SEP = 1;
constexpr int CHAR_FIELD_SEP = 2;
constexpr int CHAR_BLANK = 4;
constexpr int CHAR_NULL = 8;
constexpr int CHAR_COMMENT = 16;

// Results of reader_read_field.
constexpr int FIELD_MORE = 0;   // a field was read; more fields of the record follow
constexpr int FIELD_LAST = 1;   // a field was read; it ends its record
constexpr int FIELD_EOF = -1;   // end of file before a field began
constexpr int FIELD_ERROR = -2; // the stream reported a read error

constexpr int MAX_FIELD_LENGTH = 1024;
constexpr std::size_t READER_BUFFER_SIZE = 65536;

struct TableReader {
    std::FILE* file;          // the stream being read, or null
    const char* name;         // file name for messages (not owned)
    int last_result;          // result of the last reader_read_field; -1 after create/open
    int delimiter;            // character that ended the last field; -1 at end of file, -2 after a read error
    std::size_t field_length; // length of the current field text
    std::size_t record_number;// current record, from 1 (already the next one after FIELD_LAST)
    std::size_t field_number; // current field within its record, from 1; 0 after opening
    int classes[256];         // class bits per byte value
    char field[MAX_FIELD_LENGTH + 1];
    std::size_t buf_pos;      // read position in buffer
    std::size_t buf_end;      // end of valid bytes in buffer
    int read_failed;          // a block read reported an error
    unsigned char buffer[READER_BUFFER_SIZE];
};

TableReader* reader_create();
int reader_delete(TableReader* reader, int close_file);
// Each non-null argument replaces its class completely; null leaves the class unchanged.
void reader_set_chars(TableReader* reader, const char* record_seps, const char* field_seps,
                      const char* blanks, const char* null_chars, const char* comment_chars);
int decode_escape(const char* text, const char** end);
int reader_open(TableReader* reader, std::FILE* stream, const char* name);
int reader_close(TableReader* reader);
int reader_read_field(TableReader* reader);
