// Input conditioning: the pitch-adaptive high-pass, the band-transition
// low-pass and the detector of content above 8 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/fixed_point.h"
#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/highband_detector.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/tables/transition_filter_tables.h"

namespace brindle {
namespace {

std::vector<int16_t> tone(double freq_over_rate, double amplitude, int32_t n, int64_t start = 0) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * freq_over_rate * static_cast<double>(start + i);
        x[static_cast<size_t>(i)] = sat16(static_cast<int32_t>(std::lround(amplitude * std::sin(phase))));
    }
    return x;
}

double rms(const std::vector<int16_t>& x, size_t from = 0) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / static_cast<double>(x.size() - from));
}

// Magnitude response of a Q28 section at a frequency given as a fraction of
// the sampling rate.
double gain_q28(const std::array<int32_t, 3>& b, const std::array<int32_t, 2>& a, double freq_over_rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * freq_over_rate);
    const double s = 268435456.0;
    const std::complex<double> num = (b[0] / s + (b[1] / s + b[2] / s * z1) * z1);
    const std::complex<double> den = 1.0 + (a[0] / s + a[1] / s * z1) * z1;
    return std::abs(num / den);
}

// ---------------------------------------------------------------------------
// Pitch-adaptive high-pass

struct HighPass {
    int32_t smooth1 = HIGHPASS_SMOOTHER_INIT_Q15;
    int32_t smooth2 = HIGHPASS_SMOOTHER_INIT_Q15;

    int32_t frame(const HighPassFrameInfo& info) { return update_highpass_cutoff(smooth1, smooth2, info); }
};

HighPassFrameInfo voiced(int32_t rate_khz, double pitch_hz, int32_t quality_q15 = 0, int32_t activity_q8 = 255) {
    const auto lag = static_cast<int32_t>(std::lround(rate_khz * 1000.0 / pitch_hz));
    return {0, lag, rate_khz, activity_q8, quality_q15};
}

TEST(HighPassCutoff, StartsAtTheLowerLimit) {
    // The smoothers start at log2(70 Hz); log2_to_lin(784) = 69 is raised to 80.
    HighPass hp;
    for (int32_t f = 0; f < 50; ++f) EXPECT_EQ(hp.frame({1, 100, 16, 255, 0}), 80);
    EXPECT_EQ(hp.smooth1, HIGHPASS_SMOOTHER_INIT_Q15);
    EXPECT_EQ(hp.smooth2, HIGHPASS_SMOOTHER_INIT_Q15);
}

// One voiced frame at 16 kHz with a 200 Hz pitch (lag 80), a poor low band
// and full activity: the pitch is log2 3027 - 2048 = 979 (Q7), plus 38 for the
// poor low band; the step to smoother 1 (784 in Q7) is limited to 51, so
// smoother 1 moves by 2 x 255 x 51 x 0.1 = 2601 and smoother 2 by 1.5 % of
// that.
TEST(HighPassCutoff, OneVoicedFrameMovesTheSmoothersByTheLimitedStep) {
    HighPass hp;
    EXPECT_EQ(hp.frame({0, 80, 16, 255, 0}), 80);
    EXPECT_EQ(hp.smooth1, 203445);
    EXPECT_EQ(hp.smooth2, 200883);
}

// A mixed sequence (rates, lags, activities, qualities, one unvoiced frame)
// worked through the cutoff update by hand (exact integer arithmetic): the
// smoother values after each of the first frames and after a further 40
// voiced frames at 24 kHz.
TEST(HighPassCutoff, SmoothersFollowAWorkedSequence) {
    struct Step {
        HighPassFrameInfo info;
        int32_t smooth1, smooth2, cutoff;
    };
    // clang-format off
    const Step steps[] = {
        {{0, 80, 16, 255, 0}, 203445, 200883, 80},
        {{0, 80, 16, 200, 10000}, 205485, 200952, 80},
        {{1, 80, 16, 255, 0}, 205485, 201019, 80},
        {{0, 120, 12, 100, 30000}, 205064, 201079, 80},
        {{0, 40, 8, 255, 0}, 207665, 201177, 80},
    };
    // clang-format on
    HighPass hp;
    for (const Step& st : steps) {
        EXPECT_EQ(hp.frame(st.info), st.cutoff);
        EXPECT_EQ(hp.smooth1, st.smooth1);
        EXPECT_EQ(hp.smooth2, st.smooth2);
    }
    int32_t cutoff = 0;
    for (int32_t f = 0; f < 40; ++f) cutoff = hp.frame({0, 100, 24, 230, 5000});
    EXPECT_EQ(hp.smooth1, 265119);
    EXPECT_EQ(hp.smooth2, 223548);
    EXPECT_EQ(cutoff, 113);
}

TEST(HighPassCutoff, FollowsVoicedPitchWithinLimitsAndSmoothly) {
    struct Case {
        const char* name;
        double pitch_hz;
        int32_t quality_q15;
        int32_t activity_q8;
        int32_t min_final_hz, max_final_hz;
    };
    // clang-format off
    const Case cases[] = {
        {"200 Hz, poor low band", 200.0, 0, 255, 150, 150},  // raised to the upper limit
        {"400 Hz, poor low band", 400.0, 0, 255, 150, 150},
        {"110 Hz, poor low band", 110.0, 0, 255, 128, 140},  // the pitch raised by 38/128 octave: 135 Hz
        {"200 Hz, good low band", 200.0, 32767, 255, 80, 80},  // pulled to 80 Hz
        {"60 Hz", 60.0, 0, 255, 80, 80},                     // below the lower limit
        {"200 Hz, no activity", 200.0, 0, 0, 80, 80},        // first smoother frozen
    };
    // clang-format on
    for (const int32_t rate : {8, 12, 16, 24}) {
        for (const Case& c : cases) {
            HighPass hp;
            int32_t prev = hp.frame(voiced(rate, c.pitch_hz, c.quality_q15, c.activity_q8));
            for (int32_t f = 0; f < 1500; ++f) {
                const int32_t cutoff = hp.frame(voiced(rate, c.pitch_hz, c.quality_q15, c.activity_q8));
                ASSERT_GE(cutoff, 80) << c.name;
                ASSERT_LE(cutoff, 150) << c.name;
                ASSERT_LE(std::abs(cutoff - prev), 3) << c.name << " frame " << f;
                prev = cutoff;
            }
            EXPECT_GE(prev, c.min_final_hz) << c.name << " at " << rate << " kHz";
            EXPECT_LE(prev, c.max_final_hz) << c.name << " at " << rate << " kHz";
        }
    }
}

// The second smoother keeps following the first after the voicing stops.
TEST(HighPassCutoff, UnvoicedFramesHoldTheTarget) {
    HighPass hp;
    for (int32_t f = 0; f < 2000 && hp.frame(voiced(16, 140.0)) < 130; ++f) {
    }
    ASSERT_GE(hp.frame(voiced(16, 140.0)), 130);
    const int32_t held1 = hp.smooth1;
    int32_t cutoff = 0;
    for (int32_t f = 0; f < 600; ++f) cutoff = hp.frame({1, 0, 16, 255, 0});
    EXPECT_EQ(hp.smooth1, held1);
    EXPECT_GT(cutoff, 130);
    // The 1.5 % step truncates to 0 once the gap is below 66 (Q15).
    EXPECT_GE(hp.smooth2, held1 - 66);
    EXPECT_LE(hp.smooth2, held1);
}

// Near its target the first smoother steps three times as far down as up.
// From 889 (Q7, the target of a 100 Hz pitch at 16 kHz with a poor low band)
// lag 152 gives a target 9 higher and lag 167 one 9 lower; at full activity
// the steps are 2 x 255 x 9 x 0.1 = 459 up and 3 times that (1378, floored)
// down.
TEST(HighPassCutoff, FallingPitchIsFollowedThreeTimesFaster) {
    HighPass up;
    up.smooth1 = up.smooth2 = 889 << 8;
    HighPass down = up;
    up.frame({0, 152, 16, 255, 0});
    down.frame({0, 167, 16, 255, 0});
    EXPECT_EQ(up.smooth1, (889 << 8) + 459);
    EXPECT_EQ(down.smooth1, (889 << 8) - 1378);
}

TEST(HighPassCoefficients, MatchHandComputedValues) {
    struct Case {
        int32_t cutoff_hz, rate_khz;
        std::array<int32_t, 3> b;
        std::array<int32_t, 2> a;
    };
    // Fc = c x 1482 / rate, r = 2^28 - 471 Fc, A0 = r/64 x (Fc^2/2^16 - 2^23) / 2^16,
    // A1 = (r/64)^2 / 2^16.
    // clang-format off
    const Case cases[] = {
        {80, 16, {264945346, -529890692, 264945346}, {-529837817, 261500609}},
        {150, 8, {255347779, -510695558, 255347779}, {-509978329, 242898191}},
        {117, 24, {265032952, -530065904, 265032952}, {-530015494, 261673465}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::array<int32_t, 3> b{};
        std::array<int32_t, 2> a{};
        highpass_coefficients(c.cutoff_hz, c.rate_khz, b, a);
        EXPECT_EQ(b, c.b) << c.cutoff_hz << " Hz at " << c.rate_khz << " kHz";
        EXPECT_EQ(a, c.a) << c.cutoff_hz << " Hz at " << c.rate_khz << " kHz";
    }
}

TEST(HighPassCoefficients, ResponseIsAHighPassAtTheCutoff) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        double previous_low_gain = 2.0;
        for (int32_t c = 80; c <= 150; c += 10) {
            std::array<int32_t, 3> b{};
            std::array<int32_t, 2> a{};
            highpass_coefficients(c, rate, b, a);
            const double fs = rate * 1000.0;
            EXPECT_LT(a[1], 1 << 28);  // poles inside the unit circle
            // A resonant second-order section: its 3 dB point lies below c.
            EXPECT_LT(gain_q28(b, a, c / 4.0 / fs), 0.2) << c;
            EXPECT_NEAR(gain_q28(b, a, c / 2.0 / fs), 0.57, 0.05) << c;
            EXPECT_GT(gain_q28(b, a, c / fs), 0.9) << c;
            EXPECT_NEAR(gain_q28(b, a, 1000.0 / fs), 1.0, 0.03) << c;
            const double low_gain = gain_q28(b, a, 50.0 / fs);
            EXPECT_LT(low_gain, previous_low_gain) << c;  // a higher cutoff cuts more at 50 Hz
            previous_low_gain = low_gain;
        }
    }
}

TEST(AdaptiveHighPass, RemovesDcAndPassesSpeechBand) {
    for (const int32_t rate : {8, 16, 24}) {
        const int32_t len = 20 * rate;
        HighPassState hp{{}, HIGHPASS_SMOOTHER_INIT_Q15, HIGHPASS_SMOOTHER_INIT_Q15};
        int32_t cutoff = 0;
        std::vector<int16_t> out(static_cast<size_t>(len));
        const std::vector<int16_t> dc(static_cast<size_t>(len), 20000);
        for (int32_t f = 0; f < 50; ++f) {
            cutoff = adaptive_high_pass({{1, 100, rate, 0, 0}, dc.data(), len}, hp, out.data());
        }
        EXPECT_EQ(cutoff, 80);
        EXPECT_LT(rms(out), 4.0) << rate;  // 20000 in: at least 74 dB down

        // 1 kHz in place, through a raised cutoff.
        hp = HighPassState{{}, 236000, 236000};  // about 147 Hz
        double level = 0.0;
        for (int32_t f = 0; f < 10; ++f) {
            std::vector<int16_t> x = tone(1000.0 / (rate * 1000.0), 10000.0, len, int64_t{f} * len);
            cutoff = adaptive_high_pass({{1, 100, rate, 0, 0}, x.data(), len}, hp, x.data());
            level = rms(x);
        }
        EXPECT_GT(cutoff, 140);
        EXPECT_NEAR(level, 10000.0 / std::sqrt(2.0), 250.0) << rate;
    }
}

// ---------------------------------------------------------------------------
// Band-transition low-pass

TEST(TransitionTaps, InterpolateBetweenRows) {
    struct Case {
        int32_t row, fraction;
        std::array<int32_t, 3> b;
        std::array<int32_t, 2> a;
    };
    // clang-format off
    const Case cases[] = {
        {2, 0, kTransitionLowpassBQ28[2], kTransitionLowpassAQ28[2]},
        {4, 0, kTransitionLowpassBQ28[4], kTransitionLowpassAQ28[4]},
        {1, 2048, {208652395, 417301925, 208652395}, {407807484, 168028066}},
        {0, 32768, {230317247, 460633047, 230317247}, {458730674, 204769187}},  // mean of rows 0 and 1
        {3, 63488, {90626183, 181223738, 90626183}, {40194380, 58043544}},
        {3, 64512, {89966420, 179904010, 89966420}, {37845788, 57722321}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::array<int32_t, 3> b{};
        std::array<int32_t, 2> a{};
        transition_taps(c.row, c.fraction, b, a);
        EXPECT_EQ(b, c.b) << c.row << " " << c.fraction;
        EXPECT_EQ(a, c.a) << c.row << " " << c.fraction;
    }
}

// The coefficients move in small steps over the whole fraction range and
// meet the next row at both ends; the three formulas join without a jump
// around one half.
TEST(TransitionTaps, AreContinuousAcrossFractionsAndRows) {
    for (int32_t row = 0; row < 4; ++row) {
        const auto r = static_cast<size_t>(row);
        std::array<int32_t, 3> pb = kTransitionLowpassBQ28[r];
        std::array<int32_t, 2> pa = kTransitionLowpassAQ28[r];
        for (int32_t f = 1; f <= 65536; f += (f >= 32700 && f < 32840) ? 1 : 97) {
            std::array<int32_t, 3> b{};
            std::array<int32_t, 2> a{};
            if (f == 65536) {
                transition_taps(row + 1, 0, b, a);
            } else {
                transition_taps(row, f, b, a);
            }
            for (size_t k = 0; k < 3; ++k) {
                const int32_t span = std::abs(kTransitionLowpassBQ28[r + 1][k] - kTransitionLowpassBQ28[r][k]);
                ASSERT_LE(std::abs(b[k] - pb[k]), span / 512 + 2) << row << " " << f;
            }
            for (size_t k = 0; k < 2; ++k) {
                const int32_t span = std::abs(kTransitionLowpassAQ28[r + 1][k] - kTransitionLowpassAQ28[r][k]);
                ASSERT_LE(std::abs(a[k] - pa[k]), span / 512 + 2) << row << " " << f;
            }
            pb = b;
            pa = a;
        }
    }
}

TEST(TransitionLowpass, CopiesTheFrameWhenOff) {
    BandwidthTransitionState st;
    bandwidth_transition_init(st);
    const std::vector<int16_t> in = tone(0.31, 30000.0, 320);
    std::vector<int16_t> out(in.size(), 7);
    transition_lowpass(st, out.data(), in.data(), 320);
    EXPECT_EQ(out, in);
    EXPECT_EQ(st.frame_no, 0);
    EXPECT_EQ(st.lp_state, (std::array<int32_t, 2>{0, 0}));
}

// Frame numbers map to table positions: narrowing runs n/32 rows into the
// table and holds row 4 from frame 128; widening runs (256 - n)/64 rows and
// holds row 0 from frame 256.
TEST(TransitionLowpass, FrameNumberSelectsTheTablePositionAndAdvances) {
    struct Case {
        int32_t mode, frame_no;
        int32_t row, fraction;  // expected coefficients
        int32_t next_frame_no;
    };
    // clang-format off
    const Case cases[] = {
        {TRANSITION_MODE_NARROWING, 1, 0, 2048, 2},
        {TRANSITION_MODE_NARROWING, 32, 1, 0, 33},
        {TRANSITION_MODE_NARROWING, 127, 3, 63488, 128},
        {TRANSITION_MODE_NARROWING, 128, 4, 0, 128},
        {TRANSITION_MODE_WIDENING, 1, 3, 64512, 2},
        {TRANSITION_MODE_WIDENING, 128, 2, 0, 129},
        {TRANSITION_MODE_WIDENING, 255, 0, 1024, 256},
        {TRANSITION_MODE_WIDENING, 256, 0, 0, 256},
    };
    // clang-format on
    const std::vector<int16_t> in = tone(0.37, 20000.0, 240);
    for (const Case& c : cases) {
        BandwidthTransitionState st;
        st.mode = c.mode;
        st.frame_no = c.frame_no;
        st.lp_state = {12345, -6789};
        std::vector<int16_t> out(in.size());
        transition_lowpass(st, out.data(), in.data(), 240);

        std::array<int32_t, 3> b{};
        std::array<int32_t, 2> a{};
        transition_taps(c.row, c.fraction, b, a);
        std::array<int32_t, 2> ref_state = {12345, -6789};
        std::vector<int16_t> ref(in.size());
        biquad_filter_q28(in.data(), b.data(), a.data(), ref_state.data(), ref.data(), 240);

        EXPECT_EQ(out, ref) << c.mode << " " << c.frame_no;
        EXPECT_EQ(st.lp_state, ref_state) << c.mode << " " << c.frame_no;
        EXPECT_EQ(st.frame_no, c.next_frame_no) << c.mode << " " << c.frame_no;
    }
}

// A tone near the top of the band fades out over the 128 frames of
// narrowing and comes back over the 256 frames of widening, continuously
// from frame to frame. (Interpolated sections are slightly resonant, so the
// level may rise a little in the first row before it falls.)
TEST(TransitionLowpass, GlideFadesTheBandEdgeGradually) {
    constexpr int32_t len = 320;
    for (const int32_t mode : {TRANSITION_MODE_NARROWING, TRANSITION_MODE_WIDENING}) {
        BandwidthTransitionState st;
        st.mode = mode;
        st.frame_no = 1;
        const bool narrowing = mode == TRANSITION_MODE_NARROWING;
        const int32_t frames = narrowing ? 140 : 270;
        std::vector<double> levels;
        for (int32_t f = 0; f < frames; ++f) {
            std::vector<int16_t> x = tone(0.42, 10000.0, len, int64_t{f} * len);
            transition_lowpass(st, x.data(), x.data(), len);
            levels.push_back(rms(x, 40));
        }
        const double full = 10000.0 / std::sqrt(2.0);
        const double wide = levels[narrowing ? 0 : levels.size() - 1];
        const double narrow = levels[narrowing ? levels.size() - 1 : 0];
        EXPECT_NEAR(wide, 0.99 * full, 0.02 * full);  // rows 0 and 1/32 pass the tone
        EXPECT_LT(narrow, 0.1 * full);                // row 4 and 4 - 1/64 cut it
        EXPECT_EQ(st.frame_no, narrowing ? 128 : 256);
        // Coarse steps move one way: a quarter of the table at a time.
        const int32_t stride = narrowing ? 32 : 64;
        for (int32_t k = 1; k < 4; ++k) {
            const double a = levels[static_cast<size_t>(k * stride)];
            const double b = levels[static_cast<size_t>((k + 1) * stride - 1)];
            if (narrowing) {
                EXPECT_GT(a, b) << k;
            } else {
                EXPECT_LT(a, b) << k;
            }
        }
        for (size_t f = 1; f < levels.size(); ++f) {
            EXPECT_LE(std::abs(levels[f] - levels[f - 1]), 0.025 * full) << f;
        }
    }
}

// ---------------------------------------------------------------------------
// High-band detector

struct DetectorRun {
    int32_t calls_until_found = -1;  // -1: never
    HighBandDetectorState state{};
};

// Feeds 20 ms calls of `freq` Hz (0: silence; negative: white noise) at
// `rate` Hz for up to `calls` calls.
DetectorRun run_detector(int32_t rate, double freq, double amplitude, int32_t calls) {
    DetectorRun run;
    highband_detector_init(run.state);
    const int32_t n = rate / 50;
    int32_t seed = 99;
    for (int32_t c = 0; c < calls; ++c) {
        std::vector<int16_t> x(static_cast<size_t>(n), 0);
        if (freq > 0.0) {
            x = tone(freq / rate, amplitude, n, int64_t{c} * n);
        } else if (freq < 0.0) {
            for (auto& s : x) {
                seed = rand_next(seed);
                s = static_cast<int16_t>((static_cast<int64_t>(seed >> 16) * static_cast<int32_t>(amplitude)) >> 15);
            }
        }
        detect_high_band(run.state, x.data(), n);
        if (run.state.high_band_found != 0 && run.calls_until_found < 0) run.calls_until_found = c + 1;
    }
    return run;
}

TEST(HighBandDetector, FindsContentAboveEightKilohertz) {
    struct Case {
        int32_t rate;
        double freq;  // Hz; negative: white noise
        double amplitude;
        int32_t calls_until_found;  // -1: never
    };
    // The count grows by the call's sample count per loud call and must
    // exceed 7200: 16 calls of 480 samples at 24 kHz, 8 calls of 960 at 48 kHz.
    // clang-format off
    const Case cases[] = {
        {24000, 10000.0, 2000.0, 16},
        {24000, 10000.0, 8.0, 16},  // mean square after the filters ~18: above the threshold of 10
        {24000, 10000.0, 4.0, -1},  // ~5: below
        {24000, -1.0, 3000.0, 16},
        {24000, 4000.0, 30000.0, -1},
        {24000, 1000.0, 30000.0, -1},
        {24000, 0.0, 0.0, -1},
        {48000, 20000.0, 2000.0, 8},
        {48000, -1.0, 3000.0, 8},
        {48000, 4000.0, 30000.0, -1},
        {48000, 7000.0, 30000.0, -1},
        {32000, 12000.0, 2000.0, 12},
    };
    // clang-format on
    for (const Case& c : cases) {
        const DetectorRun run = run_detector(c.rate, c.freq, c.amplitude, 100);
        EXPECT_EQ(run.calls_until_found, c.calls_until_found) << c.rate << " Hz, tone " << c.freq;
        EXPECT_EQ(run.state.wideband_only_found, 0);
    }
}

TEST(HighBandDetector, QuietCallsCountBackDown) {
    HighBandDetectorState st;
    highband_detector_init(st);
    const std::vector<int16_t> loud = tone(10000.0 / 24000.0, 3000.0, 480);
    const std::vector<int16_t> quiet = tone(1000.0 / 24000.0, 3000.0, 480);
    for (int32_t i = 0; i < 10; ++i) detect_high_band(st, loud.data(), 480);
    EXPECT_EQ(st.samples_over_threshold, 4800);
    // The first quiet call still carries the filters' ringing; from then on
    // each quiet call takes its samples off the count.
    detect_high_band(st, quiet.data(), 480);
    const int32_t after_ringing = st.samples_over_threshold;
    for (int32_t i = 0; i < 2; ++i) detect_high_band(st, quiet.data(), 480);
    EXPECT_EQ(st.samples_over_threshold, after_ringing - 960);
    for (int32_t i = 0; i < 20; ++i) detect_high_band(st, quiet.data(), 480);
    EXPECT_EQ(st.samples_over_threshold, 0);
    EXPECT_EQ(st.high_band_found, 0);

    // Only the first 480 samples are measured, but the whole call counts.
    std::vector<int16_t> long_call(960, 0);
    std::copy(loud.begin(), loud.end(), long_call.begin());
    detect_high_band(st, long_call.data(), 960);
    EXPECT_EQ(st.samples_over_threshold, 960);
}

TEST(HighBandDetector, LongSpeechWithoutHighBandIsWidebandOnly) {
    const std::vector<int16_t> low = tone(1000.0 / 48000.0, 20000.0, 960);
    const std::vector<int16_t> high = tone(20000.0 / 48000.0, 20000.0, 960);
    struct Case {
        int32_t speech_time_ms;
        bool high_band_first;
        int32_t wideband_only;
    };
    const Case cases[] = {{15000, false, 0}, {15020, false, 1}, {15020, true, 0}, {40000, true, 0}};
    for (const Case& c : cases) {
        HighBandDetectorState st;
        highband_detector_init(st);
        if (c.high_band_first) {
            for (int32_t i = 0; i < 8; ++i) detect_high_band(st, high.data(), 960);
            ASSERT_EQ(st.high_band_found, 1);
        }
        st.speech_time_ms = c.speech_time_ms;
        detect_high_band(st, low.data(), 960);
        EXPECT_EQ(st.wideband_only_found, c.wideband_only) << c.speech_time_ms;

        // Flags never return to 0.
        for (int32_t i = 0; i < 30; ++i) detect_high_band(st, low.data(), 960);
        EXPECT_EQ(st.high_band_found, c.high_band_first ? 1 : 0);
        EXPECT_EQ(st.wideband_only_found, c.wideband_only);
    }
}

TEST(HighBandDetector, FullScaleInputAndOddCountsAreSafe) {
    HighBandDetectorState st;
    highband_detector_init(st);
    std::vector<int16_t> x(481);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i & 1) != 0 ? int16_t{-32768} : int16_t{32767};
    for (const int32_t n : {481, 0, 1, 37, 480}) detect_high_band(st, x.data(), n);
    EXPECT_EQ(st.high_band_found, 0);
    EXPECT_EQ(st.samples_over_threshold, 481 + 0 + 1 + 37 + 480);
}

}  // namespace
}  // namespace brindle
