// Escaping input bytes for messages.
#include "modelkit/safetext.h"

#include <cstring>

namespace {

// The number of bytes of the input at s that make one output piece, and
// whether that piece is shown escaped (each of its bytes as \xNN).
struct Piece {
    std::size_t bytes;
    bool escaped;
};

Piece next_piece(const unsigned char* s, std::size_t avail)
{
    unsigned char c = s[0];
    if (c < 0x20 || c == 0x7f) return {1, true};
    if (c < 0x80) return {1, false};
    int n = utf8_length(s, avail);
    if (n == 0) return {1, true};
    // U+0080 .. U+009F: the C1 control characters, encoded C2 80 .. C2 9F.
    bool control = n == 2 && c == 0xC2 && s[1] <= 0x9F;
    return {static_cast<std::size_t>(n), control};
}

constexpr char HEX[] = "0123456789abcdef";

// The text of a piece into out (room for 16 bytes); returns its length.
std::size_t piece_text(const unsigned char* s, Piece piece, char* out)
{
    if (!piece.escaped) {
        for (std::size_t i = 0; i < piece.bytes; i++) out[i] = static_cast<char>(s[i]);
        return piece.bytes;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < piece.bytes; i++) {
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = HEX[s[i] >> 4];
        out[n++] = HEX[s[i] & 15];
    }
    return n;
}

} // namespace

int utf8_length(const unsigned char* s, std::size_t avail)
{
    if (avail == 0) return 0;
    unsigned char c = s[0];
    int n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (avail < static_cast<std::size_t>(n)) return 0;
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0; // also stops at a zero byte
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void safe_text_write(std::FILE* out, const char* bytes, std::size_t length)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    char text[16];
    while (length > 0) {
        Piece piece = next_piece(s, length);
        std::fwrite(text, 1, piece_text(s, piece, text), out);
        s += piece.bytes;
        length -= piece.bytes;
    }
}

void safe_text_print(std::FILE* out, const char* text)
{
    safe_text_write(out, text, std::strlen(text));
}

std::size_t safe_text_copy(char* buffer, std::size_t size, const char* bytes, std::size_t length)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t used = 0;
    char text[16];
    while (length > 0) {
        Piece piece = next_piece(s, length);
        std::size_t n = piece_text(s, piece, text);
        if (used + n >= size) break;
        for (std::size_t i = 0; i < n; i++) buffer[used + i] = text[i];
        used += n;
        s += piece.bytes;
        length -= piece.bytes;
    }
    buffer[used] = '\0';
    return used;
}
