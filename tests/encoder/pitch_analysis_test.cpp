// Pitch analysis: lag accuracy on synthetic voiced signals at every internal
// rate and complexity, contours that follow a glide, the codable lag range,
// unvoiced decisions on noise and silence, robustness at full scale, the
// stage-3 correlation tables and the partial sort, and real speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decode_parameters.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/sorting.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/pitch_estimator.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/encoder/vad.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/pitch_search_tables.h"
#include "support/corpus.h"

namespace {

using namespace brindle;

constexpr std::array<int32_t, 4> kRates = {8, 12, 16, 24};

// ---------------------------------------------------------------------------
// Signals

// Harmonic complex whose period moves linearly from period_start_ms (first
// sample) to period_end_ms (last sample), harmonics falling at 6 dB per
// octave from `first_harmonic` up to 0.45 of the rate, through three
// formant resonances (500, 1500, 2500 Hz), with a little noise.
struct Voiced {
    double period_start_ms;
    double period_end_ms;
    int32_t first_harmonic = 1;  // 2 removes the fundamental
    int32_t peak = 12000;
    bool clip = false;              // drive into hard clipping at full scale
    double second_period_ms = 0.0;  // a second, steady voice mixed in at second_level
    double second_level = 0.0;
};

std::vector<int16_t> voiced_signal(int32_t rate_khz, int32_t length, const Voiced& v, uint32_t seed = 7) {
    const double fs = 1000.0 * rate_khz;
    std::vector<double> x(static_cast<size_t>(length));
    double phase = 0.0;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int32_t n = 0; n < length; ++n) {
        const double period_ms = v.period_start_ms + (v.period_end_ms - v.period_start_ms) * n / (length - 1);
        const double f0 = 1000.0 / period_ms;
        double s = 0.0;
        for (int32_t h = v.first_harmonic; h * f0 < 0.45 * fs; ++h) s += std::sin(h * phase) / h;
        if (v.second_level > 0.0) {
            const double f1 = 1000.0 / v.second_period_ms;
            const double phase1 = 2.0 * std::numbers::pi * f1 * n / fs;
            for (int32_t h = 1; h * f1 < 0.45 * fs; ++h) s += v.second_level * std::sin(h * phase1) / h;
        }
        x[static_cast<size_t>(n)] = s + 0.02 * noise(rng);
        phase += 2.0 * std::numbers::pi * f0 / fs;
    }
    // Formants: two-pole resonators of 100 Hz bandwidth.
    for (const double formant : {500.0, 1500.0, 2500.0}) {
        const double r = std::exp(-std::numbers::pi * 100.0 / fs);
        const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * formant / fs);
        const double a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (double& s : x) {
            const double y = s + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
    double largest = 0.0;
    for (const double s : x) largest = std::max(largest, std::abs(s));
    const double gain = (v.clip ? 4.0 : 1.0) * v.peak / largest;
    std::vector<int16_t> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        out[n] = static_cast<int16_t>(std::clamp(std::lround(x[n] * gain), -32768L, 32767L));
    }
    return out;
}

// White or formant-coloured Gaussian noise.
std::vector<int16_t> noise_signal(int32_t length, int32_t peak, uint32_t seed, bool coloured) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> x(static_cast<size_t>(length));
    double y1 = 0.0, y2 = 0.0;
    for (double& s : x) {
        const double e = g(rng);
        s = coloured ? e + 1.6 * y1 - 0.8 * y2 : e;
        y2 = y1;
        y1 = s;
    }
    double largest = 0.0;
    for (const double s : x) largest = std::max(largest, std::abs(s));
    std::vector<int16_t> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) out[n] = static_cast<int16_t>(std::lround(x[n] / largest * peak));
    return out;
}

// ---------------------------------------------------------------------------
// Running the analysis

struct PitchSettings {
    int32_t complexity = 2;
    int32_t prev_lag = 0;
    int32_t prev_signal_type = SIGNAL_TYPE_UNVOICED;
    int32_t prev_correlation_q15 = 0;
    int32_t activity_q8 = 255;
    int32_t spectral_tilt_q15 = 0;
};

// The fields of the encoder state that pitch analysis reads, as the encoder's
// rate and complexity settings leave them.
void configure(EncoderState& s, int32_t rate_khz, int32_t complexity) {
    s.config.internal_rate_khz = rate_khz;
    s.config.frame_length = 20 * rate_khz;
    s.config.subframe_length = 5 * rate_khz;
    s.config.pitch_lookahead = 2 * rate_khz;
    s.config.prediction_order = rate_khz == 8 ? 10 : 16;
    s.config.pitch_lpc_window_length = 24 * rate_khz;
    s.config.min_pitch_lag = 3 * rate_khz;
    s.config.max_pitch_lag = 18 * rate_khz;
    constexpr std::array<int32_t, 3> order = {6, 12, 16};
    constexpr std::array<int32_t, 3> threshold = {52429, 49152, 45875};
    s.config.pitch_complexity = complexity;
    s.config.pitch_whitening_order = std::min(order[static_cast<size_t>(complexity)], s.config.prediction_order);
    s.config.pitch_threshold_q16 = threshold[static_cast<size_t>(complexity)];
}

struct PitchResult {
    int32_t signal_type = -1;
    int32_t lag_index = -1;
    int32_t contour_index = -1;
    int32_t correlation_q15 = -1;
    int32_t whitening_gain_q16 = 0;
    std::array<int32_t, SUBFRAMES_PER_FRAME> lags{};
};

// Analyses the frame whose buffer (previous frame, current frame, look-ahead:
// 42 ms) ends at `end` of x; x must hold at least 42 ms before `end`.
PitchResult analyse(const std::vector<int16_t>& x, int32_t rate_khz, const PitchSettings& p, size_t end = 0) {
    auto state = std::make_unique<EncoderState>();
    configure(*state, rate_khz, p.complexity);
    state->history.prev_lag = p.prev_lag;
    state->history.prev_signal_type = p.prev_signal_type;
    state->pitch.pitch_correlation_q15 = p.prev_correlation_q15;
    state->history.activity_q8 = p.activity_q8;
    const auto n = static_cast<size_t>(42 * rate_khz);
    if (end == 0) end = x.size();
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(end - n), x.begin() + static_cast<std::ptrdiff_t>(end),
              state->frames.analysis_buffer.begin());

    EncoderFrameControl control{};
    control.spectral_tilt_q15 = p.spectral_tilt_q15;
    std::array<int16_t, PITCH_RESIDUAL_MAX_LENGTH> residual{};
    analyze_pitch(pitch_analysis_input(*state, state->frames.analysis_buffer.data() + state->config.frame_length),
                  state->pitch, control, residual.data());

    PitchResult r;
    r.signal_type = control.indices.signal_type;
    r.lag_index = control.indices.lag_index;
    r.contour_index = control.indices.contour_index;
    r.correlation_q15 = state->pitch.pitch_correlation_q15;
    r.whitening_gain_q16 = control.whitening_gain_q16;
    r.lags = control.pitch_lags;
    return r;
}

std::string describe(const PitchResult& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "type %d lag_index %d contour %d corr %d lags %d %d %d %d", r.signal_type,
                  r.lag_index, r.contour_index, r.correlation_q15, r.lags[0], r.lags[1], r.lags[2], r.lags[3]);
    return buf;
}

// Everything a voiced result must satisfy whatever the input: indices in
// their coded ranges, the contour inside the complexity's window, and lags
// that the decoder rebuilds from the two indices.
void expect_codable(const PitchResult& r, int32_t rate_khz, int32_t complexity) {
    SCOPED_TRACE(describe(r));
    ASSERT_TRUE(r.signal_type == SIGNAL_TYPE_VOICED || r.signal_type == SIGNAL_TYPE_UNVOICED);
    EXPECT_GE(r.correlation_q15, 0);
    EXPECT_LE(r.correlation_q15, 32767 + 1024);  // sqrt_approx of at most 4 * 2^15 * 2^13, about 2^15
    if (r.signal_type == SIGNAL_TYPE_UNVOICED) {
        EXPECT_EQ(r.lag_index, 0);
        EXPECT_EQ(r.contour_index, 0);
        EXPECT_EQ(r.correlation_q15, 0);
        EXPECT_EQ(r.lags, (std::array<int32_t, 4>{0, 0, 0, 0}));
        return;
    }
    EXPECT_GE(r.lag_index, 0);
    EXPECT_LE(r.lag_index, 16 * rate_khz);
    if (rate_khz == 8) {
        EXPECT_LT(r.contour_index, pitch_stage2_contours_8khz[static_cast<size_t>(complexity)]);
    } else {
        const int32_t first = pitch_stage3_first_contour[static_cast<size_t>(complexity)];
        EXPECT_GE(r.contour_index, first);
        EXPECT_LT(r.contour_index, first + pitch_stage3_contour_count[static_cast<size_t>(complexity)]);
        EXPECT_LE(r.lags[0], 18 * rate_khz);  // subframe 0 never beyond the longest lag
    }
    EXPECT_GE(r.contour_index, 0);
    DecoderFrameControl decoded{};
    decode_pitch_lags(rate_khz, decoded, r.lag_index, r.contour_index);
    EXPECT_EQ(decoded.pitch_lags, r.lags);
}

// ---------------------------------------------------------------------------
// Known pitch

struct KnownPitchCase {
    double period_ms;
    int32_t first_harmonic;
};

// Periods across the voice range, a missing fundamental and a low voice.
constexpr KnownPitchCase kKnownPitch[] = {
    {2.5, 1}, {3.3, 1}, {4.4, 1}, {5.0, 2}, {6.25, 1}, {8.0, 1}, {8.0, 2}, {10.7, 1}, {14.0, 1}, {17.0, 1},
};

TEST(PitchAnalysis, StationaryPitchIsFoundWithinTwoSamplesAtEveryRateAndComplexity) {
    for (const int32_t f : kRates) {
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            for (const KnownPitchCase& c : kKnownPitch) {
                SCOPED_TRACE(::testing::Message() << f << " kHz, complexity " << complexity << ", period "
                                                  << c.period_ms << " ms, harmonics from " << c.first_harmonic);
                const auto x = voiced_signal(f, 42 * f, {c.period_ms, c.period_ms, c.first_harmonic});
                const PitchResult r = analyse(x, f, {.complexity = complexity});
                expect_codable(r, f, complexity);
                ASSERT_EQ(r.signal_type, SIGNAL_TYPE_VOICED) << describe(r);
                const double truth = c.period_ms * f;
                for (const int32_t lag : r.lags) EXPECT_NEAR(lag, truth, 2.0) << describe(r);
                EXPECT_GT(r.correlation_q15, 26000) << describe(r);  // a clean periodic signal
                // A steady pitch takes a flat contour (the contour penalty favours
                // the all-zero entry); long periods may wobble by one sample.
                const auto [lo, hi] = std::minmax_element(r.lags.begin(), r.lags.end());
                EXPECT_LE(*hi - *lo, c.period_ms < 12.0 ? 0 : 1) << describe(r);
            }
        }
    }
}

// The previous-lag bias may pull towards the last lag, but not away from a
// clear pitch an octave off.
TEST(PitchAnalysis, PreviousLagAnOctaveAwayDoesNotCauseAnOctaveError) {
    for (const int32_t f : kRates) {
        for (const double period : {4.0, 8.0}) {
            for (const double prev_ratio : {0.5, 2.0}) {
                SCOPED_TRACE(::testing::Message() << f << " kHz, period " << period << " ms, previous x" << prev_ratio);
                const auto x = voiced_signal(f, 42 * f, {period, period});
                const auto prev = static_cast<int32_t>(std::lround(period * prev_ratio * f));
                const PitchResult r = analyse(x, f,
                                              {.complexity = 1,
                                               .prev_lag = prev,
                                               .prev_signal_type = SIGNAL_TYPE_VOICED,
                                               .prev_correlation_q15 = 32000});
                ASSERT_EQ(r.signal_type, SIGNAL_TYPE_VOICED) << describe(r);
                for (const int32_t lag : r.lags) EXPECT_NEAR(lag, period * f, 2.0) << describe(r);
            }
        }
    }
}

// Two steady voices, 5 ms and 7 ms, at a range of level ratios: the search
// picks the 5 ms voice up to some ratio and the 7 ms voice above it. A
// previous lag at either voice, with a high previous correlation, pulls the
// near-tie ratios towards itself, and never away from it.
TEST(PitchAnalysis, PreviousLagDecidesBetweenTwoCompetingVoices) {
    for (const int32_t f : kRates) {
        SCOPED_TRACE(::testing::Message() << f << " kHz");
        int32_t pulled_to_long = 0;
        int32_t pulled_to_short = 0;
        for (int32_t step = 0; step <= 30; ++step) {
            const double level = 1.1 + 0.02 * step;
            const auto x = voiced_signal(
                f, 42 * f,
                {.period_start_ms = 5.0, .period_end_ms = 5.0, .second_period_ms = 7.0, .second_level = level});
            const auto pick = [&](int32_t prev_lag) {
                const PitchResult r = analyse(x, f,
                                              {.complexity = 1,
                                               .prev_lag = prev_lag,
                                               .prev_signal_type = SIGNAL_TYPE_VOICED,
                                               .prev_correlation_q15 = prev_lag > 0 ? 30000 : 0});
                EXPECT_EQ(r.signal_type, SIGNAL_TYPE_VOICED) << "level " << level;
                const bool is_short = std::abs(r.lags[1] - 5 * f) <= 2;
                const bool is_long = std::abs(r.lags[1] - 7 * f) <= 2;
                EXPECT_TRUE(is_short || is_long) << "level " << level << ": " << describe(r);
                return is_long ? 7 : 5;
            };
            const int32_t free = pick(0);
            const int32_t after_long = pick(7 * f);
            const int32_t after_short = pick(5 * f);
            if (free == 7) {
                EXPECT_EQ(after_long, 7) << "level " << level;
            } else {
                EXPECT_EQ(after_short, 5) << "level " << level;
            }
            pulled_to_long += free == 5 && after_long == 7;
            pulled_to_short += free == 7 && after_short == 5;
        }
        EXPECT_GT(pulled_to_long + pulled_to_short, 0);
    }
}

// ---------------------------------------------------------------------------
// Gliding pitch

// True lag of subframe k: the period one half-period before the middle of
// the subframe (the correlation spans the subframe and one period back).
double true_lag(const Voiced& v, int32_t rate_khz, int32_t k) {
    const double total = 42.0 * rate_khz - 1;
    const double centre = 20.0 * rate_khz + (k + 0.5) * 5.0 * rate_khz;
    double period = v.period_start_ms;
    for (int32_t it = 0; it < 3; ++it) {
        const double t = centre - period * rate_khz / 2;
        period = v.period_start_ms + (v.period_end_ms - v.period_start_ms) * t / total;
    }
    return period * rate_khz;
}

TEST(PitchAnalysis, ContourFollowsAGlidingPitch) {
    struct Glide {
        int32_t rate_khz;
        int32_t complexity;
        double start_ms, end_ms;  // over the 42 ms buffer
    };
    // About 4 to 6 samples of change over the current frame at 12..24 kHz
    // (the wide codebook), about 1.5 at 8 kHz (the narrow one).
    constexpr Glide kGlides[] = {
        {8, 1, 5.8, 5.0},   {8, 2, 8.0, 8.6},   {12, 2, 6.0, 7.0},  {12, 1, 7.0, 6.0},  {16, 2, 5.0, 5.65},
        {16, 2, 8.0, 7.35}, {24, 2, 6.0, 6.45}, {24, 2, 10.0, 9.5}, {24, 1, 4.0, 4.35},
    };
    for (const Glide& g : kGlides) {
        SCOPED_TRACE(::testing::Message() << g.rate_khz << " kHz, complexity " << g.complexity << ", " << g.start_ms
                                          << " -> " << g.end_ms << " ms");
        const Voiced v{g.start_ms, g.end_ms};
        const auto x = voiced_signal(g.rate_khz, 42 * g.rate_khz, v);
        const PitchResult r = analyse(x, g.rate_khz, {.complexity = g.complexity});
        expect_codable(r, g.rate_khz, g.complexity);
        ASSERT_EQ(r.signal_type, SIGNAL_TYPE_VOICED) << describe(r);
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            EXPECT_NEAR(r.lags[static_cast<size_t>(k)], true_lag(v, g.rate_khz, k), 2.0)
                << "subframe " << k << ": " << describe(r);
        }
        // The lags move the way the period does, not flat.
        const int32_t change = r.lags[3] - r.lags[0];
        if (g.end_ms > g.start_ms) {
            EXPECT_GT(change, 0) << describe(r);
        } else {
            EXPECT_LT(change, 0) << describe(r);
        }
    }
}

// ---------------------------------------------------------------------------
// Lag limits

TEST(PitchAnalysis, LagsStayInsideTheCodableRangeAtAndBeyondTheLimits) {
    for (const int32_t f : kRates) {
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            for (const double period : {1.5, 1.9, 2.0, 2.1, 17.9, 18.0, 18.5, 20.0}) {
                SCOPED_TRACE(::testing::Message()
                             << f << " kHz, complexity " << complexity << ", period " << period << " ms");
                const auto x = voiced_signal(f, 42 * f, {period, period});
                const PitchResult r = analyse(x, f, {.complexity = complexity});
                expect_codable(r, f, complexity);
                if (r.signal_type != SIGNAL_TYPE_VOICED) continue;
                // Lag index within 2..18 ms, subframe lags at most the contour offsets beyond.
                const int32_t spread = f == 8 ? 2 : 9;
                for (const int32_t lag : r.lags) {
                    EXPECT_GE(lag, 2 * f - spread) << describe(r);
                    EXPECT_LE(lag, 18 * f + spread) << describe(r);
                }
                // Periods inside the range are found where they are. With only
                // four stage-1 candidates, a period just above 2 ms (not a whole
                // number of 4 kHz samples) may come out as a whole multiple.
                if (period >= 2.0 && period <= 18.0) {
                    const double truth = period * f;
                    const double multiple = complexity == 0 ? std::max(1.0, std::round(r.lags[1] / truth)) : 1.0;
                    for (const int32_t lag : r.lags) EXPECT_NEAR(lag, multiple * truth, 2.0) << describe(r);
                }
            }
        }
    }
}

// A pitch falling through 18 ms: the contour may not lift subframe 0 above
// the longest lag, however well that would fit.
TEST(PitchAnalysis, SubframeZeroNeverExceedsTheLongestLag) {
    for (const int32_t f : {12, 16, 24}) {
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            for (const double start : {18.3, 18.6, 19.0}) {
                SCOPED_TRACE(::testing::Message() << f << " kHz, complexity " << complexity << ", from " << start);
                const auto x = voiced_signal(f, 42 * f, {start, 17.6});
                const PitchResult r = analyse(x, f, {.complexity = complexity});
                expect_codable(r, f, complexity);  // checks lags[0] <= 18 * F
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Unvoiced

TEST(PitchAnalysis, NoiseAndSilenceAreUnvoiced) {
    for (const int32_t f : kRates) {
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            SCOPED_TRACE(::testing::Message() << f << " kHz, complexity " << complexity);
            const std::vector<int16_t> silence(static_cast<size_t>(42 * f), 0);
            const PitchResult z =
                analyse(silence, f, {.complexity = complexity, .prev_lag = 100, .prev_correlation_q15 = 20000});
            EXPECT_EQ(z.signal_type, SIGNAL_TYPE_UNVOICED);
            expect_codable(z, f, complexity);
            for (uint32_t seed = 1; seed <= 8; ++seed) {
                for (const bool coloured : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "seed " << seed << (coloured ? " coloured" : " white"));
                    const auto x = noise_signal(42 * f, 20000, seed, coloured);
                    const PitchResult r = analyse(x, f, {.complexity = complexity});
                    EXPECT_EQ(r.signal_type, SIGNAL_TYPE_UNVOICED) << describe(r);
                    expect_codable(r, f, complexity);
                }
            }
        }
    }
}

// The stage-1 energy floor (4000 per 4 kHz sample) keeps very quiet
// periodic signals unvoiced; the same signal at speech level is voiced.
TEST(PitchAnalysis, QuietPeriodicSignalIsUnvoicedAndTheSameAtSpeechLevelIsVoiced) {
    for (const int32_t f : kRates) {
        for (const double period : {4.0, 9.0}) {
            SCOPED_TRACE(::testing::Message() << f << " kHz, period " << period << " ms");
            const auto quiet =
                voiced_signal(f, 42 * f, {.period_start_ms = period, .period_end_ms = period, .peak = 60});
            const auto loud =
                voiced_signal(f, 42 * f, {.period_start_ms = period, .period_end_ms = period, .peak = 3000});
            const PitchSettings lenient{.complexity = 2, .prev_signal_type = SIGNAL_TYPE_VOICED};
            EXPECT_EQ(analyse(quiet, f, lenient).signal_type, SIGNAL_TYPE_UNVOICED);
            EXPECT_EQ(analyse(loud, f, lenient).signal_type, SIGNAL_TYPE_VOICED);
        }
    }
}

// A weaker periodicity passes after a voiced frame with high activity but
// not after an unvoiced frame with little activity: the threshold moves the
// decision the way its terms say.
TEST(PitchAnalysis, VoicingThresholdFollowsHistoryActivityAndTilt) {
    EXPECT_EQ(pitch_voicing_threshold_q15(1, 0, 0, 0), 14746 + 4915);
    EXPECT_EQ(pitch_voicing_threshold_q15(0, 255, 16, 0), 14746 - 12 * 255 - 130 * 16);
    EXPECT_EQ(pitch_voicing_threshold_q15(0, 0, 0, 32767), 14746 - 3277);  // -0.1 x tilt, rounded down
    EXPECT_EQ(pitch_voicing_threshold_q15(0, 0, 0, -32768), 14746 + 3276);

    // Periodic pulses in strong noise: count voiced decisions over seeds.
    const int32_t f = 16;
    int32_t voiced_lenient = 0;
    int32_t voiced_strict = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        auto x = voiced_signal(f, 42 * f, {6.0, 6.0}, seed);
        const auto n = noise_signal(42 * f, 9000, seed + 100, false);
        for (size_t i = 0; i < x.size(); ++i) x[i] = sat16(x[i] / 2 + n[i]);
        voiced_lenient +=
            analyse(x, f, {.complexity = 2, .prev_signal_type = SIGNAL_TYPE_VOICED, .activity_q8 = 255}).signal_type ==
            SIGNAL_TYPE_VOICED;
        voiced_strict += analyse(x, f,
                                 {.complexity = 2,
                                  .prev_signal_type = SIGNAL_TYPE_UNVOICED,
                                  .activity_q8 = 0,
                                  .spectral_tilt_q15 = -32768})
                             .signal_type == SIGNAL_TYPE_VOICED;
    }
    EXPECT_GT(voiced_lenient, voiced_strict);
}

// ---------------------------------------------------------------------------
// Full scale

TEST(PitchAnalysis, FullScaleInputGivesCodableResults) {
    for (const int32_t f : kRates) {
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            SCOPED_TRACE(::testing::Message() << f << " kHz, complexity " << complexity);
            const auto n = static_cast<size_t>(42 * f);
            // Square wave of 5 ms between the extremes.
            std::vector<int16_t> square(n);
            for (size_t i = 0; i < n; ++i) square[i] = (i / static_cast<size_t>(5 * f / 2)) % 2 ? -32768 : 32767;
            // Clipped voiced signal, full-scale noise, alternating extremes, constant extremes.
            const auto clipped =
                voiced_signal(f, 42 * f, {.period_start_ms = 7.0, .period_end_ms = 7.0, .peak = 32767, .clip = true});
            const auto loud_noise = noise_signal(42 * f, 32767, 3, false);
            std::vector<int16_t> alternating(n);
            for (size_t i = 0; i < n; ++i) alternating[i] = i % 2 ? -32768 : 32767;
            const std::vector<int16_t> low(n, -32768);
            const std::vector<int16_t> high(n, 32767);
            const std::array<const std::vector<int16_t>*, 6> inputs = {&square,      &clipped, &loud_noise,
                                                                       &alternating, &low,     &high};
            for (const std::vector<int16_t>* x : inputs) {
                for (const int32_t prev : {0, 2 * f, 18 * f + 9}) {
                    const PitchResult r = analyse(*x, f,
                                                  {.complexity = complexity,
                                                   .prev_lag = prev,
                                                   .prev_signal_type = SIGNAL_TYPE_VOICED,
                                                   .prev_correlation_q15 = 32767});
                    expect_codable(r, f, complexity);
                }
            }
            // Clipping keeps the period.
            const PitchResult r = analyse(clipped, f, {.complexity = complexity});
            ASSERT_EQ(r.signal_type, SIGNAL_TYPE_VOICED) << describe(r);
            for (const int32_t lag : r.lags) EXPECT_NEAR(lag, 7.0 * f, 2.0) << describe(r);
        }
    }
}

// ---------------------------------------------------------------------------
// Whitening

TEST(PitchAnalysis, WhiteningFlattensAResonantSignalAndClearsTheFilterStart) {
    for (const int32_t f : kRates) {
        for (const int32_t order : {6, 10, 16}) {
            SCOPED_TRACE(::testing::Message() << f << " kHz, order " << order);
            const auto x = noise_signal(42 * f, 12000, 5, true);  // strongly resonant AR(2)
            std::vector<int16_t> res(x.size(), 1234);
            const int32_t gain = whiten_for_pitch(res.data(), x.data(), 42 * f, 24 * f, 2 * f, order);
            for (int32_t i = 0; i < order; ++i) EXPECT_EQ(res[static_cast<size_t>(i)], 0);
            double ex = 0.0, er = 0.0;
            for (size_t i = static_cast<size_t>(order); i < x.size(); ++i) {
                ex += double(x[i]) * x[i];
                er += double(res[i]) * res[i];
            }
            // An AR(2) with poles at radius 0.89 has a prediction gain near 9.
            EXPECT_GT(ex / er, 5.0);
            EXPECT_GT(gain, 2 * 65536);
            // White noise cannot be predicted much.
            const auto w = noise_signal(42 * f, 12000, 5, false);
            const int32_t white_gain = whiten_for_pitch(res.data(), w.data(), 42 * f, 24 * f, 2 * f, order);
            EXPECT_LT(white_gain, gain);
            EXPECT_LT(white_gain, 2 * 65536);
        }
    }
}

// ---------------------------------------------------------------------------
// Stage-3 tables

TEST(PitchStage3, TablesHoldCorrelationAndEnergyOfEveryContourLag) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> sample(-3000, 3000);
    for (const int32_t f : {12, 16, 24}) {
        const int32_t s = 5 * f;
        std::vector<int16_t> x(static_cast<size_t>(40 * f));
        for (auto& v : x) v = static_cast<int16_t>(sample(rng));
        for (int32_t complexity = 0; complexity <= 2; ++complexity) {
            for (const int32_t start : {2 * f, 7 * f + 3, 18 * f - 2}) {
                SCOPED_TRACE(::testing::Message() << f << " kHz, complexity " << complexity << ", start " << start);
                PitchStage3Table xc{}, en{};
                pitch_stage3_correlations(xc, x.data(), start, s, complexity);
                pitch_stage3_energies(en, x.data(), start, s, complexity);
                const auto cu = static_cast<size_t>(complexity);
                const int32_t first = pitch_stage3_first_contour[cu];
                for (int32_t j = first; j < first + pitch_stage3_contour_count[cu]; ++j) {
                    for (int32_t k = 0; k < 4; ++k) {
                        for (int32_t m = 0; m < 5; ++m) {
                            const int16_t* target = x.data() + 4 * s + k * s;
                            const int32_t lag =
                                start + m + wide_contour_offsets[static_cast<size_t>(k)][static_cast<size_t>(j)];
                            int64_t cross = 0, energy = 0;
                            for (int32_t i = 0; i < s; ++i) {
                                cross += target[i] * target[i - lag];
                                energy += target[i - lag] * target[i - lag];
                            }
                            const auto ku = static_cast<size_t>(k), ju = static_cast<size_t>(j),
                                       mu = static_cast<size_t>(m);
                            ASSERT_EQ(xc[ku][ju][mu], cross) << "k " << k << " j " << j << " m " << m;
                            ASSERT_EQ(en[ku][ju][mu], energy) << "k " << k << " j " << j << " m " << m;
                        }
                    }
                }
            }
        }
    }
}

TEST(PitchScaling, ShiftedSignalsKeepTheirSumsInside31Bits) {
    std::mt19937 rng(3);
    for (const int32_t peak : {0, 1, 181, 4096, 20000, 32767, 32768}) {
        for (const int32_t len : {40, 60, 80, 120}) {
            std::vector<int16_t> x(320);
            std::uniform_int_distribution<int32_t> d(-peak, std::min(peak, 32767));
            for (auto& v : x) v = static_cast<int16_t>(d(rng));
            x[17] = static_cast<int16_t>(peak == 32768 ? -32768 : peak);
            const int32_t sh = scaling_shift(x.data(), 320, len);
            ASSERT_GE(sh, 0);
            const int64_t m = std::abs(int64_t{x[17]}) >> sh;
            EXPECT_LT(m * m * len, int64_t{1} << 31) << "peak " << peak << " len " << len;
            // No shift while the worst-case sum already fits with a bit to spare.
            if (int64_t{peak} * peak * 2 * len < (int64_t{1} << 30)) {
                EXPECT_EQ(sh, 0) << "peak " << peak;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Partial sort

TEST(PartialSort, KeepsTheLargestValuesDecreasingWithFirstSeenTiesFirst) {
    std::mt19937 rng(5);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t n = 65;
        const int32_t k = 1 + trial % 8;
        const int32_t range = trial % 3 == 0 ? 4 : 30000;  // many ties or few
        std::uniform_int_distribution<int32_t> d(-range, range);
        std::array<int16_t, 65> v{};
        for (auto& e : v) e = static_cast<int16_t>(d(rng));
        std::array<int32_t, 65> order{};
        for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return v[static_cast<size_t>(a)] > v[static_cast<size_t>(b)]; });
        const auto original = v;
        std::array<int32_t, 8> idx{};
        sort_decreasing_partial_16(v.data(), idx.data(), n, k);
        for (int32_t i = 0; i < k; ++i) {
            const auto iu = static_cast<size_t>(i);
            ASSERT_EQ(idx[iu], order[iu]) << "trial " << trial << " rank " << i;
            ASSERT_EQ(v[iu], original[static_cast<size_t>(order[iu])]) << "trial " << trial << " rank " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Real speech

// One named recording at rate_khz; empty when it is not in the corpus.
std::vector<int16_t> read_corpus(int32_t rate_khz, const std::string& name) {
    return test::load_s16(test::corpus_root() / std::to_string(rate_khz * 1000) / (name + ".s16"));
}

struct SpeechStats {
    int32_t frames = 0;
    int32_t active = 0;  // frames with speech activity above 0.5
    int32_t voiced = 0;
    int32_t voiced_active = 0;
    std::vector<double> lag_ms;  // per frame, 0 when unvoiced
};

// Frame loop of the encoder around pitch analysis: the analysis buffer
// (previous frame, current frame, 5 ms look-ahead), voice activity on the
// newest frame, and the history the frame encoder keeps.
SpeechStats analyse_speech(const std::vector<int16_t>& x, int32_t f, int32_t complexity) {
    auto state = std::make_unique<EncoderState>();
    configure(*state, f, complexity);
    state->history.prev_lag = 100;
    state->history.prev_signal_type = SIGNAL_TYPE_UNVOICED;
    vad_init(state->vad);
    const int32_t fl = 20 * f;
    const int32_t look = 5 * f;
    SpeechStats st;
    std::array<int16_t, PITCH_RESIDUAL_MAX_LENGTH> residual{};
    for (size_t pos = 0; pos + static_cast<size_t>(fl) <= x.size(); pos += static_cast<size_t>(fl)) {
        EncoderFrameControl control{};
        VadResult voice;
        vad_detect(VadInput{x.data() + pos, fl}, state->vad, voice);
        state->history.activity_q8 = voice.activity_q8;
        control.band_quality_q15 = voice.band_quality_q15;
        control.spectral_tilt_q15 = voice.spectral_tilt_q15;
        auto* buf = state->frames.analysis_buffer.data();
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(pos), x.begin() + static_cast<std::ptrdiff_t>(pos) + fl,
                  buf + fl + look);
        analyze_pitch(pitch_analysis_input(*state, buf + fl), state->pitch, control, residual.data());
        std::copy(buf + fl, buf + 2 * fl + look, buf);
        const bool voiced = control.indices.signal_type == SIGNAL_TYPE_VOICED;
        const bool active = state->history.activity_q8 > 128;
        state->history.prev_signal_type = control.indices.signal_type;
        state->history.prev_lag = control.pitch_lags[3];
        ++st.frames;
        st.active += active;
        st.voiced += voiced;
        st.voiced_active += voiced && active;
        st.lag_ms.push_back(voiced ? (control.pitch_lags[1] + control.pitch_lags[2]) / (2.0 * f) : 0.0);
    }
    return st;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(PitchAnalysisSpeech, CorpusSpeechIsPartlyVoicedWithLagsInTheVoiceRangeAtEveryRate) {
    struct Talker {
        const char* name;
        double min_median_ms, max_median_ms;  // plausible median pitch period
    };
    // A male and a female talker (narrowband recordings) and a wideband one.
    constexpr Talker kTalkers[] = {{"c2-morig", 7.0, 11.0}, {"c2-forig", 4.0, 7.0}, {"kl-it-alpha", 3.0, 6.0}};
    BRINDLE_CORPUS_FILES_OR_SKIP(files, 8000);
    bool any = false;
    for (const Talker& t : kTalkers) {
        std::vector<double> median_by_rate;
        std::vector<std::vector<double>> lags_by_rate;
        for (const int32_t f : kRates) {
            const auto x = read_corpus(f, t.name);
            if (x.empty()) continue;
            any = true;
            for (int32_t complexity = 0; complexity <= 2; ++complexity) {
                SCOPED_TRACE(::testing::Message() << t.name << " at " << f << " kHz, complexity " << complexity);
                const SpeechStats st = analyse_speech(x, f, complexity);
                ASSERT_GT(st.frames, 40);
                const double voiced_share = double(st.voiced) / st.frames;
                EXPECT_GT(voiced_share, 0.25);
                EXPECT_LT(voiced_share, 0.85);
                // Voiced frames are mostly active speech.
                EXPECT_GT(double(st.voiced_active) / std::max(st.voiced, 1), 0.8);
                std::vector<double> lags;
                for (const double l : st.lag_ms) {
                    if (l > 0) lags.push_back(l);
                }
                const double med = median(lags);
                EXPECT_GE(med, t.min_median_ms);
                EXPECT_LE(med, t.max_median_ms);
                // Few voiced frames far from the talker's median (octave jumps).
                int32_t far = 0;
                for (const double l : lags) far += (l > 1.6 * med || l < med / 1.6);
                EXPECT_LT(double(far) / double(std::max<size_t>(lags.size(), 1)), 0.15) << "median " << med << " ms";
                if (complexity == 2) {
                    median_by_rate.push_back(med);
                    lags_by_rate.push_back(st.lag_ms);
                }
            }
        }
        // Every rate sees the same voice: frames voiced at two rates mostly
        // agree on the lag in milliseconds.
        for (size_t a = 1; a < lags_by_rate.size(); ++a) {
            int32_t both = 0, agree = 0;
            const size_t n = std::min(lags_by_rate[0].size(), lags_by_rate[a].size());
            for (size_t i = 0; i < n; ++i) {
                const double l0 = lags_by_rate[0][i], la = lags_by_rate[a][i];
                if (l0 <= 0 || la <= 0) continue;
                ++both;
                agree += std::abs(l0 - la) <= 0.06 * l0 + 0.25;
            }
            EXPECT_GT(both, 20) << t.name << " rate " << a;
            EXPECT_GT(double(agree) / std::max(both, 1), 0.85) << t.name << " rate " << a;
        }
    }
    EXPECT_TRUE(any) << "none of the recordings found below " << test::corpus_root();
}

}  // namespace
