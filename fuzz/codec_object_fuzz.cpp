// Fuzz target of the public codec object: sequences of all eight operations
// on two or three objects at once, decoded from the input, checked against a
// small model of what each object holds.
//
// Input: one byte whose bit 0 gives the number of objects (2 or 3), then
// operations, each an operation byte
//   bits 0-2  Init, Uninit, SetCodecType, Encode, GetFrameCount,
//             SetDecodeData, Decode, Release (Release creates a new object
//             in the same place)
//   bits 3-4  the object (modulo the number of objects)
//   bits 5-7  an argument selector, and these fields:
//   Init           a caller-rate selector (fuzz/caller_rate.h)
//   SetCodecType   the type byte
//   Encode         a length byte (16 bytes of PCM each), a rate selector;
//                  selector bits 5-6: 0 silence, 1 noise (one more byte: its
//                  amplitude), 2-3 raw PCM from the input; bit 7: a chunk
//                  factor byte follows (as int8), else 1
//   SetDecodeData  selector bit 5: the stream last encoded by any object;
//                  otherwise a length byte (2 bytes each) and the bytes
//   Decode         a threshold, two bytes (0xFF00 and up: negative, else
//                  the low 12 bits)
//
// Checks, besides the sanitizers:
//   - the shared codec's use count equals the number of objects holding an
//     opening, so it never goes negative or above the open objects;
//   - a Decode that returns false with a stream stored ends the walk: every
//     later Decode returns false with 0 until SetDecodeData; no more calls
//     return true than the stream has records before its first bad one;
//   - Decode never writes beyond the threshold plus one record's PCM (a
//     guard zone behind that room must stay untouched);
//   - Encode makes one record per chunk while the codec is open at a rate
//     the encoder takes, none while closed, and refused calls change
//     nothing; GetFrameCount counts the chunks;
//   - silence encoded by an encoder that has heard nothing but silence since
//     its first opening decodes silent.
//
// The shared codec is process-wide: every input ends with all objects
// released, so the next input finds it closed and in its state at load.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/brindle_codec.h"
#include "api/shared_codec.h"
#include "codec/decoder/decoder_api.h"
#include "fuzz/caller_rate.h"
#include "fuzz/fuzz_input.h"

namespace brindle::fuzz::codec_object {

constexpr int32_t MAX_OBJECTS = 3;
constexpr int32_t MAX_OPERATIONS = 32;
// Encoder calls per input: the encoder is the costly part.
constexpr int32_t CHUNK_BUDGET = 4;
// PCM of the largest record the reader accepts: five 20 ms frames at 48 kHz.
constexpr int32_t MAX_RECORD_PCM_BYTES = 9600;
constexpr int32_t MAX_THRESHOLD = 0x0FFF;  // a few records per call
constexpr int32_t GUARD_BYTES = 64;
constexpr uint8_t GUARD = 0xA5;
constexpr int32_t MAX_PCM_BYTES = 255 * 16;
constexpr int32_t RECORD_ROOM = 252;
// Quantised silence decodes to a sample or two of noise at most.
constexpr int32_t SILENCE_LIMIT = 64;

// What an object holds, as the host sees it.
struct ObjectModel {
    IBrindleCodec* codec = nullptr;
    bool holds = false;  // counts one use of the shared codec
    uint8_t type = 5;
    int64_t carry = 0;  // bytes of an incomplete chunk
    bool carry_has_sound = false;
    uint16_t frame_count = 0;
    std::vector<uint8_t> stream;  // as stored by SetDecodeData
    int32_t walkable = 0;         // records before the first bad one
    int32_t decodes_with_pcm = 0;
    bool walk_over = false;
};

// Buffers of the largest size any call needs, made once.
struct Buffers {
    std::vector<uint8_t> pcm = std::vector<uint8_t>(MAX_PCM_BYTES);
    std::vector<uint8_t> records = std::vector<uint8_t>(static_cast<size_t>(CHUNK_BUDGET) * RECORD_ROOM);
    std::vector<uint8_t> decoded =
        std::vector<uint8_t>(static_cast<size_t>(MAX_THRESHOLD + MAX_RECORD_PCM_BYTES + GUARD_BYTES));
    std::unique_ptr<DecoderState> check_decoder = std::make_unique<DecoderState>();
    std::vector<int16_t> check_output = std::vector<int16_t>(DECODER_OUTPUT_CAPACITY);
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

bool encodable_rate(int32_t hz) {
    for (const int32_t r : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
        if (hz == r) return true;
    }
    return false;
}

// Records the walk can take before the first it must stop at.
int32_t walkable_records(const std::vector<uint8_t>& s) {
    int32_t records = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const int32_t low = s[pos];
        const int32_t high = pos + 1 < s.size() ? s[pos + 1] : 0;
        const auto n = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
        if (n < 0 || n > 1024 || pos + 2 + static_cast<size_t>(n) > s.size()) break;
        pos += 2 + static_cast<size_t>(n);
        ++records;
    }
    return records;
}

class Run {
public:
    Run(const uint8_t* data, size_t size) : in_(data, size) {}

    void run() {
        count_ = 2u + (in_.u8() & 1u);
        for (size_t k = 0; k < count_; ++k) objects_[k].codec = create();
        for (int32_t op = 0; op < MAX_OPERATIONS && !in_.empty(); ++op) {
            const uint8_t b = in_.u8();
            ObjectModel& o = objects_[((b >> 3) & 3u) % count_];
            const uint8_t arg = static_cast<uint8_t>(b >> 5);
            switch (b & 7) {
                case 0: init(o); break;
                case 1: uninit(o); break;
                case 2: set_codec_type(o); break;
                case 3: encode(o, arg); break;
                case 4:
                    fuzz_check(o.codec->GetFrameCount() == o.frame_count, "GetFrameCount is not the chunk count");
                    break;
                case 5: set_decode_data(o, arg); break;
                case 6: decode(o); break;
                default: release(o); break;
            }
            check_use_count();
        }
        for (size_t k = 0; k < count_; ++k) objects_[k].codec->Release();
        fuzz_check(shared_codec().use_count == 0, "the shared codec stayed open after every object was released");
    }

private:
    static IBrindleCodec* create() {
        IBrindleCodec* c = CreateBrindleCodec();
        fuzz_check(c != nullptr, "CreateBrindleCodec returned null");
        return c;
    }

    int32_t holders() const {
        int32_t n = 0;
        for (size_t k = 0; k < count_; ++k) n += objects_[k].holds ? 1 : 0;
        return n;
    }

    void check_use_count() const {
        const int32_t uses = shared_codec().use_count;
        fuzz_check(uses >= 0, "the use count went negative");
        fuzz_check(uses == holders(), "the use count is not the number of objects holding an opening");
    }

    void init(ObjectModel& o) {
        const int32_t rate = read_caller_rate(in_);
        const bool was_closed = holders() == 0;
        const int32_t status = o.codec->Init(rate);
        if (o.type == 5 && !o.holds) {
            const bool servable = rate >= 8000 && rate <= 48000;
            fuzz_check(status == (servable ? 0 : IBrindleCodec::INIT_ERR_RATE), "Init's status is wrong");
            if (status != 0) return;  // refused: nothing changed
            o.holds = true;
            if (was_closed) {
                opening_rate_ = rate;
                only_silence_ = true;
            }
        } else {
            fuzz_check(status == 0, "Init that opens nothing did not return 0");
        }
        o.carry = 0;
        o.carry_has_sound = false;
        o.frame_count = 0;
    }

    static void forget_contents(ObjectModel& o) {
        o.carry = 0;
        o.carry_has_sound = false;
        o.frame_count = 0;
        o.stream.clear();
        o.walk_over = false;
        o.decodes_with_pcm = 0;
        o.walkable = 0;
    }

    static void uninit(ObjectModel& o) {
        o.codec->Uninit();
        o.holds = false;
        forget_contents(o);
    }

    void set_codec_type(ObjectModel& o) {
        const uint8_t t = in_.u8();
        o.codec->SetCodecType(t);
        if (t >= 1 && t <= 7) o.type = t;
    }

    void release(ObjectModel& o) {
        o.codec->Release();
        o = ObjectModel{};
        o.codec = create();
    }

    // Fills the PCM for one Encode call; returns whether it is all zeros.
    bool fill_pcm(uint8_t arg, int32_t bytes) {
        uint8_t* pcm = buffers().pcm.data();
        const uint32_t kind = arg & 3u;
        if (kind == 0) {
            std::memset(pcm, 0, static_cast<size_t>(bytes));
        } else if (kind == 1) {
            const int32_t amp = 1 + in_.u8();
            for (int32_t i = 0; i + 1 < bytes; i += 2) {
                noise_ = noise_ * 1664525u + 1013904223u;
                const auto v = static_cast<int16_t>((static_cast<int32_t>(noise_ >> 24) - 128) * amp);
                pcm[i] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
                pcm[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
            }
            if (bytes % 2 != 0) pcm[bytes - 1] = 0;
        } else {
            size_t taken = 0;
            const uint8_t* raw = in_.take(static_cast<size_t>(bytes), taken);
            std::memcpy(pcm, raw, taken);
            std::memset(pcm + taken, 0, static_cast<size_t>(bytes) - taken);
        }
        for (int32_t i = 0; i < bytes; ++i) {
            if (pcm[i] != 0) return false;
        }
        return true;
    }

    void encode(ObjectModel& o, uint8_t arg) {
        int32_t bytes = 16 * in_.u8();
        const int32_t rate = read_caller_rate(in_);
        const int32_t factor = (arg & 4u) != 0 ? static_cast<int8_t>(in_.u8()) : 1;
        const bool valid_args = bytes >= 1 && rate >= 1 && factor >= 1;
        const int64_t chunk = valid_args ? 2 * ((int64_t{rate} * 20) / 1000) * factor : 0;
        const bool valid = valid_args && chunk > 0 && chunk <= SHARED_ENCODER_INPUT_BYTES;
        if (valid) {
            // Keep the encoder calls within the budget.
            const int64_t room = (budget_ + 1) * chunk - 1 - o.carry;
            if (room < bytes) bytes = static_cast<int32_t>(room < 0 ? 0 : room);
            if (bytes < 1) return;
        }
        const bool silent = fill_pcm(arg, bytes > 0 ? bytes : 0);

        int32_t written = -7;
        const bool wrote =
            o.codec->Encode(buffers().pcm.data(), bytes, buffers().records.data(), &written, rate, factor);
        if (!valid) {
            fuzz_check(!wrote && written == -7, "a refused Encode wrote its count");
            fuzz_check(o.codec->GetFrameCount() == o.frame_count, "a refused Encode changed the frame count");
            return;
        }
        const int64_t total = o.carry + bytes;
        const auto chunks = static_cast<int32_t>(total / chunk);
        const bool heard_sound = !silent || o.carry_has_sound;
        o.carry = total % chunk;
        if (!silent) o.carry_has_sound = true;
        if (o.carry == 0) o.carry_has_sound = false;
        o.frame_count = static_cast<uint16_t>(chunks);
        budget_ -= chunks;
        fuzz_check(o.codec->GetFrameCount() == chunks, "Encode counted other chunks than it consumed");
        fuzz_check(wrote == (written > 0), "Encode's result disagrees with its byte count");

        const int32_t records = check_records(written);
        if (written > 0) last_written_ = written;
        const bool open = holders() > 0;
        if (!open) {
            fuzz_check(written == 0, "Encode wrote records while the codec was closed");
            return;
        }
        if (encodable_rate(opening_rate_)) fuzz_check(records == chunks, "a chunk gave no record");
        if (chunks > 0 && heard_sound) only_silence_ = false;
        if (only_silence_ && records > 0) check_silent(written);
    }

    // The records of one Encode tile its output; returns how many.
    int32_t check_records(int32_t written) const {
        const uint8_t* out = buffers().records.data();
        int32_t pos = 0;
        int32_t records = 0;
        while (pos < written) {
            fuzz_check(pos + 2 <= written, "half a length field");
            const int32_t n = out[pos] | (out[pos + 1] << 8);
            fuzz_check(n >= 1 && n <= 250, "a record length outside 1 to 250");
            pos += 2 + n;
            ++records;
        }
        fuzz_check(pos == written, "records do not tile the output");
        return records;
    }

    void check_silent(int32_t written) {
        Buffers& b = buffers();
        decoder_init(*b.check_decoder);
        DecoderControl control;
        control.caller_rate_hz = 16000;
        for (int32_t pos = 0; pos < written;) {
            const int32_t n = b.records[static_cast<size_t>(pos)] | (b.records[static_cast<size_t>(pos) + 1] << 8);
            int16_t samples = 0;
            decode_packet(*b.check_decoder, control, b.records.data() + pos + 2, n, b.check_output.data(), samples);
            for (int16_t i = 0; i < samples; ++i) {
                const int32_t v = b.check_output[static_cast<size_t>(i)];
                fuzz_check(v <= SILENCE_LIMIT && v >= -SILENCE_LIMIT, "encoded silence did not decode silent");
            }
            pos += 2 + n;
        }
    }

    void set_decode_data(ObjectModel& o, uint8_t arg) {
        std::vector<uint8_t> copy;
        if ((arg & 1u) != 0) {
            // The records the last Encode wrote, whoever made them.
            copy.assign(buffers().records.begin(), buffers().records.begin() + last_written_);
        } else {
            size_t bytes = 0;
            const uint8_t* at = in_.take(2u * in_.u8(), bytes);
            copy.assign(at, at + bytes);
        }
        o.codec->SetDecodeData(copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()));
        if (copy.empty()) return;  // ignored
        o.stream = copy;
        o.walkable = walkable_records(copy);
        o.decodes_with_pcm = 0;
        o.walk_over = false;
    }

    void decode(ObjectModel& o) {
        const uint16_t v = in_.u16();
        const int32_t threshold = v >= 0xFF00u ? -static_cast<int32_t>(v & 0xFFu) : (v & MAX_THRESHOLD);
        const int32_t room = (threshold > 0 ? threshold : 0) + MAX_RECORD_PCM_BYTES;
        uint8_t* out = buffers().decoded.data();
        std::memset(out + room, GUARD, GUARD_BYTES);

        int32_t bytes = threshold;
        const bool wrote = o.codec->Decode(&bytes, out);
        for (int32_t i = 0; i < GUARD_BYTES; ++i) fuzz_check(out[room + i] == GUARD, "Decode wrote past its room");
        if (o.stream.empty()) {
            fuzz_check(!wrote && bytes == threshold, "Decode without a stream changed the count");
            return;
        }
        fuzz_check(wrote == (bytes > 0), "Decode's result disagrees with its byte count");
        fuzz_check(bytes >= 0 && bytes <= room, "Decode wrote more than the threshold and one record");
        fuzz_check(bytes % 2 == 0, "Decode wrote half a sample");
        if (threshold <= 0) {
            fuzz_check(bytes == 0, "Decode started a record at a threshold of 0 or less");
            return;
        }
        if (o.walk_over) fuzz_check(!wrote, "Decode went on after the walk had ended");
        if (holders() == 0) fuzz_check(!wrote, "Decode wrote PCM while the codec was closed");
        if (wrote) {
            ++o.decodes_with_pcm;
            fuzz_check(o.decodes_with_pcm <= o.walkable, "Decode read records beyond a bad one");
        } else {
            o.walk_over = true;
        }
    }

    FuzzInput in_;
    std::array<ObjectModel, MAX_OBJECTS> objects_{};
    size_t count_ = 2;
    int32_t budget_ = CHUNK_BUDGET;
    int32_t opening_rate_ = 0;
    int32_t last_written_ = 0;  // bytes of records from the last Encode that wrote any
    bool only_silence_ = false;
    uint32_t noise_ = 12345;
};

int run(const uint8_t* data, size_t size) {
    Run(data, size).run();
    return 0;
}

}  // namespace brindle::fuzz::codec_object

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return brindle::fuzz::codec_object::run(data, size);
}
