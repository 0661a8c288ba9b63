#include "codec/encoder/shaping_quantizer.h"

#include <algorithm>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/dsp/split_multiply.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/gain_normalisation.h"
#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/rewhitening.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace brindle {

namespace {

// Dead-zone decision of one residual r (Q10, already offset and clamped).
inline int32_t decide_level(int32_t r, int32_t lambda_q10, int32_t offset_q10) {
    const int32_t half = lambda_q10 >> 1;
    const int32_t t1 = -1536 - half;
    const int32_t t2 = (mul_bb(lambda_q10, offset_q10) >> 10) - half - 512;
    const int32_t t3 = 512 + half;
    if (r < t2) return r < t1 ? round_shift(r + half, 10) : -1;
    if (r > t3) return round_shift(r - half, 10);
    return 0;
}

}  // namespace

void rewhiten_reconstruction(const ShapingQuantizerState& nsq, int32_t k, int32_t frame_length, int32_t subframe_length,
                             int32_t lag, const int16_t* a_q12, int32_t order, int16_t* ltp_res) {
    const int32_t start = frame_length - lag - order - 2;
    // From a zero state: the direct form gives the same outputs.
    prediction_error_acc_tail(nsq.recon.data() + start + k * subframe_length, a_q12, ltp_res + start, 0,
                              frame_length - start, order);
}

int32_t normalise_shared_histories(ShapingQuantizerState& nsq, int32_t k, int32_t lag, int32_t gain_q16,
                                   int32_t subframe_length, const int16_t* ltp_res, int32_t* ltp_exc_q16,
                                   int32_t ltp_scale_q14) {
    const int32_t inv_gain_q16 = inverse_gain_q16(gain_q16);

    // LTP excitation of a re-whitened subframe, normalised by this subframe's
    // gain (and by the LTP state scale in subframe 0).
    if (nsq.rewhiten_pending == 1) {
        rewhitened_to_history(ltp_res + nsq.ltp_buf_idx, rewhitened_history_scale(inv_gain_q16, k, ltp_scale_q14),
                              ltp_exc_q16 + nsq.ltp_buf_idx, lag + 2);
    }
    if (inv_gain_q16 == nsq.last_inverse_gain_q16) return UNITY_GAIN_RATIO_Q16;

    const int32_t adj_q16 = gain_change_q16(inv_gain_q16, nsq.last_inverse_gain_q16);
    rescale_memory(nsq.shape_hist_q10.data() + nsq.shape_buf_idx - 4 * subframe_length, 4 * subframe_length, adj_q16);
    if (nsq.rewhiten_pending == 0) rescale_memory(ltp_exc_q16 + nsq.ltp_buf_idx - lag - 2, lag + 2, adj_q16);
    return adj_q16;
}

void scale_subframe_input(const int16_t* input, int32_t subframe_length, int32_t gain_q16, int32_t* x_scaled_q10) {
    const int32_t inv_gain_q16 = inverse_gain_q16(gain_q16);
    for (int32_t i = 0; i < subframe_length; ++i) x_scaled_q10[i] = mul_bb(input[i], inv_gain_q16) >> 6;
}

void shaping_quantizer_rescale(ShapingQuantizerState& nsq, const EncoderFrameControl& control, int32_t k,
                               const int16_t* input, int32_t subframe_length, QuantizerWorkBuffers& work) {
    const auto sk = ix(k);
    const int32_t adj_q16 =
        normalise_shared_histories(nsq, k, control.pitch_lags[sk], control.gains_q16[sk], subframe_length,
                                   work.ltp_res.data(), work.ltp_exc_q16.data(), control.ltp_scale_q14);
    // Keep every single-path state in the gain-normalised domain of the new subframe.
    if (adj_q16 != UNITY_GAIN_RATIO_Q16) {
        nsq.lowfreq_state_q12 = mul_ww(adj_q16, nsq.lowfreq_state_q12);
        rescale_memory(nsq.lpc_hist_q14.data(), SHAPING_LPC_HISTORY, adj_q16);
        rescale_memory(nsq.shaping_filter_state_q14.data(), MAX_SHAPING_ORDER, adj_q16);
    }
    scale_subframe_input(input, subframe_length, control.gains_q16[sk], work.x_scaled_q10.data());
    nsq.last_inverse_gain_q16 = inverse_gain_q16(control.gains_q16[sk]);
}

QuantizerSubframe quantizer_subframe(const EncoderConfig& config, const EncoderFrameControl& control, int32_t k,
                                     int32_t lag, int32_t offset_q10) {
    const auto sk = ix(k);
    const int32_t interp = control.indices.nlsf_interp_q2 != 4 ? 1 : 0;
    QuantizerSubframe sf;
    sf.a_q12 = control.pred_coef_q12[ix((k >> 1) | (1 - interp))].data();
    sf.b_q14 = control.ltp_coef_q14[sk].data();
    sf.shaping_q13 = control.synthesis_shaping_q13[sk].data();
    sf.voiced = control.indices.signal_type == SIGNAL_TYPE_VOICED;
    sf.lag = lag;
    sf.harmonic_packed_q14 = pack_harmonic_shaping(control.harmonic_shaping_q14[sk]);
    sf.tilt_q14 = control.tilt_q14[sk];
    sf.lowfreq_packed_q14 = control.lowfreq_shaping_q14[sk];
    sf.gain_q16 = control.gains_q16[sk];
    sf.lambda_q10 = control.lambda_q10;
    sf.offset_q10 = offset_q10;
    sf.subframe_length = config.subframe_length;
    sf.shaping_order = config.shaping_order;
    sf.prediction_order = config.prediction_order;
    return sf;
}

namespace {

// Everything of one sample after the two short-term filters: the shaping
// terms, the residual and its decision, the excitation and the output, and
// the shaping and LTP histories. Returns the reconstructed value y (Q10).
inline int32_t quantize_sample(const QuantizerSubframe& sf, int32_t x_q10, int32_t lpc_pred_q10, int32_t n_ar_q11,
                               int32_t ltp_pred_q14, int32_t d, int32_t h_offset, int32_t* ltp_exc_q16,
                               ShapingQuantizerState& nsq, int8_t* pulse, int16_t* out) {
    int32_t* const shape_hist = nsq.shape_hist_q10.data();
    const int32_t n_ar_q10 = add_wrap(n_ar_q11 >> 1, mul_wb(nsq.lowfreq_state_q12, sf.tilt_q14));

    const int32_t n_lf_q10 = add_wrap(lshift_wrap(mul_wb(shape_hist[nsq.shape_buf_idx - 1], sf.lowfreq_packed_q14), 2),
                                      mul_wt(nsq.lowfreq_state_q12, sf.lowfreq_packed_q14));

    const int32_t n_ltp_q14 =
        sf.lag > 0 ? harmonic_shaping_q14(shape_hist + nsq.shape_buf_idx + h_offset, sf.harmonic_packed_q14) : 0;

    int32_t r = sub_wrap(x_q10, sub_wrap(ltp_pred_q14, n_ltp_q14) >> 4);
    r = add_wrap(add_wrap(sub_wrap(r, lpc_pred_q10), n_ar_q10), n_lf_q10);
    r = apply_sign_mask(r, d);
    r = sub_wrap(r, sf.offset_q10);
    r = limit_between(r, -QUANTIZER_RESIDUAL_LIMIT_Q10, QUANTIZER_RESIDUAL_LIMIT_Q10);

    const int32_t q = decide_level(r, sf.lambda_q10, sf.offset_q10);
    *pulse = static_cast<int8_t>(q);

    const int32_t exc_q10 = excitation_q10(lshift_wrap(q, 10), sf.offset_q10, d);
    const int32_t lpc_exc_q10 = add_wrap(exc_q10, round_shift(ltp_pred_q14, 4));
    const int32_t y_q10 = add_wrap(lpc_exc_q10, lpc_pred_q10);

    *out = scaled_output_sample(y_q10, sf.gain_q16);

    const int32_t s_q10 = sub_wrap(y_q10, n_ar_q10);
    nsq.lowfreq_state_q12 = lshift_wrap(s_q10, 2);
    shape_hist[nsq.shape_buf_idx] = sub_wrap(s_q10, n_lf_q10);
    ltp_exc_q16[nsq.ltp_buf_idx] = lshift_wrap(lpc_exc_q10, 6);
    ++nsq.shape_buf_idx;
    ++nsq.ltp_buf_idx;
    nsq.dither_seed = dither_seed_after(nsq.dither_seed, q);
    return y_q10;
}

// The split form's loop over one subframe, with the shaping line N taps wide
// (8, or 16 for orders above 8). Of each short-term filter only the newest
// tap, the previous sample's output, lies on the sample-to-sample chain: the
// sum over the older taps of sample i + 1 is one lane sum over the line as it
// stands at sample i (the coefficients one lane further on), computed while
// sample i is decided, and the newest term is added as one scalar multiply.
// The single-path states stay in registers for the subframe.
template <int32_t N>
void quantize_subframe_split(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                             ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon) {
    int32_t* const hist = nsq.lpc_hist_q14.data();
    int32_t* const ar = nsq.shaping_filter_state_q14.data();
    constexpr int32_t W = 16;  // prediction window
    static_assert(SHAPING_LPC_HISTORY >= W && MAX_SHAPING_ORDER <= W);

    // The prediction line holds the last W history values; the shaping line
    // the last N values entering the shaping filter, which before the first
    // sample are the filter state (newest last) and the newest history value.
    alignas(16) std::array<int16_t, W> high{}, low{};
    alignas(16) std::array<int16_t, W> a_rev{}, s_rev{};
    for (int32_t t = 0; t < W; ++t) {
        const SplitHalves v = split_halves(hist[SHAPING_LPC_HISTORY - W + t]);
        high[ix(t)] = v.high;
        low[ix(t)] = v.low;
    }
    SplitLine<W> prediction_line;
    prediction_line.load(high.data(), low.data());
    for (int32_t j = 0; j < sf.prediction_order; ++j) a_rev[ix(W - 1 - j)] = sf.a_q12[j];

    high.fill(0);
    low.fill(0);
    // Tap j of the first sample reads ar[j - 1]; ar[N - 1] is not read.
    for (int32_t j = 0; j < sf.shaping_order; ++j) {
        s_rev[ix(N - 1 - j)] = sf.shaping_q13[j];
        if (j == N - 1) break;
        const SplitHalves v = split_halves(ar[j]);
        high[ix(N - 2 - j)] = v.high;
        low[ix(N - 2 - j)] = v.low;
    }
    int32_t newest = hist[SHAPING_LPC_HISTORY - 1];
    const SplitHalves newest_halves = split_halves(newest);
    high[N - 1] = newest_halves.high;
    low[N - 1] = newest_halves.low;
    SplitLine<N> shaping_line;
    shaping_line.load(high.data(), low.data());

    // The older taps: at the first sample the coefficients without the
    // newest lane, from then on the coefficients moved one lane towards the
    // newest end (the line has not yet taken the newest value).
    alignas(16) std::array<int16_t, W> a_first = a_rev, a_next{}, s_first{}, s_next{};
    a_first[W - 1] = 0;
    std::copy_n(a_rev.begin(), W - 1, a_next.begin() + 1);
    std::copy_n(s_rev.begin(), N - 1, s_first.begin());
    std::copy_n(s_rev.begin(), N - 1, s_next.begin() + 1);
    const int32_t a_newest = a_rev[W - 1];
    const int32_t s_newest = s_rev[N - 1];
    int32_t lpc_older = prediction_line.dot(a_first.data());
    int32_t ar_older = shaping_line.dot(s_first.data());

    // Read positions of the long-term prediction (m) and harmonic shaping (h)
    // relative to the write positions; both advance with them.
    const int32_t m_offset = 2 - sf.lag;
    const int32_t h_offset = 1 - sf.lag;
    int32_t* const shape = nsq.shape_hist_q10.data() + nsq.shape_buf_idx;
    int32_t* const exc = ltp_exc_q16 + nsq.ltp_buf_idx;
    int32_t shape_prev = shape[-1];
    int32_t lowfreq = nsq.lowfreq_state_q12;
    int32_t seed = nsq.dither_seed;
    const int32_t lambda_q10 = sf.lambda_q10;
    const int32_t offset_q10 = sf.offset_q10;

    for (int32_t i = 0; i < sf.subframe_length; ++i) {
        seed = rand_next(seed);
        const int32_t d = dither_sign_mask(seed);

        const int32_t lpc_pred_q10 = add_wrap(lpc_older, mul_wb_serial(newest, a_newest));
        const int32_t n_ar_q11 = add_wrap(ar_older, mul_wb_serial(newest, s_newest));
        lpc_older = prediction_line.dot(a_next.data());
        ar_older = shaping_line.dot(s_next.data());

        const int32_t ltp_pred_q14 = sf.voiced ? ltp_prediction_q14(exc + i + m_offset, sf.b_q14) : 0;
        const int32_t n_ltp_q14 = sf.lag > 0 ? harmonic_shaping_q14(shape + i + h_offset, sf.harmonic_packed_q14) : 0;
        const int32_t n_ar_q10 = add_wrap(n_ar_q11 >> 1, mul_wb(lowfreq, sf.tilt_q14));
        const int32_t n_lf_q10 =
            add_wrap(lshift_wrap(mul_wb(shape_prev, sf.lowfreq_packed_q14), 2), mul_wt(lowfreq, sf.lowfreq_packed_q14));

        int32_t r = sub_wrap(x_scaled_q10[i], sub_wrap(ltp_pred_q14, n_ltp_q14) >> 4);
        r = add_wrap(add_wrap(sub_wrap(r, lpc_pred_q10), n_ar_q10), n_lf_q10);
        r = apply_sign_mask(r, d);
        r = sub_wrap(r, offset_q10);
        r = limit_between(r, -QUANTIZER_RESIDUAL_LIMIT_Q10, QUANTIZER_RESIDUAL_LIMIT_Q10);

        const int32_t q = decide_level(r, lambda_q10, offset_q10);
        pulses[i] = static_cast<int8_t>(q);

        const int32_t exc_q10 = excitation_q10(lshift_wrap(q, 10), offset_q10, d);
        const int32_t lpc_exc_q10 = add_wrap(exc_q10, round_shift(ltp_pred_q14, 4));
        const int32_t y_q10 = add_wrap(lpc_exc_q10, lpc_pred_q10);
        recon[i] = scaled_output_sample(y_q10, sf.gain_q16);

        const int32_t s_q10 = sub_wrap(y_q10, n_ar_q10);
        lowfreq = lshift_wrap(s_q10, 2);
        shape_prev = sub_wrap(s_q10, n_lf_q10);
        shape[i] = shape_prev;
        exc[i] = lshift_wrap(lpc_exc_q10, 6);
        seed = dither_seed_after(seed, q);

        newest = lshift_wrap(y_q10, 4);
        hist[SHAPING_LPC_HISTORY + i] = newest;
        prediction_line.push(newest);
        shaping_line.push(newest);
    }
    nsq.dither_seed = seed;
    nsq.lowfreq_state_q12 = lowfreq;
    nsq.shape_buf_idx += sf.subframe_length;
    nsq.ltp_buf_idx += sf.subframe_length;

    // The state after the subframe: the values that entered at its last
    // samples (history written before sample i + 1 entered at sample i + 1),
    // then the older state; from the oldest so that no entry is read after
    // it is overwritten.
    const int32_t L = sf.subframe_length;
    for (int32_t j = sf.shaping_order - 1; j >= 0; --j) {
        ar[j] = j < L ? hist[SHAPING_LPC_HISTORY + L - 2 - j] : ar[j - L];
    }
    std::copy_n(hist + L, SHAPING_LPC_HISTORY, hist);
}

// The plain form: the short-term shaping filter is a delay line (newest
// first) shifted every sample, both short-term filters chains of mla_wb.
void quantize_subframe_shifting(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon) {
    int32_t* const hist = nsq.lpc_hist_q14.data();
    int32_t* const ar = nsq.shaping_filter_state_q14.data();
    const int32_t m_offset = 2 - sf.lag;
    const int32_t h_offset = 1 - sf.lag;

    for (int32_t i = 0; i < sf.subframe_length; ++i) {
        const int32_t* c = hist + SHAPING_LPC_HISTORY - 1 + i;

        nsq.dither_seed = rand_next(nsq.dither_seed);
        const int32_t d = dither_sign_mask(nsq.dither_seed);

        const int32_t lpc_pred_q10 = short_term_prediction_q10(c, sf.a_q12, sf.prediction_order);
        // Shift the delay line by one (two entries per step) with the
        // previous reconstructed sample entering at the front.
        int32_t n_ar_q11 = 0;
        int32_t incoming = c[0];
        for (int32_t j = 0; j < sf.shaping_order; j += 2) {
            const int32_t t0 = ar[j];
            const int32_t t1 = ar[j + 1];
            ar[j] = incoming;
            ar[j + 1] = t0;
            n_ar_q11 = mla_wb(n_ar_q11, incoming, sf.shaping_q13[j]);
            n_ar_q11 = mla_wb(n_ar_q11, t0, sf.shaping_q13[j + 1]);
            incoming = t1;
        }
        const int32_t ltp_pred_q14 =
            sf.voiced ? ltp_prediction_q14(ltp_exc_q16 + nsq.ltp_buf_idx + m_offset, sf.b_q14) : 0;
        const int32_t y_q10 = quantize_sample(sf, x_scaled_q10[i], lpc_pred_q10, n_ar_q11, ltp_pred_q14, d, h_offset,
                                              ltp_exc_q16, nsq, pulses + i, recon + i);
        hist[SHAPING_LPC_HISTORY + i] = lshift_wrap(y_q10, 4);
    }
    std::copy_n(hist + sf.subframe_length, SHAPING_LPC_HISTORY, hist);
}

}  // namespace

// The prediction history and the shaping line are kept as 16-bit halves, so
// both short-term filters are lane sums (split_multiply.h) over windows of 16
// and 8 or 16 taps, with the coefficients reversed and padded with zeros.
// The tap terms sum modulo 2^32, so their order is free.
void shaping_quantize_subframe(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                               ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon) {
    if (sf.shaping_order <= 8) {
        quantize_subframe_split<8>(sf, x_scaled_q10, ltp_exc_q16, nsq, pulses, recon);
    } else {
        quantize_subframe_split<16>(sf, x_scaled_q10, ltp_exc_q16, nsq, pulses, recon);
    }
}

void shaping_quantize_subframe_reference(const QuantizerSubframe& sf, const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                         ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon) {
    quantize_subframe_shifting(sf, x_scaled_q10, ltp_exc_q16, nsq, pulses, recon);
}

void shaping_quantize(const EncoderConfig& config, const EncoderFrameControl& control, ShapingQuantizerState& nsq,
                      const int16_t* input, int8_t* pulses) {
    expects(control.indices.signal_type != SIGNAL_TYPE_VOICED || control.pitch_lags[0] > 0,
            "shaping_quantize: voiced frames carry positive lags");
    const FrameIndices& idx = control.indices;
    expects(idx.nlsf_interp_q2 >= 0 && idx.nlsf_interp_q2 <= 4, "shaping_quantize: interpolation factor 0..4");
    const int32_t frame_length = config.frame_length;
    const int32_t sub_length = config.subframe_length;
    const int32_t order = config.prediction_order;
    const bool voiced = idx.signal_type == SIGNAL_TYPE_VOICED;

    QuantizerWorkBuffers work;

    nsq.dither_seed = idx.seed;
    int32_t lag = nsq.lag_prev;
    const int32_t offset_q10 = quantization_offset_q10(idx.signal_type, idx.quant_offset_type);
    nsq.shape_buf_idx = frame_length;
    nsq.ltp_buf_idx = frame_length;
    const int32_t interp = control.indices.nlsf_interp_q2 != 4 ? 1 : 0;

    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int16_t* a_q12 = control.pred_coef_q12[ix((k >> 1) | (1 - interp))].data();

        nsq.rewhiten_pending = 0;
        if (voiced) {
            lag = control.pitch_lags[sk];
            if (rewhitens_subframe(k, control.indices.nlsf_interp_q2)) {
                rewhiten_reconstruction(nsq, k, frame_length, sub_length, lag, a_q12, order, work.ltp_res.data());
                nsq.rewhiten_pending = 1;
                nsq.ltp_buf_idx = frame_length;
            }
        }

        shaping_quantizer_rescale(nsq, control, k, input + k * sub_length, sub_length, work);

        const QuantizerSubframe sf = quantizer_subframe(config, control, k, lag, offset_q10);
        shaping_quantize_subframe(sf, work.x_scaled_q10.data(), work.ltp_exc_q16.data(), nsq, pulses + k * sub_length,
                                  nsq.recon.data() + frame_length + k * sub_length);
    }

    nsq.lag_prev = control.pitch_lags[3];
    std::copy_n(nsq.recon.data() + frame_length, frame_length, nsq.recon.data());
    std::copy_n(nsq.shape_hist_q10.data() + frame_length, frame_length, nsq.shape_hist_q10.data());
}

}  // namespace brindle
