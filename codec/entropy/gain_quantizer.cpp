#include "codec/entropy/gain_quantizer.h"

#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/tables/gain_tables.h"

namespace brindle {
namespace {

// Gain in Q16 of an accumulated index. Only the low 16 bits of the index
// count (mul_wb takes them as a signed value), so a decoder index that has
// drifted far still gives a defined gain.
int32_t gain_of_index(int32_t index) {
    const int32_t log_q7 = mul_wb(GAIN_STEP_Q16, index) + GAIN_LOG_OFFSET_Q7;
    if (log_q7 >= GAIN_LOG_CEILING_Q7) return log2_to_lin(GAIN_LOG_CEILING_Q7);
    if (log_q7 < 0) return 0;
    return log2_to_lin(log_q7);
}

}  // namespace

void quantize_gains(SubframeGains& gains_q16, SubframeGains& indices, int32_t& prev_gain_index, int32_t conditional) {
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const auto x = static_cast<int16_t>(lin_to_log2_q7(gains_q16[sk]) - GAIN_LOG_OFFSET_Q7);
        int32_t i = (GAIN_INV_STEP_Q16 * x) >> 16;
        // Hysteresis: round towards the previous index.
        if (i < prev_gain_index) ++i;

        if (k == 0 && conditional == 0) {
            // The 0..63 limit comes first, so the index never falls more than
            // four steps below the previous one.
            i = limit_between(i, 0, GAIN_LEVELS - 1);
            i = max32(i, prev_gain_index + GAIN_DELTA_MIN);
            prev_gain_index = i;
            indices[sk] = i;
        } else {
            const int32_t d = limit_between(i - prev_gain_index, GAIN_DELTA_MIN, GAIN_DELTA_MAX);
            prev_gain_index += d;
            indices[sk] = d - GAIN_DELTA_MIN;
        }
        gains_q16[sk] = gain_of_index(prev_gain_index);
    }
}

void dequantize_gains(const SubframeGains& indices, SubframeGains& gains_q16, int32_t& prev_gain_index,
                      int32_t conditional) {
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        if (k == 0 && conditional == 0) {
            prev_gain_index = indices[sk];
        } else {
            // No limit on the decoder's index; the sum wraps rather than
            // overflowing on an endless run of rising deltas.
            prev_gain_index = add_wrap(prev_gain_index, indices[sk] + GAIN_DELTA_MIN);
        }
        gains_q16[sk] = gain_of_index(prev_gain_index);
    }
}

}  // namespace brindle
