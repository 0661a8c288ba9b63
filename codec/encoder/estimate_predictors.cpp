/*
 * Brings a frame's four subframes to a common level, fits the long-term and short-term predictors
 * on them, and measures what the quantized predictors leave over. The stages meet in one local
 * buffer of four packed blocks, each P samples of history followed by L of subframe. Voiced frames
 * fill it with the residual left by the quantized pitch taps, unvoiced frames with the scaled
 * input alone. The energies come last because they need the quantized short-term coefficients, and
 * they are scaled back by the same gains.
 */
#include "codec/encoder/estimate_predictors.h"

#include <array>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/encoder/lpc_analysis.h"
#include "codec/encoder/ltp_quantizer.h"

namespace brindle {
namespace {

constexpr int32_t MIN_GAIN_CAP = 33554431;  // 2^25 - 1
constexpr int32_t MAX_BLOCK_LENGTH = MAX_LPC_ORDER + MAX_SUBFRAME_LENGTH;

}  // namespace

// The smallest gain maps to about 16384, which mul_wb applies as a factor of 1/4; larger gains
// shrink their subframe further. Gains must be nonzero, as each is a divisor.
SubframeGainNormalization normalize_subframe_gains(const SubframeValues& gains_q16) {
    int32_t min_gain = MIN_GAIN_CAP;
    for (int32_t g : gains_q16) min_gain = min32(min_gain, g);
    SubframeGainNormalization n{};
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        // 363 is the smallest value whose weight survives: 363^2 >> 17 is 1, 362^2 >> 17 is 0. It
        // also bounds local_gain at 65536 / 363 = 180.
        n.inv_gain_q16[sk] = max32(divide_q(min_gain, gains_q16[sk], 14), INV_GAIN_FLOOR);
        n.weight_q15[sk] = mul_wb(n.inv_gain_q16[sk], n.inv_gain_q16[sk]) >> 1;
        n.local_gain[sk] = 65536 / n.inv_gain_q16[sk];
    }
    return n;
}

void ltp_residual_filter(int16_t* prepared, const int16_t* x, const LtpFrameTaps& taps_q14, const SubframeValues& lags,
                         const SubframeValues& inv_gain_q16, int32_t subframe_length, int32_t order) {
    const int32_t L = subframe_length;
    const int32_t block = order + L;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int16_t* in = x + k * L;
        // Centres the taps on the lag: tap 0 reads lag - 2 samples back, tap 2 exactly lag.
        const int16_t* past = in - lags[sk] + 2;  // past[i - j] is the sample for tap j
        const LtpSubframeTaps& b = taps_q14[sk];
        // Input advances by L but output by P + L, so the samples before a subframe are filtered
        // again with that subframe's own lag, taps and gain.
        int16_t* out = prepared + k * block;
        for (int32_t i = 0; i < block; ++i) {
            int32_t est = 0;
            for (int32_t j = 0; j < LTP_TAPS; ++j) est = add_wrap(est, int32_t{b[ix(j)]} * past[i - j]);
            // Clipped before scaling, since a poor prediction can push the difference past 16
            // bits.
            const int32_t r = sat16(sub_wrap(in[i], round_shift(est, 14)));
            out[i] = static_cast<int16_t>(low_half(mul_wb(inv_gain_q16[sk], r)));
        }
    }
}

void residual_energies(SubframeValues& res_energy, SubframeValues& res_energy_q, const int16_t* prepared,
                       const PredictorPair& pred_coef_q12, const SubframeValues& local_gain, int32_t subframe_length,
                       int32_t order) {
    const int32_t L = subframe_length;
    const int32_t block = order + L;
    for (int32_t h = 0; h < 2; ++h) {
        std::array<int16_t, 2 * MAX_BLOCK_LENGTH> residual{};
        std::array<int16_t, PREDICTION_ERROR_MAX_ORDER> filter_state{};
        prediction_error_fir(prepared + 2 * h * block, pred_coef_q12[ix(h)].data(), filter_state.data(),
                             residual.data(), 2 * block, order);
        for (int32_t j = 0; j < 2; ++j) {
            // Skips the first `order` outputs of each block: they start from a zeroed state or
            // reach into the preceding block, which has another scale.
            const EnergyShift es = sum_of_squares_shift(residual.data() + j * block + order, L, j * block + order);
            res_energy[ix(2 * h + j)] = es.energy;
            res_energy_q[ix(2 * h + j)] = -es.shift;
        }
    }
    // Undo the gain normalisation: multiply by local_gain^2, keeping the
    // mantissa normalised.
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int32_t lz1 = clz32(res_energy[sk]) - 1;
        const int32_t lz2 = clz32(local_gain[sk]) - 1;
        const int32_t g = lshift_wrap(local_gain[sk], lz2);
        const int32_t g2 = mul_hi32(g, g);
        res_energy[sk] = mul_hi32(g2, lshift_wrap(res_energy[sk], lz1));
        // The two mul_hi32 calls drop 64 bits. Energy 1000 in Q0 with local_gain 4 gives lz1 = 21,
        // lz2 = 28, mantissa 131072000 in Q13, which is 16000 = 1000 * 4^2.
        res_energy_q[sk] = res_energy_q[sk] + lz1 + 2 * lz2 - 64;
    }
}

void estimate_predictors(const PredictorInput& in, PredictorState& state, EncoderFrameControl& ctrl) {
    const int32_t L = in.config.subframe_length;
    const int32_t P = in.config.prediction_order;
    const int32_t block = P + L;
    FrameIndices& idx = ctrl.indices;

    const SubframeGainNormalization norm = normalize_subframe_gains(ctrl.gains_q16);
    const int16_t* frame = in.frame;

    std::array<int16_t, SUBFRAMES_PER_FRAME * MAX_BLOCK_LENGTH> prepared{};
    if (idx.signal_type == SIGNAL_TYPE_VOICED) {
        LtpFrameMatrices w{};
        SubframeValues corr_rshifts{};
        estimate_ltp(ctrl.ltp_coef_q14, w, ctrl.ltp_coding_gain_q7, in.pitch_residual, ctrl.pitch_lags, norm.weight_q15,
                     L, in.config.frame_length, corr_rshifts);
        quantize_ltp_taps(ctrl.ltp_coef_q14, idx.ltp_indices, idx.periodicity_index, w, in.config.ltp_rate_weight_q8,
                          in.config.ltp_search_fast);
        choose_ltp_scale(in.ltp_scale, state.ltp_gain, ctrl);
        ltp_residual_filter(prepared.data(), frame - P, ctrl.ltp_coef_q14, ctrl.pitch_lags, norm.inv_gain_q16, L, P);
    } else {
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const int16_t* src = frame + k * L - P;
            int16_t* out = prepared.data() + k * block;
            for (int32_t i = 0; i < block; ++i) {
                out[i] = static_cast<int16_t>(low_half(mul_wb(norm.inv_gain_q16[ix(k)], src[i])));
            }
        }
        ctrl.ltp_coef_q14 = {};
        ctrl.ltp_coding_gain_q7 = 0;
    }

    std::array<int32_t, MAX_LPC_ORDER> nlsf_q15{};
    // After a reset there is no valid previous NLSF vector to interpolate from.
    const int32_t interpolate = in.config.nlsf_interpolation * (1 - in.history.after_reset);
    estimate_lpc(nlsf_q15.data(), &idx.nlsf_interp_q2, state.prev_nlsf_q15.data(), interpolate, P, prepared.data(),
                 block);
    quantize_nlsfs(in, state, ctrl, nlsf_q15.data());

    residual_energies(ctrl.res_energy, ctrl.res_energy_q, prepared.data(), ctrl.pred_coef_q12, norm.local_gain, L, P);

    // Must stay after estimate_lpc, which still reads the previous frame's vector.
    for (int32_t i = 0; i < P; ++i) state.prev_nlsf_q15[ix(i)] = nlsf_q15[ix(i)];
}

}  // namespace brindle
