// Predictor estimation of a frame: gain normalisation of the subframes, the
// long-term predictor of voiced frames (analysis, codebook quantization, LTP
// state scaling, LTP residual), the short-term predictor with its NLSF
// quantization on the prepared signal, and the residual energy of every
// subframe for gain processing.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/ltp_analysis.h"
#include "codec/encoder/nlsf_quantizer.h"

namespace brindle {

// Floor of the normalised inverse gains: keeps every weight at least 1.
inline constexpr int32_t INV_GAIN_FLOOR = 363;

// Per-subframe normalisation by the frame's smallest gain (capped at 2^25 - 1).
struct SubframeGainNormalization {
    SubframeValues inv_gain_q16{};  // min_gain / gain in Q14, 363 .. 16384
    SubframeValues weight_q15{};    // inv_gain^2 / 2^17
    SubframeValues local_gain{};    // 65536 / inv_gain: gain / min_gain in Q2
};
SubframeGainNormalization normalize_subframe_gains(const SubframeValues& gains_q16);

// LTP residual of the four subframes, gain-normalised, as the prepared
// analysis signal: block k (P + L samples) holds the P samples before
// subframe k and the subframe. x starts P samples before the frame and must
// have lag + 2 samples of history before that.
// IN x[-max lag - 2, 4L - 1]   OUT prepared[0, 4(P+L) - 1]
void ltp_residual_filter(int16_t* prepared, const int16_t* x, const LtpFrameTaps& taps_q14, const SubframeValues& lags,
                         const SubframeValues& inv_gain_q16, int32_t subframe_length, int32_t order);

// Energy of the short-term residual of each subframe of the prepared signal
// (predictor set 0 for subframes 0 and 1, set 1 for 2 and 3), with the gain
// normalisation undone: res_energy[k] * 2^-res_energy_q[k].
// IN prepared[0, 4(P+L) - 1]
void residual_energies(SubframeValues& res_energy, SubframeValues& res_energy_q, const int16_t* prepared,
                       const PredictorPair& pred_coef_q12, const SubframeValues& local_gain, int32_t subframe_length,
                       int32_t order);

// What the predictor step reads besides the frame control: the
// configuration (orders, lengths, the LTP search, the NLSF codebooks and
// survivors), the analysis history (after_reset, activity_q8), the frame and
// its pitch residual, and what the LTP state scaling needs of the packet.
struct PredictorInput {
    const EncoderConfig& config;
    const AnalysisHistory& history;
    const int16_t* frame;           // current frame in the analysis buffer, prediction_order samples before it
    const int16_t* pitch_residual;  // frame_length samples of history, then the frame
    LtpScaleInput ltp_scale;
};

// The frame step. Voiced frames: writes ltp_coef_q14,
// ltp_indices, periodicity_index, ltp_scale_index, ltp_scale_q14 and
// ltp_coding_gain_q7 (and the state's LTP gain history). Unvoiced frames:
// zero taps and coding gain, the other LTP fields untouched. Always:
// nlsf_interp_q2, nlsf_indices, pred_coef_q12, res_energy, res_energy_q, and
// the state's prev_nlsf_q15 (the quantized vector).
// IN in.pitch_residual[0, 2*frame_length-1]
// IN in.frame[-prediction_order, frame_length-1]
void estimate_predictors(const PredictorInput& in, PredictorState& state, EncoderFrameControl& ctrl);

}  // namespace brindle
