// Scanner: tokens of the description language, read from a 64 KiB block
// buffer and classified by a 256-entry table; located error messages.
#include "modelkit/scanner.h"
#include "modelkit/msgstream.h"

#include "modelkit/openinput.h"
#include "modelkit/safetext.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Pseudo characters delivered by next_char besides the byte values 0..255.
constexpr int END_OF_INPUT = -1;
constexpr int READ_FAILURE = -2;

const char STDIN_NAME[] = "<stdin>";
const char UNKNOWN_NAME[] = "<unknown>";

// Room for a formatted message: a message text with a token of at most
// SCN_MAX_TEXT characters, or with two of them.
constexpr std::size_t MESSAGE_SIZE = 4 * SCN_MAX_TEXT;

// C_UTF8 marks the bytes that can begin a multi-byte UTF-8 character; such
// a character, when it is valid, is a letter of names.
enum CharClass : unsigned char {
    C_INVALID, C_SPACE, C_LETTER, C_DIGIT, C_POINT, C_SIGN,
    C_SLASH, C_QUOTE, C_COMPARE, C_SINGLE, C_UTF8
};

struct ClassTable {
    CharClass of[256];
    constexpr ClassTable() : of()
    {
        for (auto& c : of) c = C_INVALID;
        for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) of[c] = C_SPACE;
        for (int c = 'A'; c <= 'Z'; c++) of[c] = C_LETTER;
        for (int c = 'a'; c <= 'z'; c++) of[c] = C_LETTER;
        of[static_cast<unsigned char>('_')] = C_LETTER;
        for (int c = '0'; c <= '9'; c++) of[c] = C_DIGIT;
        of[static_cast<unsigned char>('.')] = C_POINT;
        of[static_cast<unsigned char>('+')] = C_SIGN;
        of[static_cast<unsigned char>('-')] = C_SIGN;
        of[static_cast<unsigned char>('/')] = C_SLASH;
        for (unsigned char c : {'"', '\'', '`'}) of[c] = C_QUOTE;
        for (unsigned char c : {'!', '<', '=', '>'}) of[c] = C_COMPARE;
        for (unsigned char c : {'#', '$', '%', '&', '(', ')', '*', ',', ':', ';', '?',
                                '[', '\\', ']', '^', '{', '|', '}', '~'})
            of[c] = C_SINGLE;
        for (int c = 0xC2; c <= 0xF4; c++) of[c] = C_UTF8;
    }
};

constexpr ClassTable CLASSES;

// Class of a character or pseudo character (end of input, read failure).
inline CharClass class_of(int c)
{
    return c < 0 ? C_INVALID : CLASSES.of[c];
}

// ---- character input ------------------------------------------------------

int refill(Scanner* scn)
{
    if (!scn->file || scn->read_failed)
        return scn->read_failed ? READ_FAILURE : END_OF_INPUT;
    std::size_t n = std::fread(scn->buffer, 1, SCN_BUFFER_SIZE, scn->file);
    scn->buf_pos = 0;
    scn->buf_end = n;
    if (n == 0) {
        if (std::ferror(scn->file)) {
            scn->read_failed = 1;
            return READ_FAILURE;
        }
        return END_OF_INPUT;
    }
    scn->buf_pos = 0;
    if (scn->at_start) {
        scn->at_start = 0;
        static const unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};
        if (n >= 3 && std::memcmp(scn->buffer, BOM, 3) == 0) {
            scn->buf_pos = 3;
            if (n == 3)
                return refill(scn);
        }
    }
    return scn->buffer[scn->buf_pos++];
}

inline int next_char(Scanner* scn)
{
    int c = scn->buf_pos < scn->buf_end ? scn->buffer[scn->buf_pos++] : refill(scn);
    if (c == '\n')
        scn->line++;
    return c;
}

// Returns the character just read to the buffer; end of input and read
// failures are not pushed back.
inline void push_back(Scanner* scn, int c)
{
    if (c < 0)
        return;
    scn->buf_pos--;
    if (c == '\n')
        scn->line--;
}

// ---- token text -----------------------------------------------------------

struct Text {
    char* buf;
    int len;
    bool full() const { return len >= SCN_MAX_TEXT; }
    void store(int c) { buf[len++] = static_cast<char>(c); }
};

// Ends the token: terminates its text and makes it the current one.
int finish(Scanner* scn, Text& t, int code)
{
    t.buf[t.len] = '\0';
    scn->cur = 1 - scn->cur;
    scn->text = scn->texts[scn->cur];
    return scn->token = code;
}

int finish_with(Scanner* scn, Text& t, const char* text, int code)
{
    std::size_t n = std::strlen(text);
    std::memcpy(t.buf, text, n);
    t.len = static_cast<int>(n);
    return finish(scn, t, code);
}

int finish_char(Scanner* scn, Text& t, int c, int code)
{
    t.len = 0;
    t.store(c);
    return finish(scn, t, code);
}

int hex_digit(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_octal(int c)
{
    return c >= '0' && c <= '7';
}

// The range of the first continuation byte after a UTF-8 lead byte, and the
// number of continuation bytes; the later ones are 0x80..0xBF.
struct Utf8Lead {
    int count;
    int low, high;
};

Utf8Lead utf8_lead(int lead)
{
    if (lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    return {3, 0x80, 0xBF};
}

// Stores a UTF-8 character whose lead byte has been read. Returns 1 for a
// valid character, 0 for an invalid sequence (the byte that does not fit is
// pushed back) and SCN_BUFFER_OVERFLOW when the text is full.
int take_utf8(Scanner* scn, Text& t, int lead)
{
    if (t.full()) return SCN_BUFFER_OVERFLOW;
    t.store(lead);
    Utf8Lead seq = utf8_lead(lead);
    for (int i = 0; i < seq.count; i++) {
        int c = next_char(scn);
        int low = i == 0 ? seq.low : 0x80;
        int high = i == 0 ? seq.high : 0xBF;
        if (c < low || c > high) {
            push_back(scn, c);
            return 0;
        }
        if (t.full()) return SCN_BUFFER_OVERFLOW;
        t.store(c);
    }
    return 1;
}

// Characters that continue a name in which an invalid byte was met: those
// of names and every byte from 128 up.
bool continues_bad_name(int c)
{
    CharClass k = class_of(c);
    return c >= 0x80 || k == C_LETTER || k == C_DIGIT || k == C_POINT || k == C_SIGN;
}

// A name with the invalid byte bad: the rest of the name is consumed, so
// that the name is reported once. The token is SCN_ILLEGAL_CHAR.
int finish_bad_name(Scanner* scn, Text& t, int bad)
{
    scn->bad_char = bad;
    for (;;) {
        int c = next_char(scn);
        if (!continues_bad_name(c)) {
            push_back(scn, c);
            break;
        }
        if (!t.full()) t.store(c);
    }
    return finish(scn, t, SCN_ILLEGAL_CHAR);
}

// A byte of class C_UTF8 met in a name (or at its start): the character it
// begins is stored and the name goes on in S1, or the name is a bad one.
// Returns 0 to go on, else the token code.
int name_utf8(Scanner* scn, Text& t, int lead)
{
    int r = take_utf8(scn, t, lead);
    if (r == SCN_BUFFER_OVERFLOW) return finish(scn, t, SCN_BUFFER_OVERFLOW);
    if (r == 0) return finish_bad_name(scn, t, lead);
    return 0;
}

enum State {
    S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10,
    S11, S12, S13, S14, S15, S16, S17, S18, S19, S20
};

// Next state of the number-like states S2..S7 for the character c (already
// stored), or -1 when c ends the token.
int number_step(State s, int c)
{
    CharClass k = class_of(c);
    bool exp_mark = c == 'e' || c == 'E';
    switch (s) {
    case S2:
        if (k == C_DIGIT) return S2;
        if (k == C_POINT) return S4;
        if (exp_mark) return S5;
        if (k == C_LETTER || k == C_SIGN) return S1;
        return -1;
    case S3:
        if (k == C_DIGIT) return S4;
        if (k == C_LETTER || k == C_POINT || k == C_SIGN) return S1;
        return -1;
    case S4:
        if (k == C_DIGIT) return S4;
        if (exp_mark) return S5;
        if (k == C_LETTER || k == C_POINT || k == C_SIGN) return S1;
        return -1;
    case S5:
        if (k == C_SIGN) return S6;
        if (k == C_DIGIT) return S7;
        if (k == C_LETTER || k == C_POINT) return S1;
        return -1;
    case S6:
        if (k == C_DIGIT) return S7;
        if (k == C_LETTER || k == C_POINT || k == C_SIGN) return S1;
        return -1;
    default: // S7
        if (k == C_DIGIT) return S7;
        if (k == C_LETTER || k == C_POINT || k == C_SIGN) return S1;
        return -1;
    }
}

// Token code of a number-like text that ends in state s.
int number_end_code(State s)
{
    return (s == S2 || s == S4 || s == S7) ? TOK_NUMBER : TOK_NAME;
}

// Reads one token into the text buffer not used by the current token.
int scan_token(Scanner* scn)
{
    Text t{scn->texts[1 - scn->cur], 0};
    State s = S0;
    int quote = 0;
    int value = 0;
    std::size_t depth = 0;
    for (;;) {
        int c = next_char(scn);
        CharClass k = class_of(c);
        switch (s) {
        case S0:
            if (c < 0)
                return finish_with(scn, t, "<eof>", c == READ_FAILURE ? ERR_READ : TOK_EOF);
            switch (k) {
            case C_INVALID:
                if (c >= 0x80) {
                    t.store(c);
                    return finish_bad_name(scn, t, c);
                }
                scn->bad_char = c;
                return finish_char(scn, t, c, SCN_ILLEGAL_CHAR);
            case C_UTF8:
                if (int r = name_utf8(scn, t, c)) return r;
                s = S1;
                break;
            case C_SPACE: break;
            case C_LETTER: t.store(c); s = S1; break;
            case C_DIGIT: t.store(c); s = S2; break;
            case C_POINT: t.store(c); s = S3; break;
            case C_SIGN: t.store(c); s = S8; break;
            case C_SLASH: s = S16; break;
            case C_QUOTE: quote = c; s = S10; break;
            case C_COMPARE: t.store(c); s = S9; break;
            case C_SINGLE: return finish_char(scn, t, c, c);
            }
            break;
        case S1:
            if (k == C_LETTER || k == C_DIGIT || k == C_POINT || k == C_SIGN) {
                if (t.full()) return finish(scn, t, SCN_BUFFER_OVERFLOW);
                t.store(c);
                break;
            }
            if (k == C_UTF8) {
                if (int r = name_utf8(scn, t, c)) return r;
                break;
            }
            if (c >= 0x80) {
                if (!t.full()) t.store(c);
                return finish_bad_name(scn, t, c);
            }
            push_back(scn, c);
            return finish(scn, t, TOK_NAME);
        case S2: case S3: case S4: case S5: case S6: case S7: {
            if (k == C_UTF8) { // a number followed by a letter is a name
                if (int r = name_utf8(scn, t, c)) return r;
                s = S1;
                break;
            }
            if (t.full()) return finish(scn, t, SCN_BUFFER_OVERFLOW);
            int next = number_step(s, c);
            if (next < 0) {
                push_back(scn, c);
                return finish(scn, t, number_end_code(s));
            }
            t.store(c);
            s = static_cast<State>(next);
            break;
        }
        case S8:
            if (t.buf[0] == '-' && (c == '-' || c == '>')) {
                t.store(c);
                return finish(scn, t, c == '-' ? TOK_DOUBLE_DASH : TOK_RIGHT_ARROW);
            }
            if (k == C_DIGIT) { t.store(c); s = S2; break; }
            if (k == C_POINT) { t.store(c); s = S3; break; }
            if (k == C_LETTER || k == C_SIGN) { t.store(c); s = S1; break; }
            if (k == C_UTF8) {
                if (int r = name_utf8(scn, t, c)) return r;
                s = S1;
                break;
            }
            push_back(scn, c);
            return finish(scn, t, TOK_NAME);
        case S9:
            if (t.buf[0] == '<' && c == '-') {
                t.store(c);
                return finish(scn, t, TOK_LEFT_ARROW);
            }
            if (c == '=') {
                t.store(c);
                return finish(scn, t, TOK_COMPARE);
            }
            push_back(scn, c);
            return finish(scn, t, static_cast<unsigned char>(t.buf[0]));
        case S10:
            if (c < 0 || c == '\n') return finish(scn, t, SCN_UNTERMINATED_STRING);
            if (c == quote) return finish(scn, t, TOK_NAME);
            if (t.full()) return finish(scn, t, SCN_BUFFER_OVERFLOW);
            if (c == '\\') s = S11;
            else t.store(c);
            break;
        case S11:
            s = S10;
            if (is_octal(c)) { value = c - '0'; s = S12; }
            else if (c == 'x') s = S14;
            else if (c == 'a') t.store(7);
            else if (c == 'b') t.store(8);
            else if (c == 'f') t.store(12);
            else if (c == 'n') t.store(10);
            else if (c == 'r') t.store(13);
            else if (c == 't') t.store(9);
            else if (c == 'v') t.store(11);
            else if (c >= 0 && c != '\n') t.store(c);
            break;
        case S12:
            if (is_octal(c)) { value = 8 * value + (c - '0'); s = S13; break; }
            push_back(scn, c);
            t.store(value);
            s = S10;
            break;
        case S13:
            if (is_octal(c)) t.store((8 * value + (c - '0')) & 0xff);
            else { push_back(scn, c); t.store(value); }
            s = S10;
            break;
        case S14:
            if (hex_digit(c) >= 0) { value = hex_digit(c); s = S15; break; }
            push_back(scn, c);
            t.store('x');
            s = S10;
            break;
        case S15:
            if (hex_digit(c) >= 0) t.store(16 * value + hex_digit(c));
            else { push_back(scn, c); t.store(value); }
            s = S10;
            break;
        case S16:
            if (c == '/') { s = S17; break; }
            if (c == '*') { scn->comment_line = scn->line; depth = 1; s = S18; break; }
            push_back(scn, c);
            return finish_char(scn, t, '/', '/');
        case S17:
            if (c < 0 || c == '\n') s = S0;
            break;
        case S18:
            if (c < 0) return finish(scn, t, SCN_UNTERMINATED_COMMENT);
            if (c == '*') s = S19;
            else if (c == '/') s = S20;
            break;
        case S19:
            if (c < 0) return finish(scn, t, SCN_UNTERMINATED_COMMENT);
            if (c == '/') s = --depth > 0 ? S18 : S0;
            else if (c != '*') s = S18;
            break;
        case S20:
            if (c < 0) return finish(scn, t, SCN_UNTERMINATED_COMMENT);
            if (c == '*') { depth++; s = S18; }
            else if (c != '/') s = S18;
            break;
        default:
            return finish(scn, t, SCN_INVALID_STATE);
        }
    }
}

// Formats the message text msg of the code kind with its arguments into
// buf; returns the length of the text (which may hold zero bytes: an
// invalid character may be one), cut to the buffer.
std::size_t format_message(const Scanner* scn, char* buf, std::size_t size, int kind, const char* msg,
                           va_list args)
{
    int n;
    switch (kind) {
    case ERR_OPEN:
    case ERR_READ:
    case ERR_WRITE:
        n = std::snprintf(buf, size, msg, scn->name);
        break;
    case SCN_ILLEGAL_CHAR: {
        unsigned char c = static_cast<unsigned char>(scn->bad_char);
        n = std::snprintf(buf, size, msg, c, static_cast<unsigned>(c));
        break;
    }
    case SCN_UNTERMINATED_COMMENT:
        n = std::snprintf(buf, size, msg, scn->comment_line);
        break;
    case SCN_CHAR_EXPECTED: {
        int expected = va_arg(args, int);
        n = std::snprintf(buf, size, msg, expected, scn->text);
        break;
    }
    case SCN_STRING_EXPECTED: {
        const char* expected = va_arg(args, const char*);
        n = std::snprintf(buf, size, msg, expected ? expected : "", scn->text);
        break;
    }
    case SCN_NUMBER_EXPECTED:
    case SCN_INVALID_NUMBER:
        n = std::snprintf(buf, size, msg, scn->text);
        break;
    default:
        if (kind <= ERR_PARSER_CODES)
            n = std::vsnprintf(buf, size, msg, args);
        else
            n = std::snprintf(buf, size, "%s", msg);
        break;
    }
    if (n < 0)
        return 0;
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

} // namespace

Scanner* scn_create()
{
    auto* scn = static_cast<Scanner*>(std::calloc(1, sizeof(Scanner)));
    if (!scn)
        return nullptr;
    scn->file = nullptr;
    scn->name = UNKNOWN_NAME;
    scn->token = TOK_NONE;
    scn->line = 1;
    scn->comment_line = 0;
    scn->cur = 0;
    scn->text = scn->texts[0];
    scn->errout = msg_stream();
    return scn;
}

int scn_delete(Scanner* scn, int close)
{
    if (!scn)
        return 0;
    int result = 0;
    if (close) {
        int out_status = 0;
        if (scn->errout)
            out_status = scn->errout == stderr || scn->errout == msg_stream() ? std::fflush(scn->errout)
                                                                              : std::fclose(scn->errout);
        int in_status = 0;
        if (scn->file && scn->file != stdin)
            in_status = std::fclose(scn->file);
        result = out_status != 0 ? out_status : in_status;
    }
    std::free(scn);
    return result;
}

int scn_open(Scanner* scn, std::FILE* stream, const char* name)
{
    bool named = name && *name;
    if (stream) {
        scn->name = named ? name : (stream == stdin ? STDIN_NAME : UNKNOWN_NAME);
    } else if (named) {
        scn->name = name;
        stream = open_input(name, "r", &scn->open_errno);
        if (!stream)
            return ERR_OPEN;
    } else {
        stream = stdin;
        scn->name = STDIN_NAME;
    }
    scn->file = stream;
    scn->token = TOK_NONE;
    scn->line = 1;
    scn->comment_line = 0;
    scn->buf_pos = scn->buf_end = 0;
    scn->read_failed = 0;
    scn->at_start = 1;
    scn->out_of_memory = 0;
    scn->texts[0][0] = scn->texts[1][0] = '\0';
    scn->cur = 0;
    scn->text = scn->texts[0];
    return 0;
}

int scn_first(Scanner* scn)
{
    if (scn->token == TOK_NONE)
        scn_next(scn);
    return scn->token;
}

int scn_next(Scanner* scn)
{
    return scan_token(scn);
}

namespace {

constexpr int MISMATCH_SHOWN = 5; // names shown in a mismatch's summary

// Which list of a mismatch a code's name goes to: 0 a name the other
// network has not, 1 one of its attributes without a distribution; -1 none.
int mismatch_side(int code)
{
    if (code == STM_UNKNOWN_ATTRIBUTE || code == BIF_UNKNOWN_VARIABLE) return 0;
    if (code == NET_MISSING_ATTRIBUTE || code == BIF_MISSING_BLOCK) return 1;
    return -1;
}

void collect_name(ScnNameMismatch* m, int side, const char* name)
{
    if (m->shown[side] < MISMATCH_SHOWN) {
        std::size_t used = std::strlen(m->names[side]);
        std::size_t room = sizeof m->names[side] - used;
        int n = std::snprintf(m->names[side] + used, room, "%s%s", m->shown[side] ? ", " : "", name ? name : "");
        if (n < 0 || static_cast<std::size_t>(n) >= room) m->names[side][used] = '\0'; // no room: not shown
        else m->shown[side]++;
    }
    m->count[side]++;
}

} // namespace

void scn_report_mismatch(Scanner* scn, const ScnNameMismatch& m)
{
    if (m.count[0] == 0 && m.count[1] == 0) return;
    std::FILE* out = scn->errout;
    std::fputc('\n', out);
    safe_text_write(out, scn->name, std::strlen(scn->name));
    std::fputs(": the attributes differ from the network's:", out);
    const char* what[2] = {"not in the network", "of the network without a distribution"};
    for (int side = 0; side < 2; side++) {
        if (m.count[side] == 0) continue;
        std::fprintf(out, "%s %lld %s (", side == 1 && m.count[0] ? "," : "", m.count[side], what[side]);
        safe_text_write(out, m.names[side], std::strlen(m.names[side]));
        std::fputs(m.count[side] > m.shown[side] ? ", ...)" : ")", out);
    }
    std::fflush(out);
}

int scn_error(Scanner* scn, int code, ...)
{
    if (code == 0)
        return 0;
    const int result = code < 0 ? code : -code;
    if (result == ERR_NO_MEMORY)
        scn->out_of_memory = 1;
    if (scn->mismatch && mismatch_side(result) >= 0) {
        va_list names;
        va_start(names, code);
        collect_name(scn->mismatch, mismatch_side(result), va_arg(names, const char*));
        va_end(names);
        return result;
    }
    // A read error is the program's to report (once, with its name), like
    // every failure that scn_failure tells apart from a faulty description.
    if (result == ERR_READ)
        return result;
    const char* msg = err_text(result);
    const int kind = result;
    std::FILE* out = scn->errout;
    std::fputc('\n', out);
    if (msg && msg[0] == '#') {
        safe_text_write(out, scn->name, std::strlen(scn->name));
        std::fprintf(out, ":%zu: ", scn->line);
        msg++;
    }
    // The message is formatted first and written escaped: it shows tokens,
    // names and characters of the description as they were read.
    va_list args;
    va_start(args, code);
    if (msg) {
        char text[MESSAGE_SIZE];
        std::size_t length = format_message(scn, text, sizeof text, kind, msg, args);
        safe_text_write(out, text, length);
    }
    va_end(args);
    std::fflush(out);
    return result;
}

int scn_recover(Scanner* scn, int stop, int open, int close, int depth)
{
    for (;;) {
        int t = scn->token;
        if (t == stop) {
            if (t != TOK_EOF)
                scn_next(scn);
            return scn->token;
        }
        if (t == TOK_EOF)
            return t;
        if (t == open)
            depth++;
        if (t == close && --depth <= 0)
            return scn_next(scn);
        int r = scn_next(scn);
        if (r < 0)
            return r;
    }
}

int scn_expect_eof(Scanner* scn, int report)
{
    if (scn->token == TOK_EOF)
        return 1;
    if (report) {
        scn->token = SCN_GARBAGE;
        scn_error(scn, SCN_GARBAGE);
    }
    return 0;
}

int scn_failure(const Scanner* scn)
{
    if (scn->out_of_memory)
        return ERR_NO_MEMORY;
    if (scn->read_failed)
        return ERR_READ;
    return ERR_PARSE;
}
