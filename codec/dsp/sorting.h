// Sorting of short vectors: insertion sorts, in full or partial (the few
// smallest or largest values with their positions). Equal values keep their
// input order in all of them.
#pragma once

#include <cstdint>

namespace brindle {

// Insertion sort into increasing order; equal values keep their order.
// IN/OUT v[0, n-1]
void sort_increasing(int32_t* v, int32_t n);

// Moves the k smallest of the n values of v into v[0, k-1], increasing, and
// writes their positions in the input to idx. Equal values keep their input
// order (an element moves only past strictly greater ones, and a later value
// replaces the current k-th only when strictly smaller). v[k, n-1] is left
// unspecified. 1 <= k <= n.
// IN/OUT v[0, n-1]   OUT idx[0, k-1]
void sort_increasing_partial(int32_t* v, int32_t* idx, int32_t n, int32_t k);
// The same result by insertion, the plain form the fast one is checked against.
void sort_increasing_partial_reference(int32_t* v, int32_t* idx, int32_t n, int32_t k);

// Leaves the k largest of v[0..n-1] in v[0..k-1], decreasing, and their
// original positions in idx[0..k-1]. Equal values keep their order (a value
// only moves past strictly smaller ones), so of several equal values the one
// seen first ranks first. v[k..n-1] is left in an unspecified state.
// 1 <= k <= n.
// IN/OUT v[0, n-1]   OUT idx[0, k-1]
void sort_decreasing_partial_16(int16_t* v, int32_t* idx, int32_t n, int32_t k);
// The same result by insertion, the plain form the fast one is checked against.
void sort_decreasing_partial_16_reference(int16_t* v, int32_t* idx, int32_t n, int32_t k);

}  // namespace brindle
