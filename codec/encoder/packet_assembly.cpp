// Packet assembly: frame symbols, terminators, appended redundancy, DTX and
// channel-buffer bookkeeping.
#include "codec/encoder/packet_assembly.h"

#include <algorithm>

#include "codec/dsp/index_cast.h"
#include "codec/encoder/encoder_control.h"

namespace brindle {

void update_voice_activity(int32_t activity_q8, DtxState& dtx) {
    if (activity_q8 < DTX_ACTIVITY_THRESHOLD_Q8) {
        dtx.voice_active = 0;
        dtx.silent_frames += 1;
        if (dtx.silent_frames > DTX_SILENT_FRAMES_START) dtx.in_dtx = 1;
        if (dtx.silent_frames > DTX_SILENT_FRAMES_RESEND) {
            dtx.silent_frames = DTX_SILENT_FRAMES_START;
            dtx.in_dtx = 0;
        }
    } else {
        dtx.silent_frames = 0;
        dtx.voice_active = 1;
        dtx.in_dtx = 0;
    }
}

int32_t choose_terminator(const PacketAssemblyState& state, int32_t& entry) {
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

FrameSyntaxContext frame_syntax_context(const PacketSyntax& syntax, int32_t frames_in_packet,
                                        int32_t prev_type_offset) {
    FrameSyntaxContext ctx;
    ctx.first_frame = frames_in_packet == 0 ? 1 : 0;
    ctx.rate_khz = syntax.rate_khz;
    ctx.prev_type_offset = prev_type_offset;
    ctx.nlsf_voiced = syntax.nlsf_codebooks[SIGNAL_TYPE_VOICED];
    ctx.nlsf_unvoiced = syntax.nlsf_codebooks[SIGNAL_TYPE_UNVOICED];
    ctx.frame_length = syntax.frame_length;
    ctx.vad_flag = syntax.vad_flag;
    return ctx;
}

namespace {

// Writes the frame's symbols into the packet's range coder.
void write_frame_symbols(const PacketInput& in, PacketAssemblyState& state) {
    if (state.frames_in_packet == 0) {
        range_encoder_reset(state.range_enc);
        state.bytes_in_packet = 0;
    }
    FrameSyntaxContext ctx = frame_syntax_context(in.syntax, state.frames_in_packet, state.prev_type_offset);
    encode_frame_parameters(state.range_enc, in.indices, state.pulses.data(), ctx);
    state.prev_type_offset = ctx.prev_type_offset;
    state.frames_in_packet = state.range_enc.error != 0 ? 0 : state.frames_in_packet + 1;
}

// Closes the packet after its last frame: terminator, flush, the redundant
// copy of an earlier packet appended when it fits, and this frame's
// redundant copy kept for a later packet. Returns 0, or ENC_ERR_PAYLOAD_SPACE
// (out.n_bytes 0, coded_bytes 0) when the packet does not fit the room.
int32_t close_packet(const RedundantPacket& copy, PacketAssemblyState& state, PacketOutput& out) {
    int32_t n = 0;
    int32_t entry = 0;
    const int32_t terminator = choose_terminator(state, entry);
    encode_frame_terminator(state.range_enc, terminator);
    range_coded_length(state.range_enc, n);
    const int32_t room = out.n_bytes;
    state.frames_in_packet = 0;
    if (room < n) {
        // The packet is lost; the redundancy pipeline does not advance.
        out.n_bytes = 0;
        out.coded_bytes = 0;
        return ENC_ERR_PAYLOAD_SPACE;
    }
    range_encoder_flush(state.range_enc);
    std::copy_n(state.range_enc.data.begin(), n, out.data);
    const RedundantPacket& previous = state.redundancy_buffer[ix(entry)];
    if ((terminator == TERMINATOR_LAST_FEC1 || terminator == TERMINATOR_LAST_FEC2) && room >= n + previous.n_bytes) {
        std::copy_n(previous.payload.begin(), previous.n_bytes, out.data + n);
        n += previous.n_bytes;
    }
    out.n_bytes = static_cast<int16_t>(n);
    out.coded_bytes = n;

    RedundantPacket& own = state.redundancy_buffer[ix(state.redundancy_oldest)];
    std::copy_n(copy.payload.begin(), copy.n_bytes, own.payload.begin());
    own.n_bytes = copy.n_bytes;
    own.usage = copy.usage;
    state.redundancy_oldest = 1 - state.redundancy_oldest;
    return 0;
}

}  // namespace

int32_t code_frame_into_packet(const PacketInput& in, PacketAssemblyState& state, PacketOutput& out) {
    write_frame_symbols(in, state);
    int32_t status = 0;
    if (state.frames_in_packet * 20 >= in.syntax.packet_ms) {
        status = close_packet(in.copy.packet, state, out);
    } else {
        out.n_bytes = 0;
        encode_frame_terminator(state.range_enc, TERMINATOR_MORE);
        range_coded_length(state.range_enc, out.coded_bytes);
    }
    if (state.range_enc.error != 0) status = ENC_ERR_INTERNAL;
    return status;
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
void update_channel_buffer(int32_t coded_bytes, int32_t target_bit_rate, int32_t& bytes_in_packet,
                           RateControlState& rate) {
    const int32_t coded = (coded_bytes - bytes_in_packet) * 8000 + rate.channel_buffer_rest;
    rate.channel_buffer_rest = coded % target_bit_rate;
    rate.channel_buffer_ms += coded / target_bit_rate - 20;
    rate.channel_buffer_ms = std::clamp(rate.channel_buffer_ms, -CHANNEL_BUFFER_CREDIT_MS, int32_t{100});
    bytes_in_packet = coded_bytes;
}

}  // namespace brindle
