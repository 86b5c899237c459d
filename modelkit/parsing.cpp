// Steps shared by the description parsers.
#include "modelkit/parsing.h"

#include <cstring>

// The tests and the expecting steps look at the token already read, and only steps that go through
// scn_advance move the scanner on. Negative token codes are scanner errors, so a failed
// expectation checks for one before it reports a syntax mismatch.
bool scn_is_keyword(const Scanner* scn, const char* word)
{
    return scn->token == TOK_NAME && std::strcmp(scn->text, word) == 0;
}

bool scn_is_any_keyword(const Scanner* scn, const char* const* words)
{
    // A list holding only the terminating null matches nothing.
    for (; *words; words++)
        if (scn_is_keyword(scn, *words)) return true;
    return false;
}

bool scn_is_word(const Scanner* scn)
{
    return scn->token == TOK_NAME || scn->token == TOK_NUMBER;
}

int scn_report(Scanner* scn, int code)
{
    return scn_error(scn, code, scn->text);
}

int scn_advance(Scanner* scn)
{
    int t = scn_next(scn);
    return (t < 0) ? scn_error(scn, t) : t;
}

int scn_expect_next(Scanner* scn, int c)
{
    int t = scn_advance(scn);
    // scn_advance has already reported this error, so it is passed on without a second report.
    if (t < 0) return t;
    return (t == c) ? 0 : scn_error(scn, SCN_CHAR_EXPECTED, c);
}

int scn_expect_char(Scanner* scn, int c)
{
    if (scn->token == c) return 0;
    if (scn->token < 0) return scn_error(scn, scn->token);
    return scn_error(scn, SCN_CHAR_EXPECTED, c);
}

int scn_accept_char(Scanner* scn, int c)
{
    int r = scn_expect_char(scn, c);
    // Success yields a token code, not 0, so callers must test for a negative result.
    return (r < 0) ? r : scn_advance(scn);
}

int scn_expect_word(Scanner* scn, int code)
{
    if (scn_is_word(scn)) return 0;
    if (scn->token < 0) return scn_error(scn, scn->token);
    return scn_report(scn, code);
}

int scn_expect_number(Scanner* scn)
{
    if (scn->token == TOK_NUMBER) return 0;
    // Without this test a scanner error would be reported as a missing number.
    if (scn->token < 0) return scn_error(scn, scn->token);
    return scn_error(scn, SCN_NUMBER_EXPECTED);
}
