#include "codec/decoder/synthesis.h"

#include <array>
#include <cstddef>

#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/prediction_error_filter.h"

namespace brindle {

namespace {

constexpr int32_t LPC_MEMORY = 16;  // short-term memory kept between subframes
constexpr int32_t UNITY_Q16 = 65536;
constexpr int32_t MAX_INVERSE_GAIN_Q16 = 32767;
constexpr int16_t TRANSITION_TAP_Q14 = 4096;  // 0.25 at the lag itself

// Quantization offset (Q10) by signal type (voiced, unvoiced) and offset type.
constexpr int32_t quantization_offset_q10[2][2] = {{32, 100}, {100, 256}};

// Steps 9 and 10 of a subframe: short-term prediction (Q10, predictor a in
// Q12 on the Q14 memory) added to the residual, the memory behind it and the
// gain-scaled output. ORDER is 10 or 16, so the sums unroll fully. The
// products are summed modulo 2^32, so their order does not matter: the taps
// on older values are summed first and the newest value, kept in a register,
// comes last, which keeps the sample-to-sample dependency short.
template <int32_t ORDER>
void short_term_subframe(int32_t* mem, const int32_t* res, const int16_t* a, int32_t gain_q16, int16_t* out,
                         int32_t n_sub) {
    // A local copy of the predictor: `out` could alias `a`, which would make
    // the compiler reload every coefficient after each output sample.
    int16_t c[static_cast<std::size_t>(ORDER)];
    for (int32_t i = 0; i < ORDER; ++i) c[i] = a[i];
    int32_t newest = mem[LPC_MEMORY - 1];
    for (int32_t n = 0; n < n_sub; ++n) {
        const int32_t* m = mem + n;
        int32_t p = mul_wb(m[14], c[1]);
        for (int32_t i = 2; i < ORDER; ++i) p = mla_wb(p, m[15 - i], c[i]);
        p = mla_wb(p, newest, c[0]);
        const int32_t v = add_wrap(res[n], p);
        newest = lshift_wrap(v, 4);
        mem[LPC_MEMORY + n] = newest;
        out[n] = sat16(round_shift(mul_ww(v, gain_q16), 10));
    }
}

}  // namespace

void synthesize_frame(DecoderState& st, DecoderFrameControl& ctrl, int16_t* output, const int32_t* pulses) {
    const int32_t n_frame = st.frame_length;
    const int32_t n_sub = st.subframe_length;
    const int32_t order = st.lpc_order;

    // 1. Excitation: pulses plus the quantization offset, with pseudo-random signs.
    const int32_t offset_q10 = quantization_offset_q10[ctrl.signal_type != SIGNAL_TYPE_VOICED ? 1 : 0]
                                                      [ctrl.quant_offset_type != 0 ? 1 : 0];
    int32_t seed = ctrl.seed;
    for (int32_t n = 0; n < n_frame; ++n) {
        seed = rand_next(seed);
        int32_t e = add_wrap(mul_wrap(pulses[n], 1024), offset_q10);
        if (seed < 0) e = neg_wrap(e);
        st.excitation_q10[static_cast<std::size_t>(n)] = e;
        seed = add_wrap(seed, pulses[n]);
    }

    // Re-whitening on subframe 0 always, and on subframe 2 as well when the
    // first half interpolates (it then has its own predictor).
    const int32_t interpolates = ctrl.nlsf_interp_q2 < 4 ? 1 : 0;
    const int32_t rewhiten_mask = 3 - 2 * interpolates;

    int32_t* ltp = st.ltp_state_q16.data();
    int32_t* mem = st.lpc_state_q14.data();
    int32_t j = n_frame;  // next long-term state entry to write

    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = static_cast<std::size_t>(k);
        const int16_t* a = ctrl.pred_coef_q12[sk >> 1].data();
        const int16_t* b = ctrl.ltp_coef_q14.data() + k * LTP_TAPS;
        const int32_t gain_q16 = ctrl.gains_q16[sk];
        bool voiced = ctrl.signal_type == SIGNAL_TYPE_VOICED;

        // 2-3. Inverse gain and the change of scale from the previous subframe.
        const int32_t inv_gain_q16 = min32(reciprocal_q(max32(gain_q16, 1), 32), MAX_INVERSE_GAIN_Q16);
        const int32_t adj_q16 = inv_gain_q16 == st.last_inverse_gain_q16
                                    ? UNITY_Q16
                                    : divide_q(inv_gain_q16, st.last_inverse_gain_q16, 16);

        // 4. First unvoiced frame after a concealed voiced one: a single quarter
        // tap at the previous lag in the first half.
        std::array<int16_t, LTP_TAPS> transition_taps{};
        if (st.loss_count != 0 && st.prev_signal_type == SIGNAL_TYPE_VOICED && !voiced && k < 2) {
            transition_taps[2] = TRANSITION_TAP_Q14;
            b = transition_taps.data();
            voiced = true;
            ctrl.pitch_lags[sk] = st.prev_lag;
        }

        // Every lag the bitstream can code lies within 2 .. n_frame - 2; the
        // limit only guards lags inherited from concealment (which may be
        // about one sample), so the long-term prediction never reads beyond
        // the sample being produced or outside the state.
        const int32_t lag = limit_between(ctrl.pitch_lags[sk], 2, n_frame - 2);

        // 5. Long-term state of this subframe, normalised by its inverse gain.
        if (voiced) {
            if ((k & rewhiten_mask) == 0) {
                // A damaged stream can code a lag so long that the filter would
                // start before the output history (12 kHz only); it then starts
                // at the history's first entry, which equals taking the samples
                // before it as silence.
                // Only the last lag + 2 outputs are used; the filter runs from a
                // zero state at `start`, which the tail form reproduces without
                // producing the warm-up outputs.
                const int32_t start = max32(n_frame - order - lag - 2, 0);
                const int32_t first_used = n_frame - lag - 2;
                alignas(4) std::array<int16_t, MAX_FRAME_LENGTH> whitened;
                prediction_error_acc_tail(st.out_history.data() + start + k * n_sub, a, whitened.data() + start,
                                          first_used - start, n_frame - start, order);
                int32_t g32 = lshift_wrap(inv_gain_q16, 16);
                if (k == 0) g32 = lshift_wrap(mul_wb(g32, ctrl.ltp_scale_q14), 2);
                for (int32_t i = 0; i <= lag + 1; ++i) {
                    ltp[j - 1 - i] = mul_wb(g32, whitened[static_cast<std::size_t>(n_frame - 1 - i)]);
                }
            } else if (adj_q16 != UNITY_Q16) {
                for (int32_t i = 0; i <= lag + 1; ++i) ltp[j - 1 - i] = mul_ww(adj_q16, ltp[j - 1 - i]);
            }
        }

        // 6-7. The short-term memory follows the new gain.
        if (adj_q16 != UNITY_Q16) {
            for (int32_t i = 0; i < LPC_MEMORY; ++i) mem[i] = mul_ww(adj_q16, mem[i]);
        }
        st.last_inverse_gain_q16 = inv_gain_q16;

        // 8. Long-term prediction: taps b[0..4] on the samples lag - 2 .. lag + 2 back.
        int32_t* exc = st.excitation_q10.data() + k * n_sub;
        int32_t* res = st.residual_q10.data() + k * n_sub;
        if (voiced) {
            for (int32_t n = 0; n < n_sub; ++n) {
                const int32_t* past = ltp + (j - lag + 2);
                int32_t p = mul_wb(past[0], b[0]);
                p = mla_wb(p, past[-1], b[1]);
                p = mla_wb(p, past[-2], b[2]);
                p = mla_wb(p, past[-3], b[3]);
                p = mla_wb(p, past[-4], b[4]);
                const int32_t r = add_wrap(exc[n], round_shift(p, 4));
                res[n] = r;
                ltp[j] = lshift_wrap(r, 6);
                ++j;
            }
        } else {
            for (int32_t n = 0; n < n_sub; ++n) res[n] = exc[n];
        }

        // 9-10. Short-term prediction and scaling by the gain.
        int16_t* out = st.out_history.data() + n_frame + k * n_sub;
        if (order == 10) {
            short_term_subframe<10>(mem, res, a, gain_q16, out, n_sub);
        } else {
            short_term_subframe<16>(mem, res, a, gain_q16, out, n_sub);
        }

        // 11. Keep the last 16 values for the next subframe.
        for (int32_t i = 0; i < LPC_MEMORY; ++i) mem[i] = mem[n_sub + i];
    }

    for (int32_t n = 0; n < n_frame; ++n) output[n] = st.out_history[static_cast<std::size_t>(n_frame + n)];
}

void short_term_synthesis_general(const int16_t* input, const int16_t* a_q12, int32_t* state_q14,
                                  int16_t* output, int32_t length, int32_t order) {
    for (int32_t n = 0; n < length; ++n) {
        int32_t p = 0;
        for (int32_t i = 0; i < order; ++i) p = mla_wb(p, state_q14[order - 1 - i], a_q12[i]);
        const int32_t y = add_sat32(p, input[n] * 1024);
        output[n] = sat16(round_shift(y, 10));
        for (int32_t i = 0; i < order - 1; ++i) state_q14[i] = state_q14[i + 1];
        state_q14[order - 1] = lshift_sat32(y, 4);
    }
}

void short_term_synthesis_order16(const int16_t* input, const int16_t* a_q12, int32_t* state_q14,
                                  int16_t* output, int32_t length) {
    // Past values in a sliding window: s[n + 15] is the newest before sample n.
    constexpr int32_t ORDER = 16;
    constexpr int32_t BLOCK = 128;
    std::array<int32_t, ORDER + BLOCK> s;
    for (int32_t i = 0; i < ORDER; ++i) s[static_cast<std::size_t>(i)] = state_q14[i];
    int32_t done = 0;
    while (done < length) {
        const int32_t count = min32(length - done, BLOCK);
        int32_t* m = s.data();
        for (int32_t n = 0; n < count; ++n) {
            const int32_t* w = m + n;
            int32_t p = mul_wb(w[15], a_q12[0]);
            p = mla_wb(p, w[14], a_q12[1]);
            p = mla_wb(p, w[13], a_q12[2]);
            p = mla_wb(p, w[12], a_q12[3]);
            p = mla_wb(p, w[11], a_q12[4]);
            p = mla_wb(p, w[10], a_q12[5]);
            p = mla_wb(p, w[9], a_q12[6]);
            p = mla_wb(p, w[8], a_q12[7]);
            p = mla_wb(p, w[7], a_q12[8]);
            p = mla_wb(p, w[6], a_q12[9]);
            p = mla_wb(p, w[5], a_q12[10]);
            p = mla_wb(p, w[4], a_q12[11]);
            p = mla_wb(p, w[3], a_q12[12]);
            p = mla_wb(p, w[2], a_q12[13]);
            p = mla_wb(p, w[1], a_q12[14]);
            p = mla_wb(p, w[0], a_q12[15]);
            const int32_t y = add_sat32(p, input[done + n] * 1024);
            output[done + n] = sat16(round_shift(y, 10));
            m[ORDER + n] = lshift_sat32(y, 4);
        }
        for (int32_t i = 0; i < ORDER; ++i) m[i] = m[count + i];
        done += count;
    }
    for (int32_t i = 0; i < ORDER; ++i) state_q14[i] = s[static_cast<std::size_t>(i)];
}

void short_term_synthesis(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                          int32_t length, int32_t order) {
    if (order == 16) {
        short_term_synthesis_order16(input, a_q12, state_q14, output, length);
    } else {
        short_term_synthesis_general(input, a_q12, state_q14, output, length, order);
    }
}

}  // namespace brindle
