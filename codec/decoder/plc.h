// Packet-loss concealment. A lost frame is rebuilt from what the last good
// frames left behind: a periodic part that repeats the last pitch period
// through a single-tap long-term predictor, and a noise part drawn in random
// order from a 128-sample stretch of the last excitation, both shaped by the
// last short-term predictor. Both parts fade with every further lost frame;
// the first good frame after a loss is faded in from the concealed energy.
//
// Call order inside decode_one_frame: concealment_update after every good
// frame, concealment_generate for every lost frame (before loss_count is
// incremented), concealment_fade_in on every output frame. The caller resets
// the state (concealment_reset) when plc.rate_khz differs from the current
// internal rate.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderState;
struct DecoderFrameControl;

// Sets plc.lag_q8 = frame_length / 2 (the value is stored in the Q8 field as
// it is, so it stands for a lag below one sample). Nothing else changes.
void concealment_reset(DecoderState& state);

// Learns the concealment lag, LTP tap, predictor, LTP scale and gains from a
// good frame that has just been synthesized. Also sets prev_signal_type.
void concealment_update(DecoderState& state, const DecoderFrameControl& control);

// Conceals one frame of frame_length samples into `output`. Advances the
// long-term and short-term synthesis states, the noise generator and the
// fades. Writes control.pitch_lags[0..3] (the concealment lag in samples at
// the end of the frame, which may be 0 or 1 after a reset) and nothing else
// of the control record. loss_count must still hold the number of frames
// concealed before this one.
// OUT output[0, frame_length-1]
void concealment_generate(DecoderState& state, DecoderFrameControl& control, int16_t* output);

// Notes the energy of a concealed frame, or fades in the first good frame
// after a loss from the concealed energy (only when it is louder).
// IN/OUT samples[0, length-1]
void concealment_fade_in(DecoderState& state, int16_t* samples, int32_t length);

}  // namespace brindle
