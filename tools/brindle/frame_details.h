// What each frame of a packet carries, read with the codec's own frame
// syntax (the indices only; nothing is synthesised): the internal rate,
// signal type, voice activity, the four subframe gains and the pitch lag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brindle::cli {

struct FrameDetail {
    int32_t rate_khz = 0;
    int32_t signal_type = 1;  // 0 voiced, 1 unvoiced
    int32_t vad = 0;          // voice activity flag
    std::array<int32_t, 4> gains_q16{};
    int32_t lag = 0;  // pitch lag in samples at the internal rate (voiced), else 0
};

// Reads the frames of one packet. prev_gain_index carries the gain
// quantizer's state from packet to packet. Returns false when the packet
// cannot be read (the frames read before the fault are kept).
bool read_packet_frames(const uint8_t* packet, int32_t bytes, int32_t& prev_gain_index,
                        std::vector<FrameDetail>& frames);

}  // namespace brindle::cli
