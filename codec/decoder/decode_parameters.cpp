/*
 * Reads a frame's symbols and rebuilds its parameters in alternation, because later reads depend
 * on earlier results: the rate fixes the order and codebooks, and the signal type selects the NLSF
 * path. Each read advances the shared range decoder, so the calls must keep their order. Gain
 * index, type/offset and NLSF vector carry over between frames in the decoder state.
 */
#include "codec/decoder/decode_parameters.h"

#include <array>
#include <cstddef>

#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/entropy/nlsf_path_decode.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"

namespace brindle {

namespace {

constexpr int32_t AFTER_LOSS_CHIRP_Q16 = 63570;  // ~0.97
constexpr int32_t NO_INTERPOLATION_Q2 = 4;

}  // namespace

// At 16 kHz, lag_index 50 gives a base of 50 + 32 = 82 samples, which each subframe shifts by its
// own contour offset.
void decode_pitch_lags(int32_t rate_khz, DecoderFrameControl& ctrl, int32_t lag_index, int32_t contour_index) {
    const int32_t base = lag_index + 2 * rate_khz;
    const auto c = ix(contour_index);
    for (std::size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const int32_t offset = rate_khz == 8 ? narrow_contour_offsets[k][c] : wide_contour_offsets[k][c];
        ctrl.pitch_lags[k] = base + offset;
    }
}

void decode_frame_parameters(DecoderState& st, DecoderFrameControl& ctrl, int32_t* pulses) {
    RangeCoderState& rc = st.range_dec;
    const int32_t first_frame = st.frames_decoded == 0 ? 1 : 0;

    // Symbol 1: the internal rate, on the first frame of a packet.
    if (first_frame != 0) {
        int32_t rate_khz = 0;
        if (!decode_internal_rate(rc, rate_khz)) return;
        // Must come before the order, codebooks and frame length are used below. A real switch
        // also resets the previous gain index and NLSF vector and sets first_after_reset.
        decoder_set_rate(st, rate_khz);
    }
    const int32_t order = st.lpc_order;

    FrameIndices idx;
    // Symbols 2..6: type/offset and the gains.
    decode_type_offset(rc, idx, first_frame, st.prev_type_offset);
    decode_gain_indices(rc, idx, first_frame);
    dequantize_gains(idx.gain_indices, ctrl.gains_q16, st.prev_gain_index, first_frame != 0 ? 0 : 1);

    // Symbol 7: the NLSF path of the frame's signal type.
    const NlsfCodebook& codebook = *st.nlsf_codebooks[idx.signal_type == SIGNAL_TYPE_VOICED ? 0 : 1];
    decode_nlsf_indices(rc, idx, codebook);
    std::array<int32_t, MAX_LPC_ORDER> nlsf{};
    decode_nlsf_path(nlsf.data(), codebook, idx.nlsf_indices.data(), order);

    // Symbol 8: interpolation; never from the zero vector left by a reset.
    decode_nlsf_interp(rc, idx);
    // The symbol is read even when its value is overridden; skipping it would put all later
    // symbols out of step.
    ctrl.nlsf_interp_q2 = st.first_after_reset != 0 ? NO_INTERPOLATION_Q2 : idx.nlsf_interp_q2;

    // Predictors: set 1 from this frame's NLSFs, set 0 interpolated from the
    // previous frame's or the same.
    ctrl.pred_coef_q12 = {};
    nlsf_to_lpc_stable(nlsf.data(), ctrl.pred_coef_q12[1].data(), order);
    if (ctrl.nlsf_interp_q2 < NO_INTERPOLATION_Q2) {
        std::array<int32_t, MAX_LPC_ORDER> mixed{};
        interpolate_nlsf(mixed.data(), st.prev_nlsf_q15.data(), nlsf.data(), ctrl.nlsf_interp_q2, order);
        nlsf_to_lpc_stable(mixed.data(), ctrl.pred_coef_q12[0].data(), order);
    } else {
        ctrl.pred_coef_q12[0] = ctrl.pred_coef_q12[1];
    }
    // Stored only now because the interpolation above needs the old vector. The bandwidth
    // expansion below changes just the coefficients, so the next frame interpolates from the
    // unexpanded NLSFs.
    for (int32_t i = 0; i < order; ++i) st.prev_nlsf_q15[ix(i)] = nlsf[ix(i)];
    // loss_count still counts the losses before this frame, as the caller clears it after
    // synthesis. The chirp shrinks higher coefficients more: the first by 0.97, the sixteenth by
    // about 0.97^16 = 0.61.
    if (st.loss_count != 0) {
        bandwidth_expand(ctrl.pred_coef_q12[0].data(), order, AFTER_LOSS_CHIRP_Q16);
        bandwidth_expand(ctrl.pred_coef_q12[1].data(), order, AFTER_LOSS_CHIRP_Q16);
    }

    // Symbols 9..16: pitch and LTP of a voiced frame.
    decode_voiced_indices(rc, idx, st.internal_rate_khz);
    if (idx.signal_type == SIGNAL_TYPE_VOICED) {
        decode_pitch_lags(st.internal_rate_khz, ctrl, idx.lag_index, idx.contour_index);
        const int16_t* rows = ltp_codebooks[ix(idx.periodicity_index)];
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            // The codebook is a flat array of five-tap rows: index 3 starts at element 15, and for
            // subframe 2 its taps land in slots 10 to 14.
            const int16_t* row = rows + idx.ltp_indices[ix(k)] * LTP_TAPS;
            for (int32_t m = 0; m < LTP_TAPS; ++m) ctrl.ltp_coef_q14[ix(k * LTP_TAPS + m)] = row[m];
        }
        ctrl.ltp_scale_q14 = ltp_scale_q14_table[ix(idx.ltp_scale_index)];
        ctrl.periodicity_index = idx.periodicity_index;
    } else {
        // Zero lags matter beyond this frame: the caller saves the last one as prev_lag.
        ctrl.pitch_lags = {};
        ctrl.ltp_coef_q14 = {};
        ctrl.ltp_scale_q14 = 0;
        ctrl.periodicity_index = 0;
    }

    // Symbols 17..20.
    decode_seed(rc, idx);
    ctrl.seed = idx.seed;
    decode_excitation_pulses(rc, idx, pulses, st.frame_length);
    ctrl.rate_level = idx.rate_level;
    ctrl.quant_offset_type = idx.quant_offset_type;
    ctrl.signal_type = idx.signal_type;
    // These go into the state, not ctrl, since packet bookkeeping uses them after the frame:
    // another frame is expected only if the terminator says so and bytes_left, set below, is
    // positive.
    decode_frame_flags(rc, st.vad_flag, st.terminator);

    // End of frame: bytes after the range-coded part, overrun and tail checks.
    st.bytes_left = finish_frame_decoding(rc);
}

}  // namespace brindle
