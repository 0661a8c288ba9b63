// Coefficients of the decoder's output high-pass (second-order section, Q13,
// for biquad_filter): the numerator is the same at every internal rate, the
// denominator (A[1], A[2] of 1 + A[1] z^-1 + A[2] z^-2) depends on the rate.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr std::array<int16_t, 3> DECODER_HIGHPASS_B_Q13 = {8000, -16000, 8000};

inline constexpr std::array<int16_t, 2> DECODER_HIGHPASS_A_8KHZ_Q13 = {-15885, 7710};
inline constexpr std::array<int16_t, 2> DECODER_HIGHPASS_A_12KHZ_Q13 = {-16043, 7859};
inline constexpr std::array<int16_t, 2> DECODER_HIGHPASS_A_16KHZ_Q13 = {-16127, 7940};
inline constexpr std::array<int16_t, 2> DECODER_HIGHPASS_A_24KHZ_Q13 = {-16220, 8030};

}  // namespace brindle
