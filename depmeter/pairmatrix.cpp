// The matrix view of depmeter's results: the cells of the pairs, written as
// one TSV table.
#include "depmeter/pairmatrix.h"

#include <cstdint>
#include <cstdlib>

#include "modelkit/output.h"

struct PairMatrix {
    const AttributeSet* set;
    int n;               // attributes of the set
    double* cells;       // n x n, row A, column B
    unsigned char* full; // n x n: the cell holds a figure
    unsigned char* used; // n: the attribute has a cell in its row or column
};

PairMatrix* dm_matrix_create(const AttributeSet* set)
{
    const int n = attset_count(set);
    const std::size_t size = static_cast<std::size_t>(n > 0 ? n : 1);
    if (size > SIZE_MAX / sizeof(double) / size) return nullptr;
    PairMatrix* m = static_cast<PairMatrix*>(std::calloc(1, sizeof(PairMatrix)));
    if (!m) return nullptr;
    m->set = set;
    m->n = n;
    m->cells = static_cast<double*>(std::malloc(size * size * sizeof(double)));
    m->full = static_cast<unsigned char*>(std::calloc(size * size, 1));
    m->used = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!m->cells || !m->full || !m->used) {
        dm_matrix_delete(m);
        return nullptr;
    }
    return m;
}

void dm_matrix_delete(PairMatrix* m)
{
    if (!m) return;
    std::free(m->cells);
    std::free(m->full);
    std::free(m->used);
    std::free(m);
}

void dm_matrix_put(PairMatrix* m, const DistTree* tree, double figure)
{
    if (tree->cond_count != 1) return;
    const int a = tree->attribute->index, b = tree->levels[0].attribute->index;
    if (a < 0 || b < 0 || a >= m->n || b >= m->n) return;
    const std::size_t cell = static_cast<std::size_t>(a) * static_cast<std::size_t>(m->n) + static_cast<std::size_t>(b);
    m->cells[cell] = figure;
    m->full[cell] = 1;
    m->used[a] = m->used[b] = 1;
}

void dm_matrix_write(std::FILE* out, const PairMatrix* m)
{
    OutRecord rec;
    bool any = false;
    for (int i = 0; i < m->n && !any; i++) any = m->used[i];
    if (!any) return;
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
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(m->n) + static_cast<std::size_t>(j);
            if (m->full[cell]) out_number(&rec, "", m->cells[cell]);
            else out_text(&rec, "", "");
        }
        out_end(&rec);
    }
}
