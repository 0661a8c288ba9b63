// Noise-shaping quantizer with a single survivor: turns one prefiltered frame
// into excitation pulses while running the decoder's synthesis (short-term and
// long-term prediction, subframe gains, sign dither) on its own reconstruction,
// so that `recon` equals the decoder's output sample for sample. Around the
// synthesis it feeds back a short-term shaping filter with tilt, a
// low-frequency term and a three-tap harmonic term, and quantizes each sample
// with a dead zone that widens with Lambda.
#pragma once

#include <array>
#include <cstdint>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

struct EncoderConfig;
struct EncoderFrameControl;

using QuantizerSubframeValues = std::array<int32_t, SUBFRAMES_PER_FRAME>;

// Work buffers of one quantizer call (about 6 KB, on the caller's stack).
struct QuantizerWorkBuffers {
    std::array<int16_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_res{};      // re-whitened reconstruction
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc_q16{};  // gain-normalised LTP excitation
    std::array<int32_t, MAX_SUBFRAME_LENGTH> x_scaled_q10{};              // subframe input / gain
};

// Packs the symmetric harmonic shaping filter [g/4, g/2, g/4]: low half g >> 2
// (outer taps), high half g >> 1 (centre tap).
constexpr int32_t pack_harmonic_shaping(int32_t harmonic_shaping_q14) {
    return static_cast<int32_t>(static_cast<uint32_t>(harmonic_shaping_q14 >> 2) |
                                (static_cast<uint32_t>(harmonic_shaping_q14 >> 1) << 16));
}

// Harmonic shaping term (Q14) of the three-tap filter [g/4, g/2, g/4] at
// h[0], h[-1], h[-2] (Q10 shaping history), with g packed as by
// pack_harmonic_shaping.
inline int32_t harmonic_shaping_q14(const int32_t* h, int32_t harmonic_packed_q14) {
    return lshift_wrap(add_wrap(mul_wb(add_wrap(h[0], h[-2]), harmonic_packed_q14), mul_wt(h[-1], harmonic_packed_q14)),
                       6);
}

// Quantizes one frame (config.frame_length samples) into pulses[0, frame_length)
// (each -64..64) and leaves its reconstruction in nsq.recon[0, frame_length)
// after the end-of-frame shift. Reads frame_length, subframe_length,
// prediction_order and shaping_order from `config`, and the indices, lags,
// predictors, shaping filters, gains, Lambda and LTP scale from `control`
// (the redundant coding passes its own copy of the control).
// IN input[0, frame_length)   OUT pulses[0, frame_length)
void shaping_quantize(const EncoderConfig& config, const EncoderFrameControl& control, ShapingQuantizerState& nsq,
                      const int16_t* input, int8_t* pulses);

// What the per-sample loop of one subframe reads: its predictor a_q12[0,
// prediction_order), LTP taps b_q14[0, 5), shaping filter shaping_q13[0,
// shaping_order), the harmonic and low-frequency shaping values packed two
// 16-bit halves to a word, and the subframe's gain, Lambda and offset.
struct QuantizerSubframe {
    const int16_t* a_q12 = nullptr;
    const int16_t* b_q14 = nullptr;
    const int16_t* shaping_q13 = nullptr;
    bool voiced = false;
    int32_t lag = 0;                  // LTP and harmonic lag; 0 turns the harmonic term off
    int32_t harmonic_packed_q14 = 0;  // pack_harmonic_shaping
    int32_t tilt_q14 = 0;
    int32_t lowfreq_packed_q14 = 0;  // high half AR term, low half MA term
    int32_t gain_q16 = 0;
    int32_t lambda_q10 = 0;
    int32_t offset_q10 = 0;
    int32_t subframe_length = 0;
    int32_t shaping_order = 0;
    int32_t prediction_order = 0;
};

// The record of subframe k of a frame, at the lag the quantizer runs with.
QuantizerSubframe quantizer_subframe(const EncoderConfig& config, const EncoderFrameControl& control, int32_t k,
                                     int32_t lag, int32_t offset_q10);

// Largest quantized residual magnitude, Q10: +-64 levels.
inline constexpr int32_t QUANTIZER_RESIDUAL_LIMIT_Q10 = 65536;

// The part of the per-subframe gain normalisation both quantizers share:
// builds the LTP excitation from ltp_res when the subframe re-whitened and
// rescales the shaping history and (otherwise) the LTP excitation when the
// inverse gain changed. Returns the change of scale (exactly unity when the
// inverse gain is unchanged) for the caller's own states.
int32_t normalise_shared_histories(ShapingQuantizerState& nsq, int32_t k, int32_t lag, int32_t gain_q16,
                                   int32_t subframe_length, const int16_t* ltp_res, int32_t* ltp_exc_q16,
                                   int32_t ltp_scale_q14);

// x_scaled_q10[i] = input[i] / gain (Q10).
// IN input[0, subframe_length)   OUT x_scaled_q10[0, subframe_length)
void scale_subframe_input(const int16_t* input, int32_t subframe_length, int32_t gain_q16, int32_t* x_scaled_q10);

// Per-subframe gain normalisation: builds the LTP excitation from ltp_res when
// the subframe re-whitened, rescales the single-path states when the inverse
// gain changed, and writes work.x_scaled_q10[0, subframe_length).
// IN input[0, subframe_length)   OUT work.x_scaled_q10[0, subframe_length)
void shaping_quantizer_rescale(ShapingQuantizerState& nsq, const EncoderFrameControl& control, int32_t k,
                               const int16_t* input, int32_t subframe_length, QuantizerWorkBuffers& work);

// Per-sample loop of one subframe.
// IN x_scaled_q10[0, L)   OUT pulses[0, L), recon[0, L)   IN/OUT ltp_exc_q16
void shaping_quantize_subframe(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                               ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon);
// The same loop with the shaping filter's delay line shifted every sample
// (the plain reference); identical outputs and state.
void shaping_quantize_subframe_reference(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                         ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon);

// Re-whitening of the reconstruction for subframe k: the prediction-error
// filter with predictor a_q12 runs from recon[start + k * L] over
// frame_length - start samples into ltp_res[start, frame_length), where
// start = frame_length - lag - order - 2.
void rewhiten_reconstruction(const ShapingQuantizerState& nsq, int32_t k, int32_t frame_length, int32_t subframe_length,
                             int32_t lag, const int16_t* a_q12, int32_t order, int16_t* ltp_res);

}  // namespace brindle
