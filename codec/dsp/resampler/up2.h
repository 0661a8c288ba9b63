// 2x and 4x interpolators built from first-order all-pass sections in two
// polyphase branches (one per output phase). Input is 16-bit, the states are
// Q10 values relative to the input, all zeros when the signal starts.
// out must not overlap in.
#pragma once

#include <cstdint>

namespace brindle {

// Plain 1:2 interpolation, one all-pass section per branch.
// IN in[0, n-1]   OUT out[0, 2n-1]   state[0, 1]
void up2(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

// 1:4 interpolation: up2 with each result written twice.
// IN in[0, n-1]   OUT out[0, 4n-1]   state[0, 1]
void up4(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

// High-quality 1:2 interpolation: two all-pass sections per branch and a
// notch coupling the branches (state[4], state[5]) that deepens the
// attenuation of the image band.
// IN in[0, n-1]   OUT out[0, 2n-1]   state[0, 5]
void up2_fine(int32_t* state, int16_t* out, const int16_t* in, int32_t n);
// The same with each output scaled as it comes (the fast form scales a
// chunk of outputs at once in SIMD where the target has SSE2).
void up2_fine_reference(int32_t* state, int16_t* out, const int16_t* in, int32_t n);
// up2_fine without the run-time choice of the AVX2 form (the two branches'
// sections side by side in one register): what the 32-bit DLL and CPUs
// without AVX2 run.
void up2_fine_baseline(int32_t* state, int16_t* out, const int16_t* in, int32_t n);

}  // namespace brindle
