// Helpers for the suites of the C interface: owning handles, test signals
// at any rate, and whole-stream encode and decode loops.
#pragma once

#include <brindle/brindle.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "support/speech_like_signal.h"

namespace brindle::test {

struct EncoderDeleter {
    void operator()(BrindleEncoder* e) const { brindle_encoder_destroy(e); }
};
struct DecoderDeleter {
    void operator()(BrindleDecoder* d) const { brindle_decoder_destroy(d); }
};
struct WriterDeleter {
    void operator()(BrindleMessageWriter* w) const { brindle_message_writer_destroy(w); }
};
struct ReaderDeleter {
    void operator()(BrindleMessageReader* r) const { brindle_message_reader_destroy(r); }
};
using Encoder = std::unique_ptr<BrindleEncoder, EncoderDeleter>;
using Decoder = std::unique_ptr<BrindleDecoder, DecoderDeleter>;
using Writer = std::unique_ptr<BrindleMessageWriter, WriterDeleter>;
using Reader = std::unique_ptr<BrindleMessageReader, ReaderDeleter>;

inline BrindleEncoderSettings default_settings() {
    BrindleEncoderSettings s;
    brindle_encoder_settings_init(&s);
    return s;
}

inline Encoder make_encoder(int32_t rate, const BrindleEncoderSettings& s) {
    int error = 1;
    Encoder e(brindle_encoder_create(rate, &s, &error));
    EXPECT_EQ(error, BRINDLE_OK) << brindle_strerror(error);
    return e;
}

inline Decoder make_decoder(int32_t rate) {
    int error = 1;
    Decoder d(brindle_decoder_create(rate, &error));
    EXPECT_EQ(error, BRINDLE_OK) << brindle_strerror(error);
    return d;
}

// Speech-like PCM of ms milliseconds at rate (pitch about 100 Hz).
inline std::vector<int16_t> speech_at(int32_t rate, int32_t ms, uint32_t seed = 1) {
    SpeechLikeParams p;
    p.length = rate * ms / 1000;
    p.pitch_period = rate / 100;
    p.seed = seed;
    return speech_like_signal(p);
}

using Packet = std::vector<uint8_t>;

// Encodes pcm packet by packet (a trailing partial packet is dropped).
inline std::vector<Packet> encode_all(BrindleEncoder* e, const std::vector<int16_t>& pcm) {
    std::vector<Packet> packets;
    const int32_t n = brindle_encoder_packet_samples(e);
    std::vector<uint8_t> buf(BRINDLE_MAX_PACKET_BYTES);
    for (size_t at = 0; at + static_cast<size_t>(n) <= pcm.size(); at += static_cast<size_t>(n)) {
        const int32_t bytes = brindle_encode(e, pcm.data() + at, n, buf.data(), static_cast<int32_t>(buf.size()));
        EXPECT_GE(bytes, 0) << brindle_strerror(bytes);
        packets.emplace_back(buf.begin(), buf.begin() + std::clamp(bytes, 0, BRINDLE_MAX_PACKET_BYTES));
    }
    return packets;
}

// Decodes each packet (an empty one as lost) and appends the PCM.
inline std::vector<int16_t> decode_all(BrindleDecoder* d, int32_t rate, const std::vector<Packet>& packets) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(rate)));
    for (const Packet& p : packets) {
        const int32_t n = brindle_decode(d, p.empty() ? nullptr : p.data(), static_cast<int32_t>(p.size()), buf.data(),
                                         static_cast<int32_t>(buf.size()));
        EXPECT_GT(n, 0) << brindle_strerror(n);
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// Largest normalized correlation of out against in over lags of 0..max_lag
// samples (in and out at the same rate), skipping the first skip samples.
inline double best_correlation(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int32_t max_lag,
                               size_t skip, int32_t* best_lag = nullptr) {
    double best = -1.0;
    for (int32_t lag = 0; lag <= max_lag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = skip; i < in.size() && i + static_cast<size_t>(lag) < out.size(); ++i) {
            const double x = in[i];
            const double y = out[i + static_cast<size_t>(lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double c = xy / std::sqrt(xx * yy + 1.0);
        if (c > best) {
            best = c;
            if (best_lag != nullptr) *best_lag = lag;
        }
    }
    return best;
}

}  // namespace brindle::test
