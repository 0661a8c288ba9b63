// Short-term prediction shared by the two excitation quantizers.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"

namespace brindle {

// Largest quantized residual magnitude, Q10: +-64 levels.
inline constexpr int32_t QUANTIZER_RESIDUAL_LIMIT_Q10 = 65536;

// Q10 short-term prediction from the newest history entry c[0] backwards
// with Q12 coefficients a. The first ten taps are written out, the rest
// taken two at a time (the order is always even). Sums wrap.
inline int32_t short_term_prediction(const int32_t* c, const int16_t* a, int32_t order) {
    int32_t p = mul_wb(c[0], a[0]);
    p = mla_wb(p, c[-1], a[1]);
    p = mla_wb(p, c[-2], a[2]);
    p = mla_wb(p, c[-3], a[3]);
    p = mla_wb(p, c[-4], a[4]);
    p = mla_wb(p, c[-5], a[5]);
    p = mla_wb(p, c[-6], a[6]);
    p = mla_wb(p, c[-7], a[7]);
    p = mla_wb(p, c[-8], a[8]);
    p = mla_wb(p, c[-9], a[9]);
    for (int32_t j = 10; j < order; j += 2) {
        p = mla_wb(p, c[-j], a[j]);
        p = mla_wb(p, c[-j - 1], a[j + 1]);
    }
    return p;
}

}  // namespace brindle
