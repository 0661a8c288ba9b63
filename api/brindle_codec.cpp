// The codec object: the carry-over between Encode calls, the stored stream
// with its read position, and the walk over its records. All coding goes
// through the shared codec.
#include "api/brindle_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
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

// Rates at which an opening can serve either side: the decoder takes 8000
// to 48000 Hz, the encoder a few rates within that range.
inline constexpr int32_t OPENING_RATE_MIN_HZ = 8000;
inline constexpr int32_t OPENING_RATE_MAX_HZ = 48000;

// Bit rate and complexity that the object asks for at a given rate.
int32_t bit_rate_for(int32_t sample_rate) { return sample_rate == 8000 ? 8000 : 12500; }
int32_t complexity_for(int32_t sample_rate) { return sample_rate == 8000 ? 1 : 0; }

// Runs an operation so that no exception leaves the library: a host in C,
// or across the DLL boundary, could not catch it. Every allocation happens
// before an operation changes anything, so a failure leaves all as it was.
template <class Result, class Body>
Result without_exceptions(Result on_failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

class BrindleCodec final : public IBrindleCodec {
public:
    int32_t Init(int32_t sample_rate) noexcept override;
    void Uninit() noexcept override;
    void SetCodecType(uint8_t codec_type) noexcept override;
    bool Encode(const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes, int32_t sample_rate,
                int32_t chunk_factor) noexcept override;
    uint16_t GetFrameCount() noexcept override;
    void SetDecodeData(const uint8_t* data, int32_t bytes) noexcept override;
    bool Decode(int32_t* inout_bytes, void* out) noexcept override;
    void Release() noexcept override;

private:
    bool encode_locked(const uint8_t* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes, int32_t chunk);
    bool decode_locked(int32_t* inout_bytes, uint8_t* out);
    void give_back_opening();

    uint8_t codec_type_ = CODEC_TYPE_SPEECH;
    bool holds_opening_ = false;  // this object counts one use of the shared codec
    uint16_t frame_count_ = 0;
    std::vector<uint8_t> carry_over_;  // PCM of an incomplete chunk
    std::vector<uint8_t> stream_;      // the stored voice message
    int64_t read_pos_ = 0;             // offset of the next length field in stream_
};

// Call with the shared codec locked.
void BrindleCodec::give_back_opening() {
    if (!holds_opening_) return;
    shared_codec_close();
    holds_opening_ = false;
}

int32_t BrindleCodec::Init(int32_t sample_rate) noexcept {
    return without_exceptions(INIT_ERR_NO_MEMORY, [&] {
        // One opening per object: a second Init keeps the one it holds.
        if (codec_type_ == CODEC_TYPE_SPEECH && !holds_opening_) {
            if (sample_rate < OPENING_RATE_MIN_HZ || sample_rate > OPENING_RATE_MAX_HZ) return INIT_ERR_RATE;
            const auto lock = lock_shared_codec();
            if (shared_codec_open(sample_rate, bit_rate_for(sample_rate), complexity_for(sample_rate)) != 0) {
                return INIT_ERR_NO_MEMORY;
            }
            holds_opening_ = true;
        }
        carry_over_.clear();
        frame_count_ = 0;
        return int32_t{0};
    });
}

void BrindleCodec::Uninit() noexcept {
    without_exceptions(false, [&] {
        if (holds_opening_) {
            const auto lock = lock_shared_codec();
            give_back_opening();
        }
        carry_over_.clear();
        stream_.clear();
        read_pos_ = 0;
        frame_count_ = 0;
        return true;
    });
}

void BrindleCodec::SetCodecType(uint8_t codec_type) noexcept {
    if (codec_type >= CODEC_TYPE_MIN && codec_type <= CODEC_TYPE_MAX) codec_type_ = codec_type;
}

bool BrindleCodec::Encode(const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes, int32_t sample_rate,
                          int32_t chunk_factor) noexcept {
    if (pcm == nullptr || pcm_bytes < 1 || out == nullptr || out_bytes == nullptr) return false;
    // Only a positive rate and factor mean anything (two negatives would
    // give a chunk of plausible size). A chunk of 0 bytes would never end
    // the loop, and one larger than the encoder input buffer does not fit.
    if (sample_rate < 1 || chunk_factor < 1) return false;
    const int64_t chunk64 = 2 * ((int64_t{sample_rate} * 20) / 1000) * int64_t{chunk_factor};
    if (chunk64 <= 0 || chunk64 > SHARED_ENCODER_INPUT_BYTES) return false;
    const auto chunk = static_cast<int32_t>(chunk64);

    return without_exceptions(false, [&] {
        // The carry-over left at the end is all the memory the call needs:
        // get it before anything changes.
        const int64_t total = static_cast<int64_t>(carry_over_.size()) + pcm_bytes;
        carry_over_.reserve(static_cast<size_t>(total % chunk));
        const auto lock = lock_shared_codec();
        return encode_locked(static_cast<const uint8_t*>(pcm), pcm_bytes, out, out_bytes, chunk);
    });
}

bool BrindleCodec::encode_locked(const uint8_t* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes,
                                 int32_t chunk) {
    SharedCodec& sc = shared_codec();
    auto* input = reinterpret_cast<uint8_t*>(sc.encoder_input.data());
    const uint8_t* cursor = pcm;
    int32_t remaining = pcm_bytes;
    int32_t written = 0;
    frame_count_ = 0;
    *out_bytes = 0;
    // The encoder takes a whole frame at the opening's rate; a shorter chunk
    // is followed by silence, never by what an earlier chunk or message left
    // in the buffer. The chunks below fill only the first chunk bytes.
    const int32_t frame_bytes = std::clamp(2 * sc.frame_samples, 0, SHARED_ENCODER_INPUT_BYTES);
    if (chunk < frame_bytes) std::memset(input + chunk, 0, static_cast<size_t>(frame_bytes - chunk));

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
    // Fits in the capacity reserved by Encode: no allocation here.
    if (remaining > 0) carry_over_.insert(carry_over_.end(), cursor, cursor + remaining);
    return written > 0;
}

uint16_t BrindleCodec::GetFrameCount() noexcept { return frame_count_; }

void BrindleCodec::SetDecodeData(const uint8_t* data, int32_t bytes) noexcept {
    if (data == nullptr || bytes < 1) return;
    without_exceptions(false, [&] {
        // Copied aside first: without the memory the old stream stays.
        std::vector<uint8_t> copy(data, data + bytes);
        stream_.swap(copy);
        read_pos_ = 0;
        return true;
    });
}

bool BrindleCodec::Decode(int32_t* inout_bytes, void* out) noexcept {
    if (stream_.empty() || inout_bytes == nullptr || out == nullptr) return false;
    return without_exceptions(false, [&] {
        const auto lock = lock_shared_codec();
        return decode_locked(inout_bytes, static_cast<uint8_t*>(out));
    });
}

bool BrindleCodec::decode_locked(int32_t* inout_bytes, uint8_t* dest) {
    SharedCodec& sc = shared_codec();
    const int64_t threshold = *inout_bytes;
    const auto length = static_cast<int64_t>(stream_.size());
    int64_t written = 0;
    // The count goes back as 32 bits: never start a record whose PCM could
    // take it past that.
    constexpr int64_t written_limit = INT32_MAX - SHARED_PCM_SCRATCH_BYTES;

    while (read_pos_ < length && written < threshold && written <= written_limit) {
        // The scratch buffers are not cleared per record: the decoder reads
        // only the n payload bytes given (bytes beyond them read as zero
        // inside the range decoder), and only the samples it reports are
        // copied out.
        const int32_t n = get_record_length(stream_.data() + read_pos_, length - read_pos_);
        // A truncated record, or a length no packet can have, ends the walk
        // for good: the framing after it cannot be trusted, so the read
        // position goes to the end and later calls find nothing more.
        if (n < 0 || n > SHARED_PACKET_SCRATCH_BYTES || read_pos_ + RECORD_LENGTH_BYTES + n > length) {
            read_pos_ = length;
            break;
        }
        read_pos_ += RECORD_LENGTH_BYTES;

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

void BrindleCodec::Release() noexcept {
    // A host that forgot Uninit still gives back the object's opening.
    if (holds_opening_) {
        without_exceptions(false, [&] {
            const auto lock = lock_shared_codec();
            give_back_opening();
            return true;
        });
    }
    delete this;
}

}  // namespace

}  // namespace brindle

extern "C" BRINDLE_API IBrindleCodec* CreateBrindleCodec() {
    // A null result, never an exception, when there is no memory.
    return new (std::nothrow) brindle::BrindleCodec();
}
