// The reconstruction steps both sides share, held to the forms they replace:
// the excitation from pulses (offset and dither sign), the inverse gain and
// its change of scale, the re-whitening schedule and the five-tap long-term
// prediction against its reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/gain_normalisation.h"
#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/rewhitening.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

TEST(Excitation, OffsetsFollowSignalTypeAndOffsetType) {
    EXPECT_EQ(quantization_offset_q10(SIGNAL_TYPE_VOICED, 0), 32);
    EXPECT_EQ(quantization_offset_q10(SIGNAL_TYPE_VOICED, 1), 100);
    EXPECT_EQ(quantization_offset_q10(SIGNAL_TYPE_UNVOICED, 0), 100);
    EXPECT_EQ(quantization_offset_q10(SIGNAL_TYPE_UNVOICED, 1), 256);
}

// The frame form against a sample-by-sample model written from the rule:
// step the generator, take the level plus offset, negate it when the
// generator is negative, then add the pulse to the generator.
TEST(Excitation, FrameExcitationMatchesTheSampleRuleWithItsSeed) {
    constexpr uint32_t SEED = 99;
    std::mt19937 rng(SEED);
    std::array<int32_t, 480> pulses{};
    for (int32_t& p : pulses) p = static_cast<int32_t>(rng() % 129) - 64;
    for (int32_t frame_seed = 0; frame_seed < 4; ++frame_seed) {
        std::array<int32_t, 480> fast{};
        excitation_from_pulses(pulses.data(), 480, 100, frame_seed, fast.data());
        std::array<int32_t, 480> model{};
        int32_t seed = frame_seed;
        for (size_t n = 0; n < pulses.size(); ++n) {
            seed = rand_next(seed);
            int64_t e = int64_t{pulses[n]} * 1024 + 100;
            if (seed < 0) e = -e;
            model[n] = static_cast<int32_t>(e);
            seed = add_wrap(seed, pulses[n]);
        }
        test::FieldDiff diff;
        diff.field("excitation_q10", model, fast);
        EXPECT_EQ(diff.report(), "") << "frame seed " << frame_seed << ", seed " << SEED;
    }
}

TEST(GainNormalisation, InverseGainIsCappedAndZeroGainIsGuarded) {
    // Unity gain would give 65536, above the cap.
    EXPECT_EQ(inverse_gain_q16(65536), MAX_INVERSE_GAIN_Q16);
    EXPECT_NEAR(inverse_gain_q16(4 * 65536), 16384, 1);
    EXPECT_EQ(inverse_gain_q16(0), MAX_INVERSE_GAIN_Q16);
    EXPECT_EQ(inverse_gain_q16(-5), MAX_INVERSE_GAIN_Q16);
    // 1 / 2^20 in Q16 is 2^12 (reciprocal with one refinement step).
    EXPECT_NEAR(inverse_gain_q16(1 << 20), 1 << 12, 1);
}

TEST(GainNormalisation, UnchangedInverseGainIsExactlyUnity) {
    for (const int32_t inv : {1, 77, 4096, MAX_INVERSE_GAIN_Q16}) {
        EXPECT_EQ(gain_change_q16(inv, inv), UNITY_GAIN_RATIO_Q16);
    }
    EXPECT_NEAR(gain_change_q16(2000, 1000), 2 * 65536, 2);
}

TEST(GainNormalisation, SubframeZeroHistoryCarriesTheLtpScale) {
    const int32_t inv = 1234;
    EXPECT_EQ(rewhitened_history_scale(inv, 1, 8000), lshift_wrap(inv, 16));
    EXPECT_EQ(rewhitened_history_scale(inv, 0, 16384), lshift_wrap(mul_wb(lshift_wrap(inv, 16), 16384), 2));
}

TEST(Rewhitening, SubframeZeroAlwaysAndSubframeTwoOnlyWhenInterpolating) {
    for (int32_t interp = 0; interp <= 4; ++interp) {
        for (int32_t k = 0; k < 4; ++k) {
            const bool expected = k == 0 || (k == 2 && interp < 4);
            EXPECT_EQ(rewhitens_subframe(k, interp), expected) << "k " << k << ", interp " << interp;
        }
    }
}

TEST(LongTermPrediction, UnrolledTapsMatchTheReference) {
    constexpr uint32_t SEED = 5;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 5000; ++trial) {
        std::array<int32_t, LTP_TAPS> h{};
        std::array<int16_t, LTP_TAPS> b{};
        for (int32_t& v : h) v = static_cast<int32_t>(rng());
        for (int16_t& c : b) c = static_cast<int16_t>(rng());
        const int32_t* newest = h.data() + LTP_TAPS - 1;
        ASSERT_EQ(ltp_prediction_q14(newest, b.data()), ltp_prediction_q14_reference(newest, b.data()))
            << "trial " << trial << ", seed " << SEED;
    }
}

}  // namespace
}  // namespace brindle
