// The first-order all-pass section shared by the 2x up- and down-samplers.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"

namespace brindle {

// H(z) = (c + z^-1) / (1 + c z^-1) in the form
//   X = c * (u - S); result = S + X; S = u + X,
// with u and S in Q10 relative to the 16-bit signal. The coefficient is Q16;
// a negative coef stands for c = 1 + coef / 65536 (a section above 1/2),
// applied as X = Y + mul_wb(Y, coef) so that it stays a 16-bit multiplier.
inline int32_t allpass_2x_section(int32_t& state, int32_t u, int32_t coef) {
    const int32_t y = sub_wrap(u, state);
    const int32_t x = coef >= 0 ? mul_wb(y, coef) : add_wrap(y, mul_wb(y, coef));
    const int32_t result = add_wrap(state, x);
    state = add_wrap(u, x);
    return result;
}

}  // namespace brindle
