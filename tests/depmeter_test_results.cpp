// depmeter's result records at the library level: a result that is not a
// number (which no table gives the program), and the option names that the
// records carry. The formats as the program writes them are tested end to
// end in depmeter_test_formats.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modelkit/measures.h"
#include "modelkit/output.h"
#include "depmeter/results.h"

namespace {

// A result that is not a number is nan in text and TSV, whatever its sign,
// and null in JSON.
TEST(DepmeterResults, NotANumberIsNanOrNull)
{
    Attribute* a = attribute_create("A", ATT_NOMINAL);
    Attribute* b = attribute_create("B", ATT_NOMINAL);
    DistTree* tree = dist_create(a, 0);
    ASSERT_EQ(dist_add_cond(tree, 0, b), 0);
    // NaNs of both signs (0.0 / 0.0 gives the negative one on most machines).
    const double negative_nan = std::copysign(measure_nan(), -1.0);
    ASSERT_TRUE(std::signbit(negative_nan));
    const QueryResult nan_result = {negative_nan, 3, {measure_nan(), 0, negative_nan}};
    std::string tsv, json;
    std::string text;
    for (int format : {OUT_TEXT, OUT_TSV, OUT_JSON}) {
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* f = open_memstream(&data, &size);
        dm_write_result(f, tree, {format, 6, SIGNIF_G, "infgain"}, nan_result);
        std::fclose(f);
        (format == OUT_TEXT ? text : format == OUT_TSV ? tsv : json).assign(data, size);
        std::free(data);
    }
    EXPECT_EQ(text, "I(A, B) = nan; G = nan, df = 0, p = nan;\n"); // never "-nan"
    EXPECT_EQ(tsv, "infgain\tA\tB\t\tnan\t3\tnan\t0\tnan\n");
    EXPECT_EQ(json, "{\"measure\":\"infgain\",\"a\":\"A\",\"b\":\"B\",\"conditions\":[],\"value\":null,\"weight\":3,"
                    "\"statistic\":null,\"df\":0,\"p_value\":null}\n");
    dist_delete(tree, 0);
    attribute_delete(a);
    attribute_delete(b);
}

TEST(DepmeterResults, MeasuresNameTheirOption)
{
    EXPECT_STREQ(measure_option(0, 16), "chi2");
    EXPECT_STREQ(measure_option(1, 20), "mutspc");
    EXPECT_STREQ(measure_option(1, 6), "");
    EXPECT_STREQ(measure_option(0, 99), "");
}

} // namespace
