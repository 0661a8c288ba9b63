/*
 * Returns a reference to one of four shared NLSF codebooks.
 */
#include "codec/tables/nlsf_codebooks.h"

#include "codec/tables/nlsf_codebook_select.h"

namespace brindle {

const NlsfCodebook& nlsf_codebook(int32_t order, int32_t signal_type) {
    if (order == 10) return signal_type == 0 ? nlsf_o10_voiced_codebook : nlsf_o10_unvoiced_codebook;
    // Order 12 also lands here, so the result's order can differ from the argument.
    return signal_type == 0 ? nlsf_o16_voiced_codebook : nlsf_o16_unvoiced_codebook;
}

}  // namespace brindle
