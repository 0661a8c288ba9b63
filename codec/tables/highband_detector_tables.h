// High-pass sections of the detector of input content above 8 kHz, Q13,
// applied in this order with biquad_filter. Each row is
//   (B[0] + B[1] z^-1 + B[2] z^-2) / (1 + A[0] z^-1 + A[1] z^-2).
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t HIGHBAND_DETECTOR_SECTIONS = 3;

inline constexpr std::array<std::array<int16_t, 3>, HIGHBAND_DETECTOR_SECTIONS> kHighBandDetectorBQ13 = {{
    {575, -948, 575},
    {575, -221, 575},
    {575, 104, 575},
}};

inline constexpr std::array<std::array<int16_t, 2>, HIGHBAND_DETECTOR_SECTIONS> kHighBandDetectorAQ13 = {{
    {14613, 6868},
    {12883, 7337},
    {11586, 7911},
}};

}  // namespace brindle
