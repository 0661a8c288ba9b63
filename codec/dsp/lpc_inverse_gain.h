// Stability test of a direct-form predictor and its inverse prediction gain,
// by the step-down recursion from the direct form to reflection coefficients.
#pragma once

#include <cstdint>

namespace brindle {

// Returns 1 when the predictor is unstable (some reflection coefficient has a
// magnitude above 65520/65536), 0 when it is stable. inv_gain_q30 receives the
// product of (1 - k^2) over the reflection coefficients, 1.0 = 2^30; on an
// unstable predictor it holds the product reached before the failing one.
// d is 1..16.
// IN a_q12[0, d-1]
int32_t inverse_prediction_gain(int32_t* inv_gain_q30, const int16_t* a_q12, int32_t d);

// As inverse_prediction_gain(), for a 32-bit Q24 predictor.
// IN a_q24[0, d-1]
int32_t inverse_prediction_gain_q24(int32_t* inv_gain_q30, const int32_t* a_q24, int32_t d);

// The plain recursion (a copy of the working predictor per order) behind
// both, from a Q16 working predictor; same results.
// IN a_q16[0, d-1]
int32_t inverse_prediction_gain_q16_reference(int32_t* inv_gain_q30, const int32_t* a_q16, int32_t d);

}  // namespace brindle
