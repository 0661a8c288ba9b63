// Comfort noise, first on decoder states prepared by decoder_init (the flat
// reset model, learning from good inactive frames only, noise on concealed
// frames only, the history index range per rate, saturation of the mix, the
// reset on a change of internal rate), then through decode_packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "codec/decoder/cng.h"
#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "support/packet_builder.h"
#include "support/stream_decoder.h"

namespace brindle {
namespace {

using test::energy;
using test::StreamDecoder;

std::unique_ptr<DecoderState> make_state(int32_t rate_khz) {
    auto st = std::make_unique<DecoderState>();
    decoder_init(*st);
    decoder_set_rate(*st, rate_khz);
    return st;
}

// Marks the state as after a good frame with the given activity flag, with an
// excitation, a frame NLSF vector and the frame's gains.
DecoderFrameControl good_frame(DecoderState& st, int32_t vad_flag, std::array<int32_t, 4> gains, uint32_t seed) {
    st.loss_count = 0;
    st.vad_flag = vad_flag;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> exc(-200000, 200000);
    for (int32_t n = 0; n < st.frame_length; ++n) st.excitation_q10[static_cast<size_t>(n)] = exc(rng);
    for (int32_t i = 0; i < st.lpc_order; ++i) st.prev_nlsf_q15[static_cast<size_t>(i)] = 1500 + 1800 * i;
    DecoderFrameControl c{};
    c.gains_q16 = gains;
    return c;
}

bool same_model(const CngState& a, const CngState& b) {
    return a.exc_history_q10 == b.exc_history_q10 && a.smooth_nlsf_q15 == b.smooth_nlsf_q15 &&
           a.smooth_gain_q16 == b.smooth_gain_q16;
}

std::vector<int16_t> frame_of(const DecoderState& st, int16_t value) {
    return std::vector<int16_t>(static_cast<size_t>(st.frame_length), value);
}

TEST(ComfortNoise, ResetIsFlatAndSilentForTheOrder) {
    struct Case {
        int32_t rate;
        int32_t step;
    };
    for (const Case c : {Case{8, 2978}, Case{16, 1927}}) {
        SCOPED_TRACE(c.rate);
        auto st = make_state(c.rate);
        st->cng.smooth_gain_q16 = 1234;
        st->cng.noise_seed = 5;
        comfort_noise_reset(*st);
        for (int32_t i = 0; i < st->lpc_order; ++i)
            EXPECT_EQ(st->cng.smooth_nlsf_q15[static_cast<size_t>(i)], (i + 1) * c.step);
        EXPECT_EQ(st->cng.smooth_gain_q16, 0);
        EXPECT_EQ(st->cng.noise_seed, 3176576);
        // Evenly spread NLSFs are the flat spectrum: next to no prediction
        // (the step is rounded down, so not exactly none).
        std::array<int16_t, 16> a{};
        nlsf_to_lpc_stable(st->cng.smooth_nlsf_q15.data(), a.data(), st->lpc_order);
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](int16_t v) { return std::abs(v) < 41; }));  // 0.01
    }
}

TEST(ComfortNoise, LearnsOnlyFromGoodInactiveFrames) {
    struct Case {
        const char* name;
        int32_t loss_count;
        int32_t vad_flag;
        bool learns;
    };
    const Case cases[] = {
        {"good inactive frame", 0, 0, true},
        {"good active frame", 0, 1, false},
        {"concealed frame marked inactive", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(16);
        DecoderFrameControl warmup = good_frame(*st, 0, {40000, 50000, 60000, 70000}, 1);
        std::vector<int16_t> out = frame_of(*st, 0);
        comfort_noise(*st, warmup, out.data(), st->frame_length);
        const CngState before = st->cng;

        DecoderFrameControl ctrl = good_frame(*st, c.vad_flag, {90000, 80000, 70000, 60000}, 2);
        st->loss_count = c.loss_count;
        comfort_noise(*st, ctrl, out.data(), st->frame_length);
        EXPECT_EQ(!same_model(before, st->cng), c.learns);
    }
}

TEST(ComfortNoise, SmoothsEnvelopeAndGainAndKeepsTheLoudestSubframe) {
    auto st = make_state(8);  // subframe 40 samples
    std::vector<int16_t> out = frame_of(*st, 0);
    // First frame: subframe 1 is the earliest of the two loudest.
    DecoderFrameControl first = good_frame(*st, 0, {10000, 40000, 40000, 20000}, 3);
    const std::vector<int32_t> first_exc(st->excitation_q10.begin() + 40, st->excitation_q10.begin() + 80);
    comfort_noise(*st, first, out.data(), st->frame_length);  // resets for 8 kHz first
    std::array<int32_t, 10> reset_nlsf{};
    for (int32_t i = 0; i < 10; ++i) reset_nlsf[static_cast<size_t>(i)] = (i + 1) * 2978;
    // The NLSFs move a quarter of the way to the frame's.
    for (int32_t i = 0; i < 10; ++i) {
        const double expected = reset_nlsf[static_cast<size_t>(i)] +
                                0.25 * (st->prev_nlsf_q15[static_cast<size_t>(i)] - reset_nlsf[static_cast<size_t>(i)]);
        EXPECT_NEAR(st->cng.smooth_nlsf_q15[static_cast<size_t>(i)], expected, 0.002 * std::abs(expected) + 2) << i;
    }
    // Four gain steps of about 0.071 each from 0.
    const double g = 1.0 - 4634.0 / 65536.0;
    EXPECT_NEAR(st->cng.smooth_gain_q16,
                10000 * g * g * g * (1 - g) + 40000 * g * g * (1 - g) + 40000 * g * (1 - g) + 20000 * (1 - g), 4.0);
    EXPECT_TRUE(std::equal(first_exc.begin(), first_exc.end(), st->cng.exc_history_q10.begin()));

    // Second frame: equal gains select subframe 0; the first frame's moves up.
    DecoderFrameControl second = good_frame(*st, 0, {30000, 30000, 30000, 30000}, 4);
    const std::vector<int32_t> second_exc(st->excitation_q10.begin(), st->excitation_q10.begin() + 40);
    comfort_noise(*st, second, out.data(), st->frame_length);
    EXPECT_TRUE(std::equal(second_exc.begin(), second_exc.end(), st->cng.exc_history_q10.begin()));
    EXPECT_TRUE(std::equal(first_exc.begin(), first_exc.end(), st->cng.exc_history_q10.begin() + 40));
}

TEST(ComfortNoise, AddsNoiseOnlyToConcealedFramesAndClearsItsFilterOnGoodOnes) {
    auto st = make_state(12);
    std::vector<int16_t> out = frame_of(*st, 100);
    // Before any inactive frame the model's gain is 0: nothing is added.
    st->loss_count = 1;
    DecoderFrameControl none{};
    comfort_noise(*st, none, out.data(), st->frame_length);
    EXPECT_EQ(out, frame_of(*st, 100));

    for (uint32_t f = 0; f < 4; ++f) {
        DecoderFrameControl ctrl = good_frame(*st, 0, {65536, 65536, 65536, 65536}, 10 + f);
        st->cng.synth_state_q14.fill(777);
        comfort_noise(*st, ctrl, out.data(), st->frame_length);
        EXPECT_EQ(out, frame_of(*st, 100));  // good frames are never touched
        for (int32_t i = 0; i < st->lpc_order; ++i) EXPECT_EQ(st->cng.synth_state_q14[static_cast<size_t>(i)], 0);
    }

    st->loss_count = 1;
    comfort_noise(*st, none, out.data(), st->frame_length);
    double noise = 0;
    for (const int16_t v : out) noise += (v - 100.0) * (v - 100.0);
    EXPECT_GT(noise / st->frame_length, 1.0);
    // The filter state carries on into the next concealed frame.
    EXPECT_TRUE(std::any_of(st->cng.synth_state_q14.begin(), st->cng.synth_state_q14.begin() + 16,
                            [](int32_t v) { return v != 0; }));
}

// With the flat model and unit gain the added noise is (next to) the history
// entries drawn: 1000 in the lower half of the index range, 3000 in the upper
// half and 20000 beyond it show which entries are read.
TEST(ComfortNoise, DrawsOnlyFromTheFourSubframesTheHistoryHolds) {
    struct Case {
        int32_t rate;
        int32_t mask;
    };
    for (const Case c : {Case{8, 127}, Case{12, 127}, Case{16, 255}, Case{24, 255}}) {
        SCOPED_TRACE(c.rate);
        auto st = make_state(c.rate);
        st->cng.rate_khz = c.rate;
        comfort_noise_reset(*st);
        for (int32_t i = 0; i < 480; ++i) {
            const int32_t value = i > c.mask ? 20000 : (i > c.mask / 2 ? 3000 : 1000);
            st->cng.exc_history_q10[static_cast<size_t>(i)] = value << 10;
        }
        st->cng.smooth_gain_q16 = 65536;
        st->loss_count = 3;
        std::vector<int16_t> out = frame_of(*st, 0);
        DecoderFrameControl ctrl{};
        comfort_noise(*st, ctrl, out.data(), st->frame_length);
        const int16_t lowest = *std::min_element(out.begin(), out.end());
        const int16_t highest = *std::max_element(out.begin(), out.end());
        EXPECT_GT(lowest, 900);
        EXPECT_LT(highest, 3200);  // nothing beyond the range
        EXPECT_GT(highest, 2800);  // its upper half is used
        // The first sample meets an empty filter, so it is the history entry
        // itself, picked by the top 8 bits of the generator; the generator
        // advances once per sample.
        int32_t seed = rand_next(3176576);
        EXPECT_EQ(out[0], st->cng.exc_history_q10[static_cast<size_t>((seed >> 24) & c.mask)] >> 10);
        for (int32_t n = 1; n < st->frame_length; ++n) seed = rand_next(seed);
        EXPECT_EQ(st->cng.noise_seed, seed);
        EXPECT_LE(c.mask + 1, 4 * st->subframe_length);
    }
}

TEST(ComfortNoise, MixSaturates) {
    for (const int32_t sign : {1, -1}) {
        auto st = make_state(16);
        st->cng.rate_khz = 16;
        st->cng.exc_history_q10.fill(sign * (10000 << 10));
        st->cng.smooth_gain_q16 = 65536;
        st->loss_count = 1;
        std::vector<int16_t> out = frame_of(*st, static_cast<int16_t>(sign * 30000));
        DecoderFrameControl ctrl{};
        comfort_noise(*st, ctrl, out.data(), st->frame_length);
        const int16_t limit = sign > 0 ? int16_t{32767} : int16_t{-32768};
        EXPECT_EQ(out, frame_of(*st, limit)) << sign;
    }
}

TEST(ComfortNoise, RateChangeResetsTheModel) {
    auto st = make_state(16);
    std::vector<int16_t> out = frame_of(*st, 0);
    for (uint32_t f = 0; f < 3; ++f) {
        DecoderFrameControl ctrl = good_frame(*st, 0, {65536, 65536, 65536, 65536}, 20 + f);
        comfort_noise(*st, ctrl, out.data(), st->frame_length);
    }
    ASSERT_GT(st->cng.smooth_gain_q16, 0);
    EXPECT_EQ(st->cng.rate_khz, 16);

    decoder_set_rate(*st, 8);
    st->loss_count = 1;
    out = frame_of(*st, 50);
    DecoderFrameControl ctrl{};
    comfort_noise(*st, ctrl, out.data(), st->frame_length);
    EXPECT_EQ(st->cng.rate_khz, 8);
    EXPECT_EQ(st->cng.smooth_gain_q16, 0);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(st->cng.smooth_nlsf_q15[static_cast<size_t>(i)], (i + 1) * 2978);
    EXPECT_EQ(out, frame_of(*st, 50));  // the new model is silent
}

// Every product and sum stays defined at the extremes (run under UBSan).
TEST(ComfortNoise, FullScaleStatesStayDefined) {
    for (const int32_t rate : {8, 24}) {
        for (const int32_t sign : {1, -1}) {
            SCOPED_TRACE(rate * sign);
            auto st = make_state(rate);
            const int32_t big = sign > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
            std::vector<int16_t> out = frame_of(*st, static_cast<int16_t>(sign > 0 ? 32767 : -32768));
            for (int32_t f = 0; f < 4; ++f) {
                st->loss_count = 0;
                st->vad_flag = 0;
                st->excitation_q10.fill(big);
                for (int32_t i = 0; i < 16; ++i) st->prev_nlsf_q15[static_cast<size_t>(i)] = (i & 1) ? 32767 : 0;
                DecoderFrameControl ctrl{};
                ctrl.gains_q16.fill(std::numeric_limits<int32_t>::max());
                comfort_noise(*st, ctrl, out.data(), st->frame_length);
            }
            st->cng.synth_state_q14.fill(big);
            for (int32_t f = 0; f < 3; ++f) {
                st->loss_count = 1 + f;
                DecoderFrameControl ctrl{};
                comfort_noise(*st, ctrl, out.data(), st->frame_length);
            }
            EXPECT_GT(st->cng.smooth_gain_q16, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Through the packet API.

using Bytes = std::vector<uint8_t>;

// One unvoiced frame of steady noise-like pulses at a constant gain.
Bytes unvoiced_packet(int32_t rate_khz, int32_t vad_flag) {
    test::PacketFrame f;
    f.indices.signal_type = SIGNAL_TYPE_UNVOICED;
    f.indices.gain_indices = {40, 4, 4, 4};
    f.vad_flag = vad_flag;
    std::mt19937 rng(42);
    f.pulses.resize(static_cast<size_t>(20 * rate_khz));
    for (int8_t& p : f.pulses) p = static_cast<int8_t>(static_cast<int32_t>(rng() % 5) - 2);
    test::PacketDescription d;
    d.rate_khz = rate_khz;
    d.frames.push_back(f);
    return test::build_packet(d).bytes;
}

TEST(ComfortNoiseStream, LongLossAfterInactiveFramesKeepsTheBackgroundNoise) {
    const Bytes lost(1025, 0);
    StreamDecoder inactive(16000), active(16000);
    for (StreamDecoder* dec : {&inactive, &active}) {
        dec->decode(unvoiced_packet(16, dec == &inactive ? 0 : 1), 6);
        dec->decode(lost, 24);
        ASSERT_EQ(dec->pcm.size(), 30u * 320u);
    }
    // The activity flag changes nothing on good frames ...
    EXPECT_TRUE(std::equal(inactive.pcm.begin(), inactive.pcm.begin() + 6 * 320, active.pcm.begin()));
    // ... but late in the loss, when concealment has faded out, only the
    // stream that had inactive frames still carries noise, at a level of the
    // background it learnt from.
    const double background = energy(inactive.pcm, 5 * 320, 6 * 320);
    const double late_inactive = energy(inactive.pcm, 29 * 320, 30 * 320);
    const double late_active = energy(active.pcm, 29 * 320, 30 * 320);
    EXPECT_LT(late_active, 1e-5 * background);
    EXPECT_GT(late_inactive, 0.01 * background);
    EXPECT_LT(late_inactive, 4.0 * background);
}

TEST(ComfortNoiseStream, RateChangeForgetsTheModelOfTheOldRate) {
    const Bytes lost(1025, 0);
    StreamDecoder learnt(16000), unlearnt(16000);
    for (StreamDecoder* dec : {&learnt, &unlearnt}) {
        dec->ctl.caller_rate_hz = 16000;
        dec->decode(unvoiced_packet(16, dec == &learnt ? 0 : 1), 6);
        dec->decode(unvoiced_packet(8, 1), 2);  // active frames at the new rate
        dec->decode(lost, 12);
    }
    EXPECT_EQ(learnt.st->cng.rate_khz, 8);
    EXPECT_EQ(learnt.st->plc.rate_khz, 8);
    EXPECT_EQ(learnt.st->cng.smooth_gain_q16, 0);
    // With the 16 kHz model dropped, the two streams cannot be told apart.
    EXPECT_EQ(learnt.pcm, unlearnt.pcm);
}

}  // namespace
}  // namespace brindle
