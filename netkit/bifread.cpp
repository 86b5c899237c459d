// Reading BIF: the network header, variable blocks with their discrete
// types, probability blocks with conditional rows, "table" and "default"
// entries, "property" lines and comments. Every error is reported located;
// after an error reading resumes at the next top-level block.
#include "netkit/bif.h"

#include "netkit/distfill.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {


// A probability is kept as a count of a distribution tree; the largest one
// accepted is the largest count of a probabilistic distribution.
using Count = DistCount;
constexpr double MAX_PROBABILITY = DIST_MAX_COUNT;
// Parent combinations counted beyond this are only known to be more: a count
// of MANY_COMBINATIONS + 1 stands for any larger number.
constexpr long long MANY_COMBINATIONS = 1LL << 62;

// The product a * b of two counts, MANY_COMBINATIONS + 1 beyond
// MANY_COMBINATIONS.
long long product(long long a, long long b)
{
    if (a > MANY_COMBINATIONS || b > MANY_COMBINATIONS) return MANY_COMBINATIONS + 1;
    return (b > 0 && a > MANY_COMBINATIONS / b) ? MANY_COMBINATIONS + 1 : a * b;
}

// Token kinds of the BIF lexer besides single characters.
constexpr int BT_EOF = 256;
constexpr int BT_WORD = 257;

// Input failures that no recovery can get past.
bool is_fatal(int code) { return code == ERR_NO_MEMORY || code == ERR_READ; }

// The characters that stand alone; a word is a run of any other printable
// characters (so values such as <5, >=7.5, 12+ or Asy/Patch are words).
bool is_single(unsigned char c)
{
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']' || c == ',' || c == ';' ||
           c == '|';
}
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens of the remaining input (read whole into memory): words, quoted
// words, single characters; comments as in C and C++.
class BifLexer {
public:
    int token = BT_EOF;
    std::string text;
    std::size_t line = 1;
    long long tokens = 0; // tokens read so far

    // Takes over the scanner's input after the token it has read.
    int load(Scanner* scn)
    {
        scn_ = scn;
        line = scn->line;
        data_.assign(reinterpret_cast<const char*>(scn->buffer) + scn->buf_pos, scn->buf_end - scn->buf_pos);
        scn->buf_pos = scn->buf_end;
        char block[65536];
        std::size_t n;
        while (scn->file && (n = std::fread(block, 1, sizeof block, scn->file)) > 0) data_.append(block, n);
        if (scn->file && std::ferror(scn->file)) {
            scn->read_failed = 1;
            return error(ERR_READ);
        }
        return 0;
    }

    // Reports an error of the current token, located at its line.
    template <class... Args>
    int error(int code, Args... args)
    {
        scn_->line = line;
        return scn_error(scn_, code, args...);
    }

    // Reads the next token; a lexical error is reported and returned.
    int next()
    {
        int r = skip_blanks();
        if (r < 0) return r;
        tokens++;
        text.clear();
        if (pos_ >= data_.size()) {
            token = BT_EOF;
            text = "<eof>";
            return 0;
        }
        unsigned char c = static_cast<unsigned char>(data_[pos_]);
        if (is_single(c)) {
            pos_++;
            token = c;
            text.assign(1, static_cast<char>(c));
            return 0;
        }
        token = BT_WORD;
        if (c == '"') return quoted();
        while (pos_ < data_.size()) {
            c = static_cast<unsigned char>(data_[pos_]);
            if (is_space(c) || is_single(c) || c == '"' || comment_start()) break;
            if (c < 0x20 || c == 0x7f) {
                pos_++;
                return error(BIF_ILLEGAL_CHAR, static_cast<int>(c));
            }
            text += static_cast<char>(c);
            pos_++;
        }
        return (text.size() > SCN_MAX_TEXT) ? error(BIF_WORD_TOO_LONG) : 0;
    }

    // Gives the scanner back its position: the end of the input.
    void finish()
    {
        scn_->line = line;
        scn_->token = TOK_EOF;
    }

private:
    bool comment_start() const
    {
        return data_[pos_] == '/' && pos_ + 1 < data_.size() && (data_[pos_ + 1] == '/' || data_[pos_ + 1] == '*');
    }

    int skip_blanks()
    {
        while (pos_ < data_.size()) {
            unsigned char c = static_cast<unsigned char>(data_[pos_]);
            if (is_space(c)) {
                if (c == '\n') line++;
                pos_++;
            } else if (comment_start() && data_[pos_ + 1] == '/') {
                while (pos_ < data_.size() && data_[pos_] != '\n') pos_++;
            } else if (comment_start()) {
                std::size_t started = line;
                pos_ += 2;
                while (pos_ < data_.size() && !(data_[pos_] == '*' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '/')) {
                    if (data_[pos_] == '\n') line++;
                    pos_++;
                }
                if (pos_ >= data_.size()) return error(BIF_UNTERMINATED_COMMENT, static_cast<unsigned long>(started));
                pos_ += 2;
            } else {
                break;
            }
        }
        return 0;
    }

    // A word in double quotes; a backslash takes the next character as it is.
    int quoted()
    {
        pos_++;
        while (pos_ < data_.size() && data_[pos_] != '"' && data_[pos_] != '\n') {
            if (data_[pos_] == '\\' && pos_ + 1 < data_.size() && data_[pos_ + 1] != '\n') pos_++;
            text += data_[pos_++];
        }
        if (pos_ >= data_.size() || data_[pos_] != '"') return error(BIF_UNTERMINATED_STRING);
        pos_++;
        return (text.size() > SCN_MAX_TEXT) ? error(BIF_WORD_TOO_LONG) : 0;
    }

    Scanner* scn_ = nullptr;
    std::string data_;
    std::size_t pos_ = 0;
};

// The state of one reading: the lexer, the sets, and the trees read so far
// by attribute index of net_set (owned until the network takes them).
struct BifReader {
    BifLexer lex;
    AttributeSet* decl;
    AttributeSet* set;
    int depth = 0;              // braces open at the current token
    std::vector<DistTree*> trees;
    std::vector<std::size_t> lines; // line of each tree's probability block
    std::vector<Count> numbers; // probabilities of the entry being read
    long long combinations = 0; // parent combinations visited one by one
    // Variables whose declaration failed: blocks naming them are skipped
    // without a further message.
    std::unordered_set<const Attribute*> faulty;

    BifReader(AttributeSet* d, AttributeSet* n) : decl(d), set(n) {}
    BifReader(const BifReader&) = delete;
    BifReader& operator=(const BifReader&) = delete;
    ~BifReader()
    {
        for (DistTree* t : trees)
            if (t) dist_delete(t, 0);
    }

    const char* text() const { return lex.text.c_str(); }
    bool is_word() const { return lex.token == BT_WORD; }
    bool is(const char* word) const { return lex.token == BT_WORD && lex.text == word; }
    template <class... Args>
    int error(int code, Args... args) { return lex.error(code, args...); }

    // Reads the next token, counting braces.
    int next()
    {
        int r = lex.next();
        if (r < 0) return r;
        if (lex.token == '{') depth++;
        else if (lex.token == '}') depth--;
        return 0;
    }
    // The current token must be the character c; the next one is read.
    int expect(int c)
    {
        if (lex.token != c) return error(BIF_CHAR_EXPECTED, c, text());
        return next();
    }
    int expect_word(const char* word) { return error(BIF_WORD_EXPECTED, word, text()); }
    // Skips an optional separating comma.
    int skip_comma() { return (lex.token == ',') ? next() : 0; }
};

#define TRY(expr)              \
    do {                       \
        int r_ = (expr);       \
        if (r_ < 0) return r_; \
    } while (0)

// "property" and everything up to and including its ";" (the text of a
// property is free: characters that make no token are skipped too).
int skip_property(BifReader& rd)
{
    for (;;) {
        int r = rd.lex.next();
        if (rd.lex.token == BT_EOF && r == 0) return rd.error(BIF_CHAR_EXPECTED, ';', rd.text());
        if (r == 0 && rd.lex.token == ';') return rd.next();
        if (is_fatal(r)) return r;
    }
}

// "network" NAME "{" properties "}".
int parse_header(BifReader& rd)
{
    TRY(rd.next());
    if (!rd.is_word()) return rd.expect_word("network name");
    TRY(rd.next());
    TRY(rd.expect('{'));
    while (rd.is("property")) TRY(skip_property(rd));
    return rd.expect('}');
}

// A probability: a number from 0 to the largest count.
int read_probability(BifReader& rd, Count* p)
{
    if (!rd.is_word()) return rd.error(BIF_NUMBER_EXPECTED, rd.text());
    char* end;
    double x = std::strtod(rd.text(), &end);
    if (end == rd.text() || *end) return rd.error(BIF_NUMBER_EXPECTED, rd.text());
    if (!(x >= 0 && x <= MAX_PROBABILITY)) return rd.error(BIF_INVALID_NUMBER, rd.text());
    *p = static_cast<Count>(x);
    return rd.next();
}

// Probabilities (separated by optional commas) up to and including ";",
// into rd.numbers; exactly `expected` of them.
int read_probabilities(BifReader& rd, long long expected)
{
    rd.numbers.clear();
    while (rd.lex.token != ';') {
        if (!rd.is_word()) return rd.error(BIF_CHAR_EXPECTED, ';', rd.text());
        Count p = 0;
        TRY(read_probability(rd, &p));
        rd.numbers.push_back(p);
        TRY(rd.skip_comma());
    }
    long long given = static_cast<long long>(rd.numbers.size());
    if (expected > MANY_COMBINATIONS) return rd.error(BIF_ROW_LENGTH_BOUND, MANY_COMBINATIONS, given);
    if (given != expected) return rd.error(BIF_ROW_LENGTH, expected, given);
    return rd.next();
}

// "type" "discrete" "[" n "]" "{" values "}" ";" (the values separated by
// optional commas), adding the values to att.
int parse_type(BifReader& rd, Attribute* att)
{
    TRY(rd.next());
    if (!rd.is("discrete")) return rd.expect_word("discrete");
    TRY(rd.next());
    TRY(rd.expect('['));
    char* end;
    errno = 0;
    long declared = rd.is_word() ? std::strtol(rd.text(), &end, 10) : 0;
    if (!rd.is_word() || end == rd.text()) return rd.error(BIF_NUMBER_EXPECTED, rd.text());
    if (*end || errno || declared < 1 || declared > 0x7fffffff) return rd.error(BIF_INVALID_NUMBER, rd.text());
    TRY(rd.next());
    TRY(rd.expect(']'));
    if (rd.is("=")) TRY(rd.next()); // an older form writes "= {"
    TRY(rd.expect('{'));
    while (rd.lex.token != '}') {
        if (!rd.is_word()) return rd.error(BIF_VALUE_EXPECTED, rd.text());
        int r = attribute_add_value(att, rd.text(), 0);
        if (r == -1) return rd.error(ERR_NO_MEMORY);
        if (r != 0) return rd.error(BIF_DUPLICATE_VALUE, rd.text());
        TRY(rd.next());
        TRY(rd.skip_comma());
    }
    if (attribute_value_count(att) != declared)
        return rd.error(BIF_VALUE_COUNT, static_cast<int>(declared), attribute_value_count(att));
    TRY(rd.next());
    return rd.expect(';');
}

// "variable" NAME "{" (type | property)* "}": a nominal attribute of the
// declaration set.
int parse_variable(BifReader& rd)
{
    TRY(rd.next());
    if (!rd.is_word()) return rd.error(BIF_VARIABLE_EXPECTED, rd.text());
    Attribute* att = attribute_create(rd.text(), ATT_NOMINAL);
    if (!att) return rd.error(ERR_NO_MEMORY);
    int r = attset_add(rd.decl, att);
    if (r != 0) {
        attribute_delete(att);
        return (r > 0) ? rd.error(BIF_DUPLICATE_VARIABLE, rd.text()) : rd.error(ERR_NO_MEMORY);
    }
    rd.faulty.insert(att);
    TRY(rd.next());
    TRY(rd.expect('{'));
    bool typed = false;
    while (rd.lex.token != '}') {
        if (rd.is("property")) {
            TRY(skip_property(rd));
        } else if (rd.is("type") && !typed) {
            TRY(parse_type(rd, att));
            typed = true;
        } else {
            return typed ? rd.error(BIF_CHAR_EXPECTED, '}', rd.text()) : rd.expect_word("type");
        }
    }
    if (!typed) return rd.expect_word("type");
    att->inst.n = NULL_NOMINAL;
    rd.faulty.erase(att);
    return rd.next();
}

// A variable of the network's set named by the current token.
int find_variable(BifReader& rd, Attribute** att)
{
    if (!rd.is_word()) return rd.error(BIF_VARIABLE_EXPECTED, rd.text());
    int i = attset_find(rd.set, rd.text());
    if (i < 0 || attset_att(rd.set, i)->type != ATT_NOMINAL) return rd.error(BIF_UNKNOWN_VARIABLE, rd.text());
    *att = attset_att(rd.set, i);
    return rd.faulty.count(*att) ? -1 : 0; // reported with its declaration
}

// The number of parent combinations of a tree (MANY_COMBINATIONS + 1 for
// any number beyond MANY_COMBINATIONS).
long long combinations(const DistTree* tree)
{
    long long n = 1;
    for (int i = 0; i < tree->cond_count; i++) n = product(n, tree->levels[i].count);
    return n;
}

// The leaf of a parent combination, or null if it has none.
DistNode* find_leaf(const DistTree* tree, const int* values)
{
    DistNode* node = dist_root(tree);
    for (int i = 0; node && i < tree->cond_count; i++) node = dist_children(node)[values[i]];
    return node;
}

// Sets the distribution of a parent combination from probs (one per value
// of the child, `stride` apart).
int set_row(BifReader& rd, DistTree* tree, const int* values, const Count* probs, std::size_t stride)
{
    for (int i = 0; i < tree->cond_count; i++) dist_push(tree, values[i]);
    int r = dist_make_path(tree);
    int n = tree->levels[tree->cond_count].count;
    for (int v = 0; r == 0 && v < n; v++) r = dist_set(tree, v, probs[static_cast<std::size_t>(v) * stride]);
    for (int i = 0; i < tree->cond_count; i++) dist_pop(tree);
    return (r < 0) ? rd.error(ERR_NO_MEMORY) : 0;
}

// The parent values of a combination as text, for messages.
std::string row_text(const DistTree* tree, const int* values)
{
    std::string text;
    for (int i = 0; i < tree->cond_count && text.size() < 200; i++) {
        if (i > 0) text += ", ";
        text += attribute_value_name(tree->levels[i].attribute, values[i]);
    }
    return text;
}

// "(" parent values ")" probabilities ";": one conditional row.
int parse_row(BifReader& rd, DistTree* tree, std::vector<int>& values, long long* rows)
{
    TRY(rd.next());
    for (int i = 0; i < tree->cond_count; i++) {
        Attribute* p = tree->levels[i].attribute;
        if (!rd.is_word()) return rd.error(BIF_VALUE_EXPECTED, rd.text());
        values[i] = attribute_find_value(p, rd.text());
        if (values[i] < 0) return rd.error(BIF_UNKNOWN_VALUE, rd.text(), p->name);
        TRY(rd.next());
        if (i + 1 < tree->cond_count) TRY(rd.skip_comma());
    }
    TRY(rd.expect(')'));
    if (find_leaf(tree, values.data())) return rd.error(BIF_DUPLICATE_ROW, row_text(tree, values.data()).c_str());
    TRY(read_probabilities(rd, tree->levels[tree->cond_count].count));
    ++*rows;
    return set_row(rd, tree, values.data(), rd.numbers.data(), 1);
}

// Steps a parent combination like an odometer, the last parent fastest;
// false after the last combination.
bool next_combination(const DistTree* tree, std::vector<int>& values)
{
    for (int i = tree->cond_count - 1; i >= 0; i--) {
        if (++values[i] < tree->levels[i].count) return true;
        values[i] = 0;
    }
    return false;
}

// "table" probabilities ";": the whole table, the child's value changing
// slowest and the last parent's fastest.
int parse_table(BifReader& rd, DistTree* tree, std::vector<int>& values, long long* rows)
{
    long long combos = combinations(tree);
    long long expected = product(combos, tree->levels[tree->cond_count].count);
    if (*rows > 0) return rd.error(BIF_DUPLICATE_ROW, "table");
    TRY(rd.next());
    TRY(read_probabilities(rd, expected));
    *rows = combos;
    if (combos == 0) return 0; // a parent without values: no combinations
    std::fill(values.begin(), values.end(), 0);
    std::size_t combo = 0;
    do { // as many combinations as the table has numbers, at most
        TRY(set_row(rd, tree, values.data(), rd.numbers.data() + combo, static_cast<std::size_t>(combos)));
        combo++;
        rd.combinations++;
    } while (next_combination(tree, values));
    return 0;
}

// Reports the first parent combination (in row order) without a
// distribution, if any. With fewer rows than combinations one of the first
// rows + 1 combinations has none, so the walk is as long as the rows read.
int check_rows(BifReader& rd, DistTree* tree, std::vector<int>& values)
{
    std::fill(values.begin(), values.end(), 0);
    do {
        rd.combinations++;
        if (!find_leaf(tree, values.data()))
            return rd.error(BIF_MISSING_ROW, row_text(tree, values.data()).c_str(), tree->attribute->name);
    } while (next_combination(tree, values));
    return 0;
}

// Owns a tree being read, so that no path out of reading it leaks it.
struct TreeFree {
    void operator()(DistTree* tree) const { dist_delete(tree, 0); }
};
using TreeOwner = std::unique_ptr<DistTree, TreeFree>;

// The head "(" child ["|"] parents ")", the parents separated by optional
// commas, into a new tree held by *out.
int parse_head(BifReader& rd, TreeOwner* out)
{
    TRY(rd.next());
    TRY(rd.expect('('));
    Attribute* child;
    TRY(find_variable(rd, &child));
    if (static_cast<std::size_t>(child->index) < rd.trees.size() && rd.trees[child->index])
        return rd.error(BIF_DUPLICATE_BLOCK, rd.text());
    DistTree* tree = dist_create(child, 0);
    if (!tree) return rd.error(ERR_NO_MEMORY);
    out->reset(tree);
    TRY(rd.next());
    if (rd.lex.token == '|') TRY(rd.next());
    while (rd.lex.token != ')') {
        Attribute* parent;
        TRY(find_variable(rd, &parent));
        bool seen = parent == child;
        for (int i = 0; i < tree->cond_count; i++) seen = seen || tree->levels[i].attribute == parent;
        if (seen) return rd.error(BIF_DUPLICATE_PARENT, rd.text());
        if (dist_add_cond(tree, tree->cond_count, parent) < 0) return rd.error(ERR_NO_MEMORY);
        TRY(rd.next());
        TRY(rd.skip_comma());
    }
    return rd.next();
}

// The body "{" entries "}" of a probability block.
int parse_entries(BifReader& rd, DistTree* tree)
{
    TRY(rd.expect('{'));
    std::vector<int> values(static_cast<std::size_t>(tree->cond_count), 0);
    std::vector<double> defaults;
    long long rows = 0;
    while (rd.lex.token != '}') {
        if (rd.lex.token == '(' && tree->cond_count > 0) {
            TRY(parse_row(rd, tree, values, &rows));
        } else if (rd.is("table")) {
            TRY(parse_table(rd, tree, values, &rows));
        } else if (rd.is("default") && defaults.empty()) {
            TRY(rd.next());
            TRY(read_probabilities(rd, tree->levels[tree->cond_count].count));
            defaults.assign(rd.numbers.begin(), rd.numbers.end());
        } else if (rd.is("property")) {
            TRY(skip_property(rd));
        } else {
            return rd.expect_word("table");
        }
    }
    // With a default row every combination has a distribution: the ones
    // without a row share the default, and none is visited.
    if (!defaults.empty()) {
        if (dist_fill_missing(tree, defaults.data()) < 0) return rd.error(ERR_NO_MEMORY);
    } else if (rows < combinations(tree)) {
        TRY(check_rows(rd, tree, values));
    }
    return rd.next();
}

// "probability" head body: the distribution of one variable.
int parse_probability(BifReader& rd)
{
    std::size_t line = rd.lex.line;
    TreeOwner tree;
    int r = parse_head(rd, &tree);
    if (r == 0) r = parse_entries(rd, tree.get());
    if (r < 0) return r;
    tree->param_count = 0;
    tree->total = -1;
    dist_total(tree.get());
    std::size_t a = static_cast<std::size_t>(tree->attribute->index);
    if (a >= rd.trees.size()) {
        rd.trees.resize(a + 1, nullptr);
        rd.lines.resize(a + 1, 0);
    }
    rd.lines[a] = line;
    rd.trees[a] = tree.release();
    return 0;
}

// After an error: skips to the next top-level "variable" or "probability"
// (errors of the skipped tokens are reported too).
int recover(BifReader& rd)
{
    while (rd.lex.token != BT_EOF) {
        if (rd.depth <= 0 && (rd.is("variable") || rd.is("probability"))) return 0;
        int r = rd.next();
        if (is_fatal(r)) return r;
        if (rd.depth < 0) rd.depth = 0;
    }
    return 0;
}

// The blocks after the header up to the end of the input; every faulty
// block is reported. Returns 0, -1 if a block failed, or the code of an
// input failure.
int parse_blocks(BifReader& rd)
{
    int failed = 0;
    while (rd.lex.token != BT_EOF) {
        int r;
        if (rd.is("variable")) r = parse_variable(rd);
        else if (rd.is("probability")) r = parse_probability(rd);
        else r = rd.expect_word("probability");
        if (r == 0) continue;
        failed = 1;
        if (is_fatal(r) || is_fatal(recover(rd))) return ERR_NO_MEMORY;
    }
    return failed ? -1 : 0;
}

// Reports a directed cycle: a walk along the parents (depth first, without
// recursion) that meets a node on its own path names that node, located at
// its probability block. Returns 0 for an acyclic network.
int check_acyclic(BifReader& rd, const Network* net)
{
    enum : char { NEW, ON_PATH, DONE };
    std::vector<char> state(static_cast<std::size_t>(net->att_count), NEW);
    std::vector<std::pair<int, int>> path; // node, next parent to visit
    for (int root = 0; root < net->att_count; root++) {
        if (state[root] != NEW) continue;
        path.emplace_back(root, 0);
        state[root] = ON_PATH;
        while (!path.empty()) {
            auto& [k, next] = path.back();
            const DistTree* tree = net->nodes[k].tree;
            if (!tree || next >= tree->cond_count) {
                state[k] = DONE;
                path.pop_back();
                continue;
            }
            int p = tree->levels[next++].attribute->index;
            if (state[p] == ON_PATH) {
                rd.lex.line = rd.lines[p];
                return rd.error(BIF_CYCLE, net->nodes[p].att->name);
            }
            if (state[p] == NEW) {
                state[p] = ON_PATH;
                path.emplace_back(p, 0);
            }
        }
    }
    return 0;
}

// The network over net_set with the trees read; reports every nominal
// attribute without a distribution.
int build_network(BifReader& rd, Scanner* scn, Network** out)
{
    Network* net = net_create(rd.set, 0);
    if (!net) return rd.error(ERR_NO_MEMORY);
    *out = net;
    int r = 0;
    for (int i = 0; i < net->att_count; i++) {
        DistTree* tree = (static_cast<std::size_t>(i) < rd.trees.size()) ? rd.trees[i] : nullptr;
        if (tree) {
            rd.trees[i] = nullptr;
            net->nodes[i].tree = tree;
            net->cond_total += tree->cond_count;
        } else if (net->nodes[i].att->type == ATT_NOMINAL) {
            r = rd.error(BIF_MISSING_BLOCK, net->nodes[i].att->name);
        }
    }
    if (r < 0) return r;
    TRY(check_acyclic(rd, net));
    if (net_link_children(net) < 0) {
        scn->out_of_memory = 1;
        return ERR_NO_MEMORY;
    }
    return 0;
}

} // namespace

bool bif_recognise(Scanner* scn)
{
    scn_first(scn);
    return scn->token == TOK_NAME && std::strcmp(scn->text, "network") == 0;
}

Network* bif_parse(AttributeSet* decl_set, Scanner* scn, AttributeSet* net_set, unsigned flags, BifWork* work)
{
    scn_first(scn);
    if ((flags & NET_POSS) && !(flags & NET_ANYTYPE)) {
        scn_error(scn, SCN_STRING_EXPECTED, "possnet");
        return nullptr;
    }
    Network* net = nullptr;
    try {
        BifReader rd(decl_set, net_set);
        struct Tally { // the work of the reading, however it ends
            BifReader& rd;
            BifWork* work;
            ~Tally()
            {
                if (work) *work = BifWork{rd.lex.tokens, rd.combinations};
            }
        } tally{rd, work};
        int r = rd.lex.load(scn);
        if (r == 0) {
            r = parse_header(rd);
            if (r < 0 && !is_fatal(r)) r = recover(rd) < 0 ? ERR_NO_MEMORY : -1;
        }
        if (!is_fatal(r)) {
            int blocks = parse_blocks(rd);
            if (r == 0 && blocks == 0 && build_network(rd, scn, &net) == 0) {
                rd.lex.finish();
                return net;
            }
        }
        rd.lex.finish();
    } catch (const std::bad_alloc&) {
        scn_error(scn, ERR_NO_MEMORY);
    }
    net_delete(net);
    return nullptr;
}
