// Stage inputs from the encoder state.
#include "codec/encoder/stage_inputs.h"

namespace brindle {

// Gathers what the pitch, noise-shaping, prefilter, prediction, gain and redundant-coding stages
// read into one record per stage. Nothing is computed here: values are taken from the const
// encoder state as it stands at the call, so a record must be built after the updates its stage
// depends on. Sample pointers are passed through without copying the samples, so the buffers must
// stay alive and unchanged while a record is in use.
PitchAnalysisInput pitch_analysis_input(const EncoderState& state, const int16_t* frame) {
    const EncoderConfig& config = state.config;
    PitchAnalysisInput in;
    in.rate_khz = config.internal_rate_khz;
    in.frame_length = config.frame_length;
    in.pitch_lookahead = config.pitch_lookahead;
    in.lpc_window_length = state.config.pitch_lpc_window_length;
    in.whitening_order = config.pitch_whitening_order;
    in.complexity = config.pitch_complexity;
    in.threshold_q16 = config.pitch_threshold_q16;
    // History must still describe the preceding frame at this point; once it has moved on,
    // prev_lag would be the current frame's own lag.
    in.prev_signal_type = state.history.prev_signal_type;
    in.prev_lag = state.history.prev_lag;
    in.activity_q8 = state.history.activity_q8;
    // The pointer must lie inside a longer buffer: with frame_length 480 the readable range begins
    // at frame[-480].
    in.frame = frame;
    return in;
}

NoiseShapeInput noise_shape_input(const EncoderState& state, const int16_t* pitch_residual, const int16_t* frame) {
    const EncoderConfig& config = state.config;
    NoiseShapeInput in;
    in.rate_khz = config.internal_rate_khz;
    in.subframe_length = config.subframe_length;
    in.shaping_order = config.shaping_order;
    in.shape_window_length = config.shape_window_length;
    in.shape_lookahead = config.shape_lookahead;
    in.warping_q16 = config.warping_q16;
    in.target_snr_db_q7 = config.target_snr_db_q7;
    in.redundancy_snr_comp_q8 = config.redundancy_snr_comp_q8;
    in.channel_buffer_ms = state.rate_control.channel_buffer_ms;
    in.activity_q8 = state.history.activity_q8;
    // Read from the state rather than the configuration, so this frame's pitch results must
    // already be stored there.
    in.pitch_correlation_q15 = state.pitch.pitch_correlation_q15;
    in.pitch_residual = pitch_residual;
    in.frame = frame;
    return in;
}

PrefilterInput prefilter_input(const EncoderState& state, const EncoderFrameControl& control, const int16_t* frame) {
    // The values bind by position, so their order must follow the fields of PrefilterInput.
    return PrefilterInput{control, state.config.subframe_length, state.config.shaping_order, state.config.warping_q16,
                          frame};
}

PredictorInput predictor_input(const EncoderState& state, const int16_t* frame, const int16_t* pitch_residual) {
    const LtpScaleInput ltp_scale{state.packet.frames_in_packet, state.settings.packet_ms,
                                  state.settings.expected_loss_percent};
    return PredictorInput{state.config, state.history, frame, pitch_residual, ltp_scale};
}

GainInput gain_input(const EncoderState& state) {
    GainInput in;
    in.subframe_length = state.config.subframe_length;
    in.decision_survivors = state.config.decision_survivors;
    in.activity_q8 = state.history.activity_q8;
    // The frame count doubles as the flag: 0 is false, while 1 or more is true, so test it against
    // zero rather than comparing it with 1.
    in.conditional = state.packet.frames_in_packet;
    return in;
}

PacketSyntax packet_syntax(const EncoderState& state) {
    PacketSyntax syntax;
    syntax.rate_khz = state.config.internal_rate_khz;
    syntax.frame_length = state.config.frame_length;
    syntax.nlsf_codebooks = state.config.nlsf_codebooks;
    syntax.vad_flag = state.dtx.voice_active;
    syntax.packet_ms = state.settings.packet_ms;
    return syntax;
}

RedundancyInput redundancy_input(const EncoderState& state, const EncoderFrameControl& control,
                                 const int16_t* weighted) {
    // Binding is again positional. Since state is const here, the main coding's quantizer cannot
    // be advanced through this function, and the syntax record is built afresh from the same
    // state.
    return RedundancyInput{state.config,
                           control,
                           state.quantizer,
                           packet_syntax(state),
                           state.packet.frames_in_packet,
                           state.packet.prev_type_offset,
                           state.gain_state.prev_gain_index,
                           state.settings.target_bit_rate,
                           state.settings.expected_loss_percent,
                           state.history.activity_q8,
                           weighted};
}

}  // namespace brindle
