// Record codes against their definition: random records of random ranges
// (one-value ranges, wide ranges, more fields than one word holds) give
// codes that compare as the records do attribute by attribute, hold every
// value in its field, and keep every field inside one word.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "modelkit/recordcode.h"

namespace {

// Random attribute ranges are turned into bit fields, the fields are placed into words, and pairs
// of random records are encoded and compared both as codes and value by value. Both bounds of a
// range are inclusive. The order of calls matters: record_field_bits sets the widths,
// record_place_fields needs them to assign word and shift, and encode reads those. The generator
// has a fixed seed, so a failing round can be repeated.
struct Ranges {
    std::vector<std::int64_t> low, high;
};

Ranges random_ranges(std::mt19937& rng, int n)
{
    Ranges r;
    for (int k = 0; k < n; k++) {
        std::int64_t low = static_cast<std::int64_t>(rng() % 2001) - 1000;
        int kind = static_cast<int>(rng() % 4);
        // The span is 0, at most 3, at most 299 or at most 1999999999, so fields without bits
        // stand beside fields of up to 31 bits.
        std::int64_t span = kind == 0 ? 0 : kind == 1 ? rng() % 4 : kind == 2 ? rng() % 300 : rng() % 2000000000u;
        r.low.push_back(low);
        r.high.push_back(low + span);
    }
    return r;
}

std::vector<std::uint64_t> encode(const std::vector<RecordField>& f, int words, const Ranges& r,
                                  const std::vector<std::int64_t>& v)
{
    // The words start at zero because the fields are merged with OR.
    std::vector<std::uint64_t> code(static_cast<std::size_t>(words), 0);
    // A field stores the distance from the low bound: with low -5 the value -3 is stored as 2. A
    // value below low would wrap to a huge unsigned number.
    for (std::size_t k = 0; k < f.size(); k++)
        code[static_cast<std::size_t>(f[k].word)] |= record_field_code(f[k], static_cast<std::uint64_t>(v[k] - r.low[k]));
    return code;
}

int sign(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

TEST(RecordCode, CodesCompareAsTheRecords)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 200; round++) {
        const int n = 1 + static_cast<int>(rng() % 12);
        // Rounds alternate between full words and words whose top bit has to stay clear.
        const int word_bits = round % 2 ? 64 : 63;
        Ranges r = random_ranges(rng, n);
        std::vector<RecordField> f(static_cast<std::size_t>(n));
        for (int k = 0; k < n; k++) f[static_cast<std::size_t>(k)].bits = record_field_bits(r.low[k], r.high[k]);
        int words = 0;
        ASSERT_EQ(record_place_fields(f.data(), n, word_bits, 1000, &words), n);
        // This replays the placement. With 64-bit words and widths 31, 31 and 9, the third field
        // would reach 71 bits, so it opens word 1 with shift 64 - 9 = 55.
        int used = 0, word = 0;
        for (const RecordField& x : f) {
            if (x.word != word) {
                EXPECT_GT(used + x.bits, word_bits) << "a field moved on while it fitted";
                word = x.word;
                used = 0;
            }
            used += x.bits;
            EXPECT_LE(used, word_bits);
            if (x.bits) {
                // Earlier fields take the higher bits, so an unsigned comparison of words is
                // decided by the first attribute that differs. The shift of a field without bits
                // is not checked.
                EXPECT_EQ(x.shift, word_bits - used);
            }
        }
        EXPECT_EQ(words, word + 1);
        // One word at most: the fields placed are the longest prefix that fits.
        int one = 0, placed = record_place_fields(f.data(), n, word_bits, 1, &one);
        EXPECT_EQ(one, 1);
        int bits = 0;
        for (int k = 0; k < placed; k++) bits += f[static_cast<std::size_t>(k)].bits;
        EXPECT_LE(bits, word_bits);
        if (placed < n) {
            EXPECT_GT(bits + f[static_cast<std::size_t>(placed)].bits, word_bits);
        }
        // The one-word call was given the same array, so the full placement is repeated before
        // encode uses it.
        record_place_fields(f.data(), n, word_bits, 1000, &words);
        auto value = [&](int k) {
            std::uint64_t span = static_cast<std::uint64_t>(r.high[k] - r.low[k]);
            // Both ends of the range are drawn often, as they give the smallest and largest field
            // contents.
            std::uint64_t d = rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? span : (span ? rng() % (span + 1) : 0);
            return r.low[k] + static_cast<std::int64_t>(d);
        };
        for (int pair = 0; pair < 50; pair++) {
            std::vector<std::int64_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
            for (int k = 0; k < n; k++) a[static_cast<std::size_t>(k)] = value(k);
            b = a;
            // Values before a random position stay equal, so the first difference also falls on
            // later attributes instead of nearly always on the first.
            for (int k = static_cast<int>(rng() % static_cast<unsigned>(n)); k < n; k++)
                b[static_cast<std::size_t>(k)] = value(k);
            std::vector<std::uint64_t> ca = encode(f, words, r, a), cb = encode(f, words, r, b);
            int want = 0;
            for (int k = 0; k < n && want == 0; k++) want = sign(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]);
            int got = 0;
            for (int w = 0; w < words && got == 0; w++)
                got = ca[static_cast<std::size_t>(w)] < cb[static_cast<std::size_t>(w)] ? -1
                    : ca[static_cast<std::size_t>(w)] > cb[static_cast<std::size_t>(w)] ? 1 : 0;
            EXPECT_EQ(got, want);
            for (int k = 0; k < n; k++) {
                const RecordField& x = f[static_cast<std::size_t>(k)];
                EXPECT_EQ(r.low[k] + static_cast<std::int64_t>(record_field_value(x, ca.data())), a[static_cast<std::size_t>(k)]);
                const std::uint64_t held = ca[static_cast<std::size_t>(x.word)] & record_field_mask(x);
                // A field is zero exactly when its value is the low bound. A one-value range has
                // only that value, so its mask must select nothing from the word.
                EXPECT_EQ(held == 0, a[static_cast<std::size_t>(k)] == r.low[k]);
            }
            if (word_bits == 63) {
                for (std::uint64_t w : ca) EXPECT_EQ(w >> 63, 0u);
            }
        }
    }
}

// The field of a nominal attribute holds id + 1 (0 for unknown): the
// range -1 .. valcnt - 1.
TEST(RecordCode, NominalFieldsHoldTheUnknownValue)
{
    // The list covers both sides of a width step: 255 values plus unknown are 256 codes and fit 8
    // bits, while 256 values need 9.
    for (int valcnt : {0, 1, 2, 3, 4, 255, 256, 65534})
        EXPECT_EQ(record_nominal_bits(valcnt), record_field_bits(-1, valcnt - 1)) << valcnt;
    // With no values only the unknown code is left, and a single code needs no bits.
    EXPECT_EQ(record_nominal_bits(0), 0);
    EXPECT_EQ(record_nominal_bits(1), 1);
    EXPECT_EQ(record_nominal_bits(3), 2);
    EXPECT_EQ(record_nominal_bits(4), 3);
}

} // namespace
