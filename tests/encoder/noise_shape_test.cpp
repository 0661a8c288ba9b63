// Noise-shaping analysis and prefilter: the shaping filters follow the input
// spectrum and stay stable, the gains and shaping terms move with the SNR
// target and the quality inputs in the intended directions, harmonic shaping
// belongs to voiced frames, and the prefilter is one continuous filter
// across subframes and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/prefilter_state.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/tables/noise_shape_tables.h"
#include "support/corpus.h"
#include "support/speech_like_signal.h"

namespace brindle {
namespace {

using cd = std::complex<double>;

// ---------------------------------------------------------------------------
// Setup: an encoder state with the rate and complexity settings of the
// packet API, an analysis buffer (previous frame, current frame, 5 ms
// look-ahead) and a frame control with the earlier stages' outputs.

struct Harness {
    int32_t rate_khz;
    int32_t complexity;
    std::unique_ptr<EncoderState> state = std::make_unique<EncoderState>();
    EncoderFrameControl control{};
    std::vector<int16_t> buffer;
    std::vector<int16_t> residual;

    Harness(int32_t rate, int32_t cx) : rate_khz(rate), complexity(cx) {
        EncoderState& s = *state;
        s.config.internal_rate_khz = rate;
        s.config.frame_length = 20 * rate;
        s.config.subframe_length = 5 * rate;
        s.config.shaping_order = cx == 0 ? 8 : (cx == 1 ? 12 : 16);
        s.config.shape_lookahead = (cx == 0 ? 3 : 5) * rate;
        s.config.shape_window_length = 5 * rate + 2 * s.config.shape_lookahead;
        s.config.warping_q16 = cx == 0 ? 0 : 983 * rate;
        s.config.target_snr_db_q7 = 2304;
        s.history.activity_q8 = 230;
        prefilter_state_reset(s.prefilter_state);
        buffer.assign(static_cast<size_t>(2 * s.config.frame_length + 5 * rate), 0);
        residual.assign(static_cast<size_t>(s.config.frame_length), 0);
        control.indices.signal_type = SIGNAL_TYPE_UNVOICED;
        control.band_quality_q15 = {26000, 24000, 20000, 16000};
        control.spectral_tilt_q15 = 4000;
        control.whitening_gain_q16 = 3 << 16;
    }
    int32_t frame_length() const { return state->config.frame_length; }
    const int16_t* frame() const { return buffer.data() + frame_length(); }

    // Places `signal` so that the current frame starts at its sample
    // `frame_length`; the residual defaults to the current frame itself.
    void load(const std::vector<int16_t>& signal) {
        std::copy_n(signal.begin(), buffer.size(), buffer.begin());
        std::copy_n(buffer.begin() + frame_length(), residual.size(), residual.begin());
    }
    void set_voiced(int32_t lag, int32_t correlation_q15) {
        control.indices.signal_type = SIGNAL_TYPE_VOICED;
        control.pitch_lags = {lag, lag, lag, lag};
        state->pitch.pitch_correlation_q15 = correlation_q15;
    }
    void set_unvoiced() {
        control.indices.signal_type = SIGNAL_TYPE_UNVOICED;
        control.pitch_lags = {0, 0, 0, 0};
        state->pitch.pitch_correlation_q15 = 0;
    }
    void analyze() {
        analyze_noise_shape(noise_shape_input(*state, residual.data(), frame()), state->shape_state, control);
    }
};

std::vector<int16_t> resonance_signal(int32_t length, double f0_hz, double fs_hz, int32_t peak, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double r = 0.98;
    const double c1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * f0_hz / fs_hz);
    std::vector<double> y(static_cast<size_t>(length), 0.0);
    double y1 = 0.0;
    double y2 = 0.0;
    for (auto& v : y) {
        v = noise(rng) + c1 * y1 - r * r * y2;
        y2 = y1;
        y1 = v;
    }
    double largest = 1e-9;
    for (const double v : y) largest = std::max(largest, std::abs(v));
    std::vector<int16_t> out(y.size());
    for (size_t n = 0; n < y.size(); ++n) out[n] = static_cast<int16_t>(std::lround(y[n] / largest * peak));
    return out;
}

std::vector<int16_t> white_noise(int32_t length, int32_t peak, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-peak, peak);
    std::vector<int16_t> out(static_cast<size_t>(length));
    for (auto& v : out) v = static_cast<int16_t>(d(rng));
    return out;
}

// ---------------------------------------------------------------------------
// Real-valued model of the warped shaping filters. The prediction-error
// filter sees the input through z^-1 / (1 - l z^-1) followed by a chain of
// all-pass sections D(z) = (z^-1 - l) / (1 - l z^-1):
//   H(z) = 1 - sum_i c_i D(z)^i z^-1 / (1 - l z^-1).

cd warped_error_response(const int16_t* coef_q13, int32_t order, double lambda, double w) {
    const cd z1 = std::polar(1.0, -w);
    const cd d = (z1 - lambda) / (1.0 - lambda * z1);
    cd tap = z1 / (1.0 - lambda * z1);
    cd p = 0.0;
    for (int32_t i = 0; i < order; ++i) {
        p += coef_q13[i] / 8192.0 * tap;
        tap *= d;
    }
    return 1.0 - p;
}

// Impulse response tail of the all-pole filter 1 / H(z) run in the same
// structure as the quantizer's noise feedback: true when it decays.
bool warped_all_pole_decays(const int16_t* coef_q13, int32_t order_i, double lambda) {
    const auto order = static_cast<size_t>(order_i);
    std::array<double, 17> s{};  // s[0] = y[n-1], s[i] = output of section i
    double tail = 0.0;
    constexpr int32_t kLength = 6000;
    for (int32_t n = 0; n < kLength; ++n) {
        std::array<double, 17> t{};
        t[1] = s[0] + lambda * s[1];
        for (size_t i = 2; i <= order; ++i) t[i] = s[i - 1] + lambda * (s[i] - t[i - 1]);
        double y = n == 0 ? 1.0 : 0.0;
        for (size_t i = 0; i < order; ++i) y += coef_q13[i] / 8192.0 * t[i + 1];
        if (!std::isfinite(y)) return false;
        for (size_t i = 1; i <= order; ++i) s[i] = t[i];
        s[0] = y;
        if (n >= kLength - 1000) tail = std::max(tail, std::abs(y));
    }
    return tail < 1e-6;
}

double lambda_of(const Harness& h) {
    // The filters are designed with the warping raised a little by the
    // coding quality, but the prefilter and the quantizers run them with the
    // base warping of the complexity setting; that is the response that
    // shapes the noise.
    return h.state->config.warping_q16 / 65536.0;
}

// ---------------------------------------------------------------------------

TEST(WarpedPredictionError, MatchesTheAllPassChainModelOnNoise) {
    // Random input through order-16 filters at several warpings: the fixed-
    // point filter follows the real-valued chain within rounding, so every
    // tap index and every sign of lambda is where it belongs.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> coef(-3000, 3000);
    for (const int32_t lambda_q16 : {0, 9830, 23592, -15000}) {
        SCOPED_TRACE(lambda_q16);
        std::array<int16_t, 16> c{};
        for (auto& v : c) v = static_cast<int16_t>(coef(rng));
        const std::vector<int16_t> x = white_noise(400, 8000, 3);
        std::array<int32_t, 17> state{};
        std::vector<int16_t> res(x.size());
        warped_prediction_error(state.data(), res.data(), c.data(), x.data(), lambda_q16, 200, 16);
        warped_prediction_error(state.data(), res.data() + 200, c.data(), x.data() + 200, lambda_q16, 200, 16);

        const double l = lambda_q16 / 65536.0;
        std::array<double, 17> s{};
        double worst = 0.0;
        for (size_t n = 0; n < x.size(); ++n) {
            std::array<double, 17> t{};
            t[1] = s[0] + l * s[1];
            for (size_t i = 2; i <= 16; ++i) t[i] = s[i - 1] + l * (s[i] - t[i - 1]);
            double acc = 0.0;
            for (size_t i = 0; i < 16; ++i) acc += c[i] / 8192.0 * t[i + 1];
            for (size_t i = 1; i <= 16; ++i) s[i] = t[i];
            s[0] = x[n];
            worst = std::max(worst, std::abs(x[n] - acc - res[n]));
        }
        EXPECT_LT(worst, 2.5);
    }
}

TEST(WarpedPredictionError, WorkedExampleKeepsRounding) {
    // Order 4, lambda 0.3; values from a step-by-step evaluation of the
    // filter recursion in integers (floors of the Q16 products, rounding of
    // the Q11 accumulator), which a real-valued model cannot pin down.
    const std::array<int16_t, 4> coef{9830, -4915, 2458, -1229};
    const std::array<int16_t, 7> x{3000, -1500, 700, 0, 0, -2000, 5};
    std::array<int32_t, 17> state{};
    std::array<int16_t, 7> res{};
    warped_prediction_error(state.data(), res.data(), coef.data(), x.data(), 19661, 7, 4);
    EXPECT_EQ(res, (std::array<int16_t, 7>{3000, -5733, 3787, -1591, 142, -1925, 2872}));
    EXPECT_EQ(state[0], 81920);
    EXPECT_EQ(state[1], -32537962);
    EXPECT_EQ(state[2], 11975592);
    EXPECT_EQ(state[3], 4290792);
    EXPECT_EQ(state[4], 13538066);
}

TEST(PrefilterSubframe, WorkedExampleWithHarmonicTiltAndLowFrequencyTerms) {
    // Harmonic taps from h = 1234 (Q12), lag 3, a pre-filled history,
    // tilt -5000 and low-frequency coefficients AR 12000 / MA -15000 (Q14),
    // starting from non-zero AR/MA states. Expected values from an integer
    // evaluation of the recursion; the 1.5 and 0.5 LSB inputs check the
    // rounding of the stored and the output samples.
    PrefilterState st{};
    const std::array<int16_t, 8> history{100, -200, 300, 1000, -50, 7, 0, 2000};
    for (size_t j = 0; j < history.size(); ++j) st.shape_ltp_buf[5 + j] = history[j];
    st.shape_ltp_buf_idx = 5;
    st.lowfreq_ar_q12 = 6144;
    st.lowfreq_ma_q12 = -2048;
    const int32_t h = 1234;
    const int32_t taps = ((h >> 1) << 16) | (h >> 2);
    const int32_t lf = static_cast<int32_t>((12000u << 16) | (static_cast<uint32_t>(-15000) & 0xFFFFu));
    const std::array<int32_t, 6> x{6144, -10240, 2047, 2048, 409600, -4096};
    std::array<int16_t, 6> y{};
    prefilter_subframe(st, x.data(), y.data(), taps, -5000, lf, 3, 6);
    EXPECT_EQ(y, (std::array<int16_t, 6>{-105, -3, -1, -8, 100, 47}));
    EXPECT_EQ(st.lowfreq_ar_q12, 121088);
    EXPECT_EQ(st.lowfreq_ma_q12, 192328);
    EXPECT_EQ(st.shape_ltp_buf_idx, 511);  // wrapped below 0
    const std::array<int16_t, 6> newest{47, 99, -1, -1, -3, 0};
    for (size_t j = 0; j < newest.size(); ++j) {
        EXPECT_EQ(st.shape_ltp_buf[(511 + j) & 511], newest[j]) << j;
    }
}

// ---------------------------------------------------------------------------
// Shaping filters.

struct EnvelopeCase {
    int32_t rate_khz;
    int32_t complexity;
    double formant_hz;
};

class ShapingEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(ShapingEnvelope, FormantGivesMatchingPeakInBothShapingFilters) {
    const EnvelopeCase c = GetParam();
    Harness h(c.rate_khz, c.complexity);
    h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), c.formant_hz, 1000.0 * c.rate_khz, 12000, 5));
    h.analyze();
    const double fs = 1000.0 * c.rate_khz;
    const double l = lambda_of(h);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // The analysis filter is widened further, so its broad peak may lean
        // towards the low-frequency skirt of the resonance.
        const std::pair<const int16_t*, double> filters[] = {{h.control.synthesis_shaping_q13[k].data(), 0.08},
                                                             {h.control.analysis_shaping_q13[k].data(), 0.15}};
        for (const auto& [coef, tolerance] : filters) {
            SCOPED_TRACE(tolerance == 0.08 ? "synthesis" : "analysis");
            // Peak of the all-pole response 1/|H| over a fine grid, and its
            // height above the response averaged over the band (in dB).
            double best_f = 0.0;
            double best = 0.0;
            double mean_db = 0.0;
            constexpr int32_t kGrid = 800;
            for (int32_t g = 1; g < kGrid; ++g) {
                const double f = fs / 2.0 * g / kGrid;
                const double mag = 1.0 / std::abs(warped_error_response(coef, h.state->config.shaping_order, l,
                                                                        2.0 * std::numbers::pi * f / fs));
                mean_db += 20.0 * std::log10(mag) / kGrid;
                if (mag > best) {
                    best = mag;
                    best_f = f;
                }
            }
            EXPECT_NEAR(best_f, c.formant_hz, tolerance * c.formant_hz + 40.0);
            EXPECT_GT(20.0 * std::log10(best) - mean_db, 8.0);
        }
        // The analysis filter is the more widened one: its peak is lower.
        const double w0 = 2.0 * std::numbers::pi * c.formant_hz / fs;
        EXPECT_GT(std::abs(warped_error_response(h.control.analysis_shaping_q13[k].data(),
                                                 h.state->config.shaping_order, l, w0)),
                  std::abs(warped_error_response(h.control.synthesis_shaping_q13[k].data(),
                                                 h.state->config.shaping_order, l, w0)));
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndWarping, ShapingEnvelope,
                         ::testing::Values(EnvelopeCase{8, 0, 700.0}, EnvelopeCase{16, 0, 1800.0},
                                           EnvelopeCase{12, 1, 500.0}, EnvelopeCase{16, 2, 2500.0},
                                           EnvelopeCase{24, 2, 900.0}, EnvelopeCase{8, 2, 3000.0}));

TEST(ShapingFilters, AnalysisFilterIsTheSynthesisFilterWidenedByTheQualitySpread) {
    // Unwarped, the two filters differ only by the extra bandwidth
    // expansion bw1 = (bw - d) / (bw + d), where bw = 0.95 / (1 + s^2) falls
    // with the whitening gain (s = 0.001 * gain) and d = 0.01 * (1 - 3 * cq)
    // shrinks with coding quality: ana[i] = syn[i] * bw1^(i + 1).
    for (const int32_t whitening_q16 : {1 << 16, 40 << 16, 400 << 16}) {
        for (const int32_t target_q7 : {1200, 2304, 3600}) {
            SCOPED_TRACE(::testing::Message() << "whitening " << (whitening_q16 >> 16) << " snr " << target_q7);
            Harness h(16, 0);
            h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), 1200.0, 16000.0, 12000, 6));
            h.control.whitening_gain_q16 = whitening_q16;
            h.state->config.target_snr_db_q7 = target_q7;
            h.analyze();
            const double s = whitening_q16 / 65536.0 * 66.0 / 65536.0;
            const double bw = 0.95 / (1.0 + s * s);
            const double d = 0.01 * (1.0 - 3.0 * h.control.snr_quality_q14 / 65536.0);
            const double bw1 = (bw - d) / (bw + d);
            for (size_t k = 0; k < 4; ++k) {
                double c = bw1;
                for (size_t i = 0; i < 8; ++i, c *= bw1) {
                    EXPECT_NEAR(h.control.analysis_shaping_q13[k][i], h.control.synthesis_shaping_q13[k][i] * c,
                                3.0 + 0.002 * std::abs(h.control.synthesis_shaping_q13[k][i]))
                        << k << " " << i;
                }
            }
        }
    }
}

TEST(ShapingFilters, StableAndWithinRangeForHardInputs) {
    // Pure tones and square waves make nearly singular correlations and the
    // sharpest filters; silence and DC the degenerate ones. Every synthesis
    // filter must give a decaying all-pole response (the quantizer runs it
    // as noise feedback), and so must the analysis filter (the prefilter
    // must stay invertible); the limiter must keep every coefficient below
    // 4.0 in Q13 (32767 would mean it saturated).
    std::vector<std::vector<int16_t>> inputs;
    const auto tone = [](int32_t n, double f, int32_t peak) {
        std::vector<int16_t> v(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(peak * std::sin(f * i)));
        return v;
    };
    for (const int32_t rate : {8, 12, 16, 24}) {
        for (const int32_t cx : {0, 1, 2}) {
            Harness h(rate, cx);
            const auto n = static_cast<int32_t>(h.buffer.size());
            std::vector<std::vector<int16_t>> signals{tone(n, 0.05, 32767),
                                                      tone(n, 1.3, 32767),
                                                      tone(n, 2.9, 20000),
                                                      std::vector<int16_t>(static_cast<size_t>(n), 0),
                                                      std::vector<int16_t>(static_cast<size_t>(n), 32767),
                                                      white_noise(n, 32767, 11),
                                                      test::speech_like_signal({.length = n, .peak = 32767})};
            std::vector<int16_t> square(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) square[static_cast<size_t>(i)] = (i / 7) % 2 == 0 ? 32767 : -32768;
            signals.push_back(square);
            for (size_t si = 0; si < signals.size(); ++si) {
                SCOPED_TRACE(::testing::Message() << "rate " << rate << " complexity " << cx << " signal " << si);
                h.load(signals[si]);
                h.analyze();
                const double l = lambda_of(h);
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_TRUE(warped_all_pole_decays(h.control.synthesis_shaping_q13[k].data(),
                                                       h.state->config.shaping_order, l));
                    EXPECT_TRUE(warped_all_pole_decays(h.control.analysis_shaping_q13[k].data(),
                                                       h.state->config.shaping_order, l));
                    for (int32_t i = 0; i < h.state->config.shaping_order; ++i) {
                        EXPECT_LT(std::abs(h.control.synthesis_shaping_q13[k][static_cast<size_t>(i)]), 32767);
                        EXPECT_LT(std::abs(h.control.analysis_shaping_q13[k][static_cast<size_t>(i)]), 32767);
                    }
                    EXPECT_GT(h.control.gains_q16[k], 0);
                    EXPECT_GT(h.control.prefilter_gains_q14[k], 0);
                }
            }
        }
    }
}

TEST(ShapingFilters, StableOnRealSpeechWithThePrefilterRunningContinuously) {
    // Real speech at 12 and 16 kHz, plain and warped: every fourth frame's
    // filters are checked for a decaying all-pole response, and the
    // prefilter runs over every frame with its state carried along.
    for (const int32_t rate : {12, 16}) {
        BRINDLE_CORPUS_FILES_OR_SKIP(files, rate * 1000);
        for (const int32_t cx : {0, 2}) {
            Harness h(rate, cx);
            const std::vector<int16_t> speech = test::load_s16(files.front());
            const auto fl = static_cast<size_t>(h.frame_length());
            const size_t frames = std::min<size_t>(speech.size() / fl - 3, 150);
            std::vector<int16_t> y(fl);
            int32_t unstable = 0;
            for (size_t f = 0; f < frames; ++f) {
                std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(f * fl), h.buffer.size(), h.buffer.begin());
                std::copy_n(h.buffer.begin() + h.frame_length(), fl, h.residual.begin());
                if ((f / 6) % 2 == 0) {
                    h.set_voiced(7 * rate, 22000);
                } else {
                    h.set_unvoiced();
                }
                h.analyze();
                prefilter(prefilter_input(*h.state, h.control, h.frame()), h.state->prefilter_state, y.data());
                if (f % 4 != 0) continue;
                for (size_t k = 0; k < 4; ++k) {
                    unstable += warped_all_pole_decays(h.control.synthesis_shaping_q13[k].data(),
                                                       h.state->config.shaping_order, lambda_of(h))
                                    ? 0
                                    : 1;
                    EXPECT_GT(h.control.gains_q16[k], 0);
                }
            }
            EXPECT_EQ(unstable, 0) << rate << " kHz complexity " << cx << " " << files.front();
        }
    }
}

TEST(ShapingFilters, ClampLimitsAnOversizedWarpedPairAndLeavesSmallOnesMonic) {
    // A filter pair with a coefficient far above 4.0 is widened until every
    // coefficient is within the limit; an unwarped pair within the limit
    // only passes through the monic normalisation, whose gain of
    // 65536 / 2^24 in Q24 comes out of the division as 65535 (Q16).
    std::array<int32_t, 4> syn{7 << 24, -6 << 24, 3 << 24, -1 << 23};
    std::array<int32_t, 4> ana{1 << 23, 0, 0, 0};
    clamp_warped_shaping(syn.data(), ana.data(), 19661, 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(syn[i]), SHAPE_COEF_LIMIT_Q24) << i;
        EXPECT_LE(std::abs(ana[i]), SHAPE_COEF_LIMIT_Q24) << i;
    }
    std::array<int32_t, 4> small_syn{1 << 23, -(1 << 22), 1 << 21, 0};
    std::array<int32_t, 4> small_ana{1 << 22, 0, 0, 1 << 20};
    const auto syn0 = small_syn;
    const auto ana0 = small_ana;
    clamp_warped_shaping(small_syn.data(), small_ana.data(), 0, 4);
    ASSERT_EQ(divide_q(65536, 1 << 24, 24), 65535);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(small_syn[i], mul_ww(65535, syn0[i])) << i;
        EXPECT_EQ(small_ana[i], mul_ww(65535, ana0[i])) << i;
    }
}

TEST(ShapingFilters, WarpedFilterGainWorkedExample) {
    // coef (0.5, 0.25) Q24 at lambda 0.25: 0.5 + 0.25 * (-0.25) = 0.4375
    // (7340032), then 1 + 0.4375 * 0.25 = 1.109375 (18612224): the gain is
    // 1 / 1.109375 = 0.901408 in Q16. Without warping it is 1 / 1.0, which
    // the reciprocal gives as 65535.
    const std::array<int32_t, 2> coef{1 << 23, 1 << 22};
    EXPECT_EQ(warped_filter_gain(coef.data(), 16384, 2), reciprocal_q(18612224, 40));
    EXPECT_NEAR(warped_filter_gain(coef.data(), 16384, 2), 65536.0 / 1.109375, 2.0);
    EXPECT_EQ(warped_filter_gain(coef.data(), 0, 2), 65535);
}

// ---------------------------------------------------------------------------
// SNR, quality and gains.

TEST(NoiseShapeControl, FrameSnrFollowsChannelBufferAndRedundancy) {
    struct Case {
        int32_t buffer_ms, activity_q8, comp_q8, expected_q7;
    };
    const Case cases[] = {
        {0, 230, 0, 2304},            // target as it is
        {100, 100, 512, 2304 - 640},  // 5 dB down; low activity: no compensation
        {100, 129, 512, 2304 - 640 - 256},
        {100, 128, 512, 2304 - 640},  // 0.5 activity is not above 128
        {40, 255, 1024, 2304 - 256 - 512},
        {-100, 100, 0, 2304 + 641},   // credit below the rate: 5 dB up (the product floors)
        {-1000, 100, 0, 2304 + 641},  // more credit is spent longer, not harder
    };
    for (const Case& c : cases) {
        Harness h(16, 0);
        h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 4000, 1));
        h.state->rate_control.channel_buffer_ms = c.buffer_ms;
        h.state->history.activity_q8 = c.activity_q8;
        h.state->config.redundancy_snr_comp_q8 = c.comp_q8;
        h.analyze();
        EXPECT_EQ(h.control.frame_snr_db_q7, c.expected_q7) << c.buffer_ms << " " << c.activity_q8;
    }
}

TEST(NoiseShapeControl, QualityMeasuresWorkedValues) {
    // 18 dB is the centre of the coding-quality sigmoid: 16384 >> 1. At
    // 13 dB (-640 in Q7 -> -40 in Q5) the sigmoid's second segment gives
    // 8812 - 153 * 8 = 7588, halved 3794. Input quality is the mean of the
    // two lowest bands in Q14.
    Harness h(12, 0);
    h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 4000, 1));
    h.analyze();
    EXPECT_EQ(h.control.snr_quality_q14, 8192);
    EXPECT_EQ(h.control.low_band_quality_q14, (26000 + 24000) >> 2);
    h.state->rate_control.channel_buffer_ms = 100;
    h.analyze();
    EXPECT_EQ(h.control.snr_quality_q14, 3794);
}

TEST(NoiseShapeControl, GainsScaleWithLevelAndFallWithTheSnrTarget) {
    // Without warping the raw gains are the residual RMS; the SNR factor is
    // 2^(16 - 0.16 * SNR) in Q16, so 6 dB more target SNR halves them
    // (2^-0.96 = 0.51), and a louder input gives proportionally larger gains.
    const auto run = [](int32_t peak, int32_t target_q7) {
        Harness h(16, 0);
        h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), 1000.0, 16000.0, peak, 9));
        h.state->config.target_snr_db_q7 = target_q7;
        h.state->history.activity_q8 = 255;
        h.analyze();
        return h.control.gains_q16;
    };
    const auto base = run(2000, 2304);
    const auto fine = run(2000, 2304 + 768);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(static_cast<double>(fine[k]) / base[k], std::exp2(-0.96), 0.05) << k;
    }
    // Steps of sqrt(2) in level alternate the parity of the correlation
    // scale, whose odd values are folded into the energy before the root.
    for (int32_t step = 1; step <= 4; ++step) {
        const double ratio = std::exp2(step / 2.0);
        const auto louder = run(static_cast<int32_t>(std::lround(2000 * ratio)), 2304);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(static_cast<double>(louder[k]) / base[k], ratio, 0.06 * ratio) << step << " " << k;
        }
    }
}

TEST(NoiseShapeControl, PitchCorrelationRaisesTheSnrOfVoicedFrames) {
    // 2 dB per unit of pitch correlation: 32000 (Q15) adds 250 in Q7, which
    // lowers the gains by 2^(-0.16 * 250 / 128) = 0.805.
    const auto run = [](int32_t ltp) {
        Harness h(16, 0);
        h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), 1000.0, 16000.0, 2000, 9));
        h.set_voiced(100, ltp);
        h.state->history.activity_q8 = 255;
        h.analyze();
        return h.control.gains_q16;
    };
    const auto flat = run(0);
    const auto pitched = run(32000);
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(static_cast<double>(pitched[k]) / flat[k], 0.805, 0.015) << k;
}

TEST(NoiseShapeControl, GainAverageTracksTheGainsAtSpeechActivity) {
    // The average moves towards the frame's gains by act/4 in Q16 per
    // subframe: not at all in silence, slowly in speech; the noise floor
    // added to the gains grows with it.
    Harness h(16, 0);
    h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), 1000.0, 16000.0, 12000, 2));
    h.state->history.activity_q8 = 0;
    h.analyze();
    EXPECT_EQ(h.state->shape_state.gain_average_q16, 0);
    h.state->history.activity_q8 = 255;
    int32_t previous = 0;
    for (int32_t f = 0; f < 20; ++f) {
        h.analyze();
        // Four steps of 64/65536 (act 255 -> round(255/4) = 64) towards the
        // subframe gains, in order.
        double expected = previous;
        for (const int32_t g : h.control.gains_q16) expected += (g - expected) * 64.0 / 65536.0;
        EXPECT_NEAR(h.state->shape_state.gain_average_q16, expected, 4.0) << f;
        EXPECT_GT(h.state->shape_state.gain_average_q16, previous);
        previous = h.state->shape_state.gain_average_q16;
    }
}

TEST(NoiseShapeControl, DeEssingLowersPrefilterGainsOnlyForUnvoicedWidebandWithFallingTilt) {
    struct Case {
        int32_t rate_khz;
        bool voiced;
        bool lowered;
    };
    const Case cases[] = {
        {16, false, true}, {24, false, true}, {12, false, false}, {8, false, false}, {16, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate_khz << " kHz voiced " << c.voiced);
        const auto run = [&c](int32_t tilt_q15) {
            Harness h(c.rate_khz, 0);
            h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 6000, 4));
            if (c.voiced) h.set_voiced(8 * c.rate_khz, 20000);
            h.control.spectral_tilt_q15 = tilt_q15;
            h.analyze();
            return h.control.prefilter_gains_q14;
        };
        const auto rising = run(1);
        const auto falling = run(-32768);
        for (size_t k = 0; k < 4; ++k) {
            if (c.lowered) {
                EXPECT_LT(falling[k], rising[k] * 97 / 100) << k;
            } else {
                EXPECT_EQ(falling[k], rising[k]) << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Voicing: sparseness, low-frequency shaping, tilt and harmonic shaping.

TEST(NoiseShapeVoicing, SparsenessPicksTheOffsetTypeOfUnvoicedFramesOnly) {
    Harness h(16, 0);
    h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 6000, 8));
    h.analyze();  // noise residual: even 2 ms energies
    EXPECT_LE(h.control.residual_sparseness_q8, 192);
    EXPECT_EQ(h.control.indices.quant_offset_type, 1);

    // A residual of isolated clicks: energies jump between blocks.
    std::fill(h.residual.begin(), h.residual.end(), 0);
    for (size_t n = 0; n < h.residual.size(); n += 64) h.residual[n] = 20000;
    h.analyze();
    EXPECT_GT(h.control.residual_sparseness_q8, 192);
    EXPECT_EQ(h.control.indices.quant_offset_type, 0);

    // Blocks alternating between two levels: the larger the step, the
    // sparser. Across the sweep the offset type follows the 192 threshold.
    int32_t below = 0;
    int32_t above = 0;
    for (double step = 1.0; step < 8.0; step *= 1.08) {
        std::mt19937 rng(5);
        std::normal_distribution<double> g(0.0, 1000.0);
        for (size_t n = 0; n < h.residual.size(); ++n) {
            const bool loud = (n / 32) % 2 == 0;  // 2 ms blocks at 16 kHz
            h.residual[n] = static_cast<int16_t>(std::lround(g(rng) * (loud ? step : 1.0)));
        }
        h.analyze();
        const int32_t sp = h.control.residual_sparseness_q8;
        EXPECT_EQ(h.control.indices.quant_offset_type, sp <= 192 ? 1 : 0) << sp;
        below += sp > 150 && sp <= 192 ? 1 : 0;
        above += sp > 192 && sp < 240 ? 1 : 0;
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);

    h.set_voiced(100, 25000);
    h.control.indices.quant_offset_type = 1;
    h.analyze();
    EXPECT_EQ(h.control.residual_sparseness_q8, 0);
    EXPECT_EQ(h.control.indices.quant_offset_type, 0);
}

TEST(NoiseShapeVoicing, LowFrequencyShapingWorkedValues) {
    // Voiced, 16 kHz, lag 100: b = 3277/16 + 49152/100 = 204 + 491 = 695;
    // strength 3 * (32768 + 26000) = 176304 (Q16), mul_wb(176304, 695) = 1869:
    // AR half 16384 - 695 - 1869 = 13820, MA half 695 - 16384 = -15689.
    // Unvoiced: b = 21299/16 = 1331, c = 798, mul_wb(176304, 798) = 2146:
    // AR 16384 - 1331 - 2146 = 12907, MA 1331 - 16384 = -15053.
    Harness h(16, 0);
    h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 6000, 8));
    h.set_voiced(100, 25000);
    h.control.pitch_lags = {100, 100, 100, 50};
    h.analyze();
    EXPECT_EQ(high_half(h.control.lowfreq_shaping_q14[0]), 13820);
    EXPECT_EQ(low_half(h.control.lowfreq_shaping_q14[0]), -15689);
    // Shorter lags (higher pitch) shape a wider low band.
    EXPECT_GT(low_half(h.control.lowfreq_shaping_q14[3]), low_half(h.control.lowfreq_shaping_q14[0]));
    h.set_unvoiced();
    h.analyze();
    for (const int32_t v : h.control.lowfreq_shaping_q14) {
        EXPECT_EQ(high_half(v), 12907);
        EXPECT_EQ(low_half(v), -15053);
    }
}

TEST(NoiseShapeVoicing, TiltSteepensWithActivityInVoicedFramesAndSettlesUnvoiced) {
    const auto settled_tilt = [](bool voiced, int32_t act) {
        Harness h(12, 0);
        h.load(white_noise(static_cast<int32_t>(h.buffer.size()), 6000, 8));
        if (voiced) h.set_voiced(90, 20000);
        h.state->history.activity_q8 = act;
        for (int32_t f = 0; f < 30; ++f) h.analyze();
        return h.control.tilt_q14[3];
    };
    EXPECT_NEAR(settled_tilt(false, 250), round_shift(-19661, 2), 2);
    // Voiced at activity 250: x = 89 * 250 + (39322 * 250 >> 16) = 22400,
    // tilt -19661 - mul_wb(45875, 22400) = -35340 (Q16), -8835 in Q14.
    EXPECT_NEAR(settled_tilt(true, 250), -8835, 2);
    EXPECT_NEAR(settled_tilt(true, 0), round_shift(-19661, 2), 2);
    EXPECT_LT(settled_tilt(true, 250), settled_tilt(true, 100));
    EXPECT_LT(settled_tilt(true, 100), settled_tilt(false, 100));
}

TEST(NoiseShapeVoicing, HarmonicShapingOnlyInVoicedFramesAndDecaysAfterThem) {
    Harness h(16, 1);
    h.load(test::speech_like_signal({.length = static_cast<int32_t>(h.buffer.size()), .pitch_period = 120}));
    h.analyze();
    for (const int32_t v : h.control.harmonic_shaping_q14) EXPECT_EQ(v, 0);

    // Voiced: rises towards its target over the subframes, more with a
    // stronger pitch correlation; the boost follows the correlation too.
    h.set_voiced(120, 16000);
    h.analyze();
    const auto weak = h.control.harmonic_shaping_q14;
    const auto weak_boost = h.control.harmonic_boost_q14;
    for (size_t k = 1; k < 4; ++k) EXPECT_GT(weak[k], weak[k - 1]);
    EXPECT_GT(weak[0], 0);

    Harness strong(16, 1);
    strong.load(test::speech_like_signal({.length = static_cast<int32_t>(strong.buffer.size()), .pitch_period = 120}));
    strong.set_voiced(120, 30000);
    strong.analyze();
    EXPECT_GT(strong.control.harmonic_shaping_q14[3], weak[3]);
    EXPECT_GT(strong.control.harmonic_boost_q14[3], weak_boost[3]);

    // Unvoiced after voiced: decays by the 0.4 smoothing, not to 0 at once.
    for (int32_t f = 0; f < 5; ++f) h.analyze();
    const int32_t settled_q16 = h.state->shape_state.harmonic_shaping_q16;
    h.set_unvoiced();
    h.analyze();
    const auto decay = h.control.harmonic_shaping_q14;
    double expected_q16 = settled_q16;
    for (size_t k = 0; k < 4; ++k) {
        expected_q16 *= 0.6;
        EXPECT_GT(decay[k], 0) << k;
        EXPECT_NEAR(decay[k], expected_q16 / 4.0, 2.0) << k;
    }
}

// ---------------------------------------------------------------------------
// Prefilter.

// Real-valued model of the whole prefilter with constant per-subframe
// parameters: warped analysis filter, gain and first-order high-pass, tilt
// and low-frequency recursion, harmonic term on the shaped signal.
std::vector<double> prefilter_model(const std::vector<int16_t>& x, const EncoderFrameControl& c, int32_t order,
                                    double lambda, int32_t lag) {
    const size_t k = 0;  // all subframes carry the same parameters
    std::vector<double> st(x.size());
    std::array<double, 17> s{};
    for (size_t n = 0; n < x.size(); ++n) {
        std::array<double, 17> t{};
        t[1] = s[0] + lambda * s[1];
        for (size_t i = 2; i <= static_cast<size_t>(order); ++i) t[i] = s[i - 1] + lambda * (s[i] - t[i - 1]);
        double acc = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(order); ++i) acc += c.analysis_shaping_q13[k][i] / 8192.0 * t[i + 1];
        for (size_t i = 1; i <= static_cast<size_t>(order); ++i) s[i] = t[i];
        s[0] = x[n];
        st[n] = x[n] - acc;
    }
    const double gain = c.prefilter_gains_q14[k] / 16384.0;
    const double h = c.harmonic_shaping_q14[k] / 16384.0 * (1.0 - c.harmonic_boost_q14[k] / 16384.0);
    const double hp = 0.05 + c.harmonic_boost_q14[k] / 16384.0 * h + 0.1 * c.snr_quality_q14 / 16384.0;
    const double tilt = c.tilt_q14[k] / 16384.0;
    const double lf_ar = high_half(c.lowfreq_shaping_q14[k]) / 16384.0;
    const double lf_ma = low_half(c.lowfreq_shaping_q14[k]) / 16384.0;
    std::vector<double> ma(x.size());
    std::vector<double> y(x.size());
    double ar_prev = 0.0;
    double ma_prev = 0.0;
    const auto past = [&ma](size_t n, int32_t d) {
        return static_cast<int64_t>(n) - d >= 0 ? ma[n - static_cast<size_t>(d)] : 0.0;
    };
    for (size_t n = 0; n < x.size(); ++n) {
        const double xf = gain * (st[n] - hp * (n > 0 ? st[n - 1] : 0.0));
        const double ar = xf - tilt * ar_prev;
        ma[n] = ar - lf_ar * ar_prev - lf_ma * ma_prev;
        ar_prev = ar;
        ma_prev = ma[n];
        y[n] = ma[n] - h * (0.25 * past(n, lag - 1) + 0.5 * past(n, lag) + 0.25 * past(n, lag + 1));
    }
    return y;
}

TEST(Prefilter, ContinuousAcrossSubframesAndFramesAgainstTheRealValuedModel) {
    // Three frames with identical parameters in every subframe form one
    // time-invariant filter; any state lost or misplaced between subframes
    // or frames shows up as a jump against the model of the whole signal.
    for (const int32_t cx : {0, 2}) {
        SCOPED_TRACE(cx);
        Harness h(16, cx);
        h.load(resonance_signal(static_cast<int32_t>(h.buffer.size()), 900.0, 16000.0, 9000, 3));
        h.set_voiced(87, 24000);
        for (int32_t f = 0; f < 6; ++f) h.analyze();  // settle the smoothed values
        EncoderFrameControl& c = h.control;
        for (size_t k = 1; k < 4; ++k) {
            c.analysis_shaping_q13[k] = c.analysis_shaping_q13[0];
            c.prefilter_gains_q14[k] = c.prefilter_gains_q14[0];
            c.harmonic_shaping_q14[k] = c.harmonic_shaping_q14[0];
            c.harmonic_boost_q14[k] = c.harmonic_boost_q14[0];
            c.tilt_q14[k] = c.tilt_q14[0];
            c.lowfreq_shaping_q14[k] = c.lowfreq_shaping_q14[0];
        }
        ASSERT_GT(c.harmonic_shaping_q14[0], 500);

        const int32_t fl = h.frame_length();
        const std::vector<int16_t> x = test::speech_like_signal({.length = 3 * fl, .peak = 9000, .pitch_period = 87});
        std::vector<int16_t> y(x.size());
        for (int32_t f = 0; f < 3; ++f)
            prefilter(prefilter_input(*h.state, c, x.data() + f * fl), h.state->prefilter_state, y.data() + f * fl);
        EXPECT_EQ(h.state->prefilter_state.lag_prev, 87);

        const std::vector<double> model =
            prefilter_model(x, c, h.state->config.shaping_order, h.state->config.warping_q16 / 65536.0, 87);
        double worst = 0.0;
        double peak = 0.0;
        for (size_t n = 0; n < x.size(); ++n) {
            worst = std::max(worst, std::abs(model[n] - y[n]));
            peak = std::max(peak, std::abs(model[n]));
        }
        EXPECT_LT(worst, 4.0);
        EXPECT_GT(peak, 1000.0);
    }
}

TEST(Prefilter, UnvoicedFrameAfterVoicedKeepsThePreviousLag) {
    // The unvoiced frame's harmonic term still runs (its shaping gain decays
    // over the subframes) at the voiced frame's last lag; its own lags are 0,
    // so the frame after it has no harmonic term at all.
    Harness h(16, 0);
    h.load(test::speech_like_signal({.length = static_cast<int32_t>(h.buffer.size()), .pitch_period = 90}));
    h.set_voiced(90, 26000);
    h.control.pitch_lags = {88, 89, 90, 91};
    h.analyze();
    const int32_t fl = h.frame_length();
    const std::vector<int16_t> x = test::speech_like_signal({.length = 2 * fl, .peak = 9000, .pitch_period = 90});
    std::vector<int16_t> y(x.size());
    prefilter(prefilter_input(*h.state, h.control, x.data()), h.state->prefilter_state, y.data());
    EXPECT_EQ(h.state->prefilter_state.lag_prev, 91);

    h.set_unvoiced();
    h.analyze();
    ASSERT_GT(h.control.harmonic_shaping_q14[0], 0);
    const PrefilterState saved = h.state->prefilter_state;
    prefilter(prefilter_input(*h.state, h.control, x.data() + fl), h.state->prefilter_state, y.data() + fl);
    EXPECT_EQ(h.state->prefilter_state.lag_prev, 0);

    std::vector<int16_t> without(static_cast<size_t>(fl));
    h.state->prefilter_state = saved;
    h.state->prefilter_state.lag_prev = 0;
    prefilter(prefilter_input(*h.state, h.control, x.data() + fl), h.state->prefilter_state, without.data());
    EXPECT_FALSE(std::equal(without.begin(), without.end(), y.begin() + fl));
}

TEST(Prefilter, VoicedSubframesUseTheirOwnLags) {
    // Changing the lag of subframe 2 changes the output from subframe 2 on
    // and leaves subframes 0 and 1 alone.
    Harness h(12, 1);
    h.load(test::speech_like_signal({.length = static_cast<int32_t>(h.buffer.size()), .pitch_period = 70}));
    h.set_voiced(70, 28000);
    for (int32_t f = 0; f < 4; ++f) h.analyze();
    const int32_t fl = h.frame_length();
    const int32_t sl = h.state->config.subframe_length;
    const PrefilterState start = h.state->prefilter_state;
    std::vector<int16_t> a(static_cast<size_t>(fl));
    std::vector<int16_t> b(static_cast<size_t>(fl));
    prefilter(prefilter_input(*h.state, h.control, h.frame()), h.state->prefilter_state, a.data());
    h.state->prefilter_state = start;
    h.control.pitch_lags[2] = 95;
    prefilter(prefilter_input(*h.state, h.control, h.frame()), h.state->prefilter_state, b.data());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2 * sl, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 2 * sl, a.begin() + 3 * sl, b.begin() + 2 * sl));
}

TEST(Prefilter, FullScaleInputStaysInRangeAtEveryRateAndComplexity) {
    // Full-scale noise and clipped square waves through analysis and
    // prefilter, frame after frame, voiced and unvoiced (the sanitizer build
    // traps any overflow on the way); the weighted signal must stay a
    // bounded, non-trivial signal.
    for (const int32_t rate : {8, 12, 16, 24}) {
        for (const int32_t cx : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << rate << " kHz complexity " << cx);
            Harness h(rate, cx);
            const int32_t fl = h.frame_length();
            std::vector<int16_t> y(static_cast<size_t>(fl));
            int32_t nonzero = 0;
            for (int32_t f = 0; f < 6; ++f) {
                std::vector<int16_t> sig =
                    white_noise(static_cast<int32_t>(h.buffer.size()), 32767, static_cast<uint32_t>(f));
                if (f % 2 == 1) {
                    for (size_t n = 0; n < sig.size(); ++n) sig[n] = (n / 5) % 2 == 0 ? 32767 : -32768;
                }
                h.load(sig);
                if (f >= 2) {
                    h.set_voiced(4 * rate, 32767);
                } else {
                    h.set_unvoiced();
                }
                h.control.spectral_tilt_q15 = -32768;
                h.state->history.activity_q8 = 255;
                h.analyze();
                prefilter(prefilter_input(*h.state, h.control, h.frame()), h.state->prefilter_state, y.data());
                for (const int16_t v : y) nonzero += v != 0 ? 1 : 0;
            }
            EXPECT_GT(nonzero, 3 * fl);
            EXPECT_GE(h.state->prefilter_state.shape_ltp_buf_idx, 0);
            EXPECT_LT(h.state->prefilter_state.shape_ltp_buf_idx, PREFILTER_LTP_BUF_LENGTH);
        }
    }
}

}  // namespace
}  // namespace brindle
