/*
 * Rebuilds an NLSF vector by summing one stored vector per codebook stage, then enforces the
 * minimum spacing on the sum.
 */
#include "codec/entropy/nlsf_path_decode.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/nlsf_spacing.h"

namespace brindle {

void decode_nlsf_path(int32_t* nlsf_q15, const NlsfCodebook& codebook, const int32_t* indices, int32_t order) {
    // Vectors lie end to end, order values each: index 3 at order 10 starts at element 30.
    const int16_t* first = codebook.stages[0].vectors + indices[0] * order;
    for (int32_t i = 0; i < order; ++i) nlsf_q15[i] = first[i];
    for (int32_t s = 1; s < codebook.stage_count; ++s) {
        const int16_t* correction = codebook.stages[s].vectors + indices[s] * order;
        // At most ten 16-bit terms: the sum cannot leave 32 bits.
        for (int32_t i = 0; i < order; ++i) nlsf_q15[i] += correction[i];
    }
    nlsf_enforce_spacing(nlsf_q15, codebook.min_spacing_q15, order);
}

}  // namespace brindle
