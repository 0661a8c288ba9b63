// Bandwidth expansion of a direct-form predictor: coefficient i is scaled by
// chirp^(i+1), which pulls every pole towards the origin and widens the
// formant bandwidths.
#pragma once

#include <cstdint>

namespace brindle {

// 16-bit coefficients (any Q), in place. chirp_q16 <= 65536; 65536 leaves the
// predictor unchanged. Results keep their low 16 bits (no saturation).
// IN/OUT a[0, d-1]
void bandwidth_expand(int16_t* a, int32_t d, int32_t chirp_q16);

// 32-bit coefficients (any Q), in place, with 32 x 32-bit products.
// IN/OUT a[0, d-1]
void bandwidth_expand_32(int32_t* a, int32_t d, int32_t chirp_q16);

}  // namespace brindle
