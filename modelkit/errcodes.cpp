// The message table of every result code.
#include "modelkit/errcodes.h"

namespace {

// One row of the message table. The rows are brace-initialised by position, so the field order
// here must match the order code, status, text used in ENTRIES; the plain members let the whole
// table be a compile-time constant.
struct ErrorEntry {
    int code;
    int status; // exit status of a run that ends with the code
    // A printf-style template whose conversions differ from row to row: ERR_OPTION_VALUE takes
    // three strings, SCN_ILLEGAL_CHAR a character and a number. Changing a conversion means
    // changing the arguments wherever that code is reported. A leading '#' is part of the stored
    // string and is handed out with it.
    const char* text;
};

// Rows may stand in any order, because lookup goes by code alone. Statuses and texts may repeat
// (ERR_OPTION_VALUE and ERR_NUMBER_WORD both end a run with 13), but codes may not. The
// ERR_UNKNOWN row has to stay: both lookups below fall back on it without testing for null.
constexpr ErrorEntry ENTRIES[] = {
    {ERR_NONE, 0, "no error"},
    {ERR_NO_MEMORY, 1, "not enough memory"},
    {ERR_OPEN, 2, "cannot open file %s"},
    {ERR_READ, 3, "read error on file %s"},
    {ERR_WRITE, 4, "write error on file %s"},
    {ERR_STDIN_TWICE, 5, "double assignment of standard input"},
    {ERR_UNKNOWN_OPTION, 6, "unknown option %s"},
    {ERR_MISSING_OPTARG, 7, "missing option argument for %s"},
    {ERR_ARG_COUNT, 8, "wrong number of arguments"},
    {ERR_PARSE, 9, "parse error(s) on file %s"},
    {ERR_WORK_LIMIT, 12, "work limit exceeded"},
    {ERR_OPTION_VALUE, 13, "invalid value '%s' for option %s (need %s)"},
    {ERR_NUMBER_WORD, 13, "option %s takes its number in the same word: %s%s, not %s %s"},
    {ERR_UNKNOWN, 15, "unknown error"},
    // reading table records
    {ERR_DUPLICATE_ATTRIBUTE, 16, "#duplicate attribute '%s'"},
    {ERR_MISSING_ATTRIBUTE, 17, "#missing attribute '%s'"},
    {ERR_FIELD_COUNT, 18, "#wrong number of fields/columns"},
    {ERR_EMPTY_FIELD, 19, "#field/column is empty"},
    {ERR_INVALID_VALUE, 20, "#invalid attribute value '%s'"},
    {ERR_OPEN_QUOTE, 21, "#quoted field not closed before the end of the file"},
    // a weight is a value of the record: the status of ERR_INVALID_VALUE
    {ERR_UNKNOWN_WEIGHT, 20, "#unknown weight (the weight field must hold a number)"},
    {ERR_INEXACT_WEIGHT, 20, "#weight '%s' cannot be summed exactly while counting (need a number >= 0 of at most 126 bits below the total)"},
    // depmeter
    {ERR_UNKNOWN_MEASURE, 10, "unknown evaluation measure %s"},
    {ERR_TOO_FEW_ATTRIBUTES, 11, "too few attributes (need at least 2)"},
    // an option's value that is not valid (with --signif, -e names a measure
    // without a test): the status of ERR_OPTION_VALUE
    {ERR_NO_TEST, 13, "no significance test for evaluation measure %s"},
    // netscore
    {ERR_CONDITION_LOOP, 10, "condition loop detected"},
    {ERR_NOT_PARTIAL, 14, "%s is no partial result of netscore (line %d)"},
    {ERR_OTHER_EVALUATION, 14, "%s and %s are not of one evaluation (%s differs)"},
    {ERR_PARTIAL_JOB, 13, "%s cannot be combined with %s"},
    {ERR_WHOLE_TABLE, 13, "%s: the job needs the whole table (%s)"},
    // netconv
    {ERR_UNKNOWN_COMMAND, 12, "unknown command %s"},
    {ERR_POSS_BIF, 11, "a possibilistic network cannot be written as BIF"},
    {ERR_POSS_SAMPLE, 11, "a possibilistic network cannot be sampled"},
    {ERR_RECORD_COUNT, 13, "invalid number of records '%s' (need a whole number >= 0)"},
    {ERR_NO_DISTRIBUTION, 14, "no distribution of attribute '%s' for the values drawn for its parents"},
    {ERR_NOT_A_FIELD, 14, "name or value '%s' cannot be a field of a table"},
    {ERR_UNWRITABLE_NAME, 14, "name or value '%s' cannot be written as BIF (a BIF word holds no line end)"},
    {ERR_UNWRITABLE_DOMAIN, 14, "attribute '%s' has no values, which BIF cannot declare"},
    {ERR_UNWRITABLE_NUMBER, 14, "the distribution of '%s' holds %s, which %s cannot hold"},
    {ERR_UNWRITABLE_TOTAL, 14, "a possibilistic network of total %s cannot be written (need a total > 0)"},
    // netconv query
    {ERR_QUERY, 16, "invalid query '%s': %s (column %d)"},
    {ERR_IMPOSSIBLE_EVIDENCE, 17, "impossible evidence in query '%s' (its %s is 0)"},
    {ERR_IMPOSSIBLE_RECORD, 17, "impossible known values in record %d (their %s is 0)"},
    {ERR_TABLE_QUERY, 16, "with --table the query names one attribute and no evidence (and no --map or --mpe)"},
    {ERR_MAP_MPE, 13, "--map and --mpe exclude each other"},
    // netlearn
    {ERR_EDGE_LINE, 14, "%s:%d: %s"},
    {ERR_CONSTRAINTS, 14, "%s"},
    {ERR_LEARN_TEST, 13, "%s"},
    // the scanner; the line of an unterminated comment is a size, hence %zu
    {SCN_ILLEGAL_CHAR, 9, "#invalid character '%c' (0x%02x)"},
    {SCN_BUFFER_OVERFLOW, 9, "#scan buffer overflow"},
    {SCN_UNTERMINATED_STRING, 9, "#unterminated string"},
    {SCN_UNTERMINATED_COMMENT, 9, "#unexpected end of file in comment started on line %zu"},
    {SCN_INVALID_STATE, 9, "#invalid scanner state"},
    {SCN_GARBAGE, 9, "#garbage at end of file"},
    {SCN_CHAR_EXPECTED, 9, "#'%c' expected instead of '%s'"},
    {SCN_STRING_EXPECTED, 9, "#'%s' expected instead of '%s'"},
    {SCN_NUMBER_EXPECTED, 9, "#number expected instead of '%s'"},
    {SCN_INVALID_NUMBER, 9, "#invalid number '%s'"},
    // domain statements
    {DOM_ATT_EXPECTED, 9, "#attribute expected instead of '%s'"},
    {DOM_DUPLICATE_ATTRIBUTE, 9, "#duplicate attribute '%s'"},
    {DOM_VALUE_EXPECTED, 9, "#attribute value expected instead of '%s'"},
    {DOM_DUPLICATE_VALUE, 9, "#duplicate attribute value '%s'"},
    {DOM_INVALID_DOMAIN, 9, "#invalid attribute domain '%s'"},
    // independence and distribution statements
    {STM_ATT_EXPECTED, 9, "#attribute expected instead of '%s'"},
    {STM_UNKNOWN_ATTRIBUTE, 9, "#unknown attribute '%s'"},
    {STM_DUPLICATE_ATTRIBUTE, 9, "#duplicate attribute '%s'"},
    {STM_MISSING_ATTRIBUTE, 9, "#missing attribute '%s'"},
    {STM_INVALID_ATTRIBUTE, 9, "#invalid attribute '%s'"},
    {STM_VALUE_EXPECTED, 9, "#attribute value expected instead of '%s'"},
    {STM_UNKNOWN_VALUE, 9, "#unknown attribute value '%s'"},
    {STM_DUPLICATE_VALUE, 9, "#duplicate attribute value '%s'"},
    {STM_UNKNOWN_NEAR, 9, "#unknown attribute '%s' (did you mean '%s'?)"},
    {STM_SELF_REFERENCE, 9, "#entry '%s' refers to itself"},
    // network blocks
    {NET_MISSING_ATTRIBUTE, 9, "#missing attribute '%s'"},
    // BIF network files
    {BIF_VARIABLE_EXPECTED, 9, "#variable expected instead of '%s'"},
    {BIF_DUPLICATE_VARIABLE, 9, "#duplicate variable '%s'"},
    {BIF_UNKNOWN_VARIABLE, 9, "#unknown variable '%s'"},
    {BIF_MISSING_BLOCK, 9, "#no probability block for variable '%s'"},
    {BIF_VALUE_EXPECTED, 9, "#value expected instead of '%s'"},
    {BIF_DUPLICATE_VALUE, 9, "#duplicate value '%s'"},
    {BIF_UNKNOWN_VALUE, 9, "#unknown value '%s' of variable '%s'"},
    {BIF_VALUE_COUNT, 9, "#%d values declared, but %d listed"},
    {BIF_ROW_LENGTH, 9, "#%lld probabilities expected instead of %lld"},
    {BIF_DUPLICATE_ROW, 9, "#duplicate row (%s)"},
    {BIF_MISSING_ROW, 9, "#no probabilities for (%s) of variable '%s'"},
    {BIF_DUPLICATE_BLOCK, 9, "#duplicate probability block for '%s'"},
    {BIF_DUPLICATE_PARENT, 9, "#duplicate parent '%s'"},
    {BIF_CHAR_EXPECTED, 9, "#'%c' expected instead of '%s'"},
    {BIF_WORD_EXPECTED, 9, "#'%s' expected instead of '%s'"},
    {BIF_NUMBER_EXPECTED, 9, "#number expected instead of '%s'"},
    {BIF_INVALID_NUMBER, 9, "#invalid number '%s'"},
    {BIF_ILLEGAL_CHAR, 9, "#invalid character (0x%02x)"},
    {BIF_UNTERMINATED_STRING, 9, "#unterminated string"},
    {BIF_UNTERMINATED_COMMENT, 9, "#unexpected end of file in comment started on line %lu"},
    {BIF_WORD_TOO_LONG, 9, "#word too long"},
    {BIF_CYCLE, 9, "#directed cycle through variable '%s'"},
    {BIF_ROW_LENGTH_BOUND, 9, "#more than %lld probabilities expected instead of %lld"},
    // count tables: the text, then the count table's name
    {CNT_UNWRITABLE, 4, "cannot write '%s' to the count table %s with these character classes"},
    // partial count files
    {ERR_PARTIAL_FILE, 23, "%s: %s"},
    {ERR_PARTIAL_MISMATCH, 23, "%s: %s"},
};

// Compares the table with itself, row against row. The cost is quadratic in the number of rows but
// is paid only by the compiler, as the sole use is the assertion below.
constexpr bool codes_distinct()
{
    // The address test keeps a row from being matched with itself; without it the very first
    // comparison would already report a duplicate.
    for (const ErrorEntry& a : ENTRIES)
        for (const ErrorEntry& b : ENTRIES)
            if (&a != &b && a.code == b.code) return false;
    return true;
}
// Were a code to appear in two rows, find would stop at the earlier one, and the later row's text
// and status could never be reached. Such a clash stops the build here.
static_assert(codes_distinct(), "two modules share an error code");

// Holds when each code is zero or negative and err_local_code does not claim it. The sign matters
// because callers such as the domain parser test r < 0 for failure: a positive code would pass for
// success and parsing would carry on.
constexpr bool codes_not_local()
{
    // err_local_code has to remain constexpr, since this loop runs inside a static_assert.
    for (const ErrorEntry& e : ENTRIES)
        if (e.code > 0 || err_local_code(e.code)) return false;
    return true;
}
// A value that functions also return as a plain local result could not be told apart from an error
// code, so a new code has to be chosen outside that set.
static_assert(codes_not_local(), "an error code lies among the local results");

// Linear search that returns a pointer into the static table, so nothing has to be freed and the
// row stays valid for the whole run. As the codes are distinct, the first match is the only one.
const ErrorEntry* find(int code)
{
    for (const ErrorEntry& e : ENTRIES)
        if (e.code == code) return &e;
    // Reached for a value in no row. Any positive value ends here, as the assertion above rules
    // out positive codes: find(1) is null, so err_text(1) gives "unknown error" and err_status(1)
    // gives 15.
    return nullptr;
}

} // namespace

// Returns the template unformatted; the caller fills in the conversions and must not free the
// string.
const char* err_text(int code)
{
    const ErrorEntry* e = find(code);
    // The fallback text has no conversions, so arguments that a caller passes along for the
    // unlisted code are simply ignored by printf-style formatting.
    return e ? e->text : find(ERR_UNKNOWN)->text;
}

// Many codes map to one status: ERR_PARSE and the scanner, domain and statement errors all give 9.
// The status therefore tells the kind of failure, while the exact cause is found only in the text.
int err_status(int code)
{
    const ErrorEntry* e = find(code);
    // Only the ERR_NONE row has status 0, and an unlisted code gets 15, so a code missing from the
    // table cannot make a run look successful.
    return e ? e->status : find(ERR_UNKNOWN)->status;
}
