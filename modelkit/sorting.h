// The sort of the library and the programs: a quicksort down to short
// sections, then one insertion pass over the whole array.
//
// Elements are of any copyable type; cmp(x, y) is their three-way
// comparison (negative, 0, positive). Equal elements keep no particular
// order, but the order is a function of the input and of the signs of the
// comparisons alone, so every caller gets the same result for the same
// input. Every scan stops at an element that fails its comparison with the
// pivot, and such an element always lies ahead of the scan, so the scans stay
// inside the array for any comparison that gives 0 for an element with itself
// and opposite signs for swapped arguments, even one under which some
// elements are unordered (floating-point NaN).
//
// sort_pointers is the same sort for arrays of pointers with a comparison
// function and a reversal for descending order (sorting.cpp).
#pragma once

#include <utility>

namespace sorting_detail {

// Sections shorter than this are left to the insertion pass.
constexpr int SORT_SECTION = 16;

// Quicksort down to sections shorter than SORT_SECTION, which stay unsorted
// inside but hold the right elements; recursion on the smaller part keeps
// the depth logarithmic. The first and the last element are put in order,
// the pivot is the middle element (replaced by the first or the last when it
// lies outside them), and two scans towards each other swap the elements
// on the wrong side.
template <class T, class Cmp>
void quick_sort(T* a, int n, const Cmp& cmp)
{
    while (n >= SORT_SECTION) {
        T* l = a;
        T* r = a + n - 1;
        if (cmp(*l, *r) > 0) std::swap(*l, *r);
        T pivot = a[n / 2];
        if (cmp(pivot, *l) < 0) pivot = *l;
        else if (cmp(pivot, *r) > 0) pivot = *r;
        int i = 1, j = n - 2; // the ends already lie on their sides
        for (;;) {
            while (cmp(a[i], pivot) < 0) i++;
            while (cmp(a[j], pivot) > 0) j--;
            if (i > j) break;
            std::swap(a[i], a[j]);
            i++;
            j--;
            if (i > j) break;
        }
        int left = j + 1, right = n - i; // sections [0, j] and [i, n-1]
        if (left < right) {
            quick_sort(a, left, cmp);
            a += i;
            n = right;
        } else {
            quick_sort(a + i, right, cmp);
            n = left;
        }
    }
}

template <class T, class Cmp>
void insertion_pass(T* a, int n, const Cmp& cmp)
{
    for (int i = 1; i < n; i++) {
        T x = a[i];
        int j = i;
        for (; j > 0 && cmp(a[j - 1], x) > 0; j--) a[j] = a[j - 1];
        a[j] = x;
    }
}

} // namespace sorting_detail

// Sorts the n elements of a into ascending order of cmp.
template <class T, class Cmp>
void sort_elements(T* a, int n, const Cmp& cmp)
{
    if (n < 2) return;
    sorting_detail::quick_sort(a, n, cmp);
    sorting_detail::insertion_pass(a, n, cmp);
}

// Sorts the n pointers of array by compare (called with data): ascending
// for direction >= 0, descending (the ascending order reversed) below.
using PtrCompareFn = int (*)(const void* a, const void* b, void* data);
void sort_pointers(void** array, int n, int direction, PtrCompareFn compare, void* data);
