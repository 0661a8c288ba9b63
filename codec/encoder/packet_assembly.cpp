// Packet assembly: frame symbols, terminators, appended redundancy, DTX and
// channel-buffer bookkeeping.
#include "codec/encoder/packet_assembly.h"

#include <algorithm>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/encoder/encoder_control.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"

namespace brindle {

void update_voice_activity(EncoderState& state) {
    if (state.activity_q8 < DTX_ACTIVITY_THRESHOLD_Q8) {
        state.voice_active = 0;
        state.silent_frames += 1;
        if (state.silent_frames > DTX_SILENT_FRAMES_START) state.in_dtx = 1;
        if (state.silent_frames > DTX_SILENT_FRAMES_RESEND) {
            state.silent_frames = DTX_SILENT_FRAMES_START;
            state.in_dtx = 0;
        }
    } else {
        state.silent_frames = 0;
        state.voice_active = 1;
        state.in_dtx = 0;
    }
}

int32_t choose_terminator(const EncoderState& state, int32_t& entry) {
    const int32_t oldest = state.redundancy_oldest;
    entry = 1 - oldest;
    int32_t terminator = TERMINATOR_LAST;
    if (state.redundancy_buffer[ix(entry)].usage == REDUNDANCY_NEXT_PACKET) {
        terminator = TERMINATOR_LAST_FEC1;
    }
    if (state.redundancy_buffer[ix(oldest)].usage == REDUNDANCY_SECOND_NEXT) {
        terminator = TERMINATOR_LAST_FEC2;
        entry = oldest;
    }
    return terminator;
}

FrameSyntaxContext frame_syntax_context(const EncoderState& state) {
    FrameSyntaxContext ctx;
    ctx.first_frame = state.frames_in_packet == 0 ? 1 : 0;
    ctx.rate_khz = state.config.internal_rate_khz;
    ctx.prev_type_offset = state.prev_type_offset;
    ctx.nlsf_voiced = state.config.nlsf_codebooks[SIGNAL_TYPE_VOICED];
    ctx.nlsf_unvoiced = state.config.nlsf_codebooks[SIGNAL_TYPE_UNVOICED];
    ctx.frame_length = state.config.frame_length;
    ctx.vad_flag = state.voice_active;
    return ctx;
}

namespace {

// Writes the frame's symbols into the packet's range coder and moves the
// analysis buffer and the previous-frame context on.
void write_frame_symbols(EncoderState& state, const EncoderFrameControl& control) {
    const int32_t f = state.config.internal_rate_khz;
    if (state.frames_in_packet == 0) {
        range_encoder_reset(state.range_enc);
        state.bytes_in_packet = 0;
    }
    FrameSyntaxContext ctx = frame_syntax_context(state);
    encode_frame_parameters(state.range_enc, control.indices, state.pulses.data(), ctx);
    state.prev_type_offset = ctx.prev_type_offset;

    // The newest frame_length + 5 ms become the previous frame and look-ahead.
    const int32_t keep = state.config.frame_length + 5 * f;
    std::copy_n(state.analysis_buffer.begin() + state.config.frame_length, keep, state.analysis_buffer.begin());

    state.prev_signal_type = control.indices.signal_type;
    state.prev_lag = control.pitch_lags[SUBFRAMES_PER_FRAME - 1];
    state.after_reset = 0;
    state.frames_in_packet = state.range_enc.error != 0 ? 0 : state.frames_in_packet + 1;
}

// Closes the packet after its last frame: terminator, flush, the redundant
// copy of an earlier packet appended when it fits, and this frame's
// redundant copy kept for a later packet. Returns the packet length, or 0
// (with ENC_ERR_PAYLOAD_SPACE in result) when it does not fit the room.
int32_t close_packet(EncoderState& state, const EncoderFrameControl& control, const uint8_t* redundant_payload,
                      int32_t redundant_bytes, uint8_t* output, int16_t& n_bytes, int32_t& result) {
    int32_t n = 0;
    int32_t entry = 0;
    const int32_t terminator = choose_terminator(state, entry);
    encode_frame_terminator(state.range_enc, terminator);
    range_coded_length(state.range_enc, n);
    const int32_t room = n_bytes;
    state.frames_in_packet = 0;
    if (room < n) {
        // The packet is lost; the redundancy pipeline does not advance.
        n_bytes = 0;
        result = ENC_ERR_PAYLOAD_SPACE;
        return 0;
    }
    range_encoder_flush(state.range_enc);
    std::copy_n(state.range_enc.data.begin(), n, output);
    const RedundantPacket& previous = state.redundancy_buffer[ix(entry)];
    if ((terminator == TERMINATOR_LAST_FEC1 || terminator == TERMINATOR_LAST_FEC2) && room >= n + previous.n_bytes) {
        std::copy_n(previous.payload.begin(), previous.n_bytes, output + n);
        n += previous.n_bytes;
    }
    n_bytes = static_cast<int16_t>(n);

    RedundantPacket& own = state.redundancy_buffer[ix(state.redundancy_oldest)];
    std::copy_n(redundant_payload, redundant_bytes, own.payload.begin());
    own.n_bytes = redundant_bytes;
    own.usage = control.redundancy_usage;
    state.redundancy_oldest = 1 - state.redundancy_oldest;
    return n;
}

// Channel-buffer model: how far the coded bytes run ahead of the target rate
// (positive, the noise shaping lowers the frame SNR) or behind it (negative,
// down to CHANNEL_BUFFER_CREDIT_MS: the frames that follow may spend the
// saved bits, up to 5 dB more SNR). Without the credit side an encoder that
// needs fewer bits than the SNR table assumes stays below the target rate
// for good (8 kHz speech at 8000 bit/s came out near 7000 bit/s), and speech
// with pauses far below it. The part of a millisecond that the division
// leaves is carried to the next frame: truncating it every frame undercounted
// by about half a millisecond per frame and let 12500 bit/s run 2 to 3 %
// over its target.
void update_channel_buffer(EncoderState& state, int32_t coded_bytes) {
    const int32_t coded = (coded_bytes - state.bytes_in_packet) * 8000 + state.channel_buffer_rest;
    state.channel_buffer_rest = coded % state.target_bit_rate;
    state.channel_buffer_ms += coded / state.target_bit_rate - 20;
    state.channel_buffer_ms = std::clamp(state.channel_buffer_ms, -CHANNEL_BUFFER_CREDIT_MS, int32_t{100});
    state.bytes_in_packet = coded_bytes;
}

}  // namespace

int32_t code_frame_into_packet(EncoderState& state, const EncoderFrameControl& control,
                               const uint8_t* redundant_payload, int32_t redundant_bytes, uint8_t* output,
                               int16_t& n_bytes, int32_t result) {
    write_frame_symbols(state, control);
    int32_t n = 0;
    if (state.frames_in_packet * 20 >= state.packet_ms) {
        n = close_packet(state, control, redundant_payload, redundant_bytes, output, n_bytes, result);
    } else {
        n_bytes = 0;
        encode_frame_terminator(state.range_enc, TERMINATOR_MORE);
        range_coded_length(state.range_enc, n);
    }
    if (state.range_enc.error != 0) result = ENC_ERR_INTERNAL;
    update_channel_buffer(state, n);
    if (state.activity_q8 > 179) state.band_detector.speech_time_ms = add_sat32(state.band_detector.speech_time_ms, 20);
    return result;
}

}  // namespace brindle
