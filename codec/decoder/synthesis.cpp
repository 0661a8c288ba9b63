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
#include "codec/reconstruction/long_term_synthesis.h"
#include "codec/reconstruction/rewhitening.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace brindle {

namespace {

constexpr int16_t TRANSITION_TAP_Q14 = 4096;  // 0.25 at the lag itself

// The long-term predictor of one subframe as synthesis runs it.
struct SubframeLtp {
    const int16_t* b_q14;  // five taps
    bool voiced;
    int32_t lag;  // within 2 .. frame_length - 2
};

// The subframe's coded taps, or on the first unvoiced frame after a concealed
// voiced one a single quarter tap at the previous lag in the first half
// (whose lag is written into the control).
SubframeLtp subframe_ltp(const DecoderState& st, DecoderFrameControl& ctrl, int32_t k,
                         std::array<int16_t, LTP_TAPS>& transition_taps) {
    SubframeLtp ltp{ctrl.ltp_coef_q14.data() + k * LTP_TAPS, ctrl.signal_type == SIGNAL_TYPE_VOICED, 0};
    if (st.loss_count != 0 && st.prev_signal_type == SIGNAL_TYPE_VOICED && !ltp.voiced && k < 2) {
        transition_taps.fill(0);
        transition_taps[2] = TRANSITION_TAP_Q14;
        ltp.b_q14 = transition_taps.data();
        ltp.voiced = true;
        ctrl.pitch_lags[ix(k)] = st.prev_lag;
    }
    // Every lag the bitstream can code lies within 2 .. n_frame - 2; the
    // limit only guards lags inherited from concealment (which may be about
    // one sample), so the long-term prediction never reads beyond the sample
    // being produced or outside the state.
    ltp.lag = limit_between(ctrl.pitch_lags[ix(k)], 2, st.frame_length - 2);
    return ltp;
}

// Rebuilds the lag + 2 long-term history entries before `history_end` from
// the re-whitened past output of subframe k. A damaged stream can code a lag
// so long that the filter would start before the output history (12 kHz
// only); it then starts at the history's first entry, which equals taking
// the samples before it as silence. Only the last lag + 2 outputs are used;
// the filter runs from a zero state at `start`, which the tail form
// reproduces without producing the warm-up outputs.
void rewhiten_history(const DecoderState& st, const int16_t* a_q12, int32_t k, int32_t lag, int32_t scale,
                      int32_t* history_end) {
    const int32_t n_frame = st.frame_length;
    const int32_t start = max32(n_frame - st.lpc_order - lag - 2, 0);
    const int32_t first_used = n_frame - lag - 2;
    std::array<int16_t, MAX_FRAME_LENGTH> whitened;
    prediction_error_acc_tail(st.out_history.data() + start + k * st.subframe_length, a_q12, whitened.data() + start,
                              first_used - start, n_frame - start, st.lpc_order);
    rewhitened_to_history(whitened.data() + n_frame, scale, history_end, lag + 2);
}

// Long-term prediction of one subframe on top of its excitation: taps b[0..4]
// on the samples lag - 2 .. lag + 2 back; the result also extends the history.
void long_term_synthesis(const SubframeLtp& ltp, const int32_t* exc, int32_t* res, int32_t* history, int32_t& j,
                         int32_t n_sub) {
    if (!ltp.voiced) {
        for (int32_t n = 0; n < n_sub; ++n) res[n] = exc[n];
        return;
    }
    long_term_synthesis_subframe(exc, ltp.b_q14, ltp.lag, res, history, j, n_sub);
    j += n_sub;
}

}  // namespace

void synthesize_frame(DecoderState& st, DecoderFrameControl& ctrl, int16_t* output, const int32_t* pulses) {
    expects(st.lpc_order == 10 || st.lpc_order == 16, "synthesize_frame: LPC order 10 or 16");
    expects(st.frame_length == SUBFRAMES_PER_FRAME * st.subframe_length && st.frame_length <= MAX_FRAME_LENGTH,
            "synthesize_frame: four subframes within the largest frame");
    const int32_t n_frame = st.frame_length;
    const int32_t n_sub = st.subframe_length;

    excitation_from_pulses(pulses, n_frame, quantization_offset_q10(ctrl.signal_type, ctrl.quant_offset_type),
                           ctrl.seed, st.excitation_q10.data());

    int32_t* history = st.ltp_state_q16.data();
    int32_t* mem = st.lpc_state_q14.data();
    int32_t j = n_frame;  // next long-term history entry to write
    std::array<int16_t, LTP_TAPS> transition_taps{};
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const int16_t* a = ctrl.pred_coef_q12[ix(k >> 1)].data();
        const int32_t gain_q16 = ctrl.gains_q16[ix(k)];
        const SubframeLtp ltp = subframe_ltp(st, ctrl, k, transition_taps);

        // Every memory follows the subframe's gain: the long-term history is
        // rebuilt from the output where the schedule re-whitens, rescaled
        // otherwise, and the short-term memory is rescaled.
        const int32_t inv_gain_q16 = inverse_gain_q16(gain_q16);
        const int32_t adj_q16 = gain_change_q16(inv_gain_q16, st.last_inverse_gain_q16);
        if (ltp.voiced) {
            if (rewhitens_subframe(k, ctrl.nlsf_interp_q2)) {
                rewhiten_history(st, a, k, ltp.lag, rewhitened_history_scale(inv_gain_q16, k, ctrl.ltp_scale_q14),
                                 history + j);
            } else if (adj_q16 != UNITY_GAIN_RATIO_Q16) {
                rescale_memory(history + j - ltp.lag - 2, ltp.lag + 2, adj_q16);
            }
        }
        if (adj_q16 != UNITY_GAIN_RATIO_Q16) rescale_memory(mem, SHORT_TERM_MEMORY, adj_q16);
        st.last_inverse_gain_q16 = inv_gain_q16;

        int32_t* res = st.residual_q10.data() + k * n_sub;
        long_term_synthesis(ltp, st.excitation_q10.data() + k * n_sub, res, history, j, n_sub);
        short_term_synthesis_subframe(mem, res, a, gain_q16, st.out_history.data() + n_frame + k * n_sub, n_sub,
                                      st.lpc_order);
        // Keep the newest values for the next subframe.
        for (int32_t i = 0; i < SHORT_TERM_MEMORY; ++i) mem[i] = mem[n_sub + i];
    }

    for (int32_t n = 0; n < n_frame; ++n) output[n] = st.out_history[ix(n_frame + n)];
}

}  // namespace brindle
