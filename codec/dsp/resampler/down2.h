// 2:1 and 4:1 decimators: two first-order all-pass sections, one per input
// phase, summed (a polyphase half-band low-pass). The state holds two Q10
// values, all zeros when the signal starts. out may be the same array as in.
#pragma once

#include <cstdint>

namespace brindle {

// IN in[0, n-1]   OUT out[0, n/2 - 1]   state[0, 1]
void down2(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

// As down2 on the pair sums of the input (a 2-tap average ahead of it).
// IN in[0, n-1]   OUT out[0, n/4 - 1]   state[0, 1]
void down4(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

}  // namespace brindle
