#include "codec/reconstruction/excitation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle {

namespace {

// The dither generator is affine modulo 2^32: rand_next(s) = A s + C.
constexpr int32_t DITHER_C = rand_next(0);
constexpr int32_t DITHER_A = sub_wrap(rand_next(1), DITHER_C);
constexpr int32_t DITHER_A2 = mul_wrap(DITHER_A, DITHER_A);
constexpr int32_t DITHER_A3 = mul_wrap(DITHER_A2, DITHER_A);
constexpr int32_t DITHER_A4 = mul_wrap(DITHER_A3, DITHER_A);
static_assert(rand_next(12345) == add_wrap(mul_wrap(DITHER_A, 12345), DITHER_C), "the generator is affine");

}  // namespace

void excitation_from_pulses(const int32_t* pulses, int32_t length, int32_t offset_q10, int32_t seed,
                            int32_t* excitation_q10_out) {
    // Four samples at a time: from the seed s before sample n, the stepped
    // seed of sample n + k is A^(k+1) s + E_k, where E_0 = C and E_k =
    // rand_next(E_(k-1) + pulse[n + k - 1]) depend on the pulses alone. So
    // the chain from one block's seed to the next is a single multiply-add
    // (s' = A^4 s + E_3 + pulse[n + 3]), and the rest runs beside it.
    int32_t n = 0;
#if defined(__SSE2__)
    // The stepped seeds, sign masks and excitations of a block in four lanes;
    // the next block's seed stays scalar. The low 32 bits of the unsigned
    // lane products are the wrapping products of either sign.
    const __m128i powers_even = _mm_set_epi32(0, DITHER_A3, 0, DITHER_A);
    const __m128i powers_odd = _mm_set_epi32(0, DITHER_A4, 0, DITHER_A2);
    const __m128i offset = _mm_set1_epi32(offset_q10);
    for (; n + 4 <= length; n += 4) {
        const int32_t* p = pulses + n;
        const int32_t e1 = rand_next(add_wrap(DITHER_C, p[0]));
        const int32_t e2 = rand_next(add_wrap(e1, p[1]));
        const int32_t e3 = rand_next(add_wrap(e2, p[2]));
        const __m128i s = _mm_set1_epi32(seed);
        const __m128i even = _mm_mul_epu32(s, powers_even);
        const __m128i odd = _mm_mul_epu32(s, powers_odd);
        const __m128i powered = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        const __m128i stepped = _mm_add_epi32(powered, _mm_set_epi32(e3, e2, e1, DITHER_C));
        const __m128i mask = _mm_srai_epi32(stepped, 31);
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i level = _mm_add_epi32(_mm_slli_epi32(pv, 10), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(excitation_q10_out + n),
                         _mm_sub_epi32(_mm_xor_si128(level, mask), mask));
        seed = dither_seed_after(add_wrap(mul_wrap(DITHER_A4, seed), e3), p[3]);
    }
#endif
    for (; n + 4 <= length; n += 4) {
        const int32_t* p = pulses + n;
        const int32_t e1 = rand_next(add_wrap(DITHER_C, p[0]));
        const int32_t e2 = rand_next(add_wrap(e1, p[1]));
        const int32_t e3 = rand_next(add_wrap(e2, p[2]));
        const int32_t stepped[4] = {add_wrap(mul_wrap(DITHER_A, seed), DITHER_C),
                                    add_wrap(mul_wrap(DITHER_A2, seed), e1), add_wrap(mul_wrap(DITHER_A3, seed), e2),
                                    add_wrap(mul_wrap(DITHER_A4, seed), e3)};
        for (int32_t k = 0; k < 4; ++k) {
            excitation_q10_out[n + k] = excitation_q10(lshift_wrap(p[k], 10), offset_q10, dither_sign_mask(stepped[k]));
        }
        seed = dither_seed_after(stepped[3], p[3]);
    }
    for (; n < length; ++n) {
        seed = rand_next(seed);
        excitation_q10_out[n] = excitation_q10(lshift_wrap(pulses[n], 10), offset_q10, dither_sign_mask(seed));
        seed = dither_seed_after(seed, pulses[n]);
    }
}

void excitation_from_pulses_reference(const int32_t* pulses, int32_t length, int32_t offset_q10, int32_t seed,
                                      int32_t* excitation_q10_out) {
    for (int32_t n = 0; n < length; ++n) {
        seed = rand_next(seed);
        excitation_q10_out[n] = excitation_q10(lshift_wrap(pulses[n], 10), offset_q10, dither_sign_mask(seed));
        seed = dither_seed_after(seed, pulses[n]);
    }
}

}  // namespace brindle
