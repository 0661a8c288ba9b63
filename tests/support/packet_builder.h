// Builds coded packets from a description of their frames, for tests of the
// frame syntax and of the decoder: the same encoder-side syntax calls the
// frame encoder makes, without any signal analysis.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/frame_syntax.h"

namespace brindle::test {

struct PacketFrame {
    FrameIndices indices;        // rate_level is chosen by the pulse coder
    std::vector<int8_t> pulses;  // 20 * rate_khz values; empty: all zero
    int32_t vad_flag = 1;
    // -1: TERMINATOR_MORE before the last frame; after the last one
    // TERMINATOR_LAST, or TERMINATOR_LAST_FEC1 when redundant bytes follow.
    int32_t terminator = -1;
};

struct PacketDescription {
    int32_t rate_khz = 16;            // coded as internal_rate_index(rate_khz)
    std::vector<PacketFrame> frames;  // 1 to 5 frames
    std::vector<uint8_t> redundant;   // plain bytes after the range-coded part
    NlsfCodebookLookup nlsf_codebook = &brindle::nlsf_codebook;
};

struct BuiltPacket {
    std::vector<uint8_t> bytes;        // range-coded part, then the redundant bytes
    int32_t coded_bytes = 0;           // length of the range-coded part
    int32_t error = 0;                 // range encoder error; 0 when the packet fits
    std::vector<int32_t> rate_levels;  // pulse rate level chosen for each frame
    std::vector<int32_t> coded_bits;   // range_coded_length after each frame's terminator
    int32_t last_type_offset = 0;      // type/offset symbol of the last frame
};

BuiltPacket build_packet(const PacketDescription& packet);

}  // namespace brindle::test
