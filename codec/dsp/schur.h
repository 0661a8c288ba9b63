// Schur recursion: reflection coefficients from autocorrelations.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t SCHUR_MAX_ORDER = 16;

// Reflection coefficients in Q15 (each saturated to 16 bits) of the
// correlations c[0..order]. The correlations are first normalised so that
// c[0] has two leading zero bits; the result is the residual energy in that
// normalised scale. order is 1..16.
// IN c[0, order]   OUT rc_q15[0, order-1]
int32_t schur(int16_t* rc_q15, const int32_t* c, int32_t order);

// The same recursion in its plain form (run-time loop bounds at every
// order); same results.
// IN c[0, order]   OUT rc_q15[0, order-1]
int32_t schur_reference(int16_t* rc_q15, const int32_t* c, int32_t order);

// As schur(), with 32-bit reflection coefficients (Q16) and 32 x 32-bit
// products, without normalising c. A non-positive c[0] gives all-zero
// coefficients and a residual energy of 0.
// IN c[0, order]   OUT rc_q16[0, order-1]
int32_t schur_wide(int32_t* rc_q16, const int32_t* c, int32_t order);
// The same recursion in its plain form (every entry read back from the
// table); same results.
// IN c[0, order]   OUT rc_q16[0, order-1]
int32_t schur_wide_reference(int32_t* rc_q16, const int32_t* c, int32_t order);

}  // namespace brindle
