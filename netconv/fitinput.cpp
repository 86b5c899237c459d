// netconv fit's inputs besides a network file: edge lists and tables that
// fill empty domains.
#include "netconv/fitinput.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "modelkit/openinput.h"
#include "modelkit/owners.h"
#include "modelkit/safetext.h"

namespace {

// Closer for the unique_ptr that owns the input of nc_read_edges. The standard input belongs to
// the process, so it stays open, while a file opened by name is closed on every return path.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f && f != stdin) std::fclose(f);
    }
};

// Writes "\n<file>:<line>: <what>\n" (escaped) and returns ERR_PARSE, reported.
int line_error(const char* file, int line, const std::string& what)
{
    std::fputc('\n', stderr);
    safe_text_print(stderr, file);
    std::fprintf(stderr, ":%d: ", line);
    safe_text_print(stderr, what.c_str());
    std::fputc('\n', stderr);
    // The report's code is handed back, so a caller can end the read with a single return
    // line_error(...).
    return cli_report(ERR_PARSE, file);
}

// Reads a name at text[*pos] (blanks before it skipped); false when there
// is none or its quote is not closed.
bool read_name(const std::string& text, std::size_t* pos, std::string* name)
{
    // A carriage return counts as a blank, so lines that end in "\r\n" read the same as those that
    // end in "\n".
    std::size_t p = text.find_first_not_of(" \t\r", *pos);
    name->clear();
    if (p == std::string::npos) return false;
    if (text[p] == '"') {
        // A doubled quote stands for one quote: the inner p++ steps over the first and the loop's
        // p++ over the second, so "a""b" gives a"b. Reaching the end of the line before a lone
        // quote means the name is not closed.
        for (p++;; p++) {
            if (p >= text.size()) return false;
            if (text[p] == '"' && p + 1 < text.size() && text[p + 1] == '"') *name += text[p++];
            else if (text[p] == '"') break;
            else *name += text[p];
        }
        *pos = p + 1;
        // An empty quoted name counts as no name.
        return !name->empty();
    }
    std::size_t end = text.find_first_of(" \t\r", p);
    if (end == std::string::npos) end = text.size();
    // "A->B" without blanks: the arrow ends the name
    std::size_t arrow = text.find("->", p);
    // Only an arrow inside this word cuts it: for "A->B" end falls from 4 to 1, the name is A and
    // *pos is left at the arrow for the caller. A name that itself contains "->" must therefore be
    // quoted.
    if (arrow != std::string::npos && arrow < end && arrow > p) end = arrow;
    if (arrow == p) return false;
    *name = text.substr(p, end - p);
    *pos = end;
    return true;
}

// A name as a quoted name of the description language.
std::string quoted(const std::string& name)
{
    // Quotes and backslashes get a backslash in front, so that a name such as a"b is written as
    // "a\"b" and cannot end the quoted text early.
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

} // namespace

// Works in two stages: the lines are gathered into names and parents, then written out as a
// network description that attset_parse and net_parse read from memory. The attributes and the
// network are thus built by the same parsers that read a description.
int nc_read_edges(const char* file, AttributeSet* set, NetworkPtr* structure)
{
    std::clock_t start = std::clock();
    const bool from_stdin = !file || !*file;
    const char* shown = from_stdin ? "<stdin>" : file;
    int reason = 0;
    std::unique_ptr<std::FILE, FileCloser> in(from_stdin ? stdin : open_input(file, "r", &reason));
    if (!in) return cli_report_text(ERR_OPEN, open_failure_text(file, reason));
    run_print_step("reading", shown);
    // The attributes in the order of their first appearance, each with its conditions.
    std::vector<std::string> names;
    // Runs parallel to names: parents[i] holds the indexes into names of the conditions of
    // names[i]. index_of extends both together, which keeps them the same length.
    std::vector<std::vector<int>> parents;
    auto index_of = [&](const std::string& name) {
        for (std::size_t i = 0; i < names.size(); i++)
            if (names[i] == name) return static_cast<int>(i);
        names.push_back(name);
        parents.emplace_back();
        return static_cast<int>(names.size()) - 1;
    };
    std::string line;
    int number = 0;
    // c keeps the last character read, so a final line without a newline is still handled before
    // the loop ends. After "A -> B\n" the next pass meets the end of input with an empty line and
    // leaves before number is raised, so number stays 1.
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(in.get())) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        number++;
        std::size_t p = line.find_first_not_of(" \t\r");
        if (p == std::string::npos || line[p] == '#') continue;
        std::string from, to;
        std::size_t pos = 0;
        if (!read_name(line, &pos, &from)) return line_error(shown, number, "attribute name expected");
        std::size_t rest = line.find_first_not_of(" \t\r", pos);
        if (rest == std::string::npos) {
            // A name alone only makes the attribute known; if it appeared before, nothing changes.
            index_of(from);
            continue;
        }
        // compare takes at most the characters that are left, so a line that ends in a single "-"
        // is unequal here rather than read past its end.
        if (line.compare(rest, 2, "->") != 0) return line_error(shown, number, "'->' expected after the name");
        pos = rest + 2;
        if (!read_name(line, &pos, &to)) return line_error(shown, number, "attribute name expected after '->'");
        if (line.find_first_not_of(" \t\r", pos) != std::string::npos)
            return line_error(shown, number, "one edge per line: text after the edge");
        if (from == to) return line_error(shown, number, "an edge from '" + from + "' to itself");
        // from is looked up before to, so a new pair enters names in the order written. Both
        // indexes are taken before parents is accessed, because index_of may move its elements.
        const int a = index_of(from), b = index_of(to);
        // A repeated edge is accepted but recorded once, so that no condition is listed twice in
        // the distribution.
        bool known = false;
        for (int q : parents[static_cast<std::size_t>(b)]) known = known || q == a;
        if (!known) parents[static_cast<std::size_t>(b)].push_back(a);
    }
    // fgetc returns EOF for a read error as well as for the end of input, so the loop's end alone
    // does not show that the whole file was read.
    if (std::ferror(in.get())) return cli_report(ERR_READ, shown);
    if (names.empty()) return line_error(shown, number, "no attribute");
    // The structure as a description: empty domains, empty distributions.
    std::string text;
    // For the single edge A -> B this writes empty domains for "A" and "B", then prob("A") = {};
    // and prob("B" | "A") = {}; inside the probnet block.
    for (const std::string& name : names) text += "dom(" + quoted(name) + ") = {};\n";
    text += "probnet = {\n";
    for (std::size_t i = 0; i < names.size(); i++) {
        text += "prob(" + quoted(names[i]);
        for (std::size_t k = 0; k < parents[i].size(); k++)
            text += (k ? ", " : " | ") + quoted(names[static_cast<std::size_t>(parents[i][k])]);
        text += ") = {};\n";
    }
    text += "};\n";
    ScannerPtr scn(scn_create());
    if (!scn) return cli_report(ERR_NO_MEMORY);
    // The stream reads straight from the buffer of text, so text must be neither changed nor
    // destroyed while the scanner uses it.
    std::FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return cli_report(ERR_NO_MEMORY);
    scn_open(scn.get(), stream, shown);
    // The domains have to be parsed first: the network section that net_parse reads next refers to
    // these attributes.
    if (attset_parse(set, scn.get(), 15, 1) != 0) return run_parse_failed(scn.get());
    structure->reset(net_parse(set, scn.get(), 0));
    if (!*structure || !scn_expect_eof(scn.get(), 1)) return run_parse_failed(scn.get());
    cli_progress("[%d attribute(s)] done [%.2fs].\n", attset_count(set), cli_seconds(start));
    return 0;
}

int nc_read_fit_table(const NetconvOptions* opts, AttributeSet* set, TablePtr* table)
{
    if (!opts->auto_domains && !opts->edges_file) return run_read_data(set, opts->table, NET_TABLE_READ_FLAGS, table);
    // The values of every attribute are taken as read; those of the
    // attributes whose domains were declared must be among them.
    std::vector<char> unvalued;
    // Asked before the table is read, since the read below fills the empty domains; the result is
    // needed at the end for the binning.
    int r = run_unvalued(set, &unvalued);
    if (r < 0) return r;
    std::vector<int> declared(static_cast<std::size_t>(attset_count(set)));
    for (int i = 0; i < attset_count(set); i++) declared[static_cast<std::size_t>(i)] = attribute_value_count(attset_att(set, i));
    // Without READ_FIXED_VALUES the read may extend any domain, including the declared ones, which
    // is why the loop below compares the value counts with those noted before.
    r = run_read_data(set, opts->table, NET_TABLE_READ_FLAGS & ~READ_FIXED_VALUES, table);
    if (r < 0) return r;
    for (int i = 0; i < attset_count(set); i++) {
        const Attribute* att = attset_att(set, i);
        const int n = declared[static_cast<std::size_t>(i)];
        // A count of 0 marks a domain that was left empty and may take any value. Otherwise the
        // old count is the index of the first value added: with 2 declared values and a third one
        // in the table, value 2 is the one reported.
        if (n == 0 || attribute_value_count(att) == n) continue;
        std::string text = std::string(opts->table.tab_file && *opts->table.tab_file ? opts->table.tab_file : "<stdin>") +
                           ": invalid value '" + attribute_value_name(att, n) + "' of attribute " + att->name +
                           " (not in its declared domain)";
        return cli_report_text(ERR_INVALID_VALUE, text.c_str());
    }
    return run_bin_columns(table->get(), opts->table, unvalued);
}
