// Quantization offsets of the excitation, Q10, by signal type (0 voiced,
// 1 unvoiced) and quantization offset type (0, 1). The encoder's quantizers
// add the offset to every level; the decoder adds the same offset back.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr std::array<std::array<int32_t, 2>, 2> quant_offset_table_q10 = {{
    {{32, 100}},   // voiced
    {{100, 256}},  // unvoiced
}};

}  // namespace brindle
