#include "codec/encoder/noise_shape_analysis.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/dsp/schur.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/dsp/sine_taper.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "codec/tables/noise_shape_tables.h"

namespace brindle {

namespace {

constexpr int32_t MAX_SHAPE_WINDOW = 5 * 24 + 2 * 5 * 24;  // 5 ms plus two 5 ms slopes at 24 kHz
constexpr int32_t SPARSENESS_BLOCKS = 10;                  // 2 ms blocks of the 20 ms residual

// Gains that overflowed in a multiplication (came out negative) saturate.
constexpr int32_t positive_or_max(int32_t gain) { return gain < 0 ? INT32_MAX : gain; }

// 2^(y/128), with 0 for the negative exponents log2_to_lin does not take.
constexpr int32_t exp2_or_zero(int32_t y_q7) { return y_q7 < 0 ? 0 : log2_to_lin(y_q7); }

// Monic form of a warped filter pair: folds the all-pass chain into the
// direct coefficients and normalises each filter's gain. Returns the two
// normalising gains (Q16) needed to undo it.
struct MonicGains {
    int32_t syn_q16;
    int32_t ana_q16;
};
// Normalises each folded filter's gain, (1 - lambda^2) / (1 + lambda * c0).
MonicGains divide_out_gains(int32_t* syn, int32_t* ana, int32_t lambda_q16, int32_t order) {
    const int32_t nom = add_wrap(65536, mul_wb(neg_wrap(lambda_q16), lambda_q16));
    const MonicGains g{divide_q(nom, add_wrap(1 << 24, mul_wb(syn[0], lambda_q16)), 24),
                       divide_q(nom, add_wrap(1 << 24, mul_wb(ana[0], lambda_q16)), 24)};
    for (int32_t i = 0; i < order; ++i) {
        syn[i] = mul_ww(g.syn_q16, syn[i]);
        ana[i] = mul_ww(g.ana_q16, ana[i]);
    }
    return g;
}

MonicGains to_monic(int32_t* syn, int32_t* ana, int32_t lambda_q16, int32_t order) {
    if (lambda_q16 == 0) {
        // No all-pass chain to fold (every fold adds mul_wb(x, 0) = 0), and
        // both gains are the same constant: 65536 / (1 << 24) in Q24.
        constexpr int32_t g = divide_q(65536, 1 << 24, 24);
        for (int32_t i = 0; i < order; ++i) {
            syn[i] = mul_ww(g, syn[i]);
            ana[i] = mul_ww(g, ana[i]);
        }
        return {g, g};
    }
    const int32_t neg_lambda = neg_wrap(lambda_q16);
    // Each folded coefficient feeds the next fold: carried in registers (the
    // two filters could alias as far as the compiler knows), one 32-bit
    // multiply per step.
    int32_t s = syn[order - 1];
    int32_t a = ana[order - 1];
    for (int32_t i = order - 1; i > 0; --i) {
        s = add_wrap(syn[i - 1], mul_wb_serial(s, neg_lambda));
        a = add_wrap(ana[i - 1], mul_wb_serial(a, neg_lambda));
        syn[i - 1] = s;
        ana[i - 1] = a;
    }
    return divide_out_gains(syn, ana, lambda_q16, order);
}

// The same as the plain fold through memory, both gains divided out.
MonicGains to_monic_reference(int32_t* syn, int32_t* ana, int32_t lambda_q16, int32_t order) {
    const int32_t neg_lambda = neg_wrap(lambda_q16);
    for (int32_t i = order - 1; i > 0; --i) {
        syn[i - 1] = mla_wb(syn[i - 1], syn[i], neg_lambda);
        ana[i - 1] = mla_wb(ana[i - 1], ana[i], neg_lambda);
    }
    return divide_out_gains(syn, ana, lambda_q16, order);
}

// Working SNR of the frame (Q7) from the target, the activity, the
// qualities and the voicing; sets the sparseness and offset type of
// unvoiced frames on the way.
int32_t working_snr_q7(EncoderFrameControl& control, int32_t act, int32_t ltp, const int16_t* pitch_residual,
                       int32_t rate_khz) {
    const int32_t iq = control.low_band_quality_q14;
    const int32_t cq = control.snr_quality_q14;
    const int32_t frame_snr = control.frame_snr_db_q7;

    int32_t b = 256 - act;
    b = mul_wb(b * 256, b);                                           // (1 - activity)^2, Q8
    const int32_t q = low_half(mul_wb(iq + 16384, cq));               // (1 + input quality) * coding quality
    int32_t snr = add_wrap(frame_snr, mul_wb(low_half(-16 * b), q));  // less SNR for background noise

    if (control.indices.signal_type == SIGNAL_TYPE_VOICED) {
        snr = add_wrap(snr, low_half(ltp) >> 7);  // 2 dB times the pitch correlation
        control.residual_sparseness_q8 = 0;
        control.indices.quant_offset_type = 0;
        return snr;
    }

    const int32_t s = low_half(frame_snr);
    const int32_t u = 3072 - 2 * s + ((26214 * s) >> 16);  // 6 dB - 0.4 * SNR, Q9
    snr = add_wrap(snr, mul_wb(u, low_half(16384 - iq)));

    // Sparseness: how much the 2 ms log-energies of the residual jump around.
    const int32_t n = 2 * rate_khz;
    int32_t variation_q7 = 0;
    int32_t log_prev = 0;
    for (int32_t blk = 0; blk < SPARSENESS_BLOCKS; ++blk) {
        const EnergyShift es = sum_of_squares_shift(pitch_residual + blk * n, n, blk * n);
        const int32_t e = add_wrap(es.energy, n >> es.shift);
        const int32_t l = lin_to_log2_q7(e);
        if (blk > 0) variation_q7 += abs32(l - log_prev);
        log_prev = l;
    }
    const int32_t sparseness = sigmoid_q15(mul_wb(variation_q7 - 640, 6554)) >> 7;
    control.residual_sparseness_q8 = sparseness;
    control.indices.quant_offset_type = sparseness <= 192 ? 1 : 0;
    return add_wrap(snr, low_half(sparseness - 128));
}

// Low-frequency shaping coefficients packed as AR (high half) and MA (low
// half) Q14 values.
constexpr int32_t pack_lowfreq(int32_t ar_q14, int32_t b_q14) {
    return static_cast<int32_t>((static_cast<uint32_t>(ar_q14) << 16) |
                                (static_cast<uint32_t>(b_q14 - 16384) & 0xFFFFu));
}

}  // namespace

int32_t warped_filter_gain(const int32_t* coef_q24, int32_t lambda_q16, int32_t order) {
    const int32_t neg_lambda = neg_wrap(lambda_q16);
    int32_t g = coef_q24[order - 1];
    for (int32_t i = order - 2; i >= 0; --i) g = mla_wb(coef_q24[i], g, neg_lambda);
    g = mla_wb(1 << 24, g, lambda_q16);
    return reciprocal_q(g, 40);
}

namespace {

// Plain: the reference forms of the monic conversion and of the search for
// the largest coefficient.
template <bool Plain>
void clamp_shaping(int32_t* syn_q24, int32_t* ana_q24, int32_t lambda_q16, int32_t order) {
    const auto monic = Plain ? to_monic_reference : to_monic;
    MonicGains g = monic(syn_q24, ana_q24, lambda_q16, order);
    for (int32_t iter = 0; iter < SHAPE_LIMIT_MAX_ITERATIONS; ++iter) {
        int32_t maxabs = -1;
        int32_t ind = 0;
        if constexpr (Plain) {
            for (int32_t i = 0; i < order; ++i) {
                const int32_t m = max32(abs32(syn_q24[i]), abs32(ana_q24[i]));
                if (m > maxabs) {
                    maxabs = m;
                    ind = i;
                }
            }
            if (maxabs <= SHAPE_COEF_LIMIT_Q24) return;
        } else {
            // The largest magnitude, and only when it is over the limit the
            // first coefficient that has it.
            for (int32_t i = 0; i < order; ++i) maxabs = max32(maxabs, max32(abs32(syn_q24[i]), abs32(ana_q24[i])));
            if (maxabs <= SHAPE_COEF_LIMIT_Q24) return;
            while (max32(abs32(syn_q24[ind]), abs32(ana_q24[ind])) != maxabs) ++ind;
        }

        // Back to the true warped form, widen there, and normalise again.
        if (Plain || lambda_q16 != 0) {
            for (int32_t i = 1; i < order; ++i) {
                syn_q24[i - 1] = mla_wb(syn_q24[i - 1], syn_q24[i], lambda_q16);
                ana_q24[i - 1] = mla_wb(ana_q24[i - 1], ana_q24[i], lambda_q16);
            }
            g.syn_q16 = reciprocal_q(g.syn_q16, 32);
            g.ana_q16 = reciprocal_q(g.ana_q16, 32);
        } else {
            // Without warping the fold adds zero and both gains are to_monic's
            // constant, so both reciprocals are one constant too.
            constexpr int32_t unwarped_gain = reciprocal_q(divide_q(65536, 1 << 24, 24), 32);
            g = {unwarped_gain, unwarped_gain};
        }
        for (int32_t i = 0; i < order; ++i) {
            syn_q24[i] = mul_ww(g.syn_q16, syn_q24[i]);
            ana_q24[i] = mul_ww(g.ana_q16, ana_q24[i]);
        }
        // The excess over the limit times 0.0125 + 0.0016 per round, per
        // coefficient index: the further out the offender, the gentler.
        const int32_t excess = mul_wb(maxabs - SHAPE_COEF_LIMIT_Q24, 819 + 102 * iter);
        const int32_t chirp_q16 = sub_wrap(64881, divide_q(excess, mul_wrap(maxabs, ind + 1), 22));
        bandwidth_expand_32(syn_q24, order, chirp_q16);
        bandwidth_expand_32(ana_q24, order, chirp_q16);
        g = monic(syn_q24, ana_q24, lambda_q16, order);
    }
}

}  // namespace

void clamp_warped_shaping(int32_t* syn_q24, int32_t* ana_q24, int32_t lambda_q16, int32_t order) {
    clamp_shaping<false>(syn_q24, ana_q24, lambda_q16, order);
}

void clamp_warped_shaping_reference(int32_t* syn_q24, int32_t* ana_q24, int32_t lambda_q16, int32_t order) {
    clamp_shaping<true>(syn_q24, ana_q24, lambda_q16, order);
}

namespace {

// Strength of the whitening that limits the bandwidth expansion, 0.001 per
// unit of whitening gain (Q16), and the base expansion factor 0.95.
constexpr int32_t BANDWIDTH_STRENGTH_Q16 = 66;
constexpr int32_t BANDWIDTH_BASE_Q16 = 62259;
// Spread between the synthesis and analysis expansion at zero coding
// quality, 0.01 (Q16), and the extra warping at full coding quality, 0.04.
constexpr int32_t BANDWIDTH_SPREAD_Q16 = 655;
constexpr int32_t WARPING_QUALITY_GAIN_Q16 = 2621;

// SNR target of this frame: 0.05 dB less per ms waiting in the channel buffer
// (0.05 dB more per ms of credit, at most 5 dB), and room for the redundant
// copy during speech.
int32_t frame_snr_target_q7(const NoiseShapeInput& in) {
    const int32_t buffer_ms = std::max(in.channel_buffer_ms, -SHAPE_CHANNEL_CREDIT_BOOST_MS);
    int32_t frame_snr = sub_wrap(in.target_snr_db_q7, mul_wb(buffer_ms * 128, SHAPE_CHANNEL_BUFFER_SNR_DECR_Q16));
    if (in.activity_q8 > 128) frame_snr = sub_wrap(frame_snr, in.redundancy_snr_comp_q8 >> 1);
    return frame_snr;
}

// Bandwidth expansion of the shaping filters: less for strongly predictable
// input, and a spread between the synthesis (bw2) and the analysis (bw1)
// filter that shrinks with coding quality.
struct ShapingBandwidth {
    int32_t analysis_q16;   // bw1
    int32_t synthesis_q16;  // bw2
};
ShapingBandwidth shaping_bandwidth(int32_t whitening_gain_q16, int32_t coding_quality_q14) {
    const int32_t strength = mul_wb(whitening_gain_q16, BANDWIDTH_STRENGTH_Q16);
    const int32_t bw = divide_q(BANDWIDTH_BASE_Q16, mla_ww(65536, strength, strength), 16);
    const int32_t delta = mul_wb(65536 - 3 * low_half(coding_quality_q14), BANDWIDTH_SPREAD_Q16);
    const int32_t bw2 = add_wrap(bw, delta);
    const int32_t bw1 = lshift_wrap(sub_wrap(bw, delta), 14) / (bw2 >> 2);
    return {bw1, bw2};
}

// One windowed LPC analysis of subframe k: its gain, prefilter gain and the
// analysis and synthesis shaping filters.
void analyze_subframe_shape(const NoiseShapeInput& in, EncoderFrameControl& control, int32_t k, const int16_t* block,
                            int32_t lambda, const ShapingBandwidth& bw) {
    const int32_t order = in.shaping_order;
    const int32_t window_length = in.shape_window_length;
    const int32_t flat = 5 * in.rate_khz;
    const int32_t slope = (window_length - flat) >> 1;
    std::array<int16_t, MAX_SHAPE_WINDOW> window{};
    sine_taper(window.data(), block, SineWindow::rising, slope);
    std::memcpy(window.data() + slope, block + slope, ix(flat) * sizeof(int16_t));
    sine_taper(window.data() + slope + flat, block + slope + flat, SineWindow::falling, slope);

    std::array<int32_t, MAX_SHAPING_ORDER + 1> r{};
    int32_t scale = 0;
    if (in.warping_q16 > 0) {
        autocorrelation_warped(r.data(), scale, window.data(), lambda, window_length, order);
    } else {
        autocorrelation(r.data(), scale, window.data(), window_length, order + 1);
    }
    r[0] = add_wrap(r[0], max32(mul_wb(r[0] >> 4, 10), 1));  // white-noise floor, 1e-5

    std::array<int32_t, MAX_SHAPING_ORDER> rc_q16{};
    std::array<int32_t, MAX_SHAPING_ORDER> ar2{};  // synthesis filter, Q24
    int32_t e = schur_wide(rc_q16.data(), r.data(), order);
    reflection_to_lpc_q16(ar2.data(), rc_q16.data(), order);

    // Gain: square root of the residual energy, back to the true scale.
    int32_t qn = -scale;
    if ((qn & 1) != 0) {
        qn -= 1;
        e >>= 1;
    }
    int32_t gain = lshift_sat32(sqrt_approx(e), 16 - qn / 2);
    if (in.warping_q16 > 0) gain = positive_or_max(mul_ww(gain, warped_filter_gain(ar2.data(), lambda, order)));
    control.gains_q16[ix(k)] = gain;

    bandwidth_expand_32(ar2.data(), order, bw.synthesis_q16);
    std::array<int32_t, MAX_SHAPING_ORDER> ar1 = ar2;  // analysis filter, Q24
    bandwidth_expand_32(ar1.data(), order, bw.analysis_q16);

    // Prefilter gain 0.3 + 0.7 * (inverse gain of ar2) / (inverse gain of ar1).
    int32_t pre = 0;
    int32_t g = 0;
    (void)inverse_prediction_gain_q24(&pre, ar2.data(), order);
    (void)inverse_prediction_gain_q24(&g, ar1.data(), order);
    pre = 2 * mul_wb(pre, 22938);
    control.prefilter_gains_q14[ix(k)] = add_wrap(4915, divide_q(pre, g, 14));

    clamp_warped_shaping(ar2.data(), ar1.data(), lambda, order);

    auto& ana = control.analysis_shaping_q13[ix(k)];
    auto& syn = control.synthesis_shaping_q13[ix(k)];
    ana.fill(0);
    syn.fill(0);
    for (int32_t i = 0; i < order; ++i) {
        ana[ix(i)] = sat16(round_shift(ar1[ix(i)], 11));
        syn[ix(i)] = sat16(round_shift(ar2[ix(i)], 11));
    }
}

// Gain tweaking: scale by the working SNR, add a floor that follows the
// average gain, and update that average at the speech activity.
void tweak_gains(const NoiseShapeInput& in, ShapeState& state, EncoderFrameControl& control, int32_t snr_q7) {
    const int32_t m = 2048 - mul_wb(snr_q7, 10486);
    const int32_t gain_mult = exp2_or_zero(m);
    const int32_t gain_add = add_sat32(101376, state.gain_average_q16 >> 8);
    for (int32_t& gain : control.gains_q16) gain = positive_or_max(mul_ww(gain, gain_mult));
    for (int32_t& gain : control.gains_q16) {
        gain = add_pos_sat32(gain, gain_add);
        state.gain_average_q16 = add_sat32(
            state.gain_average_q16, mul_wb(sub_wrap(gain, state.gain_average_q16), round_shift(in.activity_q8, 2)));
    }
}

// Prefilter gain factor, lowered for sibilant (high-tilt, dense) unvoiced
// frames at the wideband rates.
void scale_prefilter_gains(const NoiseShapeInput& in, EncoderFrameControl& control, int32_t coding_quality_q14) {
    const int32_t rate_khz = in.rate_khz;
    const bool voiced = control.indices.signal_type == SIGNAL_TYPE_VOICED;
    int32_t gm = 65536 + round_shift(SHAPE_INPUT_TILT_Q26 + SHAPE_HIGH_RATE_INPUT_TILT_Q12 * coding_quality_q14, 10);
    if (control.spectral_tilt_q15 <= 0 && !voiced && (rate_khz == 24 || rate_khz == 16)) {
        const int32_t ess =
            mul_ww(neg_wrap(control.spectral_tilt_q15), in.activity_q8 * (256 - control.residual_sparseness_q8));
        const int32_t mm = 2048 - mul_wb(ess, rate_khz == 24 ? 81 : 40);
        gm = mul_ww(gm, exp2_or_zero(mm));
    }
    for (int32_t& pg : control.prefilter_gains_q14) pg = mul_wb(gm, pg);
}

// Low-frequency shaping of every subframe; returns the tilt (Q16).
int32_t set_lowfreq_shaping(const NoiseShapeInput& in, EncoderFrameControl& control) {
    const int32_t rate_khz = in.rate_khz;
    const int32_t act = in.activity_q8;
    const int32_t lf_strength = 3 * (32768 + control.band_quality_q15[0]);  // Q16
    if (control.indices.signal_type == SIGNAL_TYPE_VOICED) {
        const int32_t f = 3277 / rate_khz;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const int32_t b = f + 49152 / control.pitch_lags[ix(k)];
            control.lowfreq_shaping_q14[ix(k)] = pack_lowfreq(16384 - b - mul_wb(lf_strength, b), b);
        }
        const int32_t x = low_half(89 * act + ((39322 * act) >> 16));
        return -19661 - mul_wb(45875, x);
    }
    const int32_t b = 21299 / rate_khz;
    const int32_t c = (b * 39322) >> 16;
    const int32_t packed = pack_lowfreq(16384 - b - mul_wb(lf_strength, c), b);
    control.lowfreq_shaping_q14.fill(packed);
    return -19661;
}

// The three values smoothed across subframes.
struct SmoothedShaping {
    int32_t harmonic_boost_q16;
    int32_t harmonic_shaping_q16;
    int32_t tilt_q16;
};

// Harmonic boost and (voiced frames) harmonic shaping gain.
SmoothedShaping harmonic_shaping_targets(const NoiseShapeInput& in, const EncoderFrameControl& control,
                                         int32_t input_quality_q14, int32_t coding_quality_q14, int32_t tilt_q16) {
    const int32_t ltp = in.pitch_correlation_q15;
    const int32_t iq = input_quality_q14;
    const int32_t cq = coding_quality_q14;
    const int32_t boost_q16 = mul_wb(mul_wb(131072 - 8 * cq, low_half(ltp)), 6554) + mul_wb(65536 - 4 * iq, 6554);
    int32_t harm_q16 = 0;
    if (control.indices.signal_type == SIGNAL_TYPE_VOICED) {
        const int32_t t = mul_wb(262144 - 16 * cq, iq);
        const int32_t gh = 19661 + mul_wb(65536 - t, 13107);
        const int32_t s = low_half(sqrt_approx(lshift_wrap(ltp, 15)));
        harm_q16 = mul_wb(2 * gh, s);
    }
    return {boost_q16, harm_q16, tilt_q16};
}

// Smooths the targets over the subframes into the state and the control.
void smooth_shaping(ShapeState& smoothed, EncoderFrameControl& control, const SmoothedShaping& target) {
    int32_t& boost_s = smoothed.harmonic_boost_q16;
    int32_t& harm_s = smoothed.harmonic_shaping_q16;
    int32_t& tilt_s = smoothed.tilt_q16;
    for (size_t k = 0; k < ix(SUBFRAMES_PER_FRAME); ++k) {
        boost_s = mla_wb(boost_s, sub_wrap(target.harmonic_boost_q16, boost_s), SHAPE_SUBFRAME_SMOOTHING_Q16);
        harm_s = mla_wb(harm_s, sub_wrap(target.harmonic_shaping_q16, harm_s), SHAPE_SUBFRAME_SMOOTHING_Q16);
        tilt_s = mla_wb(tilt_s, sub_wrap(target.tilt_q16, tilt_s), SHAPE_SUBFRAME_SMOOTHING_Q16);
        control.harmonic_boost_q14[k] = round_shift(boost_s, 2);
        control.harmonic_shaping_q14[k] = round_shift(harm_s, 2);
        control.tilt_q14[k] = round_shift(tilt_s, 2);
    }
}

}  // namespace

void analyze_noise_shape(const NoiseShapeInput& in, ShapeState& state, EncoderFrameControl& control) {
    const int32_t frame_snr = frame_snr_target_q7(in);
    control.frame_snr_db_q7 = frame_snr;

    // Input quality of the two lowest bands and coding quality.
    const int32_t iq = (control.band_quality_q15[0] + control.band_quality_q15[1]) >> 2;
    const int32_t cq = sigmoid_q15(round_shift(frame_snr - SHAPE_SNR_REFERENCE_DB_Q7, 4)) >> 1;
    control.low_band_quality_q14 = iq;
    control.snr_quality_q14 = cq;

    const int32_t snr =
        working_snr_q7(control, in.activity_q8, in.pitch_correlation_q15, in.pitch_residual, in.rate_khz);
    const ShapingBandwidth bw = shaping_bandwidth(control.whitening_gain_q16, cq);
    // Warping of the analysis, a little more at high coding quality.
    const int32_t lambda = in.warping_q16 <= 0 ? 0 : in.warping_q16 + mul_wb(cq, WARPING_QUALITY_GAIN_Q16);

    const int16_t* block = in.frame - in.shape_lookahead;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k, block += in.subframe_length) {
        analyze_subframe_shape(in, control, k, block, lambda, bw);
    }

    tweak_gains(in, state, control, snr);
    scale_prefilter_gains(in, control, cq);
    const int32_t tilt_q16 = set_lowfreq_shaping(in, control);
    smooth_shaping(state, control, harmonic_shaping_targets(in, control, iq, cq, tilt_q16));
}

}  // namespace brindle
