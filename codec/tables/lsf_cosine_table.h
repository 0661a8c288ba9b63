// Cosine grid of the NLSF conversions: entry k is 2*cos(pi*k/128) in Q12, an
// even integer within 2 of the exact value. Encoder and decoder must use these
// exact values (twelve of them are 2 away from twice the nearest integer to
// 4096*cos(pi*k/128)), so they are stored, never computed. Entries 0..64 are
// listed; entry 128 - k is the negative of entry k.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t NLSF_COSINE_TABLE_SIZE = 129;

namespace detail {

inline constexpr std::array<int32_t, 65> nlsf_cosine_first_half = {
    8192, 8190, 8182, 8170, 8152, 8130, 8104, 8072, 8034, 7994, 7946, 7896, 7840,  // k = 0 .. 12
    7778, 7714, 7644, 7568, 7490, 7406, 7318, 7226, 7128, 7026, 6922, 6812, 6698,  // k = 13 .. 25
    6580, 6458, 6332, 6204, 6070, 5934, 5792, 5648, 5502, 5352, 5198, 5040, 4880,  // k = 26 .. 38
    4718, 4552, 4382, 4212, 4038, 3862, 3684, 3502, 3320, 3136, 2948, 2760, 2570,  // k = 39 .. 51
    2378, 2186, 1990, 1794, 1598, 1400, 1202, 1002, 802,  602,  402,  202,  0,     // k = 52 .. 64
};

constexpr std::array<int32_t, NLSF_COSINE_TABLE_SIZE> mirror_cosine_table() {
    std::array<int32_t, NLSF_COSINE_TABLE_SIZE> t{};
    for (uint32_t k = 0; k <= 64; ++k) {
        t[k] = nlsf_cosine_first_half[k];
        t[128 - k] = -nlsf_cosine_first_half[k];
    }
    return t;
}

}  // namespace detail

// 2*cos(pi*k/128) in Q12 for k = 0 .. 128 (8192 down to -8192).
inline constexpr std::array<int32_t, NLSF_COSINE_TABLE_SIZE> nlsf_cosine_table =
    detail::mirror_cosine_table();

static_assert(nlsf_cosine_table[0] == 8192 && nlsf_cosine_table[64] == 0 &&
              nlsf_cosine_table[128] == -8192);

}  // namespace brindle
