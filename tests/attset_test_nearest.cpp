// The nearest attribute name of a set, for the "did you mean" of messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelkit/attset.h"

namespace {

struct NearCase {
    const char* name;
    const char* nearest; // null: none
};

TEST(AttsetNearest, SuggestsOnlyNamesThatAreNear)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    ASSERT_NE(set, nullptr);
    for (const char* name : {"Survived", "Sex", "Pclass", "Age", "Embarked", "A"})
        ASSERT_EQ(attset_add(set, attribute_create(name, ATT_NOMINAL)), 0);
    const std::vector<NearCase> cases = {
        {"Survivd", "Survived"},   // a letter left out
        {"Survivedd", "Survived"}, // one too many
        {"Surivved", "Survived"},  // two letters swapped
        {"sex", "Sex"},            // letter case only
        {"SEX", "Sex"},
        {"pclas", "Pclass"},
        {"Embraked", "Embarked"},
        {"Ag", nullptr},   // one letter of two: too far
        {"B", nullptr},    // a short name needs the same letters
        {"a", "A"},
        {"Xyz", nullptr},
        {"Fare", nullptr},
        {"Srvvd", nullptr}, // three letters of seven missing: too far
    };
    for (const NearCase& c : cases) {
        int i = attset_nearest(set, c.name);
        if (!c.nearest) {
            EXPECT_EQ(i, -1) << c.name;
        } else {
            ASSERT_GE(i, 0) << c.name;
            EXPECT_STREQ(attset_att(set, i)->name, c.nearest) << c.name;
        }
    }
    attset_delete(set);
}

TEST(AttsetNearest, LongAndEmptyNames)
{
    AttributeSet* set = attset_create("domains", attribute_delete);
    ASSERT_NE(set, nullptr);
    std::string long_name(300, 'x');
    ASSERT_EQ(attset_add(set, attribute_create(long_name.c_str(), ATT_NOMINAL)), 0);
    EXPECT_EQ(attset_nearest(set, (long_name + "y").c_str()), -1); // beyond the names compared
    EXPECT_EQ(attset_nearest(set, ""), -1);
    attset_delete(set);
}

} // namespace
