// What a packet says about itself, read with the range decoder alone (no
// synthesis): its internal rate and how many frames it holds.
#include <array>

#include "api/brindle/brindle.h"
#include "codec/entropy/frame_indices.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"

extern "C" int brindle_packet_info(const uint8_t* packet, int32_t bytes, BrindlePacketInfo* info) {
    if (packet == nullptr || info == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if (bytes < 0) return BRINDLE_ERR_BAD_LENGTH;
    if (bytes == 0 || bytes > BRINDLE_MAX_PACKET_BYTES) return BRINDLE_ERR_DAMAGED_STREAM;

    brindle::RangeCoderState rc{};
    brindle::range_decoder_start(rc, packet, bytes);
    brindle::FrameDecodeContext ctx;
    brindle::FrameIndices indices;
    std::array<int32_t, brindle::MAX_FRAME_LENGTH> pulses{};
    int32_t frames = 0;
    int32_t first_rate_khz = 0;
    // The frames follow each other in one range-coded stream while each ends
    // with "more" and bytes remain, as the decoder walks them (5 at most).
    for (;;) {
        ctx.first_frame = frames == 0 ? 1 : 0;
        brindle::FrameEnd end;
        if (brindle::decode_frame_indices(rc, ctx, indices, pulses.data(), end) != 0) {
            return BRINDLE_ERR_DAMAGED_STREAM;
        }
        if (frames == 0) first_rate_khz = ctx.rate_khz;
        ++frames;
        if (!(end.bytes_left > 0 && end.terminator == brindle::TERMINATOR_MORE &&
              frames < BRINDLE_MAX_FRAMES_PER_PACKET)) {
            break;
        }
    }
    info->frames = frames;
    info->internal_rate = first_rate_khz * 1000;
    return BRINDLE_OK;
}
