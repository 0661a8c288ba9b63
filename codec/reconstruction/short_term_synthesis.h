// Short-term (LPC) prediction and synthesis kernels. The decoder's synthesis
// and the encoder's quantizers run the same wrapping recursion, so its
// prediction and its subframe loop live here once. Two families differ on
// purpose in overflow behaviour:
// - the reconstruction kernels wrap modulo 2^32 (the bitstream defines the
//   decoder's output through them, and the encoder must mirror it bit for bit);
// - short_term_synthesis saturates (comfort noise, where nothing is mirrored).
// Each fast kernel has a plain reference form beside it; the differential
// tests hold them equal on random input, state included.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"

namespace brindle {

// Past values of the wrapping synthesis memory carried from subframe to
// subframe (the largest order).
inline constexpr int32_t SHORT_TERM_MEMORY = 16;

// Q10 prediction from the newest history entry c[0] backwards with Q12
// coefficients a. The first ten taps are written out, the rest taken two at a
// time (the order is even, 10..16). Sums wrap.
// IN c[-(order-1), 0], a_q12[0, order-1]
inline int32_t short_term_prediction_q10(const int32_t* c, const int16_t* a, int32_t order) {
    int32_t p = mul_wb(c[0], a[0]);
    p = mla_wb(p, c[-1], a[1]);
    p = mla_wb(p, c[-2], a[2]);
    p = mla_wb(p, c[-3], a[3]);
    p = mla_wb(p, c[-4], a[4]);
    p = mla_wb(p, c[-5], a[5]);
    p = mla_wb(p, c[-6], a[6]);
    p = mla_wb(p, c[-7], a[7]);
    p = mla_wb(p, c[-8], a[8]);
    p = mla_wb(p, c[-9], a[9]);
    for (int32_t j = 10; j < order; j += 2) {
        p = mla_wb(p, c[-j], a[j]);
        p = mla_wb(p, c[-j - 1], a[j + 1]);
    }
    return p;
}

// The same sum as a plain loop (any order 1..16).
int32_t short_term_prediction_q10_reference(const int32_t* c, const int16_t* a, int32_t order);

// Output sample of a normalised synthesis value y (Q10) at subframe gain (Q16).
constexpr int16_t scaled_output_sample(int32_t y_q10, int32_t gain_q16) {
    return sat16(round_shift(mul_ww(y_q10, gain_q16), 10));
}

// One subframe of the wrapping synthesis: y[n] = residual[n] + prediction
// from the memory (Q14, mem[SHORT_TERM_MEMORY - 1] the newest before the
// subframe); mem[SHORT_TERM_MEMORY + n] receives y[n] << 4 and out[n] the
// gain-scaled sample. order is 10 or 16. The caller shifts the memory.
// IN/OUT mem[0, SHORT_TERM_MEMORY + length - 1]   IN residual_q10[0, length-1]
// OUT out[0, length-1]
void short_term_synthesis_subframe(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12, int32_t gain_q16,
                                   int16_t* out, int32_t length, int32_t order);
// The same without the run-time choice of the AVX2 form: the four SSE2
// lanes (or the plain unrolled loop without SSE2), what the 32-bit DLL and
// CPUs without AVX2 run.
void short_term_synthesis_subframe_baseline(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12,
                                            int32_t gain_q16, int16_t* out, int32_t length, int32_t order);
// Plain form of the same loop (any even order 2..16).
void short_term_synthesis_subframe_reference(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12,
                                             int32_t gain_q16, int16_t* out, int32_t length, int32_t order);

// All-pole filter 1 / (1 - sum a[i] z^-(i+1)) with a fixed input gain of 1:
// y = a_q12 * past outputs (Q10) + x * 1024, saturated at 32 bits; the output
// is y rounded to Q0 and saturated to 16 bits; the state holds the last
// `order` values of y << 4 (Q14, saturated), state[order-1] the most recent.
// order is even, 2..16. output may be the same array as input.
// IN input[0, length-1], a_q12[0, order-1]   IN/OUT state_q14[0, order-1]   OUT output[0, length-1]
void short_term_synthesis(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                          int32_t length, int32_t order);

// The two forms behind short_term_synthesis, with identical results: a loop
// for any even order (the reference), and a fully unrolled one for order 16.
void short_term_synthesis_general(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                                  int32_t length, int32_t order);
void short_term_synthesis_order16(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                                  int32_t length);

}  // namespace brindle
