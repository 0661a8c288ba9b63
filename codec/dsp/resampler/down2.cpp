#include "codec/dsp/resampler/down2.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler/allpass.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

static_assert(RESAMPLER_DOWN2_COEF_1 < 0 && RESAMPLER_DOWN2_COEF_0 >= 0);

// The two sections of allpass_2x_section with their states in registers and
// each recursion one subtraction, one 32-bit multiply and one addition long:
// with m = mul_wb(u - S, coef), the section above 1/2 (negative coef) has
// x = u - S + m, so its output S + x is u + m and its new state u + x is
// 2u - S + m; the other has x = m (all modulo 2^32).
struct Down2Sections {
    int32_t s0;
    int32_t s1;
    // u and v are the Q10 even and odd phase inputs of one output sample.
    int16_t step(int32_t u, int32_t v) {
        const int32_t m1 = mul_wb_serial(sub_wrap(u, s0), RESAMPLER_DOWN2_COEF_1);
        const int32_t a = add_wrap(u, m1);
        s0 = add_wrap(sub_wrap(lshift_wrap(u, 1), s0), m1);
        const int32_t m0 = mul_wb_serial(sub_wrap(v, s1), RESAMPLER_DOWN2_COEF_0);
        const int32_t b = add_wrap(s1, m0);
        s1 = add_wrap(v, m0);
        return sat16(round_shift(add_wrap(a, b), 11));
    }
};

}  // namespace

void down2(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    Down2Sections d{state[0], state[1]};
    const int32_t n_out = n / 2;
    for (int32_t k = 0; k < n_out; ++k) out[k] = d.step(lshift_wrap(in[2 * k], 10), lshift_wrap(in[2 * k + 1], 10));
    state[0] = d.s0;
    state[1] = d.s1;
}

void down2_reference(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    const int32_t n_out = n / 2;
    for (int32_t k = 0; k < n_out; ++k) {
        int32_t s = allpass_2x_section(state[0], lshift_wrap(in[2 * k], 10), RESAMPLER_DOWN2_COEF_1);
        s = add_wrap(s, allpass_2x_section(state[1], lshift_wrap(in[2 * k + 1], 10), RESAMPLER_DOWN2_COEF_0));
        out[k] = sat16(round_shift(s, 11));
    }
}

void down4(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    Down2Sections d{state[0], state[1]};
    const int32_t n_out = n / 4;
    for (int32_t k = 0; k < n_out; ++k) {
        const int32_t u = lshift_wrap(in[4 * k] + in[4 * k + 1], 9);
        const int32_t v = lshift_wrap(in[4 * k + 2] + in[4 * k + 3], 9);
        out[k] = d.step(u, v);
    }
    state[0] = d.s0;
    state[1] = d.s1;
}

}  // namespace brindle
