#include "codec/dsp/resampler/iir.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/serial_multiply.h"

namespace brindle {

void ar2_filter_reference(int32_t* state, int32_t* out_q8, const int16_t* in, const int16_t* a_q14, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t y = add_wrap(state[0], lshift_wrap(in[k], 8));
        out_q8[k] = y;
        // Q8 * 4 times Q14 >> 16 keeps the state in Q8.
        const int32_t y4 = lshift_wrap(y, 2);
        state[0] = add_wrap(state[1], mul_wb(y4, a_q14[0]));
        state[1] = mul_wb(y4, a_q14[1]);
    }
}

// The recursion runs through s0 alone: y4 = 4 s0 + 4 x (modulo 2^32, one
// address computation), its product with a0 is a single 32-bit multiply's
// high half, and s1 is known a sample ahead. The states stay in registers
// (the output array could alias them).
void ar2_filter(int32_t* state, int32_t* out_q8, const int16_t* in, const int16_t* a_q14, int32_t n) {
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    const int32_t a0 = a_q14[0];
    const int32_t a1 = a_q14[1];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x8 = lshift_wrap(in[k], 8);
        out_q8[k] = add_wrap(s0, x8);
        const int32_t y4 = add_wrap(lshift_wrap(s0, 2), lshift_wrap(x8, 2));
        s0 = add_wrap(s1, mul_wb_serial(y4, a0));
        s1 = mul_wb(y4, a1);
    }
    state[0] = s0;
    state[1] = s1;
}

void arma4_filter(int32_t* state, int16_t* out, const int16_t* in, const int16_t* coefs, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x8 = lshift_wrap(in[k], 8);
        const int32_t o1 = add_wrap(x8, lshift_wrap(state[0], 2));
        const int32_t o2 = add_wrap(o1, lshift_wrap(state[2], 2));
        state[0] = add_wrap(state[1], add_wrap(mul_wb(x8, coefs[0]), mul_wb(o1, coefs[2])));
        state[2] = add_wrap(state[3], add_wrap(mul_wb(o1, coefs[1]), mul_wb(o2, coefs[4])));
        state[1] = add_wrap(x8 >> 2, mul_wb(o1, coefs[3]));
        state[3] = add_wrap(o1 >> 2, mul_wb(o2, coefs[5]));
        out[k] = sat16(add_wrap(128, mul_wb(o2, coefs[6])) >> 8);
    }
}

}  // namespace brindle
