// Settings record of the encoder's packet API and its status codes.
//
// encode_packet reads the record on every call and applies it once per
// collected frame; encoder_query writes the current settings back into it.
#pragma once

#include <cstdint>

namespace brindle {

// Statuses of the encoder (0 is success, every failure negative). Every
// status is one of the codes below, never a sum: of several bad settings the
// last one checked is reported, and a converter failure during a call is
// reported in place of the status of the frames it fed.
inline constexpr int32_t ENC_ERR_INPUT_LENGTH = -1;   // negative, not whole 10 ms blocks, or over one packet
inline constexpr int32_t ENC_ERR_SAMPLE_RATE = -2;    // API rate or maximum internal rate not supported
inline constexpr int32_t ENC_ERR_PACKET_SIZE = -3;    // packet duration not 20, 40, 60, 80 or 100 ms
inline constexpr int32_t ENC_ERR_PAYLOAD_SPACE = -4;  // completed packet larger than the caller's room
inline constexpr int32_t ENC_ERR_LOSS_RATE = -5;      // expected loss outside 0..100
inline constexpr int32_t ENC_ERR_COMPLEXITY = -6;     // complexity outside 0..2
inline constexpr int32_t ENC_ERR_INBAND_FEC = -7;     // redundancy switch not 0 or 1
inline constexpr int32_t ENC_ERR_DTX = -8;            // DTX switch not 0 or 1
inline constexpr int32_t ENC_ERR_INTERNAL = -9;       // range coder error while coding the frame
// The input rate converter refused to set up or run (reported once per call,
// in place of the frame's status). Kept apart from the codes above and from
// the converter's own codes.
inline constexpr int32_t ENC_ERR_RESAMPLER = -20;

// Eight 32-bit fields; their order is part of the shared codec's layout.
struct EncoderControl {
    int32_t caller_rate_hz = 0;         // API rate of the PCM, Hz
    int32_t internal_rate_cap_hz = 0;   // highest internal rate allowed, Hz (8000, 12000, 16000, 24000)
    int32_t packet_samples = 0;         // samples per packet at the API rate
    int32_t target_bit_rate = 0;        // bit/s; clamped to 5000..100000 when applied
    int32_t expected_loss_percent = 0;  // 0..100
    int32_t complexity = 0;             // 0, 1 or 2
    int32_t redundancy_switch = 0;      // in-band FEC, 0 or 1
    int32_t dtx_switch = 0;             // discontinuous transmission, 0 or 1
};

}  // namespace brindle
