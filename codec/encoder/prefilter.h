// Noise-shaping prefilter.
//
// Filters the input frame with the per-subframe analysis shaping filter (a
// frequency-warped prediction-error filter), a two-tap gain/high-pass
// stage, and the tilt, low-frequency and harmonic shaping terms. The output
// is the weighted signal the quantizer codes; the quantizer feeds back the
// matching synthesis shaping filter so that the coding noise takes the
// chosen spectral shape.
#pragma once

#include <cstdint>

#include "codec/dsp/wide_path.h"

#include "codec/encoder/prefilter_state.h"

namespace brindle {

struct EncoderFrameControl;

// What the prefilter reads.
struct PrefilterInput {
    // The frame control after noise shaping: signal type, pitch lags, coding
    // quality and the per-subframe shaping filters and gains.
    const EncoderFrameControl& control;
    int32_t subframe_length;  // samples
    int32_t shaping_order;    // even, 2..16
    int32_t warping_q16;      // base warping of the complexity setting
    // IN frame[0, frame_length-1]
    const int16_t* frame;
};

// Weights the current frame (frame_length samples) into `weighted`; updates
// `state` (including lag_prev = control.pitch_lags[3]). `weighted` and the
// input frame must not overlap.
// OUT weighted[0, frame_length-1]
void prefilter(const PrefilterInput& in, PrefilterState& state, int16_t* weighted);

// Tilt, low-frequency and harmonic shaping of one subframe of Q12 input.
//   harm_taps_packed  symmetric three-tap harmonic filter: outer taps in the
//                     low 16 bits, centre tap in the high 16 bits (Q12)
//   tilt_q14          tilt coefficient
//   lowfreq_q14       low-frequency coefficients: high half AR, low half MA
//   lag               harmonic lag in samples (0: no harmonic term), below
//                     PREFILTER_LTP_BUF_LENGTH - 1
// IN x_q12[0, length-1]   OUT y[0, length-1]
void prefilter_subframe(PrefilterState& state, const int32_t* x_q12, int16_t* y, int32_t harm_taps_packed,
                        int32_t tilt_q14, int32_t lowfreq_q14, int32_t lag, int32_t length);

// Frequency-warped prediction-error filter: the predictor coef_q13 acts on
// the outputs of a chain of first-order all-pass sections with coefficient
// lambda_q16 (used as a 16-bit value; 0 gives a plain FIR). `state` holds
// order + 1 Q14 values and persists between calls. order is even, 2..16.
// res and x may be the same array.
// IN x[0, n-1]   OUT res[0, n-1]
void warped_prediction_error(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                             int32_t lambda_q16, int32_t n, int32_t order);
// The all-pass recursion written out for every warping (the plain reference);
// warped_prediction_error takes a direct FIR form when the warping is 0 and
// the arrays are separate, and otherwise (with SSE2) runs the sections as a
// skewed wavefront in lanes, with identical outputs and state.
void warped_prediction_error_reference(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                       int32_t lambda_q16, int32_t n, int32_t order);
// The warped filter's lane forms: four lanes at the build's baseline (SSE2;
// the recursion without it) and (x86-64 only, n >= 1) the odd and even
// sections in two eight-lane AVX2 registers, which warped_prediction_error
// takes at every order where wide_path_available().
void warped_prediction_error_baseline(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                      int32_t lambda_q16, int32_t n, int32_t order);
#if BRINDLE_WIDE_PATH
void warped_prediction_error_wide(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                  int32_t lambda_q16, int32_t n, int32_t order);
#endif

}  // namespace brindle
