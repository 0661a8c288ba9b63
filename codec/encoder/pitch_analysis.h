// Pitch analysis of one frame: whitens the analysis buffer with a low-order
// LPC filter, derives the frame's voicing threshold and runs the pitch search.
// Its results decide whether the frame is coded as voiced, and the whitened
// signal feeds noise shaping and LTP analysis.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

// Pitch lookahead is 2 ms, so the residual covers 42 ms at most at 24 kHz.
inline constexpr int32_t PITCH_RESIDUAL_MAX_LENGTH = 2 * MAX_FRAME_LENGTH + 2 * 24;
// The pitch LPC window is 24 ms.
inline constexpr int32_t PITCH_LPC_MAX_WINDOW = 24 * 24;

// Whitening filter of the pitch search. The predictor of order
// `order` (1..16) comes from the last window_length samples of the buffer,
// tapered by rising and falling sine windows of `lookahead` samples at its
// ends, with a white-noise floor of 0.001 and a bandwidth expansion of 0.99.
// The whole buffer is filtered with it from an all-zero state; the first
// `order` residual samples are cleared. Returns the prediction gain in Q16.
// lookahead is a multiple of 4 in 16..120; window_length <= 576 and >= 2 * lookahead.
// IN buffer[0, length-1]   OUT residual[0, length-1]
int32_t whiten_for_pitch(int16_t* residual, const int16_t* buffer, int32_t length, int32_t window_length,
                         int32_t lookahead, int32_t order);

// Voicing threshold of the frame in Q15: 0.45, plus 0.15 after an unvoiced
// frame, minus about 0.1 per unit of speech activity, minus 0.004 per
// whitening order, minus 0.1 times the input tilt.
int16_t pitch_voicing_threshold_q15(int32_t prev_signal_type, int32_t activity_q8, int32_t whitening_order,
                                    int32_t spectral_tilt_q15);

// What pitch analysis reads besides the frame control's input tilt.
struct PitchAnalysisInput {
    int32_t rate_khz = 0;           // internal rate, 8..24
    int32_t frame_length = 0;       // samples
    int32_t pitch_lookahead = 0;    // samples of look-ahead the search reads
    int32_t lpc_window_length = 0;  // whitening analysis window, samples
    int32_t whitening_order = 0;    // 1..16
    int32_t complexity = 0;         // pitch search complexity, 0..2
    int32_t threshold_q16 = 0;      // correlation threshold of the search
    int32_t prev_signal_type = 0;   // of the previous frame
    int32_t prev_lag = 0;           // pitch lag of the previous frame's last subframe
    int32_t activity_q8 = 0;        // speech activity of the frame
    // The current frame inside the analysis buffer: frame_length samples of
    // the previous frame lie before it, pitch_lookahead samples after it.
    // IN frame[-frame_length, frame_length + pitch_lookahead - 1]
    const int16_t* frame = nullptr;
};

// `pitch`: what the pitch search carries from frame to frame.
struct PitchState {
    int32_t pitch_correlation_q15 = 0;  // normalized pitch correlation of the last frame
};

// Pitch analysis of the frame. Writes the frame control's
// whitening_gain_q16, pitch_lags and the indices' signal_type, lag_index and
// contour_index, and the state's pitch_correlation_q15. pitch_residual
// receives pitch_lookahead + 2 * frame_length samples aligned with the start
// of the previous frame.
// OUT pitch_residual[0, 2 * frame_length + pitch_lookahead - 1]
void analyze_pitch(const PitchAnalysisInput& in, PitchState& state, EncoderFrameControl& control,
                   int16_t* pitch_residual);

}  // namespace brindle
