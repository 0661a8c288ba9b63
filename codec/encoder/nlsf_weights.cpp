/*
 * Weights each coefficient by the inverse distances to its two neighbours, with 0 and 32768 beyond
 * the ends, so errors in closely spaced coefficients cost more.
 */
#include "codec/encoder/nlsf_weights.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

namespace {

constexpr int32_t INVERSE_DISTANCE_ONE = 1 << 21;
// Also keeps the divisor positive when neighbours coincide or are out of order.
constexpr int32_t MIN_DISTANCE_Q15 = 3;
constexpr int32_t MAX_WEIGHT_Q6 = 32767;

constexpr int32_t inverse_distance(int32_t distance_q15) {
    return INVERSE_DISTANCE_ONE / max32(distance_q15, MIN_DISTANCE_Q15);
}

}  // namespace

void nlsf_vq_weights(int32_t* w_q6, const int32_t* nlsf_q15, int32_t order) {
    int32_t below = inverse_distance(nlsf_q15[0]);
    for (int32_t k = 0; k < order; ++k) {
        const int32_t next = k + 1 < order ? nlsf_q15[k + 1] : 32768;
        const int32_t above = inverse_distance(sub_wrap(next, nlsf_q15[k]));
        // The cap keeps the weight positive when read as a signed 16-bit factor.
        w_q6[k] = min32(below + above, MAX_WEIGHT_Q6);
        below = above;
    }
}

}  // namespace brindle
