// Frame encoder: runs the analysis and quantization stages of one frame in
// their fixed order, the redundant low-rate coding, and hands the result to
// packet assembly.
#include "codec/encoder/encode_frame.h"

#include <algorithm>
#include <array>

#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/encoder_control.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/gain_processing.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/encoder/vad.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/entropy/range_coder.h"

namespace brindle {

namespace {

// Minimum bit rate at which the redundant copy carries excitation.
int32_t redundant_excitation_min_rate(int32_t rate_khz) {
    switch (rate_khz) {
        case 8: return 13500;
        case 12: return 15500;
        case 16: return 17500;
        default: return 19500;
    }
}

// The quantizer of the frame: delayed decision with several survivors or
// warped shaping, the single-survivor quantizer otherwise.
void quantize_frame(const EncoderState& state, EncoderFrameControl& control, ShapingQuantizerState& quantizer,
                    const int16_t* weighted, int8_t* pulses) {
    if (state.config.decision_survivors > 1 || state.config.warping_q16 > 0) {
        delayed_decision_quantize(state.config, control, quantizer, weighted, pulses);
    } else {
        shaping_quantize(state.config, control, quantizer, weighted, pulses);
    }
}

}  // namespace

void encode_frame_redundant(EncoderState& state, EncoderFrameControl& control, uint8_t* payload, int16_t& n_bytes,
                            const int16_t* weighted) {
    control.redundancy_usage = (state.config.redundancy_enabled != 0 && state.history.activity_q8 > 128 &&
                                state.settings.expected_loss_percent > 1)
                                   ? 1
                                   : 0;
    if (state.config.redundancy_enabled == 0) return;

    // The redundant coding works on its own copy of the frame control: its
    // gains and LTP scale index never reach the main coding.
    EncoderFrameControl redundant = control;
    if (state.config.complexity > 0 &&
        state.settings.target_bit_rate > redundant_excitation_min_rate(state.config.internal_rate_khz)) {
        if (state.packet.frames_in_packet == 0) {
            state.redundancy.quantizer_redundant = state.quantizer;
            state.redundancy.redundant_prev_gain_index = state.gain_state.prev_gain_index;
            redundant.indices.gain_indices[0] = std::clamp(
                redundant.indices.gain_indices[0] + state.config.redundancy_gain_increase, int32_t{0}, int32_t{63});
        }
        dequantize_gains(redundant.indices.gain_indices, redundant.gains_q16,
                         state.redundancy.redundant_prev_gain_index, state.packet.frames_in_packet);
        quantize_frame(state, redundant, state.redundancy.quantizer_redundant, weighted,
                       state.redundancy.pulses_redundant.data());
        // The one value that flows back: the main coding starts its dither
        // from the seed the redundant coding settled on.
        control.indices.seed = redundant.indices.seed;
    } else {
        state.redundancy.pulses_redundant.fill(0);
        redundant.indices.ltp_scale_index = 0;
    }

    if (state.packet.frames_in_packet == 0) {
        range_encoder_reset(state.redundancy.range_enc_redundant);
        state.packet.bytes_in_packet = 0;
    }

    // The type/offset context advances only in the main stream.
    FrameSyntaxContext ctx = frame_syntax_context(state);
    encode_frame_parameters(state.redundancy.range_enc_redundant, redundant.indices,
                            state.redundancy.pulses_redundant.data(), ctx);

    const int32_t frames = state.redundancy.range_enc_redundant.error != 0 ? 0 : state.packet.frames_in_packet + 1;
    if (frames * 20 >= state.settings.packet_ms) {
        encode_frame_terminator(state.redundancy.range_enc_redundant, TERMINATOR_LAST);
        int32_t n = 0;
        range_coded_length(state.redundancy.range_enc_redundant, n);
        if (n <= n_bytes) {
            range_encoder_flush(state.redundancy.range_enc_redundant);
            std::copy_n(state.redundancy.range_enc_redundant.data.begin(), n, payload);
            n_bytes = static_cast<int16_t>(n);
        } else {
            n_bytes = 0;
        }
    } else {
        n_bytes = 0;
        encode_frame_terminator(state.redundancy.range_enc_redundant, TERMINATOR_MORE);
    }
}

int32_t encode_frame(EncoderState& state, const int16_t* frame, uint8_t* output, int16_t& n_bytes) {
    EncoderFrameControl control;
    const int32_t f = state.config.internal_rate_khz;
    const int32_t frame_length = state.config.frame_length;

    control.indices.seed = state.history.frame_counter & 3;
    state.history.frame_counter += 1;

    int32_t result = vad_detect(state.vad, state.history.activity_q8, control.band_quality_q15,
                                control.spectral_tilt_q15, frame, frame_length);

    // The weighted frame first holds the high-passed input, then the prefilter output.
    std::array<int16_t, MAX_FRAME_LENGTH> weighted{};
    const HighPassFrameInfo highpass_info{state.history.prev_signal_type, state.history.prev_lag, f,
                                          state.history.activity_q8, control.band_quality_q15[0]};
    adaptive_high_pass(state.conditioning.hp_state, state.conditioning.hp_smooth1_q15,
                       state.conditioning.hp_smooth2_q15, highpass_info, control.highpass_cutoff_hz, weighted.data(),
                       frame, frame_length);
    int16_t* newest = state.frames.analysis_buffer.data() + frame_length + 5 * f;
    transition_lowpass(state.conditioning.lp_transition, newest, weighted.data(), frame_length);

    // Aligned with the analysis buffer from the start of the previous frame.
    std::array<int16_t, PITCH_RESIDUAL_MAX_LENGTH> pitch_residual{};
    const int16_t* current = state.frames.analysis_buffer.data() + frame_length;
    analyze_pitch(pitch_analysis_input(state, current), state.pitch, control, pitch_residual.data());
    analyze_noise_shape(noise_shape_input(state, pitch_residual.data() + frame_length, current), state.shape_state,
                        control);
    prefilter(prefilter_input(state, control, current), state.prefilter_state, weighted.data());
    estimate_predictors(state, control, pitch_residual.data());
    adjust_gains(gain_input(state), state.gain_state, control);

    std::array<uint8_t, RANGE_BUFFER_BYTES> redundant_payload{};
    int16_t redundant_bytes = RANGE_BUFFER_BYTES;
    encode_frame_redundant(state, control, redundant_payload.data(), redundant_bytes, weighted.data());

    quantize_frame(state, control, state.quantizer, weighted.data(), state.packet.pulses.data());

    update_voice_activity(state);
    return code_frame_into_packet(state, control, redundant_payload.data(), redundant_bytes, output, n_bytes, result);
}

}  // namespace brindle
