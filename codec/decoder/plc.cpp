#include "codec/decoder/plc.h"

#include <algorithm>
#include <array>

#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace brindle {

namespace {

constexpr int32_t PLC_BANDWIDTH_EXPANSION_Q16 = 64880;  // ~0.99 per concealed frame
// Per-subframe attenuation: [0] on the first lost frame, [1] afterwards.
constexpr std::array<int32_t, 2> PLC_PERIODIC_ATTENUATION_Q15 = {32440, 31130};
constexpr std::array<int32_t, 2> PLC_NOISE_ATTENUATION_VOICED_Q15 = {31130, 26214};
constexpr std::array<int32_t, 2> PLC_NOISE_ATTENUATION_UNVOICED_Q15 = {32440, 29491};
constexpr int32_t PLC_NOISE_FLOOR_VOICED_Q14 = 3277;  // least noise share after a voiced frame
constexpr int32_t PLC_NOISE_BUFFER = 128;
constexpr int32_t PLC_PITCH_DRIFT_Q16 = 655;       // ~1% lag growth per subframe
constexpr int32_t PLC_MAX_LAG_Q8_PER_KHZ = 4608;   // 18 ms
constexpr int32_t PLC_LTP_GAIN_LOW_Q14 = 11469;    // 0.7
constexpr int32_t PLC_LTP_GAIN_HIGH_Q14 = 15565;   // 0.95
constexpr int32_t PLC_INV_GAIN_MIN_Q30 = 1 << 22;  // 1/256
constexpr int32_t PLC_INV_GAIN_MAX_Q30 = 1 << 27;  // 1/8
constexpr int32_t PLC_MIDDLE_TAP = LTP_TAPS / 2;

constexpr int32_t max_lag_q8(const DecoderState& state) { return PLC_MAX_LAG_Q8_PER_KHZ * state.internal_rate_khz; }

constexpr int16_t to16(int32_t x) { return static_cast<int16_t>(x); }

}  // namespace

void concealment_reset(DecoderState& state) {
    // Kept in the Q8 field unconverted: a lag below one sample, with all taps
    // zero until a voiced frame has set both.
    state.plc.lag_q8 = state.frame_length / 2;
}

void concealment_update(DecoderState& state, const DecoderFrameControl& control) {
    PlcState& plc = state.plc;
    const int32_t s_len = state.subframe_length;
    state.prev_signal_type = control.signal_type;

    if (control.signal_type == SIGNAL_TYPE_VOICED) {
        // Search back over at least one pitch period for the subframe with the
        // strongest long-term prediction; its lag becomes the concealment lag.
        int32_t g = 0;
        for (int32_t j = 0; j < SUBFRAMES_PER_FRAME && j * s_len < control.pitch_lags[3]; ++j) {
            const int32_t k = SUBFRAMES_PER_FRAME - 1 - j;
            int32_t s = 0;
            for (int32_t m = 0; m < LTP_TAPS; ++m) s += control.ltp_coef_q14[ix(k * LTP_TAPS + m)];
            if (s > g) {
                g = s;
                plc.lag_q8 = lshift_wrap(control.pitch_lags[ix(k)], 8);
            }
        }
        plc.ltp_taps_q14.fill(0);
        plc.ltp_taps_q14[PLC_MIDDLE_TAP] = to16(g);

        // Pull the single tap's gain into 0.7 .. 0.95.
        if (g < PLC_LTP_GAIN_LOW_Q14) {
            const int32_t c = low_half((PLC_LTP_GAIN_LOW_Q14 << 10) / max32(g, 1));
            for (int16_t& tap : plc.ltp_taps_q14) tap = to16(mul_bb(tap, c) >> 10);
        } else if (g > PLC_LTP_GAIN_HIGH_Q14) {
            const int32_t c = (PLC_LTP_GAIN_HIGH_Q14 << 14) / g;
            for (int16_t& tap : plc.ltp_taps_q14) tap = to16(mul_bb(tap, c) >> 14);
        }
    } else {
        plc.lag_q8 = max_lag_q8(state);
        plc.ltp_taps_q14.fill(0);
    }

    const int32_t d = state.lpc_order;
    std::copy_n(control.pred_coef_q12[1].begin(), d, plc.lpc_q12.begin());
    plc.last_ltp_scale_q14 = to16(control.ltp_scale_q14);
    plc.last_gains_q16 = control.gains_q16;
}

namespace {

// Start of the noise source in the excitation: the 128 samples that end with
// the quieter of the last two subframes of the last good frame.
int32_t noise_source_start(const DecoderState& state) {
    const PlcState& plc = state.plc;
    const int32_t s_len = state.subframe_length;
    std::array<int16_t, 2 * MAX_SUBFRAME_LENGTH> scaled{};
    for (int32_t k = 0; k < 2; ++k) {
        for (int32_t n = 0; n < s_len; ++n) {
            const int32_t idx = (2 + k) * s_len + n;
            scaled[ix(k * s_len + n)] =
                to16(mul_ww(state.excitation_q10[ix(idx)], plc.last_gains_q16[ix(2 + k)]) >> 10);
        }
    }
    const EnergyShift e1 = sum_of_squares_shift(scaled.data(), s_len, 0);
    const EnergyShift e2 = sum_of_squares_shift(scaled.data() + s_len, s_len, s_len);
    return (e1.energy >> e2.shift) < (e2.energy >> e1.shift) ? max32(0, 3 * s_len - PLC_NOISE_BUFFER)
                                                             : max32(0, state.frame_length - PLC_NOISE_BUFFER);
}

// Per-subframe fades of the periodic part (Q15) and of the noise (Q15), and
// the noise gain (Q14) the concealed frame starts from.
struct ConcealmentGains {
    int32_t periodic_fade_q15;
    int32_t noise_fade_q15;
    int32_t noise_gain_q14;
};
ConcealmentGains concealment_gains(const DecoderState& state) {
    const PlcState& plc = state.plc;
    const int32_t loss_index = min32(state.loss_count, 1);
    const bool prev_voiced = state.prev_signal_type == SIGNAL_TYPE_VOICED;
    ConcealmentGains g{PLC_PERIODIC_ATTENUATION_Q15[ix(loss_index)],
                       prev_voiced ? PLC_NOISE_ATTENUATION_VOICED_Q15[ix(loss_index)]
                                   : PLC_NOISE_ATTENUATION_UNVOICED_Q15[ix(loss_index)],
                       plc.noise_scale_q14};
    if (state.loss_count != 0) return g;
    g.noise_gain_q14 = 1 << 14;
    if (prev_voiced) {
        int32_t tap_sum = 0;
        for (const int16_t tap : plc.ltp_taps_q14) tap_sum += tap;
        const int32_t m = max32(to16((1 << 14) - tap_sum), PLC_NOISE_FLOOR_VOICED_Q14);
        g.noise_gain_q14 = mul_bb(plc.last_ltp_scale_q14, m) >> 14;
    } else {
        // A strongly predictive envelope gets less noise.
        int32_t v = 0;
        inverse_prediction_gain(&v, plc.lpc_q12.data(), state.lpc_order);
        v = limit_between(v, PLC_INV_GAIN_MIN_Q30, PLC_INV_GAIN_MAX_Q30);
        g.noise_fade_q15 = mul_wb(v * 8, g.noise_fade_q15) >> 14;
    }
    return g;
}

// Long-term synthesis of the concealed residual from the noise source and the
// fading taps, the lag drifting upwards subframe by subframe. Returns the
// lag of the last subframe.
int32_t conceal_residual(DecoderState& state, const int32_t* noise, ConcealmentGains& g) {
    PlcState& plc = state.plc;
    const int32_t n_len = state.frame_length;
    const int32_t s_len = state.subframe_length;
    int32_t* ltp_state = state.ltp_state_q16.data();
    int32_t seed = plc.noise_seed;
    int32_t lag = round_shift(plc.lag_q8, 8);
    const int32_t lag_ceiling = max_lag_q8(state);
    int32_t j = n_len;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        // A lag below 2 only occurs while every tap is zero (it comes from
        // concealment_reset), so the values read do not matter; reading at
        // lag 2 or more keeps every read at or before the sample being
        // produced, inside the state. The upper limit is never reached by a
        // decodable lag and only guards the start of the buffer.
        const int32_t read_lag = limit_between(lag, 2, n_len - 2);
        for (int32_t n = 0; n < s_len; ++n) {
            seed = rand_next(seed);
            const int32_t i = (seed >> 25) & (PLC_NOISE_BUFFER - 1);
            const int32_t p = ltp_prediction_q14(ltp_state + (j - read_lag + 2), plc.ltp_taps_q14.data());
            const int32_t x = add_wrap(lshift_wrap(mul_wb(noise[i], g.noise_gain_q14), 2), round_shift(p, 4));
            ltp_state[j] = lshift_wrap(x, 6);
            state.residual_q10[ix(k * s_len + n)] = x;
            ++j;
        }
        for (int16_t& tap : plc.ltp_taps_q14) tap = to16(mul_bb(tap, g.periodic_fade_q15) >> 15);
        g.noise_gain_q14 = to16(mul_bb(g.noise_gain_q14, g.noise_fade_q15) >> 15);
        plc.lag_q8 = min32(mla_wb(plc.lag_q8, plc.lag_q8, PLC_PITCH_DRIFT_Q16), lag_ceiling);
        lag = round_shift(plc.lag_q8, 8);
    }
    plc.noise_seed = seed;
    return lag;
}

}  // namespace

void concealment_generate(DecoderState& state, DecoderFrameControl& control, int16_t* output) {
    PlcState& plc = state.plc;
    const int32_t n_len = state.frame_length;
    const int32_t s_len = state.subframe_length;

    // The previous frame's long-term state becomes the history.
    int32_t* ltp_state = state.ltp_state_q16.data();
    std::copy_n(ltp_state + n_len, n_len, ltp_state);

    // Widen the predictor's bandwidth; this accumulates over a loss.
    bandwidth_expand(plc.lpc_q12.data(), state.lpc_order, PLC_BANDWIDTH_EXPANSION_Q16);

    const int32_t* noise = state.excitation_q10.data() + noise_source_start(state);
    ConcealmentGains gains = concealment_gains(state);
    const int32_t lag = conceal_residual(state, noise, gains);

    // Short-term synthesis on the decoder's own memory, output at the last
    // good subframe gain.
    int32_t* mem = state.lpc_state_q14.data();
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        short_term_synthesis_subframe(mem, state.residual_q10.data() + k * s_len, plc.lpc_q12.data(),
                                      plc.last_gains_q16[3], output + k * s_len, s_len, state.lpc_order);
        std::copy_n(mem + s_len, SHORT_TERM_MEMORY, mem);
    }

    plc.noise_scale_q14 = to16(gains.noise_gain_q14);
    control.pitch_lags.fill(lag);
}

void concealment_fade_in(DecoderState& state, int16_t* samples, int32_t length) {
    PlcState& plc = state.plc;
    if (state.loss_count != 0) {
        const EnergyShift e = sum_of_squares_shift(samples, length, 0);
        plc.concealed_energy = e.energy;
        plc.concealed_energy_shift = e.shift;
        plc.was_concealed = 1;
        return;
    }
    if (plc.was_concealed == 1) {
        const EnergyShift e = sum_of_squares_shift(samples, length, 0);
        int32_t energy = e.energy;
        // Shift counts are small and even; the limit only keeps a corrupt
        // state from shifting by 32 or more.
        if (e.shift > plc.concealed_energy_shift) {
            plc.concealed_energy >>= min32(e.shift - plc.concealed_energy_shift, 31);
        } else if (e.shift < plc.concealed_energy_shift) {
            energy >>= min32(plc.concealed_energy_shift - e.shift, 31);
        }
        // Only a frame louder than the concealed one is faded in, from
        // sqrt(concealed / current) up to 1.0 at its end.
        if (energy > plc.concealed_energy) {
            // concealed_energy is below 2^30 (sum_of_squares_shift), so z >= 1.
            const int32_t z = max32(clz32(plc.concealed_energy) - 1, 0);
            plc.concealed_energy = lshift_wrap(plc.concealed_energy, z);
            energy >>= max32(24 - z, 0);
            energy = max32(energy, 1);
            // The square-root approximation can land slightly above 1.0 when
            // the two energies are close; a fade-in never amplifies, so the
            // gain is capped at unity (above it, full-scale samples would wrap).
            int32_t gain = min32(sqrt_approx(plc.concealed_energy / energy), 4096);
            const int32_t slope = (4096 - gain) / length;
            for (int32_t n = 0; n < length; ++n) {
                samples[n] = to16((gain * samples[n]) >> 12);
                gain = min32(gain + slope, 4096);
            }
        }
    }
    plc.was_concealed = 0;
}

}  // namespace brindle
