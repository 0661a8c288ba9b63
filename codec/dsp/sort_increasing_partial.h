// Partial insertion sort: the K smallest of L values, with their positions.
#pragma once

#include <cstdint>

namespace brindle {

// Moves the k smallest of the n values of v into v[0, k-1], increasing, and
// writes their positions in the input to idx. Equal values keep their input
// order (an element moves only past strictly greater ones, and a later value
// replaces the current k-th only when strictly smaller). v[k, n-1] is left
// unspecified. 1 <= k <= n.
// IN/OUT v[0, n-1]   OUT idx[0, k-1]
void sort_increasing_partial(int32_t* v, int32_t* idx, int32_t n, int32_t k);

}  // namespace brindle
