// Stand-alone 3:2 and 3:1 decimators of the pitch analysis: an AR2
// pre-filter followed by a short FIR, processed in blocks of at most 480
// input samples. The pitch analysis runs them from an all-zero state on
// whole blocks whose length is a multiple of 3.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t DOWN2_3_STATE_SIZE = 6;  // 4 Q8 history values, AR2 state
inline constexpr int32_t DOWN3_STATE_SIZE = 8;    // 6 Q8 history values, AR2 state

// IN in[0, n-1]   OUT out[0, 2*(n/3) - 1]   state[0, 5]
void down2_3(int32_t* state, int16_t* out, const int16_t* in, int32_t n);
// The same, the whole block pre-filtered before its FIR (the plain form).
void down2_3_reference(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

// IN in[0, n-1]   OUT out[0, n/3 - 1]   state[0, 7]
void down3(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

}  // namespace brindle
