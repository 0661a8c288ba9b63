// The complete encoder state: one caller-owned record, reset by encoder_init
// and advanced by encode_packet. The encoder allocates nothing. The fields
// are grouped into one record per concern: the derived configuration, the
// caller's settings, and the run-time state of each stage.
#pragma once

#include <array>
#include <cstdint>

#include "codec/dsp/resampler.h"
#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/gain_processing.h"
#include "codec/encoder/highband_detector.h"
#include "codec/encoder/ltp_quantizer.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/prefilter_state.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "codec/encoder/vad.h"
#include "codec/entropy/frame_indices.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook.h"

namespace brindle {

// 20 ms of input at the API rate's largest internal rate (24 kHz).
inline constexpr int32_t ENCODER_INPUT_BUFFER_LENGTH = MAX_FRAME_LENGTH;
// Previous frame, current frame and 5 ms of look-ahead at 24 kHz.
inline constexpr int32_t ENCODER_ANALYSIS_BUFFER_LENGTH = 2 * MAX_FRAME_LENGTH + 5 * 24;

// `predictor_state`: what the predictor estimation carries from frame to
// frame. A change of internal rate clears the NLSFs; the LTP gain history
// lives on until the encoder is initialised again.
struct PredictorState {
    std::array<int32_t, MAX_LPC_ORDER> prev_nlsf_q15{};  // the previous frame's quantized NLSFs
    LtpGainHistory ltp_gain{};
};

// What configure_encoder derives from the settings and the internal rate:
// lengths, orders, the complexity preset, the codebooks, the rate-dependent
// thresholds and weights, the target SNR and the redundancy parameters. It
// changes only when the encoder is configured; everything else in
// EncoderState is the caller's settings or the run-time memory of a stage.
struct EncoderConfig {
    int32_t internal_rate_khz = 0;    // 8, 12, 16 or 24; 0 until the first configuration
    int32_t frame_length = 0;         // 20 ms at the internal rate
    int32_t subframe_length = 0;      // 5 ms
    int32_t pitch_lookahead = 0;      // 2 ms
    int32_t shape_lookahead = 0;      // noise-shaping look-ahead, samples
    int32_t shape_window_length = 0;  // noise-shaping analysis window, samples
    int32_t complexity = 0;
    int32_t decision_survivors = 0;  // 1 selects the single-survivor quantizer
    int32_t nlsf_interpolation = 0;  // 1 allows NLSF interpolation in a frame
    int32_t shaping_order = 0;
    int32_t prediction_order = 0;  // 10 at 8 kHz, 16 otherwise
    int32_t pitch_complexity = 0;
    int32_t pitch_whitening_order = 0;
    int32_t pitch_threshold_q16 = 0;
    int32_t ltp_search_fast = 0;
    int32_t nlsf_survivors = 0;
    int32_t warping_q16 = 0;                              // frequency warping of the noise shaping
    int32_t pitch_lpc_window_length = 0;                  // 24 ms of samples: the pitch whitening window
    int32_t min_pitch_lag = 0;                            // 3 ms of samples: 3 * F
    int32_t max_pitch_lag = 0;                            // 18 * F
    std::array<const NlsfCodebook*, 2> nlsf_codebooks{};  // by signal type: voiced, unvoiced (not owned)
    int32_t ltp_rate_weight_q8 = 0;                       // rate weight of the LTP codebook search
    int32_t rate_up_threshold = 0;                        // bit rate that allows the next higher internal rate
    int32_t rate_down_threshold = 0;                      // bit rate below which rate_deficit accumulates
    int32_t target_snr_db_q7 = 0;                         // target SNR of the bit rate
    int32_t redundancy_enabled = 0;                       // 1 when redundant copies are produced
    int32_t redundancy_gain_increase = 0;                 // 0..8 gain steps
    int32_t redundancy_snr_comp_q8 = 0;                   // SNR compensation for the redundant coding
};

// The caller's settings as last applied by encode_packet and configure_encoder
// (encoder_query reports them back).
struct EncoderSettings {
    int32_t caller_rate_hz = 0;         // API rate
    int32_t prev_caller_rate_hz = 0;    // API rate at the previous configuration
    int32_t internal_rate_cap_khz = 0;  // highest internal rate allowed
    int32_t target_bit_rate = 0;        // 5000..100000 bit/s
    int32_t packet_ms = 0;              // 20, 40, 60, 80 or 100
    int32_t expected_loss_percent = 0;
    int32_t redundancy_switch = 0;  // in-band FEC switch as set by the caller
    int32_t dtx_switch = 0;
    int32_t settings_applied = 0;  // 1 once configured for the frame being collected
    // 0: the internal rate follows the bit rate (chosen on the first frame,
    // then switched during silence). 8, 12, 16 or 24: held at that rate
    // (never above the API rate or the cap), with no switching. Cleared by
    // encoder_init; a caller that fixes the rate sets it after each init.
    int32_t fixed_internal_rate_khz = 0;
};

// Frame buffers: the frame being collected at the internal rate, and the
// analysis window of the previous frame, the current frame and 5 ms of
// look-ahead that every analysis stage reads.
struct FrameBuffers {
    std::array<int16_t, ENCODER_INPUT_BUFFER_LENGTH> input_buffer{};  // frame being collected, internal rate
    int32_t input_fill = 0;                                           // samples in input_buffer
    std::array<int16_t, ENCODER_ANALYSIS_BUFFER_LENGTH> analysis_buffer{};
};

// Input conditioning: the variable-cutoff high-pass with its two cutoff
// smoothers, the band-transition low-pass, and the detector of content above
// 8 kHz that the rate choice reads.
struct InputConditioningState {
    HighPassState highpass{};                  // variable-cutoff input high-pass
    BandwidthTransitionState lp_transition{};  // band-transition low-pass and its frame counter
    HighBandDetectorState band_detector{};
};

// What the analysis of one frame leaves for the next frames and for the
// stages after it in the same frame.
struct AnalysisHistory {
    int32_t frame_counter = 0;  // frames since init; low bits seed the dither
    int32_t after_reset = 0;    // 1 until the first frame after init or a rate reset
    int32_t prev_signal_type = 0;
    int32_t prev_lag = 0;     // pitch lag of the previous frame's last subframe
    int32_t activity_q8 = 0;  // speech activity of the frame
};

// `redundancy`: the redundant low-rate coding, with its own range coder,
// quantizer, gain-index history and excitation. (The copies it produces wait
// in packet assembly's redundancy_buffer.)
struct RedundancyState {
    RangeCoderState range_enc_redundant{};  // redundant coding of the current frame
    ShapingQuantizerState quantizer_redundant{};
    int32_t redundant_prev_gain_index = 0;  // gain-index history of the redundant coding
    std::array<int8_t, MAX_FRAME_LENGTH> pulses_redundant{};
};

// The whole encoder: the derived configuration, the caller's settings, and
// the run-time state of each stage in the order the frame pipeline runs them.
struct EncoderState {
    EncoderConfig config{};      // derived by configure_encoder
    EncoderSettings settings{};  // as set by the caller
    ResamplerState resampler{};  // API rate to internal rate
    FrameBuffers frames{};
    InputConditioningState conditioning{};
    VadState vad{};
    AnalysisHistory history{};
    PitchState pitch{};
    ShapeState shape_state{};
    PrefilterState prefilter_state{};
    PredictorState predictor_state{};
    GainState gain_state{};
    RedundancyState redundancy{};
    ShapingQuantizerState quantizer{};  // quantizer of the main coding
    DtxState dtx{};
    PacketAssemblyState packet{};
    RateControlState rate_control{};
};

}  // namespace brindle
