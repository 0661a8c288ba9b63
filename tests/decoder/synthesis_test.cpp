// Frame synthesis: excitation signs and offsets, gain scaling and
// saturation, where re-whitening happens, the transition after a concealed
// voiced frame, and guarded lags.
#include "codec/decoder/synthesis.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"

namespace brindle {
namespace {

// ---- Frame synthesis ------------------------------------------------------------

struct Synth {
    std::unique_ptr<DecoderState> st = std::make_unique<DecoderState>();
    DecoderFrameControl ctrl;
    std::vector<int32_t> pulses;
    std::vector<int16_t> out;

    explicit Synth(int32_t rate_khz) {
        decoder_init(*st);
        decoder_set_rate(*st, rate_khz);
        pulses.assign(static_cast<size_t>(st->frame_length), 0);
        out.assign(pulses.size(), 0);
        ctrl.gains_q16.fill(65536);
    }
    void run() { synthesize_frame(*st, ctrl, out.data(), pulses.data()); }
    int32_t n() const { return st->frame_length; }
    int32_t s() const { return st->subframe_length; }
};

TEST(FrameSynthesis, SilentPulsesStillGiveTheOffsetWithGeneratorSigns) {
    struct Case {
        int32_t signal_type, offset_type, offset_q10;
    } cases[] = {{0, 0, 32}, {0, 1, 100}, {1, 0, 100}, {1, 1, 256}};
    for (const Case& c : cases) {
        Synth sy(16);
        sy.ctrl.signal_type = c.signal_type;
        sy.ctrl.quant_offset_type = c.offset_type;
        sy.ctrl.seed = 0;
        sy.ctrl.pitch_lags.fill(100);
        sy.run();
        int32_t seed = 0;
        int32_t negatives = 0;
        for (int32_t n = 0; n < sy.n(); ++n) {
            seed = rand_next(seed);
            const int32_t expected = seed < 0 ? -c.offset_q10 : c.offset_q10;
            ASSERT_EQ(sy.st->excitation_q10[static_cast<size_t>(n)], expected) << n;
            negatives += seed < 0 ? 1 : 0;
        }
        EXPECT_GT(negatives, 0);
        EXPECT_LT(negatives, sy.n());
    }
}

TEST(FrameSynthesis, PulsesAdvanceTheSignGenerator) {
    Synth sy(8);
    sy.ctrl.seed = 3;
    sy.pulses[0] = 5;
    sy.pulses[1] = -2;
    sy.run();
    int32_t seed = rand_next(3);
    EXPECT_EQ(sy.st->excitation_q10[0], seed < 0 ? -(5 * 1024 + 100) : 5 * 1024 + 100);
    seed = rand_next(seed + 5);
    EXPECT_EQ(sy.st->excitation_q10[1], seed < 0 ? -(-2 * 1024 + 100) : -2 * 1024 + 100);
    seed = rand_next(seed - 2);
    EXPECT_EQ(sy.st->excitation_q10[2], seed < 0 ? -100 : 100);
}

TEST(FrameSynthesis, UnvoicedOutputIsTheGainScaledExcitationAndSaturates) {
    // Without a predictor the output is the excitation times the subframe gain.
    for (const int32_t gain_q16 : {1 << 10, 1 << 16, 3 << 20, 1 << 27}) {
        Synth sy(12);
        sy.ctrl.gains_q16.fill(gain_q16);
        for (size_t n = 0; n < sy.pulses.size(); ++n) sy.pulses[n] = static_cast<int32_t>(n % 7) * 20 - 60;
        sy.run();
        for (int32_t n = 0; n < sy.n(); ++n) {
            const int32_t e = sy.st->excitation_q10[static_cast<size_t>(n)];
            ASSERT_EQ(sy.st->residual_q10[static_cast<size_t>(n)], e);
            const int64_t exact = (static_cast<int64_t>(e) * gain_q16) >> 16;
            const int64_t rounded = ((exact >> 9) + 1) >> 1;
            const int32_t expected = rounded > 32767    ? 32767
                                     : rounded < -32768 ? -32768
                                                        : static_cast<int32_t>(rounded);
            ASSERT_EQ(sy.out[static_cast<size_t>(n)], expected) << "gain " << gain_q16 << " sample " << n;
            ASSERT_EQ(sy.st->out_history[static_cast<size_t>(sy.n() + n)], sy.out[static_cast<size_t>(n)]);
        }
    }
}

// Voiced frame with zero taps and equal gains: the long-term state written in
// subframes 0 and 1 is the residual (<< 6) unless re-whitening at subframe 2
// replaces its last lag + 2 entries, which it must do only when the frame
// interpolates.
TEST(FrameSynthesis, RewhiteningAtSubframeTwoOnlyWhenTheFrameInterpolates) {
    for (const int32_t interp : {4, 2}) {
        Synth sy(16);
        sy.ctrl.signal_type = SIGNAL_TYPE_VOICED;
        sy.ctrl.nlsf_interp_q2 = interp;
        sy.ctrl.pitch_lags.fill(60);
        sy.ctrl.ltp_scale_q14 = 15565;
        sy.ctrl.gains_q16.fill(1 << 20);
        sy.ctrl.pred_coef_q12[0][0] = 2000;
        sy.ctrl.pred_coef_q12[1][0] = 1000;
        std::mt19937 rng(5);
        for (int32_t& p : sy.pulses) p = static_cast<int32_t>(rng() % 9) - 4;
        // A history for the re-whitening of subframe 0.
        for (size_t n = 0; n < static_cast<size_t>(sy.n()); ++n)
            sy.st->out_history[n] = static_cast<int16_t>(rng() % 2001) - 1000;
        sy.st->last_inverse_gain_q16 = min32(reciprocal_q(1 << 20, 32), 32767);
        sy.run();
        int32_t kept = 0;
        for (int32_t n = 0; n < 2 * sy.s(); ++n) {
            const auto i = static_cast<size_t>(n);
            kept +=
                sy.st->ltp_state_q16[static_cast<size_t>(sy.n()) + i] == lshift_wrap(sy.st->residual_q10[i], 6) ? 1 : 0;
        }
        if (interp == 4) {
            EXPECT_EQ(kept, 2 * sy.s());
        } else {
            EXPECT_LE(kept, 2 * sy.s() - 62 + 2);  // the last lag + 2 = 62 entries were rewritten
        }
    }
}

TEST(FrameSynthesis, UnvoicedFrameAfterConcealedVoicedOneUsesAQuarterTapAtThePreviousLag) {
    for (const int32_t loss : {0, 1}) {
        Synth sy(16);
        sy.st->loss_count = loss;
        sy.st->prev_signal_type = SIGNAL_TYPE_VOICED;
        sy.st->prev_lag = 50;
        sy.ctrl.signal_type = SIGNAL_TYPE_UNVOICED;
        sy.ctrl.gains_q16.fill(1 << 18);
        std::mt19937 rng(6);
        for (int32_t& p : sy.pulses) p = static_cast<int32_t>(rng() % 5) - 2;
        sy.run();
        if (loss == 0) {
            EXPECT_EQ(sy.ctrl.pitch_lags, (std::array<int32_t, 4>{}));
        } else {
            EXPECT_EQ(sy.ctrl.pitch_lags, (std::array<int32_t, 4>{50, 50, 0, 0}));
        }
        // Subframe 1 repeats subframe 0's residual 50 samples back; the second
        // half is plain excitation either way.
        int32_t differing = 0;
        for (int32_t n = sy.s(); n < 2 * sy.s(); ++n) {
            differing += sy.st->residual_q10[static_cast<size_t>(n)] != sy.st->excitation_q10[static_cast<size_t>(n)];
        }
        EXPECT_EQ(differing > 0, loss == 1);
        for (int32_t n = 2 * sy.s(); n < sy.n(); ++n) {
            ASSERT_EQ(sy.st->residual_q10[static_cast<size_t>(n)], sy.st->excitation_q10[static_cast<size_t>(n)]);
        }
    }
}

// A concealment lag of about one sample would make the long-term prediction
// read samples not yet produced (and past the state at 24 kHz); such lags are
// taken as 2.
TEST(FrameSynthesis, LagsBelowTwoSamplesActAsTwo) {
    std::vector<int16_t> reference;
    for (const int32_t lag : {2, 1, 0}) {
        Synth sy(24);
        sy.st->loss_count = 1;
        sy.st->prev_signal_type = SIGNAL_TYPE_VOICED;
        sy.st->prev_lag = lag;
        sy.ctrl.signal_type = SIGNAL_TYPE_UNVOICED;
        sy.ctrl.gains_q16.fill(1 << 18);
        for (size_t n = 0; n < sy.pulses.size(); ++n) sy.pulses[n] = static_cast<int32_t>(n % 3) - 1;
        for (int32_t& v : sy.st->ltp_state_q16) v = 12345;  // stale values must not leak in
        sy.run();
        if (reference.empty()) reference = sy.out;
        EXPECT_EQ(sy.out, reference) << "lag " << lag;
    }
}

// At 12 kHz a damaged stream can code lag 224 in subframe 0: the re-whitening
// would start two samples before the output history (and write before the
// scratch array, which the address sanitizer reports). It starts at the
// history's first sample instead.
TEST(FrameSynthesis, OverlongLagStartsRewhiteningAtTheFirstHistorySample) {
    Synth sy(12);
    sy.ctrl.signal_type = SIGNAL_TYPE_VOICED;
    sy.ctrl.pitch_lags = {224, 219, 214, 209};
    sy.ctrl.ltp_coef_q14 = {};
    for (size_t k = 0; k < 4; ++k) sy.ctrl.ltp_coef_q14[5 * k + 2] = 8000;
    sy.ctrl.ltp_scale_q14 = 15565;
    sy.ctrl.pred_coef_q12[0][0] = 3000;
    sy.ctrl.pred_coef_q12[1][0] = 3000;
    std::mt19937 rng(9);
    for (size_t n = 0; n < static_cast<size_t>(sy.n()); ++n)
        sy.st->out_history[n] = static_cast<int16_t>(rng() % 4001) - 2000;
    for (int32_t& p : sy.pulses) p = static_cast<int32_t>(rng() % 5) - 2;
    sy.run();  // under the address sanitizer: no access before the scratch array
    int32_t non_zero = 0;
    for (const int16_t v : sy.out) non_zero += v != 0;
    EXPECT_GT(non_zero, sy.n() / 2);
}

}  // namespace
}  // namespace brindle
