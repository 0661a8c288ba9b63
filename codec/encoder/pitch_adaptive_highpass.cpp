/*
 * Filters low-frequency noise out of each input frame, with a corner that tracks the pitch found
 * in the previous frame. adaptive_high_pass advances the smoothers, turns the resulting cutoff
 * into coefficients and only then filters. HighPassState carries both the smoothers and the filter
 * memory, so frames must pass through it in order, once each.
 */
#include "codec/encoder/pitch_adaptive_highpass.h"

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/fixed_point.h"

namespace brindle {
namespace {

constexpr int32_t LOG2_OF_80_HZ_Q7 = 809;
constexpr int32_t POINT_SIX_Q15 = 19661;
constexpr int32_t MAX_STEP_Q7 = 51;             // per-frame limit of the smoother-1 target offset
constexpr int32_t SMOOTHER1_COEF_Q16 = 6554;    // 0.1
constexpr int32_t SMOOTHER2_COEF_Q16 = 983;     // 0.015
constexpr int32_t ANGULAR_FACTOR_Q19 = 1482;    // 0.45 * 2 pi / 1000
constexpr int32_t POLE_RADIUS_FACTOR_Q9 = 471;  // 0.92

}  // namespace

int32_t update_highpass_cutoff(int32_t& hp_smooth1_q15, int32_t& hp_smooth2_q15, const HighPassFrameInfo& info) {
    // A lag of 0 only appears in a state that was never configured; it can
    // not come with a voiced frame, so no update is made then.
    if (info.prev_signal_type == 0 && info.prev_lag > 0) {
        const int32_t pitch_hz_q16 = (info.internal_rate_khz * 1000 * 65536) / info.prev_lag;
        // Subtracting 16 octaves removes the Q16 scale: at 16 kHz a lag of 160 is 100 Hz, or about
        // 850.
        int32_t log_pitch_q7 = lin_to_log2_q7(pitch_hz_q16) - (16 << 7);

        // A good low band pulls the target towards 80 Hz.
        const int32_t q = info.band0_quality_q15;
        // The pull grows with q squared, and the last term adds 38 (0.3 octave) at q = 0 but takes
        // off 26 near q = 1.
        log_pitch_q7 =
            log_pitch_q7 - mul_wb(mul_wb(4 * q, q), log_pitch_q7 - LOG2_OF_80_HZ_Q7) + ((POINT_SIX_Q15 - q) >> 9);

        int32_t delta = log_pitch_q7 - (hp_smooth1_q15 >> 8);
        if (delta < 0) delta *= 3;  // follow a falling pitch faster
        // Clamping after the tripling bounds both directions alike: -10 becomes -30, while -20
        // becomes -60 and is cut to -51.
        delta = limit_between(delta, -MAX_STEP_Q7, MAX_STEP_Q7);

        hp_smooth1_q15 = mla_wb(hp_smooth1_q15, 2 * info.activity_q8 * delta, SMOOTHER1_COEF_Q16);
    }
    // This also runs on unvoiced frames, so the cutoff keeps gliding towards the held first
    // smoother.
    hp_smooth2_q15 = mla_wb(hp_smooth2_q15, hp_smooth1_q15 - hp_smooth2_q15, SMOOTHER2_COEF_Q16);

    const int32_t log_cutoff_q7 = hp_smooth2_q15 >> 8;
    const int32_t cutoff_hz = log_cutoff_q7 < 0 ? 0 : log2_to_lin(log_cutoff_q7);
    return limit_between(cutoff_hz, HIGHPASS_MIN_CUTOFF_HZ, HIGHPASS_MAX_CUTOFF_HZ);
}

void highpass_coefficients(int32_t cutoff_hz, int32_t internal_rate_khz, std::array<int32_t, 3>& b_q28,
                           std::array<int32_t, 2>& a_q28) {
    const int32_t fc_q19 = (static_cast<int16_t>(cutoff_hz) * ANGULAR_FACTOR_Q19) / internal_rate_khz;
    const int32_t r_q28 = (1 << 28) - POLE_RADIUS_FACTOR_Q9 * fc_q19;
    // The taps sum to zero, which blocks a constant offset.
    b_q28 = {r_q28, -2 * r_q28, r_q28};
    const int32_t r_q22 = r_q28 >> 6;
    // 1 << 23 is 2.0 in Q22, so this is r * (fc^2 - 2). At 80 Hz and 16 kHz, fc_q19 is 7410 and r
    // about 0.987.
    a_q28[0] = mul_ww(r_q22, mul_ww(fc_q19, fc_q19) - (1 << 23));
    a_q28[1] = mul_ww(r_q22, r_q22);
}

int32_t adaptive_high_pass(const HighPassInput& in, HighPassState& state, int16_t* out) {
    const int32_t cutoff_hz = update_highpass_cutoff(state.hp_smooth1_q15, state.hp_smooth2_q15, in.info);
    std::array<int32_t, 3> b_q28{};
    std::array<int32_t, 2> a_q28{};
    highpass_coefficients(cutoff_hz, in.info.internal_rate_khz, b_q28, a_q28);
    biquad_filter_q28(in.frame, b_q28.data(), a_q28.data(), state.hp_state.data(), out, in.frame_length);
    return cutoff_hz;
}

}  // namespace brindle
