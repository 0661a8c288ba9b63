#include "codec/encoder/prefilter.h"

#include <array>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lanes4.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/tables/noise_shape_tables.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

void warped_prediction_error_reference(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                       int32_t lambda_q16, int32_t n, int32_t order) {
    // The all-pass states are Q14 copies of 16-bit samples; with |lambda| < 1
    // they stay within a few times 2^29, but a full-scale block can still
    // push a difference or the accumulator past 2^31, so every sum wraps
    // explicitly.
    for (int32_t s = 0; s < n; ++s) {
        const int32_t xs = x[s];
        int32_t t2 = mla_wb(state[0], state[1], lambda_q16);
        state[0] = lshift_wrap(xs, 14);
        int32_t t1 = mla_wb(state[1], sub_wrap(state[2], t2), lambda_q16);
        state[1] = t2;
        int32_t acc = mul_wb(t2, coef_q13[0]);
        for (int32_t i = 2; i < order; i += 2) {
            t2 = mla_wb(state[i], sub_wrap(state[i + 1], t1), lambda_q16);
            state[i] = t1;
            acc = mla_wb(acc, t1, coef_q13[i - 1]);
            t1 = mla_wb(state[i + 1], sub_wrap(state[i + 2], t2), lambda_q16);
            state[i + 1] = t2;
            acc = mla_wb(acc, t2, coef_q13[i]);
        }
        state[order] = t1;
        acc = mla_wb(acc, t1, coef_q13[order - 1]);
        res[s] = sat16(sub_wrap(xs, round_shift(acc, 11)));
    }
}

namespace {

// Output of the filter for input xs and the Q13 prediction sum acc.
inline int16_t warped_output(int32_t xs, int32_t acc) { return sat16(sub_wrap(xs, round_shift(acc, 11))); }

// Outputs s = from .. n - 1 of the unwarped filter, whose taps all read x:
// the delay line holds x << 14, and mul_wb of x << 14 by a 16-bit
// coefficient is exactly (x * c) >> 2, a 32-bit product. The terms are
// summed modulo 2^32, as the reference's wrapping sums do, so the order of
// summation is free and a compile-time order lets the loop vectorise.
template <int32_t Order>
void unwarped_body(int16_t* res, const int16_t* coef_q13, const int16_t* x, int32_t from, int32_t n) {
    int16_t reversed[ix(Order)];
    for (int32_t j = 0; j < Order; ++j) reversed[j] = coef_q13[Order - 1 - j];
    for (int32_t s = from; s < n; ++s) {
        const int16_t* past = x + s - Order;
        uint32_t acc = 0;
        for (int32_t j = 0; j < Order; ++j) acc += static_cast<uint32_t>((reversed[j] * past[j]) >> 2);
        res[s] = warped_output(x[s], static_cast<int32_t>(acc));
    }
}

// With no warping every all-pass section is a plain delay: state[d] is the
// input d + 1 samples back (Q14) and each output is an FIR of the inputs.
// The first `order` outputs still reach into the state, which need not hold
// shifted inputs (the warping may have changed), so they take the state's
// values as they are.
void unwarped_prediction_error(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x, int32_t n,
                               int32_t order) {
    const int32_t head = min32(n, order);
    for (int32_t s = 0; s < head; ++s) {
        int32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) {
            const int32_t past = j < s ? lshift_wrap(x[s - 1 - j], 14) : state[j - s];
            acc = mla_wb(acc, past, coef_q13[j]);
        }
        res[s] = warped_output(x[s], acc);
    }
    switch (order) {
        case 8: unwarped_body<8>(res, coef_q13, x, head, n); break;
        case 12: unwarped_body<12>(res, coef_q13, x, head, n); break;
        case 16: unwarped_body<16>(res, coef_q13, x, head, n); break;
        default:
            for (int32_t s = head; s < n; ++s) {
                uint32_t acc = 0;
                for (int32_t j = 0; j < order; ++j) {
                    acc += static_cast<uint32_t>((coef_q13[j] * x[s - 1 - j]) >> 2);
                }
                res[s] = warped_output(x[s], static_cast<int32_t>(acc));
            }
            break;
    }
    // New delay line of order + 1 entries: the last inputs, newest first,
    // then the older state.
    for (int32_t d = order; d >= n; --d) state[d] = state[d - n];
    for (int32_t d = 0; d <= order && d < n; ++d) state[d] = lshift_wrap(x[n - 1 - d], 14);
}

#if defined(BRINDLE_LANES4_SSE2)

// Lanes (b3, a0, a1, a2): a moved up by one lane, the top lane of b below.
inline __m128i shift_in(__m128i a, __m128i b) { return _mm_or_si128(_mm_slli_si128(a, 4), _mm_srli_si128(b, 12)); }

// Per-lane 16-bit multipliers: w in the low halves, in the high halves,
// and 0xFFFF where w is negative.
struct LaneMultipliers {
    __m128i low, high, negative;
};
inline LaneMultipliers multiplier16_lanes(const int32_t* w) {
    const __m128i full = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i mask = _mm_set1_epi32(0xFFFF);
    return {_mm_and_si128(full, mask), _mm_slli_epi32(full, 16),
            _mm_and_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), full), mask)};
}

// floor(d * w / 2^16) per lane for a multiplier of either sign per lane, as
// mul_w16_of_sign (lanes4.h) with the correction masked by each lane's sign.
inline __m128i mul_w16_sse2(__m128i d, const LaneMultipliers& m) {
    const __m128i p = _mm_add_epi32(_mm_madd_epi16(d, m.high), _mm_mulhi_epu16(d, m.low));
    return _mm_sub_epi32(p, _mm_and_si128(d, m.negative));
}

// The all-pass chain as a skewed wavefront. With y_0(s) = x(s) << 14 and
//   y_1(s) = y_0(s - 1) + w y_1(s - 1),
//   y_i(s) = y_{i-1}(s - 1) + w (y_i(s - 1) - y_{i-1}(s)),   i = 2 .. order,
// step t computes y_i(t - i) for all sections at once (lane j is section
// j + 1), each from the two previous steps only. Until step i, section i
// holds its value before the block (the state). The prediction terms
// c_{i-1} y_i(s) travel up the lanes in a running sum, one lane per step,
// so the top lane at step t holds the whole sum of sample t - 4Q; sections
// past the order have zero coefficients and add nothing (sums are modulo
// 2^32, so their order is free). Section i's last value, y_i(n - 1), is
// the new state at step n - 1 + i.
template <std::size_t Q, bool NegativeW>
void warped_wavefront(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x, int32_t lambda_q16,
                      int32_t n, int32_t order) {
    constexpr int32_t lanes = static_cast<int32_t>(4 * Q);
    const Multiplier16 m = multiplier16(lambda_q16);
    const int32_t last_input = lshift_wrap(x[n - 1], 14);  // read before res, which may be x, is written
    alignas(16) int32_t start[4 * Q] = {};
    alignas(16) int32_t coef[4 * Q] = {};
    for (int32_t j = 0; j < order; ++j) {
        start[j] = state[j + 1];
        coef[j] = coef_q13[j];
    }
    LaneMultipliers c[Q];
    __m128i init[Q];
    __m128i lane_index[Q];
    __m128i prev1[Q];  // step t - 1
    __m128i below[Q];  // step t - 2, one lane down
    __m128i sum[Q];    // running prediction sums
    for (std::size_t q = 0; q < Q; ++q) {
        c[q] = multiplier16_lanes(coef + 4 * q);
        init[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(start + 4 * q));
        const auto base = static_cast<int32_t>(4 * q);
        lane_index[q] = _mm_setr_epi32(base, base + 1, base + 2, base + 3);
        prev1[q] = below[q] = sum[q] = _mm_setzero_si128();
    }
    const __m128i drop_lane0 = _mm_setr_epi32(0, -1, -1, -1);
    int32_t y0_1 = state[0];  // y_0 at step t - 1
    const int32_t steps = n + lanes;
    for (int32_t t = 0; t < steps; ++t) {
        __m128i cur[Q];
        for (std::size_t q = 0; q < Q; ++q) {
            __m128i below1;
            __m128i diff;
            if (q == 0) {
                below1 = _mm_or_si128(_mm_slli_si128(prev1[0], 4), _mm_cvtsi32_si128(y0_1));
                diff = _mm_sub_epi32(prev1[0], _mm_and_si128(below1, drop_lane0));
            } else {
                below1 = shift_in(prev1[q], prev1[q - 1]);
                diff = _mm_sub_epi32(prev1[q], below1);
            }
            cur[q] = _mm_add_epi32(below[q], mul_w16_of_sign<NegativeW>(diff, m));
            below[q] = below1;
        }
        if (t < lanes) {
            const __m128i tv = _mm_set1_epi32(t);
            for (std::size_t q = 0; q < Q; ++q) {
                const __m128i active = _mm_cmpgt_epi32(tv, lane_index[q]);
                cur[q] = _mm_or_si128(_mm_and_si128(active, cur[q]), _mm_andnot_si128(active, init[q]));
            }
        }
        for (std::size_t q = Q; q-- > 0;) {
            const __m128i shifted = q > 0 ? shift_in(sum[q], sum[q - 1]) : _mm_slli_si128(sum[0], 4);
            sum[q] = _mm_add_epi32(shifted, mul_w16_sse2(cur[q], c[q]));
            prev1[q] = cur[q];
        }
        if (t >= lanes) {
            const int32_t s = t - lanes;
            const int32_t acc = _mm_cvtsi128_si32(_mm_srli_si128(sum[Q - 1], 12));
            res[s] = warped_output(x[s], acc);
        }
        if (t >= n) {
            const int32_t i = t - n + 1;  // section whose last value this step holds
            if (i <= order) {
                alignas(16) int32_t lanes_out[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes_out), cur[ix((i - 1) / 4)]);
                state[i] = lanes_out[(i - 1) % 4];
            }
        }
        y0_1 = t < n ? lshift_wrap(x[t], 14) : 0;
    }
    state[0] = last_input;
}

#endif

#if BRINDLE_WIDE_PATH

// floor(d * w / 2^16) per lane for a 16-bit w: with d = h * 2^16 + l (h
// signed, l unsigned) that is h * w, a multiply-add against w in the high
// halves (high), plus floor(l * w / 2^16), the unsigned high product against
// w in the low halves (low, whose high halves are zero, so are the
// product's); read unsigned, a negative w is w + 2^16 there, which adds l.
template <bool NegativeW>
BRINDLE_TARGET_WIDE inline __m256i mul_w16_wide(__m256i d, __m256i low, __m256i high) {
    const __m256i p = _mm256_add_epi32(_mm256_madd_epi16(d, high), _mm256_mulhi_epu16(d, low));
    if constexpr (NegativeW) return _mm256_sub_epi32(p, _mm256_and_si256(d, _mm256_set1_epi32(0xFFFF)));
    return p;
}

// The same with a multiplier per lane; negative is 0xFFFF in the lanes
// whose multiplier is negative.
BRINDLE_TARGET_WIDE inline __m256i mul_w16_lanes(__m256i d, __m256i low, __m256i high, __m256i negative) {
    const __m256i p = _mm256_add_epi32(_mm256_madd_epi16(d, high), _mm256_mulhi_epu16(d, low));
    return _mm256_sub_epi32(p, _mm256_and_si256(d, negative));
}

BRINDLE_TARGET_WIDE inline __m256i load_lanes(const int32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Samples per call of the pair wavefront (longer blocks are cut into runs).
constexpr int32_t PAIR_RUN = 160;
constexpr int32_t PAIR_LANES = 16;

// What the pair wavefront carries from step to step.
struct PairFilter {
    __m256i w_low, w_high;                               // the warping for mul_w16_wide
    __m256i a_low, a_high, a_neg, b_low, b_high, b_neg;  // the coefficients per lane
    __m256i a1, a2, b1, z2;                              // a at steps t - 1 and t - 2, b at t - 1, z at t - 2
    __m256i sum_a, sum_b;                                // running prediction sums at step t - 1
    __m256i init_a, init_b, start_a, start_b;            // states before the block; each section's first step - 1
    __m256i section_a, section_b, last_a, last_b;        // section numbers; their values at sample n - 1
};

// One step t. y0 is y_0(t - 2), or the state for t = 1. Before a section's
// first step it holds its state (ramp); at step n - 1 + i section i's value
// is its new state (capture).
template <bool NegativeW, bool Ramp, bool Capture>
BRINDLE_TARGET_WIDE inline void pair_filter_step(PairFilter& f, int32_t t, int32_t n, const int32_t* y0,
                                                 int32_t* sums) {
    // b one lane down, zero entering at the top (section 1 has no y_0(s) term).
    const __m256i z1 = _mm256_alignr_epi8(_mm256_permute2x128_si256(f.b1, f.b1, 0x81), f.b1, 4);
    const __m256i below = _mm256_blend_epi32(f.z2, _mm256_set1_epi32(*y0), 0x80);
    __m256i a = _mm256_add_epi32(below, mul_w16_wide<NegativeW>(_mm256_sub_epi32(f.a1, z1), f.w_low, f.w_high));
    __m256i b = _mm256_add_epi32(f.a2, mul_w16_wide<NegativeW>(_mm256_sub_epi32(f.b1, f.a1), f.w_low, f.w_high));
    if constexpr (Ramp) {
        const __m256i tv = _mm256_set1_epi32(t);
        a = _mm256_blendv_epi8(f.init_a, a, _mm256_cmpgt_epi32(tv, f.start_a));
        b = _mm256_blendv_epi8(f.init_b, b, _mm256_cmpgt_epi32(tv, f.start_b));
    }
    if constexpr (Capture) {
        const __m256i iv = _mm256_set1_epi32(t - n + 1);
        f.last_a = _mm256_blendv_epi8(f.last_a, a, _mm256_cmpeq_epi32(iv, f.section_a));
        f.last_b = _mm256_blendv_epi8(f.last_b, b, _mm256_cmpeq_epi32(iv, f.section_b));
    }
    const __m256i sum_down = _mm256_alignr_epi8(_mm256_permute2x128_si256(f.sum_b, f.sum_b, 0x81), f.sum_b, 4);
    const __m256i sum_b = _mm256_add_epi32(f.sum_a, mul_w16_lanes(b, f.b_low, f.b_high, f.b_neg));
    f.sum_a = _mm256_add_epi32(sum_down, mul_w16_lanes(a, f.a_low, f.a_high, f.a_neg));
    f.sum_b = sum_b;
    // Lane 0 (section 16) of each step's store survives the next ones.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + t), sum_b);
    f.a2 = f.a1;
    f.a1 = a;
    f.b1 = b;
    f.z2 = z1;
}

// The all-pass chain of warped_wavefront over two registers: step t
// computes y_i(t - i) for sections 1..16 (past the order with zero
// coefficients and states), the odd ones in a (lane j holds section 15 - 2j)
// and the even ones in b (lane j: 16 - 2j), so each section's lower
// neighbour is in the same lane of the other register, or for a one lane up
// in b, with y_0 entering at the top: one lane shift per step,
//   b(t) = a(t - 2) + w (b(t - 1) - a(t - 1)),
//   a(t) = z(t - 2) + y_0(t - 2) at the top + w (a(t - 1) - z(t - 1)),
// with z(t) = (b(t) lanes 1..7, 0). The prediction sums run up the sections
// the same way and reach section 16 (b's lane 0) at step s + 16, for
// 1 <= n <= PAIR_RUN.
//
// Sections past the order take no part in the sums (their coefficients are
// zero) and feed no lower section, so at order <= Depth the ramp and the
// capture end after Depth steps, and the sums of the last 16 - Depth samples
// are read from the last step's registers instead of running them up to
// section 16.
template <bool NegativeW, int32_t Depth>
BRINDLE_TARGET_WIDE void pair_filter(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                     int32_t lambda_q16, int32_t n, int32_t order) {
    static_assert(Depth == 12 || Depth == PAIR_LANES);
    alignas(32) int32_t lanes[6][8] = {};  // init, coefficients, sections of a and b
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t odd = 15 - 2 * j;
        lanes[4][j] = odd;
        lanes[5][j] = odd + 1;
        if (odd <= order) {
            lanes[0][j] = state[odd];
            lanes[2][j] = coef_q13[odd - 1];
        }
        if (odd + 1 <= order) {
            lanes[1][j] = state[odd + 1];
            lanes[3][j] = coef_q13[odd];
        }
    }
    PairFilter f{};
    const auto wu = static_cast<uint32_t>(low_half(lambda_q16)) & 0xFFFFu;
    f.w_low = _mm256_set1_epi32(static_cast<int32_t>(wu));
    f.w_high = _mm256_set1_epi32(static_cast<int32_t>(wu << 16));
    const __m256i mask16 = _mm256_set1_epi32(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ca = load_lanes(lanes[2]);
    const __m256i cb = load_lanes(lanes[3]);
    f.a_low = _mm256_and_si256(ca, mask16);
    f.a_high = _mm256_slli_epi32(ca, 16);
    f.a_neg = _mm256_and_si256(_mm256_cmpgt_epi32(zero, ca), mask16);
    f.b_low = _mm256_and_si256(cb, mask16);
    f.b_high = _mm256_slli_epi32(cb, 16);
    f.b_neg = _mm256_and_si256(_mm256_cmpgt_epi32(zero, cb), mask16);
    f.init_a = load_lanes(lanes[0]);
    f.init_b = load_lanes(lanes[1]);
    f.section_a = load_lanes(lanes[4]);
    f.section_b = load_lanes(lanes[5]);
    const __m256i one = _mm256_set1_epi32(1);
    f.start_a = _mm256_sub_epi32(f.section_a, one);
    f.start_b = _mm256_sub_epi32(f.section_b, one);
    f.a1 = f.a2 = f.b1 = f.z2 = f.sum_a = f.sum_b = f.last_a = f.last_b = zero;

    // y0[t] = y_0(t - 2): the state's for t = 1, then the block's samples.
    alignas(32) int32_t y0[PAIR_RUN + PAIR_LANES + 8];
    y0[0] = 0;
    y0[1] = state[0];
    for (int32_t s = 0; s < n; ++s) y0[s + 2] = lshift_wrap(x[s], 14);
    for (int32_t t = n + 2; t < n + PAIR_LANES; ++t) y0[t] = 0;
    alignas(32) int32_t sums[PAIR_RUN + PAIR_LANES + 8];

    const int32_t ramp_end = n < Depth ? n : Depth;
    int32_t t = 0;
    for (; t < ramp_end; ++t) pair_filter_step<NegativeW, true, false>(f, t, n, y0 + t, sums);
    for (; t < Depth; ++t) pair_filter_step<NegativeW, true, true>(f, t, n, y0 + t, sums);
    for (; t < n; ++t) pair_filter_step<NegativeW, false, false>(f, t, n, y0 + t, sums);
    for (; t < n + Depth; ++t) pair_filter_step<NegativeW, false, true>(f, t, n, y0 + t, sums);
    if constexpr (Depth == 12) {
        // After step n + 11: sample n - 1 in section 12 (b's lane 2), n - 2 in
        // 13 (a's lane 1), n - 3 in 14 (b's lane 1), n - 4 in 15 (a's lane 0).
        alignas(32) int32_t last[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(last[0]), f.sum_a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(last[1]), f.sum_b);
        sums[n + 12] = last[0][0];
        sums[n + 13] = last[1][1];
        sums[n + 14] = last[0][1];
        sums[n + 15] = last[1][2];
    }

    state[0] = lshift_wrap(x[n - 1], 14);  // read before res, which may be x, is written
    for (int32_t s = 0; s < n; ++s) res[s] = warped_output(x[s], sums[s + PAIR_LANES]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), f.last_a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), f.last_b);
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t odd = 15 - 2 * j;
        if (odd <= order) state[odd] = lanes[0][j];
        if (odd + 1 <= order) state[odd + 1] = lanes[1][j];
    }
}

#endif

}  // namespace

void warped_prediction_error(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                             int32_t lambda_q16, int32_t n, int32_t order) {
    // The FIR form reads past inputs after their outputs are written, so it
    // needs separate arrays.
    if (low_half(lambda_q16) == 0 && res != x) {
        unwarped_prediction_error(state, res, coef_q13, x, n, order);
        return;
    }
#if BRINDLE_WIDE_PATH
    if (n > 0 && wide_path_available()) {
        warped_prediction_error_wide(state, res, coef_q13, x, lambda_q16, n, order);
        return;
    }
#endif
    warped_prediction_error_baseline(state, res, coef_q13, x, lambda_q16, n, order);
}

void warped_prediction_error_baseline(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                      int32_t lambda_q16, int32_t n, int32_t order) {
#if defined(BRINDLE_LANES4_SSE2)
    if (n > 0) {
        const bool negative = low_half(lambda_q16) < 0;
        switch ((order + 3) / 4) {
            case 1:
                (negative ? warped_wavefront<1, true> : warped_wavefront<1, false>)(state, res, coef_q13, x, lambda_q16,
                                                                                    n, order);
                return;
            case 2:
                (negative ? warped_wavefront<2, true> : warped_wavefront<2, false>)(state, res, coef_q13, x, lambda_q16,
                                                                                    n, order);
                return;
            case 3:
                (negative ? warped_wavefront<3, true> : warped_wavefront<3, false>)(state, res, coef_q13, x, lambda_q16,
                                                                                    n, order);
                return;
            default:
                (negative ? warped_wavefront<4, true> : warped_wavefront<4, false>)(state, res, coef_q13, x, lambda_q16,
                                                                                    n, order);
                return;
        }
    }
#endif
    warped_prediction_error_reference(state, res, coef_q13, x, lambda_q16, n, order);
}

#if BRINDLE_WIDE_PATH
void warped_prediction_error_wide(int32_t* state, int16_t* res, const int16_t* coef_q13, const int16_t* x,
                                  int32_t lambda_q16, int32_t n, int32_t order) {
    for (int32_t done = 0; done < n; done += PAIR_RUN) {
        const int32_t run = n - done < PAIR_RUN ? n - done : PAIR_RUN;
        const bool negative = low_half(lambda_q16) < 0;
        if (order <= 12) {
            (negative ? pair_filter<true, 12> : pair_filter<false, 12>)(state, res + done, coef_q13, x + done,
                                                                        lambda_q16, run, order);
        } else {
            (negative ? pair_filter<true, PAIR_LANES>
                      : pair_filter<false, PAIR_LANES>)(state, res + done, coef_q13, x + done, lambda_q16, run, order);
        }
    }
}
#endif

void prefilter_subframe(PrefilterState& state, const int32_t* x_q12, int16_t* y, int32_t harm_taps_packed,
                        int32_t tilt_q14, int32_t lowfreq_q14, int32_t lag, int32_t length) {
    int32_t ar = state.lowfreq_ar_q12;
    int32_t ma = state.lowfreq_ma_q12;
    int32_t idx = state.shape_ltp_buf_idx;
    auto& buf = state.shape_ltp_buf;
    const int32_t outer_tap = low_half(harm_taps_packed);
    const int32_t centre_tap = high_half(harm_taps_packed);
    const auto at = [&buf](int32_t p) -> int32_t { return buf[ix(p & PREFILTER_LTP_BUF_MASK)]; };

    for (int32_t i = 0; i < length; ++i) {
        // The buffer runs backwards (newest sample at idx), so idx + lag is
        // the sample one pitch period ago; taps lag - 1 .. lag + 1 around it.
        int32_t n_ltp = 0;
        if (lag > 0) {
            const int32_t p = lag + idx;
            n_ltp = add_wrap(mul_wrap(at(p - 2) + at(p), outer_tap), mul_wrap(at(p - 1), centre_tap));
        }
        const int32_t n_tilt = mul_wb(ar, tilt_q14);
        const int32_t n_lf = add_wrap(mul_wt(ar, lowfreq_q14), mul_wb(ma, lowfreq_q14));
        ar = sub_wrap(x_q12[i], lshift_wrap(n_tilt, 2));
        ma = sub_wrap(ar, lshift_wrap(n_lf, 2));
        idx = (idx - 1) & PREFILTER_LTP_BUF_MASK;
        buf[ix(idx)] = sat16(round_shift(ma, 12));
        y[i] = sat16(round_shift(sub_wrap(ma, n_ltp), 12));
    }

    state.lowfreq_ar_q12 = ar;
    state.lowfreq_ma_q12 = ma;
    state.shape_ltp_buf_idx = idx;
}

void prefilter(const PrefilterInput& input, PrefilterState& pf, int16_t* weighted) {
    const EncoderFrameControl& control = input.control;
    const int16_t* frame = input.frame;
    const int32_t length = input.subframe_length;
    const int32_t order = input.shaping_order;
    const int32_t cq = control.snr_quality_q14;
    const bool voiced = control.indices.signal_type == SIGNAL_TYPE_VOICED;
    // The analysis filters were designed with the quality-adjusted warping,
    // but the filter runs with the base warping of the complexity setting.
    const int32_t lambda = low_half(input.warping_q16);

    int32_t lag = pf.lag_prev;
    for (size_t k = 0; k < ix(SUBFRAMES_PER_FRAME); ++k) {
        const int16_t* in = frame + static_cast<int32_t>(k) * length;
        int16_t* out = weighted + static_cast<int32_t>(k) * length;
        if (voiced) lag = control.pitch_lags[k];

        // Harmonic shaping filter h/4, h/2, h/4 (Q12).
        const int32_t h = mul_wb(control.harmonic_shaping_q14[k], 16384 - control.harmonic_boost_q14[k]);
        const int32_t taps =
            static_cast<int32_t>((static_cast<uint32_t>(h >> 1) << 16) | (static_cast<uint32_t>(h >> 2) & 0xFFFFu));

        std::array<int16_t, MAX_SUBFRAME_LENGTH> st{};
        warped_prediction_error(pf.warped_state_q14.data(), st.data(), control.analysis_shaping_q13[k].data(), in,
                                lambda, length, order);

        // Gain and first-order high-pass (Q12); the high-pass tilt rises
        // with the harmonic boost and the coding quality.
        const int32_t gain_q14 = control.prefilter_gains_q14[k];
        const int32_t b0 = round_shift(gain_q14, 2);
        const int32_t tilt_sum = add_wrap(SHAPE_INPUT_TILT_Q26, add_wrap(mul_bb(control.harmonic_boost_q14[k], h),
                                                                         mul_bb(SHAPE_HIGH_RATE_INPUT_TILT_Q12, cq)));
        const int32_t b1 = sat16(round_shift(mul_wb(tilt_sum, neg_wrap(gain_q14)), 12));

        std::array<int32_t, MAX_SUBFRAME_LENGTH> x_q12{};
        x_q12[0] = add_wrap(mul_wrap(st[0], b0), mul_wrap(pf.harmonic_hp_last, b1));
        for (size_t j = 1; j < ix(length); ++j) {
            x_q12[j] = add_wrap(mul_wrap(st[j], b0), mul_wrap(st[j - 1], b1));
        }
        pf.harmonic_hp_last = st[ix(length - 1)];

        prefilter_subframe(pf, x_q12.data(), out, taps, control.tilt_q14[k], control.lowfreq_shaping_q14[k], lag,
                           length);
    }
    pf.lag_prev = control.pitch_lags[SUBFRAMES_PER_FRAME - 1];
}

}  // namespace brindle
