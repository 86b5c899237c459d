// Steps shared by the description parsers (domain statements, independence
// and distribution statements, network blocks): token tests, and reading or
// requiring a token with the report of what was met instead. A step that
// fails has reported its error through the Scanner and returns its negative
// code; a scanner error met in place of a token is reported as itself.
#pragma once

#include "modelkit/scanner.h"

// Whether the current token is the keyword: a name with exactly this text.
bool scn_is_keyword(const Scanner* scn, const char* word);
// Whether the current token is one of the keywords of a null-terminated list.
bool scn_is_any_keyword(const Scanner* scn, const char* const* words);
// Whether the current token can name an attribute or a value: a name or a
// number.
bool scn_is_word(const Scanner* scn);

// Reports a parser code filled with the current token's text.
int scn_report(Scanner* scn, int code);
// Reads the next token: its code, or the reported scanner error.
int scn_advance(Scanner* scn);
// Reads the next token, which must be the character c: 0 or the error.
int scn_expect_next(Scanner* scn, int c);
// The current token must be the character c: 0 or the error.
int scn_expect_char(Scanner* scn, int c);
// The current token must be the character c; then reads the next token:
// its code, or the error.
int scn_accept_char(Scanner* scn, int c);
// The current token must be a name or a number: 0, or the error (code,
// filled with the token's text).
int scn_expect_word(Scanner* scn, int code);
// The current token must be a number: 0 or the error.
int scn_expect_number(Scanner* scn);
