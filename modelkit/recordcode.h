// Record codes: the values of a record packed into 64-bit words, one field
// per attribute holding the value's distance from the lowest value of the
// attribute's range (for a nominal attribute whose values may be unknown:
// its id + 1, 0 for unknown). The first attribute lies in the highest bits
// of the first word and the others follow downwards; a field never spans
// two words. So codes compare, word by word as unsigned numbers, as the
// records do attribute by attribute; equal codes are equal records; and a
// field is 0 exactly where its value is the lowest of its range (for a
// nominal attribute: where the value is unknown).
//
// The packed keys of packed tables, the keys of the reduction of tuple
// tables and the one-word codes by which the coverages and the possibility
// index of the network library look tuples up are such codes.
#pragma once

#include <bit>
#include <cstdint>

// The field of one attribute. Fields are at most 63 bits wide (values are
// 32-bit numbers).
struct RecordField {
    int word = 0;  // the word of the field
    int shift = 0; // the position of its lowest bit in the word
    int bits = 0;  // its width (0: a range of one value)
};

// The width of a field for the values from low to high.
inline int record_field_bits(std::int64_t low, std::int64_t high)
{
    return std::bit_width(static_cast<std::uint64_t>(high - low));
}

// The width of the field of a nominal attribute of valcnt values whose
// values may be unknown (the range -1 .. valcnt - 1).
inline int record_nominal_bits(int valcnt) { return std::bit_width(static_cast<unsigned>(valcnt)); }

// Places the fields[0 .. n-1] of the given widths (their `bits`) in order
// into words of word_bits bits each (64, or fewer where a word's highest
// bits are kept for a mark), at most max_words words. Returns the number of
// fields placed: all n, or those before the first that needs one word more;
// *words is the number of words they use (at least 1).
inline int record_place_fields(RecordField* fields, int n, int word_bits, int max_words, int* words)
{
    int word = 0, free_bits = word_bits, k = 0;
    for (; k < n; k++) {
        const int bits = fields[k].bits;
        if (bits > free_bits) {
            if (word + 1 >= max_words) break;
            word++;
            free_bits = word_bits;
        }
        free_bits -= bits;
        fields[k].word = word;
        fields[k].shift = bits ? free_bits : 0; // a field of no bits adds nothing anywhere
    }
    *words = word + 1;
    return k;
}

// A distance within the field's range in its place in the field's word.
inline std::uint64_t record_field_code(const RecordField& f, std::uint64_t distance)
{
    return distance << f.shift;
}

// The bits of a field in its word.
inline std::uint64_t record_field_mask(const RecordField& f)
{
    return ((std::uint64_t(1) << f.bits) - 1) << f.shift;
}

// The distance that the field holds in a code.
inline std::uint64_t record_field_value(const RecordField& f, const std::uint64_t* code)
{
    return (code[f.word] >> f.shift) & ((std::uint64_t(1) << f.bits) - 1);
}
