// Settings logic of the encoder: rate choice and switching, resampler
// preparation, rate reset, complexity presets, target SNR and redundancy.
#include "codec/encoder/encoder_config.h"

#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/encoder/encoder_control.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace brindle {

namespace {

// Internal rate one step below / above c (kHz).
int32_t next_lower_rate(int32_t c) { return c == 24 ? 16 : (c == 16 ? 12 : 8); }
// 24 maps to itself, but the up threshold set for 24 kHz is beyond any bit rate encode_packet
// passes, so that case causes no switch.
int32_t next_higher_rate(int32_t c) { return c == 8 ? 12 : (c == 12 ? 16 : 24); }

// Highest internal rate that a switch up from c needs the cap to allow.
bool switch_up_allowed(int32_t c, int32_t cap_khz) {
    // The cap must reach the next rate up, not just the present one: going from 12 to 16 kHz needs
    // a cap of at least 16.
    if (c >= 16) return cap_khz >= 24;
    if (c >= 12) return cap_khz >= 16;
    return cap_khz >= 12;
}

// A later step's failure replaces an earlier one instead of adding to it:
// a sum of two codes would read as a third failure (-3 + -6 is
// ENC_ERR_INTERNAL). The loss and DTX checks replace in any case.
void note_failure(int32_t& status, int32_t step_status) {
    if (step_status != 0) status = step_status;
}

// A packet holds one to five whole 20 ms frames.
bool is_packet_ms(int32_t ms) { return ms == 20 || ms == 40 || ms == 60 || ms == 80 || ms == 100; }

// Largest block prepare_resampler converts: the analysis buffer of 24 kHz
// taken up to 48 kHz is 2160 samples; 6480 leaves room for every rate pair.
constexpr int32_t CARRY_BUFFER_LENGTH = 6480;

}  // namespace

// Applies the settings in full at a frame's start and does almost nothing in the middle of one.
// The order of the steps matters: the rate choice uses the previous thresholds and packet size,
// prepare_resampler needs the old rate and frame length to convert the history, and the later
// steps scale their values by the new rate.
int32_t configure_encoder(EncoderState& state, int32_t packet_ms, int32_t target_bit_rate,
                          int32_t expected_loss_percent, int32_t dtx_switch, int32_t complexity) {
    if (state.settings.settings_applied == 1) {
        // In mid-frame only the converter follows a changed caller rate. The internal rate is
        // held, because input_buffer already contains samples at that rate.
        if (state.settings.caller_rate_hz != state.settings.prev_caller_rate_hz && state.config.internal_rate_khz > 0) {
            return prepare_resampler(state, state.config.internal_rate_khz);
        }
        return 0;
    }

    const int32_t r = choose_internal_rate(state, target_bit_rate);
    int32_t status = prepare_resampler(state, r);

    int32_t packet_status = 0;
    if (is_packet_ms(packet_ms)) {
        // A new packet size marks the stored redundant copies unused. An unsupported size leaves
        // both the old size and the copies in place.
        if (packet_ms != state.settings.packet_ms) {
            state.settings.packet_ms = packet_ms;
            for (RedundantPacket& entry : state.packet.redundancy_buffer) entry.usage = REDUNDANCY_UNUSED;
        }
    } else {
        packet_status = ENC_ERR_PACKET_SIZE;
    }

    // Must precede set_bit_rate: a rate change clears the stored bit rate, and the SNR table is
    // chosen by the internal rate.
    note_failure(status, set_internal_rate(state, r));
    note_failure(status, packet_status);
    note_failure(status, set_complexity(state, complexity));
    note_failure(status, set_bit_rate(state, target_bit_rate));

    if (expected_loss_percent < 0 || expected_loss_percent > 100) status = ENC_ERR_LOSS_RATE;
    // Stored before setup_redundancy, which reads the loss from the state.
    state.settings.expected_loss_percent = expected_loss_percent;

    note_failure(status, setup_redundancy(state));

    if (dtx_switch != 0 && dtx_switch != 1) status = ENC_ERR_DTX;
    state.settings.dtx_switch = dtx_switch;

    // A failed configuration is applied again by the next call instead of
    // standing for the whole frame: otherwise an invalid first packet size
    // (packet_ms stays 0) would refuse every later input, and an invalid
    // first complexity would code the frame with presets never set.
    state.settings.settings_applied = status == 0 ? 1 : 0;
    return status;
}

// Picks the internal rate in kHz: a fixed rate if one is set, a choice by bit rate on the first
// call, and afterwards single steps taken during speech pauses. It may also start or end a band
// transition, but it leaves internal_rate_khz itself to set_internal_rate.
int32_t choose_internal_rate(EncoderState& state, int32_t target_bit_rate) {
    const int32_t c = state.config.internal_rate_khz;
    const int32_t api_khz = state.settings.caller_rate_hz / 1000;
    if (state.settings.fixed_internal_rate_khz > 0) {
        return std::min({state.settings.fixed_internal_rate_khz, api_khz, state.settings.internal_rate_cap_khz});
    }
    // Zero means no rate has been set yet. The limits match the down thresholds of the rates they
    // select, so the first choice does not begin to build a deficit at once. For example, 20000
    // bit/s with a 48 kHz caller and a 24 kHz cap gives 16.
    if (c == 0) {
        int32_t r = 8;
        if (target_bit_rate >= 25000) {
            r = 24;
        } else if (target_bit_rate >= 14000) {
            r = 16;
        } else if (target_bit_rate >= 10000) {
            r = 12;
        }
        return std::min({r, api_khz, state.settings.internal_rate_cap_khz});
    }
    // A rate the caller or the cap no longer permits is left at once, without waiting for a pause
    // or a narrowing phase: at 24 kHz, a caller moving to 16000 Hz gives 16.
    if (c * 1000 > state.settings.caller_rate_hz || c > state.settings.internal_rate_cap_khz) {
        return std::min(api_khz, state.settings.internal_rate_cap_khz);
    }

    int32_t r = c;
    BandwidthTransitionState& lp = state.conditioning.lp_transition;
    const HighBandDetectorState& detector = state.conditioning.band_detector;
    // The deficit sums bit rate below the down threshold times packet length, and a higher bit
    // rate pays it back up to zero. At 24 kHz with 20000 bit/s and 20 ms, each full configuration
    // adds (20000 - 25000) * 20 = -100000. It accumulates during speech too, although switching
    // waits for a pause.
    if (state.settings.caller_rate_hz > 8000) {
        // The deficit only ever falls while the bit rate stays low; saturate
        // instead of wrapping during long low-rate speech.
        state.rate_control.rate_deficit =
            std::min(add_sat32(state.rate_control.rate_deficit,
                               (target_bit_rate - state.config.rate_down_threshold) * state.settings.packet_ms),
                     0);
        if (state.dtx.voice_active == 0) {
            // Stepping down takes two stages: this one only starts the narrowing, and the rate
            // stays as it is until enough frames have passed. A frame_no of 0 means no transition
            // is running, so one under way is not restarted.
            if (lp.frame_no == 0 && (state.rate_control.rate_deficit <= RATE_DEFICIT_SWITCH_DOWN ||
                                     (detector.wideband_only_found != 0 && c == 24))) {
                lp.frame_no = 1;
                lp.mode = TRANSITION_MODE_NARROWING;
            } else if (lp.frame_no >= TRANSITION_NARROWING_FRAMES && lp.mode == TRANSITION_MODE_NARROWING) {
                // The narrowing is complete, so the rate itself drops one step. Clearing the
                // deficit makes a further step down build up its own.
                lp.frame_no = 0;
                state.rate_control.rate_deficit = 0;
                r = next_lower_rate(c);
            }
            // Uses the old rate c and the frame_no possibly cleared just above, so a bit rate that
            // has meanwhile reached the up threshold overrides the step down. The detector's
            // verdict blocks only the step from 16 to 24 kHz.
            if (c * 1000 < state.settings.caller_rate_hz && target_bit_rate >= state.config.rate_up_threshold &&
                !(detector.wideband_only_found != 0 && c >= 16) &&
                switch_up_allowed(c, state.settings.internal_rate_cap_khz) && lp.frame_no == 0) {
                // set_internal_rate reads this mode and sets frame_no to 1, which starts the
                // widening at the new rate.
                lp.mode = TRANSITION_MODE_WIDENING;
                state.rate_control.rate_deficit = 0;
                r = next_higher_rate(c);
            }
        }
    }
    // The end of a widening also waits for a pause. Until frame_no is back at 0, the conditions
    // above start neither a narrowing nor another step up.
    if (lp.mode == TRANSITION_MODE_WIDENING && lp.frame_no >= TRANSITION_WIDENING_FRAMES &&
        state.dtx.voice_active == 0) {
        lp.frame_no = 0;
        lp.lp_state = {};
    }
    return r;
}

// Sets up the converter from the caller's rate to rate_khz and takes the analysis history along.
// It must run before set_internal_rate, since internal_rate_khz and frame_length have to describe
// the samples still in the buffer.
int32_t prepare_resampler(EncoderState& state, int32_t rate_khz) {
    if (rate_khz == state.config.internal_rate_khz &&
        state.settings.caller_rate_hz == state.settings.prev_caller_rate_hz)
        return 0;

    const int32_t api_hz = state.settings.caller_rate_hz;
    const int32_t new_hz = rate_khz * 1000;
    int32_t status = 0;
    // On the first configuration there is no history to carry over.
    if (state.config.internal_rate_khz == 0) {
        status += setup_resampler(state.resampler, api_hz, new_hz);
    } else {
        const int32_t old_khz = state.config.internal_rate_khz;
        // Previous frame, current frame and 5 ms of look-ahead, at the old rate: 2 * 480 + 5 * 24
        // = 1080 samples at 24 kHz.
        int32_t count = 2 * state.config.frame_length + 5 * old_khz;
        std::array<int16_t, CARRY_BUFFER_LENGTH> carried{};
        // The history goes up to the caller's rate through a temporary converter, then down
        // through state.resampler, which has thereby already run over the recent signal when new
        // input arrives. From 24 to 16 kHz with a 48 kHz caller: 1080 samples become 2160, then
        // 720, which is 2 * 320 + 5 * 16.
        if (new_hz < api_hz) {
            ResamplerState to_api{};
            status += setup_resampler(to_api, old_khz * 1000, api_hz);
            status += run_resampler(to_api, carried.data(), state.frames.analysis_buffer.data(), count);
            count = count * api_hz / (old_khz * 1000);
            status += setup_resampler(state.resampler, api_hz, new_hz);
        } else {
            std::copy_n(state.frames.analysis_buffer.begin(), count, carried.begin());
        }
        if (new_hz != api_hz) {
            // The converter may write a sample beyond the nominal count for
            // rates whose blocks are approximate; keep only what fits.
            std::array<int16_t, 2 * ENCODER_ANALYSIS_BUFFER_LENGTH> converted{};
            status += run_resampler(state.resampler, converted.data(), carried.data(), count);
            std::copy_n(converted.begin(), ENCODER_ANALYSIS_BUFFER_LENGTH, state.frames.analysis_buffer.begin());
        }
    }
    state.settings.prev_caller_rate_hz = api_hz;
    // The summed step codes are only tested against zero, so the caller sees one defined code.
    return status == 0 ? 0 : ENC_ERR_RESAMPLER;
}

// Restarts what depends on the sampling rate and derives the new lengths and thresholds. With an
// unchanged rate it returns at once, so filter and quantizer memories run on from frame to frame.
int32_t set_internal_rate(EncoderState& state, int32_t rate_khz) {
    if (rate_khz == state.config.internal_rate_khz) return 0;

    // The noise shaping's smoothers start again; its gain average carries on.
    const int32_t gain_average_q16 = state.shape_state.gain_average_q16;
    state.shape_state = ShapeState{};
    state.shape_state.gain_average_q16 = gain_average_q16;
    state.prefilter_state = PrefilterState{};
    state.predictor_state.prev_nlsf_q15 = {};
    // This replaces the whole quantizer state, so its lag and inverse gain have to be set again
    // further down. The same holds for the prefilter and its lag.
    state.quantizer = ShapingQuantizerState{};
    state.redundancy.quantizer_redundant.recon = {};
    state.packet.redundancy_buffer = {};
    state.conditioning.lp_transition.lp_state = {};
    // Only a step up runs a transition after the switch; a step down has done its narrowing
    // beforehand.
    state.conditioning.lp_transition.frame_no =
        state.conditioning.lp_transition.mode == TRANSITION_MODE_WIDENING ? 1 : 0;

    // Samples collected at the old rate and frames already placed in an unfinished packet are
    // dropped, so the next packet starts empty at the new rate.
    state.frames.input_fill = 0;
    state.packet.frames_in_packet = 0;
    state.packet.bytes_in_packet = 0;
    state.packet.redundancy_oldest = 0;
    // Zero differs from any bit rate encode_packet passes, which forces set_bit_rate to work out
    // the target SNR again from the new rate's table.
    state.settings.target_bit_rate = 0;

    state.history.prev_lag = 100;
    state.prefilter_state.lag_prev = PREFILTER_RESET_LAG;
    state.quantizer.lag_prev = 100;
    state.history.prev_signal_type = SIGNAL_TYPE_UNVOICED;
    state.history.after_reset = 1;
    state.gain_state.prev_gain_index = 1;
    state.quantizer.last_inverse_gain_q16 = 65536;
    state.redundancy.quantizer_redundant.last_inverse_gain_q16 = 65536;

    state.config.internal_rate_khz = rate_khz;
    // The codebooks are chosen by prediction order, so order and codebooks have to change
    // together.
    state.config.prediction_order = rate_khz == 8 ? 10 : 16;
    state.config.nlsf_codebooks[SIGNAL_TYPE_VOICED] = &nlsf_codebook(state.config.prediction_order, SIGNAL_TYPE_VOICED);
    state.config.nlsf_codebooks[SIGNAL_TYPE_UNVOICED] =
        &nlsf_codebook(state.config.prediction_order, SIGNAL_TYPE_UNVOICED);

    // All lengths are in samples. At 16 kHz: frame 320, subframe 80, pitch lags from 48 to 288,
    // pitch analysis window 384.
    state.config.frame_length = 20 * rate_khz;
    state.config.subframe_length = state.config.frame_length / 4;
    state.config.pitch_lookahead = 2 * rate_khz;
    state.config.min_pitch_lag = 3 * rate_khz;
    state.config.max_pitch_lag = 18 * rate_khz;
    state.config.pitch_lpc_window_length = 24 * rate_khz;

    // The thresholds overlap to prevent switching back and forth: 16 kHz is left upward from 30000
    // bit/s, while 24 kHz builds a deficit only below 25000. At 8 kHz the down threshold of 0
    // means no deficit can build up.
    switch (rate_khz) {
        case 24:
            state.config.ltp_rate_weight_q8 = 4;
            state.config.rate_up_threshold = 2147483647;
            state.config.rate_down_threshold = 25000;
            break;
        case 16:
            state.config.ltp_rate_weight_q8 = 5;
            state.config.rate_up_threshold = 30000;
            state.config.rate_down_threshold = 14000;
            break;
        case 12:
            state.config.ltp_rate_weight_q8 = 6;
            state.config.rate_up_threshold = 18000;
            state.config.rate_down_threshold = 10000;
            break;
        default:
            state.config.ltp_rate_weight_q8 = 8;
            state.config.rate_up_threshold = 14000;
            state.config.rate_down_threshold = 0;
            break;
    }
    return 0;
}

// Loads one preset and scales its per-millisecond and per-kHz entries by the internal rate, so it
// has to follow set_internal_rate. An invalid complexity keeps the previous preset values.
int32_t set_complexity(EncoderState& state, int32_t complexity) {
    struct Preset {
        int32_t pitch_complexity, pitch_threshold_q16, pitch_whitening_order, shaping_order;
        int32_t lookahead_ms, decision_survivors, nlsf_interpolation, ltp_search_fast, nlsf_survivors;
        int32_t warping_per_khz;
    };
    // Preset 0 has one survivor and no warping, which makes quantize_frame take the
    // single-survivor quantizer; the other two use delayed decision. Preset 2 uses the maximum of
    // four survivors.
    static constexpr std::array<Preset, 3> presets = {{
        {0, 52429, 6, 8, 3, 1, 0, 1, 2, 0},
        {1, 49152, 12, 12, 5, 2, 0, 0, 4, 983},
        {2, 45875, 16, 16, 5, 4, 1, 0, 16, 983},
    }};
    const int32_t r = state.config.internal_rate_khz;
    int32_t status = 0;
    if (complexity >= 0 && complexity <= 2) {
        const Preset& p = presets[ix(complexity)];
        state.config.complexity = complexity;
        state.config.pitch_complexity = p.pitch_complexity;
        state.config.pitch_threshold_q16 = p.pitch_threshold_q16;
        state.config.pitch_whitening_order = p.pitch_whitening_order;
        state.config.shaping_order = p.shaping_order;
        state.config.shape_lookahead = p.lookahead_ms * r;
        state.config.decision_survivors = p.decision_survivors;
        state.config.nlsf_interpolation = p.nlsf_interpolation;
        state.config.ltp_search_fast = p.ltp_search_fast;
        state.config.nlsf_survivors = p.nlsf_survivors;
        // At 16 kHz, 983 * 16 = 15728, about 0.24 in Q16.
        state.config.warping_q16 = p.warping_per_khz * r;
    } else {
        status = ENC_ERR_COMPLEXITY;
    }
    // The whitening order may not exceed the prediction order: at 8 kHz, presets 1 and 2 come down
    // from 12 and 16 to 10. A later valid call reloads the preset, so the cap does not outlast a
    // move to a higher rate.
    state.config.pitch_whitening_order = std::min(state.config.pitch_whitening_order, state.config.prediction_order);
    // 5 ms plus the look-ahead on both sides: at 16 kHz, preset 2 gives 80 + 2 * 80 = 240 samples.
    state.config.shape_window_length = 5 * r + 2 * state.config.shape_lookahead;
    return status;
}

// Turns the bit rate into a target SNR by linear interpolation between the breakpoints for the
// current internal rate. An unchanged bit rate returns early, which is why a rate change has to
// clear the stored value.
int32_t set_bit_rate(EncoderState& state, int32_t target_bit_rate) {
    if (target_bit_rate == state.settings.target_bit_rate) return 0;
    state.settings.target_bit_rate = target_bit_rate;

    static constexpr std::array<int32_t, 8> rates_8khz = {0, 8000, 9000, 11000, 13000, 16000, 22000, 100000};
    static constexpr std::array<int32_t, 8> rates_12khz = {0, 10000, 12000, 14000, 17000, 21000, 28000, 100000};
    static constexpr std::array<int32_t, 8> rates_16khz = {0, 11000, 14000, 17000, 21000, 26000, 36000, 100000};
    static constexpr std::array<int32_t, 8> rates_24khz = {0, 13000, 16000, 19000, 25000, 32000, 46000, 100000};
    // Target SNR at each breakpoint, in 0.5 dB.
    static constexpr std::array<int32_t, 8> snr_half_db = {19, 31, 35, 39, 43, 47, 54, 64};

    const std::array<int32_t, 8>& rates = state.config.internal_rate_khz == 8    ? rates_8khz
                                          : state.config.internal_rate_khz == 12 ? rates_12khz
                                          : state.config.internal_rate_khz == 16 ? rates_16khz
                                                                                 : rates_24khz;
    for (std::size_t k = 1; k < rates.size(); ++k) {
        if (target_bit_rate <= rates[k]) {
            // f is the position within the segment in 1/64, and half-dB steps times 64 give dB in
            // Q7. At 16 kHz and 20000 bit/s: f = 3000 * 64 / 4000 = 48, and 39 * 64 + 48 * 4 =
            // 2688, which is 21 dB.
            const int32_t f = ((target_bit_rate - rates[k - 1]) * 64) / (rates[k] - rates[k - 1]);
            state.config.target_snr_db_q7 = snr_half_db[k - 1] * 64 + f * (snr_half_db[k] - snr_half_db[k - 1]);
            break;
        }
    }
    return 0;
}

// Decides whether redundant copies are made, from the switch, the bit rate and the expected loss.
// It runs last of the rate-dependent steps because it reads the results of the others.
int32_t setup_redundancy(EncoderState& state) {
    int32_t status = 0;
    if (state.settings.redundancy_switch != 0 && state.settings.redundancy_switch != 1) status = ENC_ERR_INBAND_FEC;
    state.config.redundancy_enabled = state.settings.redundancy_switch;

    const int32_t r = state.config.internal_rate_khz;
    // Minimum bit rate for redundancy, rising with the internal rate. Below it redundancy is off
    // whatever the switch says.
    const int32_t min_rate = r == 8 ? 9000 : (r == 12 ? 12000 : (r == 16 ? 15000 : 18000));
    if (state.settings.target_bit_rate >= min_rate) {
        // The higher the expected loss, the smaller the gain increase: 8 at 0 %, 3 at 10 %, and 0
        // from 16 % up.
        state.config.redundancy_gain_increase = std::max(8 - (state.settings.expected_loss_percent >> 1), 0);
        if (state.config.redundancy_enabled != 0 && state.settings.expected_loss_percent > 1) {
            // The compensation grows as the gain increase shrinks: at 10 % loss, 1536 - 128 * 3 =
            // 1152, or 4.5 in Q8. A loss of 0 or 1 % turns redundancy off even when it is
            // requested.
            state.config.redundancy_snr_comp_q8 = 1536 - 128 * state.config.redundancy_gain_increase;
        } else {
            state.config.redundancy_snr_comp_q8 = 0;
            state.config.redundancy_enabled = 0;
        }
    } else {
        state.config.redundancy_snr_comp_q8 = 0;
        state.config.redundancy_enabled = 0;
    }
    return status;
}

}  // namespace brindle
