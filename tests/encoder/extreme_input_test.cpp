// Signals far from speech — silence, DC offset, pure tones, clipped square
// waves, full-scale noise — must encode without overflow (the sanitizer
// build traps on any) and decode to something sensible: silence stays
// quiet, a tone comes back as the same tone at about its level, and nothing
// grows beyond what went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"

namespace brindle {
namespace {

constexpr double PI = 3.14159265358979323846;

struct Setting {
    int32_t api_hz;
    int32_t bit_rate;
    int32_t complexity;
};

std::vector<int16_t> round_trip(const Setting& s, const std::vector<int16_t>& input) {
    auto enc = std::make_unique<EncoderState>();
    auto dec = std::make_unique<DecoderState>();
    EncoderControl ctl;
    encoder_init(*enc, ctl);
    ctl.caller_rate_hz = s.api_hz;
    ctl.internal_rate_cap_hz = std::min(s.api_hz, 24000) == 24000 ? 24000 : (s.api_hz == 8000 ? 8000 : 16000);
    ctl.packet_samples = s.api_hz / 50;
    ctl.target_bit_rate = s.bit_rate;
    ctl.complexity = s.complexity;
    decoder_init(*dec);
    DecoderControl dctl;
    dctl.caller_rate_hz = s.api_hz;

    std::vector<int16_t> output;
    const size_t frame = static_cast<size_t>(s.api_hz / 50);
    std::array<uint8_t, 1024> packet{};
    std::array<int16_t, DECODER_OUTPUT_CAPACITY> pcm{};
    for (size_t pos = 0; pos + frame <= input.size(); pos += frame) {
        int16_t n_bytes = 250;
        EXPECT_EQ(encode_packet(*enc, ctl, input.data() + pos, static_cast<int16_t>(frame), packet.data(), n_bytes), 0);
        EXPECT_GT(n_bytes, 0);
        int16_t count = 0;
        EXPECT_EQ(decode_packet(*dec, dctl, packet.data(), n_bytes, pcm.data(), count), 0);
        output.insert(output.end(), pcm.begin(), pcm.begin() + count);
    }
    return output;
}

double rms(const std::vector<int16_t>& x, size_t from) {
    double e = 0;
    for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / static_cast<double>(x.size() - from));
}

// Level of the component at f Hz (amplitude), by correlation with a sine and
// a cosine over the second half of the signal.
double tone_level(const std::vector<int16_t>& x, double f, int32_t rate) {
    double c = 0, s = 0;
    const size_t from = x.size() / 2;
    for (size_t i = from; i < x.size(); ++i) {
        const double w = 2 * PI * f * static_cast<double>(i) / rate;
        c += x[i] * std::cos(w);
        s += x[i] * std::sin(w);
    }
    const double n = static_cast<double>(x.size() - from);
    return 2 * std::sqrt(c * c + s * s) / n;
}

class ExtremeInput : public ::testing::TestWithParam<Setting> {};

TEST_P(ExtremeInput, SilenceStaysQuiet) {
    const Setting s = GetParam();
    const std::vector<int16_t> out = round_trip(s, std::vector<int16_t>(static_cast<size_t>(s.api_hz), 0));
    for (int16_t v : out) ASSERT_LE(std::abs(v), 64);
}

TEST_P(ExtremeInput, DcOffsetIsRemovedWithoutDisturbance) {
    const Setting s = GetParam();
    const std::vector<int16_t> out = round_trip(s, std::vector<int16_t>(static_cast<size_t>(s.api_hz), 20000));
    // The input high-pass takes the offset out; what is left is small.
    EXPECT_LT(rms(out, out.size() / 2), 1000.0);
}

TEST_P(ExtremeInput, PureToneComesBackAtItsLevel) {
    const Setting s = GetParam();
    for (const double f : {200.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(f);
        std::vector<int16_t> in(static_cast<size_t>(s.api_hz));
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * PI * f * static_cast<double>(i) / s.api_hz)));
        }
        const std::vector<int16_t> out = round_trip(s, in);
        const double level = tone_level(out, f, s.api_hz);
        EXPECT_GT(level, 16000 * 0.5);  // within 6 dB
        EXPECT_LT(level, 16000 * 2.0);
        // Most of the output's energy is the tone itself.
        EXPECT_GT(level / std::sqrt(2.0), 0.7 * rms(out, out.size() / 2));
    }
}

TEST_P(ExtremeInput, ClippedAndFullScaleSignalsStayBounded) {
    const Setting s = GetParam();
    std::mt19937 rng(5);
    std::vector<int16_t> square(static_cast<size_t>(s.api_hz));
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
    std::vector<int16_t> noise(static_cast<size_t>(s.api_hz));
    for (int16_t& v : noise) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
    for (const auto* input : {&square, &noise}) {
        const std::vector<int16_t> out = round_trip(s, *input);
        ASSERT_EQ(out.size(), input->size());
        const double in_rms = rms(*input, 0);
        const double out_rms = rms(out, out.size() / 2);
        EXPECT_GT(out_rms, 0.1 * in_rms);
        EXPECT_LT(out_rms, 1.5 * in_rms);
    }
}

INSTANTIATE_TEST_SUITE_P(LibrarySettingsAndMore, ExtremeInput,
                         ::testing::Values(Setting{16000, 12500, 0}, Setting{8000, 8000, 1}, Setting{48000, 32000, 2}),
                         [](const ::testing::TestParamInfo<Setting>& p) {
                             return std::to_string(p.param.api_hz) + "Hz_c" + std::to_string(p.param.complexity);
                         });

}  // namespace
}  // namespace brindle
