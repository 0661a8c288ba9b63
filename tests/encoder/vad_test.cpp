#include "codec/encoder/vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "codec/dsp/fixed_point.h"

namespace brindle {
namespace {

constexpr int32_t kRatesKhz[] = {8, 12, 16, 24};

// Deterministic test signals at the internal rate.
class Signal {
public:
    explicit Signal(int32_t rate_khz, int32_t seed = 12345) : rate_hz_(rate_khz * 1000.0), seed_(seed) {}

    // Uniform white noise of the given peak amplitude.
    int32_t noise(int32_t amplitude) {
        seed_ = rand_next(seed_);
        return static_cast<int32_t>((static_cast<int64_t>(seed_ >> 16) * amplitude) >> 15);
    }
    double tone(double freq_hz) const {
        return std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(t_) / rate_hz_);
    }
    // Voiced-speech-like: harmonics of a 150 Hz fundamental with 1/k
    // amplitudes up to 0.9 x Nyquist, amplitude-modulated at 4 Hz.
    double voiced() const {
        double v = 0.0;
        for (int32_t k = 1; 150.0 * k < 0.45 * rate_hz_; ++k) v += tone(150.0 * k) / k;
        return v * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 4.0 * static_cast<double>(t_) / rate_hz_));
    }
    void advance() { ++t_; }

private:
    double rate_hz_;
    int32_t seed_;
    int64_t t_ = 0;
};

int16_t to_pcm(double v) { return sat16(static_cast<int32_t>(std::lround(v))); }

struct FrameResult {
    int32_t activity_q8 = 0;
    std::array<int32_t, VAD_BANDS> quality_q15{};
    int32_t tilt_q15 = 0;
};

// Runs `frames` frames of `sample()` through the detector and returns the
// results of the last frame.
template <typename F>
FrameResult run_frames(VadState& vad, int32_t rate_khz, int32_t frames, F&& sample) {
    const int32_t len = 20 * rate_khz;
    std::vector<int16_t> frame(static_cast<size_t>(len));
    FrameResult r;
    for (int32_t f = 0; f < frames; ++f) {
        for (auto& s : frame) s = sample();
        VadResult out;
        EXPECT_EQ(vad_detect(VadInput{frame.data(), len}, vad, out), 0);
        r = {out.activity_q8, out.band_quality_q15, out.spectral_tilt_q15};
    }
    return r;
}

TEST(Vad, InitSetsNoiseLevelsBiasesAndCounter) {
    VadState vad;
    vad.counter = 77;
    vad.split_state[1][0] = 5;
    ASSERT_EQ(vad_init(vad), 0);
    EXPECT_EQ(vad.noise_floor_bias, (std::array<int32_t, 4>{50, 25, 16, 12}));
    EXPECT_EQ(vad.noise_level, (std::array<int32_t, 4>{5000, 2500, 1600, 1200}));
    EXPECT_EQ(vad.noise_level_inverse, (std::array<int32_t, 4>{429496, 858993, 1342177, 1789569}));
    EXPECT_EQ(vad.band_snr_smoothed_q8, (std::array<int32_t, 4>{25600, 25600, 25600, 25600}));
    EXPECT_EQ(vad.counter, 15);
    EXPECT_EQ(vad.split_state[1][0], 0);
}

// After init a silent frame has no band above the noise: speech probability
// sigmoid(-128) = 589 is halved by the power scaling, and the smoothing
// coefficient is 0, so the ratios stay at 100.0 and every band reports the
// quality of a 100.0 ratio (sigmoid(31) = 23731).
TEST(Vad, ZeroFrameAfterInitGivesActivityTwoAndKeepsRatios) {
    for (const int32_t rate : kRatesKhz) {
        VadState vad;
        vad_init(vad);
        const FrameResult r = run_frames(vad, rate, 1, [] { return int16_t{0}; });
        EXPECT_EQ(r.activity_q8, 2) << rate;
        EXPECT_EQ(r.tilt_q15, 0) << rate;
        EXPECT_EQ(r.quality_q15, (std::array<int32_t, 4>{23731, 23731, 23731, 23731})) << rate;
        EXPECT_EQ(vad.band_snr_smoothed_q8, (std::array<int32_t, 4>{25600, 25600, 25600, 25600}));
        EXPECT_EQ(vad.counter, 16);
    }
}

// Energy of a band output after the splitter has settled.
double energy(const std::vector<int16_t>& x) {
    double e = 0.0;
    for (size_t i = x.size() / 4; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

TEST(HalfBandSplit, SeparatesLowAndHighHalvesOfTheBand) {
    struct Case {
        double freq;  // fraction of the sampling rate
        bool low_side;
    };
    const Case cases[] = {{0.0, true}, {0.05, true}, {0.15, true}, {0.35, false}, {0.45, false}, {0.5, false}};
    for (const Case& c : cases) {
        constexpr int32_t n = 512;
        std::vector<int16_t> in(n), low(n / 2), high(n / 2);
        for (int32_t i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = to_pcm(12000.0 * std::cos(2.0 * std::numbers::pi * c.freq * i));
        std::array<int32_t, 2> state{};
        split_half_bands(in.data(), state, low.data(), high.data(), n);
        const double el = energy(low), eh = energy(high);
        if (c.low_side) {
            EXPECT_GT(el, 100.0 * eh) << c.freq;
        } else {
            EXPECT_GT(eh, 100.0 * el) << c.freq;
        }
        // A pass-band tone keeps its level (unit gain of the branch sum).
        if (c.freq == 0.0) {
            EXPECT_NEAR(low.back(), 12000, 2);
        }
        if (c.freq == 0.5) {
            EXPECT_NEAR(std::abs(high.back()), 12000, 2);
        }
    }
}

TEST(HalfBandSplit, InPlaceAndBlockwiseSplitsMatchOneShot) {
    Signal sig(16);
    constexpr int32_t n = 320;
    std::vector<int16_t> in(n);
    for (auto& s : in) s = static_cast<int16_t>(sig.noise(30000));

    std::array<int32_t, 2> state_ref{};
    std::vector<int16_t> low_ref(n / 2), high_ref(n / 2);
    split_half_bands(in.data(), state_ref, low_ref.data(), high_ref.data(), n);

    // In place, in two blocks: the state carries the filter across blocks.
    std::vector<int16_t> buf = in, high(n / 2);
    std::array<int32_t, 2> state{};
    split_half_bands(buf.data(), state, buf.data(), high.data(), 100);
    split_half_bands(buf.data() + 100, state, buf.data() + 50, high.data() + 50, n - 100);
    EXPECT_EQ(state, state_ref);
    EXPECT_EQ(std::vector<int16_t>(buf.begin(), buf.begin() + n / 2), low_ref);
    EXPECT_EQ(high, high_ref);
}

// Double-precision model of the splitter: two first-order allpass sections
// (c + z^-1) / (1 + c z^-1) on the even and odd samples, c = 1 - 24290/65536
// and 10788/65536; low = (odd + even) / 2, high = (odd - even) / 2.
TEST(HalfBandSplit, MatchesAllpassPairModel) {
    Signal sig(16, 777);
    constexpr int32_t n = 400;
    std::vector<int16_t> in(n), low(n / 2), high(n / 2);
    for (auto& s : in) s = static_cast<int16_t>(sig.noise(30000));
    std::array<int32_t, 2> state{};
    split_half_bands(in.data(), state, low.data(), high.data(), n);

    const double ce = 1.0 - 24290.0 / 65536.0, co = 10788.0 / 65536.0;
    double xe = 0.0, ye = 0.0, xo = 0.0, yo = 0.0;  // previous input and output per branch
    for (int32_t k = 0; k < n / 2; ++k) {
        const double e = in[static_cast<size_t>(2 * k)], o = in[static_cast<size_t>(2 * k + 1)];
        ye = ce * e + xe - ce * ye;
        xe = e;
        yo = co * o + xo - co * yo;
        xo = o;
        ASSERT_NEAR(low[static_cast<size_t>(k)], std::clamp((yo + ye) / 2.0, -32768.0, 32767.0), 1.0) << k;
        ASSERT_NEAR(high[static_cast<size_t>(k)], std::clamp((yo - ye) / 2.0, -32768.0, 32767.0), 1.0) << k;
    }
}

TEST(Vad, LowBandDifferentiatorHalvesAndCarriesHistory) {
    std::array<int16_t, 4> x = {2, 4, 7, -9};
    int16_t history = 10;
    differentiate_low_band(x.data(), 4, history);
    EXPECT_EQ(x, (std::array<int16_t, 4>{1 - 10, 2 - 1, 3 - 2, -5 - 3}));
    EXPECT_EQ(history, -5);

    // Full-scale steps stay within 16 bits once halved.
    std::array<int16_t, 3> y = {-32768, 32767, -32768};
    history = 16383;
    differentiate_low_band(y.data(), 3, history);
    EXPECT_EQ(y, (std::array<int16_t, 3>{-16384 - 16383, 16383 + 16384, -16384 - 16383}));
    EXPECT_EQ(history, -16384);
}

TEST(Vad, BandEnergyCountsLookAheadHalfNowAndFullyNextFrame) {
    // Sub-blocks of 2 samples; (x >> 3)^2 sums 2, 8, 0 and 200.
    const std::array<int16_t, 8> x = {8, 8, 16, 16, 0, 7, 80, 87};
    int32_t tail = 7;
    EXPECT_EQ(measure_band_energy(x.data(), 8, tail), 7 + 2 + 8 + 0 + 100);
    EXPECT_EQ(tail, 200);

    // A length that is not a multiple of 4 (band 0 at 12 kHz: 30 samples)
    // uses sub-blocks of 7 samples; the last two samples are not counted.
    std::array<int16_t, 30> y{};
    y.fill(8);
    y[28] = y[29] = 32767;
    tail = 0;
    EXPECT_EQ(measure_band_energy(y.data(), 30, tail), 7 + 7 + 7 + 3);
    EXPECT_EQ(tail, 7);

    std::array<int16_t, 240> loud{};
    loud.fill(-32768);
    tail = INT32_MAX - 5;
    EXPECT_EQ(measure_band_energy(loud.data(), 240, tail), INT32_MAX);
    EXPECT_EQ(tail, 60 * 4096 * 4096);
}

// Noise updates for band 0 (noise level 5000 after init) at chosen frame
// counters; the expected values follow the update by hand: coefficient 128
// for a band more than 8 times louder than its noise, 1024 for a quieter
// band, 1024 x noise / energy in between, and at least 32767 / (counter/16
// + 1) before frame 1000.
TEST(Vad, NoiseUpdateCoefficientFollowsLoudnessAndFrameCount) {
    struct Case {
        int32_t counter;
        int32_t energy;
        int32_t inverse;
        int32_t noise;
    };
    // clang-format off
    const Case cases[] = {
        {1000, 100000, 428699, 5009},  // loud: slow (128)
        {1000, 1000, 454741, 4722},    // quieter: fast (1024)
        {1000, 20000, 428241, 5014},   // between: 1024 x 5000 / 20050 = 255
        {999, 100000, 426258, 5037},   // early frames: minimum 32767 / 63 = 520
        {15, 100000, 225486, 9523},    // first frame: about half-way
    };
    // clang-format on
    for (const Case& c : cases) {
        VadState vad;
        vad_init(vad);
        vad.counter = c.counter;
        update_noise_levels({c.energy, 0, 0, 0}, vad);
        EXPECT_EQ(vad.noise_level_inverse[0], c.inverse) << c.counter << " " << c.energy;
        EXPECT_EQ(vad.noise_level[0], c.noise) << c.counter << " " << c.energy;
        EXPECT_EQ(vad.counter, c.counter + 1);
    }
}

TEST(Vad, NoiseLevelIsCappedForFullScaleEnergy) {
    VadState vad;
    vad_init(vad);
    for (int32_t i = 0; i < 200; ++i) update_noise_levels({INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, vad);
    for (size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(vad.noise_level[b], 16777215);
        EXPECT_GE(vad.noise_level_inverse[b], 1);
    }
}

TEST(Vad, SteadyNoiseIsSilenceAndVoicedSpeechIsActive) {
    for (const int32_t rate : kRatesKhz) {
        for (const int32_t noise_amp : {0, 30, 300}) {
            VadState vad;
            vad_init(vad);
            Signal sig(rate);
            const FrameResult quiet =
                run_frames(vad, rate, 150, [&] { return static_cast<int16_t>(sig.noise(noise_amp)); });
            EXPECT_LT(quiet.activity_q8, 26) << rate << " kHz, noise " << noise_amp;

            // 2 s of voiced sound well above the noise: no frame counts as
            // silence and most are clearly speech. (During the first 20 s the
            // noise estimates also creep up into steady speech, so the
            // troughs of the modulation score lower as time goes on.)
            int32_t active = 0;
            for (int32_t f = 0; f < 100; ++f) {
                const FrameResult r = run_frames(vad, rate, 1, [&] {
                    sig.advance();
                    return to_pcm(6000.0 * sig.voiced() + sig.noise(noise_amp));
                });
                EXPECT_GE(r.activity_q8, 26) << rate << " kHz, noise " << noise_amp << ", frame " << f;
                EXPECT_LE(r.activity_q8, 255);
                if (r.activity_q8 > 179) ++active;
            }
            EXPECT_GE(active, 75) << rate << " kHz, noise " << noise_amp;
        }
    }
}

TEST(Vad, LoudBroadbandInputIsFullActivity) {
    for (const int32_t rate : kRatesKhz) {
        VadState vad;
        vad_init(vad);
        Signal sig(rate);
        run_frames(vad, rate, 50, [&] { return static_cast<int16_t>(sig.noise(100)); });
        const FrameResult r = run_frames(vad, rate, 1, [&] { return static_cast<int16_t>(sig.noise(20000)); });
        EXPECT_EQ(r.activity_q8, 255) << rate;
    }
}

// Noise estimates follow the input level; after the fast early phase they
// fall quickly when the noise drops and rise slowly when it grows.
TEST(Vad, NoiseLevelTracksQuickDecreasesAndSlowIncreases) {
    constexpr int32_t rate = 16;
    VadState vad;
    vad_init(vad);
    Signal sig(rate);
    auto noise_at = [&](int32_t amp) { return [&sig, amp] { return static_cast<int16_t>(sig.noise(amp)); }; };

    run_frames(vad, rate, 300, noise_at(200));
    const std::array<int32_t, 4> base = vad.noise_level;
    VadState quiet_copy = vad;

    // 4x the amplitude is 16x the energy: the early phase (counter below
    // 1000) adapts within some seconds.
    run_frames(vad, rate, 300, noise_at(800));
    for (size_t b = 0; b < 4; ++b) {
        const double ratio = static_cast<double>(vad.noise_level[b]) / base[b];
        EXPECT_GT(ratio, 8.0) << b;
        EXPECT_LT(ratio, 32.0) << b;
    }

    // After frame 1000 a rise of the noise is followed slowly...
    quiet_copy.counter = 1000;
    run_frames(quiet_copy, rate, 25, noise_at(800));
    for (size_t b = 0; b < 4; ++b) EXPECT_LT(quiet_copy.noise_level[b], 2 * base[b]) << b;
    run_frames(quiet_copy, rate, 2000, noise_at(800));
    for (size_t b = 0; b < 4; ++b) EXPECT_GT(quiet_copy.noise_level[b], 8 * base[b]) << b;

    // ...and a drop quickly.
    run_frames(quiet_copy, rate, 25, noise_at(200));
    for (size_t b = 0; b < 4; ++b) EXPECT_LT(quiet_copy.noise_level[b], 3 * base[b]) << b;
}

// Tones at the centre of band 0 and of band 3 over a little noise.
TEST(Vad, TiltIsPositiveForLowAndNegativeForHighContent) {
    for (const int32_t rate : kRatesKhz) {
        const double nyquist = rate * 500.0;
        for (const bool low : {true, false}) {
            VadState vad;
            vad_init(vad);
            Signal sig(rate);
            run_frames(vad, rate, 50, [&] { return static_cast<int16_t>(sig.noise(50)); });
            const double freq = low ? nyquist / 16.0 : nyquist * 0.75;
            const FrameResult r = run_frames(vad, rate, 5, [&] {
                sig.advance();
                return to_pcm(8000.0 * sig.tone(freq) + sig.noise(50));
            });
            if (low) {
                EXPECT_GT(r.tilt_q15, 16384) << rate;
            } else {
                EXPECT_LT(r.tilt_q15, -16384) << rate;
            }
        }
    }
}

// Tones at the band centres with levels falling (or rising) by 14 dB per
// band: after a second of speech the qualities are ordered the same way.
TEST(Vad, BandQualityOrderFollowsBandSnr) {
    for (const int32_t rate : kRatesKhz) {
        const double nyquist = rate * 500.0;
        const double centres[4] = {nyquist / 16.0, nyquist * 3.0 / 16.0, nyquist * 3.0 / 8.0, nyquist * 0.75};
        for (const bool falling : {true, false}) {
            VadState vad;
            vad_init(vad);
            Signal sig(rate);
            run_frames(vad, rate, 50, [&] { return static_cast<int16_t>(sig.noise(20)); });
            const FrameResult r = run_frames(vad, rate, 100, [&] {
                sig.advance();
                double v = 0.0;
                double amp = falling ? 8000.0 : 8000.0 / 125.0;
                for (const double f : centres) {
                    v += amp * sig.tone(f);
                    amp = falling ? amp / 5.0 : amp * 5.0;
                }
                return to_pcm(v + sig.noise(20));
            });
            for (size_t b = 0; b + 1 < 4; ++b) {
                if (falling) {
                    EXPECT_GT(r.quality_q15[b], r.quality_q15[b + 1]) << rate << " band " << b;
                } else {
                    EXPECT_LT(r.quality_q15[b], r.quality_q15[b + 1]) << rate << " band " << b;
                }
            }
        }
    }
}

// Frame-by-frame comparison with an independent model of the detector
// (tests/encoder/vad_reference_model.py, run with the arguments printed in
// its header). Each frame is white noise of amplitude `noise` plus a square
// wave of amplitude `square` and period `period`, drawn from one seeded
// generator across the whole sequence; the noise floor is followed by
// noise bursts, low and high square waves, a full-scale Nyquist-like wave
// and silence, so every branch of the decision (bands below and above the
// noise, ratio above and below 2^23, weak and strong power scaling, ratio
// smoothing) is exercised.
struct ModelFrame {
    int32_t activity_q8;
    std::array<int32_t, 4> quality_q15;
    int32_t tilt_q15;
};
struct ModelCase {
    int32_t frame_length;
    std::array<ModelFrame, 18> frames;
    std::array<int32_t, 4> noise_level;
    std::array<int32_t, 4> noise_level_inverse;
    std::array<int32_t, 4> band_snr_smoothed_q8;
    std::array<int32_t, 4> band_tail_energy;
    std::array<std::array<int32_t, 2>, 3> split_state;
    int16_t lowband_hp_state;
    int32_t counter;
};
struct ModelInput {
    int32_t noise, square, period;
};
// clang-format off
constexpr std::array<ModelInput, 18> kModelInputs = {{
    {60, 0, 2}, {60, 0, 2}, {60, 0, 2}, {60, 0, 2}, {60, 0, 2}, {60, 0, 2},
    {200, 0, 2}, {400, 0, 2}, {60, 300, 40}, {60, 600, 40}, {60, 150, 6}, {60, 0, 2},
    {1000, 0, 2}, {60, 4000, 40}, {60, 800, 6}, {60, 30000, 4}, {60, 20000, 160}, {0, 0, 2},
}};
// clang-format on
// clang-format off
const ModelCase kModelCases[] = {
    {160,
     {{
         {2, {23731, 23731, 23731, 23731}, 0},
         {2, {23731, 23731, 23731, 23731}, 0},
         {4, {23731, 23731, 23731, 23731}, 0},
         {2, {23731, 23731, 23731, 23731}, 0},
         {2, {23731, 23731, 23731, 23731}, 0},
         {5, {23731, 23731, 23731, 23731}, 0},
         {157, {23731, 23731, 23731, 23731}, -3792},
         {197, {23731, 23731, 23731, 23731}, -10902},
         {171, {23494, 23494, 23494, 23494}, 5688},
         {187, {23494, 23494, 23494, 23494}, 21262},
         {175, {23494, 23494, 23494, 23494}, 5688},
         {132, {23494, 23494, 23494, 23494}, -1422},
         {255, {23257, 23257, 23257, 23257}, -23712},
         {255, {25638, 24567, 23494, 23494}, 32766},
         {255, {25944, 24720, 23494, 23257}, 32766},
         {255, {26097, 25026, 32250, 24108}, -32768},
         {255, {28861, 26556, 32334, 24720}, 32766},
         {255, {28934, 26556, 32334, 24567}, 32766},
     }},
     {1033, 863, 5980, 10865}, {2078390, 2486100, 359092, 197641}, {69056, 43906, 615631, 29774}, {3, 2, 0, 0},
     {{{0, 0}, {0, 0}, {1897, 0}}}, -1, 33},
    {240,
     {{
         {2, {23731, 23731, 23731, 23731}, 0},
         {6, {23731, 23731, 23731, 23731}, 0},
         {2, {23731, 23731, 23731, 23731}, 0},
         {8, {23731, 23731, 23731, 23731}, 0},
         {4, {23731, 23731, 23731, 23731}, 0},
         {11, {23731, 23731, 23731, 23731}, -474},
         {164, {23731, 23731, 23731, 23731}, -4266},
         {200, {23494, 23731, 23731, 23731}, -10428},
         {176, {23494, 23494, 23494, 23494}, 8532},
         {200, {23494, 23494, 23494, 23494}, 24954},
         {186, {23494, 23494, 23494, 23494}, 7584},
         {128, {23494, 23494, 23494, 23257}, -1422},
         {255, {23494, 23257, 23257, 23257}, -24324},
         {255, {26097, 24567, 23494, 23257}, 32766},
         {255, {26556, 24720, 23494, 23257}, 32766},
         {255, {26556, 24873, 32250, 23731}, -32768},
         {255, {29299, 26403, 32334, 24261}, 32766},
         {255, {29810, 27168, 32322, 24108}, 32766},
     }},
     {1095, 1209, 8980, 17500}, {1959543, 1775594, 239133, 122708}, {98266, 48068, 610277, 27516}, {0, 0, 0, 0},
     {{{0, 0}, {0, 0}, {-19, 0}}}, 0, 33},
    {480,
     {{
         {6, {23731, 23731, 23731, 23731}, 0},
         {22, {23731, 23731, 23731, 23731}, -474},
         {30, {23731, 23731, 23731, 23731}, -474},
         {11, {23731, 23731, 23731, 23731}, -474},
         {9, {23731, 23731, 23731, 23731}, 0},
         {5, {23731, 23731, 23731, 23731}, 0},
         {181, {23731, 23731, 23731, 23731}, -6162},
         {241, {23494, 23494, 23494, 23494}, -16368},
         {204, {23494, 23494, 23494, 23494}, 14694},
         {232, {23731, 23494, 23494, 23494}, 30438},
         {209, {23494, 23257, 23257, 23257}, 13272},
         {136, {23494, 23257, 23257, 23257}, -1422},
         {255, {23494, 23257, 23257, 23257}, -29044},
         {255, {26709, 24567, 23494, 23257}, 32766},
         {255, {27168, 24720, 23494, 23257}, 32766},
         {255, {27168, 24720, 32298, 23494}, -32768},
         {255, {29810, 26709, 32370, 23955}, 32766},
         {255, {30029, 27015, 32370, 23731}, 32766},
     }},
     {1967, 2555, 16846, 33598}, {1091598, 840382, 127475, 63917}, {106970, 46692, 671029, 25952}, {0, 0, 0, 0},
     {{{0, 0}, {0, 0}, {0, 0}}}, 0, 33},
};
// clang-format on

TEST(Vad, MatchesIndependentModelFrameByFrame) {
    for (const ModelCase& c : kModelCases) {
        VadState vad;
        vad_init(vad);
        int32_t seed = 2024;
        int64_t n = 0;
        for (size_t f = 0; f < kModelInputs.size(); ++f) {
            const ModelInput& in = kModelInputs[f];
            const FrameResult r = run_frames(vad, c.frame_length / 20, 1, [&] {
                seed = rand_next(seed);
                const int32_t noise = static_cast<int32_t>((static_cast<int64_t>(seed >> 16) * in.noise) >> 15);
                const int32_t square = (n / (in.period / 2)) % 2 == 0 ? in.square : -in.square;
                ++n;
                return sat16(noise + square);
            });
            const ModelFrame& want = c.frames[f];
            EXPECT_EQ(r.activity_q8, want.activity_q8) << c.frame_length << " frame " << f;
            EXPECT_EQ(r.quality_q15, want.quality_q15) << c.frame_length << " frame " << f;
            EXPECT_EQ(r.tilt_q15, want.tilt_q15) << c.frame_length << " frame " << f;
        }
        EXPECT_EQ(vad.noise_level, c.noise_level) << c.frame_length;
        EXPECT_EQ(vad.noise_level_inverse, c.noise_level_inverse) << c.frame_length;
        EXPECT_EQ(vad.band_snr_smoothed_q8, c.band_snr_smoothed_q8) << c.frame_length;
        EXPECT_EQ(vad.band_tail_energy, c.band_tail_energy) << c.frame_length;
        EXPECT_EQ(vad.split_state, c.split_state) << c.frame_length;
        EXPECT_EQ(vad.lowband_hp_state, c.lowband_hp_state) << c.frame_length;
        EXPECT_EQ(vad.counter, c.counter) << c.frame_length;
    }
}

// Extreme inputs must not overflow anywhere (the sanitizer build traps) and
// keep every output in range.
TEST(Vad, FullScaleAndDcInputStayInRange) {
    struct Pattern {
        const char* name;
        int16_t (*sample)(int64_t n, Signal& sig);
    };
    // clang-format off
    const Pattern patterns[] = {
        {"dc max", [](int64_t, Signal&) { return int16_t{32767}; }},
        {"dc min", [](int64_t, Signal&) { return int16_t{-32768}; }},
        {"nyquist", [](int64_t n, Signal&) { return (n & 1) != 0 ? int16_t{-32768} : int16_t{32767}; }},
        {"square 8", [](int64_t n, Signal&) { return (n & 4) != 0 ? int16_t{-32768} : int16_t{32767}; }},
        {"square 64", [](int64_t n, Signal&) { return (n & 32) != 0 ? int16_t{-32768} : int16_t{32767}; }},
        {"noise", [](int64_t, Signal& sig) { return static_cast<int16_t>(sig.noise(32767)); }},
        {"noise pulses", [](int64_t n, Signal& sig) {
             return (n / 700) % 3 == 0 ? static_cast<int16_t>(sig.noise(32767)) : int16_t{0};
         }},
    };
    // clang-format on
    for (const int32_t rate : kRatesKhz) {
        for (const Pattern& p : patterns) {
            VadState vad;
            vad_init(vad);
            Signal sig(rate);
            int64_t n = 0;
            for (int32_t f = 0; f < 60; ++f) {
                const FrameResult r = run_frames(vad, rate, 1, [&] { return p.sample(n++, sig); });
                ASSERT_GE(r.activity_q8, 0) << p.name;
                ASSERT_LE(r.activity_q8, 255) << p.name;
                ASSERT_GE(r.tilt_q15, -32768) << p.name;
                ASSERT_LE(r.tilt_q15, 32767) << p.name;
                for (const int32_t q : r.quality_q15) {
                    ASSERT_GE(q, 0) << p.name;
                    ASSERT_LE(q, 32767) << p.name;
                }
                for (size_t b = 0; b < 4; ++b) {
                    ASSERT_GE(vad.noise_level[b], 1) << p.name;
                    ASSERT_LE(vad.noise_level[b], 16777215) << p.name;
                    ASSERT_GE(vad.noise_level_inverse[b], 1) << p.name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
