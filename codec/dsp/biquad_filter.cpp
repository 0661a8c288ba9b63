#include "codec/dsp/biquad_filter.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

void biquad_filter(const int16_t* x, const int16_t* b_q13, const int16_t* a_q13, int32_t* state, int16_t* y,
                   int32_t len) {
    // Negated feedback coefficients as 16-bit values (-(-32768) stays -32768).
    const int32_t a0 = low_half(neg_wrap(a_q13[0]));
    const int32_t a1 = low_half(neg_wrap(a_q13[1]));
    const int32_t b0 = b_q13[0];
    const int32_t b1 = b_q13[1];
    const int32_t b2 = b_q13[2];
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    if (len <= 0) return;
    // The sums wrap (modulo 2^32), so they may be regrouped: next_y32, the
    // next output before scaling, is s1 + x[k] * b1 + x[k + 1] * b0 (all known
    // early) plus the feedback product, which leaves one multiply and one
    // addition between consecutive outputs. With stable coefficients and
    // 16-bit input the sums stay in range.
    int32_t next_y32 = add_wrap(s0, x[0] * b0);
    for (int32_t k = 0; k < len; ++k) {
        const int32_t y32 = next_y32;
        const int32_t in = x[k];
        const int32_t next_in = k + 1 < len ? x[k + 1] : 0;  // read before y[k] may overwrite it
        next_y32 = add_wrap(add_wrap(add_wrap(s1, in * b1), next_in * b0), lshift_wrap(mul_wb(y32, a0), 3));
        s1 = add_wrap(lshift_wrap(mul_wb(y32, a1), 3), in * b2);
        y[k] = sat16(round_shift(y32, 13) + 1);
    }
    // After the last sample next_in was 0, so next_y32 is the plain state.
    state[0] = next_y32;
    state[1] = s1;
}

void biquad_filter_q28(const int16_t* x, const int32_t* b_q28, const int32_t* a_q28, int32_t* state, int16_t* y,
                       int32_t len) {
    const int32_t na0 = neg_wrap(a_q28[0]);
    const int32_t na1 = neg_wrap(a_q28[1]);
    const int32_t a0_lo = na0 & 16383;
    const int32_t a0_hi = na0 >> 14;
    const int32_t a1_lo = na1 & 16383;
    const int32_t a1_hi = na1 >> 14;
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];
        const int32_t y14 = lshift_wrap(add_wrap(s0, mul_wb(b_q28[0], in)), 2);  // Q14
        s0 = add_wrap(add_wrap(add_wrap(s1, round_shift(mul_wb(y14, a0_lo), 14)), mul_wb(y14, a0_hi)),
                      mul_wb(b_q28[1], in));
        s1 = add_wrap(add_wrap(round_shift(mul_wb(y14, a1_lo), 14), mul_wb(y14, a1_hi)), mul_wb(b_q28[2], in));
        y[k] = sat16(add_wrap(y14, 16383) >> 14);
    }
    state[0] = s0;
    state[1] = s1;
}

}  // namespace brindle
