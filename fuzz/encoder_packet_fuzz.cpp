// Fuzz target of the encoder's packet API: encoder_init, then encode_packet
// with settings and PCM from the input, any settings included, valid or not.
// Every packet that comes out is decoded at once by the decoder's packet
// API, which must read it without a range-decoder error and find as many
// frames in it as the encoder put there.
//
// Input: a settings block (eight selector bytes, below), then calls, each a
// header byte:
//   bits 0-2  length: 0 none; 1 one 10 ms block; 2-5 two blocks; 6 a whole
//             packet; 7 a byte follows with 1 to 10 blocks
//   bit 3     a new settings block follows
//   bit 4     synthetic PCM: three bytes (period, amplitude, waveform)
//             follow; otherwise the samples are taken from the input, two
//             bytes each, zeros once it runs out
//   bit 5     a byte with the room for the packet follows (else 1024)
//   bit 6     two bytes with a raw sample count follow (overrides bits 0-2)
//   bit 7     a long sequence: from this call on the input may code up to
//             200 ms (else 40 ms, or one packet when packets are longer)
// A settings field is a selector byte: below 0xF0 it picks a valid value,
// from 0xF0 up four raw bytes follow.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"
#include "codec/entropy/frame_indices.h"
#include "codec/entropy/range_coder.h"
#include "fuzz/fuzz_input.h"

namespace brindle::fuzz::encoder_packet {

constexpr std::array<int32_t, 7> API_RATES_HZ = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
constexpr std::array<int32_t, 4> INTERNAL_RATES_HZ = {8000, 12000, 16000, 24000};
constexpr std::array<int32_t, 5> PACKET_MS = {20, 40, 60, 80, 100};
constexpr int32_t MAX_CALLS = 8;
// Audio per input, over all calls: the encoder is costly, so most inputs code
// two frames, or one packet when packets are longer. What only a longer
// sequence reaches (DTX after six silent frames, redundancy carried into the
// packet after a multi-frame one) takes a long sequence, asked for by the
// input. A call offering more than the longest packet is refused before any
// frame is coded and does not count.
constexpr int64_t SHORT_MS_PER_INPUT = 40;
constexpr int64_t LONG_MS_PER_INPUT = 200;
constexpr int64_t LONGEST_PACKET_MS = 100;
constexpr int32_t MAX_SAMPLES_PER_CALL = 4800;  // 100 ms at 48 kHz
constexpr int32_t DEFAULT_ROOM = RANGE_BUFFER_BYTES;
constexpr int32_t DECODE_RATE_HZ = 16000;

// Returns whether every field got a valid value.
bool read_settings(FuzzInput& in, EncoderControl& c) {
    bool valid = true;
    auto field = [&](auto pick) {
        const uint8_t b = in.u8();
        if (b < 0xF0) return pick(b);
        valid = false;
        return in.i32();
    };
    c.caller_rate_hz = field([](uint8_t b) { return API_RATES_HZ[b % API_RATES_HZ.size()]; });
    c.internal_rate_cap_hz = field([](uint8_t b) { return INTERNAL_RATES_HZ[b % INTERNAL_RATES_HZ.size()]; });
    const int32_t rate = c.caller_rate_hz;
    c.packet_samples = field([rate](uint8_t b) {
        return static_cast<int32_t>(static_cast<int64_t>(rate) * PACKET_MS[b % PACKET_MS.size()] / 1000);
    });
    c.target_bit_rate = field([](uint8_t b) { return 5000 + 400 * static_cast<int32_t>(b); });
    c.expected_loss_percent = field([](uint8_t b) { return static_cast<int32_t>(b % 101); });
    c.complexity = field([](uint8_t b) { return static_cast<int32_t>(b % 3); });
    c.redundancy_switch = field([](uint8_t b) { return static_cast<int32_t>(b & 1); });
    c.dtx_switch = field([](uint8_t b) { return static_cast<int32_t>((b >> 1) & 1); });
    return valid;
}

// Synthetic PCM that reaches the voiced paths with a few input bytes: a
// decaying pulse train, a square wave, noise or a clipped full-scale
// alternation; amplitude 0 makes the square wave and the noise silent. The
// phase and the noise run on across calls.
struct Synth {
    int32_t phase = 0;
    uint32_t noise = 12345;

    void fill(int16_t* out, int32_t n, uint8_t period_sel, uint8_t amp_sel, uint8_t kind) {
        const int32_t period = 20 + period_sel;
        const int32_t amp = amp_sel == 255 ? 32767 : amp_sel * 128;  // 0: silence (but for the pulses' noise)
        for (int32_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const auto rnd = static_cast<int32_t>(noise >> 16) - 32768;  // -32768..32767
            int32_t v = 0;
            switch (kind & 3u) {
                case 0: v = phase < 8 ? amp - amp * phase / 8 : rnd / 64; break;
                case 1: v = phase < period / 2 ? amp : -amp; break;
                case 2: v = static_cast<int32_t>(static_cast<int64_t>(rnd) * amp / 32768); break;
                default: v = (i & 1) != 0 ? 32767 : -32768; break;
            }
            out[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
            phase = phase + 1 >= period ? 0 : phase + 1;
        }
    }
};

// The states and buffers, made once; every input resets the states.
struct Setup {
    std::unique_ptr<EncoderState> enc = std::make_unique<EncoderState>();
    std::unique_ptr<DecoderState> dec = std::make_unique<DecoderState>();
    std::unique_ptr<int16_t[]> output = std::make_unique<int16_t[]>(DECODER_OUTPUT_CAPACITY);
    std::vector<int16_t> pcm = std::vector<int16_t>(MAX_SAMPLES_PER_CALL);
};

Setup& setup() {
    static Setup s;
    return s;
}

// Decodes one packet of the encoder and checks it.
void check_packet(DecoderState& dec, const uint8_t* packet, int16_t bytes, int32_t frames_expected) {
    DecoderControl ctl;
    ctl.caller_rate_hz = DECODE_RATE_HZ;
    int16_t* output = setup().output.get();
    int16_t samples = 0;
    int32_t frames = 0;
    do {
        const int32_t status =
            decode_packet(dec, ctl, frames == 0 ? packet : nullptr, frames == 0 ? bytes : 0, output, samples);
        fuzz_check(status == 0, "a packet from the encoder did not decode cleanly");
        ++frames;
    } while (ctl.frames_pending != 0 && frames <= MAX_FRAMES_PER_PACKET);
    fuzz_check(ctl.frames_pending == 0, "a packet from the encoder ran on past five frames");
    fuzz_check(ctl.packet_frame_count == frames, "the decoder counted other frames than it decoded");
    if (frames_expected > 0) fuzz_check(frames == frames_expected, "a packet holds other frames than configured");
}

int run(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    EncoderState* enc = setup().enc.get();
    DecoderState* dec = setup().dec.get();
    EncoderControl control;
    fuzz_check(encoder_init(*enc, control) == 0, "encoder_init failed");
    decoder_init(*dec);

    // The frame count of a packet is known when the settings stayed valid
    // and unchanged from the start.
    bool settings_fixed = read_settings(in, control);
    Synth synth;
    std::vector<int16_t>& pcm = setup().pcm;
    int64_t ms_total = 0;
    int64_t ms_budget = SHORT_MS_PER_INPUT;

    for (int32_t call = 0; call < MAX_CALLS && !in.empty(); ++call) {
        const uint8_t header = in.u8();
        if ((header & 8u) != 0) {
            read_settings(in, control);
            settings_fixed = false;
        }
        if ((header & 128u) != 0) ms_budget = LONG_MS_PER_INPUT;
        const int32_t rate = control.caller_rate_hz;
        const int32_t block = rate > 0 && rate <= 48000 ? rate / 100 : 160;
        const int32_t packet_blocks = enc->settings.packet_ms > 0 ? enc->settings.packet_ms / 10 : 2;
        int32_t blocks = 0;
        switch (header & 7u) {
            case 0: blocks = 0; break;
            case 1: blocks = 1; break;
            case 6: blocks = packet_blocks; break;
            case 7: blocks = 1 + in.u8() % 10; break;
            default: blocks = 2; break;
        }
        int32_t n = blocks * block;
        if ((header & 64u) != 0) n = static_cast<int16_t>(in.u16());
        const int32_t fill = n < 0 ? 0 : (n > MAX_SAMPLES_PER_CALL ? MAX_SAMPLES_PER_CALL : n);
        if (n > MAX_SAMPLES_PER_CALL) n = MAX_SAMPLES_PER_CALL;

        if ((header & 16u) != 0) {
            const uint8_t period = in.u8();
            const uint8_t amp = in.u8();
            synth.fill(pcm.data(), fill, period, amp, in.u8());
        } else {
            for (int32_t i = 0; i < fill; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(in.u16());
        }
        const int32_t room = (header & 32u) != 0 ? in.u8() : DEFAULT_ROOM;

        // Checked before the call: the packet length this call configures
        // (when valid) lets one whole packet through.
        const int64_t call_ms = int64_t{fill} * 1000 / (rate >= 8000 ? rate : 8000);
        if (call_ms <= LONGEST_PACKET_MS) {
            const int64_t packet_ms =
                rate > 0 ? std::clamp<int64_t>(int64_t{control.packet_samples} * 1000 / rate, 0, LONGEST_PACKET_MS) : 0;
            if (ms_total + call_ms > std::max({ms_budget, packet_ms, int64_t{enc->settings.packet_ms}})) break;
            ms_total += call_ms;
        }

        // The input and the packet sit in buffers of exactly their sizes.
        std::vector<int16_t> input(pcm.begin(), pcm.begin() + fill);
        auto packet = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
        int16_t n_bytes = static_cast<int16_t>(room);
        const int32_t status =
            encode_packet(*enc, control, input.data(), static_cast<int16_t>(n), packet.get(), n_bytes);
        fuzz_check(status <= 0, "encode_packet returned a positive status");
        fuzz_check(n_bytes >= 0 && n_bytes <= room, "packet longer than the room given");
        // A rejected call returns before n_bytes is written, so it still
        // holds the room: only a successful call delivers a packet.
        if (status == 0 && n_bytes > 0) {
            const int32_t expected = settings_fixed ? enc->settings.packet_ms / 20 : 0;
            check_packet(*dec, packet.get(), n_bytes, expected);
        }
    }
    return 0;
}

}  // namespace brindle::fuzz::encoder_packet

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return brindle::fuzz::encoder_packet::run(data, size);
}
