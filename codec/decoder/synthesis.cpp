#include "codec/decoder/synthesis.h"

#include <array>
#include <cstddef>

#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/gain_normalisation.h"
#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/rewhitening.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace brindle {

namespace {

constexpr int16_t TRANSITION_TAP_Q14 = 4096;  // 0.25 at the lag itself

}  // namespace

void synthesize_frame(DecoderState& st, DecoderFrameControl& ctrl, int16_t* output, const int32_t* pulses) {
    expects(st.lpc_order == 10 || st.lpc_order == 16, "synthesize_frame: LPC order 10 or 16");
    expects(st.frame_length == SUBFRAMES_PER_FRAME * st.subframe_length && st.frame_length <= MAX_FRAME_LENGTH,
            "synthesize_frame: four subframes within the largest frame");
    const int32_t n_frame = st.frame_length;
    const int32_t n_sub = st.subframe_length;
    const int32_t order = st.lpc_order;

    excitation_from_pulses(pulses, n_frame, quantization_offset_q10(ctrl.signal_type, ctrl.quant_offset_type),
                           ctrl.seed, st.excitation_q10.data());

    int32_t* ltp = st.ltp_state_q16.data();
    int32_t* mem = st.lpc_state_q14.data();
    int32_t j = n_frame;  // next long-term state entry to write

    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int16_t* a = ctrl.pred_coef_q12[sk >> 1].data();
        const int16_t* b = ctrl.ltp_coef_q14.data() + k * LTP_TAPS;
        const int32_t gain_q16 = ctrl.gains_q16[sk];
        bool voiced = ctrl.signal_type == SIGNAL_TYPE_VOICED;

        const int32_t inv_gain_q16 = inverse_gain_q16(gain_q16);
        const int32_t adj_q16 = gain_change_q16(inv_gain_q16, st.last_inverse_gain_q16);

        // First unvoiced frame after a concealed voiced one: a single quarter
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

        // Long-term state of this subframe, normalised by its inverse gain.
        if (voiced) {
            if (rewhitens_subframe(k, ctrl.nlsf_interp_q2)) {
                // A damaged stream can code a lag so long that the filter would
                // start before the output history (12 kHz only); it then starts
                // at the history's first entry, which equals taking the samples
                // before it as silence.
                // Only the last lag + 2 outputs are used; the filter runs from a
                // zero state at `start`, which the tail form reproduces without
                // producing the warm-up outputs.
                const int32_t start = max32(n_frame - order - lag - 2, 0);
                const int32_t first_used = n_frame - lag - 2;
                std::array<int16_t, MAX_FRAME_LENGTH> whitened;
                prediction_error_acc_tail(st.out_history.data() + start + k * n_sub, a, whitened.data() + start,
                                          first_used - start, n_frame - start, order);
                rewhitened_to_history(whitened.data() + n_frame,
                                      rewhitened_history_scale(inv_gain_q16, k, ctrl.ltp_scale_q14), ltp + j,
                                      lag + 2);
            } else if (adj_q16 != UNITY_GAIN_RATIO_Q16) {
                rescale_memory(ltp + j - lag - 2, lag + 2, adj_q16);
            }
        }

        // The short-term memory follows the new gain.
        if (adj_q16 != UNITY_GAIN_RATIO_Q16) rescale_memory(mem, SHORT_TERM_MEMORY, adj_q16);
        st.last_inverse_gain_q16 = inv_gain_q16;

        // Long-term prediction: taps b[0..4] on the samples lag - 2 .. lag + 2 back.
        int32_t* exc = st.excitation_q10.data() + k * n_sub;
        int32_t* res = st.residual_q10.data() + k * n_sub;
        if (voiced) {
            for (int32_t n = 0; n < n_sub; ++n) {
                const int32_t r = add_wrap(exc[n], round_shift(ltp_prediction_q14(ltp + (j - lag + 2), b), 4));
                res[n] = r;
                ltp[j] = lshift_wrap(r, 6);
                ++j;
            }
        } else {
            for (int32_t n = 0; n < n_sub; ++n) res[n] = exc[n];
        }

        short_term_synthesis_subframe(mem, res, a, gain_q16, st.out_history.data() + n_frame + k * n_sub, n_sub,
                                      order);

        // Keep the newest values for the next subframe.
        for (int32_t i = 0; i < SHORT_TERM_MEMORY; ++i) mem[i] = mem[n_sub + i];
    }

    for (int32_t n = 0; n < n_frame; ++n) output[n] = st.out_history[ix(n_frame + n)];
}

}  // namespace brindle
