// Synthesis of a good frame: excitation from the pulses, long-term prediction
// from re-whitened past output, short-term prediction and scaling by the
// subframe gains. Bit-exact with the encoder's own reconstruction.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderState;
struct DecoderFrameControl;

// Synthesizes one frame (frame_length samples) from the parameters of
// `control` and the decoded pulses. Updates the excitation, residual,
// long-term and short-term states, last_inverse_gain_q16 and the current-frame
// half of out_history, and copies the frame to `output`. On the first
// unvoiced frame after a concealed voiced one, its first two subframes run a
// single-tap LTP at prev_lag, which is written into control.pitch_lags.
// IN pulses[0, frame_length-1]   OUT output[0, frame_length-1]
void synthesize_frame(DecoderState& state, DecoderFrameControl& control, int16_t* output, const int32_t* pulses);

// All-pole filter 1 / (1 - sum a[i] z^-(i+1)) with a fixed input gain of 1:
// y = a_q12 * past outputs (Q10) + x * 1024, saturated at 32 bits; the output
// is y rounded to Q0 and saturated to 16 bits; the state holds the last
// `order` values of y << 4 (Q14, saturated), state[order-1] the most recent.
// order is even, 2..16. output may be the same array as input.
// IN input[0, length-1], a_q12[0, order-1]   IN/OUT state_q14[0, order-1]   OUT output[0, length-1]
void short_term_synthesis(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                          int32_t length, int32_t order);

// The two forms behind short_term_synthesis, with identical results: a loop
// for any even order, and a fully unrolled one for order 16.
void short_term_synthesis_general(const int16_t* input, const int16_t* a_q12, int32_t* state_q14,
                                  int16_t* output, int32_t length, int32_t order);
void short_term_synthesis_order16(const int16_t* input, const int16_t* a_q12, int32_t* state_q14,
                                  int16_t* output, int32_t length);

}  // namespace brindle
