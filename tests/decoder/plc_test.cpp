// Packet-loss concealment, first on decoder states filled by hand (the lag
// and tap learnt from good frames, the periodic and noise parts of concealed
// frames and their fades, the fade-in of the first good frame, the lag below
// two samples that a reset leaves), then through decode_packet with damaged
// packets in a stream of good ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/decoder/plc.h"
#include "codec/dsp/fixed_point.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"
#include "codec/tables/nlsf_codebook_select.h"
#include "support/packet_builder.h"
#include "support/stream_decoder.h"

namespace brindle {
namespace {

using test::energy;
using test::StreamDecoder;

// A zeroed state set up for one internal rate, as the decoder leaves it
// before any frame: only the rate-dependent lengths matter to concealment.
std::unique_ptr<DecoderState> make_state(int32_t rate_khz) {
    auto st = std::make_unique<DecoderState>();
    st->internal_rate_khz = rate_khz;
    st->frame_length = 20 * rate_khz;
    st->subframe_length = 5 * rate_khz;
    st->lpc_order = rate_khz == 8 ? 10 : 16;
    concealment_reset(*st);
    st->plc.rate_khz = rate_khz;
    return st;
}

DecoderFrameControl voiced_frame(int32_t lag, int16_t middle_tap, int32_t ltp_scale_q14, int32_t gain_q16) {
    DecoderFrameControl c{};
    c.signal_type = SIGNAL_TYPE_VOICED;
    c.pitch_lags.fill(lag);
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) c.ltp_coef_q14[static_cast<size_t>(5 * k + 2)] = middle_tap;
    c.ltp_scale_q14 = ltp_scale_q14;
    c.gains_q16.fill(gain_q16);
    return c;
}

DecoderFrameControl unvoiced_frame(int32_t gain_q16) {
    DecoderFrameControl c{};
    c.signal_type = SIGNAL_TYPE_UNVOICED;
    c.gains_q16.fill(gain_q16);
    return c;
}

// Excitation of the "last good frame": uniform noise of the given Q10 amplitude.
void fill_excitation(DecoderState& st, int32_t amplitude_q10, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(-amplitude_q10, amplitude_q10);
    for (int32_t n = 0; n < st.frame_length; ++n) st.excitation_q10[static_cast<size_t>(n)] = dist(rng);
}

// Normalised autocorrelation of x[begin, end) at `lag` (reading back before begin).
double autocorrelation(const std::vector<int16_t>& x, size_t begin, size_t end, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = begin; n < end; ++n) {
        xy += static_cast<double>(x[n]) * x[n - lag];
        xx += static_cast<double>(x[n]) * x[n];
        yy += static_cast<double>(x[n - lag]) * x[n - lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Conceals `frames` frames in a row, appending them to `out` (which may
// already hold the good signal before the loss).
void conceal(DecoderState& st, int32_t frames, std::vector<int16_t>& out) {
    for (int32_t f = 0; f < frames; ++f) {
        DecoderFrameControl ctrl{};
        std::vector<int16_t> frame(static_cast<size_t>(st.frame_length));
        concealment_generate(st, ctrl, frame.data());
        ++st.loss_count;
        concealment_fade_in(st, frame.data(), st.frame_length);
        out.insert(out.end(), frame.begin(), frame.end());
    }
}

// ---------------------------------------------------------------------------
// What a good frame leaves behind.

struct UpdateCase {
    const char* name;
    std::array<int16_t, 4> middle_taps;  // per subframe
    std::array<int32_t, 4> lags;
    int16_t expected_tap;
    int32_t expected_lag;  // in samples; -1: the lag before the frame is kept
};

TEST(ConcealmentUpdate, PicksStrongestRecentSubframeAndPullsItsGainIntoRange) {
    const UpdateCase cases[] = {
        {"gain inside 0.7..0.95 is kept", {0, 0, 0, 13000}, {100, 100, 100, 100}, 13000, 100},
        {"gain 8000 is raised to 0.7", {0, 0, 0, 8000}, {100, 100, 100, 100}, 11468, 100},
        {"gain 1.0 is lowered to 0.95", {0, 0, 0, 16384}, {100, 100, 100, 100}, 15565, 100},
        {"stronger subframe within one period wins", {0, 0, 14000, 12000}, {90, 91, 92, 93}, 14000, 92},
        {"equal sums keep the latest subframe", {0, 0, 12000, 12000}, {90, 91, 92, 93}, 12000, 93},
        {"search ends one period back", {15000, 14000, 12000, 11500}, {100, 100, 120, 150}, 12000, 120},
        {"long lag searches all subframes", {15000, 14000, 12000, 11500}, {300, 300, 300, 300}, 15000, 300},
        {"no positive sum keeps the old lag", {0, -100, 0, -5}, {100, 100, 100, 100}, 0, -1},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(16);  // subframe 80 samples
        st->plc.lag_q8 = 77 * 256;
        DecoderFrameControl ctrl = voiced_frame(0, 0, 8192, 65536);
        for (int32_t k = 0; k < 4; ++k) {
            ctrl.ltp_coef_q14[static_cast<size_t>(5 * k + 2)] = c.middle_taps[static_cast<size_t>(k)];
            ctrl.pitch_lags[static_cast<size_t>(k)] = c.lags[static_cast<size_t>(k)];
        }
        concealment_update(*st, ctrl);
        EXPECT_EQ(st->plc.ltp_taps_q14, (std::array<int16_t, 5>{0, 0, c.expected_tap, 0, 0}));
        EXPECT_EQ(st->plc.lag_q8, (c.expected_lag < 0 ? 77 : c.expected_lag) * 256);
    }
}

TEST(ConcealmentUpdate, SumsAllFiveTapsAndKeepsOnlyTheMiddleOne) {
    auto st = make_state(8);
    DecoderFrameControl ctrl = voiced_frame(60, 0, 11469, 65536);
    const std::array<int16_t, 5> taps = {1000, 3000, 6000, 2500, 500};  // sum 13000
    std::copy(taps.begin(), taps.end(), ctrl.ltp_coef_q14.begin() + 15);
    concealment_update(*st, ctrl);
    EXPECT_EQ(st->plc.ltp_taps_q14, (std::array<int16_t, 5>{0, 0, 13000, 0, 0}));
}

TEST(ConcealmentUpdate, UnvoicedFrameSetsLongestLagAndRecordsPredictorAndGains) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        SCOPED_TRACE(rate);
        auto st = make_state(rate);
        st->plc.ltp_taps_q14 = {1, 2, 3, 4, 5};
        DecoderFrameControl ctrl = unvoiced_frame(0);
        ctrl.gains_q16 = {70000, 80000, 90000, 100000};
        for (int32_t i = 0; i < 16; ++i) {
            ctrl.pred_coef_q12[0][static_cast<size_t>(i)] = static_cast<int16_t>(-1 - i);
            ctrl.pred_coef_q12[1][static_cast<size_t>(i)] = static_cast<int16_t>(100 + i);
        }
        concealment_update(*st, ctrl);
        EXPECT_EQ(st->plc.lag_q8, 4608 * rate);
        EXPECT_EQ(st->plc.ltp_taps_q14, (std::array<int16_t, 5>{}));
        EXPECT_EQ(st->prev_signal_type, SIGNAL_TYPE_UNVOICED);
        EXPECT_EQ(st->plc.last_gains_q16, ctrl.gains_q16);
        // The second half's predictor, lpc_order values.
        for (int32_t i = 0; i < st->lpc_order; ++i) EXPECT_EQ(st->plc.lpc_q12[static_cast<size_t>(i)], 100 + i);
    }
}

// ---------------------------------------------------------------------------
// Concealed frames.

// A voiced history: the long-term state of the last good frame holds a
// periodic waveform (Q16, unit gain), the predictor is flat.
std::vector<int16_t> voiced_history(DecoderState& st, int32_t period, int32_t ltp_scale_q14) {
    const int32_t n_len = st.frame_length;
    std::vector<int16_t> wave(static_cast<size_t>(n_len));
    for (int32_t n = 0; n < n_len; ++n) {
        const double phase = 2.0 * std::numbers::pi * n / period;
        wave[static_cast<size_t>(n)] =
            static_cast<int16_t>(std::lround(6000 * std::sin(phase) + 3000 * std::sin(2 * phase)));
        st.ltp_state_q16[static_cast<size_t>(n_len + n)] = wave[static_cast<size_t>(n)] * 65536;
    }
    fill_excitation(st, 400, 7);  // small noise source
    DecoderFrameControl ctrl = voiced_frame(period, 15000, ltp_scale_q14, 0);
    ctrl.gains_q16 = {20000, 30000, 40000, 65536};  // the output runs at the last one
    concealment_update(st, ctrl);
    return wave;
}

TEST(Concealment, VoicedLossRepeatsTheLastPitchPeriodScaledByTheTap) {
    auto st = make_state(16);
    const std::vector<int16_t> wave = voiced_history(*st, 100, 0);  // no noise share
    std::vector<int16_t> out;
    conceal(*st, 1, out);
    // First subframe (80 samples, shorter than the lag): the period before
    // the loss, times the tap 15000 / 16384 (the fades start after it).
    for (size_t n = 0; n < 80; ++n) {
        const double expected = wave[320 - 100 + n] * (15000.0 / 16384.0);
        EXPECT_NEAR(out[n], expected, 2.0) << n;
    }
}

TEST(Concealment, VoicedLossKeepsPeriodicityAndFadesOverConsecutiveLosses) {
    auto st = make_state(16);
    std::vector<int16_t> out = voiced_history(*st, 100, 16384);  // good frame, then the losses
    conceal(*st, 6, out);
    double previous = energy(out, 0, 320);
    for (size_t f = 1; f <= 6; ++f) {
        SCOPED_TRACE(f);
        const size_t begin = 320 * f;
        // The lag drifts upwards by 1% per subframe.
        double best = 0;
        for (size_t lag = 98; lag <= 130; ++lag) best = std::max(best, autocorrelation(out, begin, begin + 320, lag));
        if (f <= 3) {
            EXPECT_GT(best, 0.9);
            EXPECT_LT(autocorrelation(out, begin, begin + 320, 50), -0.3);  // half a period: anti-phase
        }
        const double e = energy(out, begin, begin + 320);
        EXPECT_LT(e, previous);
        previous = e;
    }
    EXPECT_LT(energy(out, 320 * 6, 320 * 7), 0.05 * energy(out, 0, 320));
}

TEST(Concealment, UnvoicedLossIsNoiseDrawnFromTheLastExcitationAndFades) {
    auto st = make_state(8);
    constexpr int32_t amplitude_q10 = 2000000;  // about 1950 at unit gain
    fill_excitation(*st, amplitude_q10, 3);
    concealment_update(*st, unvoiced_frame(65536));
    std::vector<int16_t> out;
    conceal(*st, 4, out);
    const size_t n_len = 160;
    for (size_t lag = 1; lag <= 40; ++lag) EXPECT_LT(std::abs(autocorrelation(out, n_len, 2 * n_len, lag)), 0.3) << lag;
    for (size_t f = 1; f < 4; ++f)
        EXPECT_LT(energy(out, f * n_len, (f + 1) * n_len), energy(out, (f - 1) * n_len, f * n_len));
    // Unit gain, flat predictor, no taps: the frame's samples are the noise
    // source's samples times the noise gain, which starts at 1.0.
    const double amplitude = amplitude_q10 / 1024.0;
    EXPECT_GT(energy(out, 0, n_len), 0.5 * n_len * amplitude * amplitude / 3.0);
}

struct FadeCase {
    const char* name;
    int32_t signal_type;
    int16_t middle_tap;
    int32_t ltp_scale_q14;
    int32_t first_lpc;       // a single first predictor coefficient, Q12
    double noise_after_one;  // noise gain after the first lost frame, Q14
    double noise_after_two;  // ... after the second
    double tap_after_two;    // middle tap after the second, Q14
};

TEST(Concealment, NoiseAndTapsFadePerSubframeByLossAndSignalType) {
    const FadeCase cases[] = {
        // Voiced: noise share 1 - tap, at least 0.2, times the LTP scale; then
        // 0.95 per subframe in the first lost frame, 0.8 afterwards.
        {"voiced, tap 0.92", 0, 15000, 16384, 0, 3277 * std::pow(0.95, 4), 3277 * std::pow(0.95 * 0.8, 4),
         15000 * std::pow(0.99 * 0.95, 4)},
        {"voiced, tap 0.7, scale 0.5", 0, 11469, 8192, 0, 0.5 * (16384 - 11469) * std::pow(0.95, 4),
         0.5 * (16384 - 11469) * std::pow(0.95 * 0.8, 4), 11469 * std::pow(0.99 * 0.95, 4)},
        // Unvoiced, flat predictor: 0.99 per subframe, then 0.9.
        {"unvoiced, flat", 1, 0, 0, 0, 16384 * std::pow(0.99, 4), 16384 * std::pow(0.99 * 0.9, 4), 0},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(12);
        fill_excitation(*st, 1000, 5);
        DecoderFrameControl ctrl =
            c.signal_type == 0 ? voiced_frame(100, c.middle_tap, c.ltp_scale_q14, 65536) : unvoiced_frame(65536);
        ctrl.pred_coef_q12[1][0] = static_cast<int16_t>(c.first_lpc);
        concealment_update(*st, ctrl);
        std::vector<int16_t> out;
        conceal(*st, 1, out);
        EXPECT_NEAR(st->plc.noise_scale_q14, c.noise_after_one, 6.0 + 0.002 * c.noise_after_one);
        conceal(*st, 1, out);
        EXPECT_NEAR(st->plc.noise_scale_q14, c.noise_after_two, 6.0 + 0.002 * c.noise_after_two);
        EXPECT_NEAR(st->plc.ltp_taps_q14[2], c.tap_after_two, 6.0 + 0.002 * c.tap_after_two);
    }
}

// After an unvoiced frame the noise attenuation of the first lost frame is
// scaled by the predictor's inverse gain (between 1/256 and 1/8, relative to
// 1/8): a strongly predictive envelope gets much less noise.
TEST(Concealment, StronglyPredictiveEnvelopeGetsLessNoise) {
    std::array<int32_t, 2> scale{};
    for (size_t i = 0; i < 2; ++i) {
        auto st = make_state(16);
        fill_excitation(*st, 1000000, 9);
        DecoderFrameControl ctrl = unvoiced_frame(65536);
        ctrl.pred_coef_q12[1][0] = static_cast<int16_t>(i == 0 ? 0 : 4090);  // flat, or a pole at 0.998
        concealment_update(*st, ctrl);
        std::vector<int16_t> out;
        conceal(*st, 1, out);
        scale[i] = st->plc.noise_scale_q14;
    }
    EXPECT_NEAR(scale[0], 16384 * std::pow(0.99, 4), 8.0);  // inverse gain 1.0 is limited to 1/8: no change
    EXPECT_LT(scale[1], 0.01 * scale[0]);
}

TEST(Concealment, LagDriftsOnePercentPerSubframeUpToEighteenMilliseconds) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        SCOPED_TRACE(rate);
        auto st = make_state(rate);
        concealment_update(*st, voiced_frame(5 * rate, 12000, 16384, 65536));  // 5 ms
        DecoderFrameControl ctrl{};
        std::vector<int16_t> frame(static_cast<size_t>(st->frame_length));
        concealment_generate(*st, ctrl, frame.data());
        ++st->loss_count;
        // (1 + 655 / 65536)^4 after one frame, less rounding down.
        EXPECT_NEAR(st->plc.lag_q8, 5 * rate * 256 * std::pow(1.0 + 655.0 / 65536.0, 4), 4.0);
        EXPECT_EQ(ctrl.pitch_lags[0], ctrl.pitch_lags[3]);
        EXPECT_EQ(ctrl.pitch_lags[3], (st->plc.lag_q8 + 128) >> 8);
        for (int32_t f = 0; f < 40; ++f) {
            concealment_generate(*st, ctrl, frame.data());
            ++st->loss_count;
        }
        EXPECT_EQ(st->plc.lag_q8, 4608 * rate);
        EXPECT_EQ(ctrl.pitch_lags[3], 18 * rate);
    }
}

// The noise source is the 128-sample stretch of the last excitation that
// ends with the quieter of its last two subframes.
TEST(Concealment, NoiseIsDrawnFromTheStretchEndingWithTheQuieterSubframe) {
    struct Case {
        int32_t rate;
        bool third_quieter;
    };
    for (const Case c : {Case{8, true}, Case{8, false}, Case{16, true}, Case{16, false}, Case{24, true}}) {
        SCOPED_TRACE(c.rate * 10 + c.third_quieter);
        auto st = make_state(c.rate);
        const int32_t n_len = st->frame_length, s_len = st->subframe_length;
        // Distinct multiples of 4, so that a noise gain of 1.0 reproduces them.
        for (int32_t n = 0; n < n_len; ++n) {
            const int32_t sub = n / s_len;
            const bool quiet = (sub == 3) == c.third_quieter && sub >= 2;
            st->excitation_q10[static_cast<size_t>(n)] = (quiet ? 256 : 4096) * (n + 1) * ((n & 1) ? -1 : 1);
        }
        concealment_update(*st, unvoiced_frame(65536));
        DecoderFrameControl ctrl{};
        std::vector<int16_t> frame(static_cast<size_t>(n_len));
        concealment_generate(*st, ctrl, frame.data());
        const int32_t start = c.third_quieter ? std::max(0, n_len - 128) : std::max(0, 3 * s_len - 128);
        // The first subframe runs at noise gain 1.0: each residual sample is
        // the source sample picked by the top 7 bits of the generator.
        int32_t seed = 0;  // the generator state after a reset
        for (int32_t n = 0; n < s_len; ++n) {
            seed = rand_next(seed);
            const int32_t i = (seed >> 25) & 127;
            EXPECT_EQ(st->residual_q10[static_cast<size_t>(n)], st->excitation_q10[static_cast<size_t>(start + i)])
                << n;
        }
    }
}

// Nothing is known yet: the signal type reads as voiced, but with no taps and
// no LTP scale the noise share is zero too, whatever the excitation holds.
TEST(Concealment, LossRightAfterStartIsSilent) {
    for (const int32_t rate : {8, 24}) {
        auto st = make_state(rate);
        fill_excitation(*st, 1000000, 11);
        st->plc.last_gains_q16.fill(65536);
        std::vector<int16_t> out;
        conceal(*st, 3, out);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; })) << rate;
    }
}

// After a reset the lag is frame_length / 2 in Q8, below one sample: 0 at
// 8 kHz, 1 at 24 kHz. The taps are then zero, so what the long-term part
// reads does not matter, but a lag of 0 or 1 would read past the sample
// being produced and, at 24 kHz, past the end of the 960-entry state. Such a
// lag is read as 2; the lag reported to the frame (prev_lag of the next
// frame) is the concealment lag itself.
TEST(Concealment, LagBelowTwoIsReadAsTwoAndReportedUnchanged) {
    struct Case {
        int32_t rate;
        int32_t reported_lag;
    };
    for (const Case c : {Case{8, 0}, Case{24, 1}}) {
        SCOPED_TRACE(c.rate);
        auto st = make_state(c.rate);
        const int32_t n_len = st->frame_length;
        EXPECT_EQ(st->plc.lag_q8, n_len / 2);
        // Force a tap to make the read visible: a history alternating in
        // sign continues alternating only when it is read two samples back.
        st->plc.ltp_taps_q14[2] = 16384;
        for (int32_t n = 0; n < n_len; ++n)
            st->ltp_state_q16[static_cast<size_t>(n_len + n)] = ((n & 1) ? -1000 : 1000) << 16;
        DecoderFrameControl ctrl{};
        std::vector<int16_t> frame(static_cast<size_t>(n_len));
        concealment_generate(*st, ctrl, frame.data());
        EXPECT_EQ(ctrl.pitch_lags,
                  (std::array<int32_t, 4>{c.reported_lag, c.reported_lag, c.reported_lag, c.reported_lag}));
        for (int32_t n = 0; n < 8; ++n) {
            const int32_t expected = ((n & 1) ? -1000 : 1000) * 1024;
            EXPECT_EQ(st->residual_q10[static_cast<size_t>(n)], expected) << n;
        }
        // The entries past the frame were never written.
        for (int32_t n = 2 * n_len; n < DECODER_LTP_STATE_LENGTH; ++n)
            EXPECT_EQ(st->ltp_state_q16[static_cast<size_t>(n)], 0);
    }
}

// ---------------------------------------------------------------------------
// Fade-in of the first good frame.

std::vector<int16_t> constant_frame(int32_t length, int16_t value) {
    std::vector<int16_t> f(static_cast<size_t>(length));
    for (int32_t n = 0; n < length; ++n) f[static_cast<size_t>(n)] = static_cast<int16_t>((n & 1) ? -value : value);
    return f;
}

TEST(ConcealmentFadeIn, LouderFirstGoodFrameStartsAtTheConcealedLevelAndReachesUnity) {
    struct Case {
        int16_t concealed;
        int16_t good;
    };
    for (const Case c : {Case{1000, 4000}, Case{100, 30000}, Case{0, 2000}, Case{32000, 32767}}) {
        SCOPED_TRACE(c.good);
        auto st = make_state(16);
        std::vector<int16_t> concealed = constant_frame(320, c.concealed);
        st->loss_count = 1;
        concealment_fade_in(*st, concealed.data(), 320);
        EXPECT_EQ(st->plc.was_concealed, 1);
        EXPECT_EQ(concealed, constant_frame(320, c.concealed));  // a concealed frame is left as it is

        st->loss_count = 0;
        std::vector<int16_t> good = constant_frame(320, c.good);
        concealment_fade_in(*st, good.data(), 320);
        EXPECT_EQ(st->plc.was_concealed, 0);
        // No jump: the first samples are at the concealed level, and the
        // gain rises linearly from there.
        EXPECT_NEAR(std::abs(good[0]), c.concealed, 0.02 * c.good + 2) << "start";
        const double start = std::abs(good[0]);
        EXPECT_NEAR(std::abs(good[160]), start + (c.good - start) * 160 / 320, 0.08 * c.good + 2)
            << "middle";  // step rounded down
        // Close to unity by the end (the per-sample step is rounded down, so
        // up to one step per sample short of it), and the gain never falls.
        EXPECT_GE(std::abs(good[319]), 0.9 * c.good) << "end";
        EXPECT_LE(std::abs(good[319]), c.good) << "end";
        for (size_t n = 1; n < 320; ++n) EXPECT_GE(std::abs(good[n]) + 1, std::abs(good[n - 1])) << n;
    }
}

TEST(ConcealmentFadeIn, NeverAmplifiesNearFullScale) {
    // When the good frame is barely louder than the concealed one, the square
    // root approximation can exceed unity; the fade must still not amplify
    // (a gain above 1.0 would wrap full-scale samples into clicks).
    for (int32_t concealed = 31000; concealed < 32767; concealed += 7) {
        for (const int16_t level : {int16_t{32767}, int16_t{-32768}}) {
            auto st = make_state(16);
            std::vector<int16_t> lost = constant_frame(320, static_cast<int16_t>(concealed));
            st->loss_count = 1;
            concealment_fade_in(*st, lost.data(), 320);
            st->loss_count = 0;
            const std::vector<int16_t> input = constant_frame(320, level);
            std::vector<int16_t> good = input;
            concealment_fade_in(*st, good.data(), 320);
            for (size_t n = 0; n < good.size(); ++n) {
                ASSERT_EQ(good[n] < 0, input[n] < 0) << concealed << " " << n;
                ASSERT_LE(std::abs(good[n]), std::abs(static_cast<int32_t>(input[n]))) << concealed << " " << n;
            }
        }
    }
}

TEST(ConcealmentFadeIn, QuieterOrUnconcealedFramesAreLeftUnchanged) {
    auto st = make_state(8);
    // Good frame without a loss before it.
    std::vector<int16_t> frame = constant_frame(160, 5000);
    concealment_fade_in(*st, frame.data(), 160);
    EXPECT_EQ(frame, constant_frame(160, 5000));
    // Good frame quieter than the concealed one.
    std::vector<int16_t> concealed = constant_frame(160, 6000);
    st->loss_count = 2;
    concealment_fade_in(*st, concealed.data(), 160);
    st->loss_count = 0;
    concealment_fade_in(*st, frame.data(), 160);
    EXPECT_EQ(frame, constant_frame(160, 5000));
    EXPECT_EQ(st->plc.was_concealed, 0);
    // Only the first good frame after a loss is faded.
    std::vector<int16_t> loud = constant_frame(160, 20000);
    concealment_fade_in(*st, loud.data(), 160);
    EXPECT_EQ(loud, constant_frame(160, 20000));
}

// ---------------------------------------------------------------------------
// Full-scale states: every product and sum stays defined (run under UBSan).

TEST(Concealment, FullScaleStatesStayDefined) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        SCOPED_TRACE(rate);
        for (const int32_t sign : {1, -1}) {
            auto st = make_state(rate);
            const int32_t big = sign > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
            st->excitation_q10.fill(big);
            st->ltp_state_q16.fill(big);
            st->lpc_state_q14.fill(big);
            DecoderFrameControl ctrl = voiced_frame(18 * rate + 9, static_cast<int16_t>(sign > 0 ? 32767 : -32768),
                                                    sign > 0 ? 32767 : -32768, std::numeric_limits<int32_t>::max());
            ctrl.pred_coef_q12[1].fill(static_cast<int16_t>(sign > 0 ? 32767 : -32768));
            concealment_update(*st, ctrl);
            st->plc.lag_q8 = sign > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
            st->plc.noise_scale_q14 = static_cast<int16_t>(sign > 0 ? 32767 : -32768);
            std::vector<int16_t> out;
            conceal(*st, 3, out);
            st->loss_count = 0;
            std::vector<int16_t> good(static_cast<size_t>(st->frame_length),
                                      static_cast<int16_t>(sign > 0 ? 32767 : -32768));
            concealment_fade_in(*st, good.data(), st->frame_length);
            ctrl.signal_type = SIGNAL_TYPE_UNVOICED;
            concealment_update(*st, ctrl);
            conceal(*st, 2, out);
            EXPECT_EQ(out.size(), static_cast<size_t>(5 * st->frame_length));
        }
    }
}

// ---------------------------------------------------------------------------
// Through the packet API: damaged packets in a stream of good ones.

using Bytes = std::vector<uint8_t>;

// The row of the strongest LTP class that comes closest to a single centre
// tap (largest centre tap less the magnitudes of the others).
int32_t single_tap_row() {
    const int16_t* rows = ltp_codebooks[2];
    int32_t best = 0, best_score = std::numeric_limits<int32_t>::min();
    for (int32_t r = 0; r < ltp_codebook_rows[2]; ++r) {
        const int16_t* t = rows + 5 * r;
        const int32_t score = t[2] - std::abs(t[0]) - std::abs(t[1]) - std::abs(t[3]) - std::abs(t[4]);
        if (score > best_score) {
            best_score = score;
            best = r;
        }
    }
    return best;
}

// The NLSF path that stays closest to the (fixed) first vector of stage 0:
// the smallest correction of every later stage.
std::array<int32_t, MAX_NLSF_STAGES> plain_nlsf_path() {
    const NlsfCodebook& book = nlsf_codebook(10, SIGNAL_TYPE_VOICED);
    std::array<int32_t, MAX_NLSF_STAGES> path{};
    for (int32_t s = 1; s < book.stage_count; ++s) {
        const NlsfStage& stage = book.stages[s];
        int64_t best = std::numeric_limits<int64_t>::max();
        for (int32_t k = 0; k < stage.vector_count; ++k) {
            int64_t e = 0;
            for (int32_t m = 0; m < 10; ++m) {
                const int64_t v = stage.vectors[10 * k + m];
                e += v * v;
            }
            if (e < best) {
                best = e;
                path[static_cast<size_t>(s)] = k;
            }
        }
    }
    return path;
}

// A steady voiced 8 kHz frame: lag 80 (lag index 64, flat contour), nearly a
// single LTP tap of 0.95, a pulse at every period, a constant gain and an
// envelope close to the codebook's first vector.
test::PacketFrame steady_voiced_frame(int32_t vad_flag) {
    test::PacketFrame f;
    FrameIndices& ix = f.indices;
    ix.signal_type = SIGNAL_TYPE_VOICED;
    ix.lag_index = 64;
    ix.contour_index = 0;
    ix.periodicity_index = 2;
    const int32_t row = single_tap_row();
    ix.ltp_indices = {row, row, row, row};
    ix.nlsf_indices = plain_nlsf_path();
    ix.ltp_scale_index = 0;
    ix.gain_indices = {36, 4, 4, 4};
    ix.nlsf_interp_q2 = 4;
    f.vad_flag = vad_flag;
    f.pulses.assign(160, 0);
    for (size_t n = 0; n < 160; n += 80) f.pulses[n] = 6;
    return f;
}

Bytes packet_of(const test::PacketFrame& frame, int32_t rate_khz) {
    test::PacketDescription d;
    d.rate_khz = rate_khz;
    d.frames.push_back(frame);
    return test::build_packet(d).bytes;
}

TEST(ConcealmentStream, DamagedPacketsContinueThePitchFadeAndHandBackSmoothly) {
    StreamDecoder dec(8000);
    const Bytes good = packet_of(steady_voiced_frame(1), 8);
    for (int32_t f = 0; f < 6; ++f) ASSERT_EQ(dec.decode(good), 0);
    const double good_energy = energy(dec.pcm, 5 * 160, 6 * 160);

    // Six damaged packets: over-long, empty (runs past its end), then over-long.
    EXPECT_EQ(dec.decode(Bytes(1025, 0x55)), DEC_ERR_PAYLOAD_SIZE);
    EXPECT_EQ(dec.st->prev_lag, 83);  // the lag of the good frames, 1% longer per subframe
    EXPECT_EQ(dec.decode(Bytes{}), DEC_ERR_RANGE);
    for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(dec.decode(Bytes(1100, 0)), DEC_ERR_PAYLOAD_SIZE);
    ASSERT_EQ(dec.pcm.size(), 12u * 160u);
    EXPECT_EQ(dec.st->loss_count, 6);

    // The first concealed frame carries on at the pitch and the level of the
    // good ones; every further one is quieter.
    EXPECT_GT(autocorrelation(dec.pcm, 6 * 160, 7 * 160, 80), 0.7);
    const double first_energy = energy(dec.pcm, 6 * 160, 7 * 160);
    EXPECT_GT(first_energy, 0.1 * good_energy);
    EXPECT_LT(first_energy, 1.5 * good_energy);
    for (size_t f = 7; f < 12; ++f)
        EXPECT_LT(energy(dec.pcm, f * 160, (f + 1) * 160), energy(dec.pcm, (f - 1) * 160, f * 160)) << f;
    EXPECT_LT(energy(dec.pcm, 11 * 160, 12 * 160), 0.01 * first_energy);

    // The first good frame starts near the concealed level: out_history keeps
    // it as synthesized, before the fade-in.
    ASSERT_EQ(dec.decode(good), 0);
    EXPECT_EQ(dec.st->loss_count, 0);
    EXPECT_EQ(dec.st->plc.was_concealed, 0);
    std::vector<int16_t> unfaded(dec.st->out_history.begin(), dec.st->out_history.begin() + 160);
    EXPECT_LT(energy(dec.pcm, 12 * 160, 12 * 160 + 40), 0.05 * energy(unfaded, 0, 40));
    // ... and the next one is back at the level before the loss.
    ASSERT_EQ(dec.decode(good), 0);
    EXPECT_GT(energy(dec.pcm, 13 * 160, 14 * 160), 0.5 * good_energy);
}

// A loss before any good frame conceals silence; the unvoiced frame that
// follows runs its first half with a single tap at the lag that concealment
// reported, 1 sample at 24 kHz (a lag the decoder reads as 2).
TEST(ConcealmentStream, LossRightAfterInitialisationIsSilentAndTheNextFrameDecodes) {
    StreamDecoder dec(24000);
    EXPECT_EQ(dec.decode(Bytes(1025, 0)), DEC_ERR_PAYLOAD_SIZE);
    ASSERT_EQ(dec.pcm.size(), 480u);
    EXPECT_EQ(dec.st->prev_lag, 1);
    // Silence through the output high-pass, which adds 1 to every output.
    EXPECT_TRUE(std::all_of(dec.pcm.begin(), dec.pcm.end(), [](int16_t v) { return std::abs(v) <= 1; }));

    test::PacketFrame unvoiced = steady_voiced_frame(1);
    unvoiced.indices = FrameIndices{};
    unvoiced.indices.gain_indices = {36, 4, 4, 4};
    unvoiced.pulses.assign(480, 1);
    EXPECT_EQ(dec.decode(packet_of(unvoiced, 24)), 0);
    EXPECT_EQ(dec.pcm.size(), 960u);
    EXPECT_GT(energy(dec.pcm, 480, 960), 0.0);
}

}  // namespace
}  // namespace brindle
