#include "codec/encoder/delayed_decision_quantizer.h"

#include <algorithm>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lanes4.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/gain_normalisation.h"
#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/rewhitening.h"
#include "codec/reconstruction/short_term_synthesis.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

namespace {

constexpr int32_t HISTORY_MASK = DECISION_HISTORY - 1;
constexpr auto LANES = static_cast<std::size_t>(MAX_DECISION_SURVIVORS);

using LaneRow = std::array<int32_t, MAX_DECISION_SURVIVORS>;

// Warped short-term shaping: a cascade of first-order all-pass sections with
// coefficient w fed by the previous reconstructed sample; returns the Q11 sum
// of the section outputs weighted by the shaping coefficients. With w = 0 the
// sections are plain delays. The state of survivor s is a[.][s].
inline int32_t warped_shaping(LaneRow* a, std::size_t s, int32_t input_q14, const int16_t* coef, int32_t order,
                              int32_t w) {
    int32_t t2 = mla_wb(input_q14, a[0][s], w);
    int32_t t1 = mla_wb(a[0][s], sub_wrap(a[1][s], t2), w);
    a[0][s] = t2;
    int32_t n_ar = mul_wb(t2, coef[0]);
    for (int32_t j = 2; j < order; j += 2) {
        const auto u = static_cast<std::size_t>(j);
        t2 = mla_wb(a[u - 1][s], sub_wrap(a[u][s], t1), w);
        a[u - 1][s] = t1;
        n_ar = mla_wb(n_ar, t1, coef[j - 1]);
        t1 = mla_wb(a[u][s], sub_wrap(a[u + 1][s], t2), w);
        a[u][s] = t2;
        n_ar = mla_wb(n_ar, t2, coef[j]);
    }
    a[ix(order - 1)][s] = t1;
    return mla_wb(n_ar, t1, coef[order - 1]);
}

// The subframe's coefficients prepared for the lane multiply.
struct LaneCoefficients {
    std::array<Multiplier16, MAX_LPC_ORDER> a;
    std::array<Multiplier16, MAX_SHAPING_ORDER> shaping;
    Multiplier16 warping;
    Multiplier16 tilt;        // of the previous low-frequency shaping output
    Multiplier16 lowfreq_ma;  // low half of the packed low-frequency shaping
    Multiplier16 lowfreq_ar;  // high half
};
void prepare_lane_coefficients(LaneCoefficients& lc, const QuantizerSubframe& sf, int32_t warping_q16) {
    for (int32_t j = 0; j < sf.prediction_order; ++j) lc.a[ix(j)] = multiplier16(sf.a_q12[j]);
    for (int32_t j = 0; j < sf.shaping_order; ++j) lc.shaping[ix(j)] = multiplier16(sf.shaping_q13[j]);
    lc.warping = multiplier16(warping_q16);
    lc.tilt = multiplier16(sf.tilt_q14);
    lc.lowfreq_ma = multiplier16(sf.lowfreq_packed_q14);
    lc.lowfreq_ar = multiplier16(high_half(sf.lowfreq_packed_q14));
}

// Short-term prediction (Q10) and warped shaping (Q11) of every survivor at
// once, one lane each: the same sums as short_term_prediction_q10 and
// warped_shaping (wrapping sums, so the order of the terms does not matter).
// c points at the newest history row.
void lane_prediction_and_shaping(const LaneRow* c, LaneRow* a, const LaneCoefficients& lc, int32_t prediction_order,
                                 int32_t shaping_order, int32_t* lpc_pred_q10, int32_t* n_ar_q11) {
    Lanes4 p0 = lanes4_mul_w16(lanes4_load(c[0].data()), lc.a[0]);
    Lanes4 p1 = lanes4_mul_w16(lanes4_load(c[-1].data()), lc.a[1]);
    for (int32_t j = 2; j < prediction_order; j += 2) {
        p0 = lanes4_mla_w16(p0, lanes4_load(c[-j].data()), lc.a[ix(j)]);
        p1 = lanes4_mla_w16(p1, lanes4_load(c[-j - 1].data()), lc.a[ix(j + 1)]);
    }
    lanes4_store(lpc_pred_q10, lanes4_add(p0, p1));

    const Multiplier16& w = lc.warping;
    Lanes4 s0 = lanes4_load(a[0].data());
    Lanes4 t2 = lanes4_mla_w16(lanes4_load(c[0].data()), s0, w);
    Lanes4 t1 = lanes4_mla_w16(s0, lanes4_sub(lanes4_load(a[1].data()), t2), w);
    lanes4_store(a[0].data(), t2);
    Lanes4 n0 = lanes4_mul_w16(t2, lc.shaping[0]);
    Lanes4 n1 = lanes4_zero();
    for (int32_t j = 2; j < shaping_order; j += 2) {
        const auto u = static_cast<std::size_t>(j);
        const Lanes4 sj = lanes4_load(a[u].data());
        t2 = lanes4_mla_w16(lanes4_load(a[u - 1].data()), lanes4_sub(sj, t1), w);
        lanes4_store(a[u - 1].data(), t1);
        n1 = lanes4_mla_w16(n1, t1, lc.shaping[u - 1]);
        t1 = lanes4_mla_w16(sj, lanes4_sub(lanes4_load(a[u + 1].data()), t2), w);
        lanes4_store(a[u].data(), t2);
        n0 = lanes4_mla_w16(n0, t2, lc.shaping[u]);
    }
    lanes4_store(a[ix(shaping_order - 1)].data(), t1);
    n1 = lanes4_mla_w16(n1, t1, lc.shaping[ix(shaping_order - 1)]);
    lanes4_store(n_ar_q11, lanes4_add(n0, n1));
}

// Index of the survivor with the smallest (or largest) key; the lowest index
// wins ties. The comparisons pick values rather than branch: costs are
// close and change every sample, so a branch on them is a coin toss.
template <typename Key>
int32_t find_min(int32_t n, Key key) {
    int32_t best = 0;
    int32_t best_key = key(0);
    for (int32_t s = 1; s < n; ++s) {
        const int32_t k = key(s);
        const bool less = k < best_key;
        best = less ? s : best;
        best_key = less ? k : best_key;
    }
    return best;
}
template <typename Key>
int32_t find_max(int32_t n, Key key) {
    int32_t best = 0;
    int32_t best_key = key(0);
    for (int32_t s = 1; s < n; ++s) {
        const int32_t k = key(s);
        const bool greater = k > best_key;
        best = greater ? s : best;
        best_key = greater ? k : best_key;
    }
    return best;
}

// Commits the last D decisions of survivor `src` to the D samples before the
// current output position.
void emit_pending(const DecisionState& src, ShapingQuantizerState& nsq, int8_t* pulses, int16_t* recon,
                  int32_t sample_buf_idx, int32_t decision_delay) {
    int32_t j = sample_buf_idx + decision_delay;
    for (int32_t i = 0; i < decision_delay; ++i) {
        j = (j - 1) & HISTORY_MASK;
        pulses[i - decision_delay] = static_cast<int8_t>(src.level_q10[ix(j)] >> 10);
        recon[i - decision_delay] = scaled_output_sample(src.recon_q10[ix(j)], src.gain_q16[ix(j)]);
        nsq.shape_hist_q10[ix(nsq.shape_buf_idx - decision_delay + i)] = src.shaped_q10[ix(j)];
    }
}

}  // namespace

namespace {

// a where c holds, else b, left to the compiler. GCC makes most of these
// selects predicted branches, and that measured faster than conditional
// moves or mask arithmetic: a predicted branch lets the next sample's
// shaping chain start before the decision is known, a conditional move
// keeps the decision on that chain.
inline int32_t pick(bool c, int32_t a, int32_t b) { return c ? a : b; }

// The three cases of decision_candidates_reference, all computed, one picked
// by value: which case applies follows the signal.
inline DecisionCandidates candidates_by_value(int32_t r, int32_t offset_q10, int32_t lambda_q10) {
    const int32_t q_round = lshift_wrap(round_shift(r, 10), 10);
    const int32_t e = r - q_round;
    const int32_t rate = mul_wrap(q_round + offset_q10, lambda_q10);
    const int32_t e2 = mul_bb(e, e);
    const int32_t rd_neg = sub_wrap(e2, rate) >> 10;
    const int32_t rd_pos = add_wrap(rate, e2) >> 10;
    const int32_t rr = mul_bb(offset_q10, lambda_q10);
    const int32_t rd_mid2 = add_wrap(rr, mul_bb(r, r)) >> 10;
    const int32_t rd_mid1 = sub_wrap(add_wrap(add_wrap(rd_mid2, 1024 + lambda_q10), 2 * r), rr >> 9);

    const bool neg = r < -1536;
    const bool outer = neg || r > 512;
    const int32_t rd1_outer = pick(neg, rd_neg, rd_pos);
    const int32_t rd2_outer = add_wrap(add_wrap(rd1_outer, 1024 - lambda_q10), pick(neg, -2 * e, 2 * e));
    const int32_t q1 = pick(outer, q_round, -1024);
    const int32_t q2 = pick(outer, pick(neg, q_round + 1024, q_round - 1024), 0);
    const int32_t rd1 = pick(outer, rd1_outer, rd_mid1);
    const int32_t rd2 = pick(outer, rd2_outer, rd_mid2);
    const bool first = rd1 < rd2;
    return {{pick(first, q1, q2), pick(first, q2, q1)}, {pick(first, rd1, rd2), pick(first, rd2, rd1)}};
}

}  // namespace

DecisionCandidates decision_candidates(int32_t r, int32_t offset_q10, int32_t lambda_q10) {
    return candidates_by_value(r, offset_q10, lambda_q10);
}

DecisionCandidates decision_candidates_reference(int32_t r, int32_t offset_q10, int32_t lambda_q10) {
    // q1 is r rounded to a level (or -1 in the middle), q2 its neighbour
    // towards zero. Squares use the low 16 bits of their operand.
    int32_t q1 = 0;
    int32_t q2 = 0;
    int32_t rd1 = 0;
    int32_t rd2 = 0;
    if (r < -1536) {
        q1 = lshift_wrap(round_shift(r, 10), 10);
        const int32_t e = r - q1;
        rd1 = sub_wrap(mul_bb(e, e), mul_wrap(q1 + offset_q10, lambda_q10)) >> 10;
        rd2 = sub_wrap(add_wrap(rd1, 1024 - lambda_q10), 2 * e);
        q2 = q1 + 1024;
    } else if (r > 512) {
        q1 = lshift_wrap(round_shift(r, 10), 10);
        const int32_t e = r - q1;
        rd1 = add_wrap(mul_wrap(q1 + offset_q10, lambda_q10), mul_bb(e, e)) >> 10;
        rd2 = add_wrap(add_wrap(rd1, 1024 - lambda_q10), 2 * e);
        q2 = q1 - 1024;
    } else {
        const int32_t rr = mul_bb(offset_q10, lambda_q10);
        rd2 = add_wrap(rr, mul_bb(r, r)) >> 10;
        rd1 = sub_wrap(add_wrap(add_wrap(rd2, 1024 + lambda_q10), 2 * r), rr >> 9);
        q1 = -1024;
        q2 = 0;
    }
    if (rd1 < rd2) return {{q1, q2}, {rd1, rd2}};
    return {{q2, q1}, {rd2, rd1}};
}

namespace {

// copy_decision_state without the shaping state.
void copy_decision_record(DecisionSurvivors& survivors, int32_t src_index, int32_t dst_index, int32_t i) {
    const DecisionState& src = survivors[ix(src_index)];
    DecisionState& dst = survivors[ix(dst_index)];
    const auto from = ix(src_index);
    const auto to = ix(dst_index);
    for (int32_t m = i; m < i + SHAPING_LPC_HISTORY; ++m) {
        LaneRow& row = survivors.lpc_hist_q14[ix(m)];
        row[to] = row[from];
    }
    dst.seed_history = src.seed_history;
    dst.level_q10 = src.level_q10;
    dst.prediction_q16 = src.prediction_q16;
    dst.shaped_q10 = src.shaped_q10;
    dst.recon_q10 = src.recon_q10;
    dst.lowfreq_ar_q12 = src.lowfreq_ar_q12;
    dst.state_seed = src.state_seed;
    dst.start_seed = src.start_seed;
    dst.cost_q10 = src.cost_q10;
}

}  // namespace

void copy_decision_state(DecisionSurvivors& survivors, int32_t src_index, int32_t dst_index, int32_t i) {
    if (src_index == dst_index) return;
    const auto from = ix(src_index);
    const auto to = ix(dst_index);
    for (auto& row : survivors.shaping_filter_state_q14) row[to] = row[from];
    copy_decision_record(survivors, src_index, dst_index, i);
}

void delayed_decision_rescale(ShapingQuantizerState& nsq, DecisionSurvivors& survivors, int32_t n_survivors,
                              const EncoderFrameControl& control, int32_t k, const int16_t* input,
                              int32_t subframe_length, QuantizerWorkBuffers& work) {
    const auto sk = ix(k);
    const int32_t adj_q16 =
        normalise_shared_histories(nsq, k, control.pitch_lags[sk], control.gains_q16[sk], subframe_length,
                                   work.ltp_res.data(), work.ltp_exc_q16.data(), control.ltp_scale_q14);
    if (adj_q16 != UNITY_GAIN_RATIO_Q16) {
        for (int32_t s = 0; s < n_survivors; ++s) {
            DecisionState& dd = survivors[ix(s)];
            dd.lowfreq_ar_q12 = mul_ww(adj_q16, dd.lowfreq_ar_q12);
            for (int32_t m = 0; m < SHAPING_LPC_HISTORY; ++m) {
                int32_t& v = survivors.lpc_hist_q14[ix(m)][ix(s)];
                v = mul_ww(adj_q16, v);
            }
            for (auto& row : survivors.shaping_filter_state_q14) row[ix(s)] = mul_ww(adj_q16, row[ix(s)]);
            rescale_memory(dd.prediction_q16.data(), DECISION_HISTORY, adj_q16);
            rescale_memory(dd.shaped_q10.data(), DECISION_HISTORY, adj_q16);
        }
    }
    scale_subframe_input(input, subframe_length, control.gains_q16[sk], work.x_scaled_q10.data());
    nsq.last_inverse_gain_q16 = inverse_gain_q16(control.gains_q16[sk]);
}

namespace {

// The terms of one sample common to all survivors: long-term prediction and
// harmonic shaping read the committed (emitted) past, at least D + 1 samples
// back.
struct CommonTerms {
    int32_t base_q10;         // scaled input minus the LTP prediction and harmonic shaping
    int32_t ltp_rounded_q10;  // the LTP prediction rounded to Q10
};
CommonTerms common_terms(const QuantizerSubframe& sf, int32_t x_scaled_q10, const int32_t* ltp_exc_q16,
                         const ShapingQuantizerState& nsq) {
    const int32_t ltp_pred_q14 =
        sf.voiced ? ltp_prediction_q14(ltp_exc_q16 + nsq.ltp_buf_idx - sf.lag + 2, sf.b_q14) : 0;
    const int32_t n_ltp_q14 =
        sf.lag > 0
            ? harmonic_shaping_q14(nsq.shape_hist_q10.data() + nsq.shape_buf_idx - sf.lag + 1, sf.harmonic_packed_q14)
            : 0;
    return {sub_wrap(x_scaled_q10, sub_wrap(ltp_pred_q14, n_ltp_q14) >> 4), round_shift(ltp_pred_q14, 4)};
}

using SampleCandidates = std::array<std::array<SampleState, 2>, MAX_DECISION_SURVIVORS>;

// The two candidate decisions of survivor dd for sample i, given its
// short-term prediction and warped shaping, with their costs and the states
// each would leave; ByValue picks the candidate pair by mask arithmetic
// instead of branching on the residual and the costs.
template <bool ByValue>
void survivor_candidates(const QuantizerSubframe& sf, DecisionState& dd, int32_t lpc_pred_q10, int32_t n_ar_q11,
                         const CommonTerms& common, int32_t sample_buf_idx, std::array<SampleState, 2>& ss) {
    dd.state_seed = rand_next(dd.state_seed);
    const int32_t d = dither_sign_mask(dd.state_seed);

    const int32_t n_ar_q10 = add_wrap(n_ar_q11 >> 1, mul_wb(dd.lowfreq_ar_q12, sf.tilt_q14));
    const int32_t n_lf_q10 = add_wrap(lshift_wrap(mul_wb(dd.shaped_q10[ix(sample_buf_idx)], sf.lowfreq_packed_q14), 2),
                                      mul_wt(dd.lowfreq_ar_q12, sf.lowfreq_packed_q14));

    int32_t r = add_wrap(add_wrap(sub_wrap(common.base_q10, lpc_pred_q10), n_ar_q10), n_lf_q10);
    r = sub_wrap(apply_sign_mask(r, d), sf.offset_q10);
    r = limit_between(r, -QUANTIZER_RESIDUAL_LIMIT_Q10, QUANTIZER_RESIDUAL_LIMIT_Q10);

    const DecisionCandidates dc = ByValue ? candidates_by_value(r, sf.offset_q10, sf.lambda_q10)
                                          : decision_candidates_reference(r, sf.offset_q10, sf.lambda_q10);
    for (std::size_t t = 0; t < 2; ++t) {
        ss[t].level_q10 = dc.level_q10[t];
        ss[t].cost_q10 = add_wrap(dd.cost_q10, dc.rd_q10[t]);
    }
    for (SampleState& st : ss) {
        const int32_t exc_q10 = excitation_q10(st.level_q10, sf.offset_q10, d);
        const int32_t lpc_exc_q10 = add_wrap(exc_q10, common.ltp_rounded_q10);
        const int32_t y_q10 = add_wrap(lpc_exc_q10, lpc_pred_q10);
        const int32_t f_q10 = sub_wrap(y_q10, n_ar_q10);
        st.shaped_q10 = sub_wrap(f_q10, n_lf_q10);
        st.lowfreq_ar_q12 = lshift_wrap(f_q10, 2);
        st.recon_q14 = lshift_wrap(y_q10, 4);
        st.lpc_exc_q16 = lshift_wrap(lpc_exc_q10, 6);
    }
}

#if defined(BRINDLE_LANES4_SSE2)

inline __m128i select_lanes(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Low 32 bits of each lane's product.
inline __m128i mul_low32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}
// mul_bb(a, a): the low halves squared (the high halves multiply by zero).
inline __m128i square_low_halves(__m128i a) {
    const __m128i low = _mm_and_si128(a, _mm_set1_epi32(0xFFFF));
    return _mm_madd_epi16(low, low);
}

// The candidates of every survivor at once, as candidates_by_value and
// survivor_candidates compute them for one.
void lane_candidates(const QuantizerSubframe& sf, const LaneCoefficients& lc, DecisionSurvivors& survivors,
                     int32_t n_survivors, const LaneRow& lpc_pred_q10, const LaneRow& n_ar_q11,
                     const CommonTerms& common, int32_t sample_buf_idx, SampleCandidates& cand) {
    const auto at = [&](std::size_t s) -> const DecisionState& { return survivors[s]; };
    const auto b = ix(sample_buf_idx);
    __m128i seed = _mm_set_epi32(at(3).state_seed, at(2).state_seed, at(1).state_seed, at(0).state_seed);
    const __m128i lowfreq =
        _mm_set_epi32(at(3).lowfreq_ar_q12, at(2).lowfreq_ar_q12, at(1).lowfreq_ar_q12, at(0).lowfreq_ar_q12);
    const __m128i shaped =
        _mm_set_epi32(at(3).shaped_q10[b], at(2).shaped_q10[b], at(1).shaped_q10[b], at(0).shaped_q10[b]);
    const __m128i cost = _mm_set_epi32(at(3).cost_q10, at(2).cost_q10, at(1).cost_q10, at(0).cost_q10);
    const __m128i lpc_pred = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpc_pred_q10.data()));
    const __m128i n_ar11 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n_ar_q11.data()));

    seed = _mm_add_epi32(mul_low32(seed, _mm_set1_epi32(196314165)), _mm_set1_epi32(907633515));
    const __m128i d = _mm_srai_epi32(seed, 31);
    const __m128i n_ar = _mm_add_epi32(_mm_srai_epi32(n_ar11, 1), lanes4_mul_w16(Lanes4{lowfreq}, lc.tilt).v);
    const __m128i n_lf = _mm_add_epi32(_mm_slli_epi32(lanes4_mul_w16(Lanes4{shaped}, lc.lowfreq_ma).v, 2),
                                       lanes4_mul_w16(Lanes4{lowfreq}, lc.lowfreq_ar).v);
    const __m128i offset = _mm_set1_epi32(sf.offset_q10);
    __m128i r = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_set1_epi32(common.base_q10), lpc_pred), n_ar), n_lf);
    r = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(r, d), d), offset);
    const __m128i limit = _mm_set1_epi32(QUANTIZER_RESIDUAL_LIMIT_Q10);
    const __m128i neg_limit = _mm_set1_epi32(-QUANTIZER_RESIDUAL_LIMIT_Q10);
    r = select_lanes(_mm_cmpgt_epi32(r, limit), limit, r);
    r = select_lanes(_mm_cmplt_epi32(r, neg_limit), neg_limit, r);

    // candidates_by_value, lane by lane.
    const int32_t lambda = sf.lambda_q10;
    const __m128i q_round =
        _mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(r, 9), _mm_set1_epi32(1)), 1), 10);
    const __m128i e = _mm_sub_epi32(r, q_round);
    const __m128i rate = mul_low32(_mm_add_epi32(q_round, offset), _mm_set1_epi32(lambda));
    const __m128i e2 = square_low_halves(e);
    const __m128i rd_neg = _mm_srai_epi32(_mm_sub_epi32(e2, rate), 10);
    const __m128i rd_pos = _mm_srai_epi32(_mm_add_epi32(rate, e2), 10);
    const int32_t rr = mul_bb(sf.offset_q10, lambda);
    const __m128i rd_mid2 = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(rr), square_low_halves(r)), 10);
    const __m128i rd_mid1 = _mm_sub_epi32(
        _mm_add_epi32(_mm_add_epi32(rd_mid2, _mm_set1_epi32(add_wrap(1024, lambda))), _mm_slli_epi32(r, 1)),
        _mm_set1_epi32(rr >> 9));
    const __m128i neg = _mm_cmplt_epi32(r, _mm_set1_epi32(-1536));
    const __m128i outer = _mm_or_si128(neg, _mm_cmpgt_epi32(r, _mm_set1_epi32(512)));
    const __m128i rd1_outer = select_lanes(neg, rd_neg, rd_pos);
    const __m128i two_e = _mm_slli_epi32(e, 1);
    const __m128i rd2_outer = _mm_add_epi32(_mm_add_epi32(rd1_outer, _mm_set1_epi32(sub_wrap(1024, lambda))),
                                            select_lanes(neg, _mm_sub_epi32(_mm_setzero_si128(), two_e), two_e));
    const __m128i q1 = select_lanes(outer, q_round, _mm_set1_epi32(-1024));
    const __m128i q2 = _mm_and_si128(outer, select_lanes(neg, _mm_add_epi32(q_round, _mm_set1_epi32(1024)),
                                                         _mm_sub_epi32(q_round, _mm_set1_epi32(1024))));
    const __m128i rd1 = select_lanes(outer, rd1_outer, rd_mid1);
    const __m128i rd2 = select_lanes(outer, rd2_outer, rd_mid2);
    const __m128i first = _mm_cmplt_epi32(rd1, rd2);
    const __m128i level[2] = {select_lanes(first, q1, q2), select_lanes(first, q2, q1)};
    const __m128i rd[2] = {select_lanes(first, rd1, rd2), select_lanes(first, rd2, rd1)};

    // Per candidate: cost, level and the states it would leave.
    alignas(16) std::array<std::array<LaneRow, 6>, 2> out{};
    const __m128i ltp = _mm_set1_epi32(common.ltp_rounded_q10);
    for (std::size_t t = 0; t < 2; ++t) {
        const __m128i exc = _mm_sub_epi32(_mm_xor_si128(_mm_add_epi32(level[t], offset), d), d);
        const __m128i lpc_exc = _mm_add_epi32(exc, ltp);
        const __m128i y = _mm_add_epi32(lpc_exc, lpc_pred);
        const __m128i f = _mm_sub_epi32(y, n_ar);
        const __m128i fields[6] = {level[t],
                                   _mm_add_epi32(cost, rd[t]),
                                   _mm_slli_epi32(y, 4),
                                   _mm_slli_epi32(f, 2),
                                   _mm_sub_epi32(f, n_lf),
                                   _mm_slli_epi32(lpc_exc, 6)};
        for (std::size_t k = 0; k < 6; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(out[t][k].data()), fields[k]);
    }
    alignas(16) LaneRow seeds{};
    _mm_store_si128(reinterpret_cast<__m128i*>(seeds.data()), seed);
    for (std::size_t s = 0; s < ix(n_survivors); ++s) {
        survivors[s].state_seed = seeds[s];
        for (std::size_t t = 0; t < 2; ++t) {
            SampleState& st = cand[s][t];
            st.level_q10 = out[t][0][s];
            st.cost_q10 = out[t][1][s];
            st.recon_q14 = out[t][2][s];
            st.lowfreq_ar_q12 = out[t][3][s];
            st.shaped_q10 = out[t][4][s];
            st.lpc_exc_q16 = out[t][5][s];
        }
    }
}

#else

// The same for every survivor, the three multiplies one lane each (lanes
// beyond n_survivors compute from whatever the unused records hold), the
// candidates without a branch on the data.
void lane_candidates(const QuantizerSubframe& sf, const LaneCoefficients& lc, DecisionSurvivors& survivors,
                     int32_t n_survivors, const LaneRow& lpc_pred_q10, const LaneRow& n_ar_q11,
                     const CommonTerms& common, int32_t sample_buf_idx, SampleCandidates& cand) {
    alignas(16) LaneRow seed{};
    alignas(16) LaneRow lowfreq{};
    alignas(16) LaneRow shaped{};
    for (std::size_t s = 0; s < LANES; ++s) {
        const DecisionState& dd = survivors[s];
        seed[s] = rand_next(dd.state_seed);
        lowfreq[s] = dd.lowfreq_ar_q12;
        shaped[s] = dd.shaped_q10[ix(sample_buf_idx)];
    }
    alignas(16) LaneRow tilt_term{};
    alignas(16) LaneRow lf_ma{};
    alignas(16) LaneRow lf_ar{};
    const Lanes4 lf = lanes4_load(lowfreq.data());
    lanes4_store(tilt_term.data(), lanes4_mul_w16(lf, lc.tilt));
    lanes4_store(lf_ma.data(), lanes4_mul_w16(lanes4_load(shaped.data()), lc.lowfreq_ma));
    lanes4_store(lf_ar.data(), lanes4_mul_w16(lf, lc.lowfreq_ar));

    for (std::size_t s = 0; s < ix(n_survivors); ++s) {
        const int32_t d = dither_sign_mask(seed[s]);
        const int32_t n_ar_q10 = add_wrap(n_ar_q11[s] >> 1, tilt_term[s]);
        const int32_t n_lf_q10 = add_wrap(lshift_wrap(lf_ma[s], 2), lf_ar[s]);
        int32_t r = add_wrap(add_wrap(sub_wrap(common.base_q10, lpc_pred_q10[s]), n_ar_q10), n_lf_q10);
        r = sub_wrap(apply_sign_mask(r, d), sf.offset_q10);
        r = limit_between(r, -QUANTIZER_RESIDUAL_LIMIT_Q10, QUANTIZER_RESIDUAL_LIMIT_Q10);
        const DecisionCandidates dc = candidates_by_value(r, sf.offset_q10, sf.lambda_q10);
        const int32_t cost = survivors[s].cost_q10;
        for (std::size_t t = 0; t < 2; ++t) {
            SampleState& st = cand[s][t];
            st.level_q10 = dc.level_q10[t];
            st.cost_q10 = add_wrap(cost, dc.rd_q10[t]);
            const int32_t exc_q10 = excitation_q10(st.level_q10, sf.offset_q10, d);
            const int32_t lpc_exc_q10 = add_wrap(exc_q10, common.ltp_rounded_q10);
            const int32_t y_q10 = add_wrap(lpc_exc_q10, lpc_pred_q10[s]);
            const int32_t f_q10 = sub_wrap(y_q10, n_ar_q10);
            st.shaped_q10 = sub_wrap(f_q10, n_lf_q10);
            st.lowfreq_ar_q12 = lshift_wrap(f_q10, 2);
            st.recon_q14 = lshift_wrap(y_q10, 4);
            st.lpc_exc_q16 = lshift_wrap(lpc_exc_q10, 6);
        }
    }
    for (std::size_t s = 0; s < ix(n_survivors); ++s) survivors[s].state_seed = seed[s];
}

#endif

// Picks the winner of sample i (whose decision j is committed), pushes out
// the survivors that departed from its path, and lets the best second
// candidate replace the worst survivor when that is cheaper. Returns the
// winner.
int32_t select_survivors(DecisionSurvivors& survivors, SampleCandidates& cand, int32_t n_survivors, int32_t i,
                         int32_t j) {
    const int32_t winner = find_min(n_survivors, [&](int32_t s) { return cand[ix(s)][0].cost_q10; });
    const int32_t winner_seed = survivors[ix(winner)].seed_history[ix(j)];
    for (int32_t s = 0; s < n_survivors; ++s) {
        const int32_t penalty = survivors[ix(s)].seed_history[ix(j)] != winner_seed ? DECISION_PENALTY_Q10 : 0;
        cand[ix(s)][0].cost_q10 = add_wrap(cand[ix(s)][0].cost_q10, penalty);
        cand[ix(s)][1].cost_q10 = add_wrap(cand[ix(s)][1].cost_q10, penalty);
    }
    const int32_t worst = find_max(n_survivors, [&](int32_t s) { return cand[ix(s)][0].cost_q10; });
    const int32_t best2 = find_min(n_survivors, [&](int32_t s) { return cand[ix(s)][1].cost_q10; });
    if (cand[ix(best2)][1].cost_q10 < cand[ix(worst)][0].cost_q10) {
        copy_decision_state(survivors, best2, worst, i);
        cand[ix(worst)][0] = cand[ix(best2)][1];
    }
    return winner;
}

// Every survivor takes its first candidate as sample i, at history slot b.
void advance_survivors(DecisionSurvivors& survivors, const SampleCandidates& cand, int32_t n_survivors, int32_t i,
                       std::size_t b, int32_t gain_q16) {
    for (int32_t s = 0; s < n_survivors; ++s) {
        DecisionState& dd = survivors[ix(s)];
        const SampleState& st = cand[ix(s)][0];
        dd.lowfreq_ar_q12 = st.lowfreq_ar_q12;
        survivors.lpc_hist_q14[ix(SHAPING_LPC_HISTORY + i)][ix(s)] = st.recon_q14;
        dd.recon_q10[b] = st.recon_q14 >> 4;
        dd.level_q10[b] = st.level_q10;
        dd.prediction_q16[b] = st.lpc_exc_q16;
        dd.shaped_q10[b] = st.shaped_q10;
        dd.state_seed = dither_seed_after(dd.state_seed, st.level_q10 >> 10);
        dd.seed_history[b] = dd.state_seed;
        dd.cost_q10 = st.cost_q10;
        dd.gain_q16[b] = gain_q16;
    }
}

// Short-term prediction (Q10) of survivor s from history rows c, c - 1, ...;
// Order > 0 fixes the order at compile time.
template <int32_t Order>
inline int32_t survivor_prediction(const LaneRow* c, std::size_t s, const int16_t* a_q12, int32_t order) {
    const int32_t n = Order > 0 ? Order : order;
    int32_t p = 0;
    for (int32_t j = 0; j < n; ++j) p = mla_wb(p, c[-j][s], a_q12[j]);
    return p;
}

// Short-term prediction (Q10) of survivors 0 and 1 in one pass: the
// coefficients read once, the two sums independent of each other.
template <int32_t Order>
inline void pair_prediction(const LaneRow* c, const int16_t* a_q12, int32_t order, int32_t* out) {
    const int32_t n = Order > 0 ? Order : order;
    int32_t p0 = 0;
    int32_t p1 = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t a = a_q12[j];
        p0 = mla_wb(p0, c[-j][0], a);
        p1 = mla_wb(p1, c[-j][1], a);
    }
    out[0] = p0;
    out[1] = p1;
}

// warped_shaping of survivors 0 and 1, their two chains interleaved.
template <int32_t Order>
inline void pair_shaping(LaneRow* a, const LaneRow& input_q14, const int16_t* coef, int32_t order, int32_t w,
                         int32_t* out) {
    const int32_t n = Order > 0 ? Order : order;
    int32_t t2[2];
    int32_t t1[2];
    int32_t n_ar[2];
    for (std::size_t s = 0; s < 2; ++s) {
        t2[s] = mla_wb(input_q14[s], a[0][s], w);
        t1[s] = mla_wb(a[0][s], sub_wrap(a[1][s], t2[s]), w);
        a[0][s] = t2[s];
        n_ar[s] = mul_wb(t2[s], coef[0]);
    }
    for (int32_t j = 2; j < n; j += 2) {
        const auto u = static_cast<std::size_t>(j);
        const int32_t c_odd = coef[j - 1];
        const int32_t c_even = coef[j];
        for (std::size_t s = 0; s < 2; ++s) {
            t2[s] = mla_wb(a[u - 1][s], sub_wrap(a[u][s], t1[s]), w);
            a[u - 1][s] = t1[s];
            n_ar[s] = mla_wb(n_ar[s], t1[s], c_odd);
            t1[s] = mla_wb(a[u][s], sub_wrap(a[u + 1][s], t2[s]), w);
            a[u][s] = t2[s];
            n_ar[s] = mla_wb(n_ar[s], t2[s], c_even);
        }
    }
    for (std::size_t s = 0; s < 2; ++s) {
        a[ix(n - 1)][s] = t1[s];
        out[s] = mla_wb(n_ar[s], t1[s], coef[n - 1]);
    }
}

#if BRINDLE_WIDE_PATH

// Two survivors in the two 64-bit lanes of a register, each value in the low
// half of its lane (the high halves carry no meaning). One signed 32 x 32-bit
// product per lane is the exact 48-bit product of mul_w16, and its bits 16 to
// 47 are the result, so a multiply-shift is two instructions for both.
BRINDLE_TARGET_WIDE inline __m128i pair_mul_w16(__m128i a, __m128i w) {
    return _mm_srli_epi64(_mm_mul_epi32(a, w), 16);
}
BRINDLE_TARGET_WIDE inline __m256i pair_mul_w16(__m256i a, __m256i w) {
    return _mm256_srli_epi64(_mm256_mul_epi32(a, w), 16);
}

#endif

// How quantize_subframe runs the survivors' prediction and shaping.
enum class SurvivorMode {
    Loop,       // one survivor after the other (the plain form)
    Lanes,      // all survivors side by side in lanes
    LanesWide,  // the same, one survivor per 64-bit lane (AVX2)
};

#if BRINDLE_WIDE_PATH

// lane_prediction_and_shaping with one survivor per 64-bit lane, each value
// in the low half of its lane: one exact 32 x 32-bit product and a shift
// per multiply-shift.
struct WideLaneCoefficients {
    __m256i a[MAX_LPC_ORDER];
    __m256i shaping[MAX_SHAPING_ORDER];
    __m256i warping;
};
BRINDLE_TARGET_WIDE void prepare_wide_lane_coefficients(WideLaneCoefficients& wc, const QuantizerSubframe& sf,
                                                        int32_t warping_q16) {
    for (int32_t j = 0; j < sf.prediction_order; ++j) wc.a[ix(j)] = _mm256_set1_epi64x(sf.a_q12[j]);
    for (int32_t j = 0; j < sf.shaping_order; ++j) wc.shaping[ix(j)] = _mm256_set1_epi64x(sf.shaping_q13[j]);
    wc.warping = _mm256_set1_epi64x(low_half(warping_q16));
}
BRINDLE_TARGET_WIDE inline __m256i row_lanes(const LaneRow& row) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.data())));
}
BRINDLE_TARGET_WIDE inline void store_row_lanes(LaneRow& row, __m256i v) {
    const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.data()), _mm256_castsi256_si128(packed));
}
BRINDLE_TARGET_WIDE void lane_prediction_and_shaping_wide(const LaneRow* c, LaneRow* a, const WideLaneCoefficients& wc,
                                                          int32_t prediction_order, int32_t shaping_order,
                                                          int32_t* lpc_pred_q10, int32_t* n_ar_q11) {
    __m256i p0 = pair_mul_w16(row_lanes(c[0]), wc.a[0]);
    __m256i p1 = pair_mul_w16(row_lanes(c[-1]), wc.a[1]);
    for (int32_t j = 2; j < prediction_order; j += 2) {
        p0 = _mm256_add_epi32(p0, pair_mul_w16(row_lanes(c[-j]), wc.a[ix(j)]));
        p1 = _mm256_add_epi32(p1, pair_mul_w16(row_lanes(c[-j - 1]), wc.a[ix(j + 1)]));
    }
    LaneRow pred{};
    store_row_lanes(pred, _mm256_add_epi32(p0, p1));
    for (std::size_t s = 0; s < LANES; ++s) lpc_pred_q10[s] = pred[s];

    const __m256i w = wc.warping;
    const __m256i s0 = row_lanes(a[0]);
    __m256i t2 = _mm256_add_epi32(row_lanes(c[0]), pair_mul_w16(s0, w));
    __m256i t1 = _mm256_add_epi32(s0, pair_mul_w16(_mm256_sub_epi32(row_lanes(a[1]), t2), w));
    store_row_lanes(a[0], t2);
    __m256i n0 = pair_mul_w16(t2, wc.shaping[0]);
    __m256i n1 = _mm256_setzero_si256();
    for (int32_t j = 2; j < shaping_order; j += 2) {
        const auto u = static_cast<std::size_t>(j);
        const __m256i sj = row_lanes(a[u]);
        t2 = _mm256_add_epi32(row_lanes(a[u - 1]), pair_mul_w16(_mm256_sub_epi32(sj, t1), w));
        store_row_lanes(a[u - 1], t1);
        n1 = _mm256_add_epi32(n1, pair_mul_w16(t1, wc.shaping[u - 1]));
        t1 = _mm256_add_epi32(sj, pair_mul_w16(_mm256_sub_epi32(row_lanes(a[u + 1]), t2), w));
        store_row_lanes(a[u], t2);
        n0 = _mm256_add_epi32(n0, pair_mul_w16(t2, wc.shaping[u]));
    }
    store_row_lanes(a[ix(shaping_order - 1)], t1);
    n1 = _mm256_add_epi32(n1, pair_mul_w16(t1, wc.shaping[ix(shaping_order - 1)]));
    LaneRow n_ar{};
    store_row_lanes(n_ar, _mm256_add_epi32(n0, n1));
    for (std::size_t s = 0; s < LANES; ++s) n_ar_q11[s] = n_ar[s];
}

#endif

#if BRINDLE_WIDE_PATH

// The subframe's coefficients, each in both 64-bit lanes.
struct PairCoefficients {
    // Taps 2k + 1 (upper half) and 2k + 2 (lower half); the tap at the
    // order is zero.
    __m256i a_pairs[MAX_LPC_ORDER / 2];
    __m128i a0;  // the newest tap
};
BRINDLE_TARGET_WIDE void prepare_pair_coefficients(PairCoefficients& pc, const QuantizerSubframe& sf) {
    const auto tap = [&](int32_t j) -> int64_t { return j < sf.prediction_order ? sf.a_q12[j] : 0; };
    for (int32_t k = 0; k < sf.prediction_order / 2; ++k) {
        const int64_t odd = tap(2 * k + 1);
        const int64_t even = tap(2 * k + 2);
        pc.a_pairs[ix(k)] = _mm256_set_epi64x(odd, odd, even, even);
    }
    pc.a0 = _mm_set1_epi64x(sf.a_q12[0]);
}

// Short-term prediction of survivors 0 and 1 from history rows c[-1], c[-2],
// ... two rows per step (one load, the two survivors of each row spread to
// the 64-bit lanes), plus the newest tap from x, which holds row c[0].
template <int32_t Order>
BRINDLE_TARGET_WIDE inline __m128i pair_prediction_wide(const LaneRow* c, __m128i x, const PairCoefficients& pc,
                                                        int32_t order) {
    const int32_t n = (Order > 0 ? Order : order) / 2;
    __m256i acc = _mm256_setzero_si256();
    for (int32_t k = 0; k < n; ++k) {
        const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c[-2 * k - 2].data()));
        acc = _mm256_add_epi32(acc, pair_mul_w16(_mm256_shuffle_epi32(rows, 0x10), pc.a_pairs[ix(k)]));
    }
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_add_epi32(sum, pair_mul_w16(x, pc.a0));
}

// Survivors 0 and 1 of a history or state row, one 64-bit lane each.
BRINDLE_TARGET_WIDE inline __m128i pair_load(const LaneRow& row) {
    return _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.data())));
}
BRINDLE_TARGET_WIDE inline void pair_store(LaneRow& row, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.data()), _mm_shuffle_epi32(v, 0x08));
}

// copy_decision_record with the history rows copied two at a time, each
// pair with one 32-byte load and store: the next sample's prediction loads
// the same pairs, and takes them from those stores.
BRINDLE_TARGET_WIDE void pair_copy_record(DecisionSurvivors& survivors, int32_t from, int32_t i) {
    const DecisionState& src = survivors[ix(from)];
    DecisionState& dst = survivors[ix(1 - from)];
    for (int32_t m = i; m < i + SHAPING_LPC_HISTORY; m += 2) {
        auto* row = reinterpret_cast<__m256i*>(survivors.lpc_hist_q14[ix(m)].data());
        const __m256i v = _mm256_loadu_si256(row);
        _mm256_storeu_si256(row, from == 0 ? _mm256_shuffle_epi32(v, 0xE0) : _mm256_shuffle_epi32(v, 0xE5));
    }
    dst.seed_history = src.seed_history;
    dst.level_q10 = src.level_q10;
    dst.prediction_q16 = src.prediction_q16;
    dst.shaped_q10 = src.shaped_q10;
    dst.recon_q10 = src.recon_q10;
    dst.lowfreq_ar_q12 = src.lowfreq_ar_q12;
    dst.state_seed = src.state_seed;
    dst.start_seed = src.start_seed;
    dst.cost_q10 = src.cost_q10;
}

#endif

// The per-sample loop of one subframe.
template <SurvivorMode Mode>
void quantize_subframe(const QuantizerSubframe& sf, const DecisionSubframe& dd_in, const int32_t* x_scaled_q10,
                       int32_t* ltp_exc_q16, ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                       int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    constexpr bool Lanes = Mode == SurvivorMode::Lanes || Mode == SurvivorMode::LanesWide;
    const int32_t delay = dd_in.decision_delay;
    SampleCandidates cand{};
    LaneCoefficients lc;
    if (Lanes) prepare_lane_coefficients(lc, sf, dd_in.warping_q16);
#if BRINDLE_WIDE_PATH
    WideLaneCoefficients wc;
    if constexpr (Mode == SurvivorMode::LanesWide) prepare_wide_lane_coefficients(wc, sf, dd_in.warping_q16);
#endif
    LaneRow* const shaping_state = survivors.shaping_filter_state_q14.data();
    alignas(16) LaneRow lpc_pred_q10{};
    alignas(16) LaneRow n_ar_q11{};
    for (int32_t i = 0; i < sf.subframe_length; ++i) {
        const CommonTerms common = common_terms(sf, x_scaled_q10[i], ltp_exc_q16, nsq);
        const LaneRow* c = survivors.lpc_hist_q14.data() + SHAPING_LPC_HISTORY - 1 + i;
        if constexpr (Mode == SurvivorMode::LanesWide) {
#if BRINDLE_WIDE_PATH
            lane_prediction_and_shaping_wide(c, shaping_state, wc, sf.prediction_order, sf.shaping_order,
                                             lpc_pred_q10.data(), n_ar_q11.data());
#endif
        } else if (Lanes) {
            lane_prediction_and_shaping(c, shaping_state, lc, sf.prediction_order, sf.shaping_order,
                                        lpc_pred_q10.data(), n_ar_q11.data());
        } else {
            for (int32_t s = 0; s < dd_in.n_survivors; ++s) {
                const auto u = ix(s);
                lpc_pred_q10[u] = sf.prediction_order == 16 ? survivor_prediction<16>(c, u, sf.a_q12, 16)
                                  : sf.prediction_order == 10
                                      ? survivor_prediction<10>(c, u, sf.a_q12, 10)
                                      : survivor_prediction<0>(c, u, sf.a_q12, sf.prediction_order);
                n_ar_q11[u] =
                    warped_shaping(shaping_state, u, c[0][u], sf.shaping_q13, sf.shaping_order, dd_in.warping_q16);
            }
        }
        if (Lanes) {
            lane_candidates(sf, lc, survivors, dd_in.n_survivors, lpc_pred_q10, n_ar_q11, common, sample_buf_idx, cand);
        } else {
            for (int32_t s = 0; s < dd_in.n_survivors; ++s) {
                survivor_candidates<false>(sf, survivors[ix(s)], lpc_pred_q10[ix(s)], n_ar_q11[ix(s)], common,
                                           sample_buf_idx, cand[ix(s)]);
            }
        }

        sample_buf_idx = (sample_buf_idx - 1) & HISTORY_MASK;
        const int32_t j = (sample_buf_idx + delay) & HISTORY_MASK;
        const int32_t winner = select_survivors(survivors, cand, dd_in.n_survivors, i, j);

        // Commit the winner's decision made D samples ago.
        if (dd_in.subframe_counter > 0 || i >= delay) {
            const DecisionState& w = survivors[ix(winner)];
            pulses[i - delay] = static_cast<int8_t>(w.level_q10[ix(j)] >> 10);
            recon[i - delay] = scaled_output_sample(w.recon_q10[ix(j)], w.gain_q16[ix(j)]);
            nsq.shape_hist_q10[ix(nsq.shape_buf_idx - delay)] = w.shaped_q10[ix(j)];
            ltp_exc_q16[nsq.ltp_buf_idx - delay] = w.prediction_q16[ix(j)];
        }
        ++nsq.shape_buf_idx;
        ++nsq.ltp_buf_idx;

        advance_survivors(survivors, cand, dd_in.n_survivors, i, ix(sample_buf_idx), sf.gain_q16);
    }

    LaneRow* hist = survivors.lpc_hist_q14.data();
    std::copy_n(hist + sf.subframe_length, SHAPING_LPC_HISTORY, hist);
}

// The two candidates of one survivor of a pair, as survivor_candidates
// computes them, from the survivor's running values.
struct PairSurvivor {
    int32_t seed;  // dither seed, stepped for the current sample
    int32_t cost_q10;
    int32_t lowfreq_ar_q12;
    int32_t shaped_q10;  // the newest shaping output
};
inline void pair_candidates(const QuantizerSubframe& sf, const PairSurvivor& p, int32_t lpc_pred_q10, int32_t n_ar_q11,
                            const CommonTerms& common, SampleState& c0, SampleState& c1) {
    const int32_t d = dither_sign_mask(p.seed);
    const int32_t n_ar_q10 = add_wrap(n_ar_q11 >> 1, mul_wb(p.lowfreq_ar_q12, sf.tilt_q14));
    const int32_t n_lf_q10 = add_wrap(lshift_wrap(mul_wb(p.shaped_q10, sf.lowfreq_packed_q14), 2),
                                      mul_wt(p.lowfreq_ar_q12, sf.lowfreq_packed_q14));
    int32_t r = add_wrap(add_wrap(sub_wrap(common.base_q10, lpc_pred_q10), n_ar_q10), n_lf_q10);
    r = sub_wrap(apply_sign_mask(r, d), sf.offset_q10);
    r = limit_between(r, -QUANTIZER_RESIDUAL_LIMIT_Q10, QUANTIZER_RESIDUAL_LIMIT_Q10);
    const DecisionCandidates dc = candidates_by_value(r, sf.offset_q10, sf.lambda_q10);
    SampleState* const out[2] = {&c0, &c1};
    for (std::size_t t = 0; t < 2; ++t) {
        SampleState& st = *out[t];
        st.level_q10 = dc.level_q10[t];
        st.cost_q10 = add_wrap(p.cost_q10, dc.rd_q10[t]);
        const int32_t exc_q10 = excitation_q10(st.level_q10, sf.offset_q10, d);
        const int32_t lpc_exc_q10 = add_wrap(exc_q10, common.ltp_rounded_q10);
        const int32_t y_q10 = add_wrap(lpc_exc_q10, lpc_pred_q10);
        const int32_t f_q10 = sub_wrap(y_q10, n_ar_q10);
        st.shaped_q10 = sub_wrap(f_q10, n_lf_q10);
        st.lowfreq_ar_q12 = lshift_wrap(f_q10, 2);
        st.recon_q14 = lshift_wrap(y_q10, 4);
        st.lpc_exc_q16 = lshift_wrap(lpc_exc_q10, 6);
    }
}

// Every field of a where c holds, else b.
inline SampleState pick_state(bool c, const SampleState& a, const SampleState& b) {
    return {pick(c, a.level_q10, b.level_q10),   pick(c, a.cost_q10, b.cost_q10),
            pick(c, a.recon_q14, b.recon_q14),   pick(c, a.lowfreq_ar_q12, b.lowfreq_ar_q12),
            pick(c, a.shaped_q10, b.shaped_q10), pick(c, a.lpc_exc_q16, b.lpc_exc_q16)};
}

// Survivor s takes candidate st as sample i, at history slot b.
inline void pair_advance(DecisionSurvivors& survivors, std::size_t s, const SampleState& st, int32_t seed, int32_t i,
                         std::size_t b, int32_t gain_q16) {
    DecisionState& dd = survivors[s];
    survivors.lpc_hist_q14[ix(SHAPING_LPC_HISTORY + i)][s] = st.recon_q14;
    dd.recon_q10[b] = st.recon_q14 >> 4;
    dd.level_q10[b] = st.level_q10;
    dd.prediction_q16[b] = st.lpc_exc_q16;
    dd.shaped_q10[b] = st.shaped_q10;
    dd.seed_history[b] = seed;
    dd.gain_q16[b] = gain_q16;
}

// The per-sample loop of one subframe for exactly two survivors: the
// quantize_subframe loop with the survivors' running values (seeds, costs,
// low-frequency states, newest shaping outputs) and the four candidates kept
// in variables and the selection made on them by value; the records take the
// histories sample by sample and the running values at the end.
void quantize_subframe_pair(const QuantizerSubframe& sf, const DecisionSubframe& dd_in, const int32_t* x_scaled_q10,
                            int32_t* ltp_exc_q16, ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                            int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    const int32_t delay = dd_in.decision_delay;
    LaneRow* const shaping_state = survivors.shaping_filter_state_q14.data();
    PairSurvivor p[2];
    for (std::size_t s = 0; s < 2; ++s) {
        const DecisionState& dd = survivors[s];
        p[s] = {dd.state_seed, dd.cost_q10, dd.lowfreq_ar_q12, dd.shaped_q10[ix(sample_buf_idx)]};
    }
    for (int32_t i = 0; i < sf.subframe_length; ++i) {
        const CommonTerms common = common_terms(sf, x_scaled_q10[i], ltp_exc_q16, nsq);
        const LaneRow* c = survivors.lpc_hist_q14.data() + SHAPING_LPC_HISTORY - 1 + i;
        alignas(16) LaneRow lpc_pred_q10{};
        alignas(16) LaneRow n_ar_q11{};
        if (sf.prediction_order == 10) {
            pair_prediction<10>(c, sf.a_q12, 10, lpc_pred_q10.data());
        } else if (sf.prediction_order == 16) {
            pair_prediction<16>(c, sf.a_q12, 16, lpc_pred_q10.data());
        } else {
            pair_prediction<0>(c, sf.a_q12, sf.prediction_order, lpc_pred_q10.data());
        }
        if (sf.shaping_order == 12) {
            pair_shaping<12>(shaping_state, c[0], sf.shaping_q13, 12, dd_in.warping_q16, n_ar_q11.data());
        } else {
            pair_shaping<0>(shaping_state, c[0], sf.shaping_q13, sf.shaping_order, dd_in.warping_q16, n_ar_q11.data());
        }
        p[0].seed = rand_next(p[0].seed);
        p[1].seed = rand_next(p[1].seed);
        SampleState c00;
        SampleState c01;
        SampleState c10;
        SampleState c11;
        pair_candidates(sf, p[0], lpc_pred_q10[0], n_ar_q11[0], common, c00, c01);
        pair_candidates(sf, p[1], lpc_pred_q10[1], n_ar_q11[1], common, c10, c11);

        sample_buf_idx = (sample_buf_idx - 1) & HISTORY_MASK;
        const int32_t j = (sample_buf_idx + delay) & HISTORY_MASK;

        // select_survivors for two, with its ties (the lower index wins): the
        // winner's own seed always matches, so only the other survivor can
        // take the departure penalty; survivor `worst` takes the best second
        // candidate when that is cheaper.
        const bool winner1 = c10.cost_q10 < c00.cost_q10;
        const bool departs = survivors[0].seed_history[ix(j)] != survivors[1].seed_history[ix(j)];
        const int32_t penalty = pick(departs, DECISION_PENALTY_Q10, 0);
        const int32_t pen0 = pick(winner1, penalty, 0);
        const int32_t pen1 = penalty - pen0;
        c00.cost_q10 = add_wrap(c00.cost_q10, pen0);
        c01.cost_q10 = add_wrap(c01.cost_q10, pen0);
        c10.cost_q10 = add_wrap(c10.cost_q10, pen1);
        c11.cost_q10 = add_wrap(c11.cost_q10, pen1);
        const bool worst1 = c10.cost_q10 > c00.cost_q10;
        const bool best2_1 = c11.cost_q10 < c01.cost_q10;
        const SampleState second = pick_state(best2_1, c11, c01);
        const bool replace = second.cost_q10 < pick(worst1, c10.cost_q10, c00.cost_q10);
        const int32_t stepped_second = pick(best2_1, p[1].seed, p[0].seed);
        const bool take0 = replace && !worst1;
        const bool take1 = replace && worst1;
        if (replace && best2_1 != worst1) {
            const int32_t from = best2_1 ? 1 : 0;
            copy_decision_state(survivors, from, 1 - from, i);
        }
        const SampleState n0 = pick_state(take0, second, c00);
        const SampleState n1 = pick_state(take1, second, c10);
        p[0].seed = pick(take0, stepped_second, p[0].seed);
        p[1].seed = pick(take1, stepped_second, p[1].seed);

        // Commit the winner's decision made D samples ago.
        if (dd_in.subframe_counter > 0 || i >= delay) {
            const DecisionState& w = survivors[winner1 ? 1 : 0];
            pulses[i - delay] = static_cast<int8_t>(w.level_q10[ix(j)] >> 10);
            recon[i - delay] = scaled_output_sample(w.recon_q10[ix(j)], w.gain_q16[ix(j)]);
            nsq.shape_hist_q10[ix(nsq.shape_buf_idx - delay)] = w.shaped_q10[ix(j)];
            ltp_exc_q16[nsq.ltp_buf_idx - delay] = w.prediction_q16[ix(j)];
        }
        ++nsq.shape_buf_idx;
        ++nsq.ltp_buf_idx;

        const auto b = ix(sample_buf_idx);
        p[0].seed = dither_seed_after(p[0].seed, n0.level_q10 >> 10);
        p[1].seed = dither_seed_after(p[1].seed, n1.level_q10 >> 10);
        p[0].cost_q10 = n0.cost_q10;
        p[1].cost_q10 = n1.cost_q10;
        p[0].lowfreq_ar_q12 = n0.lowfreq_ar_q12;
        p[1].lowfreq_ar_q12 = n1.lowfreq_ar_q12;
        p[0].shaped_q10 = n0.shaped_q10;
        p[1].shaped_q10 = n1.shaped_q10;
        pair_advance(survivors, 0, n0, p[0].seed, i, b, sf.gain_q16);
        pair_advance(survivors, 1, n1, p[1].seed, i, b, sf.gain_q16);
    }
    for (std::size_t s = 0; s < 2; ++s) {
        DecisionState& dd = survivors[s];
        dd.state_seed = p[s].seed;
        dd.cost_q10 = p[s].cost_q10;
        dd.lowfreq_ar_q12 = p[s].lowfreq_ar_q12;
    }
    LaneRow* hist = survivors.lpc_hist_q14.data();
    std::copy_n(hist + sf.subframe_length, SHAPING_LPC_HISTORY, hist);
}

#if BRINDLE_WIDE_PATH

// The two-survivor loop with the next sample's warped shaping run ahead. Once
// a sample's four candidates are known, each survivor's next shaping input is
// one of four (state, input) pairs: survivor 0's state with c00 or c01,
// survivor 1's with c10 or c11 (a survivor that replaces the other takes the
// other's state with that one's second candidate). The next sample's shaping
// runs for all four, one pair per 64-bit lane, before the selection; the
// selection then picks each survivor's lane of the states (one permute per
// register) and of the outputs. So the shaping chain waits neither for the
// selection nor for the survivor copy, and a mispredicted branch in them does
// not restart it. The lanes are (survivor 0, c00), (survivor 1, c10),
// (survivor 0, c01), (survivor 1, c11); the states between samples are
// [s0, s1, s0, s1].
struct AheadCoefficients {
    __m256i shaping[MAX_SHAPING_ORDER];
    __m256i warping;
};

// warped_shaping of the four lanes, x the inputs, st the states.
template <int32_t Order>
BRINDLE_TARGET_WIDE inline __m256i ahead_shaping(__m256i* st, __m256i x, const AheadCoefficients& ac, int32_t order) {
    const int32_t n = Order > 0 ? Order : order;
    const __m256i w = ac.warping;
    __m256i t2 = _mm256_add_epi32(x, pair_mul_w16(st[0], w));
    __m256i t1 = _mm256_add_epi32(st[0], pair_mul_w16(_mm256_sub_epi32(st[1], t2), w));
    st[0] = t2;
    __m256i n0 = pair_mul_w16(t2, ac.shaping[0]);
    __m256i n1 = _mm256_setzero_si256();
    for (int32_t j = 2; j < n; j += 2) {
        const auto u = static_cast<std::size_t>(j);
        t2 = _mm256_add_epi32(st[u - 1], pair_mul_w16(_mm256_sub_epi32(st[u], t1), w));
        st[u - 1] = t1;
        n1 = _mm256_add_epi32(n1, pair_mul_w16(t1, ac.shaping[u - 1]));
        t1 = _mm256_add_epi32(st[u], pair_mul_w16(_mm256_sub_epi32(st[u + 1], t2), w));
        st[u] = t2;
        n0 = _mm256_add_epi32(n0, pair_mul_w16(t2, ac.shaping[u]));
    }
    st[ix(n - 1)] = t1;
    n1 = _mm256_add_epi32(n1, pair_mul_w16(t1, ac.shaping[ix(n - 1)]));
    return _mm256_add_epi32(n0, n1);
}

// For each case of (take0, take1, best2_1) (bits 0, 1 and 2), the permute
// that puts survivor 0's lane into lanes 0 and 2 and survivor 1's into lanes
// 1 and 3.
struct AheadPicks {
    alignas(32) std::array<std::array<int32_t, 8>, 8> index;
};
constexpr AheadPicks make_ahead_picks() {
    AheadPicks p{};
    for (std::size_t code = 0; code < 8; ++code) {
        const bool take0 = (code & 1) != 0;
        const bool take1 = (code & 2) != 0;
        const int32_t second = (code & 4) != 0 ? 3 : 2;
        const std::array<int32_t, 2> lane = {take0 ? second : 0, take1 ? second : 1};
        for (std::size_t k = 0; k < 4; ++k) {
            p.index[code][2 * k] = 2 * lane[k % 2];
            p.index[code][2 * k + 1] = 2 * lane[k % 2] + 1;
        }
    }
    return p;
}
constexpr AheadPicks AHEAD_PICKS = make_ahead_picks();

template <int32_t Order>
BRINDLE_TARGET_WIDE inline void ahead_pick(__m256i* st, __m256i index, int32_t order) {
    const int32_t n = Order > 0 ? Order : order;
    for (int32_t j = 0; j < n; ++j) st[ix(j)] = _mm256_permutevar8x32_epi32(st[ix(j)], index);
}

// Survivors 0 and 1 of a row, twice: [s0, s1, s0, s1].
BRINDLE_TARGET_WIDE inline __m256i ahead_load(const LaneRow& row) {
    return _mm256_broadcastsi128_si256(pair_load(row));
}

// quantize_subframe_pair with the prediction in 64-bit lanes (the newest
// history row in a register) and the shaping run ahead.
template <int32_t ShapingOrder>
BRINDLE_TARGET_WIDE void quantize_subframe_pair_ahead(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                      const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                      ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                      int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    if (sf.subframe_length <= 0) return;
    const int32_t delay = dd_in.decision_delay;
    const int32_t n_shaping = ShapingOrder > 0 ? ShapingOrder : sf.shaping_order;
    PairCoefficients pc;
    prepare_pair_coefficients(pc, sf);
    AheadCoefficients ac;
    for (int32_t j = 0; j < n_shaping; ++j) ac.shaping[ix(j)] = _mm256_set1_epi64x(sf.shaping_q13[j]);
    ac.warping = _mm256_set1_epi64x(low_half(dd_in.warping_q16));
    // The states of the shaping sections; the rows past the order stay in
    // the record, and owner[s] says whose of them survivor s now holds.
    __m256i st[MAX_SHAPING_ORDER];
    for (int32_t j = 0; j < n_shaping; ++j) st[ix(j)] = ahead_load(survivors.shaping_filter_state_q14[ix(j)]);
    std::array<int32_t, 2> owner = {0, 1};
    __m128i x = pair_load(survivors.lpc_hist_q14[ix(SHAPING_LPC_HISTORY - 1)]);
    // The first sample's shaping, each survivor's in both of its lanes.
    const __m128i n_first =
        _mm256_castsi256_si128(ahead_shaping<ShapingOrder>(st, _mm256_broadcastsi128_si256(x), ac, n_shaping));
    std::array<int32_t, 2> n_ar_q11 = {_mm_cvtsi128_si32(n_first), _mm_extract_epi32(n_first, 2)};

    PairSurvivor p[2];
    for (std::size_t s = 0; s < 2; ++s) {
        const DecisionState& dd = survivors[s];
        p[s] = {dd.state_seed, dd.cost_q10, dd.lowfreq_ar_q12, dd.shaped_q10[ix(sample_buf_idx)]};
    }
    __m256i before_last[MAX_SHAPING_ORDER];
    std::size_t last_code = 0;
    for (int32_t i = 0; i < sf.subframe_length; ++i) {
        const CommonTerms common = common_terms(sf, x_scaled_q10[i], ltp_exc_q16, nsq);
        const LaneRow* c = survivors.lpc_hist_q14.data() + SHAPING_LPC_HISTORY - 1 + i;
        __m128i pred;
        if (sf.prediction_order == 10) {
            pred = pair_prediction_wide<10>(c, x, pc, 10);
        } else if (sf.prediction_order == 16) {
            pred = pair_prediction_wide<16>(c, x, pc, 16);
        } else {
            pred = pair_prediction_wide<0>(c, x, pc, sf.prediction_order);
        }
        p[0].seed = rand_next(p[0].seed);
        p[1].seed = rand_next(p[1].seed);
        SampleState c00;
        SampleState c01;
        SampleState c10;
        SampleState c11;
        pair_candidates(sf, p[0], _mm_cvtsi128_si32(pred), n_ar_q11[0], common, c00, c01);
        pair_candidates(sf, p[1], _mm_extract_epi32(pred, 2), n_ar_q11[1], common, c10, c11);

        // The next sample's shaping for the four pairs, ahead of the
        // selection. After the last sample it is not needed (the next
        // subframe has its own coefficients): the states before it are put
        // aside and picked from there at the end. It runs all the same, so
        // that no state register has to be carried around a branch.
        if (i + 1 == sf.subframe_length) {
            for (int32_t u = 0; u < n_shaping; ++u) before_last[ix(u)] = st[ix(u)];
        }
        const auto pack = [](int32_t lo, int32_t hi) {
            return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(lo)) |
                                        static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32);
        };
        const __m128i inputs = _mm_set_epi64x(pack(c01.recon_q14, c11.recon_q14), pack(c00.recon_q14, c10.recon_q14));
        const __m256i n_ahead = ahead_shaping<ShapingOrder>(st, _mm256_cvtepu32_epi64(inputs), ac, n_shaping);

        sample_buf_idx = (sample_buf_idx - 1) & HISTORY_MASK;
        const int32_t j = (sample_buf_idx + delay) & HISTORY_MASK;

        // The selection of quantize_subframe_pair.
        const bool winner1 = c10.cost_q10 < c00.cost_q10;
        const bool departs = survivors[0].seed_history[ix(j)] != survivors[1].seed_history[ix(j)];
        const int32_t penalty = pick(departs, DECISION_PENALTY_Q10, 0);
        const int32_t pen0 = pick(winner1, penalty, 0);
        const int32_t pen1 = penalty - pen0;
        c00.cost_q10 = add_wrap(c00.cost_q10, pen0);
        c01.cost_q10 = add_wrap(c01.cost_q10, pen0);
        c10.cost_q10 = add_wrap(c10.cost_q10, pen1);
        c11.cost_q10 = add_wrap(c11.cost_q10, pen1);
        const bool worst1 = c10.cost_q10 > c00.cost_q10;
        const bool best2_1 = c11.cost_q10 < c01.cost_q10;
        const SampleState second = pick_state(best2_1, c11, c01);
        const bool replace = second.cost_q10 < pick(worst1, c10.cost_q10, c00.cost_q10);
        const int32_t stepped_second = pick(best2_1, p[1].seed, p[0].seed);
        const bool take0 = replace && !worst1;
        const bool take1 = replace && worst1;
        const auto code = static_cast<std::size_t>(take0) | static_cast<std::size_t>(take1) << 1 |
                          static_cast<std::size_t>(best2_1) << 2;
        last_code = code;
        const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(AHEAD_PICKS.index[code].data()));
        ahead_pick<ShapingOrder>(st, index, n_shaping);
        const __m128i n_next = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(n_ahead, index));
        n_ar_q11 = {_mm_cvtsi128_si32(n_next), _mm_extract_epi32(n_next, 2)};
        if (replace && best2_1 != worst1) {
            const int32_t from = best2_1 ? 1 : 0;
            pair_copy_record(survivors, from, i);
            owner[ix(1 - from)] = owner[ix(from)];
        }
        const SampleState n0 = pick_state(take0, second, c00);
        const SampleState n1 = pick_state(take1, second, c10);
        p[0].seed = pick(take0, stepped_second, p[0].seed);
        p[1].seed = pick(take1, stepped_second, p[1].seed);

        // Commit the winner's decision made D samples ago.
        if (dd_in.subframe_counter > 0 || i >= delay) {
            const DecisionState& w = survivors[winner1 ? 1 : 0];
            pulses[i - delay] = static_cast<int8_t>(w.level_q10[ix(j)] >> 10);
            recon[i - delay] = scaled_output_sample(w.recon_q10[ix(j)], w.gain_q16[ix(j)]);
            nsq.shape_hist_q10[ix(nsq.shape_buf_idx - delay)] = w.shaped_q10[ix(j)];
            ltp_exc_q16[nsq.ltp_buf_idx - delay] = w.prediction_q16[ix(j)];
        }
        ++nsq.shape_buf_idx;
        ++nsq.ltp_buf_idx;

        const auto b = ix(sample_buf_idx);
        p[0].seed = dither_seed_after(p[0].seed, n0.level_q10 >> 10);
        p[1].seed = dither_seed_after(p[1].seed, n1.level_q10 >> 10);
        p[0].cost_q10 = n0.cost_q10;
        p[1].cost_q10 = n1.cost_q10;
        p[0].lowfreq_ar_q12 = n0.lowfreq_ar_q12;
        p[1].lowfreq_ar_q12 = n1.lowfreq_ar_q12;
        p[0].shaped_q10 = n0.shaped_q10;
        p[1].shaped_q10 = n1.shaped_q10;
        pair_advance(survivors, 0, n0, p[0].seed, i, b, sf.gain_q16);
        pair_advance(survivors, 1, n1, p[1].seed, i, b, sf.gain_q16);
        x = _mm_set_epi64x(n1.recon_q14, n0.recon_q14);
    }
    LaneRow* const shaping_state = survivors.shaping_filter_state_q14.data();
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(AHEAD_PICKS.index[last_code].data()));
    for (int32_t j = 0; j < n_shaping; ++j) {
        pair_store(shaping_state[ix(j)],
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(before_last[ix(j)], index)));
    }
    for (int32_t j = n_shaping; j < MAX_SHAPING_ORDER; ++j) {
        LaneRow& row = shaping_state[ix(j)];
        const std::array<int32_t, 2> kept = {row[ix(owner[0])], row[ix(owner[1])]};
        row[0] = kept[0];
        row[1] = kept[1];
    }
    for (std::size_t s = 0; s < 2; ++s) {
        DecisionState& dd = survivors[s];
        dd.state_seed = p[s].seed;
        dd.cost_q10 = p[s].cost_q10;
        dd.lowfreq_ar_q12 = p[s].lowfreq_ar_q12;
    }
    LaneRow* hist = survivors.lpc_hist_q14.data();
    std::copy_n(hist + sf.subframe_length, SHAPING_LPC_HISTORY, hist);
}

BRINDLE_TARGET_WIDE BRINDLE_FLATTEN void quantize_pair_ahead(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                             const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                             ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                             int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    if (sf.shaping_order == 12) {
        quantize_subframe_pair_ahead<12>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses,
                                         recon);
    } else {
        quantize_subframe_pair_ahead<0>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses,
                                        recon);
    }
}

#endif

#if BRINDLE_WIDE_PATH
BRINDLE_TARGET_WIDE BRINDLE_FLATTEN void quantize_lanes_wide(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                             const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                             ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                             int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    quantize_subframe<SurvivorMode::LanesWide>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx,
                                               pulses, recon);
}
#endif

}  // namespace

void delayed_decision_quantize_subframe(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                        const int32_t* x_scaled_q10, int32_t* ltp_exc_q16, ShapingQuantizerState& nsq,
                                        DecisionSurvivors& survivors, int32_t& sample_buf_idx, int8_t* pulses,
                                        int16_t* recon) {
    // Two survivors leave half the lanes empty; there they run interleaved in
    // one pass. Where the CPU has AVX2 the filters take one survivor per
    // 64-bit lane, and the shaping runs a sample ahead for the four outcomes
    // of the selection.
    if (dd_in.n_survivors == 2) {
#if BRINDLE_WIDE_PATH
        if (wide_path_available()) {
            quantize_pair_ahead(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses, recon);
            return;
        }
#endif
        quantize_subframe_pair(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses, recon);
        return;
    }
    if (dd_in.n_survivors < 2) {
        quantize_subframe<SurvivorMode::Loop>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx,
                                              pulses, recon);
        return;
    }
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        quantize_lanes_wide(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses, recon);
        return;
    }
#endif
    quantize_subframe<SurvivorMode::Lanes>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses,
                                           recon);
}

void delayed_decision_quantize_subframe_baseline(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                 const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                 ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                 int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    if (dd_in.n_survivors == 2) {
        quantize_subframe_pair(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses, recon);
    } else if (dd_in.n_survivors < 2) {
        quantize_subframe<SurvivorMode::Loop>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx,
                                              pulses, recon);
    } else {
        quantize_subframe<SurvivorMode::Lanes>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx,
                                               pulses, recon);
    }
}

void delayed_decision_quantize_subframe_reference(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                  const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                  ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                  int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon) {
    quantize_subframe<SurvivorMode::Loop>(sf, dd_in, x_scaled_q10, ltp_exc_q16, nsq, survivors, sample_buf_idx, pulses,
                                          recon);
}

namespace {

// Survivors start from the single-path state with consecutive seeds.
void start_survivors(DecisionSurvivors& survivors, int32_t n_survivors, const ShapingQuantizerState& nsq,
                     int32_t frame_seed, int32_t frame_length) {
    for (int32_t s = 0; s < n_survivors; ++s) {
        DecisionState& dd = survivors[ix(s)];
        dd.start_seed = (frame_seed + s) & 3;
        dd.state_seed = dd.start_seed;
        dd.lowfreq_ar_q12 = nsq.lowfreq_state_q12;
        dd.shaped_q10[0] = nsq.shape_hist_q10[ix(frame_length - 1)];
        for (int32_t m = 0; m < SHAPING_LPC_HISTORY; ++m)
            survivors.lpc_hist_q14[ix(m)][ix(s)] = nsq.lpc_hist_q14[ix(m)];
        for (int32_t j = 0; j < MAX_SHAPING_ORDER; ++j) {
            survivors.shaping_filter_state_q14[ix(j)][ix(s)] = nsq.shaping_filter_state_q14[ix(j)];
        }
        dd.cost_q10 = 0;
    }
}

// The decision delay stays below every lag so that the long-term and
// harmonic terms only read committed samples.
int32_t frame_decision_delay(const EncoderFrameControl& control, int32_t lag_prev, int32_t subframe_length) {
    int32_t delay = min32(DECISION_HISTORY, subframe_length);
    if (control.indices.signal_type == SIGNAL_TYPE_VOICED) {
        for (const int32_t l : control.pitch_lags) delay = min32(delay, l - 3);
    } else if (lag_prev > 0) {
        delay = min32(delay, lag_prev - 3);
    }
    return delay;
}

int32_t cheapest_survivor(const DecisionSurvivors& survivors, int32_t n_survivors) {
    return find_min(n_survivors, [&](int32_t s) { return survivors[ix(s)].cost_q10; });
}

// Before a re-whitening inside the frame: only the best survivor stays a
// candidate, and its pending decisions are committed, so that the
// re-whitening reads the winner's reconstruction only.
void settle_survivors(DecisionSurvivors& survivors, int32_t n_survivors, ShapingQuantizerState& nsq, int8_t* pulses,
                      int16_t* recon, int32_t sample_buf_idx, int32_t delay) {
    const int32_t winner = cheapest_survivor(survivors, n_survivors);
    for (int32_t s = 0; s < n_survivors; ++s) {
        if (s != winner) survivors[ix(s)].cost_q10 = add_wrap(survivors[ix(s)].cost_q10, DECISION_PENALTY_Q10);
    }
    emit_pending(survivors[ix(winner)], nsq, pulses, recon, sample_buf_idx, delay);
}

// Folds the winner back into the single-path state and shifts the frame
// histories.
void fold_winner_back(const DecisionSurvivors& survivors, int32_t winner, ShapingQuantizerState& nsq,
                      const EncoderFrameControl& control, int32_t frame_length, int32_t subframe_length) {
    const auto u = ix(winner);
    for (int32_t m = 0; m < SHAPING_LPC_HISTORY; ++m) {
        nsq.lpc_hist_q14[ix(m)] = survivors.lpc_hist_q14[ix(subframe_length + m)][u];
    }
    for (int32_t j = 0; j < MAX_SHAPING_ORDER; ++j) {
        nsq.shaping_filter_state_q14[ix(j)] = survivors.shaping_filter_state_q14[ix(j)][u];
    }
    nsq.lowfreq_state_q12 = survivors[u].lowfreq_ar_q12;
    nsq.lag_prev = control.pitch_lags[3];
    std::copy_n(nsq.recon.data() + frame_length, frame_length, nsq.recon.data());
    std::copy_n(nsq.shape_hist_q10.data() + frame_length, frame_length, nsq.shape_hist_q10.data());
}

}  // namespace

void delayed_decision_quantize(const EncoderConfig& config, EncoderFrameControl& control, ShapingQuantizerState& nsq,
                               const int16_t* input, int8_t* pulses) {
    FrameIndices& idx = control.indices;
    expects(idx.nlsf_interp_q2 >= 0 && idx.nlsf_interp_q2 <= 4, "delayed_decision_quantize: interpolation factor 0..4");
    const int32_t frame_length = config.frame_length;
    const int32_t sub_length = config.subframe_length;
    const int32_t n_survivors = limit_between(config.decision_survivors, 1, MAX_DECISION_SURVIVORS);
    const bool voiced = idx.signal_type == SIGNAL_TYPE_VOICED;
    const int32_t interp = idx.nlsf_interp_q2 != 4 ? 1 : 0;
    const int32_t offset_q10 = quantization_offset_q10(idx.signal_type, idx.quant_offset_type);
    const int32_t delay = frame_decision_delay(control, nsq.lag_prev, sub_length);

    QuantizerWorkBuffers work;
    DecisionSurvivors survivors{};
    start_survivors(survivors, n_survivors, nsq, idx.seed, frame_length);
    int32_t lag = nsq.lag_prev;
    int32_t sample_buf_idx = 0;
    int32_t subframe_counter = 0;
    nsq.shape_buf_idx = frame_length;
    nsq.ltp_buf_idx = frame_length;

    int8_t* pulses_k = pulses;
    int16_t* recon_k = nsq.recon.data() + frame_length;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        nsq.rewhiten_pending = 0;
        if (voiced) {
            lag = control.pitch_lags[ix(k)];
            if (rewhitens_subframe(k, idx.nlsf_interp_q2)) {
                if (k == 2) {
                    settle_survivors(survivors, n_survivors, nsq, pulses_k, recon_k, sample_buf_idx, delay);
                    subframe_counter = 0;
                }
                const int16_t* a_q12 = control.pred_coef_q12[ix((k >> 1) | (1 - interp))].data();
                rewhiten_reconstruction(nsq, k, frame_length, sub_length, lag, a_q12, config.prediction_order,
                                        work.ltp_res.data());
                nsq.ltp_buf_idx = frame_length;
                nsq.rewhiten_pending = 1;
            }
        }

        delayed_decision_rescale(nsq, survivors, n_survivors, control, k, input + k * sub_length, sub_length, work);

        const QuantizerSubframe sf = quantizer_subframe(config, control, k, lag, offset_q10);
        const DecisionSubframe dd_in{config.warping_q16, n_survivors, delay, subframe_counter};
        delayed_decision_quantize_subframe(sf, dd_in, work.x_scaled_q10.data(), work.ltp_exc_q16.data(), nsq, survivors,
                                           sample_buf_idx, pulses_k, recon_k);
        pulses_k += sub_length;
        recon_k += sub_length;
        ++subframe_counter;
    }

    // The frame is coded with the winner's seed; commit its pending decisions.
    const int32_t winner = cheapest_survivor(survivors, n_survivors);
    const DecisionState& w = survivors[ix(winner)];
    idx.seed = w.start_seed;
    emit_pending(w, nsq, pulses_k, recon_k, sample_buf_idx, delay);
    fold_winner_back(survivors, winner, nsq, control, frame_length, sub_length);
}

}  // namespace brindle
