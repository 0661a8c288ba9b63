// NLSF stabilization: enforcing minimum distances between neighbouring
// frequencies and from the band edges.
#pragma once

#include <cstdint>

namespace brindle {

// Moves the NLSFs (Q15) in place so that nlsf[0] >= delta_min[0],
// nlsf[i] - nlsf[i-1] >= delta_min[i] and 32768 - nlsf[d-1] >= delta_min[d].
// The tightest violation is repaired first, up to 20 times; a vector still
// violating a distance then gets a sort-and-clamp pass. The result satisfies
// every distance whenever the sum of delta_min is at most 32768.
// d is 1..16; delta_min[d] >= 1.
// IN delta_min[0, d]   IN/OUT nlsf[0, d-1]
void nlsf_enforce_spacing(int32_t* nlsf, const int32_t* delta_min, int32_t d);

}  // namespace brindle
