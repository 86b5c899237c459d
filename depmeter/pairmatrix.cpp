// The matrix view of depmeter's results: the cells of the pairs, written as
// one TSV table, drawn as a heat map (SVG) or as a dependence graph (DOT).
#include "depmeter/pairmatrix.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "modelkit/output.h"

namespace {

// What a cell holds.
constexpr unsigned char CELL_EMPTY = 0;
constexpr unsigned char CELL_MIRROR = 1; // the figure of the mirror pair's query
constexpr unsigned char CELL_OWN = 2;    // the figure of the pair's own query

} // namespace

struct PairMatrix {
    const AttributeSet* set;
    int n;               // attributes of the set
    double* values;      // n x n, row A, column B
    double* p_values;    // n x n
    unsigned char* full; // n x n: CELL_EMPTY, CELL_MIRROR or CELL_OWN
    unsigned char* used; // n: the attribute has a cell in its row or column
};

namespace {

std::size_t cell_of(const PairMatrix* m, int a, int b)
{
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(m->n) + static_cast<std::size_t>(b);
}

void put_cell(PairMatrix* m, int a, int b, double value, double p_value, unsigned char kind)
{
    const std::size_t cell = cell_of(m, a, b);
    if (m->full[cell] > kind) return; // a pair's own query wins over its mirror
    m->values[cell] = value;
    m->p_values[cell] = p_value;
    m->full[cell] = kind;
}

// The attributes that have cells, in set order; their count.
int used_attributes(const PairMatrix* m, int* list)
{
    int k = 0;
    for (int i = 0; i < m->n; i++)
        if (m->used[i]) list[k++] = i;
    return k;
}

} // namespace

PairMatrix* dm_matrix_create(const AttributeSet* set)
{
    const int n = attset_count(set);
    const std::size_t size = static_cast<std::size_t>(n > 0 ? n : 1);
    if (size > SIZE_MAX / sizeof(double) / size) return nullptr;
    PairMatrix* m = static_cast<PairMatrix*>(std::calloc(1, sizeof(PairMatrix)));
    if (!m) return nullptr;
    m->set = set;
    m->n = n;
    m->values = static_cast<double*>(std::malloc(size * size * sizeof(double)));
    m->p_values = static_cast<double*>(std::malloc(size * size * sizeof(double)));
    m->full = static_cast<unsigned char*>(std::calloc(size * size, 1));
    m->used = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!m->values || !m->p_values || !m->full || !m->used) {
        dm_matrix_delete(m);
        return nullptr;
    }
    return m;
}

void dm_matrix_delete(PairMatrix* m)
{
    if (!m) return;
    std::free(m->values);
    std::free(m->p_values);
    std::free(m->full);
    std::free(m->used);
    std::free(m);
}

void dm_matrix_put(PairMatrix* m, const DistTree* tree, double value, double p_value)
{
    if (tree->cond_count != 1) return;
    const int a = tree->attribute->index, b = tree->levels[0].attribute->index;
    if (a < 0 || b < 0 || a >= m->n || b >= m->n) return;
    put_cell(m, a, b, value, p_value, CELL_OWN);
    if (a != b) put_cell(m, b, a, value, p_value, CELL_MIRROR);
    m->used[a] = m->used[b] = 1;
}

void dm_matrix_write(std::FILE* out, const PairMatrix* m, bool p_values)
{
    OutRecord rec;
    bool any = false;
    for (int i = 0; i < m->n && !any; i++) any = m->used[i];
    if (!any) return;
    const double* cells = p_values ? m->p_values : m->values;
    out_begin(&rec, out, OUT_TSV);
    out_text(&rec, "", "");
    for (int j = 0; j < m->n; j++)
        if (m->used[j]) out_text(&rec, "", attset_att(m->set, j)->name);
    out_end(&rec);
    for (int i = 0; i < m->n; i++) {
        if (!m->used[i]) continue;
        out_begin(&rec, out, OUT_TSV);
        out_text(&rec, "", attset_att(m->set, i)->name);
        for (int j = 0; j < m->n; j++) {
            if (!m->used[j]) continue;
            const std::size_t cell = cell_of(m, i, j);
            if (m->full[cell]) out_number(&rec, "", cells[cell]);
            else out_text(&rec, "", "");
        }
        out_end(&rec);
    }
}

int dm_draw_kind(const char* name)
{
    const std::size_t n = name ? std::strlen(name) : 0;
    if (n > 4 && std::strcmp(name + n - 4, ".svg") == 0) return DM_DRAW_SVG;
    if (n > 4 && std::strcmp(name + n - 4, ".dot") == 0) return DM_DRAW_DOT;
    return 0;
}

// --- the heat map ----------------------------------------------------------------

namespace {

// The length of the UTF-8 sequence at s (at most left bytes), or 0 when it
// is not a valid one.
std::size_t utf8_length(const unsigned char* s, std::size_t left)
{
    const unsigned char c = s[0];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > left || (n == 2 && c < 0xC2)) return 0;
    for (std::size_t i = 1; i < n; i++)
        if ((s[i] >> 6) != 2) return 0;
    return n;
}

// Writes a text as XML character data: the markup characters as entities,
// control characters and bytes that are no UTF-8 as the replacement
// character; at most `limit` characters, then an ellipsis.
void write_xml_text(std::FILE* out, const char* text, std::size_t limit = SIZE_MAX)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text), shown = 0;
    while (left > 0) {
        if (shown++ == limit) {
            std::fputs("&#x2026;", out);
            return;
        }
        std::size_t n = utf8_length(s, left);
        const unsigned char c = s[0];
        if (n == 0 || (n == 1 && c < 0x20) || c == 0x7F) {
            std::fputs("&#xFFFD;", out);
            n = n ? n : 1;
        } else if (c == '&') std::fputs("&amp;", out);
        else if (c == '<') std::fputs("&lt;", out);
        else if (c == '>') std::fputs("&gt;", out);
        else if (c == '"') std::fputs("&quot;", out);
        else std::fwrite(s, 1, n, out);
        s += n;
        left -= n;
    }
}

// The number of characters (UTF-8 sequences) of a name.
std::size_t char_count(const char* text)
{
    std::size_t count = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++)
        if ((*s >> 6) != 2) count++;
    return count;
}

// Names longer than this are cut in the picture (the tooltip has them whole).
constexpr std::size_t LABEL_CHARS = 24;

// The colour of a share t (0 to 1) of the range: white to dark blue.
void write_colour(std::FILE* out, double t)
{
    static const int STOPS[5][3] = {{247, 251, 255}, {198, 219, 239}, {107, 174, 214}, {33, 113, 181}, {8, 48, 107}};
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    const double x = t * 4;
    int i = static_cast<int>(x);
    if (i > 3) i = 3;
    const double f = x - i;
    int rgb[3];
    for (int k = 0; k < 3; k++)
        rgb[k] = static_cast<int>(std::lround(STOPS[i][k] + f * (STOPS[i + 1][k] - STOPS[i][k])));
    std::fprintf(out, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
}

// A figure as the picture shows it: four significant digits.
std::string short_number(double v)
{
    char text[OUT_NUMBER_SIZE];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

} // namespace

int dm_matrix_draw_svg(std::FILE* out, const PairMatrix* m, const MatrixDrawing& drawing)
{
    // The attributes drawn; freed on every path (the texts may throw).
    std::unique_ptr<int, void (*)(void*)> owner(
        static_cast<int*>(std::malloc(static_cast<std::size_t>(m->n > 0 ? m->n : 1) * sizeof(int))), std::free);
    int* list = owner.get();
    if (!list) return ERR_NO_MEMORY;
    const int k = used_attributes(m, list);
    // The range of the colours: from the smallest value (0 at most) to the largest.
    double low = 0, high = 0;
    std::size_t longest = 1;
    for (int i = 0; i < k; i++) {
        std::size_t len = char_count(attset_att(m->set, list[i])->name);
        if (len > longest) longest = len;
        for (int j = 0; j < k; j++) {
            const std::size_t cell = cell_of(m, list[i], list[j]);
            if (!m->full[cell] || !std::isfinite(m->values[cell])) continue;
            if (m->values[cell] < low) low = m->values[cell];
            if (m->values[cell] > high) high = m->values[cell];
        }
    }
    if (longest > LABEL_CHARS + 1) longest = LABEL_CHARS + 1;
    const int size = k <= 12 ? 54 : k <= 30 ? 22 : 15;     // a cell's side
    const int font = k <= 12 ? 12 : k <= 30 ? 11 : 10;     // the labels' size
    const int label = static_cast<int>(longest) * font * 62 / 100 + 8; // room of the longest name
    const int left = label + 10, top = label + 34, side = k * size;
    const int bar_x = left + side + 24, width = bar_x + 80, height = top + (side > 160 ? side : 160) + 20;
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                 "font-family=\"sans-serif\" font-size=\"%d\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 width, height, width, height, font);
    std::fprintf(out, "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">");
    write_xml_text(out, drawing.title);
    std::fprintf(out, " of the pairs of %d attributes</text>\n", k);
    for (int i = 0; i < k; i++) { // the names: left of the rows, above the columns
        const char* name = attset_att(m->set, list[i])->name;
        std::fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" dominant-baseline=\"central\">",
                     left - 6, top + i * size + size / 2);
        write_xml_text(out, name, LABEL_CHARS);
        std::fprintf(out, "</text>\n<text transform=\"translate(%d,%d) rotate(-90)\" dominant-baseline=\"central\">",
                     left + i * size + size / 2, top - 6);
        write_xml_text(out, name, LABEL_CHARS);
        std::fputs("</text>\n", out);
    }
    const double range = high > low ? high - low : 1;
    for (int i = 0; i < k; i++) {
        for (int j = 0; j < k; j++) {
            const std::size_t cell = cell_of(m, list[i], list[j]);
            const double v = m->values[cell];
            std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"", left + j * size,
                         top + i * size, size, size);
            if (!m->full[cell]) std::fputs("#eeeeee", out);
            else if (std::isnan(v)) std::fputs("#888888", out);
            else write_colour(out, (v - low) / range);
            std::fputs("\" stroke=\"white\" stroke-width=\"0.5\">", out);
            if (m->full[cell]) { // the tooltip
                std::fputs("<title>", out);
                write_xml_text(out, attset_att(m->set, list[i])->name);
                std::fputs(", ", out);
                write_xml_text(out, attset_att(m->set, list[j])->name);
                std::fprintf(out, ": %s</title>", short_number(v).c_str());
            }
            std::fputs("</rect>\n", out);
            if (m->full[cell] && k <= 12) {
                const double t = (v - low) / range;
                std::fprintf(out,
                             "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" dominant-baseline=\"central\" "
                             "font-size=\"10\" fill=\"%s\">%.3g</text>\n",
                             left + j * size + size / 2, top + i * size + size / 2, t > 0.55 ? "white" : "black", v);
            }
        }
    }
    // The colour bar: the largest value at its top, the smallest at its foot.
    const int bar_height = side > 160 ? side : 160;
    std::fputs("<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">", out);
    for (int s = 0; s <= 4; s++) {
        std::fprintf(out, "<stop offset=\"%d%%\" stop-color=\"", s * 25);
        write_colour(out, s / 4.0);
        std::fputs("\"/>", out);
    }
    std::fputs("</linearGradient></defs>\n", out);
    std::fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"16\" height=\"%d\" fill=\"url(#scale)\" stroke=\"#444444\" "
                      "stroke-width=\"0.5\"/>\n",
                 bar_x, top, bar_height);
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" dominant-baseline=\"central\">%s</text>\n", bar_x + 20, top,
                 short_number(high).c_str());
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" dominant-baseline=\"central\">%s</text>\n", bar_x + 20,
                 top + bar_height, short_number(low).c_str());
    std::fputs("</svg>\n", out);
    return 0;
}

// --- the dependence graph --------------------------------------------------------

namespace {

// Writes a name as a DOT string: in double quotes, with a backslash before
// a double quote and before a backslash, a line end as \n.
void write_dot_name(std::FILE* out, const char* name)
{
    std::fputc('"', out);
    for (const char* s = name; *s; s++) {
        if (*s == '"' || *s == '\\') std::fputc('\\', out);
        if (*s == '\n') std::fputs("\\n", out);
        else if (*s == '\r') std::fputs("\\r", out);
        else std::fputc(*s, out);
    }
    std::fputc('"', out);
}

} // namespace

int dm_matrix_draw_dot(std::FILE* out, const PairMatrix* m, const MatrixDrawing& drawing)
{
    // The attributes drawn; freed on every path (the texts may throw).
    std::unique_ptr<int, void (*)(void*)> owner(
        static_cast<int*>(std::malloc(static_cast<std::size_t>(m->n > 0 ? m->n : 1) * sizeof(int))), std::free);
    int* list = owner.get();
    if (!list) return ERR_NO_MEMORY;
    const int k = used_attributes(m, list);
    const bool by_alpha = drawing.alpha >= 0;
    const bool by_threshold = drawing.threshold_given;
    const double threshold = by_threshold ? drawing.threshold : 0;
    // The cell of a pair: its own query's (either order), else the mirror's.
    auto pair_cell = [&](int i, int j) {
        const std::size_t upper = cell_of(m, list[i], list[j]), lower = cell_of(m, list[j], list[i]);
        return m->full[upper] >= m->full[lower] ? upper : lower;
    };
    auto is_edge = [&](std::size_t cell) {
        if (!m->full[cell]) return false;
        const double p = m->p_values[cell], v = m->values[cell];
        if (by_alpha && p < drawing.alpha) return true;
        if (by_threshold || !by_alpha) {
            if (!by_threshold && !std::isnan(p)) return p < 0.05; // neither given, a test
            return v > threshold;
        }
        return false;
    };
    double largest = 0;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++) {
            const std::size_t cell = pair_cell(i, j);
            if (is_edge(cell) && std::fabs(m->values[cell]) > largest) largest = std::fabs(m->values[cell]);
        }
    std::fputs("graph dependences {\n  label=", out);
    write_dot_name(out, (std::string(drawing.title) + " of the pairs").c_str());
    std::fputs(";\n  labelloc=t;\n  fontname=\"sans-serif\";\n  node [shape=ellipse, fontname=\"sans-serif\"];\n"
               "  edge [fontname=\"sans-serif\", fontsize=10];\n",
               out);
    for (int i = 0; i < k; i++) {
        std::fputs("  ", out);
        write_dot_name(out, attset_att(m->set, list[i])->name);
        std::fputs(";\n", out);
    }
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++) {
            const std::size_t cell = pair_cell(i, j);
            if (!is_edge(cell)) continue;
            const double v = m->values[cell];
            const double width = largest > 0 && std::isfinite(v) ? 1 + 4 * std::fabs(v) / largest : 1;
            std::fputs("  ", out);
            write_dot_name(out, attset_att(m->set, list[i])->name);
            std::fputs(" -- ", out);
            write_dot_name(out, attset_att(m->set, list[j])->name);
            std::fprintf(out, " [penwidth=%.2f, label=\"%s\"];\n", width, short_number(v).c_str());
        }
    std::fputs("}\n", out);
    return 0;
}
