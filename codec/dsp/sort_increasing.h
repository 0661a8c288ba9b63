// In-place sorting of short vectors.
#pragma once

#include <cstdint>

namespace brindle {

// Insertion sort into increasing order; equal values keep their order.
// IN/OUT v[0, n-1]
void sort_increasing(int32_t* v, int32_t n);

}  // namespace brindle
