// Inverse-distance (Laroia) weights of an NLSF vector for the quantizer's
// error measure: lines close to their neighbours mark sharp spectral peaks and
// get the largest weights.
#pragma once

#include <cstdint>

namespace brindle {

// w_q6[k] = min(q_k + q_{k+1}, 32767) with q_k = 2^21 / max(d_k, 3), where
// d_0 = nlsf[0], d_k = nlsf[k] - nlsf[k-1] and d_order = 32768 - nlsf[order-1].
// Distances below 3 (also negative ones) count as 3. order is even, 2..16.
// IN nlsf_q15[0, order-1]   OUT w_q6[0, order-1]
void nlsf_vq_weights(int32_t* w_q6, const int32_t* nlsf_q15, int32_t order);

}  // namespace brindle
