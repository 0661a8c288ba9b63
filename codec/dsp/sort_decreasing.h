// Partial sorting of short vectors: the largest few values in decreasing order.
#pragma once

#include <cstdint>

namespace brindle {

// Leaves the k largest of v[0..n-1] in v[0..k-1], decreasing, and their
// original positions in idx[0..k-1]. Equal values keep their order (a value
// only moves past strictly smaller ones), so of several equal values the one
// seen first ranks first. v[k..n-1] is left in an unspecified state.
// 1 <= k <= n.
// IN/OUT v[0, n-1]   OUT idx[0, k-1]
void sort_decreasing_partial_16(int16_t* v, int32_t* idx, int32_t n, int32_t k);

}  // namespace brindle
