// Hash of attribute and value names, keyed with a secret drawn once per
// process, so that names chosen to collide cannot flood the hash tables of
// attribute sets and value domains: whatever names a file holds, two of them
// share a bucket about as rarely as two random names. Nothing a program shows
// depends on the hash; it only chooses buckets.
//
// The hash is a polynomial over the prime 2^61 - 1 evaluated at a secret
// point: its coefficients are the name cut into chunks of 7 bytes and a last
// chunk of the 0 to 6 bytes left, each chunk with a 1 bit right above its
// bytes, so that different names give different polynomials, which agree at
// few points. The value is then multiplied by a secret odd number, so that
// its top bits, which choose the bucket, are spread as well. It is written
// here, inline, because record reading hashes every field it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modelkit/tablereader.h" // MAX_FIELD_LENGTH

struct NameHashKey {
    std::uint64_t point;      // in [1, 2^61 - 1)
    std::uint64_t multiplier; // odd
};

// The process's key; drawn from the system's random source before main runs.
extern NameHashKey name_hash_key;
NameHashKey name_hash_draw_key();

// Replaces the key (the point is taken modulo 2^61 - 1, the multiplier made
// odd). Only for tests that need the same buckets in every run: tables built
// before the call keep hashes made with the old key.
void name_hash_set_key(std::uint64_t point, std::uint64_t multiplier);

namespace name_hash_detail {

constexpr std::uint64_t PRIME = (1ull << 61) - 1;

// A number congruent to (h + chunk) * point modulo PRIME and below 2^61 + 2,
// for h below 2^61 + 2 and chunk below 2^57.
inline std::uint64_t step(std::uint64_t h, std::uint64_t chunk, std::uint64_t point)
{
    unsigned __int128 z = static_cast<unsigned __int128>(h + chunk) * point;
    std::uint64_t s = (static_cast<std::uint64_t>(z) & PRIME) + static_cast<std::uint64_t>(z >> 61);
    return (s & PRIME) + (s >> 61);
}

// Little-endian loads of 2, 4 and 8 bytes.
template <class Word>
inline std::uint64_t load(const unsigned char* p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(w) >> (64 - 8 * sizeof w);
#else
    return w;
#endif
}

// The `count` bytes (at most 7) at p as a number, first byte lowest; loads
// that overlap put the same byte twice at the same place.
inline std::uint64_t load_short(const unsigned char* p, std::size_t count)
{
    if (count >= 4) return load<std::uint32_t>(p) | load<std::uint32_t>(p + count - 4) << (8 * (count - 4));
    if (count >= 2) return load<std::uint16_t>(p) | load<std::uint16_t>(p + count - 2) << (8 * (count - 2));
    return count ? p[0] : 0;
}

} // namespace name_hash_detail

// The hash of the first `length` bytes of a name; at most MAX_FIELD_LENGTH
// of them count.
inline std::uint64_t name_hash_bytes(const char* bytes, std::size_t length)
{
    using namespace name_hash_detail;
    if (__builtin_expect(name_hash_key.point == 0, 0)) name_hash_key = name_hash_draw_key();
    const std::uint64_t point = name_hash_key.point;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    if (length > static_cast<std::size_t>(MAX_FIELD_LENGTH)) length = MAX_FIELD_LENGTH;
    std::uint64_t h = 0;
    for (; length >= 7; p += 7, length -= 7) {
        std::uint64_t chunk = length >= 8 ? load<std::uint64_t>(p) & ((1ull << 56) - 1) : load_short(p, 7);
        h = step(h, chunk | 1ull << 56, point);
    }
    h = step(h, load_short(p, length) | 1ull << (8 * length), point);
    return h * name_hash_key.multiplier;
}

// The hash of a zero-terminated name.
inline std::uint64_t name_hash(const char* text)
{
    return name_hash_bytes(text, strnlen(text, MAX_FIELD_LENGTH));
}
