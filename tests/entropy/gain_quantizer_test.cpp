#include "codec/entropy/gain_quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "codec/dsp/fixed_point.h"

namespace brindle {
namespace {

// Gain of an accumulated index, written in the split form 27 q + (5201 q >> 16)
// rather than through mul_wb.
int32_t expected_gain(int32_t index) {
    const int32_t q = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(index) & 0xFFFFu));
    const int32_t v = 27 * q + ((5201 * q) >> 16) + 2176;
    if (v >= 3967) return log2_to_lin(3967);
    if (v < 0) return 0;
    return log2_to_lin(v);
}

TEST(GainScale, AccumulatedIndicesGiveKnownGains) {
    struct Case {
        int32_t index;
        int32_t gain_q16;
    };
    // clang-format off
    const Case cases[] = {
        {0, 131072},                   // log2 17: 2.0
        {1, log2_to_lin(2203)},        //
        {63, log2_to_lin(3881)},       // top of the absolute scale
        {66, log2_to_lin(3963)},       //
        {67, log2_to_lin(3967)},       // 3990 clamps to the ceiling
        {1000, log2_to_lin(3967)},     //
        {-80, log2_to_lin(9)},         //
        {-81, 0},                      // log value -18
        {-3000, 0},                    //
        {65536, 131072},               // only the low 16 bits count
        {65536 + 63, log2_to_lin(3881)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        // Absolute first index, then three deltas of 0 (symbol 4).
        const SubframeGains indices = {c.index, 4, 4, 4};
        SubframeGains gains{};
        int32_t prev = 1;
        dequantize_gains(indices, gains, prev, 0);
        EXPECT_EQ(prev, c.index);
        for (const int32_t g : gains) EXPECT_EQ(g, c.gain_q16);
    }
    EXPECT_EQ(log2_to_lin(3967), expected_gain(67));
}

TEST(GainDequantizer, DeltaSymbolsMoveFromThePreviousIndex) {
    struct Case {
        std::string name;
        SubframeGains indices;
        int32_t prev_in;
        int32_t conditional;
        SubframeGains accumulated;
    };
    // clang-format off
    const Case cases[] = {
        {"conditional: 0 lowers by 4, 4 keeps, 44 raises by 40", {0, 4, 44, 5}, 10, 1, {6, 6, 46, 47}},
        {"absolute first index ignores the previous one", {20, 3, 4, 44}, 57, 0, {20, 19, 19, 59}},
        {"no limit below the scale", {2, 0, 0, 0}, 1, 0, {2, -2, -6, -10}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubframeGains gains{};
        int32_t prev = c.prev_in;
        dequantize_gains(c.indices, gains, prev, c.conditional);
        EXPECT_EQ(prev, c.accumulated[3]);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(gains[k], expected_gain(c.accumulated[k])) << "subframe " << k;
    }
}

// Raw indices of the gains used below, (2420 * (log2_q7 - 2176)) >> 16:
// 2^16 -> -5, 2^17 -> 0, 2^19 -> 9, 2^20 -> 14, 2^21 -> 18, 2^31 - 1 -> 66,
// 0 -> -86; 249 * 2^23 (log2 3963, x = 1787) -> 65, where a slightly larger
// inverse step would already give 66.
TEST(GainQuantizer, IndicesFollowLimitsAndHysteresis) {
    constexpr int32_t kMax = INT32_MAX;
    constexpr int32_t kEdge = 249 << 23;
    struct Case {
        std::string name;
        SubframeGains gains;
        int32_t prev_in;
        int32_t conditional;
        SubframeGains indices;
        int32_t prev_out;
    };
    // clang-format off
    const Case cases[] = {
        {"absolute first index, deltas after it (one clamped at -4)",
         {1 << 20, 1 << 21, 1 << 19, 1 << 20}, 1, 0, {14, 8, 0, 4}, 14},
        {"conditional: the first gain is a delta too", {1 << 20, 1 << 21, 1 << 19, 1 << 20}, 1, 1, {17, 8, 0, 4}, 14},
        {"absolute index stays within 4 below the previous one", {1 << 16, 1 << 16, 1 << 16, 1 << 16}, 30, 0,
         {26, 0, 0, 0}, 14},
        {"absolute index limited to 63, deltas go beyond", {kMax, kMax, kMax, kMax}, 1, 0, {63, 7, 4, 4}, 66},
        {"4-below rule applies after the 63 limit", {kMax, kMax, kMax, kMax}, 70, 0, {66, 4, 4, 4}, 66},
        {"delta limited to +40", {kMax, kMax, kMax, kMax}, 0, 1, {44, 30, 4, 4}, 66},
        {"raw index just below a step boundary", {kEdge, kEdge, kEdge, kEdge}, 0, 1, {44, 29, 4, 4}, 65},
        {"gain 0: delta limited to -4", {0, 0, 0, 0}, 60, 1, {0, 0, 0, 0}, 44},
        {"gain 0: absolute index 0, then below the scale", {0, 0, 0, 0}, 1, 0, {0, 0, 0, 0}, -12},
        {"gain exactly at index 0", {1 << 17, 1 << 17, 1 << 17, 1 << 17}, 0, 1, {4, 4, 4, 4}, 0},
        {"hysteresis: one step below the previous index keeps it", {1 << 20, 1 << 20, 1 << 20, 1 << 20}, 15, 1,
         {4, 4, 4, 4}, 15},
        {"hysteresis: two steps below goes down one", {1 << 20, 1 << 20, 1 << 20, 1 << 20}, 16, 1, {3, 4, 4, 4},
         15},
        {"no hysteresis upwards", {1 << 20, 1 << 20, 1 << 20, 1 << 20}, 13, 1, {5, 4, 4, 4}, 14},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubframeGains gains = c.gains;
        SubframeGains indices{};
        int32_t prev = c.prev_in;
        quantize_gains(gains, indices, prev, c.conditional);
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(prev, c.prev_out);

        // The quantized gains are those of the accumulated indices, and the
        // decoder, given the indices, reaches the same gains and index.
        int32_t p = c.prev_in;
        for (size_t k = 0; k < 4; ++k) {
            p = (k == 0 && c.conditional == 0) ? c.indices[0] : p + c.indices[k] - 4;
            EXPECT_EQ(gains[k], expected_gain(p)) << "subframe " << k;
        }
        SubframeGains decoded{};
        int32_t dec_prev = c.conditional == 0 ? 1 : c.prev_in;
        dequantize_gains(indices, decoded, dec_prev, c.conditional);
        EXPECT_EQ(decoded, gains);
        EXPECT_EQ(dec_prev, prev);
    }
}

// Packets of one to five frames, gains over the whole 32-bit range with
// jumps: the decoder, starting from its own initial index, must track the
// encoder exactly from the first absolute index on, and every index must
// fit its code table. On a slowly moving gain inside the scale the
// quantized gain stays within one step (27 in Q7 log2) of the input, plus
// at most 4 from the log and exponential approximations.
TEST(GainQuantizer, DecoderReproducesEncoderGainsOverPackets) {
    const uint32_t seed = 1274;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int32_t enc_prev = 40;
    int32_t dec_prev = 1;
    double log2_gain = 20.0;  // log2 of the Q16 gain
    for (int32_t packet = 0; packet < 2000; ++packet) {
        // Alternating phases of 100 packets; a slow phase starts far from the
        // index of the fast one and needs a few packets to catch up at -4
        // steps per subframe.
        const bool slow = (packet / 100) % 2 == 0;
        const bool settled = slow && packet % 100 >= 5;
        const int32_t frames = std::uniform_int_distribution<int32_t>(1, 5)(rng);
        for (int32_t f = 0; f < frames; ++f) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " packet " + std::to_string(packet) + " frame " +
                         std::to_string(f));
            SubframeGains gains{};
            for (int32_t& g : gains) {
                if (slow) {
                    log2_gain = std::fmin(29.5, std::fmax(17.5, log2_gain + (unit(rng) - 0.5) * 0.8));
                } else {
                    log2_gain = unit(rng) < 0.1 ? -1.0 : unit(rng) * 31.0;
                }
                g = log2_gain < 0.0 ? 0 : static_cast<int32_t>(std::fmin(std::exp2(log2_gain), 2147483647.0));
            }
            const SubframeGains input = gains;
            SubframeGains indices{};
            const int32_t conditional = f == 0 ? 0 : 1;
            quantize_gains(gains, indices, enc_prev, conditional);
            for (size_t k = 0; k < 4; ++k) {
                const int32_t top = (k == 0 && conditional == 0) ? 63 : 44;
                ASSERT_GE(indices[k], 0);
                ASSERT_LE(indices[k], top);
            }
            SubframeGains decoded{};
            dequantize_gains(indices, decoded, dec_prev, conditional);
            ASSERT_EQ(decoded, gains);
            ASSERT_EQ(dec_prev, enc_prev);
            if (settled) {
                for (size_t k = 0; k < 4; ++k) {
                    const int32_t err = lin_to_log2_q7(gains[k]) - lin_to_log2_q7(input[k]);
                    ASSERT_LE(std::abs(err), 31) << "subframe " << k << " gain " << input[k];
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
