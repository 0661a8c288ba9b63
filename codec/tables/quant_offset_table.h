// Quantization offset of the excitation (Q10), by signal type (0 voiced,
// 1 unvoiced) and quantization offset type. Shared by the encoder's gain
// processing and quantizers and the decoder's synthesis.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr std::array<std::array<int32_t, 2>, 2> quant_offset_table_q10 = {{
    {32, 100},
    {100, 256},
}};

}  // namespace brindle
