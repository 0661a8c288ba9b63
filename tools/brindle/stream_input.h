// Reading a voice-message stream: the bytes of a file or of standard input
// ("-") in blocks, and a walk over its records (a 16-bit little-endian
// length, then the packet) that stops where the framing breaks: a length
// that is negative or above the largest packet, or a record cut short.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "api/brindle/brindle.h"

namespace brindle::cli {

class ByteInput {
public:
    ByteInput() = default;
    ~ByteInput();
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // Returns false with the reason in error() (which names the input).
    bool open(const std::string& name);
    // Up to `capacity` bytes; 0 at the end; negative on a read error.
    int64_t read(uint8_t* data, int64_t capacity);
    // The file's size when it is a regular file, else negative.
    int64_t size() const { return size_; }
    const std::string& error() const { return error_; }
    const std::string& display_name() const { return display_; }
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }

private:
    int fd_ = -1;
    bool is_stdin_ = false;
    int64_t size_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string display_;
    std::string error_;
};

// Feeds bytes in any pieces; calls on_record for every complete record with
// its offset in the stream and its packet.
class RecordScanner {
public:
    using OnRecord = std::function<void(int64_t offset, const uint8_t* packet, int32_t bytes)>;

    // Returns false once the framing is broken (from then on it stays so).
    bool feed(const uint8_t* data, int64_t bytes, const OnRecord& on_record);
    // Declares the end. Returns false when the stream ended inside a record
    // or was broken before.
    bool finish();

    int64_t records() const { return records_; }
    int64_t offset() const { return offset_; }  // bytes taken so far
    // Offset of the first broken or cut-short record, -1 while none.
    int64_t damage_offset() const { return damage_; }

private:
    std::array<uint8_t, 2 + BRINDLE_MAX_PACKET_BYTES> record_{};
    int32_t have_ = 0;     // bytes of the current record gathered so far
    int32_t length_ = -1;  // its packet length once known
    int64_t start_ = 0;    // its offset
    int64_t offset_ = 0;
    int64_t records_ = 0;
    int64_t damage_ = -1;
};

}  // namespace brindle::cli
