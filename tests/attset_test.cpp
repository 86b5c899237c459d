// Attributes and attribute sets: values, types, the hashed set and its
// table sizes, and the number parsers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "tests/support/case_names.h"

namespace {

// Builds attributes and attribute sets, checks the fields they hold after each call, and tests the
// conversions from text to numbers. make_set supplies small nominal sets owned by a SetPtr, and
// expect_consistent compares array position, index field, back pointer and search by name, which
// have to agree after attributes were added, moved or removed. An attribute outside a set is freed
// by hand with attribute_delete, while an added one goes with its set. The order in which a set
// deletes its members is recorded by count_delete in globals.
struct SetDeleter {
    void operator()(AttributeSet* set) const { attset_delete(set); }
};
using SetPtr = std::unique_ptr<AttributeSet, SetDeleter>;

// The set takes over each attribute added, so none is freed here. The names must differ: a
// duplicate would be refused and stay without an owner.
SetPtr make_set(const std::vector<std::string>& names)
{
    SetPtr set(attset_create("test", attribute_delete));
    for (const std::string& name : names) {
        Attribute* att = attribute_create(name.c_str(), ATT_NOMINAL);
        EXPECT_EQ(attset_add(set.get(), att), 0);
    }
    return set;
}

// Every attribute is found by its name at its own index.
void expect_consistent(const AttributeSet* set)
{
    for (int i = 0; i < attset_count(set); i++) {
        const Attribute* att = attset_att(set, i);
        EXPECT_EQ(att->index, i);
        EXPECT_EQ(att->set, set);
        // A removal that renumbers the array but leaves an old index in the hash table passes the
        // first two checks and fails this one.
        EXPECT_EQ(attset_find(set, att->name), i) << att->name;
    }
}

TEST(AttributeTest, CreateSetsDefaultsPerType)
{
    // The type 99 is expected to come back as ATT_NOMINAL, not to be kept or to make the creation
    // fail.
    Attribute* nom = attribute_create("n", 99);
    Attribute* num = attribute_create("i", ATT_INTEGER);
    Attribute* real = attribute_create("r", ATT_REAL);
    EXPECT_EQ(nom->type, ATT_NOMINAL);
    EXPECT_EQ(nom->inst.n, NULL_NOMINAL);
    // An empty range has its minimum above its maximum, so that the first value added replaces
    // both ends. For nominal attributes the maximum is the highest value identifier, hence -1
    // while there are no values.
    EXPECT_EQ(nom->min.n, 0);
    EXPECT_EQ(nom->max.n, -1);
    EXPECT_EQ(num->inst.i, NULL_INTEGER);
    EXPECT_EQ(num->min.i, 2147483647);
    EXPECT_EQ(num->max.i, -2147483647);
    // NaN differs from itself, so a null real can be recognised with isnan but not with a
    // comparison.
    EXPECT_TRUE(std::isnan(real->inst.f));
    EXPECT_EQ(real->min.f, 3.4028234663852886e38f);
    EXPECT_EQ(real->max.f, -3.4028234663852886e38f);
    for (Attribute* att : {nom, num, real}) {
        EXPECT_EQ(att->dir, DIR_IN);
        EXPECT_EQ(att->weight, 1.0f);
        EXPECT_EQ(att->mark, 0);
        EXPECT_EQ(att->index, -1);
        EXPECT_EQ(att->set, nullptr);
        EXPECT_EQ(att->hash, name_hash(att->name));
        attribute_delete(att);
    }
}

TEST(AttributeTest, NominalValuesGetIdsInOrderOfFirstAppearance)
{
    Attribute* att = attribute_create("color", ATT_NOMINAL);
    // A result of 0 means that the value was added, 1 that it was known already. With fixed set,
    // nothing new is taken in: "c" gives -3 and leaves the instance at 0, the identifier of the
    // "a" before it, while the known "b" is still found and moves the instance to 1.
    struct Step { const char* text; int fixed; int result; int inst; } steps[] = {
        {"a", 0, 0, 0}, {"b", 0, 0, 1}, {"a", 0, 1, 0}, {"c", 1, -3, 0}, {"b", 1, 1, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(attribute_add_value(att, s.text, s.fixed), s.result) << s.text;
        EXPECT_EQ(att->inst.n, s.inst) << s.text;
    }
    EXPECT_EQ(attribute_value_count(att), 2);
    EXPECT_EQ(att->max.n, 1);
    EXPECT_STREQ(attribute_value_name(att, 1), "b");
    EXPECT_EQ(attribute_find_value(att, "a"), 0);
    EXPECT_EQ(attribute_find_value(att, "b"), 1);
    EXPECT_EQ(attribute_find_value(att, "c"), -1);
    attribute_delete(att);
}

TEST(AttributeTest, FindValueWithoutValues)
{
    // The search has to cope with an attribute that has no value yet, even if the text equals the
    // attribute's own name.
    Attribute* att = attribute_create("x", ATT_NOMINAL);
    EXPECT_EQ(attribute_find_value(att, "x"), -1);
    attribute_delete(att);
}

TEST(AttributeTest, ManyValuesStayFindableAcrossGrowth)
{
    Attribute* att = attribute_create("x", ATT_NOMINAL);
    // Each text is new, so 0 is required. The loop stops at the first failure, since a missing
    // value would shift all later identifiers.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(attribute_add_value(att, std::to_string(i).c_str(), 0), 0);
    for (int i = 0; i < 1000; i++) {
        EXPECT_EQ(attribute_find_value(att, std::to_string(i).c_str()), i);
        // The std::string on the right makes this a comparison of the characters, not of two
        // pointers.
        EXPECT_EQ(attribute_value_name(att, i), std::to_string(i));
    }
    attribute_delete(att);
}

// The result is what attribute_add_value returns: 0 for an accepted text, -2 for one that is no
// number of the type or lies outside its range.
struct NumberCase {
    int type;
    const char* text;
    int result;
};

// The type and the text, signs, points and blanks spelled out:
// "integer_space_plus_7" for " +7".
std::string number_case_name(const NumberCase& c)
{
    // Google Test accepts only letters, digits and underscores in these names and needs them to be
    // unique. Spelling out the signs keeps "1e39" and "-1e39" apart.
    std::string label = c.type == ATT_INTEGER ? "integer " : "real ";
    // Without this word the name would consist of the type alone.
    if (!*c.text) label += "empty";
    for (const char* p = c.text; *p; ++p) {
        switch (*p) {
        case '-': label += " minus "; break;
        case '+': label += " plus "; break;
        case '.': label += " point "; break;
        case ' ': label += " space "; break;
        default: label += *p;
        }
    }
    return case_name(label);
}

void PrintTo(const NumberCase& c, std::ostream* os) { *os << number_case_name(c); }

class NumericValueTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumericValueTest, ConvertsOrRejects)
{
    const NumberCase& c = GetParam();
    Attribute* att = attribute_create("x", c.type);
    AttValue before = att->inst;
    EXPECT_EQ(attribute_add_value(att, c.text, 0), c.result) << c.text;
    if (c.result != 0) {
        // The bytes are compared because the instance of a new real attribute is NaN, which would
        // count as changed under a normal comparison.
        EXPECT_EQ(std::memcmp(&before, &att->inst, sizeof before), 0) << "instance changed";
    }
    attribute_delete(att);
}

// Integers are accepted from -2147483647 to 2147483647; -2147483648 is refused although it fits
// into 32 bits. A leading blank or plus sign is allowed, a trailing blank is not. For reals, 1e39
// is beyond single precision, and "nan" is refused here although parse_real accepts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericValueTest,
    ::testing::Values(NumberCase{ATT_INTEGER, "12abc", -2}, NumberCase{ATT_INTEGER, "", -2},
                      NumberCase{ATT_INTEGER, "2147483648", -2},
                      NumberCase{ATT_INTEGER, "-2147483648", -2},
                      NumberCase{ATT_INTEGER, "-2147483647", 0},
                      NumberCase{ATT_INTEGER, "2147483647", 0}, NumberCase{ATT_INTEGER, " +7", 0},
                      NumberCase{ATT_INTEGER, "7 ", -2}, NumberCase{ATT_INTEGER, "1.5", -2},
                      NumberCase{ATT_INTEGER, "-", -2}, NumberCase{ATT_REAL, "1e39", -2},
                      NumberCase{ATT_REAL, "-1e39", -2}, NumberCase{ATT_REAL, "inf", -2},
                      NumberCase{ATT_REAL, "nan", -2}, NumberCase{ATT_REAL, "1e38", 0},
                      NumberCase{ATT_REAL, "-2.5", 0}, NumberCase{ATT_REAL, "", -2},
                      NumberCase{ATT_REAL, "1.5x", -2}, NumberCase{ATT_REAL, "e5", -2}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return number_case_name(info.param); });

TEST(AttributeTest, NumericValuesWidenTheRange)
{
    Attribute* i = attribute_create("i", ATT_INTEGER);
    // The fixed flag is 1 here and the range widens all the same, so it restricts nominal values
    // only. After 5, -3, 12 and 0 the range is -3 to 12, and the instance is the last value, 0.
    for (const char* t : {"5", "-3", "12", "0"}) ASSERT_EQ(attribute_add_value(i, t, 1), 0);
    EXPECT_EQ(i->min.i, -3);
    EXPECT_EQ(i->max.i, 12);
    EXPECT_EQ(i->inst.i, 0);
    Attribute* r = attribute_create("r", ATT_REAL);
    for (const char* t : {"0.5", "-1.25", "1e3"}) ASSERT_EQ(attribute_add_value(r, t, 0), 0);
    EXPECT_EQ(r->min.f, -1.25f);
    EXPECT_EQ(r->max.f, 1000.0f);
    EXPECT_EQ(r->inst.f, 1000.0f);
    attribute_delete(i);
    attribute_delete(r);
}

TEST(ParseTest, IntegerSetsTheErrorIndicator)
{
    EXPECT_EQ(parse_integer("-42"), -42);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(parse_integer("x"), NULL_INTEGER);
    EXPECT_EQ(errno, ERANGE);
    // This number exceeds even 64 bits, so the conversion itself overflows; the outcome must be
    // the same as for a text that is no number.
    EXPECT_EQ(parse_integer("99999999999999999999"), NULL_INTEGER);
    EXPECT_EQ(errno, ERANGE);
}

TEST(ParseTest, RealRoundsToSinglePrecisionAndPassesNan)
{
    EXPECT_EQ(parse_real("0.1"), 0.1f);
    EXPECT_EQ(errno, 0);
    // The text "nan" and a failure both return NaN, so a caller can tell them apart only by errno,
    // which is 0 here and ERANGE for "1e39" below.
    EXPECT_TRUE(std::isnan(parse_real("nan")));
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(std::isnan(parse_real("1e39")));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(parse_real("3.4028234663852886e38"), 3.4028234663852886e38f);
}

TEST(ParseTest, CountKeepsDoublePrecisionWithinTheFiniteRange)
{
    struct Case {
        const char* text;
        double value; // NaN: fails
    };
    const double fails = std::nan("");
    // 16777217 is 2^24 + 1, the first whole number that single precision cannot hold; a detour
    // through float would give 16777216. The tiny values must succeed as well, although C
    // libraries may set ERANGE on underflow, so that indicator alone must not decide about
    // failure.
    const Case cases[] = {{"16777217", 16777217.0}, {"0.1", 0.1}, {"1e39", 1e39}, {"-3", -3.0},
                          {"1.7976931348623157e308", 1.7976931348623157e308}, {"1e309", fails},
                          {"-1e309", fails}, {"inf", fails}, {"nan", fails}, {"", fails},
                          {"2x", fails}, {"4.9e-324", 4.9e-324}, {"-2.2e-310", -2.2e-310},
                          {"1e-400", 0.0}}; // below the normal range: the nearest double
    for (const Case& c : cases) {
        double v = parse_count(c.text);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v)) << c.text;
            EXPECT_EQ(errno, ERANGE) << c.text;
        } else {
            EXPECT_EQ(v, c.value) << c.text;
            // Successes follow failures in the table, as "4.9e-324" follows "2x", so the parser
            // has to clear errno itself and not just set it on errors.
            EXPECT_EQ(errno, 0) << c.text;
        }
    }
}

TEST(AttributeSetTest, CreateIsEmpty)
{
    SetPtr set(attset_create("domains", attribute_delete));
    EXPECT_STREQ(set->name, "domains");
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->capacity, 0);
    EXPECT_EQ(set->atts, nullptr);
    EXPECT_EQ(set->record_weight, 1.0f);
    EXPECT_EQ(attset_find(set.get(), "a"), -1);
    // Searching an empty set must not allocate the array as a side effect.
    EXPECT_EQ(set->atts, nullptr);
}

TEST(AttributeSetTest, AddGivesIndexesAndRefusesDuplicates)
{
    SetPtr set = make_set({"a", "b", "c"});
    expect_consistent(set.get());
    // The duplicate has another type, so the check of attribute 1 below shows that the old
    // attribute was neither replaced nor altered. A refused attribute still belongs to the caller,
    // who has to free it.
    Attribute* dup = attribute_create("b", ATT_INTEGER);
    EXPECT_EQ(attset_add(set.get(), dup), 1);
    EXPECT_EQ(dup->set, nullptr);
    EXPECT_EQ(dup->index, -1);
    EXPECT_EQ(attset_count(set.get()), 3);
    EXPECT_EQ(attset_att(set.get(), 1)->type, ATT_NOMINAL);
    attribute_delete(dup);
    EXPECT_EQ(attset_find(set.get(), "d"), -1);
}

TEST(AttributeSetTest, AddMovesAnAttributeBetweenSets)
{
    SetPtr from = make_set({"a", "b"});
    SetPtr to = make_set({"x"});
    Attribute* a = attset_att(from.get(), 0);
    // The attribute is added while still in the other set, and the call must take it out there
    // first; otherwise both sets would delete it. It is appended at index 1 after "x", and "b"
    // moves down to index 0 in the old set.
    EXPECT_EQ(attset_add(to.get(), a), 0);
    EXPECT_EQ(a->set, to.get());
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(attset_count(from.get()), 1);
    EXPECT_EQ(attset_find(from.get(), "a"), -1);
    expect_consistent(from.get());
    expect_consistent(to.get());
}

TEST(AttributeSetTest, RemoveRenumbersTheFollowingAttributes)
{
    SetPtr set = make_set({"a", "b", "c"});
    // Ownership passes to the caller with the returned attribute, which is therefore freed below.
    Attribute* a = attset_remove(set.get(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->index, -1);
    EXPECT_EQ(a->set, nullptr);
    EXPECT_EQ(attset_count(set.get()), 2);
    EXPECT_EQ(attset_find(set.get(), "a"), -1);
    EXPECT_EQ(attset_find(set.get(), "b"), 0);
    EXPECT_EQ(attset_find(set.get(), "c"), 1);
    expect_consistent(set.get());
    attribute_delete(a);
    // Two attributes are left, with indexes 0 and 1, so 2 is the first index past the end and
    // yields a null pointer.
    EXPECT_EQ(attset_remove(set.get(), 2), nullptr);
}

TEST(AttributeSetTest, RemoveTheOnlyAttribute)
{
    SetPtr set = make_set({"only"});
    Attribute* att = attset_remove(set.get(), 0);
    EXPECT_EQ(attset_count(set.get()), 0);
    EXPECT_EQ(att->index, -1);
    EXPECT_EQ(att->set, nullptr);
    EXPECT_EQ(attset_find(set.get(), "only"), -1);
    attribute_delete(att);
}

TEST(AttributeSetTest, DeletingAnAttributeTakesItOutOfItsSet)
{
    SetPtr set = make_set({"a", "b", "c"});
    // Deleting a member directly has to unlink it, or the set would keep a dangling pointer and
    // delete it again at the end of the test.
    attribute_delete(attset_att(set.get(), 1));
    EXPECT_EQ(attset_count(set.get()), 2);
    EXPECT_EQ(attset_find(set.get(), "b"), -1);
    expect_consistent(set.get());
}

int deleted_count = 0;
// The delete function receives nothing but the attribute, so the order of the calls is kept in a
// global, which the test has to clear before use.
std::vector<std::string> deleted_names;
void count_delete(Attribute* att)
{
    // The set must detach an attribute before handing it over, because attribute_delete takes an
    // attribute that still has a set out of it.
    EXPECT_EQ(att->set, nullptr);
    // The name is copied into the vector before the attribute that holds it is freed.
    deleted_names.push_back(att->name);
    deleted_count++;
    attribute_delete(att);
}

TEST(AttributeSetTest, RemoveAllDeletesLastToFirst)
{
    deleted_names.clear();
    AttributeSet* set = attset_create("s", count_delete);
    for (const char* n : {"a", "b", "c"}) attset_add(set, attribute_create(n, ATT_NOMINAL));
    // An index of -1 removes and deletes all attributes. Nothing is left to hand over, hence the
    // null pointer.
    EXPECT_EQ(attset_remove(set, -1), nullptr);
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->capacity, 0);
    EXPECT_EQ(set->atts, nullptr);
    EXPECT_EQ(deleted_names, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(attset_find(set, "a"), -1);
    // The set must remain usable after its tables were released, so they have to be built anew for
    // this attribute. Its deletion with the set brings the number of recorded names from 3 to 4.
    attset_add(set, attribute_create("d", ATT_NOMINAL));
    expect_consistent(set);
    attset_delete(set);
    EXPECT_EQ(deleted_names.size(), 4u);
}

TEST(AttributeSetTest, TablesStayConsistentWhileGrowingAndShrinking)
{
    SetPtr set(attset_create("s", attribute_delete));
    for (int i = 0; i < 60; i++)
        attset_add(set.get(), attribute_create(("n" + std::to_string(i)).c_str(), ATT_NOMINAL));
    const int grown = set->capacity;
    expect_consistent(set.get());
    while (attset_count(set.get()) > 1) {
        // Taking out index 0 is the hardest case, since each removal renumbers all remaining
        // attributes. Checking after every step also covers the moments when the tables change
        // their size.
        attribute_delete(attset_remove(set.get(), 0));
        expect_consistent(set.get());
    }
    EXPECT_LT(set->capacity, grown); // the tables shrank on the way
    // Of n0 to n59 only the last one added survives, and it has moved from index 59 down to 0.
    EXPECT_EQ(attset_find(set.get(), "n59"), 0);
}

TEST(AttributeSetTest, LongNamesAreCutTo1024Characters)
{
    std::string full(2000, 'q');
    // The differing character lies beyond the cut at 1024. A search that hashed or compared the
    // uncut text would therefore miss the stored name, while the full text and its first 1024
    // characters have to find the same attribute.
    full[1500] = 'z';
    SetPtr set(attset_create(full.c_str(), attribute_delete));
    EXPECT_EQ(std::strlen(set->name), 1024u);
    Attribute* att = attribute_create(full.c_str(), ATT_NOMINAL);
    EXPECT_EQ(std::strlen(att->name), 1024u);
    ASSERT_EQ(attset_add(set.get(), att), 0);
    EXPECT_EQ(attset_find(set.get(), full.c_str()), 0);
    EXPECT_EQ(attset_find(set.get(), full.substr(0, 1024).c_str()), 0);
    EXPECT_EQ(attset_find(set.get(), full.substr(0, 1023).c_str()), -1);
    EXPECT_EQ(attribute_add_value(att, full.c_str(), 0), 0);
    EXPECT_EQ(std::strlen(attribute_value_name(att, 0)), 1024u);
    // Value names are cut in the same way, so the shortened text is already known and gives 1 even
    // though new values are forbidden.
    EXPECT_EQ(attribute_add_value(att, full.substr(0, 1024).c_str(), 1), 1);
    EXPECT_EQ(attribute_find_value(att, full.c_str()), 0);
}

TEST(AttributeSetTest, MarkAll)
{
    SetPtr set = make_set({"a", "b"});
    // New attributes have the mark 0, so -1 in both shows that the call reached each of them.
    attset_mark_all(set.get(), -1);
    EXPECT_EQ(attset_att(set.get(), 0)->mark, -1);
    EXPECT_EQ(attset_att(set.get(), 1)->mark, -1);
}

} // namespace
