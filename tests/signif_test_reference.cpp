// The significance tests against SciPy and R on real tables: R's Titanic,
// UCBAdmissions and HairEyeColor and the adult census data, every query of
// their domain files, counted as depmeter counts them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "counted_queries.h"
#include "modelkit/signif.h"

namespace {

// One query with one of the two tests. The statistic and p-value are held once per package, while
// a single df serves for both.
struct Reference {
    const char* dom;        // domain file with the queries
    const char* a, *b;      // the query's attributes
    // An empty string stands for a query without conditions.
    const char* conditions; // its conditions, comma-separated
    const char* test;       // "G" or "X2"
    double statistic, df, p_scipy, r_statistic, p_r;
};

// Produced by: /usr/bin/python3 tests/data/signif/reference.py
// (SciPy 1.10.1 chi2_contingency and chi2.sf; R 4.2.2 chisq.test and pchisq,
// per condition instance with empty rows and columns removed, summed).
// Columns: domain file, A, B, conditions, test, statistic and df (SciPy),
// p-value (SciPy), statistic and p-value (R).
const Reference REFERENCES[] = {
    {"titanic.q.dom", "Survived", "Class", "", "G", 180.90136137510285, 3, 5.6339190317548645e-39, 180.90136137510285, 5.6339190317548737e-39},
    {"titanic.q.dom", "Survived", "Class", "", "X2", 190.40110361683327, 3, 4.9999275298680027e-41, 190.40110361683327, 4.9999275298680221e-41},
    {"titanic.q.dom", "Survived", "Sex", "", "G", 434.46883827887757, 1, 1.7308415904161404e-96, 434.46883827887757, 1.7308415904161695e-96},
    {"titanic.q.dom", "Survived", "Sex", "", "X2", 456.8741562604398, 1, 2.3021511783550543e-101, 456.8741562604398, 2.3021511783550806e-101},
    {"titanic.q.dom", "Survived", "Age", "", "G", 19.56060102809402, 1, 9.7458427716219045e-06, 19.56060102809402, 9.7458427716219096e-06},
    {"titanic.q.dom", "Survived", "Age", "", "X2", 20.955504554296006, 1, 4.7007519865795264e-06, 20.955504554296006, 4.7007519865795231e-06},
    {"titanic.q.dom", "Survived", "Sex", "Class", "G", 424.82237824812881, 4, 1.2028455188961086e-90, 424.82237824812881, 1.2028455188961121e-90},
    {"titanic.q.dom", "Survived", "Sex", "Class", "X2", 397.54422827111728, 4, 9.4384904415538803e-85, 397.54422827111728, 9.4384904415538232e-85},
    {"titanic.q.dom", "Survived", "Class", "Sex,Age", "G", 215.28131837637787, 10, 1.0380958820422593e-40, 215.28131837637784, 1.0380958820422676e-40},
    {"titanic.q.dom", "Survived", "Class", "Sex,Age", "X2", 193.38449324528503, 10, 3.8600835971557633e-36, 193.38449324528503, 3.8600835971558168e-36},
    {"titanic.q.dom", "Class", "Age", "", "G", 148.32728170243996, 3, 6.0476896773604707e-32, 148.32728170243996, 6.0476896773605047e-32},
    {"titanic.q.dom", "Class", "Age", "", "X2", 118.41330596010036, 3, 1.694883616136143e-25, 118.41330596010036, 1.6948836161361372e-25},
    {"ucbadmit.q.dom", "Admit", "Gender", "", "G", 93.449407195730601, 1, 4.1671745567020105e-22, 93.449407195730601, 4.1671745567019988e-22},
    {"ucbadmit.q.dom", "Admit", "Gender", "", "X2", 92.205280411527625, 1, 7.8136003889947242e-22, 92.205280411527639, 7.8136003889946405e-22},
    {"ucbadmit.q.dom", "Admit", "Gender", "Dept", "G", 21.735506778132837, 6, 0.0013519926531708813, 21.735506778132837, 0.0013519926531708813},
    {"ucbadmit.q.dom", "Admit", "Gender", "Dept", "X2", 19.938413377880686, 6, 0.0028401643015804135, 19.938413377880686, 0.0028401643015804143},
    {"ucbadmit.q.dom", "Admit", "Dept", "", "G", 855.32090644164214, 5, 1.2415375294981547e-182, 855.32090644164225, 1.2415375294980599e-182},
    {"ucbadmit.q.dom", "Admit", "Dept", "", "X2", 778.90653150753519, 5, 4.2297449539468921e-166, 778.90653150753531, 4.2297449539465782e-166},
    {"ucbadmit.q.dom", "Gender", "Dept", "", "G", 1220.6147991972944, 5, 1.0060459209952192e-261, 1220.6147991972946, 1.0060459209951222e-261},
    {"ucbadmit.q.dom", "Gender", "Dept", "", "X2", 1068.3716760692341, 5, 9.4440769769102045e-229, 1068.3716760692341, 9.4440769769099673e-229},
    {"haireye.q.dom", "Hair", "Eye", "", "G", 146.44357846451612, 9, 4.8055836698169134e-27, 146.44357846451612, 4.8055836698169551e-27},
    {"haireye.q.dom", "Hair", "Eye", "", "X2", 138.28984162600827, 9, 2.3252867870988044e-25, 138.28984162600827, 2.325286787098808e-25},
    {"haireye.q.dom", "Hair", "Eye", "Sex", "G", 156.67788990888059, 18, 3.7173295192566797e-24, 156.67788990888062, 3.7173295192566268e-24},
    {"haireye.q.dom", "Hair", "Eye", "Sex", "X2", 147.94402256156516, 18, 1.8634530017113841e-22, 147.94402256156519, 1.8634530017113638e-22},
    {"haireye.q.dom", "Eye", "Sex", "", "G", 1.5294114245621677, 3, 0.67549901355205733, 1.5294114245621677, 0.6754990135520571},
    {"haireye.q.dom", "Eye", "Sex", "", "X2", 1.5298244170931168, 3, 0.67540417357657878, 1.5298244170931168, 0.67540417357657878},
    {"haireye.q.dom", "Sex", "Hair", "Eye", "G", 18.327149611408672, 12, 0.10611218393607165, 18.327149611408672, 0.10611218393607134},
    {"haireye.q.dom", "Sex", "Hair", "Eye", "X2", 18.04110003353162, 12, 0.11444826944386298, 18.041100033531624, 0.11444826944386298},
    {"adult.dom", "Income", "Sex", "", "G", 1564.0894573989465, 1, 0, 1564.0894573989465, 0},
    {"adult.dom", "Income", "Sex", "", "X2", 1416.3567989744893, 1, 5.8624147013277452e-310, 1416.3567989744893, 5.8624147013278934e-310},
    {"adult.dom", "Income", "Sex", "Education", "G", 1630.3091066739066, 4, 0, 1630.3091066739066, 0},
    {"adult.dom", "Income", "Sex", "Education", "X2", 1501.6152175806194, 4, 0, 1501.6152175806194, 4.9406564584124654e-324},
    {"adult.dom", "Income", "Race", "Sex,Immigrant", "G", 190.82348804866578, 4, 3.526435952068994e-40, 190.82348804866578, 3.5264359520689765e-40},
    {"adult.dom", "Income", "Race", "Sex,Immigrant", "X2", 176.52643351954575, 4, 4.1537900297168925e-37, 176.52643351954572, 4.1537900297169644e-37},
    {"adult.dom", "Age", "HoursPerWeek", "MaritalStatus", "G", 2556.5744457771584, 36, 0, 2556.574445777158, 0},
    {"adult.dom", "Age", "HoursPerWeek", "MaritalStatus", "X2", 3421.181901148519, 36, 0, 3421.181901148519, 0},
    {"adult.dom", "Race", "Immigrant", "Age,Education", "G", 1213.8227997105892, 19, 1.0181111837632853e-245, 1213.8227997105892, 1.0181111837633747e-245},
    {"adult.dom", "Race", "Immigrant", "Age,Education", "X2", 1781.537492624225, 19, 0, 1781.5374926242246, 0},
};

// The domain file of a reference case and its weighted table.
std::string path_of(const std::string& dom)
{
    // Gives the path without the .dom ending, so that the caller can add .dom for the domain file
    // and table_of can derive the table from the same stem.
    if (dom == "adult.dom") return TEST_DATA_DIR "/signif/adult";
    if (dom == "haireye.q.dom") return TEST_DATA_DIR "/signif/haireye.q";
    // Cuts off the four characters of .dom, so the name must end in it: titanic.q.dom becomes
    // titanic.q in the examples directory.
    return SOURCE_ROOT "/examples/" + dom.substr(0, dom.size() - 4);
}

std::string table_of(const std::string& dom)
{
    std::string p = path_of(dom);
    // The .q marks the domain file only, not its table: titanic.q leads to titanic.wtab, while the
    // adult stem has no such ending and stays whole. The size test keeps the subtraction in substr
    // from wrapping around on a very short path.
    if (p.size() > 2 && p.substr(p.size() - 2) == ".q") p.resize(p.size() - 2);
    return p + ".wtab";
}

// Relative agreement to 1e-9 where the reference is a normal double; below
// the normal range (subnormal or 0) the computed value must be as small.
void expect_close(double got, double want, const char* what)
{
    // Dividing by a reference of 0 is impossible, and subnormal values carry too few digits for a
    // relative comparison: the p-value 5.86e-310 in the census rows lies below DBL_MIN, about
    // 2.2e-308. A NaN fails in either branch, since comparisons with it are false.
    if (std::fabs(want) < DBL_MIN)
        EXPECT_LT(std::fabs(got), 1e-300) << what;
    else
        EXPECT_NEAR(got / want, 1.0, 1e-9) << what << ": " << got << " vs " << want;
}

TEST(SignifReference, AgreesWithSciPyAndR)
{
    // Empty at first, so the first row loads its file. Rows of the same domain file stand together
    // in the table, and each file is therefore counted once; a row placed elsewhere would still be
    // right but would cause another count.
    std::string current;
    std::unique_ptr<CountedQueries> counted;
    for (const Reference& ref : REFERENCES) {
        if (current != ref.dom) {
            // The new counts are built before the old ones are freed. Trees found in the old
            // object are not used after this point, as each is looked up again for its own row.
            counted = std::make_unique<CountedQueries>(path_of(ref.dom) + ".dom", table_of(ref.dom));
            current = ref.dom;
        }
        // Names the query and the test in each failure below, as the loop runs through all rows in
        // a single test.
        SCOPED_TRACE(std::string(ref.dom) + ": " + ref.a + ", " + ref.b + " | " + ref.conditions + " " + ref.test);
        DistTree* tree = counted->find(ref.a, ref.b, ref.conditions);
        // Ends the test at once if the domain file lacks the query, since the evaluation below
        // needs a tree.
        ASSERT_NE(tree, nullptr);
        Signif s{};
        // Any text other than G selects the Pearson test, so a misspelt entry in the table would
        // show up as a wrong statistic, not as an unknown test.
        ASSERT_EQ(signif_eval(tree, std::string(ref.test) == "G" ? SIGNIF_G : SIGNIF_PEARSON, &s), 0);
        // Compared exactly, as small whole numbers have exact doubles. Survived and Class given
        // Sex and Age show why empty columns matter: four instances with 3 degrees each would make
        // 12, but no children were among the crew, so the two child instances give 2 each and the
        // sum is 3 + 3 + 2 + 2 = 10.
        EXPECT_EQ(s.df, ref.df);
        expect_close(s.statistic, ref.statistic, "statistic (SciPy)");
        expect_close(s.statistic, ref.r_statistic, "statistic (R)");
        expect_close(s.p_value, ref.p_scipy, "p-value (SciPy)");
        // The two packages can differ where doubles run out: for Income and Sex given Education
        // with X2, SciPy has 0 and R has 4.94e-324. Both lie below DBL_MIN, so expect_close asks
        // only for a value under 1e-300 in each case.
        expect_close(s.p_value, ref.p_r, "p-value (R)");
    }
}

} // namespace
