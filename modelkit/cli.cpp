// The command-line layer: program name, banner, messages, the option
// scanner over a table of options, the usage text and the shared table options.
#include "modelkit/cli.h"
#include "modelkit/msgstream.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "modelkit/safetext.h"
#include "modelkit/threads.h"
#include "modelkit/output.h"
#include "modelkit/version.h"

namespace {

// Turns a command line into values in the caller's variables and reports what goes wrong. The
// cli_* builders make table entries that point at those variables; cli_scan walks the words, finds
// the entry for each and stores through its pointer. A failure comes back as a code with its
// details in a CliScan, which cli_report_scan turns into a message. The usage text and the
// machine-readable listing are written from the same table. The program name and the common
// options are state of this file: cli_set_program comes before any message, cli_add_common_options
// before the scan, and cli_common_stop and cli_apply_common after it.
const char* program = "";
CliProgram about = {"", "", ""};

// The options every program has.
struct CommonOptions {
    int quiet = 0;
    int help = 0;
    int version = 0;
    int threads = 0; // --threads; 0: the usable cores
};
// The table entries made by cli_add_common_options point into this object, so the scan writes here
// directly.
CommonOptions common;

// --- the option table ---------------------------------------------------------

CliOption make(char letter, const char* name, CliKind kind, void* target, std::string help)
{
    // The values are given by position and must follow the order of CliOption's fields. The null
    // after the help flag's neighbours matters less than the one for need: while need is null, low
    // and high are not looked at.
    CliOption o{letter, name, kind, target, false, nullptr, 0, 0, std::move(help), false, nullptr, std::string()};
    return o;
}

// Lines made by cli_text are flags with a null target, so the target test keeps them from being
// matched and written through.
bool is_option(const CliOption& o) { return o.target && o.kind != CliKind::WORD; }

// The first match wins, so a letter entered twice reaches its earlier entry. Options without a
// letter hold 0, which scan_letters never looks up because it stops at the end of the word.
const CliOption* find_letter(const std::vector<CliOption>& table, char letter)
{
    for (const CliOption& o : table)
        if (is_option(o) && o.letter == letter) return &o;
    return nullptr;
}

const CliOption* find_name(const std::vector<CliOption>& table, const std::string& name)
{
    for (const CliOption& o : table)
        if (is_option(o) && o.name && name == o.name) return &o;
    return nullptr;
}

// The WORD entry that the n-th positional word (from 0) fills, or null; a
// list of words takes every word from its place on.
const CliOption* find_word(const std::vector<CliOption>& table, int n)
{
    for (const CliOption& o : table) {
        if (!o.target || o.kind != CliKind::WORD) continue;
        // n counts down only past single words. With two single words before a list, n = 1 gives
        // the second word, and n = 2 or more gives the list.
        if (o.repeat || n-- == 0) return &o;
    }
    return nullptr;
}

// The option as the command line gave it, for messages: "-x" or "--name".
std::string shown(const CliOption& o, bool long_form)
{
    // The long form needs a name that is not null; it is used for options that find_name matched,
    // and these have one.
    return long_form ? std::string("--") + o.name : std::string("-") + o.letter;
}

// What a valid value of an integer option is, for the message of one out of range.
const char INT_RANGE[] = "an integer from -2147483648 to 2147483647";

// Stores an integer read by strtol (errno cleared before it) after the check
// that it fits an int: a number out of range is refused, never cut.
int store_int(const CliOption& o, bool long_form, long v, std::string text, CliScan* scan)
{
    // Both tests are needed: where long is as wide as int, strtol clamps and only errno tells;
    // where it is wider, 3000000000 is read without error and only the comparison refuses it.
    const bool fits = errno != ERANGE && v <= INT_MAX && v >= INT_MIN;
    if (!fits || (o.need && !(v >= o.low && v <= o.high))) {
        scan->detail = shown(o, long_form);
        scan->value = std::move(text);
        // For --threads, 0 fits an int and gets the option's own text, while 99999999999 gets the
        // range of int.
        scan->need = fits ? o.need : INT_RANGE;
        return ERR_OPTION_VALUE;
    }
    *static_cast<int*>(o.target) = static_cast<int>(v);
    return 0;
}

// Stores a real value after the range check of the option.
int store_real(const CliOption& o, bool long_form, double v, std::string text, CliScan* scan)
{
    // The negated form also refuses a NaN, which strtod can read and for which both comparisons
    // are false.
    if (o.need && !(v >= o.low && v <= o.high)) {
        scan->detail = shown(o, long_form);
        scan->value = std::move(text);
        scan->need = o.need;
        return ERR_OPTION_VALUE;
    }
    *static_cast<double*>(o.target) = v;
    return 0;
}

// Stores the text of a string option (or a word): in its place, or added
// to the list of an option that may be repeated.
void store_string(const CliOption& o, const char* text)
{
    // The pointer is stored, not a copy, so the text (a part of argv) must outlive the target. The
    // casts rely on the builder having set repeat just for vector targets.
    if (o.repeat) static_cast<std::vector<const char*>*>(o.target)->push_back(text);
    else *static_cast<const char**>(o.target) = text;
}

// Stores the value of an option given as a whole word: the text after
// "--name=", or the word after "--name" or after a letter of a string option.
int store_word(const CliOption& o, bool long_form, const char* text, CliScan* scan)
{
    if (o.kind == CliKind::STRING || o.kind == CliKind::WORD) {
        store_string(o, text);
        return 0;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would make store_int refuse a good number.
    errno = 0;
    if (o.kind == CliKind::INT) {
        // Base 0 takes the prefixes of C: "0x10" is 16 and "010" is 8.
        long v = std::strtol(text, &end, 0);
        // The first test refuses an empty value, the second one with text after the number, such
        // as "12x".
        if (end != text && *end == '\0') return store_int(o, long_form, v, text, scan);
    } else {
        double v = std::strtod(text, &end);
        if (end != text && *end == '\0') return store_real(o, long_form, v, text, scan);
    }
    scan->detail = shown(o, long_form);
    scan->value = text;
    scan->need = o.kind == CliKind::INT ? "an integer" : (o.need ? o.need : "a number");
    return ERR_OPTION_VALUE;
}

// Sets a flag; returns CLI_STOP for an option that ends the scan.
int set_flag(const CliOption& o, CliScan* scan)
{
    *static_cast<int*>(o.target) = 1;
    if (o.synopsis) scan->synopsis = o.synopsis;
    // CLI_STOP is not 0, so it ends cli_scan the way an error does, and the words after the option
    // are not looked at.
    return o.stop ? CLI_STOP : 0;
}

// Whether a whole word is a number as the option kind reads it.
bool is_number_word(const char* word, CliKind kind)
{
    // The kind decides: "0.5" is a number for a REAL option but not for an INT option, where
    // strtol stops at the point.
    char* end = nullptr;
    if (kind == CliKind::INT) std::strtol(word, &end, 0);
    else std::strtod(word, &end);
    return end != word && *end == '\0';
}

// A number letter that ends its word while the next word is a number: the
// number was meant for the letter, which reads it only from its own word.
int number_in_next_word(const CliOption& o, const char* rest, const char* next, CliScan* scan)
{
    // For an integer letter k, "-k 5" is refused here, "-k5" passes because the rest is not empty,
    // and "-k data.tab" passes because the next word is no number; k then gets 0.
    if (*rest != '\0' || !next || !is_number_word(next, o.kind)) return 0;
    scan->detail = std::string("-") + o.letter;
    scan->value = next;
    return ERR_NUMBER_WORD;
}

// Processes the letters of one option word (after its "-"); next is the
// word after it (or null). *pending receives the string option that waits
// for the next word.
int scan_letters(const char* s, const char* next, const std::vector<CliOption>& table,
                 const CliOption** pending, CliScan* scan)
{
    // Letters may share a word, and each value ends where its number ends. In "-nf;d" the flag n
    // is set and f takes ";d", so d is not read as a letter.
    while (*s) {
        char letter = *s++;
        const CliOption* o = find_letter(table, letter);
        if (!o) {
            scan->detail = std::string("-") + letter;
            return ERR_UNKNOWN_OPTION;
        }
        char* end = nullptr;
        switch (o->kind) {
        case CliKind::FLAG:
            if (set_flag(*o, scan) == CLI_STOP) return CLI_STOP;
            break;
        case CliKind::INT: { // no digits: 0, and the scan goes on where it was
            if (int r = number_in_next_word(*o, s, next, scan)) return r;
            // store_int reads errno, so it is cleared right before the conversion.
            errno = 0;
            long v = std::strtol(s, &end, 0);
            // Without digits strtol leaves end at s, so the text for the message is empty and the
            // value is 0, which still has to pass the option's range.
            int r = store_int(*o, false, v, std::string(s, static_cast<std::size_t>(end - s)), scan);
            if (r < 0) return r;
            s = end;
            break;
        }
        case CliKind::REAL: {
            if (int r = number_in_next_word(*o, s, next, scan)) return r;
            // strtod takes the longest number it can: from "2e3n" it reads 2000 and leaves n as
            // the next letter, from "2n" it reads 2.
            double v = std::strtod(s, &end);
            int r = store_real(*o, false, v, std::string(s, static_cast<std::size_t>(end - s)), scan);
            if (r < 0) return r;
            s = end;
            break;
        }
        case CliKind::STRING:
        case CliKind::WORD: // not found by letter
            if (*s) store_string(*o, s); // the rest of the word
            else *pending = o;
            // A string option ends the word in both cases, as its value is either the rest or the
            // next word.
            return 0;
        }
    }
    return 0;
}

// Processes "--name", "--name=value"; *pending receives the option that
// waits for the next word.
int scan_long(const char* body, const std::vector<CliOption>& table, const CliOption** pending,
              CliScan* scan)
{
    // The first "=" splits the word, so "--na=a=b" gives the name "na" and the value "a=b". A bare
    // "--" has an empty name and is reported as unknown.
    const char* eq = std::strchr(body, '=');
    std::string name = eq ? std::string(body, eq) : std::string(body);
    const CliOption* o = find_name(table, name);
    if (!o) {
        scan->detail = "--" + name;
        return ERR_UNKNOWN_OPTION;
    }
    if (o->kind == CliKind::FLAG) {
        // Even an empty value, as in "--csv=", is refused for a flag.
        if (eq) {
            scan->detail = "--" + name;
            scan->value = eq + 1;
            scan->need = "no value";
            return ERR_OPTION_VALUE;
        }
        return set_flag(*o, scan);
    }
    // Without "=" the next word is the value, for numbers too: "--threads 4" works, although a
    // number letter does not read the next word.
    if (eq) return store_word(*o, true, eq + 1, scan);
    *pending = o;
    return 0;
}

} // namespace

// The strings in info are kept by pointer and must stay valid as long as messages or usage texts
// are written.
void cli_set_program(const char* argv0, const CliProgram& info)
{
    about = info;
    // The name as every message shows it: escaped once here (safetext.h).
    static char shown_name[1024];
    const char* name = argv0 ? argv0 : info.name;
    safe_text_copy(shown_name, sizeof shown_name, name, std::strlen(name));
    // Until this point the program name is empty. The buffer is static because the pointer is used
    // long after the return.
    program = shown_name;
}

const char* cli_program() { return program; }

void cli_banner(std::FILE* out)
{
    std::fprintf(out, "%s - %s\n", program, about.description);
    // No newline follows the version here; cli_end_banner writes one to the standard error stream.
    std::fprintf(out, "%s", VERSION_LINE);
}

namespace {

// Writes "\n<program>: <text>\n" to the standard error stream; the text may
// hold what the command line or a file held, so it is written escaped.
void write_message(const char* text)
{
    // The program name was escaped when it was set, so just the text goes through safe_text_print.
    std::fprintf(msg_stream(), "\n%s: ", program);
    safe_text_print(msg_stream(), text);
    std::fputc('\n', msg_stream());
}

} // namespace

// Returns the code it was given, so a caller can report and return in one statement. The further
// arguments must match the placeholders of err_text(code) in number, type and order.
int cli_report(int code, ...)
{
    if (code == 0) return 0;
    std::va_list args;
    va_start(args, code);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass over a long message needs its own copy.
    va_copy(again, args);
    char text[1024];
    int n = std::vsnprintf(text, sizeof text, err_text(code), args);
    va_end(args);
    // n is the full length without the final zero byte: 1023 characters still fit the buffer, 1024
    // need a block of 1025 bytes.
    char* whole = n >= static_cast<int>(sizeof text) ? static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1)) : nullptr;
    if (whole) std::vsnprintf(whole, static_cast<std::size_t>(n) + 1, err_text(code), again);
    va_end(again);
    // If formatting failed (n below 0), the bare message format is written instead.
    write_message(whole ? whole : n >= 0 ? text : err_text(code)); // cut short when memory is exhausted
    std::free(whole);
    return code;
}

void cli_warning(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args); // cut short beyond the buffer
    va_end(args);
    std::fprintf(msg_stream(), "%s: warning: ", program);
    safe_text_print(msg_stream(), text);
    std::fputc('\n', msg_stream());
}

int cli_report_text(int code, const char* text)
{
    // A null text prints nothing, but the code is still passed on.
    if (text) write_message(text);
    return code;
}

int cli_finish_stdout()
{
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return cli_report(ERR_WRITE, "<stdout>");
    return 0;
}

// The target is set to 1 when the flag is given and is otherwise left alone, so the caller's
// initial value is the default.
CliOption cli_flag(char letter, const char* name, int* target, std::string help)
{
    return make(letter, name, CliKind::FLAG, target, std::move(help));
}

CliOption cli_stop(char letter, const char* name, int* target, std::string help)
{
    CliOption o = make(letter, name, CliKind::FLAG, target, std::move(help));
    // Because the scan ends here, an option such as --help works without the words the program
    // otherwise requires.
    o.stop = true;
    return o;
}

// Without further settings any int is accepted; a caller limits it by filling need, low and high
// afterwards, as is done for --threads.
CliOption cli_int(char letter, const char* name, int* target, std::string help)
{
    return make(letter, name, CliKind::INT, target, std::move(help));
}

// Both bounds are inclusive, and they count only when need is not null, since need also switches
// the check on.
CliOption cli_real(char letter, const char* name, double* target, std::string help, const char* need,
                   double low, double high)
{
    CliOption o = make(letter, name, CliKind::REAL, target, std::move(help));
    o.need = need;
    o.low = low;
    o.high = high;
    return o;
}

CliOption cli_string(char letter, const char* name, const char** target, std::string help)
{
    return make(letter, name, CliKind::STRING, target, std::move(help));
}

// Each use adds one entry, in the order of the command line; a plain string option given twice
// keeps the last value.
CliOption cli_string_list(char letter, const char* name, std::vector<const char*>* target, std::string help)
{
    CliOption o = make(letter, name, CliKind::STRING, target, std::move(help));
    o.repeat = true;
    return o;
}

CliOption cli_word(const char** target, std::string help)
{
    return make(0, nullptr, CliKind::WORD, target, std::move(help));
}

CliOption cli_word_list(std::vector<const char*>* target, std::string help)
{
    CliOption o = make(0, nullptr, CliKind::WORD, target, std::move(help));
    o.stop = true; // checked by the program: how many it needs
    // find_word stops at a repeating entry, so a WORD entry placed after this one would never be
    // filled.
    o.repeat = true;
    return o;
}

CliOption cli_optional_word(const char** target, std::string help)
{
    CliOption o = make(0, nullptr, CliKind::WORD, target, std::move(help));
    // On a word, stop does not end the scan: it leaves the word out of cli_required_words and
    // marks it "optional-word" in the listing. Words fill by position, so optional ones belong
    // after the required ones.
    o.stop = true;
    return o;
}

CliOption cli_full_only(CliOption o)
{
    // This affects the usage text alone; the option is scanned like the others.
    o.full_only = true;
    return o;
}

CliOption cli_text(std::string help)
{
    // The null target marks a line of help that no search for an option or word will return.
    return make(0, nullptr, CliKind::FLAG, nullptr, std::move(help));
}

// The word must be the whole start of the help text up to a space: "-n" matches "-n       ..." but
// not "-name ...". The full text is rebuilt from help, so a second note for the same word replaces
// the first.
void cli_add_help_note(std::vector<CliOption>* table, const char* word, const char* note)
{
    const std::size_t n = std::strlen(word);
    for (CliOption& o : *table)
        if (o.help.compare(0, n, word) == 0 && o.help.size() > n && o.help[n] == ' ')
            o.full_help = o.help + " " + note;
}

// Returns 0, CLI_STOP or an error code. Values stored before an error stay stored, and too few
// words are no error here; callers compare scan->words with cli_required_words.
int cli_scan(int argc, char** argv, int first, const std::vector<CliOption>& table, CliScan* scan)
{
    const CliOption* pending = nullptr;
    bool pending_long = false;
    for (int i = first; i < argc; i++) {
        const char* word = argv[i];
        int r = 0;
        // A waiting option comes first and takes the word whatever it looks like, so a value may
        // begin with "-".
        if (pending) {
            r = store_word(*pending, pending_long, word, scan);
            pending = nullptr;
        } else if (word[0] == '-' && word[1] == '-') {
            r = scan_long(word + 2, table, &pending, scan);
            pending_long = true;
        } else if (word[0] == '-' && word[1] != '\0') {
            // A lone "-" does not get here and counts as a positional word. The next word is
            // passed on for a look only and is not consumed.
            r = scan_letters(word + 1, i + 1 < argc ? argv[i + 1] : nullptr, table, &pending, scan);
            pending_long = false;
        } else if (const CliOption* o = find_word(table, scan->words)) {
            store_string(*o, word);
            scan->words++;
        } else {
            r = ERR_ARG_COUNT;
        }
        if (r != 0) return r;
    }
    // The command line ended while an option still waited for its value.
    if (pending) {
        scan->detail = shown(*pending, pending_long);
        return ERR_MISSING_OPTARG;
    }
    return 0;
}

int cli_required_words(const std::vector<CliOption>& table)
{
    int n = 0;
    for (const CliOption& o : table)
        if (o.target && o.kind == CliKind::WORD && !o.stop) n++;
    return n;
}

int cli_report_scan(int code, const CliScan& scan)
{
    if (code == ERR_UNKNOWN_OPTION || code == ERR_MISSING_OPTARG) return cli_report(code, scan.detail.c_str());
    // The message names the letter three times and the number twice, so the arguments are repeated
    // in the order of its placeholders.
    if (code == ERR_NUMBER_WORD)
        return cli_report(code, scan.detail.c_str(), scan.detail.c_str(), scan.value.c_str(), scan.detail.c_str(),
                          scan.value.c_str());
    if (code == ERR_ARG_COUNT) {
        cli_report(code);
        // A synopsis left by a flag during the scan takes the place of the program's general one,
        // so the expected words fit the chosen way of use.
        std::fprintf(stderr, "expected: %s %s (%s without arguments shows the usage)\n", program,
                     scan.synopsis ? scan.synopsis : about.synopsis, program);
        return code;
    }
    if (code == ERR_OPTION_VALUE)
        return cli_report(code, scan.value.c_str(), scan.detail.c_str(), scan.need.c_str());
    return cli_report(code);
}

// Entries with an empty help text are accepted by the scan but not shown. The full text lists the
// full-only entries in a second pass, after the others, wherever they stand in the table.
void cli_usage(std::FILE* out, const std::vector<CliOption>& table, bool full)
{
    std::fprintf(out, "usage: %s %s\n", program, about.synopsis);
    std::fprintf(out, "%s\n", about.description);
    std::fprintf(out, "%s\n", VERSION_LINE);
    for (const CliOption& o : table)
        if (!o.help.empty() && !o.full_only)
            std::fprintf(out, "%s\n", (full && !o.full_help.empty() ? o.full_help : o.help).c_str());
    if (!full) return;
    for (const CliOption& o : table)
        if (!o.help.empty() && o.full_only) std::fprintf(out, "%s\n", o.help.c_str());
}

void cli_add_common_options(std::vector<CliOption>* table)
{
    // Clears what an earlier scan stored, so this call has to come before the scan whose values
    // are wanted.
    common = CommonOptions();
    table->push_back(cli_full_only(
        cli_flag('q', "quiet", &common.quiet, "-q       no banner, no progress messages (--quiet)")));
    CliOption threads = cli_int(0, "threads", &common.threads,
                                "--threads=# threads to work on (default: the cores the process may use)");
    threads.need = "a whole number of at least 1";
    // 0 is outside the range and so cannot be given by the user; in common.threads it means the
    // option was absent.
    threads.low = 1;
    threads.high = INT_MAX;
    table->push_back(cli_full_only(threads));
    table->push_back(cli_full_only(cli_stop(0, "help", &common.help, "--help   print this text and exit")));
    table->push_back(cli_full_only(cli_stop(0, "version", &common.version, "--version print the version and exit")));
}

// True means that the text was printed and the program should end. After a CLI_STOP from one of
// the program's own options neither field is set, and the result is false.
bool cli_common_stop(const std::vector<CliOption>& table)
{
    if (common.help) {
        cli_usage(stdout, table, true);
        return true;
    }
    if (common.version) {
        std::printf("%s %s\n", program, VERSION_LINE);
        return true;
    }
    return false;
}

bool cli_quiet() { return common.quiet != 0; }

// Takes effect only when called after the scan; before it, threads is still 0.
void cli_apply_common() { threads_set_usable(common.threads); }

void cli_end_banner()
{
    if (!cli_quiet()) std::fputc('\n', stderr);
}

void cli_progress(const char* format, ...)
{
    if (cli_quiet()) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(msg_stream(), format, args);
    va_end(args);
}

void cli_progress_total(double total)
{
    // Up to 2^53 a double holds every whole number exactly, so such totals print in full: 1500000
    // gives "/1500000", where %g would give "/1.5e+06". Fractions, larger totals and infinity take
    // the other branch.
    if (std::fabs(total) <= 9007199254740992.0 && total == std::floor(total)) cli_progress("/%.0f", total);
    else cli_progress("/%g", total);
}

bool cli_table_request(int argc, char** argv)
{
    // It must be the sole argument; among others the word goes through the normal scan.
    return argc == 2 && std::strcmp(argv[1], "--option-table") == 0;
}

// Each line holds kind, letter and name, with "-" for a missing one: "flag q quiet", "int -
// threads", "stop - help".
void cli_write_table(std::FILE* out, const std::vector<CliOption>& table)
{
    std::fprintf(out, "modelkit-options 1\n");
    for (const CliOption& o : table) {
        if (!o.target) continue; // a usage line only
        const char* kind = "flag";
        switch (o.kind) {
        case CliKind::FLAG: kind = o.stop ? "stop" : "flag"; break;
        case CliKind::INT: kind = "int"; break;
        case CliKind::REAL: kind = "real"; break;
        case CliKind::STRING: kind = "string"; break;
        case CliKind::WORD: kind = o.stop ? "optional-word" : "word"; break;
        }
        std::fprintf(out, "%s %c %s\n", kind, o.letter ? o.letter : '-', o.name ? o.name : "-");
    }
}

CliOption cli_work_limit_option(double* limit)
{
    // The upper bound HUGE_VAL is inclusive, so "inf" passes and means no limit, while a NaN is
    // refused by store_real.
    return cli_full_only(cli_real(0, "work-limit", limit,
                                  "--work-limit=# most steps of exponential work   (default: 1e+09)",
                                  "a number >= 1, or inf", 1, HUGE_VAL));
}

int cli_report_work_limit(const char* format, ...)
{
    char text[512];
    // n is where the caller's text is appended, so the prefix must stay shorter than the buffer;
    // text beyond its end is cut.
    int n = std::snprintf(text, sizeof text, "%s: ", err_text(ERR_WORK_LIMIT));
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args);
    va_end(args);
    // The text is complete here and goes out as it is; cli_report would format its message a
    // second time.
    return cli_report_text(ERR_WORK_LIMIT, text);
}

void cli_add_weight_option(std::vector<CliOption>* table, TableOptions* opts, const char* help)
{
    table->push_back(cli_flag('n', nullptr, &opts->weights, help));
}

void cli_add_count_option(std::vector<CliOption>* table, TableOptions* opts)
{
    // With an empty help text the option works and appears in the listing of cli_write_table, but
    // not in the usage.
    table->push_back(cli_flag('N', nullptr, &opts->count_table, ""));
}

void cli_add_char_options(std::vector<CliOption>* table, TableOptions* opts)
{
    table->push_back(cli_string('r', nullptr, &opts->record_seps,
                                "-r#      record     separators                  (default: \"\\n\")"));
    table->push_back(cli_string('f', nullptr, &opts->field_seps,
                                "-f#      field      separators                  (default: \" \\t,\")"));
    table->push_back(cli_string('b', nullptr, &opts->blanks,
                                "-b#      blank      characters                  (default: \" \\t\\r\")"));
    table->push_back(cli_string('u', nullptr, &opts->null_chars,
                                "-u#      null value characters                  (default: \"?*\")"));
    table->push_back(cli_string('C', nullptr, &opts->comment_chars,
                                "-C#      comment    characters                  (default: \"#\")"));
    table->push_back(cli_full_only(
        cli_flag(0, "csv", &opts->csv, "--csv    read the table as CSV: fields separated by commas, quoted with \"")));
    table->push_back(cli_full_only(
        cli_string(0, "na", &opts->null_words, "--na=#   null value words, separated by commas (with --csv default: NA)")));
    table->push_back(cli_full_only(
        cli_string(0, "columns", &opts->columns, "--columns=# read only these columns (names separated by commas)")));
    table->push_back(cli_full_only(
        cli_string(0, "ignore", &opts->ignore, "--ignore=# do not read these columns (names separated by commas)")));
}

void cli_add_bins_option(std::vector<CliOption>* table, TableOptions* opts)
{
    // The text is stored unread; its three forms are those that bin_parse accepts.
    table->push_back(cli_full_only(cli_string(
        0, "bins", &opts->bins, "--bins=# bin numeric columns: N equal-frequency, N:width, or edges e0,e1,...")));
}

// Reads names separated by commas: a, "b,c", "d""e" gives a, then b,c, then d"e. Names are
// appended without clearing the list, and those read before a mistake remain in it when the result
// is false.
bool cli_name_list(const char* text, std::vector<std::string>* names)
{
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        std::string name;
        if (*p == '"') {
            for (p++;; p++) {
                if (*p == '\0') return false;
                // A doubled quote stands for one: this adds the first and steps to the second,
                // which the loop then skips.
                if (*p == '"' && p[1] == '"') name += *p++;
                else if (*p == '"') break;
                else name += *p;
            }
            p++;
            while (*p == ' ' || *p == '\t') p++;
            // After the closing quote just blanks may come before the comma or the end, so "a"b is
            // refused.
            if (*p != ',' && *p != '\0') return false;
        } else {
            const char* start = p;
            while (*p && *p != ',') p++;
            // Blanks at the end are trimmed, those inside a name stay: "first name , b" gives
            // "first name".
            const char* end = p;
            while (end > start && (end[-1] == ' ' || end[-1] == '\t')) end--;
            name.assign(start, end);
        }
        // Refuses an empty text, "a,,b" and a quoted empty name, and also "a,", since the comma is
        // followed by one more round that finds nothing.
        if (name.empty()) return false;
        names->push_back(std::move(name));
        if (*p == '\0') return true;
        p++; // the comma
    }
}

void cli_add_header_options(std::vector<CliOption>* table, TableOptions* opts)
{
    table->push_back(cli_flag('d', nullptr, &opts->default_header,
                              "-d       use default header (field names = field numbers)"));
    table->push_back(cli_string('h', nullptr, &opts->header_file,
                                "-h       read table header  (field names) from hdrfile"));
    table->push_back(cli_text("hdrfile  file containing table header (field names)"));
    // Words are filled in table order, so where this entry is added decides which positional word
    // names the table.
    table->push_back(cli_word(&opts->tab_file, "tabfile  table file to read (field names in first record)"));
}

void cli_add_table_options(std::vector<CliOption>* table, TableOptions* opts, const char* weight_help,
                           const char** file, const char* file_help, CliOption out)
{
    cli_add_weight_option(table, opts, weight_help);
    cli_add_char_options(table, opts);
    // The order of these calls fixes the order on the command line: this file first, then the
    // table file, then out if it is a word.
    table->push_back(cli_word(file, file_help));
    cli_add_header_options(table, opts);
    table->push_back(std::move(out));
}

CliOption cli_format_option(const char** name, const char* what, const char* names)
{
    return cli_full_only(cli_string(0, "format", name,
                                    std::string("--format=# ") + what + " as " + names + " (default: text)"));
}

int cli_format(const char* name, int* format, const char* names)
{
    *format = name ? out_format_code(name) : OUT_TEXT;
    // On failure *format keeps the negative code, so the caller has to test the result before
    // using it.
    if (*format < 0) return cli_report(ERR_OPTION_VALUE, name, "--format", names);
    return 0;
}

// An empty name means standard input, and null means that no file was named.
bool cli_is_stdin(const char* name) { return name && name[0] == '\0'; }

int cli_check_stdin(std::initializer_list<const char*> inputs)
{
    int uses = 0;
    // The bool adds 0 or 1. Standard input can be consumed once, so a second input naming it is an
    // error.
    for (const char* name : inputs) uses += cli_is_stdin(name);
    return uses > 1 ? cli_report(ERR_STDIN_TWICE) : 0;
}

// Must be applied before cli_check_stdin, which knows the empty name but not "-". Null and other
// names come back unchanged.
const char* cli_dash_name(const char* name)
{
    return name && std::strcmp(name, "-") == 0 ? "" : name;
}

const char* cli_header_name(const TableOptions& opts) { return cli_dash_name(opts.header_file); }

double cli_seconds(std::clock_t start)
{
    // The cast comes before the division, so fractions of a second are kept.
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

int cli_settle_files(bool auto_domains, const char** desc_file, TableOptions* table, const char** out_file)
{
    // With automatic domains two words are enough, but the scan has put them one place too early:
    // "in.tab out.tab" arrives as description and table. The names move up by one: out.tab becomes
    // the output, in.tab the table, and the description null.
    if (!*out_file) {
        if (!auto_domains) return cli_report_scan(ERR_ARG_COUNT, CliScan());
        *out_file = table->tab_file;
        // The table name was saved as the output above, so it can be overwritten now; the other
        // order would lose it.
        table->tab_file = *desc_file;
        *desc_file = nullptr;
    }
    *desc_file = cli_dash_name(*desc_file);
    table->tab_file = cli_dash_name(table->tab_file);
    *out_file = cli_dash_name(*out_file);
    // The output is not among the names, as it is written, not read. The header name is converted
    // just for this test and stays as given in the options.
    return cli_check_stdin({cli_header_name(*table), *desc_file, table->tab_file});
}
