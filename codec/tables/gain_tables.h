// Constants of the logarithmic subframe-gain scale.
//
// Index 0 is log2(gain_q16) = 17 (gain 2.0); one index step is 27.0793 in
// Q7 log2 (0.2116 octaves, about 1.274 dB). The code tables for the indices
// (absolute and delta) are with the other frame code tables in frame_tables.h.
#pragma once

#include <cstdint>

namespace brindle {

// log2 of the gain at index 0, Q7.
inline constexpr int32_t GAIN_LOG_OFFSET_Q7 = 2176;
// One index step in Q7 log2, itself in Q16: 27 * 65536 + 5201.
inline constexpr int32_t GAIN_STEP_Q16 = 1774673;
// About 1 / 27.081 in Q16, for turning a log2 value into an index.
inline constexpr int32_t GAIN_INV_STEP_Q16 = 2420;
// Largest log2 value (Q7) turned into a gain, just below 31.
inline constexpr int32_t GAIN_LOG_CEILING_Q7 = 3967;
// Absolute indices are 0 .. GAIN_LEVELS - 1.
inline constexpr int32_t GAIN_LEVELS = 64;
// Index differences, coded as difference - GAIN_DELTA_MIN (0..44).
inline constexpr int32_t GAIN_DELTA_MIN = -4;
inline constexpr int32_t GAIN_DELTA_MAX = 40;

}  // namespace brindle
