#include "codec/reconstruction/long_term_synthesis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"
#include "codec/entropy/frame_indices.h"
#include "codec/reconstruction/long_term_prediction.h"

namespace brindle {

void long_term_synthesis_subframe_reference(const int32_t* exc, const int16_t* b_q14, int32_t lag, int32_t* res,
                                            int32_t* history, int32_t j, int32_t n_sub) {
    for (int32_t n = 0; n < n_sub; ++n) {
        const int32_t r =
            add_wrap(exc[n], round_shift(ltp_prediction_q14_reference(history + (j + n - lag + 2), b_q14), 4));
        res[n] = r;
        history[j + n] = lshift_wrap(r, 6);
    }
}

void long_term_synthesis_subframe(const int32_t* exc, const int16_t* b_q14, int32_t lag, int32_t* res, int32_t* history,
                                  int32_t j, int32_t n_sub) {
    int32_t n = 0;
#if defined(__SSE2__)
    // From a lag of 6 on, four consecutive outputs read only entries written
    // before them, so they are computed in four lanes, one tap at a time.
    // mul_wb per lane as in the short-term synthesis: with h = hi * 2^16 + lo
    // (lo unsigned), hi * c + the unsigned high product of lo and c, less lo
    // where c < 0, one multiply-add of (that term, hi) with (1, c).
    if (lag >= 6) {
        __m128i c_unsigned[LTP_TAPS];
        __m128i c_negative[LTP_TAPS];
        __m128i one_c[LTP_TAPS];
        for (int32_t t = 0; t < LTP_TAPS; ++t) {
            const auto cu = static_cast<uint32_t>(static_cast<uint16_t>(b_q14[t]));
            c_unsigned[t] = _mm_set1_epi32(static_cast<int32_t>(cu));
            c_negative[t] = _mm_set1_epi32(b_q14[t] < 0 ? 0xFFFF : 0);
            one_c[t] = _mm_set1_epi32(static_cast<int32_t>((cu << 16) | 1u));
        }
        const __m128i high_mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
        const __m128i one = _mm_set1_epi32(1);
        for (; n + 4 <= n_sub; n += 4) {
            const int32_t* h = history + (j + n - lag + 2);
            __m128i acc = _mm_setzero_si128();
            for (int32_t t = 0; t < LTP_TAPS; ++t) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h - t));
                const __m128i lo_term =
                    _mm_sub_epi16(_mm_mulhi_epu16(v, c_unsigned[t]), _mm_and_si128(v, c_negative[t]));
                const __m128i pair = _mm_or_si128(lo_term, _mm_and_si128(v, high_mask));
                acc = _mm_add_epi32(acc, _mm_madd_epi16(pair, one_c[t]));
            }
            const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(acc, 3), one), 1);
            const __m128i r = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(exc + n)), rounded);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(res + n), r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(history + j + n), _mm_slli_epi32(r, 6));
        }
    }
#endif
    for (; n < n_sub; ++n) {
        const int32_t r = add_wrap(exc[n], round_shift(ltp_prediction_q14(history + (j + n - lag + 2), b_q14), 4));
        res[n] = r;
        history[j + n] = lshift_wrap(r, 6);
    }
}

}  // namespace brindle
