// Direct-form predictor to normalized line spectral frequencies, by a root
// search of the sum and difference polynomials on a 128-interval cosine grid.
#pragma once

#include <cstdint>

namespace brindle {

// NLSFs in Q15 (0 .. 32767, even indices the roots of the sum polynomial, odd
// indices those of the difference polynomial) of the Q16 predictor a_q16.
// When not all d roots are found on the grid, a_q16 is bandwidth-expanded in
// place and the search repeated, up to 30 times; after that the result is the
// equally spaced vector (k + 1) * (32768 / (d + 1)). d is even, 2..16.
// IN/OUT a_q16[0, d-1]   OUT nlsf[0, d-1]
void lpc_to_nlsf(int32_t* nlsf, int32_t* a_q16, int32_t d);
// The wide build of the search (codec/dsp/wide_path.h; it exists where
// BRINDLE_WIDE_PATH is 1 and runs only where wide_path_available()): the
// polynomials' grid values and bisection midpoints in AVX2 lanes. The
// reference evaluates them one at a time as it walks the grid and bisects;
// every other target runs it. Both give lpc_to_nlsf's results.
// IN/OUT a_q16[0, d-1]   OUT nlsf[0, d-1]
void lpc_to_nlsf_wide(int32_t* nlsf, int32_t* a_q16, int32_t d);
void lpc_to_nlsf_reference(int32_t* nlsf, int32_t* a_q16, int32_t d);

// Horner value of the polynomial c[0..dd] (Q16) at x = 2*cos(w) in Q12
// (|x| <= 8192): each step takes c[n] + y * x in Q16, modulo 2^32. The
// reference multiplies by x in Q16 with mul_ww.
// IN c[0, dd]
int32_t nlsf_polynomial_value(const int32_t* c, int32_t x_q12, int32_t dd);
int32_t nlsf_polynomial_value_reference(const int32_t* c, int32_t x_q12, int32_t dd);

}  // namespace brindle
