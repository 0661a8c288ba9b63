// Tables of the encoder's LTP codebook search and LTP state scaling: the rate
// of every codebook row in Q6 bits (same row order as ltp_codebooks.h) and the
// LTP-scale decision thresholds. Fixed data of the codec.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr std::array<int16_t, 10> ltp_rates_q6_p0 = {26, 236, 321, 325, 339, 344, 362, 379, 412, 418};

inline constexpr std::array<int16_t, 20> ltp_rates_q6_p1 = {
    88,  231, 237, 244, 300, 309, 313, 324, 325, 341,
    346, 351, 352, 352, 354, 356, 367, 393, 396, 406,
};

inline constexpr std::array<int16_t, 40> ltp_rates_q6_p2 = {
    238, 248, 255, 257, 258, 274, 284, 311, 317, 326, 326, 327, 339, 349, 350, 351, 352, 355, 358, 366,
    371, 379, 383, 387, 388, 393, 394, 394, 407, 409, 412, 412, 413, 422, 426, 432, 434, 449, 454, 455,
};

// Row rates of each periodicity class.
inline constexpr std::array<const int16_t*, 3> ltp_rates_q6 = {
    ltp_rates_q6_p0.data(), ltp_rates_q6_p1.data(), ltp_rates_q6_p2.data(),
};

// Sigmoid of the LTP gain above which the start of a packet scales the LTP
// state down, by (packet frames + expected loss percent - 1), clamped to 10. Q15.
inline constexpr std::array<int32_t, 11> ltp_scale_thresholds_q15 = {
    31129, 26214, 16384, 13107, 9830, 6554, 4915, 3276, 2621, 2458, 0,
};

}  // namespace brindle
