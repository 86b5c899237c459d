// depmeter command line: usage text, banner, option scan, validation and the
// error reporter.
#include "options.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "measures.h"
#include "version.h"

const char* dm_program = "depmeter";

namespace {

const char* const DESCRIPTION = "measure strength of (conditional) (in)dependences";

// Message texts indexed by minus the code.
const char* const MESSAGES[] = {
    "no error",                             //   0 ERR_NONE
    "not enough memory",                    //  -1 ERR_NO_MEMORY
    "cannot open file %s",                  //  -2 ERR_OPEN
    "read error on file %s",                //  -3 ERR_READ
    "write error on file %s",               //  -4 ERR_WRITE
    "double assignment of standard input",  //  -5 ERR_STDIN_TWICE
    "unknown option -%c",                   //  -6 ERR_UNKNOWN_OPTION
    "missing option argument",              //  -7 ERR_MISSING_OPTARG
    "wrong number of arguments",            //  -8 ERR_ARG_COUNT
    "parse error(s) on file %s",            //  -9 ERR_PARSE
    "unknown evaluation measure %s",        // -10 ERR_UNKNOWN_MEASURE
    "too few attributes (need at least 2)", // -11 ERR_TOO_FEW_ATTRIBUTES
    "unknown error",                        // -12 ERR_UNKNOWN
};

// Converts the digits at *pos as an integer (base 0) and moves *pos behind
// them; without digits the value is 0 and *pos stays. Out-of-range values
// are limited to the range of int.
int scan_int(const char** pos)
{
    char* end;
    long v = std::strtol(*pos, &end, 0);
    *pos = end;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double scan_double(const char** pos)
{
    char* end;
    double v = std::strtod(*pos, &end);
    *pos = end;
    return v;
}

// The setting that a string option letter fills, or null for other letters.
const char** string_setting(DepmeterOptions* opts, char letter)
{
    switch (letter) {
    case 'e': return &opts->measure_arg;
    case 'h': return &opts->header_file;
    case 'r': return &opts->record_seps;
    case 'f': return &opts->field_seps;
    case 'b': return &opts->blanks;
    case 'u': return &opts->null_chars;
    case 'C': return &opts->comment_chars;
    default: return nullptr;
    }
}

// Processes the letters of one option word (after its "-"). Returns the
// setting that waits for the next word, or null.
const char** scan_option_word(const char* s, DepmeterOptions* opts)
{
    while (*s) {
        char c = *s++;
        switch (c) {
        case 'm': opts->mode = 1; break;
        case 'w': opts->distribute = 1; break;
        case 'd': opts->default_header = 1; break;
        case 'n': opts->weights = 1; break;
        case 'c': opts->max_conditions = scan_int(&s); break;
        case 'k': opts->max_parallel = scan_int(&s); break;
        case 'o': opts->digits = scan_int(&s); break;
        case 'p': opts->param = scan_double(&s); break;
        case '!': measure_list();
        default: {
            const char** setting = string_setting(opts, c);
            if (!setting) error_exit(ERR_UNKNOWN_OPTION, c);
            if (*s == '\0') return setting;
            *setting = s; // the rest of the word is the value
            return nullptr;
        }
        }
    }
    return nullptr;
}

// Stores a positional word; the word "-" alone stands for an empty name.
void store_positional(const char* word, int position, DepmeterOptions* opts)
{
    if (std::strcmp(word, "-") == 0) word = "";
    switch (position) {
    case 0: opts->dom_file = word; break;
    case 1: opts->tab_file = word; break;
    case 2: opts->out_file = word; break;
    default: error_exit(ERR_ARG_COUNT);
    }
}

int positional_count(const DepmeterOptions* opts)
{
    return (opts->dom_file != nullptr) + (opts->tab_file != nullptr) + (opts->out_file != nullptr);
}

// Number of inputs that read the standard input.
int stdin_uses(const DepmeterOptions* opts)
{
    int uses = 0;
    const char* h = opts->header_file;
    if (h && (h[0] == '\0' || std::strcmp(h, "-") == 0)) uses++;
    if (opts->dom_file[0] == '\0') uses++;
    if (opts->tab_file[0] == '\0') uses++;
    return uses;
}

} // namespace

void dm_set_program(const char* name)
{
    if (name) dm_program = name;
}

void dm_options_init(DepmeterOptions* opts)
{
    std::memset(opts, 0, sizeof *opts);
    opts->mode = 0;
    opts->param = 2.0;
    opts->max_conditions = DEFAULT_MAX_CONDITIONS;
    opts->max_parallel = DEFAULT_MAX_PARALLEL;
    opts->digits = DEFAULT_DIGITS;
    opts->measure = 1;
}

void dm_usage(std::FILE* out)
{
    std::fprintf(out, "usage: %s [options] domfile [-d|-h hdrfile] tabfile outfile\n", dm_program);
    std::fprintf(out, "%s\n", DESCRIPTION);
    std::fprintf(out, "%s\n", VERSION_LINE);
    std::fprintf(out, "-m       possibilistic mode (default: probabilistic)\n");
    std::fprintf(out, "-e#      evaluation measure (default: infgain/spcgain)\n");
    std::fprintf(out, "-!       print a list of evaluation measures\n");
    std::fprintf(out, "-p#      parameter for evaluation measure wdiff\n");
    std::fprintf(out, "-w       distribute tuple weight for unknown values\n");
    std::fprintf(out, "-c#      maximum number of conditions           (default: %d)\n",
                 DEFAULT_MAX_CONDITIONS);
    std::fprintf(out, "-k#      maximum number of parallel tests       (default: %d)\n",
                 DEFAULT_MAX_PARALLEL);
    std::fprintf(out, "-o#      significant digits for number output   (default: %d)\n",
                 DEFAULT_DIGITS);
    std::fprintf(out, "-n       number of occurrences in last field\n");
    std::fprintf(out, "-r#      record     separators                  (default: \"\\n\")\n");
    std::fprintf(out, "-f#      field      separators                  (default: \" \\t,\")\n");
    std::fprintf(out, "-b#      blank      characters                  (default: \" \\t\\r\")\n");
    std::fprintf(out, "-u#      null value characters                  (default: \"?*\")\n");
    std::fprintf(out, "-C#      comment    characters                  (default: \"#\")\n");
    std::fprintf(out, "domfile  file containing domain descriptions (in topological order)\n");
    std::fprintf(out, "-d       use default header (field names = field numbers)\n");
    std::fprintf(out, "-h       read table header  (field names) from hdrfile\n");
    std::fprintf(out, "hdrfile  file containing table header (field names)\n");
    std::fprintf(out, "tabfile  table file to read (field names in first record)\n");
    std::fprintf(out, "resfile  file to write results to (optional)\n");
}

void dm_banner(std::FILE* out)
{
    std::fprintf(out, "%s - %s\n", dm_program, DESCRIPTION);
    std::fprintf(out, "%s", VERSION_LINE);
}

int dm_scan_args(int argc, char** argv, DepmeterOptions* opts)
{
    const char** pending = nullptr;
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (pending) {
            *pending = word;
            pending = nullptr;
        } else if (word[0] == '-' && word[1] != '\0') {
            pending = scan_option_word(word + 1, opts);
        } else {
            store_positional(word, positional++, opts);
        }
    }
    return pending != nullptr;
}

void dm_validate(DepmeterOptions* opts, int pending)
{
    if (pending) error_exit(ERR_MISSING_OPTARG);
    if (positional_count(opts) != 3) error_exit(ERR_ARG_COUNT);
    if (stdin_uses(opts) > 1) error_exit(ERR_STDIN_TWICE);
    opts->measure = 1;
    if (opts->measure_arg) {
        opts->measure = measure_code(opts->mode, opts->measure_arg);
        if (opts->measure < 0) error_exit(ERR_UNKNOWN_MEASURE, opts->measure_arg);
    }
}

bool dm_out_is_stdout(const DepmeterOptions* opts)
{
    return !opts->out_file || opts->out_file[0] == '\0' || std::strcmp(opts->out_file, "-") == 0;
}

const char* dm_out_name(const DepmeterOptions* opts)
{
    return dm_out_is_stdout(opts) ? "<stdout>" : opts->out_file;
}

void error_exit(int code, ...)
{
    if (code < 0) {
        if (code < ERR_UNKNOWN) code = ERR_UNKNOWN;
        std::va_list args;
        va_start(args, code);
        std::fprintf(stderr, "\n%s: ", dm_program);
        std::vfprintf(stderr, MESSAGES[-code], args);
        std::fputc('\n', stderr);
        va_end(args);
        std::exit(-code);
    }
    if (code > 0) {
        std::va_list args;
        va_start(args, code);
        const char* text = va_arg(args, const char*);
        va_end(args);
        if (text) std::fprintf(stderr, "\n%s: %s\n", dm_program, text);
    }
    std::exit(code);
}

double dm_seconds(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}
