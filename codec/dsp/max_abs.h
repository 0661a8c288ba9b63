// Largest sample magnitude of a 16-bit block.
#pragma once

#include <cstdint>

namespace brindle {

// max |x[n]| for n < len, limited to 32767 (so -32768 gives 32767); 0 for len <= 0.
// IN x[0, len-1]
int32_t max_abs_16(const int16_t* x, int32_t len);

}  // namespace brindle
