// Reconstruction of a frame's filter parameters from its indices: pitch lags,
// NLSF paths, the two predictor sets with the first-frame and after-loss
// rules, LTP taps and scale, gains and the packet bookkeeping fields.
#include "codec/decoder/decode_parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/entropy/nlsf_path_decode.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"
#include "codec/tables/nlsf_codebook_select.h"
#include "support/decoder_test_packets.h"
#include "support/packet_builder.h"

namespace brindle {
namespace {

using Coefs = std::array<int16_t, MAX_LPC_ORDER>;

// ---- Pitch lags --------------------------------------------------------------

TEST(PitchLags, BaseLagPlusContourOffsetsOfTheRate) {
    // The first lag is built on a base of two milliseconds plus the lag index, 2 * rate_khz +
    // lag_index, and the contour then adds one offset per subframe. For 16 kHz and index 256 the
    // base is 32 + 256 = 288, and offsets 8, 3, -2, -7 give 296, 291, 286, 281.
    struct Case {
        int32_t rate_khz, lag_index, contour_index;
        std::array<int32_t, 4> lags;
    } cases[] = {
        {8, 0, 1, {18, 17, 16, 15}},          // narrow codebook
        {8, 128, 2, {143, 144, 145, 146}},    // longest 8 kHz lag, upward contour
        {16, 256, 33, {296, 291, 286, 281}},  // wide codebook
        {12, 192, 33, {224, 219, 214, 209}},  // beyond 18 ms: no limit applied
        {24, 0, 0, {39, 45, 51, 57}},         // below 2 ms: no limit applied
    };
    for (const Case& c : cases) {
        DecoderFrameControl ctrl;
        decode_pitch_lags(c.rate_khz, ctrl, c.lag_index, c.contour_index);
        EXPECT_EQ(ctrl.pitch_lags, c.lags)
            << c.rate_khz << " kHz, lag " << c.lag_index << ", contour " << c.contour_index;
    }
}

// ---- NLSF paths --------------------------------------------------------------

// A two-stage, order-2 codebook whose stage-1 vector 1 pushes the two
// frequencies closer together than its minimum distance allows.
constexpr std::array<int16_t, 4> tiny_stage0 = {8000, 16000, 10000, 20000};
// Vector 0 adds nothing, so a path ending in 0 yields the stage-0 vector itself. Vector 1 moves
// the two values 6000 closer together.
constexpr std::array<int16_t, 4> tiny_stage1 = {0, 0, 3000, -3000};
constexpr std::array<int16_t, 2> tiny_rates = {32, 32};
constexpr std::array<NlsfStage, 2> tiny_stages = {
    {{2, tiny_stage0.data(), tiny_rates.data()}, {2, tiny_stage1.data(), tiny_rates.data()}}};
// One entry more than the order: the distance from zero to the first value, the distance between
// the two values, and the distance from the last value to 32768.
constexpr std::array<int32_t, 3> tiny_spacing = {100, 4000, 100};
constexpr std::array<uint16_t, 6> tiny_cdf = {0, 30000, 65535, 0, 30000, 65535};
// Both stages share one array. The second stage's table starts three entries in, since two vectors
// need three cumulative bounds.
constexpr std::array<const uint16_t*, 2> tiny_stage_cdfs = {tiny_cdf.data(), tiny_cdf.data() + 3};
constexpr std::array<int32_t, 2> tiny_starts = {0, 0};
constexpr NlsfCodebook tiny_codebook = {
    2, tiny_stages.data(), tiny_spacing.data(), tiny_cdf.data(), tiny_stage_cdfs.data(), tiny_starts.data(), 2};

// Path {1, 0} sums to 10000 and 20000. Their gap of 10000 is above the required 4000 and both
// edges have room, so stabilization must leave the sum untouched and an exact comparison is
// possible.
TEST(NlsfPath, AddsTheChosenVectorOfEveryStage) {
    std::array<int32_t, 2> nlsf{};
    const std::array<int32_t, 2> path = {1, 0};
    decode_nlsf_path(nlsf.data(), tiny_codebook, path.data(), 2);
    EXPECT_EQ(nlsf, (std::array<int32_t, 2>{10000, 20000}));
}

TEST(NlsfPath, StabilizesASumThatViolatesTheMinimumDistance) {
    std::array<int32_t, 2> nlsf{};
    const std::array<int32_t, 2> path = {0, 1};  // 11000, 13000: 2000 apart, 4000 required
    decode_nlsf_path(nlsf.data(), tiny_codebook, path.data(), 2);
    // Checks the limits rather than exact values, so the test does not depend on how the
    // stabilizer shares the correction between the two frequencies.
    EXPECT_GE(nlsf[1] - nlsf[0], 4000);
    EXPECT_GE(nlsf[0], 100);
    EXPECT_LE(nlsf[1], 32768 - 100);
}

TEST(NlsfPath, EveryPathOfTheCodecCodebooksMeetsItsMinimumDistances) {
    std::mt19937 rng(7);
    for (const int32_t order : {10, 16}) {
        for (const int32_t type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
            const NlsfCodebook& book = nlsf_codebook(order, type);
            for (int32_t trial = 0; trial < 200; ++trial) {
                std::array<int32_t, MAX_NLSF_STAGES> path{};
                for (int32_t s = 0; s < book.stage_count; ++s) {
                    // The remainder keeps the index inside this stage, whose vector count may
                    // differ from that of its neighbours.
                    path[static_cast<size_t>(s)] =
                        static_cast<int32_t>(rng() % static_cast<uint32_t>(book.stages[s].vector_count));
                }
                std::array<int32_t, MAX_LPC_ORDER> nlsf{};
                decode_nlsf_path(nlsf.data(), book, path.data(), order);
                // Starting from zero lets the loop check the lower edge with the same expression
                // as the inner gaps: for i = 0 the difference is nlsf[0] itself.
                int32_t previous = 0;
                for (int32_t i = 0; i < order; ++i) {
                    ASSERT_GE(nlsf[static_cast<size_t>(i)] - previous, book.min_spacing_q15[i])
                        << "order " << order << " seed 7";
                    previous = nlsf[static_cast<size_t>(i)];
                }
                // The spacing table has order + 1 entries; the last one is the room required below
                // 32768, which the loop does not reach.
                ASSERT_GE(32768 - previous, book.min_spacing_q15[order]);
            }
        }
    }
}

// ---- Whole frames ------------------------------------------------------------

struct Fixture {
    std::unique_ptr<DecoderState> st = std::make_unique<DecoderState>();
    std::array<int32_t, MAX_FRAME_LENGTH> pulses{};

    Fixture() { decoder_init(*st); }

    // Rewinds the frame count along with the range decoder, so that the following call to next()
    // handles the first frame of a packet.
    void start(const std::vector<uint8_t>& bytes) {
        range_decoder_start(st->range_dec, bytes.data(), static_cast<int32_t>(bytes.size()));
        st->frames_decoded = 0;
    }
    DecoderFrameControl next() {
        DecoderFrameControl ctrl;
        decode_frame_parameters(*st, ctrl, pulses.data());
        // The count is advanced here because these tests call the parameter decoder directly.
        // Later frames of a packet follow different rules from the first, such as gains coded
        // relative to the previous frame.
        ++st->frames_decoded;
        return ctrl;
    }
};

// Predictor the decoder must derive from a frame's own NLSF path.
Coefs predictor_of(const FrameIndices& ix, int32_t order, std::array<int32_t, MAX_LPC_ORDER>* nlsf_out = nullptr) {
    std::array<int32_t, MAX_LPC_ORDER> nlsf{};
    // The signal type selects the codebook as well as the order, so the same path indices give
    // different NLSFs for voiced and unvoiced frames.
    decode_nlsf_path(nlsf.data(), nlsf_codebook(order, ix.signal_type), ix.nlsf_indices.data(), order);
    Coefs a{};
    nlsf_to_lpc_stable(nlsf.data(), a.data(), order);
    if (nlsf_out != nullptr) *nlsf_out = nlsf;
    return a;
}

TEST(FrameParameters, FirstFrameAfterResetIgnoresACodedInterpolationFactor) {
    std::mt19937 rng(11);
    test::PacketDescription d;
    d.rate_khz = 16;
    d.frames.push_back(test::random_frame(rng, 16, SIGNAL_TYPE_UNVOICED, true));
    // A factor below 4 asks for a blend with the previous frame's NLSFs. After a reset there is no
    // such frame, so the decoder must report 4 and use the frame's own predictor for both halves.
    d.frames[0].indices.nlsf_interp_q2 = 1;
    Fixture fx;
    fx.start(test::build_packet(d).bytes);
    const DecoderFrameControl ctrl = fx.next();
    // Stops here on a range decoder error, since comparing parameters from a failed parse would
    // only produce misleading failures.
    ASSERT_EQ(fx.st->range_dec.error, 0);
    EXPECT_EQ(ctrl.nlsf_interp_q2, 4);
    const Coefs expected = predictor_of(d.frames[0].indices, 16);
    EXPECT_EQ(ctrl.pred_coef_q12[1], expected);
    EXPECT_EQ(ctrl.pred_coef_q12[0], expected);
}

TEST(FrameParameters, InterpolatedFirstHalfUsesThePreviousFrameNlsfs) {
    std::mt19937 rng(12);
    test::PacketDescription d;
    d.rate_khz = 8;
    d.frames.push_back(test::random_frame(rng, 8, SIGNAL_TYPE_VOICED, true));
    d.frames.push_back(test::random_frame(rng, 8, SIGNAL_TYPE_UNVOICED, false));
    d.frames[1].indices.nlsf_interp_q2 = 1;
    Fixture fx;
    fx.start(test::build_packet(d).bytes);
    fx.next();
    fx.st->first_after_reset = 0;  // as frame decoding does after a good frame
    // Must be copied before the next call, which replaces prev_nlsf_q15 with the second frame's
    // values.
    const std::array<int32_t, MAX_LPC_ORDER> previous = fx.st->prev_nlsf_q15;
    const DecoderFrameControl ctrl = fx.next();
    ASSERT_EQ(fx.st->range_dec.error, 0);

    std::array<int32_t, MAX_LPC_ORDER> current{};
    const Coefs second_half = predictor_of(d.frames[1].indices, 10, &current);
    std::array<int32_t, MAX_LPC_ORDER> mixed{};
    // The factor is in quarters and 4 means the current frame alone, so 1 gives the current NLSFs
    // a weight of one quarter and the previous ones three quarters.
    interpolate_nlsf(mixed.data(), previous.data(), current.data(), 1, 10);
    Coefs first_half{};
    nlsf_to_lpc_stable(mixed.data(), first_half.data(), 10);

    EXPECT_EQ(ctrl.nlsf_interp_q2, 1);
    EXPECT_EQ(ctrl.pred_coef_q12[1], second_half);
    EXPECT_EQ(ctrl.pred_coef_q12[0], first_half);
    // Guards against an empty test: if both sets were equal, the checks above would also pass for
    // a decoder that skipped interpolation.
    EXPECT_NE(ctrl.pred_coef_q12[0], ctrl.pred_coef_q12[1]);
    EXPECT_EQ(fx.st->prev_nlsf_q15, current);
}

TEST(FrameParameters, FirstGoodFrameAfterALossHasBothSetsBandwidthExpanded) {
    std::mt19937 rng(13);
    test::PacketDescription d;
    d.rate_khz = 24;
    d.frames.push_back(test::random_frame(rng, 24, SIGNAL_TYPE_VOICED, true));
    Fixture fx;
    // A nonzero loss count is what marks the coming frame as the first good one after a loss. It
    // is set on the state directly, without concealing any frames.
    fx.st->loss_count = 2;
    fx.start(test::build_packet(d).bytes);
    const DecoderFrameControl ctrl = fx.next();
    // This is also the first frame after a reset, so both halves start from the same predictor and
    // one expected set serves for both. The expansion is applied after the conversion from NLSFs.
    Coefs expected = predictor_of(d.frames[0].indices, 16);
    bandwidth_expand(expected.data(), 16, 63570);
    EXPECT_EQ(ctrl.pred_coef_q12[0], expected);
    EXPECT_EQ(ctrl.pred_coef_q12[1], expected);
}

TEST(FrameParameters, VoicedFramesTakeLagsTapsAndScaleFromTheirIndices) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        std::mt19937 rng(static_cast<uint32_t>(rate));
        test::PacketDescription d;
        d.rate_khz = rate;
        d.frames.push_back(test::random_frame(rng, rate, SIGNAL_TYPE_VOICED, true));
        const FrameIndices& ix = d.frames[0].indices;
        Fixture fx;
        fx.start(test::build_packet(d).bytes);
        const DecoderFrameControl ctrl = fx.next();
        ASSERT_EQ(fx.st->range_dec.error, 0) << rate;

        DecoderFrameControl lags;
        decode_pitch_lags(rate, lags, ix.lag_index, ix.contour_index);
        EXPECT_EQ(ctrl.pitch_lags, lags.pitch_lags) << rate;
        // The periodicity index picks the codebook and each subframe's LTP index picks a row of
        // five taps. For subframe 2 with index 7, output taps 10 to 14 come from book entries 35
        // to 39.
        const int16_t* book = ltp_codebooks[static_cast<size_t>(ix.periodicity_index)];
        for (size_t k = 0; k < 4; ++k) {
            for (size_t m = 0; m < 5; ++m) {
                EXPECT_EQ(ctrl.ltp_coef_q14[5 * k + m], book[5 * static_cast<size_t>(ix.ltp_indices[k]) + m]) << rate;
            }
        }
        EXPECT_EQ(ctrl.ltp_scale_q14, ltp_scale_q14_table[static_cast<size_t>(ix.ltp_scale_index)]);
        EXPECT_EQ(ctrl.periodicity_index, ix.periodicity_index);
        EXPECT_EQ(ctrl.signal_type, SIGNAL_TYPE_VOICED);
        EXPECT_EQ(ctrl.quant_offset_type, ix.quant_offset_type);
        EXPECT_EQ(ctrl.seed, ix.seed);
    }
}

TEST(FrameParameters, UnvoicedFramesClearLagsTapsScaleAndPeriodicity) {
    std::mt19937 rng(14);
    test::PacketDescription d;
    d.rate_khz = 16;
    d.frames.push_back(test::random_frame(rng, 16, SIGNAL_TYPE_UNVOICED, true));
    Fixture fx;
    fx.start(test::build_packet(d).bytes);
    // Uses its own record instead of next(), which starts from a new one. The nonzero values
    // filled in below prove that the call itself clears the fields.
    DecoderFrameControl ctrl;
    ctrl.pitch_lags = {1, 2, 3, 4};
    ctrl.ltp_coef_q14.fill(777);
    ctrl.ltp_scale_q14 = 15565;
    ctrl.periodicity_index = 2;
    decode_frame_parameters(*fx.st, ctrl, fx.pulses.data());
    EXPECT_EQ(ctrl.pitch_lags, (std::array<int32_t, 4>{}));
    for (const int16_t tap : ctrl.ltp_coef_q14) EXPECT_EQ(tap, 0);
    EXPECT_EQ(ctrl.ltp_scale_q14, 0);
    EXPECT_EQ(ctrl.periodicity_index, 0);
    EXPECT_EQ(ctrl.signal_type, SIGNAL_TYPE_UNVOICED);
}

TEST(FrameParameters, GainsAndTypeOffsetChainAcrossTheFramesOfAPacket) {
    std::mt19937 rng(15);
    test::PacketDescription d;
    d.rate_khz = 12;
    // Alternates the signal type, so the type and offset carried from frame to frame really
    // change, and marks frame 0 alone as the first of the packet.
    for (int32_t f = 0; f < 3; ++f) d.frames.push_back(test::random_frame(rng, 12, f % 2, f == 0));
    d.redundant = {1, 2, 3, 4, 5};
    const test::BuiltPacket built = test::build_packet(d);
    Fixture fx;
    fx.st->prev_gain_index = 30;
    fx.start(built.bytes);
    int32_t expected_prev = 30;
    for (size_t f = 0; f < 3; ++f) {
        const DecoderFrameControl ctrl = fx.next();
        ASSERT_EQ(fx.st->range_dec.error, 0);
        SubframeGains gains{};
        // The last argument is 0 for the first frame and 1 for the later ones, which continue from
        // the previous index. The call updates expected_prev, so the expectation chains through
        // the loop just as the decoder's state does.
        dequantize_gains(d.frames[f].indices.gain_indices, gains, expected_prev, f == 0 ? 0 : 1);
        EXPECT_EQ(ctrl.gains_q16, gains) << "frame " << f;
        EXPECT_EQ(fx.st->prev_gain_index, expected_prev);
        // No terminator is set in the description; the redundant bytes make the last frame end
        // with the FEC1 code.
        EXPECT_EQ(fx.st->terminator, f < 2 ? TERMINATOR_MORE : TERMINATOR_LAST_FEC1);
        EXPECT_EQ(fx.st->vad_flag, d.frames[f].vad_flag);
        // coded_bits[f] counts from the start of the packet to the end of frame f and is rounded
        // up to whole bytes. With 201 bits in a 40-byte packet, 26 bytes are used and 14 are left.
        EXPECT_EQ(fx.st->bytes_left, static_cast<int32_t>(built.bytes.size()) - (built.coded_bits[f] + 7) / 8);
    }
    EXPECT_EQ(fx.st->prev_type_offset, built.last_type_offset);
    // After the last frame exactly the five redundant bytes remain.
    EXPECT_EQ(fx.st->bytes_left, 5);
}

TEST(FrameParameters, FirstFrameSwitchesTheDecoderToThePacketRate) {
    std::mt19937 rng(16);
    Fixture fx;
    // Confirms that the state starts at another rate, so the 8 kHz values below can only come from
    // the switch made while decoding the frame.
    ASSERT_EQ(fx.st->internal_rate_khz, 24);
    fx.start(test::random_packet(rng, 8));
    fx.next();
    EXPECT_EQ(fx.st->range_dec.error, 0);
    EXPECT_EQ(fx.st->internal_rate_khz, 8);
    // 20 ms at 8 kHz.
    EXPECT_EQ(fx.st->frame_length, 160);
    EXPECT_EQ(fx.st->lpc_order, 10);
    // Compares addresses: the state must point at the order-10 codebook itself, because the order
    // and the codebooks have to change together.
    EXPECT_EQ(fx.st->nlsf_codebooks[0], &nlsf_codebook(10, SIGNAL_TYPE_VOICED));
}

}  // namespace
}  // namespace brindle
