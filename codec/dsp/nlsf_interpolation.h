// Interpolation between two NLSF vectors in quarter steps.
#pragma once

#include <cstdint>

namespace brindle {

// x = x0 + (x1 - x0) * factor_q2 / 4 with an arithmetic shift; factor_q2 is
// 0..4 (0 gives x0, 4 gives x1). x may alias x0 or x1.
// IN x0[0, d-1], x1[0, d-1]   OUT x[0, d-1]
void interpolate_nlsf(int32_t* x, const int32_t* x0, const int32_t* x1, int32_t factor_q2, int32_t d);

}  // namespace brindle
