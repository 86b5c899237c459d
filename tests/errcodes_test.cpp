// Result codes: local results lie apart from the codes, and a failed
// allocation becomes the memory result in one way.
#include <gtest/gtest.h>

#include <new>

#include "modelkit/errcodes.h"

TEST(ErrorCodes, LocalResultsLieOutsideEveryCode)
{
    for (int code = 0; code >= -300; code--) EXPECT_FALSE(err_local_code(code)) << code;
    for (int value : {1, 2, 1000, ERR_LOCAL_FIRST, ERR_LOCAL_FIRST - 1}) EXPECT_TRUE(err_local_code(value)) << value;
}

TEST(ErrorCodes, FailedAllocationBecomesTheMemoryResult)
{
    EXPECT_EQ(no_memory_status([] { return 7; }), 7);
    EXPECT_EQ(no_memory_status([]() -> int { throw std::bad_alloc(); }), ERR_NO_MEMORY);
    const int unreached = 5;
    EXPECT_EQ(no_memory_or<const int*>(nullptr, [&]() -> const int* { throw std::bad_array_new_length(); }), nullptr);
    EXPECT_EQ(no_memory_or<const int*>(nullptr, [&] { return &unreached; }), &unreached);
}
