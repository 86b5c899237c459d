// The keyed name hash, and the value and attribute tables under names made
// to collide for a plain multiplicative hash (h = h * 251 + c): they must
// spread like ordinary names. The key is fixed here so that the bucket
// counts are the same in every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "modelkit/attset.h"

namespace {

// Fixes the key for one test and puts the process's key back afterwards.
class FixedKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = name_hash_key;
        name_hash_set_key(0x0123456789abcdefull, 0xfedcba9876543211ull);
    }
    void TearDown() override { name_hash_key = saved_; }

private:
    NameHashKey saved_{};
};

std::uint64_t multiplicative_hash(const std::string& name)
{
    std::uint64_t h = 0;
    for (unsigned char c : name) h = h * 251 + c;
    return h;
}

// 2^k names of 2k bytes with one value under the multiplicative hash: each
// pair of bytes is (0x41, 0xFC) or (0x42, 0x01), and 0x41 * 251 + 0xFC equals
// 0x42 * 251 + 0x01.
std::vector<std::string> colliding_names(int k)
{
    std::vector<std::string> names;
    for (long i = 0; i < (1L << k); i++) {
        std::string name;
        for (int b = 0; b < k; b++) name += ((i >> b) & 1) ? "B\x01" : "A\xFC";
        names.push_back(name);
    }
    return names;
}

// Ordinary names of the same length: a number padded with 'x'.
std::vector<std::string> ordinary_names(int count, std::size_t length)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string name = "v" + std::to_string(i);
        name.resize(length, 'x');
        names.push_back(name);
    }
    return names;
}

// The work of finding every entry once: the sum over the buckets of
// 1 + 2 + ... + (length of the bucket's chain).
template <class Entry>
long long probe_count(Entry* const* block, int capacity)
{
    long long probes = 0;
    for (int b = 0; b < capacity; b++) {
        long long chain = 0;
        for (const Entry* e = block[capacity + b]; e; e = e->succ) chain++;
        probes += chain * (chain + 1) / 2;
    }
    return probes;
}

long long value_probes(const std::vector<std::string>& names)
{
    Attribute* att = attribute_create("a", ATT_NOMINAL);
    for (const std::string& n : names) EXPECT_EQ(attribute_add_value(att, n.c_str(), 0), 0);
    for (std::size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(attribute_find_value(att, names[i].c_str()), static_cast<int>(i));
    long long probes = probe_count(att->vals, att->valcap);
    attribute_delete(att);
    return probes;
}

TEST(NameHashTest, DependsOnTheFirst1024BytesOnly)
{
    std::string a(1024, 'x'), b = a + "tail";
    EXPECT_EQ(name_hash(a.c_str()), name_hash(b.c_str()));
    EXPECT_EQ(name_hash_bytes(b.data(), b.size()), name_hash(a.c_str()));
    a.back() = 'y';
    EXPECT_NE(name_hash(a.c_str()), name_hash(b.c_str()));
}

TEST(NameHashTest, TellsNamesOfEveryLengthApart)
{
    // Lengths around the chunk size of 7 bytes, names differing in one byte,
    // and names that are prefixes of each other.
    std::vector<std::uint64_t> seen;
    for (std::size_t len = 0; len <= 30; len++) {
        std::string name(len, 'a');
        for (std::size_t at = 0; at < len; at++) {
            std::string other = name;
            other[at] = 'b';
            seen.push_back(name_hash(other.c_str()));
            EXPECT_EQ(name_hash(other.c_str()), name_hash_bytes(other.data(), other.size()));
        }
        seen.push_back(name_hash(name.c_str()));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(NameHashTest, TheKeyChangesTheHash)
{
    NameHashKey saved = name_hash_key;
    name_hash_set_key(12345, 678);
    std::uint64_t first = name_hash("sunny");
    EXPECT_EQ(name_hash("sunny"), first);
    name_hash_set_key(12346, 678);
    EXPECT_NE(name_hash("sunny"), first);
    name_hash_key = saved;
}

TEST_F(FixedKey, CollidingValuesSpreadLikeOrdinaryOnes)
{
    std::vector<std::string> crafted = colliding_names(16);
    ASSERT_EQ(crafted.size(), 65536u);
    for (const std::string& n : crafted) ASSERT_EQ(multiplicative_hash(n), multiplicative_hash(crafted[0]));
    long long crafted_probes = value_probes(crafted);
    long long ordinary_probes = value_probes(ordinary_names(65536, 32));
    // With one bucket per value both stay near 1.5 probes per value; a
    // flooded table would need about 65536 / 2.
    EXPECT_LT(crafted_probes, 2 * 65536);
    EXPECT_LT(ordinary_probes, 2 * 65536);
    EXPECT_LT(crafted_probes, ordinary_probes * 5 / 4);
}

TEST_F(FixedKey, CollidingAttributeNamesSpreadLikeOrdinaryOnes)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    std::vector<std::string> crafted = colliding_names(12);
    for (const std::string& n : crafted) ASSERT_EQ(attset_add(set, attribute_create(n.c_str(), ATT_NOMINAL)), 0);
    for (std::size_t i = 0; i < crafted.size(); i++) EXPECT_EQ(attset_find(set, crafted[i].c_str()), static_cast<int>(i));
    EXPECT_LT(probe_count(set->atts, set->capacity), 2 * static_cast<long long>(crafted.size()));
    attset_delete(set);
}

} // namespace
