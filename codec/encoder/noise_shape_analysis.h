// Noise-shaping analysis.
//
// Once per frame, after pitch analysis, this decides how much quantization
// noise each part of the frame may carry and how it is shaped: the frame's
// working SNR and quality measures, the sparseness of unvoiced residuals
// (which picks the quantization offset type), and per subframe a pair of
// shaping filters from a windowed, optionally frequency-warped LPC
// analysis (the analysis filter for the prefilter, the synthesis filter for
// the quantizer's noise feedback), a raw gain, a prefilter gain, the
// low-frequency shaping coefficients, the spectral tilt and the harmonic
// (pitch) shaping parameters, smoothed across subframes.
#pragma once

#include <cstdint>

namespace brindle {

struct EncoderFrameControl;

// `shape_state`: the noise-shaping values kept across frames.
struct ShapeState {
    int32_t harmonic_boost_q16 = 0;    // smoothed harmonic boost
    int32_t harmonic_shaping_q16 = 0;  // smoothed harmonic shaping gain
    int32_t tilt_q16 = 0;              // smoothed tilt
    int32_t gain_average_q16 = 0;      // smoothed gain, the floor of the subframe gains
};

// What the noise-shaping analysis reads besides the frame control.
struct NoiseShapeInput {
    int32_t rate_khz = 0;                // internal rate, 8..24
    int32_t subframe_length = 0;         // samples
    int32_t shaping_order = 0;           // 2..16, even
    int32_t shape_window_length = 0;     // analysis window, samples
    int32_t shape_lookahead = 0;         // samples the window reaches beyond a subframe
    int32_t warping_q16 = 0;             // frequency warping (0: none)
    int32_t target_snr_db_q7 = 0;        // SNR of the bit rate
    int32_t redundancy_snr_comp_q8 = 0;  // SNR left to the redundant coding during speech
    int32_t channel_buffer_ms = 0;       // channel-buffer model: > 0 ahead of the rate, < 0 credit
    int32_t activity_q8 = 0;             // speech activity of the frame
    int32_t pitch_correlation_q15 = 0;   // normalized pitch correlation of the frame
    // The pitch residual of the current frame (frame_length samples; its
    // energies pair samples from its start).
    const int16_t* pitch_residual = nullptr;
    // The current frame inside the analysis buffer; the analysis windows
    // reach shape_lookahead samples before it and as far into the look-ahead
    // after it: IN frame[-shape_lookahead, frame_length + shape_lookahead - 1]
    const int16_t* frame = nullptr;
};

// Writes the noise-shaping fields of `control` (frame_snr_db_q7,
// low_band_quality_q14, snr_quality_q14, residual_sparseness_q8,
// indices.quant_offset_type, gains_q16, prefilter_gains_q14,
// analysis_shaping_q13, synthesis_shaping_q13, lowfreq_shaping_q14,
// tilt_q14, harmonic_boost_q14, harmonic_shaping_q14) and updates
// `state`. Reads signal_type, pitch_lags, band_quality_q15,
// spectral_tilt_q15 and whitening_gain_q16 from `control`; voiced frames
// must carry positive pitch lags (unvoiced frames carry zeros).
void analyze_noise_shape(const NoiseShapeInput& in, ShapeState& state, EncoderFrameControl& control);

// DC gain (Q16) of the warped all-pole filter with Q24 predictor coef and
// warping lambda_q16 (Q16). order 1..16.
// IN coef_q24[0, order-1]
int32_t warped_filter_gain(const int32_t* coef_q24, int32_t lambda_q16, int32_t order);

// Converts the warped synthesis and analysis shaping filters (Q24) to monic
// form and, while any coefficient of either exceeds SHAPE_COEF_LIMIT_Q24
// (3.999) in magnitude, widens both by bandwidth expansion (at most 10
// rounds; then they are left as they are). order 2..16.
// IN/OUT syn_q24[0, order-1], ana_q24[0, order-1]
void clamp_warped_shaping(int32_t* syn_q24, int32_t* ana_q24, int32_t lambda_q16, int32_t order);
// The same with the plain monic conversion and coefficient search.
void clamp_warped_shaping_reference(int32_t* syn_q24, int32_t* ana_q24, int32_t lambda_q16, int32_t order);

}  // namespace brindle
