// Angular step of the sine-window recursion, f(L) = round(2^16 * pi / (L + 1)) in Q16:
// the recursion advances once per two samples, so a window of L samples covers a
// quarter period. One entry per window length L = 16, 20, ..., 120 (entry L / 4 - 4).
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t SINE_WINDOW_MIN_LENGTH = 16;
inline constexpr int32_t SINE_WINDOW_MAX_LENGTH = 120;

inline constexpr std::array<int16_t, 27> sine_window_freq_table = {
    12111, 9804, 8235, 7100, 6239, 5565, 5022, 4575, 4202,  // L = 16 .. 48
    3885,  3612, 3375, 3167, 2984, 2820, 2674, 2542, 2422,  // L = 52 .. 84
    2313,  2214, 2123, 2038, 1961, 1889, 1822, 1760, 1702,  // L = 88 .. 120
};

}  // namespace brindle
