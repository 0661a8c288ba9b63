// Largest short-term prediction order of the LPC and NLSF utilities; their
// scratch vectors are sized for it. The codec uses orders 10 and 16.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t LPC_MAX_ORDER = 16;

}  // namespace brindle
