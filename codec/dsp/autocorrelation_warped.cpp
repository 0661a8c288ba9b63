#include "codec/dsp/autocorrelation_warped.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lanes4.h"
#include "codec/dsp/wide_path.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

namespace {

// Scales the 64-bit sums to the 32-bit output and its scale.
void normalise_correlations(int32_t* r, int32_t& scale, const int64_t* acc, int32_t order) {
    const int32_t lsh = limit_between(clz64(acc[0]) - 35, -22, 20);
    scale = -(10 + lsh);
    for (int32_t i = 0; i <= order; ++i) {
        const int64_t a = acc[static_cast<uint32_t>(i)];
        const int64_t shifted = lsh >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(a) << lsh) : a >> -lsh;
        r[i] = static_cast<int32_t>(shifted);  // low 32 bits
    }
}

// The exact sum of up to 2^16 values from their sum modulo 2^32 (low) and the
// sum of their high halves v >> 16 (high): the sum of the low halves
// v & 0xFFFF is non-negative and below 2^32, so it is low - high * 2^16
// modulo 2^32.
[[maybe_unused]] inline int64_t p_block_sum(int32_t low, int32_t high) {
    const uint32_t low_halves = static_cast<uint32_t>(low) - (static_cast<uint32_t>(high) << 16);
    return static_cast<int64_t>(high) * 65536 + static_cast<int64_t>(low_halves);
}

#if defined(BRINDLE_LANES4_SSE2)

// Lanes (b3, a0, a1, a2): a moved up by one lane, the top lane of b below.
inline __m128i shift_in(__m128i a, __m128i b) { return _mm_or_si128(_mm_slli_si128(a, 4), _mm_srli_si128(b, 12)); }

// Adds the four 32-bit lanes of v, sign-extended, to two 64-bit pairs.
inline void accumulate64(__m128i& lo, __m128i& hi, __m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    lo = _mm_add_epi64(lo, _mm_unpacklo_epi32(v, sign));
    hi = _mm_add_epi64(hi, _mm_unpackhi_epi32(v, sign));
}

// The all-pass chain y_{i+1}(k) = y_i(k-1) + w (y_{i+1}(k-1) - y_i(k)) with
// y_0(k) = x(k) << 14 as a skewed wavefront: step t computes y_i(t - i) for
// the sections i = 1..4Q at once, each from the two previous steps only,
//   y_i(t - i) = y_{i-1}(t - i - 1) + w (y_i(t - i - 1) - y_{i-1}(t - i)),
// so the sections are independent lanes. Samples outside 0..n-1 are zeros,
// which keeps the states before the start at zero and adds nothing after the
// end. Lane i's product with x(t - i) is (y * x) >> 4 in 64 bits, split at
// bit 16 of y into two 16 x 16-bit multiply-adds (as lanes4_mul_w16): the
// high part P = (y >> 16) * x (plus x where the low half reads negative)
// counts 2^12 times, the low part Q = (low half * x) >> 4 once.
template <std::size_t Q, bool NegativeW>
void wavefront(int64_t* acc, const int16_t* x, int32_t w, int32_t n, int32_t order) {
    const Multiplier16 m = multiplier16(w);
    const __m128i low_mask = _mm_set1_epi32(0xFFFF);
    __m128i prev1[Q];  // step t - 1, sections 4q + 1 .. 4q + 4
    __m128i below[Q];  // step t - 1, sections 4q .. 4q + 3: at step t those of t - 2
    __m128i xs[Q];     // x(t - i) for the same sections
    // P summed modulo 2^32 and P >> 16 summed: below 2^30 for up to 2^16
    // steps, and together the exact sum (see p_block_sum).
    __m128i p_low[Q];
    __m128i p_high[Q];
    __m128i q_lo[Q];   // 64-bit sums of Q, lanes 0 and 1
    __m128i q_hi[Q];   // lanes 2 and 3
    __m128i q_run[Q];  // Q over at most 16 steps (each at most 2^26 in size)
    for (std::size_t q = 0; q < Q; ++q) {
        prev1[q] = below[q] = xs[q] = p_low[q] = p_high[q] = _mm_setzero_si128();
        q_lo[q] = q_hi[q] = q_run[q] = _mm_setzero_si128();
    }
    std::array<int64_t, 4 * Q> p_sum{};
    const auto flush_p = [&]() {
        for (std::size_t q = 0; q < Q; ++q) {
            alignas(16) int32_t low[4];
            alignas(16) int32_t high[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(low), p_low[q]);
            _mm_store_si128(reinterpret_cast<__m128i*>(high), p_high[q]);
            for (std::size_t r = 0; r < 4; ++r) p_sum[4 * q + r] += p_block_sum(low[r], high[r]);
            p_low[q] = p_high[q] = _mm_setzero_si128();
        }
    };
    int32_t y0_1 = 0;  // section 0 at step t - 1: x(t - 1) << 14
    int32_t x_1 = 0;   // x(t - 1)
    const int32_t steps = n + order;
    for (int32_t t = 0; t < steps; ++t) {
        for (std::size_t q = Q - 1; q > 0; --q) xs[q] = shift_in(xs[q], xs[q - 1]);
        xs[0] = _mm_or_si128(_mm_slli_si128(xs[0], 4), _mm_cvtsi32_si128(x_1));
        __m128i cur[Q];
        for (std::size_t q = 0; q < Q; ++q) {
            const __m128i below1 = q > 0 ? shift_in(prev1[q], prev1[q - 1])
                                         : _mm_or_si128(_mm_slli_si128(prev1[0], 4), _mm_cvtsi32_si128(y0_1));
            cur[q] = _mm_add_epi32(below[q], mul_w16_of_sign<NegativeW>(_mm_sub_epi32(prev1[q], below1), m));
            below[q] = below1;
        }
        for (std::size_t q = 0; q < Q; ++q) {
            const __m128i v = cur[q];
            const __m128i neg_low = _mm_srai_epi32(_mm_slli_epi32(v, 16), 31);
            const __m128i p =
                _mm_add_epi32(_mm_madd_epi16(v, _mm_slli_epi32(xs[q], 16)), _mm_and_si128(neg_low, xs[q]));
            p_low[q] = _mm_add_epi32(p_low[q], p);
            p_high[q] = _mm_add_epi32(p_high[q], _mm_srai_epi32(p, 16));
            q_run[q] = _mm_add_epi32(q_run[q], _mm_srai_epi32(_mm_madd_epi16(v, _mm_and_si128(xs[q], low_mask)), 4));
            prev1[q] = v;
        }
        if ((t & 15) == 15 || t == steps - 1) {
            for (std::size_t q = 0; q < Q; ++q) {
                accumulate64(q_lo[q], q_hi[q], q_run[q]);
                q_run[q] = _mm_setzero_si128();
            }
            if ((t & 0x3FFF) == 0x3FFF || t == steps - 1) flush_p();
        }
        y0_1 = t < n ? static_cast<int32_t>(x[t]) * 16384 : 0;
        x_1 = t < n ? x[t] : 0;
    }
    for (std::size_t q = 0; q < Q; ++q) {
        alignas(16) int64_t q_sum[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(q_sum), q_lo[q]);
        _mm_store_si128(reinterpret_cast<__m128i*>(q_sum + 2), q_hi[q]);
        for (std::size_t r = 0; r < 4; ++r) acc[1 + 4 * q + r] = p_sum[4 * q + r] * 4096 + q_sum[r];
    }
}

#endif

#if BRINDLE_WIDE_PATH

// floor(d * w / 2^16) per lane for a 16-bit w: with d = h * 2^16 + l (h
// signed, l unsigned) that is h * w, one multiply-add against w in the high
// halves (high), plus floor(l * w / 2^16), the unsigned high product against
// w in the low halves (low; the high halves of low are zero, so are those of
// the product); read unsigned, a negative w is w + 2^16 there, which adds l.
template <bool NegativeW>
BRINDLE_TARGET_WIDE inline __m256i mul_w16_wide(__m256i d, __m256i low, __m256i high) {
    const __m256i p = _mm256_add_epi32(_mm256_madd_epi16(d, high), _mm256_mulhi_epu16(d, low));
    if constexpr (NegativeW) return _mm256_sub_epi32(p, _mm256_and_si256(d, _mm256_set1_epi32(0xFFFF)));
    return p;
}

// Steps per block of the pair wavefront: its inputs are laid out per block.
constexpr int32_t PAIR_BLOCK = 256;

BRINDLE_TARGET_WIDE inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// What the pair wavefront carries from step to step.
struct PairRegisters {
    __m256i m_low, m_high, clear4;         // the warping for mul_w16_wide; ~15 in 64-bit lanes
    __m256i a1, a2, b1, s2;                // a at steps t - 1 and t - 2, b at t - 1, s at t - 2
    __m256i a_even, a_odd, b_even, b_odd;  // 64-bit sums of the even and odd lanes' products
};

// One step: y0_prev[0] is y_0(t - 1), xa and xb the samples a's and b's
// lanes multiply.
template <bool NegativeW>
BRINDLE_TARGET_WIDE inline void pair_step(PairRegisters& r, const int32_t* y0_prev, const int32_t* xa,
                                          const int32_t* xb) {
    const __m256i top = _mm256_permute2x128_si256(r.b1, load8(y0_prev), 0x21);
    const __m256i s1 = _mm256_alignr_epi8(top, r.b1, 4);
    const __m256i a = _mm256_add_epi32(r.s2, mul_w16_wide<NegativeW>(_mm256_sub_epi32(r.a1, s1), r.m_low, r.m_high));
    const __m256i b = _mm256_add_epi32(r.a2, mul_w16_wide<NegativeW>(_mm256_sub_epi32(r.b1, r.a1), r.m_low, r.m_high));
    const __m256i c = r.clear4;
    r.a_even = _mm256_add_epi64(r.a_even, _mm256_and_si256(_mm256_mul_epi32(a, load8(xa)), c));
    r.a_odd = _mm256_add_epi64(r.a_odd, _mm256_and_si256(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), load8(xa + 1)), c));
    r.b_even = _mm256_add_epi64(r.b_even, _mm256_and_si256(_mm256_mul_epi32(b, load8(xb)), c));
    r.b_odd = _mm256_add_epi64(r.b_odd, _mm256_and_si256(_mm256_mul_epi32(_mm256_srli_epi64(b, 32), load8(xb + 1)), c));
    r.a2 = r.a1;
    r.a1 = a;
    r.b1 = b;
    r.s2 = s1;
}

// The all-pass chain y_i(k) = y_{i-1}(k-1) + w (y_i(k-1) - y_{i-1}(k)),
// y_0(k) = x(k) << 14, as a skewed wavefront over two registers: step t
// computes y_i(t - i) for sections 1..16, the odd ones in a (lane j holds
// section 15 - 2j) and the even ones in b (lane j: 16 - 2j). Each section's
// lower neighbour is then in the same lane of the other register, or for a
// one lane up in b, with y_0 entering at the top: one lane shift per step,
//   b(t) = a(t - 2) + w (b(t - 1) - a(t - 1)),
//   a(t) = s(t - 2) + w (a(t - 1) - s(t - 1)),   s(t) = (b(t) lanes 1..7, y_0(t)).
// Samples outside 0..n-1 are zeros: the sections start from zero and the
// products after the end add nothing (so the steps may run past the last
// one). Lane j of a multiplies x(t - 15 + 2j), of b x(t - 16 + 2j): runs of
// every other sample, loaded from the even and odd samples apart. The
// products (y * x) >> 4 are summed as 64-bit products with their low four
// bits cleared (vpmuldq on the even lanes, then on the odd ones): the sum of
// the floors is that sum divided by 16, exactly.
template <bool NegativeW>
BRINDLE_TARGET_WIDE void pair_wavefront(int64_t* acc, const int16_t* x, int32_t w, int32_t n, int32_t order) {
    constexpr int32_t PAD = 8;
    const auto wu = static_cast<uint32_t>(low_half(w)) & 0xFFFFu;
    PairRegisters r{};
    r.m_low = _mm256_set1_epi32(static_cast<int32_t>(wu));
    r.m_high = _mm256_set1_epi32(static_cast<int32_t>(wu << 16));
    r.clear4 = _mm256_set1_epi64x(~int64_t{15});
    r.a1 = r.a2 = r.b1 = r.s2 = r.a_even = r.a_odd = r.b_even = r.b_odd = _mm256_setzero_si256();
    // Per block starting at step t0: the samples from t0 - 2 * PAD on, zero
    // outside 0..n-1, and the runs and y_0 values the steps load.
    alignas(32) int16_t xs[PAIR_BLOCK + 8 * PAD];
    alignas(32) int32_t even[PAIR_BLOCK / 2 + 3 * PAD];  // x(t0 + 2 (j - PAD))
    alignas(32) int32_t odd[PAIR_BLOCK / 2 + 3 * PAD];   // x(t0 + 2 (j - PAD) + 1)
    alignas(32) int32_t y0[PAIR_BLOCK + 3 * PAD];        // x(t0 - 1 + j) << 14
    const int32_t steps = n + order;
    for (int32_t t0 = 0; t0 < steps; t0 += PAIR_BLOCK) {
        const int32_t block_steps = steps - t0 < PAIR_BLOCK ? steps - t0 : PAIR_BLOCK;
        const int32_t rounded = (block_steps + 1) & ~1;  // steps run, in pairs
        const int32_t span = rounded + 8 * PAD;          // samples laid out
        const int32_t first = t0 - 2 * PAD;
        const int32_t from = first < 0 ? -first : 0;  // xs[from, to) are samples 0..n-1
        const int32_t to = n - first < span ? n - first : span;
        for (int32_t j = 0; j < span; ++j) xs[j] = 0;
        if (to > from) std::memcpy(xs + from, x + first + from, static_cast<std::size_t>(to - from) * sizeof(int16_t));
        for (int32_t j = 0; j < rounded / 2 + 2 * PAD; j += 8) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(xs + 2 * j));
            _mm256_store_si256(reinterpret_cast<__m256i*>(even + j), _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16));
            _mm256_store_si256(reinterpret_cast<__m256i*>(odd + j), _mm256_srai_epi32(v, 16));
        }
        for (int32_t j = 0; j < rounded + 2 * PAD; j += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + 2 * PAD - 1 + j));
            _mm256_store_si256(reinterpret_cast<__m256i*>(y0 + j), _mm256_slli_epi32(_mm256_cvtepi16_epi32(v), 14));
        }
        for (int32_t m = 0; 2 * m < block_steps; ++m) {
            // Steps t0 + 2m (a reads the odd samples, b the even ones) and t0 + 2m + 1.
            pair_step<NegativeW>(r, y0 + 2 * m, odd + m, even + m);
            pair_step<NegativeW>(r, y0 + 2 * m + 1, even + m + 1, odd + m);
        }
    }
    alignas(32) int64_t lanes[4][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), r.a_even);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), r.a_odd);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), r.b_even);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), r.b_odd);
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t odd_section = 15 - 2 * j;
        const int64_t a_sum = lanes[j & 1][j >> 1];
        const int64_t b_sum = lanes[2 + (j & 1)][j >> 1];
        if (odd_section <= order) acc[odd_section] = a_sum / 16;
        if (odd_section + 1 <= order) acc[odd_section + 1] = b_sum / 16;
    }
}

#endif

}  // namespace

void autocorrelation_warped(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                            int32_t order) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        autocorrelation_warped_wide(r, scale, x, warping_q16, n, order);
        return;
    }
#endif
    autocorrelation_warped_baseline(r, scale, x, warping_q16, n, order);
}

namespace {

[[maybe_unused]] inline int64_t energy_q10(const int16_t* x, int32_t n) {
    int64_t energy = 0;
    for (int32_t k = 0; k < n; ++k) energy += static_cast<int64_t>(x[k]) * x[k];
    return energy * 1024;
}

#if BRINDLE_WIDE_PATH
// The same sum sixteen samples at a time: each pair's multiply-add is at
// most 2^31, exact as an unsigned 32-bit value, and widens to 64 bits.
BRINDLE_TARGET_WIDE int64_t energy_q10_wide(const int16_t* x, int32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i pairs = _mm256_madd_epi16(v, v);
        sum = _mm256_add_epi64(
            sum, _mm256_add_epi64(_mm256_unpacklo_epi32(pairs, zero), _mm256_unpackhi_epi32(pairs, zero)));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    auto energy = static_cast<int64_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; k < n; ++k) energy += static_cast<int64_t>(x[k]) * x[k];
    return energy * 1024;
}
#endif

}  // namespace

void autocorrelation_warped_baseline(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                     int32_t order) {
#if defined(BRINDLE_LANES4_SSE2)
    // Sections 1..16 in up to four vectors, section 0 (the energy) apart.
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};
    acc[0] = energy_q10(x, n);
    const bool negative = low_half(warping_q16) < 0;
    switch ((order + 3) / 4) {
        case 1: (negative ? wavefront<1, true> : wavefront<1, false>)(acc.data(), x, warping_q16, n, order); break;
        case 2: (negative ? wavefront<2, true> : wavefront<2, false>)(acc.data(), x, warping_q16, n, order); break;
        case 3: (negative ? wavefront<3, true> : wavefront<3, false>)(acc.data(), x, warping_q16, n, order); break;
        default: (negative ? wavefront<4, true> : wavefront<4, false>)(acc.data(), x, warping_q16, n, order); break;
    }
    normalise_correlations(r, scale, acc.data(), order);
#else
    autocorrelation_warped_reference(r, scale, x, warping_q16, n, order);
#endif
}

#if BRINDLE_WIDE_PATH
void autocorrelation_warped_wide(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                 int32_t order) {
    // Sections 1..16, odd and even, in two eight-lane vectors.
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};
    acc[0] = energy_q10_wide(x, n);
    if (low_half(warping_q16) >= 0) {
        pair_wavefront<false>(acc.data(), x, warping_q16, n, order);
    } else {
        pair_wavefront<true>(acc.data(), x, warping_q16, n, order);
    }
    normalise_correlations(r, scale, acc.data(), order);
}
#endif

void autocorrelation_warped_reference(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                      int32_t order) {
    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> state{};  // all-pass outputs, Q14
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};    // correlations, Q10

    for (int32_t k = 0; k < n; ++k) {
        int32_t t1 = static_cast<int32_t>(x[k]) * 16384;
        int32_t t2 = 0;
        // Two sections per step; state[0] holds the current sample from the
        // first assignment on, so every product below is against x[k].
        for (int32_t i = 0; i < order; i += 2) {
            const auto u = static_cast<uint32_t>(i);
            t2 = add_wrap(state[u], mul_wb(sub_wrap(state[u + 1], t1), warping_q16));
            state[u] = t1;
            acc[u] += (static_cast<int64_t>(t1) * state[0]) >> 18;
            t1 = add_wrap(state[u + 1], mul_wb(sub_wrap(state[u + 2], t2), warping_q16));
            state[u + 1] = t2;
            acc[u + 1] += (static_cast<int64_t>(t2) * state[0]) >> 18;
        }
        const auto last = static_cast<uint32_t>(order);
        state[last] = t1;
        acc[last] += (static_cast<int64_t>(t1) * state[0]) >> 18;
    }
    normalise_correlations(r, scale, acc.data(), order);
}

}  // namespace brindle
