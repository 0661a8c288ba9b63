// Recursive pre-filters of the converter's FIR stages.
#pragma once

#include <cstdint>

namespace brindle {

// All-pole second-order filter y = x + a0 y[-1] + a1 y[-2] (a in Q14),
// written as Q8 values for the FIR stage that follows.
// IN in[0, n-1]   OUT out_q8[0, n-1]   state[0, 1]   a_q14[0, 1]
void ar2_filter(int32_t* state, int32_t* out_q8, const int16_t* in, const int16_t* a_q14, int32_t n);
// The same recursion in its plain form, states updated in place.
void ar2_filter_reference(int32_t* state, int32_t* out_q8, const int16_t* in, const int16_t* a_q14, int32_t n);

// Fourth-order pole-zero filter as two coupled second-order sections with an
// output gain (coefs[6]); the anti-aliasing filter for conversions from
// 44.1 kHz. out may be the same array as in.
// IN in[0, n-1]   OUT out[0, n-1]   state[0, 3]   coefs[0, 6]
void arma4_filter(int32_t* state, int16_t* out, const int16_t* in, const int16_t* coefs, int32_t n);

}  // namespace brindle
