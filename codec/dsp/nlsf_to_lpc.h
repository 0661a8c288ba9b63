// Normalized line spectral frequencies to a Q12 direct-form predictor.
#pragma once

#include <cstdint>

namespace brindle {

// Q12 predictor of the Q15 NLSFs (each 0 .. 32767). Coefficients beyond 16
// bits are brought into range by up to 10 bandwidth expansions, then
// saturated. d is even, 2..16.
// IN nlsf[0, d-1]   OUT a_q12[0, d-1]
void nlsf_to_lpc(int16_t* a_q12, const int32_t* nlsf, int32_t d);

// As nlsf_to_lpc(), followed by up to 19 progressive bandwidth expansions
// until the stability test passes; a predictor that is still unstable after
// them is replaced by all zeros (no prediction).
// IN nlsf[0, d-1]   OUT a_q12[0, d-1]
void nlsf_to_lpc_stable(const int32_t* nlsf, int16_t* a_q12, int32_t d);

}  // namespace brindle
