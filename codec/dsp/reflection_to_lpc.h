// Step-up recursion: reflection coefficients to a direct-form predictor.
#pragma once

#include <cstdint>

namespace brindle {

// Predictor in Q24 from Q15 reflection coefficients. d is 1..16.
// IN rc_q15[0, d-1]   OUT a_q24[0, d-1]
void reflection_to_lpc(int32_t* a_q24, const int16_t* rc_q15, int32_t d);
// The same recursion in its plain form (run-time loop bounds at every
// order); same results.
void reflection_to_lpc_reference(int32_t* a_q24, const int16_t* rc_q15, int32_t d);

// Predictor in Q24 from Q16 reflection coefficients, with 32 x 32-bit
// products. d is 1..16.
// IN rc_q16[0, d-1]   OUT a_q24[0, d-1]
void reflection_to_lpc_q16(int32_t* a_q24, const int32_t* rc_q16, int32_t d);
// The same recursion in its plain form, which copies each order's predictor.
void reflection_to_lpc_q16_reference(int32_t* a_q24, const int32_t* rc_q16, int32_t d);

}  // namespace brindle
