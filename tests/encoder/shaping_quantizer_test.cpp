#include "codec/encoder/shaping_quantizer.h"

#include <gtest/gtest.h>

#include <cstdint>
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

constexpr QuantizerForm SINGLE{"single", 1, 8, false};

class SingleSurvivorMirror : public ::testing::TestWithParam<int32_t> {};

// The codec's central invariant: from the pulses alone, the decoder's
// synthesis rebuilds exactly the quantizer's reconstruction, frame after
// frame, through voiced and unvoiced frames, interpolated and plain
// predictors, re-whitening and gain changes.
TEST_P(SingleSurvivorMirror, DecoderRebuildsTheReconstructionSampleForSample) {
    const int32_t khz = GetParam();
    for (const uint32_t seed : {11u, 12u}) {
        QuantizerFrameSource source(khz, SINGLE.shaping_order, seed);
        QuantizerMirror mirror(khz, SINGLE);
        int32_t voiced = 0;
        int32_t nonzero = 0;
        for (int32_t f = 0; f < 40; ++f) {
            QuantizerFrame frame = source.next();
            const auto pulses = mirror.quantize(frame);
            for (const int8_t p : pulses) {
                ASSERT_GE(p, -64);
                ASSERT_LE(p, 64);
                nonzero += p != 0 ? 1 : 0;
            }
            // The single-survivor quantizer codes the frame's own seed.
            ASSERT_EQ(frame.control.indices.seed, f & 3);
            const auto decoded = mirror.synthesize(frame, pulses, frame.control.indices.seed);
            ASSERT_EQ(mirror.compare(decoded), "")
                << "seed " << seed << " frame " << f << " signal type " << frame.control.indices.signal_type;
            voiced += frame.control.indices.signal_type == SIGNAL_TYPE_VOICED ? 1 : 0;
        }
        EXPECT_GT(voiced, 10);
        EXPECT_LT(voiced, 35);
        EXPECT_GT(nonzero, 40 * mirror.frame_length() / 10) << "the frames should carry real excitation";
    }
}

INSTANTIATE_TEST_SUITE_P(AllInternalRates, SingleSurvivorMirror, ::testing::Values(8, 12, 16, 24),
                         [](const auto& p) { return std::to_string(p.param) + "kHz"; });

// A seed whose first dither draw is non-negative (d = 0) or negative (d = -1).
int32_t seed_with_sign(bool negative) {
    for (int32_t s = 0;; ++s) {
        if ((rand_next(s) < 0) == negative) return s;
    }
}

// The dead-zone decision on single samples with every prediction and shaping
// term at zero, so that the residual is the scaled input (sign-flipped by
// the dither) minus the offset.
TEST(ShapingQuantizerDecision, ThresholdsRoundingAndClampFollowLambdaAndOffset) {
    struct Case {
        int32_t lambda_q10, offset_q10, r_q10;
        bool negative_dither;
        int32_t pulse;
    };
    const Case cases[] = {
        // lambda 0, offset 100: t1 = -1536, t2 = -512, t3 = 512.
        {0, 100, 512, false, 0},
        {0, 100, 513, false, 1},
        {0, 100, -512, false, 0},
        {0, 100, -513, false, -1},
        {0, 100, -1536, false, -1},
        {0, 100, -1537, false, -2},
        {0, 100, 200 * 1024, false, 64},
        {0, 100, -200 * 1024, false, -64},
        // lambda 1024: half 512, t1 = -2048, t2 = 100 - 1024 = -924, t3 = 1024.
        {1024, 100, 1024, false, 0},
        {1024, 100, 1025, false, 1},
        {1024, 100, -924, false, 0},
        {1024, 100, -925, false, -1},
        {1024, 100, -2048, false, -1},
        {1024, 100, -2049, false, -2},
        {1024, 100, 5000, false, 4},  // round_shift(4488, 10)
        // A negative dither flips the input's sign before the offset.
        {0, 32, 3000, true, 3},
        {0, 32, -3000, true, -3},
        {0, 256, 513, true, 1},
    };
    for (const Case& c : cases) {
        ShapingQuantizerState nsq{};
        nsq.shape_buf_idx = 1;
        nsq.ltp_buf_idx = 4;
        nsq.dither_seed = seed_with_sign(c.negative_dither);
        // r = (x XOR d) - d - offset, so x = +-(r + offset).
        const int32_t x = c.negative_dither ? -(c.r_q10 + c.offset_q10) : c.r_q10 + c.offset_q10;
        const int16_t a[16] = {};
        const int16_t b[5] = {};
        const int16_t shaping[16] = {};
        std::vector<int32_t> ltp_exc(8, 0);
        int8_t pulse = 99;
        int16_t recon = 0;
        QuantizerSubframe sf;
        sf.a_q12 = a;
        sf.b_q14 = b;
        sf.shaping_q13 = shaping;
        sf.gain_q16 = 65536;
        sf.lambda_q10 = c.lambda_q10;
        sf.offset_q10 = c.offset_q10;
        sf.subframe_length = 1;
        sf.shaping_order = 8;
        sf.prediction_order = 16;
        shaping_quantize_subframe(sf, &x, ltp_exc.data(), nsq, &pulse, &recon);
        EXPECT_EQ(pulse, c.pulse) << "lambda " << c.lambda_q10 << " offset " << c.offset_q10 << " r " << c.r_q10;
        // With a unit gain and no prediction the reconstruction is the level
        // plus offset, with the dither's sign.
        const int32_t level = (pulse * 1024 + c.offset_q10) * (c.negative_dither ? -1 : 1);
        EXPECT_EQ(recon, round_shift(level, 10));
        // The seed advances by the pulse, as the decoder's does.
        EXPECT_EQ(nsq.dither_seed, rand_next(seed_with_sign(c.negative_dither)) + pulse);
    }
}

// Without noise shaping the reconstruction error is the plain quantization
// error, so it must grow with the step (the gain) and with Lambda.
TEST(ShapingQuantizerDistortion, ErrorGrowsWithTheGainAndWithLambda) {
    const Distortion fine = measure_distortion(SINGLE, 0.5, 600);
    const Distortion mid = measure_distortion(SINGLE, 1.0, 600);
    const Distortion coarse = measure_distortion(SINGLE, 2.0, 600);
    EXPECT_LT(fine.error_energy * 2, mid.error_energy);
    EXPECT_LT(mid.error_energy * 2, coarse.error_energy);
    EXPECT_GT(fine.pulse_magnitude, mid.pulse_magnitude);
    EXPECT_GT(mid.pulse_magnitude, coarse.pulse_magnitude);

    const Distortion low_lambda = measure_distortion(SINGLE, 1.0, 0);
    const Distortion high_lambda = measure_distortion(SINGLE, 1.0, 3000);
    EXPECT_LT(low_lambda.error_energy, mid.error_energy);
    EXPECT_LT(mid.error_energy, high_lambda.error_energy);
}

TEST(ShapingQuantizerState, SameStateAndFrameGiveTheSamePulses) {
    QuantizerFrameSource source(12, SINGLE.shaping_order, 3);
    QuantizerMirror mirror(12, SINGLE);
    for (int32_t f = 0; f < 3; ++f) {
        QuantizerFrame frame = source.next();
        mirror.quantize(frame);
    }
    QuantizerFrame frame = source.next();
    const ShapingQuantizerState saved = mirror.quantizer();
    const auto first = mirror.quantize(frame);
    const ShapingQuantizerState after = mirror.quantizer();
    mirror.quantizer() = saved;
    const auto second = mirror.quantize(frame);
    EXPECT_EQ(first, second);
    EXPECT_EQ(after.recon, mirror.quantizer().recon);
    EXPECT_EQ(after.shape_hist_q10, mirror.quantizer().shape_hist_q10);
    EXPECT_EQ(after.lag_prev, frame.control.pitch_lags[3]);
}

// Full-scale input with gains from 1 (1/65536) to 2^31 - 1 and Lambda up to
// 32767 at every rate: no undefined arithmetic (the suite runs under UBSan),
// pulses within 8 bits, and the decoder still follows even though the states
// wrap.
TEST(ShapingQuantizerExtremes, FullScaleInputsAndExtremeGainsStayDefinedAndMirrored) {
    for (const int32_t khz : {8, 12, 16, 24}) {
        EXPECT_EQ(test::run_full_scale(khz, SINGLE, {1, 65536, 1 << 30, INT32_MAX}, true), "") << khz << " kHz";
        EXPECT_EQ(test::run_full_scale(khz, SINGLE, {}, true), "") << khz << " kHz";
    }
}

}  // namespace
}  // namespace brindle
