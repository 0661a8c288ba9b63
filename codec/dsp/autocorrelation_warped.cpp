#include "codec/dsp/autocorrelation_warped.h"

#include <array>
#include <cstddef>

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
template <std::size_t Q>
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
            cur[q] = lanes4_add(Lanes4{below[q]}, lanes4_mul_w16(lanes4_sub(Lanes4{prev1[q]}, Lanes4{below1}), m)).v;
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

// Lanes (b7, a0, .., a6): a moved up by one lane across both halves, the
// top lane of b below.
BRINDLE_TARGET_WIDE inline __m256i shift_in8(__m256i a, __m256i b) {
    return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, b, 0x03), 12);
}

// The wavefront of `wavefront` with eight sections per AVX2 register: the
// same operations lane by lane, so the same exact sums.
template <std::size_t Q>
BRINDLE_TARGET_WIDE void wavefront8(int64_t* acc, const int16_t* x, int32_t w, int32_t n, int32_t order) {
    const int32_t wl = low_half(w);
    const __m256i m_low = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(wl) & 0xFFFFu));
    const __m256i m_high = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wl) & 0xFFFFu) << 16));
    const __m256i m_full = _mm256_set1_epi32(wl);
    const __m256i low_mask = _mm256_set1_epi32(0xFFFF);
    __m256i prev1[Q];
    __m256i below[Q];
    __m256i xs[Q];
    __m256i p_low[Q];
    __m256i p_high[Q];
    __m256i q_lo[Q];  // 64-bit sums of Q, lanes 0..3
    __m256i q_hi[Q];  // lanes 4..7
    __m256i q_run[Q];
    for (std::size_t q = 0; q < Q; ++q) {
        prev1[q] = below[q] = xs[q] = p_low[q] = p_high[q] = _mm256_setzero_si256();
        q_lo[q] = q_hi[q] = q_run[q] = _mm256_setzero_si256();
    }
    std::array<int64_t, 8 * Q> p_sum{};
    int32_t y0_1 = 0;
    int32_t x_1 = 0;
    const int32_t steps = n + order;
    for (int32_t t = 0; t < steps; ++t) {
        for (std::size_t q = Q - 1; q > 0; --q) xs[q] = shift_in8(xs[q], xs[q - 1]);
        xs[0] = shift_in8(xs[0], _mm256_set1_epi32(x_1));
        __m256i cur[Q];
        for (std::size_t q = 0; q < Q; ++q) {
            const __m256i below1 =
                q > 0 ? shift_in8(prev1[q], prev1[q - 1]) : shift_in8(prev1[0], _mm256_set1_epi32(y0_1));
            const __m256i d = _mm256_sub_epi32(prev1[q], below1);
            const __m256i hw = _mm256_madd_epi16(d, m_high);
            const __m256i lw = _mm256_srai_epi32(_mm256_madd_epi16(d, m_low), 16);
            const __m256i d_neg_low = _mm256_srai_epi32(_mm256_slli_epi32(d, 16), 31);
            const __m256i prod = _mm256_add_epi32(_mm256_add_epi32(hw, lw), _mm256_and_si256(d_neg_low, m_full));
            cur[q] = _mm256_add_epi32(below[q], prod);
            below[q] = below1;
        }
        for (std::size_t q = 0; q < Q; ++q) {
            const __m256i v = cur[q];
            const __m256i neg_low = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 31);
            const __m256i p =
                _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_slli_epi32(xs[q], 16)), _mm256_and_si256(neg_low, xs[q]));
            p_low[q] = _mm256_add_epi32(p_low[q], p);
            p_high[q] = _mm256_add_epi32(p_high[q], _mm256_srai_epi32(p, 16));
            q_run[q] = _mm256_add_epi32(q_run[q],
                                        _mm256_srai_epi32(_mm256_madd_epi16(v, _mm256_and_si256(xs[q], low_mask)), 4));
            prev1[q] = v;
        }
        if ((t & 15) == 15 || t == steps - 1) {
            for (std::size_t q = 0; q < Q; ++q) {
                q_lo[q] = _mm256_add_epi64(q_lo[q], _mm256_cvtepi32_epi64(_mm256_castsi256_si128(q_run[q])));
                q_hi[q] = _mm256_add_epi64(q_hi[q], _mm256_cvtepi32_epi64(_mm256_extracti128_si256(q_run[q], 1)));
                q_run[q] = _mm256_setzero_si256();
            }
            if ((t & 0x3FFF) == 0x3FFF || t == steps - 1) {
                for (std::size_t q = 0; q < Q; ++q) {
                    alignas(32) int32_t low[8];
                    alignas(32) int32_t high[8];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(low), p_low[q]);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(high), p_high[q]);
                    for (std::size_t r = 0; r < 8; ++r) p_sum[8 * q + r] += p_block_sum(low[r], high[r]);
                    p_low[q] = p_high[q] = _mm256_setzero_si256();
                }
            }
        }
        y0_1 = t < n ? static_cast<int32_t>(x[t]) * 16384 : 0;
        x_1 = t < n ? x[t] : 0;
    }
    for (std::size_t q = 0; q < Q; ++q) {
        alignas(32) int64_t q_sum[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(q_sum), q_lo[q]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q_sum + 4), q_hi[q]);
        for (std::size_t r = 0; r < 8; ++r) acc[1 + 8 * q + r] = p_sum[8 * q + r] * 4096 + q_sum[r];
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

}  // namespace

void autocorrelation_warped_baseline(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                     int32_t order) {
#if defined(BRINDLE_LANES4_SSE2)
    // Sections 1..16 in up to four vectors, section 0 (the energy) apart.
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};
    acc[0] = energy_q10(x, n);
    switch ((order + 3) / 4) {
        case 1: wavefront<1>(acc.data(), x, warping_q16, n, order); break;
        case 2: wavefront<2>(acc.data(), x, warping_q16, n, order); break;
        case 3: wavefront<3>(acc.data(), x, warping_q16, n, order); break;
        default: wavefront<4>(acc.data(), x, warping_q16, n, order); break;
    }
    normalise_correlations(r, scale, acc.data(), order);
#else
    autocorrelation_warped_reference(r, scale, x, warping_q16, n, order);
#endif
}

#if BRINDLE_WIDE_PATH
void autocorrelation_warped_wide(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                 int32_t order) {
    // Sections 1..16 in one or two eight-lane vectors.
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};
    acc[0] = energy_q10(x, n);
    if (order <= 8) {
        wavefront8<1>(acc.data(), x, warping_q16, n, order);
    } else {
        wavefront8<2>(acc.data(), x, warping_q16, n, order);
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
