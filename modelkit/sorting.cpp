// The sort of arrays of pointers (declared in sorting.h).
#include "modelkit/sorting.h"

#include <utility>

namespace {

void reverse_ptrs(void** a, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--) std::swap(a[i], a[j]);
}

} // namespace

void sort_pointers(void** array, int n, int direction, PtrCompareFn compare, void* data)
{
    if (!array || n < 2) return;
    sort_elements(array, n, [compare, data](const void* a, const void* b) { return compare(a, b, data); });
    if (direction < 0) reverse_ptrs(array, n);
}

