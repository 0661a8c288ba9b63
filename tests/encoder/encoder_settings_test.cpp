// Settings logic of the encoder: rate choice and switching, rate reset,
// complexity presets, target SNR, redundancy and status composition.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "codec/dsp/resampler.h"
#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_config.h"
#include "codec/encoder/encoder_control.h"
#include "codec/encoder/encoder_state.h"

namespace brindle {
namespace {

// A state as encoder_init leaves it, with no internal rate chosen yet. Most tests build a new one
// per case, so that no rate or history carries over.
std::unique_ptr<EncoderState> fresh_state() {
    auto state = std::make_unique<EncoderState>();
    EncoderControl control;
    encoder_init(*state, control);
    return state;
}

// What encode_packet stores before configuring, then one configuration.
int32_t configure(EncoderState& state, int32_t api_hz, int32_t cap_khz, int32_t bit_rate, int32_t complexity = 0,
                  int32_t packet_ms = 20, int32_t loss = 0, int32_t dtx = 0, int32_t fec = 0) {
    state.settings.caller_rate_hz = api_hz;
    state.settings.internal_rate_cap_khz = cap_khz;
    state.settings.redundancy_switch = fec;
    // Forces a full pass. With the flag still set and the API rate unchanged, configure_encoder
    // would return 0 and ignore the new arguments.
    state.settings.settings_applied = 0;
    return configure_encoder(state, packet_ms, bit_rate, loss, dtx, complexity);
}

TEST(EncoderSettings, FirstConfigurationChoosesRateFromBitRateApiRateAndCap) {
    struct Case {
        int32_t api_hz, cap_khz, bit_rate, rate_khz, order, snr_q7;
    };
    // The rate is the highest that bit rate, API rate and cap all permit. The pairs 13999/14000
    // and 9999/10000 sit on either side of a threshold. An SNR of -1 means not checked; the others
    // are in Q7, so 2304 / 128 = 18 dB.
    const Case cases[] = {
        {16000, 16, 12500, 12, 16, 2304},  // 12500 asks for 12 kHz; 18 dB
        {8000, 8, 8000, 8, 10, 1984},      // 15.5 dB
        {48000, 16, 30000, 16, 16, -1},    // the bit rate asks for 24, the cap allows 16
        {48000, 24, 30000, 24, 16, -1},   {12000, 24, 30000, 12, 16, -1},  // the API rate limits
        {44100, 24, 13999, 12, 16, -1},   {44100, 24, 14000, 16, 16, -1},
        {24000, 24, 9999, 8, 10, -1},     {24000, 24, 10000, 12, 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api_hz << " Hz, cap " << c.cap_khz << ", " << c.bit_rate << " bit/s");
        auto state = fresh_state();
        ASSERT_EQ(configure(*state, c.api_hz, c.cap_khz, c.bit_rate), 0);
        EXPECT_EQ(state->config.internal_rate_khz, c.rate_khz);
        // Lengths are samples per kHz times milliseconds: at 12 kHz a frame is 240 samples, a
        // subframe 60, and the longest pitch lag 216, or 18 ms.
        EXPECT_EQ(state->config.frame_length, 20 * c.rate_khz);
        EXPECT_EQ(state->config.subframe_length, 5 * c.rate_khz);
        EXPECT_EQ(state->config.prediction_order, c.order);
        // Both codebooks are checked because each must be swapped along with the order; a stale
        // one would have vectors of the wrong length.
        EXPECT_EQ(state->config.nlsf_codebooks[0]->order, c.order);
        EXPECT_EQ(state->config.nlsf_codebooks[1]->order, c.order);
        EXPECT_EQ(state->config.max_pitch_lag, 18 * c.rate_khz);
        if (c.snr_q7 >= 0) {
            EXPECT_EQ(state->config.target_snr_db_q7, c.snr_q7);
        }
        EXPECT_EQ(state->settings.settings_applied, 1);
        // The stored rate is what the next call compares with to see a change of API rate.
        EXPECT_EQ(state->settings.prev_caller_rate_hz, c.api_hz);
    }
}

TEST(EncoderSettings, RateThresholdsAndLtpWeightFollowTheInternalRate) {
    struct Case {
        int32_t rate_khz, weight, up, down;
    };
    // The ranges overlap, which keeps the rate from flipping back and forth: 12 kHz is left
    // upwards at 18000, but 16 kHz is left downwards only below 14000. The largest int32 at 24 kHz
    // and the 0 at 8 kHz close the two ends.
    const Case cases[] = {{24, 4, 2147483647, 25000}, {16, 5, 30000, 14000}, {12, 6, 18000, 10000}, {8, 8, 14000, 0}};
    for (const Case& c : cases) {
        auto state = fresh_state();
        set_internal_rate(*state, c.rate_khz);
        EXPECT_EQ(state->config.ltp_rate_weight_q8, c.weight) << c.rate_khz;
        EXPECT_EQ(state->config.rate_up_threshold, c.up) << c.rate_khz;
        EXPECT_EQ(state->config.rate_down_threshold, c.down) << c.rate_khz;
        // Also fixed in milliseconds: 2 ms of lookahead, a shortest lag of 3 ms and a 24 ms
        // window, thus 32, 48 and 384 samples at 16 kHz.
        EXPECT_EQ(state->config.pitch_lookahead, 2 * c.rate_khz);
        EXPECT_EQ(state->config.min_pitch_lag, 3 * c.rate_khz);
        EXPECT_EQ(state->config.pitch_lpc_window_length, 24 * c.rate_khz);
    }
}

TEST(EncoderSettings, TargetSnrInterpolatesBetweenBreakpoints) {
    struct Case {
        int32_t rate_khz, bit_rate, snr_q7;
    };
    // f is the position between two breakpoints in 64ths: 500 / 2000 gives 16 and 5000 / 8000
    // gives 40. A breakpoint value counts half decibels, so 31 * 64 = 1984 in Q7 is 15.5 dB. One
    // bit/s above a breakpoint still rounds down to f = 0.
    const Case cases[] = {
        {12, 12500, 2304},                                                 // f = 16 between 12000 and 14000
        {8, 8000, 1984},                                                   // exactly on R1
        {8, 5000, 1696},                                                   // f = 40 between 0 and 8000
        {16, 100000, 4096},                                                // top breakpoint: 32 dB
        {24, 13001, 31 * 64}, {24, 46000, 54 * 64}, {16, 11001, 31 * 64},  // f = 0 just above R1
    };
    for (const Case& c : cases) {
        auto state = fresh_state();
        // The rate comes first because it selects the breakpoints and also resets the stored bit
        // rate.
        set_internal_rate(*state, c.rate_khz);
        set_bit_rate(*state, c.bit_rate);
        EXPECT_EQ(state->config.target_snr_db_q7, c.snr_q7) << c.rate_khz << " kHz, " << c.bit_rate;
    }
    // An unchanged bit rate recomputes nothing, even after the SNR was altered.
    auto state = fresh_state();
    set_internal_rate(*state, 12);
    set_bit_rate(*state, 12500);
    // A marker value: had the second call recomputed, 2304 would be back in its place.
    state->config.target_snr_db_q7 = 7;
    set_bit_rate(*state, 12500);
    EXPECT_EQ(state->config.target_snr_db_q7, 7);
}

TEST(EncoderSettings, ComplexityPresetsAndInvalidComplexityKeepsThem) {
    auto state = fresh_state();
    // The rate has to be set before the complexity, since the preset turns milliseconds into
    // samples and limits an order by it.
    set_internal_rate(*state, 16);
    struct Preset {
        int32_t threshold, whitening, shaping, lookahead, survivors, interp, fast, nlsf, warping;
    };
    // Values for 16 kHz: a lookahead of 48 samples is 3 ms and 80 is 5 ms. The warping 983 * 16 =
    // 15728 is about 0.24 in Q16 and grows with the rate.
    const Preset presets[] = {
        {52429, 6, 8, 48, 1, 0, 1, 2, 0},
        {49152, 12, 12, 80, 2, 0, 0, 4, 983 * 16},
        {45875, 16, 16, 80, 4, 1, 0, 16, 983 * 16},
    };
    for (int32_t k = 0; k < 3; ++k) {
        const Preset& p = presets[k];
        ASSERT_EQ(set_complexity(*state, k), 0);
        EXPECT_EQ(state->config.complexity, k);
        EXPECT_EQ(state->config.pitch_complexity, k);
        EXPECT_EQ(state->config.pitch_threshold_q16, p.threshold);
        EXPECT_EQ(state->config.pitch_whitening_order, p.whitening);
        EXPECT_EQ(state->config.shaping_order, p.shaping);
        EXPECT_EQ(state->config.shape_lookahead, p.lookahead);
        // One 5 ms subframe with the lookahead on both sides: 80 + 2 * 48 = 176 for complexity 0,
        // and 240 for the other two.
        EXPECT_EQ(state->config.shape_window_length, 80 + 2 * p.lookahead);
        EXPECT_EQ(state->config.decision_survivors, p.survivors);
        EXPECT_EQ(state->config.nlsf_interpolation, p.interp);
        EXPECT_EQ(state->config.ltp_search_fast, p.fast);
        EXPECT_EQ(state->config.nlsf_survivors, p.nlsf);
        EXPECT_EQ(state->config.warping_q16, p.warping);
    }
    // The loop above ended with complexity 2, so its values are the ones that must survive the
    // refusal.
    for (int32_t bad : {3, -1}) {
        EXPECT_EQ(set_complexity(*state, bad), ENC_ERR_COMPLEXITY);
        EXPECT_EQ(state->config.complexity, 2);
        EXPECT_EQ(state->config.decision_survivors, 4);
        EXPECT_EQ(state->config.shape_window_length, 80 + 160);
    }
    // At 8 kHz the whitening order of complexity 2 is cut to the prediction order.
    auto narrow = fresh_state();
    set_internal_rate(*narrow, 8);
    set_complexity(*narrow, 2);
    EXPECT_EQ(narrow->config.pitch_whitening_order, 10);
    // The same 5 ms of lookahead is 40 samples at 8 kHz, around a 40-sample subframe.
    EXPECT_EQ(narrow->config.shape_window_length, 40 + 80);
}

TEST(EncoderSettings, RedundancyNeedsSwitchRateAndLoss) {
    struct Case {
        int32_t rate_khz, bit_rate, fec, loss, status, enabled, gain_increase, snr_comp;
    };
    // The gain increases follow 8 minus half the loss in whole numbers, not below 0: loss 4 gives
    // 6, loss 10 gives 3. The compensation is 6 dB in Q8 (1536) less half a decibel (128) per step
    // of increase, so 1152 or 4.5 dB at loss 10.
    const Case cases[] = {
        {16, 20000, 1, 10, 0, 1, 3, 1536 - 3 * 128},
        {16, 20000, 1, 1, 0, 0, 8, 0},      // loss 1: no redundancy, gain increase still set
        {16, 20000, 1, 30, 0, 1, 0, 1536},  // increase floors at 0
        {16, 14999, 1, 10, 0, 0, -1, 0},    // below 15000 at 16 kHz
        {8, 9000, 1, 4, 0, 1, 6, 1536 - 6 * 128},
        {12, 11999, 1, 10, 0, 0, -1, 0},
        {24, 18000, 0, 10, 0, 0, 3, 0},
        {16, 20000, 2, 10, ENC_ERR_INBAND_FEC, 2, 3, 1536 - 3 * 128},  // stored as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate_khz << " kHz " << c.bit_rate << " fec " << c.fec << " loss "
                                        << c.loss);
        auto state = fresh_state();
        set_internal_rate(*state, c.rate_khz);
        // Must follow set_internal_rate, which sets the stored bit rate to 0; the other way round,
        // each case would run with a rate below its threshold.
        set_bit_rate(*state, c.bit_rate);
        state->settings.redundancy_switch = c.fec;
        state->settings.expected_loss_percent = c.loss;
        // A marker that shows whether the field was written. It survives where the bit rate is too
        // low, but not where just the switch or the loss rules redundancy out.
        state->config.redundancy_gain_increase = -1;
        EXPECT_EQ(setup_redundancy(*state), c.status);
        EXPECT_EQ(state->config.redundancy_enabled, c.enabled);
        // With the switch off at 18000 bit/s the increase is still computed, so this field alone
        // does not say that redundancy is in use.
        EXPECT_EQ(state->config.redundancy_gain_increase, c.gain_increase);
        EXPECT_EQ(state->config.redundancy_snr_comp_q8, c.snr_comp);
    }
}

TEST(EncoderSettings, InvalidSettingsGiveTheirCodesAndTakeEffectAsFarAsAllowed) {
    {
        auto state = fresh_state();
        // 101 is just past the valid range of 0 to 100 percent.
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 0, 20, 101), ENC_ERR_LOSS_RATE);
        EXPECT_EQ(state->settings.expected_loss_percent, 101);
        EXPECT_EQ(state->config.internal_rate_khz, 12);  // the rest of the configuration ran
        EXPECT_EQ(state->settings.settings_applied, 0);  // and is applied again by the next call
        EncoderControl control;
        encoder_query(*state, control);
        EXPECT_EQ(control.expected_loss_percent, 101);
    }
    {
        auto state = fresh_state();
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 0, 20, 0, 2), ENC_ERR_DTX);
        EXPECT_EQ(state->settings.dtx_switch, 2);
    }
    {
        auto state = fresh_state();
        ASSERT_EQ(configure(*state, 16000, 16, 12500, 0, 40), 0);
        // Stands for redundancy data waiting to be sent, which a refused duration must leave
        // alone.
        state->packet.redundancy_buffer[0].usage = 1;
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 0, 30), ENC_ERR_PACKET_SIZE);
        // 30 ms is no multiple of the 20 ms frame, so the duration in force stays at 40.
        EXPECT_EQ(state->settings.packet_ms, 40);
        EXPECT_EQ(state->packet.redundancy_buffer[0].usage, 1);
        // A new valid duration clears the usage of both redundancy entries.
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 0, 60), 0);
        EXPECT_EQ(state->settings.packet_ms, 60);
        EXPECT_EQ(state->packet.redundancy_buffer[0].usage, 0);
    }
    {
        // Several bad settings report the last one checked, never a sum
        // that would read as another failure (packet size + complexity
        // would be ENC_ERR_INTERNAL).
        auto state = fresh_state();
        // The next lines add bad settings to show which code wins. Complexity comes after packet
        // size, the redundancy switch after complexity, and DTX after all of them. Between loss
        // rate and redundancy switch these lines fix no order.
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 3, 30), ENC_ERR_COMPLEXITY);
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 3, 30, 0, 0, 5), ENC_ERR_INBAND_FEC);
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 3, 30, -1), ENC_ERR_LOSS_RATE);
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 3, 30, -1, 7, 5), ENC_ERR_DTX);
    }
    {
        // Complexity 3 on the first configuration leaves the presets unset;
        // a later valid complexity is applied because the failure is retried.
        auto state = fresh_state();
        EXPECT_EQ(configure(*state, 16000, 16, 12500, 3), ENC_ERR_COMPLEXITY);
        EXPECT_EQ(state->config.decision_survivors, 0);
        // Calls configure_encoder directly, without the helper that clears the flag. The new
        // complexity is taken only because the failed pass left settings_applied at 0.
        EXPECT_EQ(configure_encoder(*state, 20, 12500, 0, 0, 1), 0);
        EXPECT_EQ(state->config.complexity, 1);
        EXPECT_EQ(state->config.decision_survivors, 2);
    }
}

TEST(EncoderSettings, AppliedSettingsOnlyFollowAChangeOfApiRate) {
    auto state = fresh_state();
    ASSERT_EQ(configure(*state, 16000, 16, 12500), 0);
    // While the frame is being collected, other settings are not applied.
    EXPECT_EQ(configure_encoder(*state, 40, 30000, 50, 1, 2), 0);
    // The call returned 0 and yet dropped its arguments: packet size, complexity and bit rate are
    // those of the first configuration. A caller cannot read from the status that new settings are
    // in force.
    EXPECT_EQ(state->settings.packet_ms, 20);
    EXPECT_EQ(state->config.complexity, 0);
    EXPECT_EQ(state->settings.target_bit_rate, 12500);
    // A new API rate prepares the resampler again (input 24 kHz to 12 kHz).
    state->settings.caller_rate_hz = 24000;
    // settings_applied is still 1 here; the changed API rate alone makes this call prepare the
    // converter.
    EXPECT_EQ(configure_encoder(*state, 20, 12500, 0, 0, 0), 0);
    EXPECT_EQ(state->settings.prev_caller_rate_hz, 24000);
    std::array<int16_t, 240> in{};
    std::array<int16_t, 240> out{};
    // Filling with 1 makes written samples visible. 240 samples at 24 kHz are 10 ms, which is 120
    // samples at 12 kHz, so index 119 is the last one written.
    out.fill(1);
    ASSERT_EQ(run_resampler(state->resampler, out.data(), in.data(), 240), 0);
    EXPECT_EQ(out[119], 0);  // 240 zeros in, 120 zeros out
    EXPECT_EQ(out[120], 1);
}

// Runs the rate choice as configure_encoder does for one frame.
int32_t configure_frame(EncoderState& state, int32_t bit_rate, int32_t voice_active) {
    // Sets by hand the flag that tells speech from silence, so that a test can choose when a
    // switch is permitted.
    state.dtx.voice_active = voice_active;
    // Stands for the start of a new frame, when all settings are applied again and the rate
    // decision is made once.
    state.settings.settings_applied = 0;
    return configure_encoder(state, 20, bit_rate, 0, 0, 0);
}

TEST(EncoderSettings, LowBitRateNarrowsAndSwitchesDownOnlyDuringSilence) {
    auto state = fresh_state();
    // 20000 bit/s selects 16 kHz, whose lower threshold is 14000; the steps below are measured
    // from there.
    ASSERT_EQ(configure(*state, 16000, 16, 20000), 0);
    ASSERT_EQ(state->config.internal_rate_khz, 16);
    // 8000 bit/s is 6000 below the 16 kHz threshold: -120000 per 20 ms frame.
    for (int32_t i = 0; i < 250; ++i) ASSERT_EQ(configure_frame(*state, 8000, 1), 0);
    // 250 frames of -120000 each. The shortfall builds up during speech as well, but only silence
    // lets it act.
    EXPECT_EQ(state->rate_control.rate_deficit, -30000000);
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 0);  // during speech nothing starts
    ASSERT_EQ(configure_frame(*state, 8000, 0), 0);
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 1);
    EXPECT_EQ(state->conditioning.lp_transition.mode, TRANSITION_MODE_NARROWING);
    // The rate is kept while the band is narrowed, so that the signal has lost its upper band
    // before the lower rate can no longer carry it.
    EXPECT_EQ(state->config.internal_rate_khz, 16);

    // The transition filter advances the frame number; stand in for 127 frames.
    state->conditioning.lp_transition.frame_no = 128;
    // With the narrowing complete, the switch still waits for a silent frame, where the reset that
    // comes with it is least audible.
    ASSERT_EQ(configure_frame(*state, 8000, 1), 0);
    EXPECT_EQ(state->config.internal_rate_khz, 16);  // not completed during speech
    ASSERT_EQ(configure_frame(*state, 8000, 0), 0);
    EXPECT_EQ(state->config.internal_rate_khz, 12);
    // Starts from zero at the new rate; a shortfall measured against the 16 kHz threshold would
    // otherwise count against 12 kHz.
    EXPECT_EQ(state->rate_control.rate_deficit, 0);
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 0);
    EXPECT_EQ(state->config.frame_length, 240);
}

TEST(EncoderSettings, RateDeficitSaturatesInsteadOfWrapping) {
    auto state = fresh_state();
    ASSERT_EQ(configure(*state, 48000, 24, 30000), 0);
    ASSERT_EQ(state->config.internal_rate_khz, 24);
    // 648 above the smallest int32. One frame adds -400000, which would wrap to a large positive
    // number and hide the shortfall.
    state->rate_control.rate_deficit = -2147483000;
    ASSERT_EQ(configure(*state, 48000, 24, 5000), 0);  // (5000 - 25000) x 20 more
    EXPECT_EQ(state->rate_control.rate_deficit, INT32_MIN);
}

TEST(EncoderSettings, HighBitRateSwitchesUpDuringSilenceWithinTheCap) {
    struct Case {
        int32_t api_hz, cap_khz, start_khz, bit_rate, voice_active, wideband_only, expected_khz;
    };
    // An upward switch goes one step at a time. From 8 kHz, 14000 bit/s leads to 12, although a
    // first configuration at that bit rate picks 16 directly.
    const Case cases[] = {
        {16000, 16, 12, 18000, 0, 0, 16}, {16000, 16, 12, 17999, 0, 0, 12},  // below the 12 kHz up threshold
        {16000, 16, 12, 18000, 1, 0, 12},                                    // speech
        {16000, 12, 12, 18000, 0, 0, 12},                                    // cap
        {12000, 16, 12, 18000, 0, 0, 12},                                    // already at the API rate
        {48000, 24, 16, 30000, 0, 0, 24}, {48000, 24, 16, 30000, 0, 1, 16},  // wideband-only input stays at 16
        {48000, 24, 12, 18000, 0, 1, 16}, {8000, 24, 8, 20000, 0, 0, 8},    {24000, 24, 8, 14000, 0, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api_hz << " Hz cap " << c.cap_khz << " from " << c.start_khz << " at "
                                        << c.bit_rate);
        auto state = fresh_state();
        // The start rate is reached through a bit rate under the highest cap: 8000 gives 8, 12000
        // gives 12 and 20000 gives 16 kHz.
        ASSERT_EQ(configure(*state, c.api_hz, 24, c.start_khz == 8 ? 8000 : (c.start_khz == 12 ? 12000 : 20000)), 0);
        ASSERT_EQ(state->config.internal_rate_khz, c.start_khz);
        // The cap and the detector's result are put in place after the first configuration, so
        // that they limit the switch and not the start rate.
        state->settings.internal_rate_cap_khz = c.cap_khz;
        state->conditioning.band_detector.wideband_only_found = c.wideband_only;
        // One frame is enough. Unlike the way down, no shortfall has to build up and no filter has
        // to run out first.
        ASSERT_EQ(configure_frame(*state, c.bit_rate, c.voice_active), 0);
        EXPECT_EQ(state->config.internal_rate_khz, c.expected_khz);
        if (c.expected_khz != c.start_khz) {
            // The widening starts with the new rate.
            EXPECT_EQ(state->conditioning.lp_transition.mode, TRANSITION_MODE_WIDENING);
            EXPECT_EQ(state->conditioning.lp_transition.frame_no, 1);
        }
    }
}

TEST(EncoderSettings, WideningEndsAfter256FramesOfSilence) {
    auto state = fresh_state();
    // 20000 bit/s lies between the 16 kHz thresholds of 14000 and 30000, so no other switch
    // interferes.
    ASSERT_EQ(configure(*state, 16000, 16, 20000), 0);
    state->conditioning.lp_transition.mode = TRANSITION_MODE_WIDENING;
    // 256 frames are 5.12 s, twice the 128 frames after which a narrowing is complete.
    state->conditioning.lp_transition.frame_no = 256;
    state->conditioning.lp_transition.lp_state = {5, 6};
    ASSERT_EQ(configure_frame(*state, 20000, 1), 0);
    // In speech the transition is held at its last frame and not ended.
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 256);
    ASSERT_EQ(configure_frame(*state, 20000, 0), 0);
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 0);
    // The filter memory is cleared along with the number; values left here would leak into the
    // next transition.
    EXPECT_EQ(state->conditioning.lp_transition.lp_state[0], 0);
    EXPECT_EQ(state->conditioning.lp_transition.lp_state[1], 0);
}

TEST(EncoderSettings, CapBelowTheCurrentRateSwitchesAtOnce) {
    auto state = fresh_state();
    ASSERT_EQ(configure(*state, 48000, 24, 30000), 0);
    ASSERT_EQ(state->config.internal_rate_khz, 24);
    // Neither silence nor a narrowing is awaited: a rate above the cap is not permitted for even
    // one more frame.
    ASSERT_EQ(configure(*state, 48000, 16, 30000), 0);
    EXPECT_EQ(state->config.internal_rate_khz, 16);
    // The API rate is a limit of the same kind: 12000 Hz pulls 16 kHz down to 12, although cap and
    // bit rate would allow more.
    ASSERT_EQ(configure(*state, 12000, 16, 30000), 0);
    EXPECT_EQ(state->config.internal_rate_khz, 12);
}

TEST(EncoderSettings, RateResetClearsMemoriesAndKeepsDetectorsRunning) {
    auto state = fresh_state();
    ASSERT_EQ(configure(*state, 16000, 16, 20000), 0);
    // Each field gets a value that is neither its cleared nor its start value, so the checks after
    // the switch can tell what was reset from what was kept. A field newly added to the state
    // belongs in one of the two groups.
    state->gain_state.prev_gain_index = 40;
    state->shape_state.tilt_q16 = 9;
    state->shape_state.gain_average_q16 = 5000;
    state->predictor_state.ltp_gain.prev_ltp_gain_q7 = 21;
    state->prefilter_state.shape_ltp_buf[3] = 7;
    state->predictor_state.prev_nlsf_q15[2] = 1000;
    state->quantizer.recon[5] = 11;
    state->redundancy.quantizer_redundant.recon[6] = 12;
    state->redundancy.quantizer_redundant.lowfreq_state_q12 = 13;
    state->packet.redundancy_buffer[1].n_bytes = 30;
    // Filter memory, frame number and mode, in that order: a narrowing caught in the middle.
    state->conditioning.lp_transition = {{1, 2}, 77, TRANSITION_MODE_NARROWING};
    state->frames.input_fill = 160;
    state->packet.frames_in_packet = 1;
    state->packet.bytes_in_packet = 20;
    state->packet.redundancy_oldest = 1;
    state->vad.counter = 99;
    state->conditioning.highpass.hp_smooth1_q15 = 12345;
    state->history.after_reset = 0;

    // A switch from 16 to 8 kHz. Sample histories of the old rate would be read at the wrong
    // speed, so they go.
    set_internal_rate(*state, 8);
    EXPECT_EQ(state->gain_state.prev_gain_index, 1);
    EXPECT_EQ(state->shape_state.tilt_q16, 0);
    EXPECT_EQ(state->shape_state.gain_average_q16, 5000);  // the gain average and LTP gain history carry on
    EXPECT_EQ(state->predictor_state.ltp_gain.prev_ltp_gain_q7, 21);
    EXPECT_EQ(state->prefilter_state.shape_ltp_buf[3], 0);
    // Resets are not all to zero: a previous lag of 100 and an inverse gain of 65536, which is 1.0
    // in Q16, are valid start values, where 0 would be out of range for a lag or a gain.
    EXPECT_EQ(state->prefilter_state.lag_prev, 100);
    EXPECT_EQ(state->predictor_state.prev_nlsf_q15[2], 0);
    EXPECT_EQ(state->quantizer.recon[5], 0);
    EXPECT_EQ(state->quantizer.lag_prev, 100);
    EXPECT_EQ(state->quantizer.last_inverse_gain_q16, 65536);
    EXPECT_EQ(state->redundancy.quantizer_redundant.recon[6], 0);
    EXPECT_EQ(state->redundancy.quantizer_redundant.lowfreq_state_q12, 13);  // only its output history is cleared
    EXPECT_EQ(state->redundancy.quantizer_redundant.last_inverse_gain_q16, 65536);
    EXPECT_EQ(state->packet.redundancy_buffer[1].n_bytes, 0);
    EXPECT_EQ(state->conditioning.lp_transition.lp_state[0], 0);
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 0);
    EXPECT_EQ(state->frames.input_fill, 0);
    EXPECT_EQ(state->packet.frames_in_packet, 0);
    EXPECT_EQ(state->packet.bytes_in_packet, 0);
    EXPECT_EQ(state->packet.redundancy_oldest, 0);
    // The zero makes the next set_bit_rate see a change. Otherwise an unchanged bit rate would be
    // skipped and the target SNR of the old rate would stay.
    EXPECT_EQ(state->settings.target_bit_rate, 0);
    EXPECT_EQ(state->history.prev_lag, 100);
    EXPECT_EQ(state->history.prev_signal_type, 1);
    EXPECT_EQ(state->history.after_reset, 1);
    // The activity detector's counter and the high-pass smoother are left as they were, so they
    // need not settle again after a switch.
    EXPECT_EQ(state->vad.counter, 99);
    EXPECT_EQ(state->conditioning.highpass.hp_smooth1_q15, 12345);
    EXPECT_EQ(state->config.prediction_order, 10);

    state->conditioning.lp_transition.mode = TRANSITION_MODE_WIDENING;
    set_internal_rate(*state, 12);
    // A rate reset in widening mode starts the transition at frame 1, where the narrowing above
    // ended at 0.
    EXPECT_EQ(state->conditioning.lp_transition.frame_no, 1);
    // The same rate again changes nothing.
    state->frames.input_fill = 40;
    set_internal_rate(*state, 12);
    EXPECT_EQ(state->frames.input_fill, 40);
}

// Zero crossings of x[0, n).
int32_t zero_crossings(const int16_t* x, int32_t n) {
    // Counts changes of sign between neighbours, with 0 taken as positive, so a sample of exactly
    // 0 is not counted twice. Fewer than two samples give 0.
    int32_t count = 0;
    for (int32_t i = 1; i < n; ++i) count += (x[i - 1] < 0) != (x[i] < 0) ? 1 : 0;
    return count;
}

TEST(EncoderSettings, RateSwitchCarriesTheAnalysisBufferToTheNewRate) {
    struct Case {
        int32_t api_hz, from_khz, to_khz;
    };
    const Case cases[] = {{16000, 16, 12}, {48000, 24, 16}, {48000, 12, 24}, {44100, 16, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api_hz << ": " << c.from_khz << " -> " << c.to_khz);
        auto state = fresh_state();
        state->settings.caller_rate_hz = c.api_hz;
        state->settings.internal_rate_cap_khz = c.from_khz;
        // The converter is prepared for a rate before set_internal_rate stores it. That order
        // matters, because the buffer is carried over from the rate still held in the
        // configuration.
        ASSERT_EQ(prepare_resampler(*state, c.from_khz), 0);
        set_internal_rate(*state, c.from_khz);
        // 45 ms of a 400 Hz tone at the old rate.
        const int32_t n_old = 45 * c.from_khz;
        for (int32_t i = 0; i < n_old; ++i) {
            // The phase of 0.3 moves the zero crossings off the sample grid, so rounding cannot
            // decide the sign of a sample at a crossing.
            state->frames.analysis_buffer[static_cast<std::size_t>(i)] = static_cast<int16_t>(
                std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 400.0 * i / (1000.0 * c.from_khz) + 0.3)));
        }
        // The configuration still says from_khz at this point; this call is the one that converts
        // the buffer. From 16 to 12 kHz, 720 samples become 540.
        ASSERT_EQ(prepare_resampler(*state, c.to_khz), 0);
        EXPECT_EQ(state->settings.prev_caller_rate_hz, c.api_hz);
        const int32_t n_new = 45 * c.to_khz;
        // The last 30 ms (past the converter's settling): 24 zero crossings.
        const int32_t crossings = zero_crossings(state->frames.analysis_buffer.data() + n_new / 3, n_new - n_new / 3);
        EXPECT_GE(crossings, 23);
        EXPECT_LE(crossings, 25);
        // The tone arrives at full level by the end of the carried samples.
        int32_t peak = 0;
        // The second half is 22.5 ms, nine cycles of the tone, so its peak is sampled closely even
        // at 8 kHz. The limits allow an eighth either way around the amplitude of 8000.
        for (int32_t i = n_new / 2; i < n_new; ++i)
            peak = std::max<int32_t>(peak, std::abs(state->frames.analysis_buffer[static_cast<std::size_t>(i)]));
        EXPECT_GT(peak, 7000);
        EXPECT_LT(peak, 9000);
    }
    // At an internal rate equal to the API rate nothing is converted: the
    // buffer keeps its samples.
    auto state = fresh_state();
    state->settings.caller_rate_hz = 16000;
    state->settings.internal_rate_cap_khz = 16;
    // Sets the old rate to 12 kHz first, so that the call below is a real change and not a repeat
    // of the same rate.
    ASSERT_EQ(prepare_resampler(*state, 12), 0);
    set_internal_rate(*state, 12);
    // Each sample holds its own index, so a shift, a scaling or a cleared stretch would all be
    // seen.
    for (std::size_t i = 0; i < state->frames.analysis_buffer.size(); ++i)
        state->frames.analysis_buffer[i] = static_cast<int16_t>(i);
    ASSERT_EQ(prepare_resampler(*state, 16), 0);
    for (std::size_t i = 0; i < state->frames.analysis_buffer.size(); ++i) {
        ASSERT_EQ(state->frames.analysis_buffer[i], static_cast<int16_t>(i));
    }
}

TEST(EncoderSettings, QueryReportsPacketSizeAtTheApiRate) {
    auto state = fresh_state();
    EncoderControl control;
    // A leftover value that encoder_init has to overwrite, to show that the control is filled from
    // the state and not read.
    control.caller_rate_hz = 5;
    ASSERT_EQ(encoder_init(*state, control), 0);
    EXPECT_EQ(control.caller_rate_hz, 0);
    // With no API rate and no packet duration known, the product is 0 rather than a guess at a
    // default.
    EXPECT_EQ(control.packet_samples, 0);
    EXPECT_EQ(state->conditioning.highpass.hp_smooth1_q15, 200844);
    EXPECT_EQ(state->conditioning.highpass.hp_smooth2_q15, 200844);
    EXPECT_EQ(state->history.after_reset, 1);
    EXPECT_EQ(state->config.internal_rate_khz, 0);
    EXPECT_EQ(state->redundancy.quantizer_redundant.last_inverse_gain_q16, 65536);
    EXPECT_EQ(state->vad.counter, 15);
    // The arguments after the bit rate are complexity 2, 60 ms, 7 percent loss, then DTX and
    // redundancy switched on. Distinct numbers show a mix-up of fields, except between the two
    // switches.
    ASSERT_EQ(configure(*state, 44100, 24, 30000, 2, 60, 7, 1, 1), 0);
    encoder_query(*state, control);
    EXPECT_EQ(control.caller_rate_hz, 44100);
    // The state keeps the cap in kHz while the control uses Hz, so the query scales it back.
    EXPECT_EQ(control.internal_rate_cap_hz, 24000);
    // 44100 * 60 / 1000 = 2646. Multiplying before dividing matters: 44100 / 1000 cut to 44 first
    // would give 2640.
    EXPECT_EQ(control.packet_samples, 2646);
    EXPECT_EQ(control.target_bit_rate, 30000);
    EXPECT_EQ(control.expected_loss_percent, 7);
    EXPECT_EQ(control.complexity, 2);
    EXPECT_EQ(control.redundancy_switch, 1);
    EXPECT_EQ(control.dtx_switch, 1);
}

TEST(EncoderSettings, AFixedInternalRateHoldsAgainstTheBitRateAndSilence) {
    struct Case {
        int32_t api_hz, cap_khz, fixed_khz, bit_rate, expected_khz;
    };
    // The result is the smallest of the fixed rate, the cap and the API rate, and the bit rate has
    // no say in it. In the last row 12 is asked for, but both limits are 8.
    const Case cases[] = {
        {48000, 24, 16, 30000, 16},  // the bit rate asks for 24
        {48000, 24, 24, 5000, 24},   // ... for 8
        {16000, 24, 24, 30000, 16},  // the API rate limits
        {48000, 12, 16, 30000, 12},  // the cap limits
        {8000, 8, 12, 12500, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api_hz << " Hz cap " << c.cap_khz << " fixed " << c.fixed_khz);
        auto state = fresh_state();
        state->settings.fixed_internal_rate_khz = c.fixed_khz;
        ASSERT_EQ(configure(*state, c.api_hz, c.cap_khz, c.bit_rate), 0);
        EXPECT_EQ(state->config.internal_rate_khz, c.expected_khz);
        // A bit rate far from the rate's thresholds, in silence, for longer
        // than any switch takes: no transition starts, the rate stays.
        for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(configure_frame(*state, c.bit_rate, 0), 0);
        EXPECT_EQ(state->config.internal_rate_khz, c.expected_khz);
        EXPECT_EQ(state->conditioning.lp_transition.frame_no, 0);
        // The deficit is not even accumulated, so nothing stands ready to act if the rate is
        // released later.
        EXPECT_EQ(state->rate_control.rate_deficit, 0);
    }
    // A new fixed rate takes effect with the next configuration.
    auto state = fresh_state();
    state->settings.fixed_internal_rate_khz = 24;
    ASSERT_EQ(configure(*state, 48000, 24, 12500), 0);
    ASSERT_EQ(state->config.internal_rate_khz, 24);
    state->settings.fixed_internal_rate_khz = 8;
    // Runs with speech active: a new fixed rate neither waits for silence nor steps through 16 and
    // 12 kHz. It goes from 24 to 8 in one configuration.
    ASSERT_EQ(configure_frame(*state, 12500, 1), 0);
    EXPECT_EQ(state->config.internal_rate_khz, 8);
    EXPECT_EQ(state->config.frame_length, 160);
}

}  // namespace
}  // namespace brindle
