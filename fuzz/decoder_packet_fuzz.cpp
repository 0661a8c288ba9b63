// Fuzz target of the decoder's packet API: decoder_init, then decode_packet
// on a sequence of packets cut from the input.
//
// Input: one caller-rate selector (fuzz/caller_rate.h), then packets, each a
// header byte and its payload:
//   bits 0-1  0: length in the next byte; 1: length in the next two bytes
//             (low 11 bits, so over-long payloads occur); 2: a lost packet
//             (no payload); 3: like 0
//   bit 2     a new caller-rate selector follows the length
//   bit 3     do not make the follow-up calls for the packet's other frames,
//             so the next packet arrives while frames are pending
// The payload sits in a buffer of exactly its length and the output in one
// of DECODER_OUTPUT_CAPACITY samples, so AddressSanitizer sees any access
// beyond either. The state and the output buffer are made once and reset
// for every input, which keeps an input cheap.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/decoder/decoder_api.h"
#include "codec/entropy/frame_indices.h"
#include "fuzz/caller_rate.h"
#include "fuzz/fuzz_input.h"

namespace brindle::fuzz::decoder_packet {

constexpr int32_t MAX_PACKETS = 12;

bool valid_rate(int32_t hz) { return hz >= DECODER_MIN_CALLER_RATE_HZ && hz <= DECODER_MAX_CALLER_RATE_HZ; }

struct Setup {
    std::unique_ptr<DecoderState> state = std::make_unique<DecoderState>();
    std::unique_ptr<int16_t[]> output = std::make_unique<int16_t[]>(DECODER_OUTPUT_CAPACITY);
};

Setup& setup() {
    static Setup s;
    return s;
}

// One decode_packet call and the properties every call must keep.
void decode_once(DecoderState& state, DecoderControl& control, const uint8_t* payload, int32_t length) {
    int16_t* output = setup().output.get();
    int16_t samples = -1;
    const int32_t rate = control.caller_rate_hz;
    const int32_t status = decode_packet(state, control, payload, length, output, samples);
    fuzz_check(status <= 0, "decode_packet returned a positive status");
    fuzz_check(control.caller_rate_hz == rate, "decode_packet changed the caller rate");
    if (valid_rate(rate)) {
        // 20 ms, or off the 100 Hz grid one of the two neighbours of the
        // fractional share (220 or 221 at 11025 Hz).
        const bool whole = samples == rate / 50;
        fuzz_check(whole || (rate % 100 != 0 && samples == rate / 50 + 1), "a frame is not 20 ms at the caller rate");
        fuzz_check(control.output_frame_samples == rate / 50, "output_frame_samples is not 20 ms");
    } else {
        fuzz_check(samples == 0, "output at an unsupported caller rate");
        fuzz_check(status < 0, "an unsupported caller rate was not reported");
    }
    fuzz_check(control.frames_pending == 0 || control.frames_pending == 1, "frames_pending is not 0 or 1");
    fuzz_check(control.packet_frame_count >= 0 && control.packet_frame_count <= MAX_FRAMES_PER_PACKET,
               "packet_frame_count out of range");
    fuzz_check(control.redundancy_offset >= 0 && control.redundancy_offset <= 2, "redundancy_offset out of range");
}

int run(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    DecoderState* state = setup().state.get();
    fuzz_check(decoder_init(*state) == 0, "decoder_init failed");
    DecoderControl control;
    control.caller_rate_hz = read_caller_rate(in);

    for (int32_t packet = 0; packet < MAX_PACKETS && !in.empty(); ++packet) {
        const uint8_t header = in.u8();
        const uint32_t mode = header & 3u;
        size_t wanted = 0;
        if (mode == 0 || mode == 3) wanted = in.u8();
        if (mode == 1) wanted = in.u16() & 0x7FFu;
        if ((header & 4u) != 0) control.caller_rate_hz = read_caller_rate(in);

        size_t length = 0;
        const uint8_t* bytes = in.take(wanted, length);
        std::unique_ptr<uint8_t[]> payload;
        if (mode != 2) {
            payload = std::make_unique<uint8_t[]>(length);
            for (size_t i = 0; i < length; ++i) payload[i] = bytes[i];
        }
        decode_once(*state, control, payload.get(), static_cast<int32_t>(length));
        if ((header & 8u) != 0) continue;

        // The rest of the packet's frames; a packet holds at most five, so
        // the decoder must have ended it by then.
        int32_t calls = 1;
        while (control.frames_pending != 0 && calls < MAX_FRAMES_PER_PACKET + 1) {
            decode_once(*state, control, nullptr, 0);
            ++calls;
        }
        // At an unsupported rate the control record is left as it was, so
        // only the bound of the loop ends it.
        if (valid_rate(control.caller_rate_hz)) {
            fuzz_check(control.frames_pending == 0, "a packet ran on past five frames");
        }
    }
    return 0;
}

}  // namespace brindle::fuzz::decoder_packet

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return brindle::fuzz::decoder_packet::run(data, size);
}
