// Exact sums of doubles: every added number is kept to its last bit in one
// long fixed-point number, so that the sum does not depend on the order of
// the additions or on how the numbers were shared out and added up in parts;
// it is rounded once, to the nearest double, when it is read.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

class ExactSum {
public:
    // Adds x (an infinity or NaN makes the sum one, as plain adding would).
    void add(double x)
    {
        if (x == 0) return;
        if (!(x - x == 0)) {
            special(x);
            return;
        }
        int exp = 0;
        double m = std::frexp(x, &exp); // x = m * 2^exp, 0.5 <= |m| < 1
        // the 53 bits of the significand as an integer, at bit position pos
        std::int64_t mant = static_cast<std::int64_t>(std::ldexp(m, 53));
        int pos = exp - 53 + BIAS;
        if (pos < 0) { // a subnormal number: its low bits are zero
            mant >>= -pos;
            pos = 0;
        }
        add_bits(mant, pos);
    }
    // Adds another sum.
    void add(const ExactSum& other);
    // The sum rounded to the nearest double (ties to even).
    double value() const;
    bool empty() const;

    // The sum as text (a word of hexadecimal digits and signs: the flags of
    // infinities and NaNs, then the magnitude's 32-bit limbs from the lowest
    // one that is not 0, with the sign and that limb's index) and back;
    // from_text returns false for text that is no such word.
    std::string to_text() const;
    bool from_text(const char* text);

    static constexpr int LIMB_BITS = 32;
    static constexpr int LIMBS = 72; // 2,304 bits: every double and 2^200 of them
    static constexpr int BIAS = 1074; // bit 0 stands for 2^-1074

private:
    void special(double x);
    void add_bits(std::int64_t mant, int pos)
    {
        int limb = pos / LIMB_BITS, shift = pos % LIMB_BITS;
        // |mant| < 2^53: the shifted value spans at most three limbs
        const bool neg = mant < 0;
        std::uint64_t u = static_cast<std::uint64_t>(neg ? -mant : mant);
        std::uint64_t lo = (u << shift) & 0xFFFFFFFFu;
        std::uint64_t mid = (shift ? (u >> (LIMB_BITS - shift)) : (u >> LIMB_BITS)) & 0xFFFFFFFFu;
        std::uint64_t hi = shift ? (u >> (2 * LIMB_BITS - shift)) : 0;
        if (neg) {
            limbs_[limb] -= static_cast<std::int64_t>(lo);
            limbs_[limb + 1] -= static_cast<std::int64_t>(mid);
            limbs_[limb + 2] -= static_cast<std::int64_t>(hi);
        } else {
            limbs_[limb] += static_cast<std::int64_t>(lo);
            limbs_[limb + 1] += static_cast<std::int64_t>(mid);
            limbs_[limb + 2] += static_cast<std::int64_t>(hi);
        }
        if (++pending_ >= CARRY_EVERY) normalize();
    }
    // Moves the carries up: every limb but the last from 0 to 2^32 - 1.
    void normalize();
    // Makes the limbs those of the magnitude, each from 0 to 2^32 - 1;
    // true when the sum was negative.
    bool to_magnitude();

    // A limb takes up to 2^30 additions of 32 bits before its carry must move.
    static constexpr int CARRY_EVERY = 1 << 30;
    std::int64_t limbs_[LIMBS] = {};
    int pending_ = 0;
    // infinities and NaNs added
    bool pos_inf_ = false, neg_inf_ = false, nan_ = false;
};
