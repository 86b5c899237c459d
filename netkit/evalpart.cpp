// Partial results of an evaluation as text: one line per item, the sums
// as exact sums (exactsum.h), the other numbers in hexadecimal floating
// point, so that everything reads back as it was written.
#include "netkit/evalpart.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netkit/netwrite.h"

namespace {

// Stands alone on the first line of the text and is compared whole by parse, so changing this
// string makes every result already written unreadable.
constexpr const char* MAGIC = "netscore partial result 1";
// Ceiling on the event count that parse accepts (2 to the power 40). The count reserves no memory:
// events are appended one at a time, so a count larger than the lines present fails at the first
// line that is no event.
constexpr long long MAX_EVENTS = 1LL << 40;

// The items of the sums, in the order of the file.
struct SumItem {
    // The key that starts the item's line, without the blank that follows it. The lists in
    // evalpart_write and parse must keep the same keys in the same order, because the cursor only
    // ever tries its current line.
    const char* key;
    ExactSum* sum;
};

} // namespace

namespace {

// FNV-1a over the bytes written to a stream.
ssize_t hash_write(void* cookie, const char* buf, std::size_t size)
{
    // The cookie is the running hash itself, so it carries over from call to call and the way
    // stdio cuts the text into buffers doesn't affect the result.
    std::uint64_t& h = *static_cast<std::uint64_t*>(cookie);
    for (std::size_t i = 0; i < size; i++) {
        h ^= static_cast<unsigned char>(buf[i]);
        h *= 1099511628211ULL;
    }
    return static_cast<ssize_t>(size);
}

} // namespace

// Hashes the text that net_write produces without storing it, so networks that are written alike
// get equal fingerprints. *fingerprint is set on success only.
int net_fingerprint(Network* net, std::uint64_t* fingerprint)
{
    std::uint64_t h = 1469598103934665603ULL;
    std::FILE* out = fopencookie(&h, "w", cookie_io_functions_t{nullptr, hash_write, nullptr, nullptr});
    if (!out) return ERR_NO_MEMORY;
    net_write(out, net);
    // The error state has to be read while the stream still exists. Closing then flushes the last
    // buffered bytes into hash_write, so h is complete only after fclose.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) return ERR_NO_MEMORY;
    *fingerprint = h;
    return 0;
}

// Writes the items in exactly the order in which parse expects them; a change here needs its
// counterpart there. Nothing is returned, so write failures show only in the stream's error state.
void evalpart_write(std::FILE* out, const EvalPartial& part)
{
    const StreamEvalResult& r = part.result;
    std::fprintf(out, "%s\n", MAGIC);
    std::fprintf(out, "network %016" PRIx64 "\n", part.network);
    std::fprintf(out, "kind %s\n", part.poss ? "possibilistic" : "probabilistic");
    std::fprintf(out, "laplace %a\n", part.laplace);
    std::fprintf(out, "work-limit %a\n", part.work_limit);
    // The length goes first because the table may itself hold blanks and line ends. A table of the
    // three bytes "a b" becomes "table 3 a b".
    std::fprintf(out, "table %zu ", part.table.size());
    std::fwrite(part.table.data(), 1, part.table.size(), out);
    std::fprintf(out, "\ntuples %lld\n", r.tuples);
    std::fprintf(out, "weight %s\n", r.weight.to_text().c_str());
    std::fprintf(out, "evaluated %lld\n", r.sums.tuples);
    // The casts only let the writer share SumItem with parse, which fills the sums through the
    // same pointer; here they are just read.
    const SumItem items[] = {{"evaluated-weight", const_cast<ExactSum*>(&r.sums.weight)},
                             {"impossible", const_cast<ExactSum*>(&r.sums.impossible)},
                             {"avg", const_cast<ExactSum*>(&r.sums.avg)},
                             {"min", const_cast<ExactSum*>(&r.sums.min)},
                             {"max", const_cast<ExactSum*>(&r.sums.max)},
                             {"marginal", const_cast<ExactSum*>(&r.sums.marginal)}};
    for (const SumItem& item : items) std::fprintf(out, "%s %s\n", item.key, item.sum->to_text().c_str());
    std::fprintf(out, "events %zu\n", r.events.size());
    for (const StreamEvent& e : r.events)
        std::fprintf(out, "event %lld %a %a %d\n", e.tuple, e.announced, e.work, e.result);
    std::fprintf(out, "end\n");
}

namespace {

// A cursor over the text of a partial result, line by line.
struct Cursor {
    const char* p;
    const char* end;
    int line = 1; // the line of the cursor
    int at = 1;   // the line of the item read last (or tried)

    // The line that starts with the key and a blank: its rest (up to the
    // line end) in *rest; false when the line is another.
    bool item(const char* key, std::string* rest)
    {
        // Set before the comparison, so that after a failure it names the line that didn't fit.
        at = line;
        std::size_t n = std::strlen(key);
        // At least n + 1 bytes must be left before memcmp and p[n] may look at them.
        if (static_cast<std::size_t>(end - p) < n + 1 || std::memcmp(p, key, n) != 0 || p[n] != ' ') return false;
        const char* a = p + n + 1;
        const char* e = static_cast<const char*>(std::memchr(a, '\n', static_cast<std::size_t>(end - a)));
        // A last line without its line end is refused, which catches a text cut off in the middle
        // of a line.
        if (!e) return false;
        rest->assign(a, e);
        p = e + 1;
        line++;
        return true;
    }
    bool exact_line(const char* text)
    {
        at = line;
        std::size_t n = std::strlen(text);
        if (static_cast<std::size_t>(end - p) < n + 1 || std::memcmp(p, text, n) != 0 || p[n] != '\n') return false;
        p += n + 1;
        line++;
        return true;
    }
};

bool whole_number(const std::string& s, long long* v)
{
    // Digits only: strtoll by itself would also take leading blanks and a sign.
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

bool hex_number(const char* s, const char** end, double* v)
{
    // strtod would skip a leading blank, so two blanks between numbers are refused here.
    if (!*s || *s == ' ') return false;
    char* e = nullptr;
    errno = 0;
    *v = std::strtod(s, &e);
    if (e == s || errno == ERANGE) return false;
    *end = e;
    return true;
}

bool number_item(Cursor* c, const char* key, double* v)
{
    std::string rest;
    const char* e = nullptr;
    // The number must fill the rest of the line. e points into rest and is looked at only once
    // hex_number has set it.
    return c->item(key, &rest) && hex_number(rest.c_str(), &e, v) && *e == '\0';
}

bool sum_item(Cursor* c, const char* key, ExactSum* sum)
{
    std::string rest;
    return c->item(key, &rest) && sum->from_text(rest.c_str());
}

// The table line: its length, a blank and that many bytes, then a line end.
bool table_item(Cursor* c, std::string* table)
{
    const char* key = "table ";
    c->at = c->line;
    if (static_cast<std::size_t>(c->end - c->p) < 6 || std::memcmp(c->p, key, 6) != 0) return false;
    const char* a = c->p + 6;
    const char* blank = static_cast<const char*>(std::memchr(a, ' ', static_cast<std::size_t>(c->end - a)));
    long long n = 0;
    if (!blank || !whole_number(std::string(a, blank), &n) || c->end - (blank + 1) < n + 1 || blank[1 + n] != '\n')
        return false;
    table->assign(blank + 1, static_cast<std::size_t>(n));
    // Line ends inside the table count too, so later line numbers stay right. The table "a\nb"
    // moves the cursor on by two lines: one here, one for the end of the item.
    for (long long i = 0; i < n; i++) c->line += blank[1 + i] == '\n';
    c->p = blank + 2 + n;
    c->line++;
    return true;
}

// Reads the items in one fixed order and stops at the first that doesn't fit, leaving part filled
// up to there and c->at on the line concerned.
int parse(Cursor* c, EvalPartial* part)
{
    StreamEvalResult& r = part->result;
    std::string rest;
    long long n = 0;
    if (!c->exact_line(MAGIC)) return EVALPART_FAULTY;
    if (!c->item("network", &rest) || rest.size() != 16 || rest.find_first_not_of("0123456789abcdef") != std::string::npos)
        return EVALPART_FAULTY;
    part->network = std::strtoull(rest.c_str(), nullptr, 16);
    if (!c->item("kind", &rest) || (rest != "probabilistic" && rest != "possibilistic")) return EVALPART_FAULTY;
    part->poss = rest == "possibilistic";
    if (!number_item(c, "laplace", &part->laplace) || !number_item(c, "work-limit", &part->work_limit))
        return EVALPART_FAULTY;
    if (!table_item(c, &part->table)) return EVALPART_FAULTY;
    // Has to come before the evaluated count and the events, which are both checked against
    // r.tuples.
    if (!c->item("tuples", &rest) || !whole_number(rest, &r.tuples) || r.tuples > EVALPART_MAX_TUPLES)
        return EVALPART_FAULTY;
    if (!sum_item(c, "weight", &r.weight)) return EVALPART_FAULTY;
    if (!c->item("evaluated", &rest) || !whole_number(rest, &r.sums.tuples) || r.sums.tuples > r.tuples)
        return EVALPART_FAULTY;
    const SumItem items[] = {{"evaluated-weight", &r.sums.weight}, {"impossible", &r.sums.impossible},
                             {"avg", &r.sums.avg},                 {"min", &r.sums.min},
                             {"max", &r.sums.max},                 {"marginal", &r.sums.marginal}};
    for (const SumItem& item : items)
        if (!sum_item(c, item.key, item.sum)) return EVALPART_FAULTY;
    if (!c->item("events", &rest) || !whole_number(rest, &n) || n > MAX_EVENTS) return EVALPART_FAULTY;
    // Starts at -1 so that tuple 0 is allowed. Event tuples must rise strictly and stay below
    // r.tuples: with 5 tuples, 0 then 3 passes, while 3 then 3 or a 5 is refused.
    long long last = -1;
    for (long long i = 0; i < n; i++) {
        if (!c->item("event", &rest)) return EVALPART_FAULTY;
        StreamEvent e{};
        const char* s = rest.c_str();
        char* end = nullptr;
        if (*s < '0' || *s > '9') return EVALPART_FAULTY;
        errno = 0;
        e.tuple = std::strtoll(s, &end, 10);
        if (errno == ERANGE || *end != ' ' || e.tuple <= last || e.tuple >= r.tuples) return EVALPART_FAULTY;
        const char* p = end + 1;
        if (!hex_number(p, &p, &e.announced) || *p != ' ' || !hex_number(p + 1, &p, &e.work) || *p != ' ')
            return EVALPART_FAULTY;
        p++;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        // Results are 0 or negative; the lower bound also keeps the conversion to int exact.
        if (end == p || *end != '\0' || errno == ERANGE || v > 0 || v < -1000000) return EVALPART_FAULTY;
        e.result = static_cast<int>(v);
        // only the last event may be a failure
        if (i > 0 && r.events.back().result != 0) return EVALPART_FAULTY;
        r.events.push_back(e);
        last = e.tuple;
    }
    // Nothing may follow the end line, not even an empty line.
    if (!c->exact_line("end") || c->p != c->end) return EVALPART_FAULTY;
    return 0;
}

} // namespace

int evalpart_read(std::FILE* in, EvalPartial* part, int* line)
{
    // The whole text is held in memory, and running out of it here or in parse becomes an error
    // code. *line is set only when parse has returned.
    try {
        std::string text;
        char buf[65536];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, got);
        if (std::ferror(in)) return ERR_READ;
        // The cursor points into text, which must stay unchanged while parse runs.
        Cursor c{text.data(), text.data() + text.size()};
        *part = EvalPartial{};
        int r = parse(&c, part);
        *line = c.at;
        return r;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// Names the first setting in which the two results differ, or gives nullptr when all four agree.
// The tables and sums aren't compared.
const char* evalpart_mismatch(const EvalPartial& a, const EvalPartial& b)
{
    if (a.network != b.network) return "the network";
    if (a.poss != b.poss) return "the kind of network";
    // Compares the bits, not the values: 0.0 and -0.0 count as different, a NaN as equal to the
    // same NaN.
    if (std::memcmp(&a.laplace, &b.laplace, sizeof a.laplace) != 0) return "-L";
    if (std::memcmp(&a.work_limit, &b.work_limit, sizeof a.work_limit) != 0) return "--work-limit";
    return nullptr;
}
