/*
 * Turns a list of frames into the bytes of one packet with a single range coder and a single
 * syntax context, both carried from frame to frame, so frames must be coded in order. Each frame's
 * parameters and pulses go in first, then its terminator; the flushed coder output is copied out
 * and the redundant bytes follow it. Bad descriptions throw, while a range coder error is returned
 * in the result.
 */
#include "support/packet_builder.h"

#include <stdexcept>

#include "codec/entropy/range_coder.h"
#include "codec/tables/frame_tables.h"

namespace brindle::test {

BuiltPacket build_packet(const PacketDescription& packet) {
    if (packet.nlsf_codebook == nullptr) throw std::invalid_argument("build_packet needs an NLSF codebook lookup");
    if (packet.frames.empty()) throw std::invalid_argument("build_packet needs at least one frame");

    // The coded rate decides order and frame length, as it will for the decoder.
    const int32_t rate_khz = internal_rate_khz[static_cast<size_t>(internal_rate_index(packet.rate_khz))];
    const int32_t order = rate_khz == 8 ? 10 : 16;
    const int32_t frame_length = 20 * rate_khz;

    RangeCoderState rc;
    range_encoder_reset(rc);
    BuiltPacket built;
    FrameSyntaxContext ctx;
    ctx.rate_khz = packet.rate_khz;
    ctx.frame_length = frame_length;
    ctx.nlsf_voiced = &packet.nlsf_codebook(order, SIGNAL_TYPE_VOICED);
    ctx.nlsf_unvoiced = &packet.nlsf_codebook(order, SIGNAL_TYPE_UNVOICED);

    // Stands in for empty pulses and sets the size others must match: 320 values at 16 kHz.
    const std::vector<int8_t> silence(static_cast<size_t>(frame_length), 0);
    for (size_t f = 0; f < packet.frames.size(); ++f) {
        const PacketFrame& frame = packet.frames[f];
        if (!frame.pulses.empty() && frame.pulses.size() != silence.size())
            throw std::invalid_argument("pulses must hold one frame");
        ctx.first_frame = f == 0 ? 1 : 0;
        ctx.vad_flag = frame.vad_flag;
        const int8_t* pulses = frame.pulses.empty() ? silence.data() : frame.pulses.data();
        built.rate_levels.push_back(encode_frame_parameters(rc, frame.indices, pulses, ctx));

        // A terminator of 0 or more is coded as given, even where it contradicts the frame's
        // position.
        int32_t terminator = frame.terminator;
        if (terminator < 0) {
            if (f + 1 < packet.frames.size())
                terminator = TERMINATOR_MORE;
            else
                terminator = packet.redundant.empty() ? TERMINATOR_LAST : TERMINATOR_LAST_FEC1;
        }
        encode_frame_terminator(rc, terminator);
        int32_t bytes = 0;
        built.coded_bits.push_back(range_coded_length(rc, bytes));
    }
    built.last_type_offset = ctx.prev_type_offset;

    range_coded_length(rc, built.coded_bytes);
    range_encoder_flush(rc);
    built.error = rc.error;
    // coded_bytes keeps the full length even when it exceeds the buffer; only the copy is capped,
    // so it never reads past rc.data.
    const int32_t stored = built.coded_bytes < RANGE_BUFFER_BYTES ? built.coded_bytes : RANGE_BUFFER_BYTES;
    built.bytes.assign(rc.data.begin(), rc.data.begin() + stored);
    built.bytes.insert(built.bytes.end(), packet.redundant.begin(), packet.redundant.end());
    return built;
}

}  // namespace brindle::test
