#include "codec/dsp/resampler/up2.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler/allpass.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {

void up2(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);
        const int32_t even = allpass_2x_section(state[0], u, RESAMPLER_UP2_COEF_0);
        out[2 * k] = sat16(round_shift(even, 10));
        const int32_t odd = allpass_2x_section(state[1], u, RESAMPLER_UP2_COEF_1);
        out[2 * k + 1] = sat16(round_shift(odd, 10));
    }
}

void up4(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);
        const int16_t first = sat16(round_shift(allpass_2x_section(state[0], u, RESAMPLER_UP2_COEF_0), 10));
        out[4 * k] = first;
        out[4 * k + 1] = first;
        const int16_t second = sat16(round_shift(allpass_2x_section(state[1], u, RESAMPLER_UP2_COEF_1), 10));
        out[4 * k + 2] = second;
        out[4 * k + 3] = second;
    }
}

void up2_fine(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    // The notch memories S4 and S5 feed each other once per output, so their
    // updates are the loop's critical path. Their sums wrap (modulo 2^32) and
    // may be regrouped: everything that is known early is added first, and the
    // product on the memory updated just before comes last.
    int32_t s4 = state[4];
    int32_t s5 = state[5];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);

        // Even output: branch 0, then the notch, reading S5 and S4.
        int32_t a = allpass_2x_section(state[0], u, RESAMPLER_UP2_HQ_BRANCH0_COEF_0);
        int32_t b = allpass_2x_section(state[1], a, RESAMPLER_UP2_HQ_BRANCH0_COEF_1);
        b = add_wrap(b, mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_2));
        const int32_t even_notch = mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_1);
        a = add_wrap(add_wrap(b, mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_0)), even_notch);
        s5 = add_wrap(sub_wrap(b, s5), even_notch);
        out[2 * k] = sat16(add_wrap(256, mul_wb(a, RESAMPLER_UP2_HQ_GAIN)) >> 9);

        // Odd output: branch 1, then the notch with the roles of S4, S5 swapped.
        a = allpass_2x_section(state[2], u, RESAMPLER_UP2_HQ_BRANCH1_COEF_0);
        b = allpass_2x_section(state[3], a, RESAMPLER_UP2_HQ_BRANCH1_COEF_1);
        b = add_wrap(b, mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_2));
        const int32_t odd_notch = mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_1);
        a = add_wrap(add_wrap(b, mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_0)), odd_notch);
        s4 = add_wrap(sub_wrap(b, s4), odd_notch);
        out[2 * k + 1] = sat16(add_wrap(256, mul_wb(a, RESAMPLER_UP2_HQ_GAIN)) >> 9);
    }
    state[4] = s4;
    state[5] = s5;
}

}  // namespace brindle
