// Frame encoder: runs the analysis and quantization stages of one frame in
// their fixed order, the redundant low-rate coding, and hands the result to
// packet assembly.
#include "codec/encoder/encode_frame.h"

#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/gain_processing.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/redundant_coding.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/encoder/vad.h"

namespace brindle {

namespace {

// Speech activity (Q8) above which a frame counts as active speech for the
// band detector: 0.7.
constexpr int32_t SPEECH_TIME_ACTIVITY_Q8 = 179;

// Input conditioning of the new frame: the pitch-adaptive high-pass into the
// weighted-frame buffer, then the band-transition low-pass into the analysis
// buffer at the newest position (5 ms ahead of the current frame).
void condition_input(EncoderState& state, EncoderFrameControl& control, const int16_t* frame, int16_t* weighted) {
    InputConditioningState& cond = state.conditioning;
    const int32_t f = state.config.internal_rate_khz;
    const int32_t frame_length = state.config.frame_length;
    const HighPassFrameInfo highpass_info{state.history.prev_signal_type, state.history.prev_lag, f,
                                          state.history.activity_q8, control.band_quality_q15[0]};
    control.highpass_cutoff_hz =
        adaptive_high_pass(HighPassInput{highpass_info, frame, frame_length}, cond.highpass, weighted);
    int16_t* newest = state.frames.analysis_buffer.data() + frame_length + 5 * f;
    transition_lowpass(cond.lp_transition, newest, weighted, frame_length);
}

// After the frame is coded: the newest frame_length + 5 ms of the analysis
// buffer become the previous frame and look-ahead, and the frame becomes the
// previous frame of the next.
void advance_frame_history(EncoderState& state, const EncoderFrameControl& control) {
    const int32_t frame_length = state.config.frame_length;
    const int32_t keep = frame_length + 5 * state.config.internal_rate_khz;
    std::copy_n(state.frames.analysis_buffer.begin() + frame_length, keep, state.frames.analysis_buffer.begin());
    state.history.prev_signal_type = control.indices.signal_type;
    state.history.prev_lag = control.pitch_lags[SUBFRAMES_PER_FRAME - 1];
    state.history.after_reset = 0;
}

}  // namespace

void quantize_frame(const EncoderConfig& config, EncoderFrameControl& control, ShapingQuantizerState& quantizer,
                    const int16_t* weighted, int8_t* pulses) {
    if (config.decision_survivors > 1 || config.warping_q16 > 0) {
        delayed_decision_quantize(config, control, quantizer, weighted, pulses);
    } else {
        shaping_quantize(config, control, quantizer, weighted, pulses);
    }
}

int32_t finish_frame(EncoderState& state, const EncoderFrameControl& control, const RedundantCopy& copy,
                     uint8_t* output, int16_t& n_bytes) {
    PacketOutput out{output, n_bytes};
    const int32_t status =
        code_frame_into_packet(PacketInput{packet_syntax(state), control.indices, copy}, state.packet, out);
    n_bytes = out.n_bytes;
    advance_frame_history(state, control);
    update_channel_buffer(out.coded_bytes, state.settings.target_bit_rate, state.packet.bytes_in_packet,
                          state.rate_control);
    HighBandDetectorState& detector = state.conditioning.band_detector;
    if (state.history.activity_q8 > SPEECH_TIME_ACTIVITY_Q8) {
        detector.speech_time_ms = add_sat32(detector.speech_time_ms, 20);
    }
    return status;
}

int32_t encode_frame(EncoderState& state, const int16_t* frame, uint8_t* output, int16_t& n_bytes) {
    EncoderFrameControl control;
    const int32_t frame_length = state.config.frame_length;

    control.indices.seed = state.history.frame_counter & 3;
    state.history.frame_counter += 1;

    VadResult voice{};
    const int32_t result = vad_detect(VadInput{frame, frame_length}, state.vad, voice);
    state.history.activity_q8 = voice.activity_q8;
    control.band_quality_q15 = voice.band_quality_q15;
    control.spectral_tilt_q15 = voice.spectral_tilt_q15;

    // The weighted frame first holds the high-passed input, then the prefilter output.
    std::array<int16_t, MAX_FRAME_LENGTH> weighted{};
    condition_input(state, control, frame, weighted.data());

    // Aligned with the analysis buffer from the start of the previous frame.
    std::array<int16_t, PITCH_RESIDUAL_MAX_LENGTH> pitch_residual{};
    const int16_t* current = state.frames.analysis_buffer.data() + frame_length;
    analyze_pitch(pitch_analysis_input(state, current), state.pitch, control, pitch_residual.data());
    analyze_noise_shape(noise_shape_input(state, pitch_residual.data() + frame_length, current), state.shape_state,
                        control);
    prefilter(prefilter_input(state, control, current), state.prefilter_state, weighted.data());
    estimate_predictors(predictor_input(state, current, pitch_residual.data()), state.predictor_state, control);
    adjust_gains(gain_input(state), state.gain_state, control);

    RedundantCopy copy;
    encode_frame_redundant(redundancy_input(state, control, weighted.data()), state.redundancy, copy);
    control.redundancy_usage = copy.packet.usage;
    control.indices.seed = copy.seed;

    quantize_frame(state.config, control, state.quantizer, weighted.data(), state.packet.pulses.data());

    update_voice_activity(state.history.activity_q8, state.dtx);
    const int32_t status = finish_frame(state, control, copy, output, n_bytes);
    return status != 0 ? status : result;
}

}  // namespace brindle
