// Fuzz target of the public codec object's stream decoding: a voice message
// from the input through CreateBrindleCodec, Init, SetDecodeData and Decode,
// with the caller's thresholds from the input too. This is also what the
// brindle tool does with a file it reads.
//
// Input: an Init-rate selector (fuzz/caller_rate.h); a flags byte
//   bits 1-3  number of thresholds minus one
//   bit 0     a second object holds the shared codec open during the run
//   bit 4     the object is opened twice (and closed twice)
// then the thresholds, two bytes each (0xFF00 and up: negative), used in
// turn by the Decode calls; the rest is the stream.
//
// The shared codec is process-wide: every input opens it and closes it
// again, so the next input finds it freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/brindle_codec.h"
#include "fuzz/caller_rate.h"
#include "fuzz/fuzz_input.h"

namespace brindle::fuzz::codec_object {

// PCM of the largest record the reader accepts: five 20 ms frames at 48 kHz.
constexpr int32_t MAX_RECORD_PCM_BYTES = 9600;
constexpr int32_t MAX_DECODE_CALLS = 512;

int32_t read_threshold(FuzzInput& in) {
    const uint16_t v = in.u16();
    if (v >= 0xFF00u) return -static_cast<int32_t>(v & 0xFFu);
    return v & 0x7FFF;
}

int run(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t rate = read_caller_rate(in);
    const uint8_t flags = in.u8();
    std::vector<int32_t> thresholds(static_cast<size_t>(((flags >> 1) & 7) + 1));
    for (int32_t& t : thresholds) t = read_threshold(in);
    size_t stream_bytes = 0;
    const uint8_t* stream = in.take(in.remaining(), stream_bytes);

    IBrindleCodec* other = nullptr;
    if ((flags & 1u) != 0) {
        other = CreateBrindleCodec();
        other->Init(rate);
    }
    IBrindleCodec* codec = CreateBrindleCodec();
    const int32_t openings = (flags & 16u) != 0 ? 2 : 1;
    for (int32_t k = 0; k < openings; ++k) fuzz_check(codec->Init(rate) == 0, "Init did not return 0");

    // A copy of exactly its length, so that reads past the end are seen.
    std::vector<uint8_t> message(stream, stream + stream_bytes);
    codec->SetDecodeData(message.data(), static_cast<int32_t>(message.size()));

    for (int32_t call = 0; call < MAX_DECODE_CALLS; ++call) {
        const int32_t threshold = thresholds[static_cast<size_t>(call) % thresholds.size()];
        const int32_t room = (threshold > 0 ? threshold : 0) + MAX_RECORD_PCM_BYTES;
        auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
        int32_t bytes = threshold;
        const bool wrote = codec->Decode(&bytes, out.get());
        if (message.empty()) {
            fuzz_check(!wrote && bytes == threshold, "Decode without a stream changed the count");
            break;
        }
        fuzz_check(wrote == (bytes > 0), "Decode's result disagrees with its byte count");
        fuzz_check(bytes >= 0 && bytes <= room, "Decode wrote more than the threshold and one record");
        fuzz_check(bytes % 2 == 0, "Decode wrote half a sample");
        if (threshold <= 0) fuzz_check(bytes == 0, "Decode started a record at a threshold of 0 or less");
        if (!wrote && threshold > 0) break;
    }

    for (int32_t k = 0; k < openings; ++k) codec->Uninit();
    codec->Release();
    if (other != nullptr) {
        other->Uninit();
        other->Release();
    }
    return 0;
}

}  // namespace brindle::fuzz::codec_object

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return brindle::fuzz::codec_object::run(data, size);
}
