// Tuples as single words, for look-ups without tuples: where every attribute
// is nominal and every tuple holds only known ids below its attribute's
// count or the unknown value, the tuple's record code (a field per attribute
// holding value + 1, 0: unknown) if the fields fit in 63 bits. Equal words
// are equal tuples; the tuples one contains are those that agree with it in
// its non-zero fields.
// And a map from words to numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modelkit/recordcode.h"
#include "modelkit/tuples.h"

// The fields of the attributes of a table: their record code
// (modelkit/recordcode.h) in one word whose highest bit stays clear.
struct WordLayout {
    std::vector<RecordField> fields; // per attribute: its field
    std::vector<std::uint64_t> mask; // per attribute: the bits of its field
    std::vector<int> count;          // per attribute: its number of values

    // false where the table's tuples do not fit.
    bool fit(const TupleTable* table)
    {
        const AttributeSet* set = table->set;
        const int n = set->count;
        for (int k = 0; k < n; k++) {
            const Attribute* att = set->atts[k];
            if (att->type != ATT_NOMINAL) return false;
            RecordField f;
            f.bits = record_nominal_bits(att->valcnt);
            fields.push_back(f);
            count.push_back(att->valcnt);
        }
        int words = 0;
        if (record_place_fields(fields.data(), n, 63, 1, &words) < n) return false;
        for (const RecordField& f : fields) mask.push_back(record_field_mask(f));
        for (int i = 0; i < table->count; i++) {
            const Tuple* t = table->tuples[i];
            if (t->size != n) return false;
            for (int k = 0; k < n; k++)
                if (t->values[k].n < -1 || t->values[k].n >= set->atts[k]->valcnt) return false;
        }
        return true;
    }
    // The word of a tuple that fits.
    std::uint64_t word(const Tuple* t) const
    {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < fields.size(); k++)
            w |= record_field_code(fields[k], static_cast<std::uint32_t>(t->values[k].n + 1));
        return w;
    }
    // The word of one value per attribute; false where a value does not fit.
    bool word_of(const AttValue* values, std::uint64_t* w) const
    {
        *w = 0;
        for (std::size_t k = 0; k < fields.size(); k++) {
            int v = values[k].n;
            if (v < -1 || v >= count[k]) return false;
            *w |= record_field_code(fields[k], static_cast<std::uint32_t>(v + 1));
        }
        return true;
    }
    // The fields of w that are not 0, all their bits set.
    std::uint64_t known(std::uint64_t w) const
    {
        std::uint64_t k = 0;
        for (std::uint64_t m : mask)
            if (w & m) k |= m;
        return k;
    }
};

// A map from words to non-negative numbers, open addressing at most half full.
class WordMap {
public:
    // Room for n words; throws std::bad_alloc when memory is exhausted.
    void reserve(std::size_t n)
    {
        std::size_t room = 16;
        while (room < 2 * n + 2) room *= 2;
        if (room > keys_.size()) rehash(room);
    }
    // The number of w, or -1.
    int find(std::uint64_t w) const
    {
        if (keys_.empty()) return -1;
        for (std::size_t i = slot(w);; i = (i + 1) & mask_) {
            if (keys_[i] == 0) return -1;
            if (keys_[i] == (w | HELD)) return values_[i];
        }
    }
    // Adds w, which the map does not hold; throws std::bad_alloc.
    void insert(std::uint64_t w, int value)
    {
        if (2 * (held_ + 1) > keys_.size()) rehash(keys_.empty() ? 16 : 2 * keys_.size());
        place(w | HELD, value);
        held_++;
    }

private:
    static constexpr std::uint64_t HELD = std::uint64_t(1) << 63;
    std::size_t slot(std::uint64_t w) const
    {
        return static_cast<std::size_t>((w * 0x9E3779B97F4A7C15ull) >> shift_bits_);
    }
    void rehash(std::size_t room)
    {
        std::vector<std::uint64_t> keys(room, 0);
        std::vector<int> values(room, 0);
        keys.swap(keys_);
        values.swap(values_);
        mask_ = room - 1;
        shift_bits_ = 64 - __builtin_ctzll(room);
        for (std::size_t i = 0; i < keys.size(); i++)
            if (keys[i]) place(keys[i], values[i]);
    }
    void place(std::uint64_t held, int value)
    {
        std::size_t i = slot(held & ~HELD);
        while (keys_[i] != 0) i = (i + 1) & mask_;
        keys_[i] = held;
        values_[i] = value;
    }

    std::vector<std::uint64_t> keys_; // word | HELD, 0 where empty
    std::vector<int> values_;
    std::size_t mask_ = 0;
    int shift_bits_ = 64;
    std::size_t held_ = 0;
};

