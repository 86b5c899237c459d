// Scanner: tokenizer of the description language (domains, queries,
// distributions, networks) with located error messages.
#pragma once

#include <cstddef>
#include <cstdio>

#include "modelkit/errcodes.h"

constexpr int TOK_EOF = 256;
constexpr int TOK_NUMBER = 257;
constexpr int TOK_NAME = 258;
constexpr int TOK_RIGHT_ARROW = 259;
constexpr int TOK_LEFT_ARROW = 260;
constexpr int TOK_DOUBLE_DASH = 261;
constexpr int TOK_COMPARE = 262;
constexpr int TOK_NONE = 263;

// The scanner's result codes SCN_* are in errcodes.h.

constexpr int SCN_MAX_TEXT = 1023;
constexpr std::size_t SCN_BUFFER_SIZE = 65536;

// The names a network read over another network's attributes (a reference
// network) disagrees on, collected in place of one message per name: [0]
// those the other network has not, [1] those of the other network that
// the reference gives no distribution.
struct ScnNameMismatch {
    long long count[2];
    char names[2][256]; // the first few, joined by ", "
    int shown[2];       // the names in names
};

struct Scanner {
    std::FILE* file;          // the description being read; null before scn_open
    const char* name;         // file name shown in messages (not owned)
    int token;                // current token code, or a negative error code
    std::size_t line;         // current line, 1-based
    std::size_t comment_line; // line on which the last block comment started
    char* text;               // text of the current token (one of the two buffers)
    char texts[2][SCN_MAX_TEXT + 1];
    int cur;                  // index of the buffer holding the current text
    std::FILE* errout;        // where messages go: the thread's message stream (msgstream.h)
    int out_of_memory;        // a memory failure was reported since scn_open
    std::size_t buf_pos;
    std::size_t buf_end;
    int read_failed;
    int at_start;             // nothing read yet since scn_open (a byte order mark may follow)
    int open_errno;           // the system's reason (errno) when scn_open failed
    int bad_char;             // the invalid byte of the last SCN_ILLEGAL_CHAR token
    ScnNameMismatch* mismatch; // when set, the errors of names the other network
                              // disagrees on are collected here, not written
    int suggestions;          // nearest names looked up for messages so far
    unsigned char buffer[SCN_BUFFER_SIZE];
};

Scanner* scn_create();
int scn_delete(Scanner* scn, int close);
// Opens a description. A byte order mark (UTF-8) at the start is skipped. A
// named file that cannot be opened, or that is a directory, gives ERR_OPEN
// with the system's reason in open_errno.
int scn_open(Scanner* scn, std::FILE* stream, const char* name);
int scn_first(Scanner* scn);
int scn_next(Scanner* scn);
// Prints the message of code (errcodes.h; located when its text starts with
// '#') and returns -|code|. Further arguments: see the message table. ERR_READ
// prints nothing: the program reports it, once.
int scn_error(Scanner* scn, int code, ...);
// Writes the summary line of the names collected in a mismatch (nothing
// when none was): "<file>: the attributes differ from the network's: N not
// in the network (A, B, ...), M of the network without a distribution (...)".
void scn_report_mismatch(Scanner* scn, const ScnNameMismatch& mismatch);
int scn_recover(Scanner* scn, int stop, int open, int close, int depth);
int scn_expect_eof(Scanner* scn, int report);
// Why reading a description failed, for the program's summary: ERR_NO_MEMORY
// after a reported memory failure, ERR_READ after a read error of the input,
// else ERR_PARSE (the file itself is faulty).
int scn_failure(const Scanner* scn);
