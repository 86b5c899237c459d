// Exact sums of doubles in fixed point: limbs of 32 bits kept in 64-bit
// integers, whose carries move up once in a while and before every read.
#include "netkit/exactsum.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Sets only flags and leaves the limbs alone, so infinities of both signs may come in any order
// and value() still sees both and gives NaN.
void ExactSum::special(double x)
{
    if (x != x) nan_ = true;
    else if (x > 0) pos_inf_ = true;
    else neg_inf_ = true;
}

// Runs from the lowest limb up, since each carry changes the next limb. The last limb passes
// nothing on and so holds the sign of the whole sum: -1 in limb 0 becomes 2^32 - 1 there and in
// the limbs above it, and -1 in the last.
void ExactSum::normalize()
{
    for (int i = 0; i < LIMBS - 1; i++) {
        std::int64_t carry = limbs_[i] >> LIMB_BITS; // rounds towards minus infinity
        limbs_[i] -= carry * (std::int64_t(1) << LIMB_BITS);
        limbs_[i + 1] += carry;
    }
    pending_ = 0;
}

void ExactSum::add(const ExactSum& other)
{
    // The copy leaves other unchanged and lets a sum be added to itself. With both sides
    // normalised, two limbs below 2^32 cannot overflow 64 bits.
    ExactSum b = other;
    b.normalize();
    normalize();
    for (int i = 0; i < LIMBS; i++) limbs_[i] += b.limbs_[i];
    normalize();
    pos_inf_ = pos_inf_ || b.pos_inf_;
    neg_inf_ = neg_inf_ || b.neg_inf_;
    nan_ = nan_ || b.nan_;
}

bool ExactSum::empty() const
{
    // An infinity or NaN counts as content even while the limbs are zero.
    if (pos_inf_ || neg_inf_ || nan_) return false;
    for (std::int64_t l : limbs_)
        if (l != 0) return false;
    return true;
}

bool ExactSum::to_magnitude()
{
    normalize();
    bool neg = limbs_[LIMBS - 1] < 0;
    if (neg) { // two's complement of the whole number
        std::int64_t borrow = 0;
        for (int i = 0; i < LIMBS; i++) {
            // For a sum of -1, limb 0 gives 1 - 2^32, which becomes 1 with a borrow; the limbs
            // above give -2^32, which becomes 0 with a borrow; the last gives 1 - 1 = 0.
            std::int64_t v = -limbs_[i] - borrow;
            borrow = 0;
            if (v < 0 && i < LIMBS - 1) {
                v += std::int64_t(1) << LIMB_BITS;
                borrow = 1;
            }
            limbs_[i] = v;
        }
    }
    return neg;
}

double ExactSum::value() const
{
    if (nan_ || (pos_inf_ && neg_inf_)) return NAN;
    if (pos_inf_) return HUGE_VAL;
    if (neg_inf_) return -HUGE_VAL;
    ExactSum s = *this;
    const bool neg = s.to_magnitude(); // every limb from 0 to 2^32 - 1
    int top = LIMBS - 1;
    while (top >= 0 && s.limbs_[top] == 0) top--;
    if (top < 0) return 0.0;
    // the three highest limbs as one number, the rest only as "not zero"
    unsigned __int128 bits = 0;
    // With top at 2 or more, three limbs hold at least 65 bits, enough for the 53 kept and the
    // rounding.
    int low = top >= 2 ? top - 2 : 0;
    for (int i = top; i >= low; i--) bits = (bits << LIMB_BITS) | static_cast<std::uint64_t>(s.limbs_[i]);
    bool sticky = false;
    for (int i = 0; i < low; i++) sticky = sticky || s.limbs_[i] != 0;
    int length = 0;
    for (unsigned __int128 b = bits; b; b >>= 1) length++;
    int shift = length > 53 ? length - 53 : 0;
    std::uint64_t mant = static_cast<std::uint64_t>(bits >> shift);
    if (shift > 0) {
        unsigned __int128 rest = bits & ((static_cast<unsigned __int128>(1) << shift) - 1);
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // A tie goes to the even significand unless sticky shows something below it: 2^53 + 1 has
        // rest equal to half and an even mant, so it gives 2^53. If mant grows to 2^53, it is
        // still exact as a double.
        if (rest > half || (rest == half && (sticky || (mant & 1)))) mant++;
    }
    double v = std::ldexp(static_cast<double>(mant), shift + low * LIMB_BITS - BIAS);
    return neg ? -v : v;
}

std::string ExactSum::to_text() const
{
    ExactSum s = *this;
    const bool neg = s.to_magnitude();
    // the flags, then the magnitude's limbs from the lowest that is not
    // zero: its sign and index, then the limbs in hexadecimal
    std::string text;
    text += nan_ ? 'n' : '-';
    text += pos_inf_ ? 'p' : '-';
    text += neg_inf_ ? 'm' : '-';
    int first = 0, last = LIMBS - 1;
    while (first < LIMBS && s.limbs_[first] == 0) first++;
    while (last >= first && s.limbs_[last] == 0) last--;
    if (first > last) return text + ":0";
    char buf[32];
    // The number 1.0 is bit 1074, which is bit 18 of limb 33, so it is written as ---:+33,40000.
    std::snprintf(buf, sizeof buf, ":%c%d", neg ? '-' : '+', first);
    text += buf;
    for (int i = first; i <= last; i++) {
        std::snprintf(buf, sizeof buf, ",%llx", static_cast<unsigned long long>(s.limbs_[i]));
        text += buf;
    }
    return text;
}

bool ExactSum::from_text(const char* text)
{
    // Parsed into a fresh sum, so that faulty text leaves this one as it was.
    ExactSum s;
    if (std::strlen(text) < 5) return false;
    if ((text[0] != 'n' && text[0] != '-') || (text[1] != 'p' && text[1] != '-') || (text[2] != 'm' && text[2] != '-')
        || text[3] != ':')
        return false;
    s.nan_ = text[0] == 'n';
    s.pos_inf_ = text[1] == 'p';
    s.neg_inf_ = text[2] == 'm';
    const char* p = text + 4;
    if (std::strcmp(p, "0") == 0) {
        *this = s;
        return true;
    }
    if (*p != '+' && *p != '-') return false;
    const bool neg = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    long first = std::strtol(p, &end, 10);
    if (first < 0 || first >= LIMBS || *end != ',') return false;
    p = end;
    int i = static_cast<int>(first);
    while (*p == ',') {
        p++;
        // The first character is checked because strtoull would also skip spaces and take a sign.
        if (!std::isxdigit(static_cast<unsigned char>(*p)) || i >= LIMBS) return false;
        unsigned long long v = std::strtoull(p, &end, 16);
        if (end - p > 8 || v > 0xFFFFFFFFull) return false;
        s.limbs_[i++] = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        p = end;
    }
    if (*p != '\0') return false;
    // The limbs of a negative number were read as negative; this brings them to the form with the
    // sign in the last limb.
    s.normalize();
    *this = s;
    return true;
}
