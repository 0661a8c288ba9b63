// The C interface's entry points that take outside bytes: the message
// reader (brindle_message_read in pieces, brindle_message_reader_finish),
// and for every record it walks, brindle_packet_info and brindle_decode on
// a copy of exactly the record's bytes.
//
// Input: u16 reader rate (8000 + value % 40001), u8 piece size - 1, u8 room
// in units of one packet's PCM (1 + value % 4), then the stream.
//
// Checks: each call returns samples within its room or an error; no more
// bytes are taken than given; a packet that brindle_packet_info reads
// decodes to exactly its frames; the reader's PCM is that of decoding the
// same records one by one, and the damage offset is where the walk by hand
// stops.
//
// Cost: decoding frames is nearly all of an execution, so the reader is
// handed pieces only while it has given out less than FRAME_BUDGET frames
// of PCM (one call adds at most four records); the message then ends where
// the reader stopped taking bytes, and the walk by hand covers the same
// bytes. The decoder of the walk by hand is kept across inputs (reset, or
// made anew when the rate changes), which also checks that a reset decoder
// decodes as a new one; the buffers are kept too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/brindle/brindle.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr int32_t FRAME_BUDGET = 16;

struct HandDecoder {
    BrindleDecoder* decoder = nullptr;
    int32_t rate = 0;
    ~HandDecoder() { brindle_decoder_destroy(decoder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using brindle::fuzz::fuzz_check;
    brindle::fuzz::FuzzInput in(data, size);
    const int32_t rate = 8000 + in.u16() % 40001;
    const auto piece = static_cast<int32_t>(in.u8()) + 1;
    const int32_t room = BRINDLE_MAX_PACKET_SAMPLES(rate) * (1 + in.u8() % 4);
    size_t stream_bytes = 0;
    const uint8_t* stream = in.take(in.remaining(), stream_bytes);

    static HandDecoder hand;
    if (hand.decoder != nullptr && hand.rate == rate) {
        fuzz_check(brindle_decoder_reset(hand.decoder) == BRINDLE_OK, "reset");
    } else {
        brindle_decoder_destroy(hand.decoder);
        hand.decoder = brindle_decoder_create(rate, nullptr);
        hand.rate = rate;
    }
    BrindleDecoder* decoder = hand.decoder;
    BrindleMessageReader* reader = brindle_message_reader_create(rate, nullptr);
    fuzz_check(reader != nullptr && decoder != nullptr, "reader and decoder at any rate 8000..48000");

    static std::vector<int16_t> pcm;
    static std::vector<int16_t> read_pcm;
    static std::vector<int16_t> hand_pcm;
    static std::vector<int16_t> buf;
    pcm.resize(static_cast<size_t>(room));
    read_pcm.clear();
    hand_pcm.clear();
    buf.resize(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(rate)));
    const size_t pcm_budget = static_cast<size_t>(FRAME_BUDGET) * static_cast<size_t>(rate / 50);

    size_t at = 0;
    while (at < stream_bytes) {
        if (read_pcm.size() >= pcm_budget) {
            stream_bytes = at;  // the message ends here
            break;
        }
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), stream_bytes - at));
        int32_t consumed = -1;
        const int32_t got = brindle_message_read(reader, stream + at, n, &consumed, pcm.data(), room);
        if (got == BRINDLE_ERR_DAMAGED_STREAM) break;
        fuzz_check(got >= 0 && got <= room, "read returns samples within the room");
        fuzz_check(consumed >= 0 && consumed <= n, "read takes at most the bytes given");
        read_pcm.insert(read_pcm.end(), pcm.begin(), pcm.begin() + got);
        at += static_cast<size_t>(consumed);
        if (consumed == 0 && got == 0) break;
    }
    const int finish = brindle_message_reader_finish(reader);

    // The same walk by hand, each packet in a buffer of exactly its length.
    size_t pos = 0;
    int64_t damage = -1;
    while (pos < stream_bytes) {
        if (pos + 2 > stream_bytes) {
            damage = static_cast<int64_t>(pos);
            break;
        }
        const auto length = static_cast<int16_t>(static_cast<uint16_t>(stream[pos] | (stream[pos + 1] << 8)));
        if (length < 0 || length > BRINDLE_MAX_PACKET_BYTES || pos + 2 + static_cast<size_t>(length) > stream_bytes) {
            damage = static_cast<int64_t>(pos);
            break;
        }
        std::unique_ptr<uint8_t[]> packet(new uint8_t[std::max<size_t>(static_cast<size_t>(length), 1)]);
        std::memcpy(packet.get(), stream + pos + 2, static_cast<size_t>(length));
        BrindlePacketInfo info{};
        const int status = brindle_packet_info(packet.get(), length, &info);
        const int32_t got = brindle_decode(decoder, packet.get(), length, buf.data(), static_cast<int32_t>(buf.size()));
        fuzz_check(got > 0, "every record decodes to PCM");
        if (status == BRINDLE_OK) {
            fuzz_check(info.frames >= 1 && info.frames <= BRINDLE_MAX_FRAMES_PER_PACKET, "frames 1..5");
            const double per_frame = rate / 50.0;
            fuzz_check(got >= static_cast<int32_t>(info.frames * per_frame) - 1 &&
                           got <= static_cast<int32_t>(info.frames * per_frame) + 2,
                       "a readable packet decodes to its frames");
        }
        hand_pcm.insert(hand_pcm.end(), buf.begin(), buf.begin() + got);
        pos += 2 + static_cast<size_t>(length);
    }
    fuzz_check(read_pcm == hand_pcm, "the reader's PCM is the records' PCM");
    fuzz_check(brindle_message_reader_damage_offset(reader) == damage, "the damage offset is where the walk stops");
    fuzz_check((finish == BRINDLE_OK) == (damage < 0), "finish reports damage exactly when there is some");

    brindle_message_reader_destroy(reader);
    return 0;
}
