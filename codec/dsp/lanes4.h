// Four independent 32-bit lanes with the wrapping sums and the exact
// 32 x 16-bit multiply-shift of fixed_point.h, for kernels that run four
// channels (filter sections, trellis survivors) side by side. With SSE2 the
// lanes are one register and the multiply is two 16-bit multiply-adds;
// elsewhere they are a plain array. Both give the results of the scalar
// helpers lane by lane, for every operand.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#define BRINDLE_LANES4_SSE2 1
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"

namespace brindle {

#if defined(BRINDLE_LANES4_SSE2)

struct Lanes4 {
    __m128i v;
};

inline Lanes4 lanes4_load(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void lanes4_store(int32_t* p, Lanes4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline Lanes4 lanes4_set1(int32_t x) { return {_mm_set1_epi32(x)}; }
inline Lanes4 lanes4_zero() { return {_mm_setzero_si128()}; }
inline Lanes4 lanes4_add(Lanes4 a, Lanes4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Lanes4 lanes4_sub(Lanes4 a, Lanes4 b) { return {_mm_sub_epi32(a.v, b.v)}; }

// The 16-bit multiplier prepared for lanes4_mul_w16.
struct Multiplier16 {
    __m128i low;   // w in the low half of each lane, 0 in the high half
    __m128i high;  // 0 in the low half, w in the high half
    __m128i full;  // w sign-extended
};
inline Multiplier16 multiplier16(int32_t w) {
    const int32_t wl = low_half(w);
    const auto u = static_cast<uint32_t>(wl) & 0xFFFFu;
    return {_mm_set1_epi32(static_cast<int32_t>(u)), _mm_set1_epi32(static_cast<int32_t>(u << 16)), _mm_set1_epi32(wl)};
}

// floor(a * w / 2^16) per lane, w the low 16 bits of the multiplier. With
// a = h * 2^16 + l (h signed, l the signed low half) the product is
// h * w * 2^16 + l * w, plus w * 2^16 where l < 0 (l was read as signed).
inline Lanes4 lanes4_mul_w16(Lanes4 a, const Multiplier16& m) {
    const __m128i hw = _mm_madd_epi16(a.v, m.high);
    const __m128i lw = _mm_srai_epi32(_mm_madd_epi16(a.v, m.low), 16);
    const __m128i neg_low = _mm_srai_epi32(_mm_slli_epi32(a.v, 16), 31);
    return {_mm_add_epi32(_mm_add_epi32(hw, lw), _mm_and_si128(neg_low, m.full))};
}

// floor(d * w / 2^16) per lane for a multiplier w whose sign is known at
// compile time: with d = h * 2^16 + l (h signed, l unsigned) that is h * w,
// a multiply-add against w in the high halves, plus floor(l * w / 2^16),
// the unsigned high product against w in the low halves (whose high halves
// are zero, so are the product's); read unsigned, a negative w is w + 2^16
// there, which adds l.
template <bool NegativeW>
inline __m128i mul_w16_of_sign(__m128i d, const Multiplier16& m) {
    const __m128i p = _mm_add_epi32(_mm_madd_epi16(d, m.high), _mm_mulhi_epu16(d, m.low));
    if constexpr (NegativeW) return _mm_sub_epi32(p, _mm_and_si128(d, _mm_set1_epi32(0xFFFF)));
    return p;
}

#else

struct Lanes4 {
    int32_t v[4];
};

inline Lanes4 lanes4_load(const int32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void lanes4_store(int32_t* p, Lanes4 a) {
    for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline Lanes4 lanes4_set1(int32_t x) { return {{x, x, x, x}}; }
inline Lanes4 lanes4_zero() { return {{0, 0, 0, 0}}; }
inline Lanes4 lanes4_add(Lanes4 a, Lanes4 b) {
    for (int i = 0; i < 4; ++i) a.v[i] = add_wrap(a.v[i], b.v[i]);
    return a;
}
inline Lanes4 lanes4_sub(Lanes4 a, Lanes4 b) {
    for (int i = 0; i < 4; ++i) a.v[i] = sub_wrap(a.v[i], b.v[i]);
    return a;
}

struct Multiplier16 {
    int32_t w;
};
inline Multiplier16 multiplier16(int32_t w) { return {low_half(w)}; }
inline Lanes4 lanes4_mul_w16(Lanes4 a, const Multiplier16& m) {
    for (int i = 0; i < 4; ++i) a.v[i] = mul_w16(a.v[i], m.w);
    return a;
}

#endif

inline Lanes4 lanes4_mla_w16(Lanes4 acc, Lanes4 a, const Multiplier16& m) {
    return lanes4_add(acc, lanes4_mul_w16(a, m));
}

}  // namespace brindle
