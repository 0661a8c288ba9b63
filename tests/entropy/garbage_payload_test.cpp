// Any byte string must decode to indices inside their tables, with the error
// recorded, and without touching memory outside the decoder's buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"

namespace brindle {
namespace {

// Larger than 1 << 30, the greatest magnitude the pulse checks below accept, so no pulse value
// that passes them could overwrite a guard word unnoticed.
constexpr int32_t GUARD = 0x5A5A5A5A;

void expect_indices_in_range(const FrameIndices& ix, int32_t rate_khz) {
    ASSERT_TRUE(ix.signal_type == 0 || ix.signal_type == 1);
    ASSERT_TRUE(ix.quant_offset_type == 0 || ix.quant_offset_type == 1);
    ASSERT_GE(ix.lag_index, 0);
    // The bound is inclusive and grows with the rate: 128 at 8 kHz, 384 at 24 kHz.
    ASSERT_LE(ix.lag_index, 16 * rate_khz);
    ASSERT_GE(ix.contour_index, 0);
    ASSERT_LE(ix.contour_index, rate_khz == 8 ? 10 : 33);
    ASSERT_GE(ix.periodicity_index, 0);
    ASSERT_LE(ix.periodicity_index, 2);
    // The last arm stands for index 2 alone, because the assertions just above have already left
    // this function for anything outside 0 to 2.
    const int32_t ltp_rows = ix.periodicity_index == 0 ? 10 : (ix.periodicity_index == 1 ? 20 : 40);
    for (int32_t v : ix.ltp_indices) {
        ASSERT_GE(v, 0);
        ASSERT_LT(v, ltp_rows);
    }
    for (int32_t v : ix.gain_indices) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 63);
    }
    for (int32_t v : ix.nlsf_indices) {
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 128);
    }
    ASSERT_GE(ix.nlsf_interp_q2, 0);
    ASSERT_LE(ix.nlsf_interp_q2, 4);
    ASSERT_GE(ix.seed, 0);
    ASSERT_LE(ix.seed, 3);
    ASSERT_GE(ix.ltp_scale_index, 0);
    ASSERT_LE(ix.ltp_scale_index, 2);
    ASSERT_GE(ix.rate_level, 0);
    ASSERT_LE(ix.rate_level, 8);
}

TEST(GarbagePayload, RandomBytesDecodeToValidIndicesWithoutStrayAccess) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int32_t> byte(0, 255);
    std::uniform_int_distribution<int32_t> length(0, 1100);
    std::array<int32_t, 4> rates{8, 12, 16, 24};
    int32_t errors = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Some payloads are all 0xFF or all 0x00, which stress the coder's edges.
        const int32_t n = trial < 40 ? (trial % 2 == 0 ? 1024 : 1025) : length(rng);
        // -1 asks for a fresh random value per byte. Trial 7 gives 1025 bytes of 0xFF, trial 8
        // gives 1024 bytes of 0x00.
        const int32_t fill = trial % 7 == 0 ? 0xFF : (trial % 7 == 1 ? 0x00 : -1);
        std::vector<uint8_t> payload(static_cast<size_t>(n));
        for (auto& b : payload) b = static_cast<uint8_t>(fill >= 0 ? fill : byte(rng));

        RangeCoderState rc;
        range_decoder_start(rc, payload.data(), n);
        FrameDecodeContext ctx;
        ctx.rate_khz = rates[static_cast<size_t>(trial) % rates.size()];
        // This and the rate both go by trial modulo 4, so 12 kHz, for one, always starts with 1
        // here.
        ctx.prev_type_offset = trial % 4;
        for (int32_t frame = 0; frame < MAX_FRAMES_PER_PACKET; ++frame) {
            std::array<int32_t, MAX_FRAME_LENGTH + 2> pulses{};
            pulses[0] = GUARD;
            pulses[MAX_FRAME_LENGTH + 1] = GUARD;
            FrameIndices ix;
            FrameEnd end;
            const int32_t status = decode_frame_indices(rc, ctx, ix, pulses.data() + 1, end);
            ASSERT_EQ(pulses[0], GUARD);
            ASSERT_EQ(pulses[MAX_FRAME_LENGTH + 1], GUARD);
            ASSERT_EQ(status, rc.error);
            ASSERT_LE(rc.error, 0);
            ASSERT_GE(rc.error, RANGE_ERR_INPUT_TOO_LONG);
            // Checked before the rate serves as a bound: it sets the limits in the index checks
            // and the number of pulses read below, 20 per kHz and so at most 480.
            ASSERT_TRUE(ctx.rate_khz == 8 || ctx.rate_khz == 12 || ctx.rate_khz == 16 || ctx.rate_khz == 24);
            // This must hold after a decoding error too: the loop is left for an error only
            // further down, so a damaged frame also has to leave usable indices.
            expect_indices_in_range(ix, ctx.rate_khz);
            for (int32_t i = 0; i < 20 * ctx.rate_khz; ++i) {
                // Magnitudes are bounded by the block totals and their halvings.
                ASSERT_LE(pulses[static_cast<size_t>(i) + 1], 1 << 30);
                ASSERT_GE(pulses[static_cast<size_t>(i) + 1], -(1 << 30));
            }
            if (n > RANGE_BUFFER_BYTES) {
                ASSERT_EQ(rc.error, RANGE_ERR_INPUT_TOO_LONG);
            }
            // Nothing more is decoded after an error. Otherwise another frame follows only if the
            // terminator announces one and bytes remain.
            if (rc.error != 0 || end.terminator != TERMINATOR_MORE || end.bytes_left <= 0) break;
            ctx.first_frame = 0;
        }
        if (rc.error != 0) ++errors;
    }
    EXPECT_GT(errors, 100);  // garbage is mostly recognised as damaged
}

}  // namespace
}  // namespace brindle
