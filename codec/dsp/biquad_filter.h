// Second-order IIR sections (transposed direct form II):
//   H(z) = (B[0] + B[1] z^-1 + B[2] z^-2) / (1 + A[0] z^-1 + A[1] z^-2).
// The state (two 32-bit values) belongs to the caller, persists between
// calls and is all zeros when the signal starts.
#pragma once

#include <cstdint>

namespace brindle {

// Coefficients in Q13 (16-bit), state in Q13 relative to the input. Every
// rounded output is increased by one before saturating to 16 bits, so a
// unity filter turns silence into a constant 1.
// y may be the same array as x.
// IN x[0, len-1]   OUT y[0, len-1]
void biquad_filter(const int16_t* x, const int16_t* b_q13, const int16_t* a_q13, int32_t* state, int16_t* y,
                   int32_t len);
// The same, one sample after the other in the plain transposed form (the
// fast form regroups the sums and rounds the outputs per chunk).
void biquad_filter_reference(const int16_t* x, const int16_t* b_q13, const int16_t* a_q13, int32_t* state, int16_t* y,
                             int32_t len);

// Coefficients in Q28 (32-bit), state in Q12. The feedback coefficients are
// applied in two 14-bit halves for precision. y may be the same array as x.
// IN x[0, len-1]   OUT y[0, len-1]
void biquad_filter_q28(const int16_t* x, const int32_t* b_q28, const int32_t* a_q28, int32_t* state, int16_t* y,
                       int32_t len);
// The same in the plain transposed form, one sample after the other (the
// fast form regroups the sums so that one product and a shift separate
// consecutive outputs).
void biquad_filter_q28_reference(const int16_t* x, const int32_t* b_q28, const int32_t* a_q28, int32_t* state,
                                 int16_t* y, int32_t len);

}  // namespace brindle
