// Settings and results exchanged with the decoder on every decode_packet call.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderControl {
    int32_t caller_rate_hz = 0;        // in: rate of the delivered PCM, 8000..48000
    int32_t output_frame_samples = 0;  // out: caller_rate_hz / 50
    int32_t packet_frame_count = 0;    // out: frames of the last completed packet
    int32_t frames_pending = 0;        // out: 1 while the current packet holds undecoded frames
    int32_t redundancy_offset = 0;     // out: 0, 1 or 2 packets back for redundant copies seen
};

}  // namespace brindle
