// Decoding of a path through a multi-stage NLSF codebook. Encoder and decoder
// both reconstruct their NLSF vector this way, so both hold identical vectors.
#pragma once

#include <cstdint>

#include "codec/tables/nlsf_codebook.h"

namespace brindle {

// nlsf = stage 0 vector indices[0] + the correction vectors indices[1..] of
// the later stages, then stabilized to the codebook's minimum distances.
// Each index must lie within its stage (0 .. vector_count - 1); order is the
// codebook's order (10 or 16).
// IN indices[0, codebook.stage_count-1]   OUT nlsf_q15[0, order-1]
void decode_nlsf_path(int32_t* nlsf_q15, const NlsfCodebook& codebook, const int32_t* indices, int32_t order);

}  // namespace brindle
