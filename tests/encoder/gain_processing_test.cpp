/*
 * Checks the encoder's gain step at two levels. The lower one calls the voiced reduction, the gain
 * floor and the Lambda formula directly, against worked numbers and for the direction in which
 * results move. The upper one runs adjust_gains on a whole frame, then feeds the coded indices to
 * the decoder's dequantize_gains and requires identical gains and gain history. That comparison
 * holds only when both sides start from the same previous gain index and the same conditional
 * flag, so the tests set or save these before the call.
 */
#include "codec/encoder/gain_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "codec/entropy/gain_quantizer.h"

namespace brindle {
namespace {

// A gain of 1.0 in 16.16 fixed point, so 100 * Q16 is a gain of 100.
constexpr int32_t Q16 = 65536;

// Worked examples of the two gain steps before quantization.
TEST(GainFloor, WorkedVoicedAndUnvoicedFramesGiveKnownGains) {
    // The energy exponent counts fractional bits, so a negative one scales up: 123456789 at -3
    // stands for about 988 million, and the floor lifts that subframe's gain from 200 to about
    // 4162. The fourth voiced subframe has zero energy, which leaves only the reduction: 10
    // becomes 415232 / 65536, about 6.34.
    struct Case {
        std::string name;
        bool voiced;
        int32_t coding_gain_q7;
        SubframeGainValues gains;
        SubframeGainValues res_energy;
        SubframeGainValues res_energy_q;
        SubframeGainValues expected;
    };
    // clang-format off
    const Case cases[] = {
        {"voiced, mixed paths", true, 2000, {100 * Q16, 50 * Q16, 200 * Q16, 10 * Q16},
         {1000000, 50000, 123456789, 0}, {0, 2, -3, 5}, {9533696, 2294784, 272760832, 415232}},
        {"unvoiced, all precise", false, 0, {300, 1000, 70000, 5000000},
         {10, 20000, 0, 7}, {8, 1, 0, -2}, {256, 856832, 69120, 4916736}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubframeGainValues g = c.gains;
        // The reduction comes before the floor and works in place, so the floor acts on the
        // already lowered gain.
        if (c.voiced) reduce_voiced_gains(g, c.coding_gain_q7);
        // 2560 is 20 dB in Q7 (20 * 128), and 80 is the subframe length in samples.
        apply_gain_floor(g, c.res_energy, c.res_energy_q, 2560, 80);
        EXPECT_EQ(g, c.expected);
    }
}

// Rows that share their first four inputs isolate the offset, which enters with a weight of 1.5:
// going from 32 to 100 adds 102 (1227 to 1329), and from 32 to 256 adds 336 (1227 to 1563).
TEST(GainLambda, FollowsSurvivorsActivityQualitiesAndOffset) {
    struct Case {
        int32_t survivors, activity_q8, low_band_q14, snr_q14, offset_q10, lambda_q10;
    };
    // clang-format off
    const Case cases[] = {
        {1, 0, 0, 0, 32, 1227},           {1, 0, 0, 0, 100, 1329},          {1, 0, 0, 0, 256, 1563},
        {4, 256, 16384, 16384, 32, 461},  {4, 256, 16384, 16384, 100, 563}, {4, 256, 16384, 16384, 256, 797},
        {2, 200, 8000, 12000, 32, 762},   {2, 200, 8000, 12000, 256, 1098},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.survivors) + " survivors, offset " + std::to_string(c.offset_q10));
        EXPECT_EQ(excitation_lambda_q10(c.survivors, c.activity_q8, c.low_band_q14, c.snr_q14, c.offset_q10),
                  c.lambda_q10);
    }
}

// These defaults repeat the inputs of the last two GainLambda rows, so the Lambda that
// adjust_gains stores reveals which offset it used: 762 means 32, 1098 means 256, and 864 means
// 100 (762 + 1.5 * 68). Changing a default here invalidates the expected Lambdas below.
struct GainFixture {
    GainInput in{};
    GainState state{};
    EncoderFrameControl ctrl{};
    GainFixture() {
        in.subframe_length = 80;
        in.decision_survivors = 2;
        in.activity_q8 = 200;
        ctrl.frame_snr_db_q7 = 2560;
        ctrl.low_band_quality_q14 = 8000;
        ctrl.snr_quality_q14 = 12000;
    }
};

// The whole step: the gains are the quantized ones the decoder reconstructs
// from the indices, and the offset type and Lambda follow the frame.
TEST(AdjustGains, WorkedFramesSetOffsetTypeLambdaAndDecodableGains) {
    struct Case {
        std::string name;
        int32_t signal_type;
        int32_t offset_type_in;
        int32_t coding_gain_q7;
        int32_t tilt_q15;
        SubframeGainValues gains;
        SubframeGainValues res_energy;
        SubframeGainValues res_energy_q;
        int32_t offset_type;
        int32_t lambda_q10;
    };
    // clang-format off
    const Case cases[] = {
        {"voiced, strong prediction", SIGNAL_TYPE_VOICED, 1, 2000, 1000,
         {100 * Q16, 50 * Q16, 200 * Q16, 10 * Q16}, {1000000, 50000, 123456789, 0}, {0, 2, -3, 5}, 0, 762},
        {"unvoiced keeps its offset type", SIGNAL_TYPE_UNVOICED, 1, 0, 1000, {300, 1000, 70000, 5000000},
         {10, 20000, 0, 7}, {8, 1, 0, -2}, 1, 1098},
        {"unvoiced offset type 0", SIGNAL_TYPE_UNVOICED, 0, 0, 0, {300, 1000, 70000, 5000000},
         {10, 20000, 0, 7}, {8, 1, 0, -2}, 0, 864},
        // Coding gain plus tilt / 256 at the threshold of 128 picks the larger offset.
        {"voiced at the offset threshold", SIGNAL_TYPE_VOICED, 0, 124, 1024, {Q16, Q16, Q16, Q16},
         {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 864},
        {"voiced just above it", SIGNAL_TYPE_VOICED, 1, 125, 1024, {Q16, Q16, Q16, Q16},
         {1, 1, 1, 1}, {0, 0, 0, 0}, 0, 762},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Offset type and Lambda are expected to be the same in both passes; the flag matters for
        // how the gain indices are coded.
        for (int32_t frames_in_packet : {0, 1}) {
            SCOPED_TRACE(c.name + (frames_in_packet == 0 ? ", first frame" : ", later frame"));
            GainFixture f;
            f.in.conditional = frames_in_packet;
            // Must equal decoder_prev below, or the two gain histories diverge.
            f.state.prev_gain_index = 30;
            f.ctrl.indices.signal_type = c.signal_type;
            f.ctrl.indices.quant_offset_type = c.offset_type_in;
            f.ctrl.ltp_coding_gain_q7 = c.coding_gain_q7;
            f.ctrl.spectral_tilt_q15 = c.tilt_q15;
            f.ctrl.gains_q16 = c.gains;
            f.ctrl.res_energy = c.res_energy;
            f.ctrl.res_energy_q = c.res_energy_q;
            adjust_gains(f.in, f.state, f.ctrl);

            EXPECT_EQ(f.ctrl.indices.quant_offset_type, c.offset_type);
            EXPECT_EQ(f.ctrl.lambda_q10, c.lambda_q10);

            SubframeGains decoded{};
            int32_t decoder_prev = 30;
            // Advances decoder_prev as it decodes, which lets the history be compared as well as
            // the gains.
            dequantize_gains(f.ctrl.indices.gain_indices, decoded, decoder_prev, frames_in_packet);
            EXPECT_EQ(decoded, f.ctrl.gains_q16);
            EXPECT_EQ(decoder_prev, f.state.prev_gain_index);
        }
    }
}

// Random frames over the whole input range: the decoder's dequantization of
// the coded indices reproduces the encoder's gains and gain history.
TEST(AdjustGains, DecoderDequantizationMatchesOnRandomFrames) {
    const uint32_t seed = 20240611;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> log_gain(0, 30);
    std::uniform_int_distribution<int32_t> small(-40, 40);
    std::uniform_int_distribution<int32_t> prev(0, 63);
    for (int32_t trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        GainFixture f;
        // The periods 3, 5 and 4 share no factor, so each mix of conditional flag, subframe length
        // (40 to 120) and survivor count occurs within 60 trials. Signal type is tied to the
        // survivor count: 1 or 3 survivors go with type 0.
        f.in.conditional = trial % 3;
        f.in.subframe_length = 40 + 20 * (trial % 5);
        f.in.decision_survivors = 1 + trial % 4;
        f.state.prev_gain_index = prev(rng);
        f.ctrl.indices.signal_type = trial % 2;
        f.ctrl.ltp_coding_gain_q7 = small(rng) * 100;
        // Spans -12000 to 12000 in Q7, about -94 to 94 dB, so trials fall on both sides of the 70
        // dB limit of the floor.
        f.ctrl.frame_snr_db_q7 = small(rng) * 300;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const auto sk = static_cast<size_t>(k);
            // One random high bit spreads the gains evenly over magnitudes, and the low 16 bits
            // add detail. The largest value, 2^30 + 65535, still fits a positive int32_t.
            f.ctrl.gains_q16[sk] = static_cast<int32_t>((uint32_t{1} << log_gain(rng)) | (any(rng) & 0xFFFF));
            // The mask clears the sign bit, keeping the energy non-negative.
            f.ctrl.res_energy[sk] = any(rng) & INT32_MAX;
            f.ctrl.res_energy_q[sk] = small(rng);
        }
        // Saved first because adjust_gains overwrites the history with its new value.
        const int32_t start = f.state.prev_gain_index;
        adjust_gains(f.in, f.state, f.ctrl);

        SubframeGains decoded{};
        int32_t decoder_prev = start;
        dequantize_gains(f.ctrl.indices.gain_indices, decoded, decoder_prev, f.in.conditional);
        ASSERT_EQ(decoded, f.ctrl.gains_q16);
        ASSERT_EQ(decoder_prev, f.state.prev_gain_index);
        for (int32_t g : f.ctrl.gains_q16) ASSERT_GT(g, 0);
    }
}

// Runs the two steps without the quantizer, whose coarse levels would hide small changes. All four
// subframes get the same input, so the first stands for the rest.
double gain_after(int32_t coding_gain_q7, bool voiced, int32_t gain_q16, int32_t res_energy, int32_t res_energy_q,
                  int32_t snr_q7) {
    SubframeGainValues g = {gain_q16, gain_q16, gain_q16, gain_q16};
    if (voiced) reduce_voiced_gains(g, coding_gain_q7);
    apply_gain_floor(g, {res_energy, res_energy, res_energy, res_energy},
                     {res_energy_q, res_energy_q, res_energy_q, res_energy_q}, snr_q7, 80);
    return g[0];
}

TEST(GainFloor, RisesWithResidualEnergyAndFallsWithTheSnrTarget) {
    // Residual energy rising in steps of 4x at a 20 dB target.
    double last = 0;
    // The last energy tested is 2^26; the loop ends at 2^28, well before the multiplication could
    // overflow.
    for (int32_t e = 1; e < (1 << 28); e *= 4) {
        const double g = gain_after(0, false, 2 * Q16, e, 0, 20 * 128);
        EXPECT_GE(g, last) << "energy " << e;
        last = g;
    }
    // The starting gain of 2.0 masks the floor at low energies, so growth stays below the 8192
    // times that the square root of the energy alone would give.
    EXPECT_GT(last, 50.0 * gain_after(0, false, 2 * Q16, 1, 0, 20 * 128));
    // SNR target rising: the floor sinks until only the gain itself remains.
    last = INFINITY;
    for (int32_t snr_db = -10; snr_db <= 80; snr_db += 5) {
        const double g = gain_after(0, false, 2 * Q16, 1 << 24, 0, snr_db * 128);
        EXPECT_LE(g, last) << snr_db << " dB";
        last = g;
    }
}

TEST(GainFloor, AtSeventyDecibelsOrMoreTheGainIsOnlyReRooted) {
    // 8960 is exactly 70 dB in Q7, the lowest target at which the floor no longer applies.
    for (int32_t snr_q7 : {8960, 9000, 20000}) {
        for (int32_t gain : {70000, 5 * Q16, 1000 * Q16, INT32_MAX / 2}) {
            // (Gains below about 1.0 lose precision in the Q8 root: 300 becomes 256.)
            const double g = gain_after(0, false, gain, INT32_MAX, -20, snr_q7);
            EXPECT_NEAR(g / gain, 1.0, 0.04) << "gain " << gain << ", snr " << snr_q7;
        }
    }
}

TEST(GainReduction, StrongerLongTermPredictionLowersVoicedGainsTowardsHalf) {
    const int32_t gain = 1000 * Q16;
    double last = INFINITY;
    for (int32_t coding_gain_q7 = -2000; coding_gain_q7 <= 5000; coding_gain_q7 += 250) {
        SubframeGainValues g = {gain, gain, gain, gain};
        reduce_voiced_gains(g, coding_gain_q7);
        // Equality is allowed because the curve is flat at both ends, where the sigmoid has
        // saturated.
        EXPECT_LE(g[0], last) << coding_gain_q7;
        last = g[0];
    }
    SubframeGainValues weak = {gain, gain, gain, gain};
    reduce_voiced_gains(weak, -1600);
    EXPECT_EQ(weak[0], gain);  // sigmoid 0: no reduction
    SubframeGainValues strong = {gain, gain, gain, gain};
    reduce_voiced_gains(strong, 5000);
    EXPECT_NEAR(static_cast<double>(strong[0]) / gain, 0.5, 0.001);
    // Half the maximum reduction at 12 dB.
    SubframeGainValues mid = {gain, gain, gain, gain};
    // 1536 is 12 * 128. The sigmoid is one half there, so the factor is 1 - 0.5 * 0.5 = 0.75.
    reduce_voiced_gains(mid, 1536);
    EXPECT_NEAR(static_cast<double>(mid[0]) / gain, 0.75, 0.001);
}

// Extreme inputs, for the sanitizer build: saturating shifts and sums, a
// floor exponent far above the table range, the largest gains.
TEST(AdjustGains, ExtremeInputsStayDefined) {
    // 8959 is one step below 70 dB, the highest target that still computes a floor.
    for (int32_t snr_q7 : {INT16_MIN, -20000, 0, 8959, INT16_MAX}) {
        for (int32_t q : {-64, -31, -1, 0, 1, 31, 32, 64}) {
            GainFixture f;
            // Odd values of q take one signal type and even values the other, so each type meets
            // large exponents of both signs.
            f.ctrl.indices.signal_type = (q & 1) != 0 ? 0 : 1;
            f.ctrl.ltp_coding_gain_q7 = q * 1000;
            f.ctrl.frame_snr_db_q7 = snr_q7;
            f.ctrl.spectral_tilt_q15 = INT32_MIN;
            f.ctrl.gains_q16 = {INT32_MAX, 1, 0, 1 << 30};
            f.ctrl.res_energy = {INT32_MAX, INT32_MAX, 0, 1};
            // The second subframe gets the opposite sign, so a single call scales the largest
            // energy both up and down.
            f.ctrl.res_energy_q = {q, -q, q, q};
            adjust_gains(f.in, f.state, f.ctrl);
            // Holds even for the subframe whose gain and energy are both zero, since the stored
            // gains are the quantized ones.
            for (int32_t g : f.ctrl.gains_q16) EXPECT_GT(g, 0);
        }
    }
}

}  // namespace
}  // namespace brindle
