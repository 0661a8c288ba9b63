// Caller rates for the fuzz targets: mostly the rates hosts use, sometimes
// any rate in the accepted range, and now and then one outside it.
#pragma once

#include <array>
#include <cstdint>

#include "fuzz/fuzz_input.h"

namespace brindle::fuzz {

inline constexpr std::array<int32_t, 9> COMMON_RATES_HZ = {8000,  12000, 16000, 24000, 32000,
                                                           44100, 48000, 11025, 22050};
inline constexpr std::array<int32_t, 8> INVALID_RATES_HZ = {0, -1, 7999, 48001, 96000, 4000, INT32_MAX, INT32_MIN};

// Reads one selector byte (and two more for an arbitrary rate).
inline int32_t read_caller_rate(FuzzInput& in) {
    const uint8_t b = in.u8();
    if (b < 0xE0) return COMMON_RATES_HZ[b % COMMON_RATES_HZ.size()];
    if (b < 0xF8) return 8000 + static_cast<int32_t>(in.u16() % 40001u);
    return INVALID_RATES_HZ[b & 7u];
}

}  // namespace brindle::fuzz
