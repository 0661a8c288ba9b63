// Reading one frame from the range decoder and turning its indices into the
// filter parameters of synthesis: subframe gains, two short-term predictors
// (one per half frame), four pitch lags, four sets of five LTP taps and the
// LTP scale.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderState;
struct DecoderFrameControl;

// Reads symbols 1..20 of the next frame from state.range_dec, reconstructing
// the parameters into `control` between the symbol groups. On the first frame
// of a packet it reads the internal rate and switches the decoder to it.
// Updates prev_type_offset, prev_gain_index, prev_nlsf_q15, vad_flag,
// terminator and bytes_left. Range-coder errors do not stop it (the symbols
// then read as 0), except a bad rate index, after which it returns at once;
// the caller inspects state.range_dec.error.
// OUT pulses[0, frame_length-1] (frame length of the rate after the call)
void decode_frame_parameters(DecoderState& state, DecoderFrameControl& control, int32_t* pulses);

// pitch_lags[k] = 2 * rate_khz + lag_index + offset[k][contour_index], with the
// narrow contour codebook at 8 kHz and the wide one otherwise. No limit is
// applied. contour_index must lie within the codebook of the rate.
void decode_pitch_lags(int32_t rate_khz, DecoderFrameControl& control, int32_t lag_index, int32_t contour_index);

}  // namespace brindle
