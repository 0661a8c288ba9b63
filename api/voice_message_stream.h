// The voice-message stream: records of a 16-bit little-endian packet length
// followed by the packet, back to back, with no header or trailer.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t RECORD_LENGTH_BYTES = 2;
// Writers emit payloads of 1 to 250 bytes; readers take any packet the
// decoder takes, up to 1024 bytes.
inline constexpr int32_t RECORD_MAX_WRITTEN_PAYLOAD = 250;
inline constexpr int32_t RECORD_MAX_PAYLOAD = 1024;

inline void put_record_length(uint8_t* at, int32_t n) {
    at[0] = static_cast<uint8_t>(n & 0xFF);
    at[1] = static_cast<uint8_t>((n >> 8) & 0xFF);
}

// The signed 16-bit length at `at`. With a single byte left (available 1)
// that byte is the low byte and the high byte reads as 0: nothing beyond
// the stream is read.
inline int32_t get_record_length(const uint8_t* at, int64_t available) {
    const int32_t low = at[0];
    const int32_t high = available >= 2 ? at[1] : 0;
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

struct StreamLayout {
    bool valid = false;        // the records tile the stream exactly
    int32_t records = 0;       // complete records before the first fault
    int64_t fault_offset = 0;  // offset of the first bad record (valid: the length)
};

// Walks the records of a stream: valid when every length is 1 to
// RECORD_MAX_PAYLOAD and the last record ends exactly at the end. An empty
// stream holds no records and is not valid.
inline StreamLayout check_stream_layout(const uint8_t* data, int64_t bytes) {
    StreamLayout layout;
    int64_t pos = 0;
    while (pos < bytes) {
        const int32_t n = get_record_length(data + pos, bytes - pos);
        if (n < 1 || n > RECORD_MAX_PAYLOAD || pos + RECORD_LENGTH_BYTES + n > bytes) {
            layout.fault_offset = pos;
            return layout;
        }
        pos += RECORD_LENGTH_BYTES + n;
        layout.records += 1;
    }
    layout.fault_offset = pos;
    layout.valid = layout.records > 0;
    return layout;
}

}  // namespace brindle
