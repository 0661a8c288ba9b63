// Tuning constants of the noise-shaping analysis and the prefilter.
//
// The shaping stage uses no lookup tables, only these fixed operating
// points; both the analysis (which derives the per-subframe parameters)
// and the prefilter (which applies them) read them from here so the two
// cannot drift apart.
#pragma once

#include <cstdint>

namespace brindle {

// SNR bookkeeping, Q7 dB unless noted.
inline constexpr int32_t SHAPE_SNR_REFERENCE_DB_Q7 = 2304;        // 18 dB: centre of the coding-quality sigmoid
inline constexpr int32_t SHAPE_CHANNEL_BUFFER_SNR_DECR_Q16 = 3277;  // 0.05 dB per ms waiting in the channel buffer
inline constexpr int32_t SHAPE_CHANNEL_CREDIT_BOOST_MS = 100;       // credit beyond 100 ms raises the SNR no further (5 dB)

// Largest magnitude a shaping coefficient may keep after limiting (3.999 in Q24).
inline constexpr int32_t SHAPE_COEF_LIMIT_Q24 = 67092087;
inline constexpr int32_t SHAPE_LIMIT_MAX_ITERATIONS = 10;

// Input tilt of the prefilter's gain/high-pass stage, Q26 (0.05), and its
// increase with coding quality (410 per unit of Q14 coding quality, Q12).
inline constexpr int32_t SHAPE_INPUT_TILT_Q26 = 3355443;
inline constexpr int32_t SHAPE_HIGH_RATE_INPUT_TILT_Q12 = 410;

// Smoothing of boost, harmonic shaping gain and tilt per subframe (0.4 in Q16).
inline constexpr int32_t SHAPE_SUBFRAME_SMOOTHING_Q16 = 26214;

}  // namespace brindle
