// Multi-stage NLSF codebook: stage 0 holds absolute NLSF vectors (Q15, rising
// across 0..32767), later stages signed corrections added to them. The four
// instances (order 10 and 16, voiced and unvoiced) are generated data.
#pragma once

#include <cstdint>

namespace brindle {

struct NlsfStage {
    int32_t vector_count;
    const int16_t* vectors;   // vector_count x order values, Q15, one vector after another
    const int16_t* rates_q5;  // code length of each vector in bits, Q5 (encoder search)
};

struct NlsfCodebook {
    int32_t stage_count;               // 6 for order 10, 10 for order 16
    const NlsfStage* stages;
    const int32_t* min_spacing_q15;    // order + 1 minimum distances for spacing enforcement
    const uint16_t* cdf;               // the CDFs of all stages, one after another
    const uint16_t* const* stage_cdfs; // start of each stage's CDF (vector_count + 1 entries) in cdf
    const int32_t* start_indices;      // decoder start index of each stage
    int32_t order;                     // prediction order: 10 or 16
};

}  // namespace brindle
