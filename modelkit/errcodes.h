// Result codes of every module and program, with the one table that gives
// each code its message text and the exit status of a run it ends.
//
// A code is 0 (success) or negative (a failure). Each module owns a range of
// codes and no two modules share one (errcodes.cpp checks it when it is
// compiled):
//        0 ..   -15  general: memory, files, the command line (cli.h)
//      -16 ..   -29  reading table records (attset.h)
//      -30 ..   -39  depmeter
//      -40 ..   -49  netscore
//      -50 ..   -59  netconv
//      -60 ..   -69  netconv's questions to a network (netconv query)
//      -70 ..   -79  netlearn
//     -100 ..  -119  the scanner of descriptions (scanner.h)
//     -120 ..  -139  domain statements (attset.h)
//     -140 ..  -159  independence and distribution statements (disttree.h)
//     -160 ..  -179  network blocks (netkit/network.h)
//     -180 ..  -219  BIF network files (netkit/bif.h)
//     -220 ..  -229  count tables (counttable.h)
// A new module takes the next free range; a new code takes the next free
// number of its module's range and an entry in errcodes.cpp.
//
// A module's own results, which its callers turn into these codes or act on
// (never reported as they are: end of file, a condition loop found, records
// that cannot be packed), lie outside every range: positive, or from
// ERR_LOCAL_FIRST down, so that no local result can be taken for a code nor
// a code for a local result. Each table of local results checks this when
// it is compiled (err_local_code). Counts and other values are never
// results: a call that counts writes the count through a parameter.
//
// A run ends with the status of its failure's code: minus the code for the
// general and the record codes; the programs' own codes have the statuses
// their manual pages give (10 and 11 mean another failure in each program;
// 13, an option's value that is not valid, is shared by every code of that
// kind: ERR_OPTION_VALUE, ERR_NUMBER_WORD, depmeter's ERR_NO_TEST).
// The description codes are reported within a parse error (status 9).
#pragma once

#include <new>
#include <utility>

// --- general ---
constexpr int ERR_NONE = 0;
constexpr int ERR_NO_MEMORY = -1;
constexpr int ERR_OPEN = -2;
constexpr int ERR_READ = -3;
constexpr int ERR_WRITE = -4;
constexpr int ERR_STDIN_TWICE = -5;
constexpr int ERR_UNKNOWN_OPTION = -6;
constexpr int ERR_MISSING_OPTARG = -7;
constexpr int ERR_ARG_COUNT = -8;
constexpr int ERR_PARSE = -9;
constexpr int ERR_WORK_LIMIT = -12;   // the work would pass the work limit (--work-limit)
constexpr int ERR_OPTION_VALUE = -13; // an option's value is outside its range
constexpr int ERR_NUMBER_WORD = -14;  // a number option's number given as the next word
constexpr int ERR_UNKNOWN = -15;      // the text of a code without one

// --- reading table records ---
constexpr int ERR_DUPLICATE_ATTRIBUTE = -16;
constexpr int ERR_MISSING_ATTRIBUTE = -17;
constexpr int ERR_FIELD_COUNT = -18;
constexpr int ERR_EMPTY_FIELD = -19;
constexpr int ERR_INVALID_VALUE = -20;
constexpr int ERR_OPEN_QUOTE = -21; // a quoted field still open at the end of the file
constexpr int ERR_UNKNOWN_WEIGHT = -22; // a weight field that is empty or a null value
constexpr int ERR_INEXACT_WEIGHT = -23; // a weight that counting while reading cannot sum exactly

// --- depmeter ---
constexpr int ERR_UNKNOWN_MEASURE = -30;
constexpr int ERR_TOO_FEW_ATTRIBUTES = -31;
constexpr int ERR_NO_TEST = -32; // --signif with a measure that has no significance test

// --- netscore ---
constexpr int ERR_CONDITION_LOOP = -40;
constexpr int ERR_NOT_PARTIAL = -41;     // a file that is no partial result of an evaluation
constexpr int ERR_OTHER_EVALUATION = -42; // partial results (or one and a network) of different evaluations
constexpr int ERR_PARTIAL_JOB = -43;      // an option that a partial result cannot go with
constexpr int ERR_WHOLE_TABLE = -44;      // a job that has no partial results: it needs the whole table

// --- netconv ---
constexpr int ERR_UNKNOWN_COMMAND = -50;
constexpr int ERR_POSS_BIF = -51;
constexpr int ERR_POSS_SAMPLE = -52;
constexpr int ERR_RECORD_COUNT = -53;
constexpr int ERR_NO_DISTRIBUTION = -54;
constexpr int ERR_NOT_A_FIELD = -55;
// a network that would not read back as written
constexpr int ERR_UNWRITABLE_NAME = -56;
constexpr int ERR_UNWRITABLE_DOMAIN = -57;
constexpr int ERR_UNWRITABLE_NUMBER = -58;
constexpr int ERR_UNWRITABLE_TOTAL = -59;

// --- netconv query ---
constexpr int ERR_QUERY = -60;               // a query text that cannot be read
constexpr int ERR_IMPOSSIBLE_EVIDENCE = -61; // the evidence of a query cannot occur
constexpr int ERR_IMPOSSIBLE_RECORD = -62;   // the known values of a record cannot occur
constexpr int ERR_TABLE_QUERY = -63;         // --table with another query than one attribute
constexpr int ERR_MAP_MPE = -64;             // --map and --mpe together
// --- netlearn ---
constexpr int ERR_EDGE_LINE = -70;   // a line of a file of edges that cannot be read
constexpr int ERR_CONSTRAINTS = -71; // constraints that no network can meet
constexpr int ERR_LEARN_TEST = -72;  // a test of pc that the mode or the other options do not allow
// --- the scanner ---
constexpr int SCN_ILLEGAL_CHAR = -100;
constexpr int SCN_BUFFER_OVERFLOW = -101;
constexpr int SCN_UNTERMINATED_STRING = -102;
constexpr int SCN_UNTERMINATED_COMMENT = -103;
constexpr int SCN_INVALID_STATE = -104;
constexpr int SCN_GARBAGE = -105;
constexpr int SCN_CHAR_EXPECTED = -106;
constexpr int SCN_STRING_EXPECTED = -107;
constexpr int SCN_NUMBER_EXPECTED = -108;
constexpr int SCN_INVALID_NUMBER = -109;

// --- domain statements ---
constexpr int DOM_ATT_EXPECTED = -120;
constexpr int DOM_DUPLICATE_ATTRIBUTE = -121;
constexpr int DOM_VALUE_EXPECTED = -122;
constexpr int DOM_DUPLICATE_VALUE = -123;
constexpr int DOM_INVALID_DOMAIN = -124;

// --- independence and distribution statements ---
constexpr int STM_ATT_EXPECTED = -140;
constexpr int STM_UNKNOWN_ATTRIBUTE = -141;
constexpr int STM_DUPLICATE_ATTRIBUTE = -142;
constexpr int STM_MISSING_ATTRIBUTE = -143;
constexpr int STM_INVALID_ATTRIBUTE = -144;
constexpr int STM_VALUE_EXPECTED = -145;
constexpr int STM_UNKNOWN_VALUE = -146;
constexpr int STM_DUPLICATE_VALUE = -147;
constexpr int STM_UNKNOWN_NEAR = -148; // the message of STM_UNKNOWN_ATTRIBUTE with the nearest name
constexpr int STM_SELF_REFERENCE = -149; // a reference that names its own entry

// --- network blocks ---
constexpr int NET_MISSING_ATTRIBUTE = -160;

// --- BIF network files (the BIF reader has its own tokens) ---
constexpr int BIF_VARIABLE_EXPECTED = -180;
constexpr int BIF_DUPLICATE_VARIABLE = -181;
constexpr int BIF_UNKNOWN_VARIABLE = -182;
constexpr int BIF_MISSING_BLOCK = -183;
constexpr int BIF_VALUE_EXPECTED = -184;
constexpr int BIF_DUPLICATE_VALUE = -185;
constexpr int BIF_UNKNOWN_VALUE = -186;
constexpr int BIF_VALUE_COUNT = -187;
constexpr int BIF_ROW_LENGTH = -188;
constexpr int BIF_DUPLICATE_ROW = -189;
constexpr int BIF_MISSING_ROW = -190;
constexpr int BIF_DUPLICATE_BLOCK = -191;
constexpr int BIF_DUPLICATE_PARENT = -192;
constexpr int BIF_CHAR_EXPECTED = -193;
constexpr int BIF_WORD_EXPECTED = -194;
constexpr int BIF_NUMBER_EXPECTED = -195;
constexpr int BIF_INVALID_NUMBER = -196;
constexpr int BIF_ILLEGAL_CHAR = -197;
constexpr int BIF_UNTERMINATED_STRING = -198;
constexpr int BIF_UNTERMINATED_COMMENT = -199;
constexpr int BIF_WORD_TOO_LONG = -200;
constexpr int BIF_CYCLE = -201;
constexpr int BIF_ROW_LENGTH_BOUND = -202; // a row length beyond any count, given as a bound

// --- count tables ---
constexpr int CNT_UNWRITABLE = -220; // a text the reader's classes cannot carry

// --- partial count files ---
constexpr int ERR_PARTIAL_FILE = -240; // a partial file that cannot be read as one (with the reason)
constexpr int ERR_PARTIAL_MISMATCH = -241; // partial files, or a partial file and a job, that do not fit

// The first of the negative local results (a module's own, see above).
constexpr int ERR_LOCAL_FIRST = -1000;
// Whether a value may be a module's local result: outside every range of
// codes (positive, or ERR_LOCAL_FIRST and below).
constexpr bool err_local_code(int value) { return value > 0 || value <= ERR_LOCAL_FIRST; }

// The first code of the description parsers' ranges: the texts of these
// codes and of those below take printf arguments.
constexpr int ERR_PARSER_CODES = DOM_ATT_EXPECTED;

// Runs f() and returns its result, or `failed` when memory runs out in it
// (std::bad_alloc). The one way a failed allocation becomes a result: each
// layer uses it once at its boundary (a library call that returns a status,
// a thread's share of the work, a program's run), so that no exception
// leaves a layer. What f makes must be held by owners, so that nothing
// leaks when it is left early.
template <class R, class F>
R no_memory_or(R failed, F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        return failed;
    }
}
// no_memory_or for a status: ERR_NO_MEMORY when memory runs out.
template <class F>
int no_memory_status(F&& f)
{
    return no_memory_or(ERR_NO_MEMORY, std::forward<F>(f));
}

// The message text of a code (a printf format; a leading "#" asks for the
// position in the input); "unknown error" for a code without one.
const char* err_text(int code);
// The exit status of a run that ends with code (0 for 0).
int err_status(int code);
