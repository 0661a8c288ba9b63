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

}  // namespace brindle
