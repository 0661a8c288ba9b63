/*
 * Walks the entropy-coded indices of a packet from frame to frame and turns the gain and lag
 * indices into usable values.
 */
#include "tools/brindle/frame_details.h"

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/entropy/range_coder.h"

namespace brindle::cli {

bool read_packet_frames(const uint8_t* packet, int32_t bytes, int32_t& prev_gain_index,
                        std::vector<FrameDetail>& frames) {
    frames.clear();
    if (bytes <= 0) return false;
    RangeCoderState rc;
    range_decoder_start(rc, packet, bytes);
    FrameDecodeContext ctx;
    std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
    for (int32_t k = 0; k < MAX_FRAMES_PER_PACKET; ++k) {
        FrameIndices indices;
        FrameEnd end;
        if (decode_frame_indices(rc, ctx, indices, pulses.data(), end) != 0) return false;
        FrameDetail d;
        d.rate_khz = ctx.rate_khz;
        d.signal_type = indices.signal_type;
        d.vad = end.vad_flag;
        SubframeGains gains{};
        // The last argument is 0 for a packet's first frame and 1 for those after it.
        dequantize_gains(indices.gain_indices, gains, prev_gain_index, ctx.first_frame != 0 ? 0 : 1);
        d.gains_q16 = gains;
        // The index counts from a shortest lag of 2 ms: at 16 kHz, index 100 means 100 + 32 = 132
        // samples.
        d.lag = indices.signal_type == SIGNAL_TYPE_VOICED ? indices.lag_index + 2 * ctx.rate_khz : 0;
        frames.push_back(d);
        // Reaching the frame limit without this terminator also counts as success.
        if (end.terminator != TERMINATOR_MORE) return true;
        ctx.first_frame = 0;
    }
    return true;
}

}  // namespace brindle::cli
