#include "codec/dsp/bandwidth_expansion.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

void bandwidth_expand(int16_t* a, int32_t d, int32_t chirp_q16) {
    // The running power of the chirp is updated as c += c * (chirp - 1), which
    // keeps every product inside 32 bits for chirp_q16 <= 65536.
    const int32_t c_minus_one = chirp_q16 - 65536;
    int32_t c = chirp_q16;
    for (int32_t i = 0; i < d - 1; ++i) {
        a[i] = static_cast<int16_t>(round_shift(mul_wrap(c, a[i]), 16));
        c = add_wrap(c, round_shift(mul_wrap(c, c_minus_one), 16));
    }
    a[d - 1] = static_cast<int16_t>(round_shift(mul_wrap(c, a[d - 1]), 16));
}

void bandwidth_expand_32(int32_t* a, int32_t d, int32_t chirp_q16) {
    int32_t c = chirp_q16;
    for (int32_t i = 0; i < d - 1; ++i) {
        a[i] = mul_ww(a[i], c);
        c = mul_ww(chirp_q16, c);
    }
    a[d - 1] = mul_ww(a[d - 1], c);
}

}  // namespace brindle
