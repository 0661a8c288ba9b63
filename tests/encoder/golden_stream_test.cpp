// Golden checksums: the 64-bit FNV-1a of the coded stream and of the decoded
// PCM for fixed inputs and settings. Any change to the bytes the encoder
// writes or to the samples the decoder delivers shows up here, on every
// platform the library builds for (the same sources give identical bytes on
// 32-bit Windows and 64-bit Linux).
//
// A generated signal (integer arithmetic only, so it is the same everywhere)
// runs always; two corpus files run when the corpus is present, after a check
// that they are the files the constants were computed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"
#include "support/corpus.h"

namespace brindle {
namespace {

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

void fnv1a(uint64_t& h, uint8_t byte) {
    h ^= byte;
    h *= FNV_PRIME;
}

void fnv1a_samples(uint64_t& h, const int16_t* pcm, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<uint16_t>(pcm[i]);
        fnv1a(h, static_cast<uint8_t>(u & 0xFF));
        fnv1a(h, static_cast<uint8_t>(u >> 8));
    }
}

struct Golden {
    const char* name;
    int32_t api_hz;
    int32_t cap_hz;
    int32_t bit_rate;
    int32_t complexity;
    int32_t packet_ms;
    int32_t loss;
    int32_t fec;
    // The constants below change only on purpose: after a deliberate change
    // to the codec or its tables, recompute them (the failure message prints
    // the new values) and say in the commit why the stream changed.
    uint64_t synthetic_stream;
    uint64_t synthetic_pcm;
    uint64_t corpus_input;  // the two corpus files as read, to tell a different corpus from a codec change
    uint64_t corpus_stream;
    uint64_t corpus_pcm;
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

struct Checksums {
    uint64_t stream = FNV_OFFSET;  // every packet as a 16-bit little-endian length and its bytes
    uint64_t pcm = FNV_OFFSET;     // the decoded samples, little-endian
};

std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64 "ull", v);
    return text;
}

// Encodes the input in 20 ms calls (zeros complete the last packet) and
// decodes every packet at the same rate.
Checksums code(const Golden& g, const std::vector<int16_t>& input) {
    Checksums sums;
    auto enc = std::make_unique<EncoderState>();
    EncoderControl ctl;
    encoder_init(*enc, ctl);
    ctl.caller_rate_hz = g.api_hz;
    ctl.internal_rate_cap_hz = g.cap_hz;
    ctl.packet_samples = g.api_hz * g.packet_ms / 1000;
    ctl.target_bit_rate = g.bit_rate;
    ctl.complexity = g.complexity;
    ctl.expected_loss_percent = g.loss;
    ctl.redundancy_switch = g.fec;
    auto dec = std::make_unique<DecoderState>();
    decoder_init(*dec);
    DecoderControl dctl;
    dctl.caller_rate_hz = g.api_hz;

    const std::size_t chunk = static_cast<std::size_t>(g.api_hz / 50);
    const std::size_t per_packet = static_cast<std::size_t>(g.packet_ms / 20);
    std::size_t chunks = (input.size() + chunk - 1) / chunk;
    chunks = (chunks + per_packet - 1) / per_packet * per_packet;
    std::vector<int16_t> pcm(chunk);
    std::array<uint8_t, 1024> packet{};
    std::array<int16_t, DECODER_OUTPUT_CAPACITY> out{};
    for (std::size_t c = 0; c < chunks; ++c) {
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::size_t at = c * chunk + i;
            pcm[i] = at < input.size() ? input[at] : int16_t{0};
        }
        int16_t n_bytes = static_cast<int16_t>(packet.size());
        const int32_t status =
            encode_packet(*enc, ctl, pcm.data(), static_cast<int16_t>(chunk), packet.data(), n_bytes);
        EXPECT_EQ(status, 0) << "chunk " << c;
        if (n_bytes <= 0) continue;
        fnv1a(sums.stream, static_cast<uint8_t>(n_bytes & 0xFF));
        fnv1a(sums.stream, static_cast<uint8_t>(n_bytes >> 8));
        for (int32_t i = 0; i < n_bytes; ++i) fnv1a(sums.stream, packet[static_cast<std::size_t>(i)]);
        int16_t count = 0;
        EXPECT_EQ(decode_packet(*dec, dctl, packet.data(), n_bytes, out.data(), count), 0) << "chunk " << c;
        fnv1a_samples(sums.pcm, out.data(), static_cast<std::size_t>(count));
        while (dctl.frames_pending != 0) {
            EXPECT_EQ(decode_packet(*dec, dctl, nullptr, 0, out.data(), count), 0) << "chunk " << c;
            fnv1a_samples(sums.pcm, out.data(), static_cast<std::size_t>(count));
        }
    }
    return sums;
}

// Four seconds of a speech-like signal in integer arithmetic: a gliding
// pulse train and noise bursts through three fixed resonators, with pauses,
// scaled to a peak of 16000.
std::vector<int16_t> synthetic_speech(int32_t rate_hz) {
    const int32_t n = 4 * rate_hz;
    const int32_t block = rate_hz / 100;  // 10 ms
    // Resonators y = x + (a1 * y[-1] - a2 * y[-2]) / 2^14 (poles at about
    // 500, 1500 and 2500 Hz for 16 kHz, radii 0.97, 0.93, 0.90).
    constexpr int64_t a1[3] = {31174, 25338, 16384};
    constexpr int64_t a2[3] = {15416, 14170, 13271};
    int64_t y1[3] = {0, 0, 0};
    int64_t y2[3] = {0, 0, 0};
    uint32_t lcg = 0x2545F491u;
    auto noise = [&lcg]() {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<int64_t>(lcg >> 20) - 2048;  // -2048 .. 2047
    };
    std::vector<int64_t> y(static_cast<std::size_t>(n));
    int32_t next_pulse = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t unit = (i / block) % 200;  // a 2 s pattern in 10 ms units
        int64_t x = 0;
        if (unit >= 30 && unit < 110) {
            // Voiced, pitch gliding from 100 to 180 Hz and back.
            const int32_t f0 = 100 + (unit < 70 ? 2 * (unit - 30) : 2 * (110 - unit));
            if (i >= next_pulse) {
                x += 60000;
                next_pulse = i + rate_hz / f0;
            }
            x += noise() / 4;
        } else if (unit >= 110 && unit < 140) {
            x = 4 * noise();  // fricative
        } else if (unit >= 140 && unit < 170) {
            if (i >= next_pulse) {
                x += 50000;
                next_pulse = i + rate_hz / 130;
            }
            x += noise() / 4;
        } else {
            x = noise() / 64;  // background between words
        }
        int64_t v = x;
        for (int32_t r = 0; r < 3; ++r) {
            const int64_t out = v + (a1[r] * y1[r] - a2[r] * y2[r]) / 16384;
            y2[r] = y1[r];
            y1[r] = out;
            v = out;
        }
        y[static_cast<std::size_t>(i)] = v;
    }
    int64_t largest = 1;
    for (const int64_t v : y) largest = std::max(largest, v < 0 ? -v : v);
    std::vector<int16_t> pcm(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) pcm[i] = static_cast<int16_t>(y[i] * 16000 / largest);
    return pcm;
}

class GoldenStream : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenStream, SyntheticSpeechCodesToTheRecordedStreamAndPcm) {
    const Golden& g = GetParam();
    const Checksums sums = code(g, synthetic_speech(g.api_hz));
    EXPECT_EQ(sums.stream, g.synthetic_stream) << "stream " << hex(sums.stream) << ", pcm " << hex(sums.pcm);
    EXPECT_EQ(sums.pcm, g.synthetic_pcm) << "stream " << hex(sums.stream) << ", pcm " << hex(sums.pcm);
}

TEST_P(GoldenStream, CorpusSpeechCodesToTheRecordedStreamAndPcm) {
    const Golden& g = GetParam();
    BRINDLE_CORPUS_FILES_OR_SKIP(files, g.api_hz);
    std::vector<int16_t> input;
    for (const char* stem : {"c2-hts1a", "c2-morig"}) {
        const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.stem() == stem; });
        ASSERT_NE(it, files.end()) << stem << " is missing from the corpus at " << g.api_hz << " Hz";
        const std::vector<int16_t> pcm = test::load_s16(*it);
        input.insert(input.end(), pcm.begin(), pcm.end());
    }
    uint64_t input_sum = FNV_OFFSET;
    fnv1a_samples(input_sum, input.data(), input.size());
    if (input_sum != g.corpus_input) {
        GTEST_SKIP() << "the corpus files at " << g.api_hz << " Hz differ from the reference ones (checksum "
                     << hex(input_sum) << "); the synthetic golden still runs";
    }
    const Checksums sums = code(g, input);
    EXPECT_EQ(sums.stream, g.corpus_stream) << "stream " << hex(sums.stream) << ", pcm " << hex(sums.pcm);
    EXPECT_EQ(sums.pcm, g.corpus_pcm) << "stream " << hex(sums.stream) << ", pcm " << hex(sums.pcm);
}

// name, API rate, cap, bit rate, complexity, packet ms, loss %, FEC, then the
// checksums: synthetic stream and PCM, corpus input, corpus stream and PCM.
const Golden kGoldens[] = {
    {"api16k_c0_12500", 16000, 16000, 12500, 0, 20, 0, 0,  //
     0x55f0f6beb217e4eaull, 0xb2e7c53dc0c52a26ull, 0xcb4f641b2d49289dull, 0xc3512fb828ced937ull, 0x7282314c7a54cf2dull},
    {"api8k_c1_8000", 8000, 8000, 8000, 1, 20, 0, 0,  //
     0xaabd3146e0154571ull, 0x18e2dd9fda483c82ull, 0x2b31f8ce3a70db41ull, 0xaf386814943d8950ull, 0xef7b1e19ecdc97aaull},
    {"api48k_c2_32000_fec_loss10", 48000, 24000, 32000, 2, 20, 10, 1,  //
     0xbe825b976a7704c2ull, 0x00f59a737078edb5ull, 0x152c5c9ba59a5800ull, 0x63980fe3e79dd8dbull, 0x53e96fd38399f6b3ull},
    {"api44k1_c0_12500", 44100, 24000, 12500, 0, 20, 0, 0,  //
     0x985cd0534da99648ull, 0x03e84fa1d899410aull, 0x39de288f60546b30ull, 0x507f13afb8a19512ull, 0xeaed0738e68890f8ull},
    {"api24k_c1_20000_packets40", 24000, 24000, 20000, 1, 40, 0, 0,  //
     0x12d075d2857e3deeull, 0x767e5b34df2494a3ull, 0xa3d6617c114dcab9ull, 0x9fcd66222338f1a4ull, 0x2f120f8d91a4e1ebull},
};

INSTANTIATE_TEST_SUITE_P(Settings, GoldenStream, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<Golden>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace brindle
