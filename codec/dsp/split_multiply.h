// Sums of mul_wb terms in 16-bit lanes.
//
// mul_wb(x, c) = floor(x * c / 2^16) for a 32-bit x and a 16-bit c. With x
// split into its high half h = x >> 16 and its low half l (signed 16-bit, so
// that x = h * 2^16 + l + 2^16 * [l < 0]) the term is exactly
//     h * c + floor(l * c / 2^16) + (l < 0 ? c : 0),
// the first a 16 x 16-bit product, the second the high half of one and the
// third a mask: all 16-bit lane operations (pmaddwd, pmulhw, psraw, pand).
// The last two together lie in -32768..32766, so they sum exactly in a
// 16-bit lane. The sum of the terms wraps modulo 2^32, as mla_wb chains do.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"

namespace brindle {

// The two halves of a 32-bit value.
struct SplitHalves {
    int16_t high;
    int16_t low;
};
constexpr SplitHalves split_halves(int32_t x) {
    return {static_cast<int16_t>(x >> 16), static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)))};
}
constexpr int32_t join_halves(int16_t high, int16_t low) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                                static_cast<uint16_t>(low));
}

// One term mul_wb(x, c) from the halves of x, in the lane form above.
constexpr int32_t mul_wb_split(int16_t high, int16_t low, int16_t c) {
    const int32_t low_term = ((low * c) >> 16) + (c & (low >> 15));
    return high * c + low_term;
}

// Sum over t < n of mul_wb(x[t], c[t]) with x given by its halves, for n a
// multiple of 8 (8 or 16 in the codec); wraps modulo 2^32.
// IN high[0, n-1], low[0, n-1], c[0, n-1]
inline int32_t dot_wb_split_portable(const int16_t* high, const int16_t* low, const int16_t* c, int32_t n) {
    uint32_t acc = 0;
    for (int32_t t = 0; t < n; ++t) acc += static_cast<uint32_t>(mul_wb_split(high[t], low[t], c[t]));
    return static_cast<int32_t>(acc);
}

#if defined(__SSE2__)
// Eight terms into four 32-bit lanes.
inline __m128i dot_wb_split_block(const int16_t* high, const int16_t* low, const int16_t* c) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i low_terms = _mm_add_epi16(_mm_mulhi_epi16(l, k), _mm_and_si128(_mm_srai_epi16(l, 15), k));
    return _mm_add_epi32(_mm_madd_epi16(h, k), _mm_madd_epi16(low_terms, _mm_set1_epi16(1)));
}
inline int32_t horizontal_sum32(__m128i s) {
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}
#endif

inline int32_t dot_wb_split(const int16_t* high, const int16_t* low, const int16_t* c, int32_t n) {
#if defined(__SSE2__)
    __m128i s = dot_wb_split_block(high, low, c);
    for (int32_t t = 8; t < n; t += 8) s = _mm_add_epi32(s, dot_wb_split_block(high + t, low + t, c + t));
    return horizontal_sum32(s);
#else
    return dot_wb_split_portable(high, low, c, n);
#endif
}

// acc[k] += mul_wb(x, b[k]) for k < n, one x for all lanes; n is a
// multiple of 8 (8 or 16 in the codec).
// IN/OUT acc[0, n-1]   IN b[0, n-1]
inline void add_mul_wb_scalar_portable(int32_t* acc, int32_t x, const int16_t* b, int32_t n) {
    const SplitHalves v = split_halves(x);
    for (int32_t k = 0; k < n; ++k) acc[k] = add_wrap(acc[k], mul_wb_split(v.high, v.low, b[k]));
}

inline void add_mul_wb_scalar(int32_t* acc, int32_t x, const int16_t* b, int32_t n) {
#if defined(__SSE2__)
    const SplitHalves v = split_halves(x);
    const __m128i low = _mm_set1_epi16(v.low);
    const __m128i low_sign = _mm_set1_epi16(static_cast<int16_t>(v.low >> 15));
    // Pairs (b[k], low term of k) times (high half, 1).
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(0x10000u | static_cast<uint16_t>(v.high)));
    for (int32_t k = 0; k < n; k += 8) {
        const __m128i bk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i low_terms = _mm_add_epi16(_mm_mulhi_epi16(low, bk), _mm_and_si128(low_sign, bk));
        __m128i* a = reinterpret_cast<__m128i*>(acc + k);
        _mm_storeu_si128(a,
                         _mm_add_epi32(_mm_loadu_si128(a), _mm_madd_epi16(_mm_unpacklo_epi16(bk, low_terms), weights)));
        _mm_storeu_si128(
            a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_madd_epi16(_mm_unpackhi_epi16(bk, low_terms), weights)));
    }
#else
    add_mul_wb_scalar_portable(acc, x, b, n);
#endif
}

// The last N values (N = 8 or 16) as 16-bit halves, oldest first, taking one
// new value per step: a filter's delay line for dot products with reversed
// coefficients. With SSE2 the line stays in registers and shifts by one
// lane, so that the newest value reaches the next product without a trip
// through memory (a wide load over narrow stores just made cannot be
// forwarded and waits for them).
template <int32_t N>
class SplitLine {
    static_assert(N == 8 || N == 16);

public:
    // IN high[0, N-1], low[0, N-1]
    void load(const int16_t* high, const int16_t* low) {
#if defined(__SSE2__)
        h_[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
        l_[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
        if constexpr (N == 16) {
            h_[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + 8));
            l_[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + 8));
        }
#else
        for (int32_t t = 0; t < N; ++t) {
            h_[t] = high[t];
            l_[t] = low[t];
        }
#endif
    }
    void push(int32_t x) {
        const SplitHalves v = split_halves(x);
#if defined(__SSE2__)
        if constexpr (N == 16) {
            h_[0] = _mm_or_si128(_mm_srli_si128(h_[0], 2), _mm_slli_si128(h_[1], 14));
            l_[0] = _mm_or_si128(_mm_srli_si128(l_[0], 2), _mm_slli_si128(l_[1], 14));
        }
        h_[N / 8 - 1] = _mm_insert_epi16(_mm_srli_si128(h_[N / 8 - 1], 2), v.high, 7);
        l_[N / 8 - 1] = _mm_insert_epi16(_mm_srli_si128(l_[N / 8 - 1], 2), v.low, 7);
#else
        for (int32_t t = 0; t + 1 < N; ++t) {
            h_[t] = h_[t + 1];
            l_[t] = l_[t + 1];
        }
        h_[N - 1] = v.high;
        l_[N - 1] = v.low;
#endif
    }
    // Sum of mul_wb(value t, c[t]) over the line, modulo 2^32.
    // IN c[0, N-1]
    int32_t dot(const int16_t* c) const {
#if defined(__SSE2__)
        __m128i s = dot_block(h_[0], l_[0], c);
        if constexpr (N == 16) s = _mm_add_epi32(s, dot_block(h_[1], l_[1], c + 8));
        return horizontal_sum32(s);
#else
        return dot_wb_split_portable(h_, l_, c, N);
#endif
    }

private:
#if defined(__SSE2__)
    static __m128i dot_block(__m128i h, __m128i l, const int16_t* c) {
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i low_terms = _mm_add_epi16(_mm_mulhi_epi16(l, k), _mm_and_si128(_mm_srai_epi16(l, 15), k));
        return _mm_add_epi32(_mm_madd_epi16(h, k), _mm_madd_epi16(low_terms, _mm_set1_epi16(1)));
    }
    static constexpr std::size_t REGISTERS = N / 8;
    __m128i h_[REGISTERS];
    __m128i l_[REGISTERS];
#else
    int16_t h_[static_cast<std::size_t>(N)];
    int16_t l_[static_cast<std::size_t>(N)];
#endif
};

}  // namespace brindle
