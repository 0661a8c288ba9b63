#include "codec/encoder/delayed_decision_quantizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "support/quantizer_frames.h"

namespace brindle {
namespace {

using test::Distortion;
using test::measure_distortion;
using test::QuantizerForm;
using test::QuantizerFrame;
using test::QuantizerFrameSource;
using test::QuantizerMirror;

// The forms the frame encoder uses: complexity 1 and 2, plus the warped
// quantizer with one survivor and several survivors without warping.
constexpr QuantizerForm FORMS[] = {
    {"two_warped", 2, 12, true},
    {"four_warped", 4, 16, true},
    {"one_warped", 1, 8, true},
    {"four_plain", 4, 8, false},
};

struct MirrorCase {
    int32_t khz;
    QuantizerForm form;
};

std::vector<MirrorCase> mirror_cases() {
    std::vector<MirrorCase> cases;
    for (const int32_t khz : {8, 12, 16, 24}) {
        for (const QuantizerForm& f : FORMS) cases.push_back({khz, f});
    }
    return cases;
}

class DelayedDecisionMirror : public ::testing::TestWithParam<MirrorCase> {};

// The decoder, given the pulses and the seed of the winning survivor,
// rebuilds the quantizer's reconstruction exactly over many frames: the
// delayed commits, the early settling before the second re-whitening and the
// winner's seed must all agree with one path.
TEST_P(DelayedDecisionMirror, DecoderRebuildsTheWinnersReconstruction) {
    const MirrorCase& mc = GetParam();
    QuantizerFrameSource source(mc.khz, mc.form.shaping_order, 21);
    QuantizerMirror mirror(mc.khz, mc.form);
    std::set<int32_t> seed_shifts;
    int32_t interpolated_voiced = 0;
    for (int32_t f = 0; f < 40; ++f) {
        QuantizerFrame frame = source.next();
        const int32_t frame_seed = frame.control.indices.seed;
        const auto pulses = mirror.quantize(frame);
        for (const int8_t p : pulses) {
            ASSERT_GE(p, -64) << "every sample must be committed";
            ASSERT_LE(p, 64) << "every sample must be committed";
        }
        const int32_t coded_seed = frame.control.indices.seed;
        const int32_t shift = (coded_seed - frame_seed) & 3;
        ASSERT_LT(shift, mc.form.survivors) << "the coded seed is one survivor's starting seed";
        seed_shifts.insert(shift);
        const auto decoded = mirror.synthesize(frame, pulses, coded_seed);
        ASSERT_EQ(mirror.compare(decoded), "")
            << "frame " << f << " signal type " << frame.control.indices.signal_type << " interp "
            << frame.control.indices.nlsf_interp_q2 << " lags " << frame.control.pitch_lags[0];
        interpolated_voiced +=
            frame.control.indices.signal_type == SIGNAL_TYPE_VOICED && frame.control.indices.nlsf_interp_q2 != 4;
    }
    EXPECT_GT(interpolated_voiced, 3) << "frames that settle the survivors in subframe 2";
    if (mc.form.survivors > 1) {
        EXPECT_GT(seed_shifts.size(), 1u) << "the winner is not always survivor 0";
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndPresets, DelayedDecisionMirror, ::testing::ValuesIn(mirror_cases()),
                         [](const auto& p) { return std::to_string(p.param.khz) + "kHz_" + p.param.form.name; });

// With four survivors and frame seed 2 the survivors start from seeds 2, 3,
// 0, 1; the frame is coded with the winner's start seed, and only that seed
// lets the decoder follow.
TEST(DelayedDecisionSeed, FrameIsCodedWithTheWinnersStartingSeedAndOnlyThatSeedDecodes) {
    QuantizerFrameSource source(16, 16, 33);
    const QuantizerForm form{"four", 4, 16, true};
    std::set<int32_t> coded;
    for (int32_t f = 0; f < 24; ++f) {
        QuantizerMirror mirror(16, form);
        QuantizerFrame frame = source.next();
        frame.control.indices.seed = 2;
        const auto pulses = mirror.quantize(frame);
        const int32_t seed = frame.control.indices.seed;
        ASSERT_GE(seed, 0);
        ASSERT_LE(seed, 3);
        coded.insert(seed);
        for (int32_t other = 0; other < 4; ++other) {
            QuantizerMirror fresh(16, form);
            const auto decoded = fresh.synthesize(frame, pulses, other);
            const bool match =
                decoded == std::vector<int16_t>(mirror.quantizer().recon.begin(),
                                                mirror.quantizer().recon.begin() + mirror.frame_length());
            EXPECT_EQ(match, other == seed) << "frame " << f << " coded seed " << seed << " tried " << other;
        }
    }
    // Different frames are won by survivors with different starting seeds.
    EXPECT_GT(coded.size(), 1u);
}

// The two candidates of one residual at the case boundaries, hand-computed
// for lambda 1024 and offset 100; index 0 is the cheaper one.
TEST(DelayedDecisionCandidates, BoundaryResidualsPickTheirCaseAndCostsAreContinuous) {
    struct Case {
        int32_t r, lambda;
        int32_t level0, rd0, level1, rd1;
    };
    const Case cases[] = {
        {512, 1024, 0, 356, -1024, 3228},           // middle case: -1024 and 0
        {513, 1024, 0, 357, 1024, 1379},            // upper case
        {-1536, 1024, -1024, 1180, 0, 2404},        // middle case
        {-1537, 1024, -1024, 1181, -2048, 2203},    // lower case
        {-512, 0, 0, 256, -1024, 256},              // equal costs: the second candidate (0) comes first
        {65536, 1024, 64512, 65636, 65536, 65636},  // clamped residual: 63 and 64 tie
    };
    for (const Case& c : cases) {
        const DecisionCandidates d = decision_candidates(c.r, 100, c.lambda);
        EXPECT_EQ(d.level_q10[0], c.level0) << "r " << c.r;
        EXPECT_EQ(d.rd_q10[0], c.rd0) << "r " << c.r;
        EXPECT_EQ(d.level_q10[1], c.level1) << "r " << c.r;
        EXPECT_EQ(d.rd_q10[1], c.rd1) << "r " << c.r;
    }
}

Distortion measure(double gain_scale, int32_t lambda_q10) {
    return measure_distortion(QuantizerForm{"two", 2, 12, false}, gain_scale, lambda_q10);
}

TEST(DelayedDecisionDistortion, ErrorGrowsWithTheGainAndWithLambda) {
    const Distortion fine = measure(0.5, 600);
    const Distortion mid = measure(1.0, 600);
    const Distortion coarse = measure(2.0, 600);
    EXPECT_LT(fine.error_energy * 2, mid.error_energy);
    EXPECT_LT(mid.error_energy * 2, coarse.error_energy);
    EXPECT_GT(fine.pulse_magnitude, mid.pulse_magnitude);
    EXPECT_GT(mid.pulse_magnitude, coarse.pulse_magnitude);

    const Distortion low_lambda = measure(1.0, 0);
    const Distortion high_lambda = measure(1.0, 3000);
    EXPECT_LT(low_lambda.error_energy, mid.error_energy);
    EXPECT_LT(mid.error_energy, high_lambda.error_energy);
}

// Looking ahead pays: at the same Lambda, four survivors reach a lower
// rate-distortion total (error plus Lambda-weighted pulse magnitude) than one.
TEST(DelayedDecisionDistortion, MoreSurvivorsDoNotLoseOnRateDistortion) {
    double totals[2] = {};
    const QuantizerForm forms[2] = {{"one", 1, 12, true}, {"four", 4, 12, true}};
    for (int32_t i = 0; i < 2; ++i) {
        QuantizerFrameSource source(16, 12, 8, true);
        QuantizerMirror mirror(16, forms[i]);
        for (int32_t f = 0; f < 20; ++f) {
            QuantizerFrame frame = source.next(1.0, 1024, false);
            const auto pulses = mirror.quantize(frame);
            for (int32_t n = 0; n < mirror.frame_length(); ++n) {
                const auto sn = static_cast<size_t>(n);
                const double g = frame.control.gains_q16[sn / static_cast<size_t>(mirror.frame_length() / 4)] / 65536.0;
                const double e = (mirror.quantizer().recon[sn] - frame.input[sn]) / g;
                totals[i] += e * e + std::abs(pulses[sn]);
            }
        }
    }
    EXPECT_LT(totals[1], totals[0]);
}

// Full-scale input at every rate. With gains anywhere from 1 to 2^31 - 1 the
// arithmetic stays defined (UBSan) and pulses stay within 8 bits. The mirror
// is checked on gain paths the gain coding can produce: a gain-normalised
// reconstruction of 2^27 or more (reachable only through an inverse-gain
// jump far beyond any coded gain change) does not survive the survivors' Q14
// history (recon_q14 >> 4), while the decoder keeps it whole.
TEST(DelayedDecisionExtremes, FullScaleInputsAndExtremeGainsStayDefinedAndMirrored) {
    for (const int32_t khz : {8, 12, 16, 24}) {
        for (const QuantizerForm& form : FORMS) {
            EXPECT_EQ(test::run_full_scale(khz, form, {1, 65536, 1 << 30, INT32_MAX}, false), "")
                << khz << " kHz " << form.name;
            EXPECT_EQ(test::run_full_scale(khz, form, {}, true), "") << khz << " kHz " << form.name;
        }
    }
}

}  // namespace
}  // namespace brindle
