// The complete encoder state: one caller-owned record, reset by encoder_init
// and advanced by encode_packet. The encoder allocates nothing. The field
// order follows the record layout of the packet API; sub-records belong to
// the stages that use them.
#pragma once

#include <array>
#include <cstdint>

#include "codec/dsp/resampler.h"
#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/highband_detector.h"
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

// RedundantPacket.usage
inline constexpr int32_t REDUNDANCY_UNUSED = 0;        // not to be sent
inline constexpr int32_t REDUNDANCY_NEXT_PACKET = 1;   // sent after the next packet
inline constexpr int32_t REDUNDANCY_SECOND_NEXT = 2;   // sent after the packet after next

// A low-rate copy of a packet, kept until it is appended to a later packet.
struct RedundantPacket {
    std::array<uint8_t, RANGE_BUFFER_BYTES> payload{};
    int32_t n_bytes = 0;
    int32_t usage = REDUNDANCY_UNUSED;
};

// `shape_state`: the main coding's gain-index history, then the noise-shaping
// smoothers kept across frames.
struct ShapeState {
    int32_t prev_gain_index = 0;         // gain-index history of the main coding
    int32_t harmonic_boost_q16 = 0;      // smoothed harmonic boost
    int32_t harmonic_shaping_q16 = 0;    // smoothed harmonic shaping gain
    int32_t tilt_q16 = 0;                // smoothed tilt
};

// `predictor_state`: pitch search limits and the previous frame's NLSFs.
struct PredictorState {
    int32_t pitch_lpc_window_length = 0;  // 24 ms of samples
    int32_t min_pitch_lag = 0;            // 3 ms of samples: 3 * F
    int32_t max_pitch_lag = 0;            // 18 * F
    std::array<int32_t, MAX_LPC_ORDER> prev_nlsf_q15{};
};

// What configure_encoder derives from the settings and the internal rate:
// lengths, orders, the complexity preset and the codebooks. It changes only
// when the encoder is configured; everything else in EncoderState is the
// run-time memory of the stages.
struct EncoderConfig {
    int32_t internal_rate_khz = 0;           // 8, 12, 16 or 24; 0 until the first configuration
    int32_t frame_length = 0;                // 20 ms at the internal rate
    int32_t subframe_length = 0;             // 5 ms
    int32_t pitch_lookahead = 0;             // 2 ms
    int32_t shape_lookahead = 0;             // noise-shaping look-ahead, samples
    int32_t shape_window_length = 0;         // noise-shaping analysis window, samples
    int32_t complexity = 0;
    int32_t decision_survivors = 0;          // 1 selects the single-survivor quantizer
    int32_t nlsf_interpolation = 0;          // 1 allows NLSF interpolation in a frame
    int32_t shaping_order = 0;
    int32_t prediction_order = 0;            // 10 at 8 kHz, 16 otherwise
    int32_t pitch_complexity = 0;
    int32_t pitch_whitening_order = 0;
    int32_t pitch_threshold_q16 = 0;
    int32_t ltp_search_fast = 0;
    int32_t nlsf_survivors = 0;
    int32_t warping_q16 = 0;                 // frequency warping of the noise shaping
    std::array<const NlsfCodebook*, 2> nlsf_codebooks{};  // by signal type: voiced, unvoiced (not owned)
};

struct EncoderState {
    EncoderConfig config{};                  // derived by configure_encoder
    RangeCoderState range_enc{};             // the packet being written
    RangeCoderState range_enc_redundant{};   // redundant coding of the current frame
    ShapingQuantizerState quantizer{};       // quantizer of the main coding
    ShapingQuantizerState quantizer_redundant{};  // quantizer of the redundant coding
    std::array<int32_t, 2> hp_state{};       // variable-cutoff input high-pass
    BandwidthTransitionState lp_transition{};  // band-transition low-pass and its frame counter
    VadState vad{};
    int32_t redundant_prev_gain_index = 0;   // gain-index history of the redundant coding
    int32_t prev_signal_type = 0;
    int32_t prev_type_offset = 0;            // type/offset symbol of the previous frame (coding context)
    int32_t prev_lag = 0;                    // pitch lag of the previous frame's last subframe
    int32_t caller_rate_hz = 0;              // API rate
    int32_t prev_caller_rate_hz = 0;         // API rate at the previous configuration
    int32_t internal_rate_cap_khz = 0;       // highest internal rate allowed
    int32_t target_bit_rate = 0;             // 5000..100000 bit/s
    int32_t packet_ms = 0;                   // 20, 40, 60, 80 or 100
    int32_t expected_loss_percent = 0;
    int32_t frame_counter = 0;               // frames since init; low bits seed the dither
    int32_t after_reset = 0;                 // 1 until the first frame after init or a rate reset
    int32_t settings_applied = 0;            // 1 once configured for the frame being collected
    std::array<int16_t, ENCODER_INPUT_BUFFER_LENGTH> input_buffer{};  // frame being collected, internal rate
    int32_t input_fill = 0;
    int32_t frames_in_packet = 0;            // frames already coded into range_enc
    int32_t bytes_in_packet = 0;             // packet length after the previous frame
    std::array<RedundantPacket, 2> redundancy_buffer{};   // redundant codings of the last two packets
    int32_t redundancy_oldest = 0;           // entry written next
    int32_t redundancy_switch = 0;           // in-band FEC switch as set by the caller
    int32_t redundancy_enabled = 0;
    int32_t redundancy_gain_increase = 0;    // 0..8 gain steps
    int32_t rate_deficit = 0;                // bit/s x ms below rate_down_threshold; <= 0
    int32_t rate_up_threshold = 0;
    int32_t rate_down_threshold = 0;
    ResamplerState resampler{};              // API rate to internal rate
    int32_t silent_frames = 0;               // consecutive frames of low speech activity
    int32_t dtx_switch = 0;
    int32_t in_dtx = 0;                      // 1 while DTX suppresses packets
    int32_t voice_active = 0;                // last frame reached the speech threshold
    HighBandDetectorState band_detector{};
    std::array<int8_t, MAX_FRAME_LENGTH> pulses{};            // quantized excitation of the frame
    std::array<int8_t, MAX_FRAME_LENGTH> pulses_redundant{};  // and of its redundant coding
    int32_t hp_smooth1_q15 = 0;              // smoothed high-pass cutoff, log2(Hz) Q15
    int32_t hp_smooth2_q15 = 0;
    ShapeState shape_state{};
    PrefilterState prefilter_state{};
    PredictorState predictor_state{};
    std::array<int16_t, ENCODER_ANALYSIS_BUFFER_LENGTH> analysis_buffer{};
    int32_t pitch_correlation_q15 = 0;       // normalized pitch correlation
    int32_t ltp_rate_weight_q8 = 0;          // rate weight of the LTP codebook search
    int32_t target_snr_db_q7 = 0;
    int32_t gain_average_q16 = 0;            // smoothed gain
    int32_t channel_buffer_ms = 0;           // modelled channel buffer, -1000..100 ms
    int32_t channel_buffer_rest = 0;         // what the ms count has not yet taken, bytes x 8000 mod the bit rate
    int32_t activity_q8 = 0;                 // speech activity of the frame
    int32_t prev_ltp_gain_q7 = 0;            // LTP prediction gain history
    int32_t hp_ltp_gain_q7 = 0;
    int32_t redundancy_snr_comp_q8 = 0;      // SNR compensation for the redundant coding
    // 0: the internal rate follows the bit rate (chosen on the first frame,
    // then switched during silence). 8, 12, 16 or 24: held at that rate
    // (never above the API rate or the cap), with no switching. Cleared by
    // encoder_init; a caller that fixes the rate sets it after each init.
    int32_t fixed_internal_rate_khz = 0;
};

}  // namespace brindle
