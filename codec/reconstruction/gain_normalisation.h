// The synthesis runs in a gain-normalised domain: every memory is kept
// divided by the current subframe gain and rescaled when the gain changes.
// The decoder's synthesis and the encoder's quantizers keep identical copies
// of these memories, so the inverse gain, the change of scale and the scale
// of re-whitened long-term history are defined here once.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"

namespace brindle {

inline constexpr int32_t MAX_INVERSE_GAIN_Q16 = 32767;
inline constexpr int32_t UNITY_GAIN_RATIO_Q16 = 65536;

// 1 / max(gain, 1) in Q16, at most MAX_INVERSE_GAIN_Q16.
constexpr int32_t inverse_gain_q16(int32_t gain_q16) {
    return min32(reciprocal_q(max32(gain_q16, 1), 32), MAX_INVERSE_GAIN_Q16);
}

// Factor (Q16) that moves a memory from the previous subframe's normalised
// domain into the new one; exactly unity when the inverse gain is unchanged.
constexpr int32_t gain_change_q16(int32_t inverse_gain_q16_now, int32_t last_inverse_gain_q16) {
    return inverse_gain_q16_now == last_inverse_gain_q16 ? UNITY_GAIN_RATIO_Q16
                                                         : divide_q(inverse_gain_q16_now, last_inverse_gain_q16, 16);
}

// Scale (Q32 of the inverse gain) applied to re-whitened output to make it
// long-term history; subframe 0 also carries the frame's LTP state scale.
constexpr int32_t rewhitened_history_scale(int32_t inverse_gain_q16_now, int32_t subframe, int32_t ltp_scale_q14) {
    const int32_t g_q32 = lshift_wrap(inverse_gain_q16_now, 16);
    return subframe == 0 ? lshift_wrap(mul_wb(g_q32, ltp_scale_q14), 2) : g_q32;
}

// The `count` history entries before history_end (Q16) from the re-whitened
// output before whitened_end, at `scale` (rewhitened_history_scale).
// IN whitened_end[-count, -1]   OUT history_end[-count, -1]
inline void rewhitened_to_history(const int16_t* whitened_end, int32_t scale, int32_t* history_end, int32_t count) {
    for (int32_t i = 1; i <= count; ++i) history_end[-i] = mul_wb(scale, whitened_end[-i]);
}

// Moves `count` memory values into the new normalised domain.
// IN/OUT memory[0, count-1]
inline void rescale_memory(int32_t* memory, int32_t count, int32_t change_q16) {
    for (int32_t i = 0; i < count; ++i) memory[i] = mul_ww(change_q16, memory[i]);
}

}  // namespace brindle
