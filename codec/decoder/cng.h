// Comfort noise. A running model of the background noise (smoothed NLSF
// envelope, smoothed subframe gain and the loudest excitation subframes of
// the last four inactive frames) is learnt from good frames the encoder
// marked inactive, and noise generated from it is added to concealed frames
// so that a long loss does not fall into silence.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderState;
struct DecoderFrameControl;

// Flat, silent model for the current LPC order: NLSFs evenly spread over
// 0..32767, gain 0, generator seed 3176576.
void comfort_noise_reset(DecoderState& state);

// Runs on every output frame (after the concealment fade-in, before the
// output high-pass). Resets the model when the internal rate has changed;
// updates it from a good frame with vad_flag 0; on a good frame clears the
// synthesis filter state, on a concealed frame (loss_count != 0) adds the
// generated noise to `samples` with saturation.
// IN/OUT samples[0, length-1]
void comfort_noise(DecoderState& state, const DecoderFrameControl& control, int16_t* samples, int32_t length);

}  // namespace brindle
