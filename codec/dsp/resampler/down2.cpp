/*
 * Both decimators reduce their input to two Q10 phase values per output and share one step, whose
 * state carries over between calls.
 */
#include "codec/dsp/resampler/down2.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler/allpass.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

// u and v are the Q10 even and odd phase inputs of one output sample.
int16_t down2_step(int32_t* state, int32_t u, int32_t v) {
    int32_t s = allpass_2x_section(state[0], u, RESAMPLER_DOWN2_COEF_1);
    s = add_wrap(s, allpass_2x_section(state[1], v, RESAMPLER_DOWN2_COEF_0));
    // Two unity-gain sections double the level, hence 11 bits, not 10: a settled input of 1000
    // sums to 2048000, giving 1000.
    return sat16(round_shift(s, 11));
}

}  // namespace

void down2(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    // An odd last sample is dropped, not kept in the state.
    const int32_t n_out = n / 2;
    for (int32_t k = 0; k < n_out; ++k) {
        out[k] = down2_step(state, lshift_wrap(in[2 * k], 10), lshift_wrap(in[2 * k + 1], 10));
    }
}

void down4(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    const int32_t n_out = n / 4;
    for (int32_t k = 0; k < n_out; ++k) {
        // Shifting by 9 averages the pair: 100 and 102 give 103424, 101 in Q10.
        const int32_t u = lshift_wrap(in[4 * k] + in[4 * k + 1], 9);
        const int32_t v = lshift_wrap(in[4 * k + 2] + in[4 * k + 3], 9);
        out[k] = down2_step(state, u, v);
    }
}

}  // namespace brindle
