// netscore command line: usage text, banner, option scan, standard streams
// and the error reporter.
#include "options.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "version.h"

const char* ns_program = "netscore";

static const char* const DESCRIPTION = "probabilistic/possibilistic network evaluation";

// Message table, indexed by minus the code.
static const char* const ERROR_TEXTS[] = {
    /*   0 */ "no error",
    /*  -1 */ "not enough memory",
    /*  -2 */ "cannot open file %s",
    /*  -3 */ "read error on file %s",
    /*  -4 */ "write error on file %s",
    /*  -5 */ "double assignment of standard input",
    /*  -6 */ "unknown option -%c",
    /*  -7 */ "missing option argument",
    /*  -8 */ "wrong number of arguments",
    /*  -9 */ "parse error(s) on file %s",
    /* -10 */ "condition loop detected",
    /* -11 */ "unknown error",
};

void ns_usage(std::FILE* out)
{
    std::fprintf(out, "usage: %s [options] netfile", ns_program);
    std::fprintf(out, " [-d|-h hdrfile] tabfile [outfile]\n");
    std::fprintf(out, "%s\n", DESCRIPTION);
    std::fprintf(out, "%s\n", VERSION_LINE);
    std::fprintf(out, "-c <fn>  compare to reference network in file <fn>\n");
    std::fprintf(out, "-s       compute sum of possibility differences\n");
    std::fprintf(out, "-L#      Laplace correction                     (default: %g)\n", 0.0);
    std::fprintf(out, "-n       number of tuple occurrences in last field\n");
    std::fprintf(out, "-r#      record     separators                  (default: \"\\n\")\n");
    std::fprintf(out, "-f#      field      separators                  (default: \" \\t,\")\n");
    std::fprintf(out, "-b#      blank      characters                  (default: \" \\t\\r\")\n");
    std::fprintf(out, "-u#      null value characters                  (default: \"?*\")\n");
    std::fprintf(out, "-C#      comment    characters                  (default: \"#\")\n");
    std::fprintf(out, "netfile  file containing network structure to evaluate\n");
    std::fprintf(out, "-d       use default header (field names = field numbers)\n");
    std::fprintf(out, "-h       read table header  (field names) from hdrfile\n");
    std::fprintf(out, "hdrfile  file containing table header (field names)\n");
    std::fprintf(out, "tabfile  table file to read (field names in first record)\n");
    std::fprintf(out, "outfile  file to write evaluation results to\n");
}

void ns_banner(std::FILE* out)
{
    std::fprintf(out, "%s - %s\n", ns_program, DESCRIPTION);
    std::fprintf(out, "%s", VERSION_LINE);
}

// The string setting that an option letter fills, or null for other letters.
static const char** string_setting(NetscoreOptions* opts, char letter)
{
    switch (letter) {
    case 'c': return &opts->ref_file;
    case 'h': return &opts->header_file;
    case 'r': return &opts->record_seps;
    case 'f': return &opts->field_seps;
    case 'b': return &opts->blanks;
    case 'u': return &opts->null_chars;
    case 'C': return &opts->comment_chars;
    default: return nullptr;
    }
}

// Reads the number after -L; returns the position after it (text itself when
// no number follows, the correction then being 0).
static const char* scan_laplace(const char* text, double* laplace)
{
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text) {
        *laplace = 0.0;
        return text;
    }
    *laplace = value;
    return end;
}

// Processes the letters of one option word (after its '-'). Returns 0, or
// ERR_UNKNOWN_OPTION; *pending receives the setting waiting for the next word.
static int scan_option_word(const char* letters, NetscoreOptions* opts, const char*** pending)
{
    const char* p = letters;
    while (*p) {
        char letter = *p++;
        if (letter == 's') { opts->poss_diffs = 1; continue; }
        if (letter == 'n') { opts->weights = 1; continue; }
        if (letter == 'd') { opts->default_header = 1; continue; }
        if (letter == 'L') { p = scan_laplace(p, &opts->laplace); continue; }
        const char** setting = string_setting(opts, letter);
        if (!setting) {
            opts->bad_option = static_cast<unsigned char>(letter);
            return ERR_UNKNOWN_OPTION;
        }
        if (*p) *setting = p;
        else *pending = setting;
        return 0;
    }
    return 0;
}

// Assigns the next positional word; ERR_ARG_COUNT for a fourth one.
static int take_positional(NetscoreOptions* opts, int* count, const char* word)
{
    const char** slots[] = {&opts->net_file, &opts->tab_file, &opts->out_file};
    if (*count >= 3) return ERR_ARG_COUNT;
    *slots[(*count)++] = word;
    return 0;
}

// Header and reference files named "-" are the standard input; at most one
// input may be the standard input.
static int apply_stream_rules(NetscoreOptions* opts)
{
    if (opts->header_file && std::strcmp(opts->header_file, "-") == 0) opts->header_file = "";
    if (opts->ref_file && std::strcmp(opts->ref_file, "-") == 0) opts->ref_file = "";
    int uses = 0;
    if (!*opts->net_file) uses++;
    if (!*opts->tab_file) uses++;
    if (opts->header_file && !*opts->header_file) uses++;
    if (opts->ref_file && !*opts->ref_file) uses++;
    return (uses > 1) ? ERR_STDIN_TWICE : 0;
}

int ns_scan_args(int argc, char** argv, NetscoreOptions* opts)
{
    *opts = NetscoreOptions{};
    const char** pending = nullptr;
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        int r = 0;
        if (pending) {
            *pending = word;
            pending = nullptr;
        } else if (word[0] == '-' && word[1] != '\0') {
            r = scan_option_word(word + 1, opts, &pending);
        } else {
            r = take_positional(opts, &positional, word);
        }
        if (r < 0) return r;
    }
    if (pending) return ERR_MISSING_OPTARG;
    if (positional < 2) return ERR_ARG_COUNT;
    return apply_stream_rules(opts);
}

bool ns_out_is_stdout(const NetscoreOptions* opts)
{
    const char* name = opts->out_file;
    return !name || !*name || std::strcmp(name, "-") == 0;
}

const char* ns_out_name(const NetscoreOptions* opts)
{
    return ns_out_is_stdout(opts) ? "<stdout>" : opts->out_file;
}

void error_exit(int code, ...)
{
    std::va_list args;
    va_start(args, code);
    if (code > 0) {
        const char* text = va_arg(args, const char*);
        if (text) std::fprintf(stderr, "\n%s: %s\n", ns_program, text);
    } else if (code < 0) {
        if (code < ERR_UNKNOWN) code = ERR_UNKNOWN;
        const char* text = ERROR_TEXTS[-code];
        std::fprintf(stderr, "\n%s: ", ns_program);
        std::vfprintf(stderr, text, args);
        std::fprintf(stderr, "\n");
        code = -code;
    }
    va_end(args);
    std::exit(code);
}
