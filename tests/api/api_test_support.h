// Helpers for the suites that test the library through its public
// interface: an owning handle for codec objects, stream assembly, a
// reference decoder that calls the decoder's packet API directly, and a way
// to run a case in a fresh process (the shared codec is process-wide).
#pragma once

#include "api/brindle_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "support/decoder_test_packets.h"
#include "support/speech_like_signal.h"

namespace brindle::test {

using Bytes = std::vector<uint8_t>;

// Owns one codec object. open/close are Init/Uninit with the object's
// uses counted, and the destructor gives back those still held, so that a
// failing case does not leave the shared codec open for the next one.
// Calls whose pairing is under test go through -> directly.
class Codec {
public:
    Codec() : codec_(CreateBrindleCodec()) {}
    ~Codec() {
        for (; held_ > 0; --held_) codec_->Uninit();
        codec_->Release();
    }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    IBrindleCodec* operator->() const { return codec_; }
    IBrindleCodec* get() const { return codec_; }
    void open(int32_t rate) {
        codec_->Init(rate);
        ++held_;
    }
    void close() {
        codec_->Uninit();
        --held_;
    }

private:
    IBrindleCodec* codec_;
    int32_t held_ = 0;
};

// Little-endian 16-bit PCM bytes of samples.
inline Bytes pcm_bytes(const std::vector<int16_t>& samples) {
    Bytes b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto u = static_cast<uint16_t>(samples[i]);
        b[2 * i] = static_cast<uint8_t>(u & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return b;
}

// A voiced speech-like signal of `ms` milliseconds at rate_hz, as PCM bytes.
inline Bytes speech_pcm(int32_t rate_hz, int32_t ms, uint32_t seed = 1) {
    SpeechLikeParams p;
    p.length = static_cast<int32_t>(int64_t{rate_hz} * ms / 1000);
    p.pitch_period = rate_hz / 140;
    p.seed = seed;
    return pcm_bytes(speech_like_signal(p));
}

// Stream records of the given packets.
inline Bytes stream_of(const std::vector<Bytes>& packets) {
    Bytes s;
    for (const Bytes& p : packets) {
        s.push_back(static_cast<uint8_t>(p.size() & 0xFF));
        s.push_back(static_cast<uint8_t>(p.size() >> 8));
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// The payloads of a stream's records.
inline std::vector<Bytes> records_of(const Bytes& stream) {
    std::vector<Bytes> packets;
    for (size_t pos = 0; pos + 2 <= stream.size();) {
        const size_t n = static_cast<size_t>(stream[pos] | (stream[pos + 1] << 8));
        if (pos + 2 + n > stream.size()) break;
        packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                             stream.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n));
        pos += 2 + n;
    }
    return packets;
}

// Root mean square of 16-bit little-endian PCM bytes.
inline double pcm_rms(const Bytes& pcm) {
    if (pcm.size() < 2) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(pcm[i] | (pcm[i + 1] << 8)));
        sum += static_cast<double>(v) * v;
    }
    return std::sqrt(sum / static_cast<double>(pcm.size() / 2));
}

// Single-frame packets with random valid content at rate_khz.
inline std::vector<Bytes> random_packets(int32_t count, int32_t rate_khz, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<Bytes> packets;
    for (int32_t i = 0; i < count; ++i) packets.push_back(random_packet(rng, rate_khz));
    return packets;
}

// Encodes pcm in one call (room for every chunk); the stream written.
inline Bytes encode_once(IBrindleCodec* codec, const Bytes& pcm, int32_t rate, int32_t chunk_factor = 1) {
    Bytes out(pcm.size() / 2 + 1024);
    int32_t n = 0;
    codec->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), &n, rate, chunk_factor);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decodes whatever remains of the stored stream, threshold bytes per call.
inline Bytes decode_rest(IBrindleCodec* codec, int32_t threshold = 1 << 20) {
    Bytes pcm;
    Bytes out(static_cast<size_t>(threshold) + 9600);
    for (;;) {
        int32_t n = threshold;
        if (!codec->Decode(&n, out.data())) break;
        pcm.insert(pcm.end(), out.begin(), out.begin() + n);
    }
    return pcm;
}

// What a fresh decoder delivers for these packets at caller_rate_hz, calling
// the packet API directly: the reference for the shared codec's decoding.
inline Bytes reference_decode(const std::vector<Bytes>& packets, int32_t caller_rate_hz) {
    auto state = std::make_unique<DecoderState>();
    decoder_init(*state);
    DecoderControl control;
    control.caller_rate_hz = caller_rate_hz;
    std::vector<int16_t> pcm;
    std::vector<int16_t> out(DECODER_OUTPUT_CAPACITY);
    for (const Bytes& p : packets) {
        int16_t n = 0;
        decode_packet(*state, control, p.data(), static_cast<int32_t>(p.size()), out.data(), n);
        pcm.insert(pcm.end(), out.begin(), out.begin() + n);
        while (control.frames_pending != 0) {
            decode_packet(*state, control, nullptr, 0, out.data(), n);
            pcm.insert(pcm.end(), out.begin(), out.begin() + n);
        }
    }
    return pcm_bytes(pcm);
}

// True when the shared codec is open and producing packets: a scratch
// object encodes one chunk long enough for any frame size.
inline bool shared_codec_produces_packets() {
    Codec probe;
    const Bytes pcm = speech_pcm(48000, 20, 99);
    return !encode_once(probe.get(), pcm, 48000).empty();
}

// Runs `body` (returning "" on success, else what went wrong) in a fresh
// process: the test binary is started again for this test alone, so the
// shared codec has never been opened there.
template <class Body>
[[noreturn]] void run_and_exit(Body body) {
    const std::string failure = body();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(1);
    }
    std::exit(0);
}

#define EXPECT_IN_FRESH_PROCESS(body)                                                         \
    do {                                                                                      \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                       \
        EXPECT_EXIT(::brindle::test::run_and_exit(body), ::testing::ExitedWithCode(0), ".*"); \
    } while (0)

}  // namespace brindle::test
