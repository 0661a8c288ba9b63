// The codec object: the carry-over between Encode calls, the stored stream
// with its read position, and the walk over its records. All coding goes
// through the shared codec.
#include "api/brindle_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "api/shared_codec.h"
#include "api/voice_message_stream.h"

namespace brindle {

namespace {

// PCM bytes are copied straight into the 16-bit exchange buffers.
static_assert(std::endian::native == std::endian::little, "PCM is little-endian on every target");

inline constexpr uint8_t CODEC_TYPE_SPEECH = 5;
inline constexpr uint8_t CODEC_TYPE_MIN = 1;
inline constexpr uint8_t CODEC_TYPE_MAX = 7;

// Bit rate and complexity that the object asks for at a given rate.
int32_t bit_rate_for(int32_t sample_rate) { return sample_rate == 8000 ? 8000 : 12500; }
int32_t complexity_for(int32_t sample_rate) { return sample_rate == 8000 ? 1 : 0; }

class BrindleCodec final : public IBrindleCodec {
public:
    int32_t Init(int32_t sample_rate) override;
    void Uninit() override;
    void SetCodecType(uint8_t codec_type) override;
    bool Encode(const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes, int32_t sample_rate,
                int32_t chunk_factor) override;
    uint16_t GetFrameCount() override;
    void SetDecodeData(const uint8_t* data, int32_t bytes) override;
    bool Decode(int32_t* inout_bytes, void* out) override;
    void Release() override;

private:
    uint8_t codec_type_ = CODEC_TYPE_SPEECH;
    uint16_t frame_count_ = 0;
    std::vector<uint8_t> carry_over_;  // PCM of an incomplete chunk
    std::vector<uint8_t> stream_;      // the stored voice message
    int64_t read_pos_ = 0;             // offset of the next length field in stream_
};

int32_t BrindleCodec::Init(int32_t sample_rate) {
    if (codec_type_ == CODEC_TYPE_SPEECH) {
        shared_codec_open(sample_rate, bit_rate_for(sample_rate), complexity_for(sample_rate));
    }
    carry_over_.clear();
    frame_count_ = 0;
    return 0;
}

void BrindleCodec::Uninit() {
    if (codec_type_ == CODEC_TYPE_SPEECH) shared_codec_close();
    carry_over_.clear();
    stream_.clear();
    read_pos_ = 0;
    frame_count_ = 0;
}

void BrindleCodec::SetCodecType(uint8_t codec_type) {
    if (codec_type >= CODEC_TYPE_MIN && codec_type <= CODEC_TYPE_MAX) codec_type_ = codec_type;
}

bool BrindleCodec::Encode(const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes,
                          int32_t sample_rate, int32_t chunk_factor) {
    if (pcm == nullptr || pcm_bytes < 1 || out == nullptr || out_bytes == nullptr) return false;
    // A chunk of 0 bytes or less would never end the loop below, and one
    // larger than the encoder input buffer does not fit in it.
    const int64_t chunk64 = 2 * ((int64_t{sample_rate} * 20) / 1000) * int64_t{chunk_factor};
    if (chunk64 <= 0 || chunk64 > SHARED_ENCODER_INPUT_BYTES) return false;
    const auto chunk = static_cast<int32_t>(chunk64);

    SharedCodec& sc = shared_codec();
    auto* input = reinterpret_cast<uint8_t*>(sc.encoder_input.data());
    const auto* cursor = static_cast<const uint8_t*>(pcm);
    int32_t remaining = pcm_bytes;
    int32_t written = 0;
    frame_count_ = 0;
    *out_bytes = 0;

    while (static_cast<int64_t>(carry_over_.size()) + remaining >= chunk) {
        // Carried bytes first. A call with a smaller chunk than the one that
        // left them takes only what it needs and keeps the rest in order.
        const int32_t carried = std::min(static_cast<int32_t>(carry_over_.size()), chunk);
        if (carried > 0) {
            std::memcpy(input, carry_over_.data(), static_cast<size_t>(carried));
            carry_over_.erase(carry_over_.begin(), carry_over_.begin() + carried);
        }
        const int32_t fresh = chunk - carried;
        std::memcpy(input + carried, cursor, static_cast<size_t>(fresh));
        cursor += fresh;
        remaining -= fresh;

        const int32_t n = shared_codec_encode_frame();
        if (n > 0) {
            put_record_length(out + written, n);
            std::memcpy(out + written + RECORD_LENGTH_BYTES, sc.packet_buffer.data(), static_cast<size_t>(n));
            written += RECORD_LENGTH_BYTES + n;
            *out_bytes = written;
        }
        frame_count_ = static_cast<uint16_t>(frame_count_ + 1);
    }
    if (remaining > 0) carry_over_.insert(carry_over_.end(), cursor, cursor + remaining);
    return written > 0;
}

uint16_t BrindleCodec::GetFrameCount() { return frame_count_; }

void BrindleCodec::SetDecodeData(const uint8_t* data, int32_t bytes) {
    if (data == nullptr || bytes < 1) return;
    stream_.assign(data, data + bytes);
    read_pos_ = 0;
}

bool BrindleCodec::Decode(int32_t* inout_bytes, void* out) {
    if (stream_.empty() || inout_bytes == nullptr || out == nullptr) return false;

    SharedCodec& sc = shared_codec();
    auto* dest = static_cast<uint8_t*>(out);
    const int64_t threshold = *inout_bytes;
    const auto length = static_cast<int64_t>(stream_.size());
    int64_t written = 0;
    // The count goes back as 32 bits: never start a record whose PCM could
    // take it past that.
    constexpr int64_t written_limit = INT32_MAX - SHARED_PCM_SCRATCH_BYTES;

    while (read_pos_ < length && written < threshold && written <= written_limit) {
        sc.packet_scratch.fill(0);
        sc.pcm_scratch.fill(0);

        const int32_t n = get_record_length(stream_.data() + read_pos_, length - read_pos_);
        read_pos_ += RECORD_LENGTH_BYTES;
        // A truncated record, or a length no packet can have, ends the walk;
        // the read position stays just past the length field.
        if (n < 0 || n > SHARED_PACKET_SCRATCH_BYTES || read_pos_ + n > length) break;

        std::memcpy(sc.packet_scratch.data(), stream_.data() + read_pos_, static_cast<size_t>(n));
        read_pos_ += n;

        const int32_t samples = shared_codec_decode_packet(n);
        if (samples > 0) {
            std::memcpy(dest + written, sc.pcm_scratch.data(), 2 * static_cast<size_t>(samples));
            written += 2 * int64_t{samples};
        }
    }
    *inout_bytes = static_cast<int32_t>(written);
    return written > 0;
}

void BrindleCodec::Release() { delete this; }

}  // namespace

}  // namespace brindle

extern "C" BRINDLE_API IBrindleCodec* CreateBrindleCodec() { return new brindle::BrindleCodec(); }
