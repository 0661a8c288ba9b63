// Spectral distortion between two NLSF vectors: the RMS difference in dB of
// the all-pole envelopes of their predictors, over the band of the internal
// rate.
#pragma once

#include <cstdint>

namespace brindle::train {

// Both vectors go through the codec's own nlsf_to_lpc_stable; the envelopes
// are compared at 256 frequencies spread over 0 .. half the rate.
double spectral_distortion_db(const int32_t* nlsf_a_q15, const int32_t* nlsf_b_q15, int32_t order);

}  // namespace brindle::train
