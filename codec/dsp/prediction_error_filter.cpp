#include "codec/dsp/prediction_error_filter.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

void prediction_error_acc(const int16_t* x, const int16_t* b_q12, int32_t* state, int16_t* y, int32_t len,
                          int32_t order) {
    expects(order >= 1 && order <= PREDICTION_ERROR_MAX_ORDER && len >= 0, "prediction_error_acc: order 1..16");
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];  // read before y[k] may overwrite it
        const int32_t err = round_shift(sub_wrap(in * 4096, state[0]), 12);
        for (int32_t d = 0; d < order - 1; ++d) state[d] = add_wrap(state[d + 1], in * b_q12[d]);
        state[order - 1] = in * b_q12[order - 1];
        y[k] = sat16(err);
    }
}

namespace {

// Output of the state form for input `in` and the whole Q12 prediction of it
// (the products summed modulo 2^32); the subtraction wraps.
inline int16_t prediction_error_wrapped(int32_t in, uint32_t prediction_q12) {
    return sat16(round_shift(sub_wrap(in * 4096, static_cast<int32_t>(prediction_q12)), 12));
}

// Prediction sums of 8 consecutive outputs at once, from the inputs `past`
// = x + k - Order on (the coefficients in time order): each pair of taps is
// one pmaddwd of the two interleaved input windows, so the 16 x 16-bit
// products are summed in 32-bit lanes modulo 2^32, as every form here does.
// Outputs 0..3 land in lo, 4..7 in hi.
#if defined(__SSE2__)
template <int32_t Order>
struct TapPairs {
    __m128i w[ix(Order / 2)];
    explicit TapPairs(const int16_t* reversed) {
        for (int32_t j = 0; j < Order; j += 2) {
            const uint32_t pair = static_cast<uint16_t>(reversed[j]) |
                                  (static_cast<uint32_t>(static_cast<uint16_t>(reversed[j + 1])) << 16);
            w[j / 2] = _mm_set1_epi32(static_cast<int32_t>(pair));
        }
    }
};

template <int32_t Order>
inline void prediction_sums8(const int16_t* past, const TapPairs<Order>& taps, __m128i& lo, __m128i& hi) {
    lo = _mm_setzero_si128();
    hi = _mm_setzero_si128();
    for (int32_t j = 0; j < Order; j += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past + j + 1));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps.w[j / 2]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps.w[j / 2]));
    }
}

// The 8 inputs in * 4096 as 32-bit lanes.
inline void inputs_q12(const int16_t* in, __m128i& lo, __m128i& hi) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    lo = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), 12);
    hi = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), 12);
}

// sat16(round_shift(v, 12)) of 8 lanes into y.
inline void store_round12(int16_t* y, __m128i lo, __m128i hi) {
    const __m128i one = _mm_set1_epi32(1);
    lo = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(lo, 11), one), 1);
    hi = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(hi, 11), one), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_packs_epi32(lo, hi));
}

// a - b saturated to 32 bits, per lane.
inline __m128i sub_sat32_lanes(__m128i a, __m128i b) {
    const __m128i r = _mm_sub_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_or_si128(_mm_and_si128(overflow, limit), _mm_andnot_si128(overflow, r));
}
#endif

// Outputs k = from .. len - 1 with k >= order, whose whole history lies in x,
// as forward dot products with the coefficients in time order; a compile-time
// order (the 6, 10, 12 and 16 of the codec) lets the loop unroll and vectorise.
template <int32_t Order>
void acc_tail_body(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len) {
    int16_t reversed[ix(Order)];
    for (int32_t j = 0; j < Order; ++j) reversed[j] = b_q12[Order - 1 - j];
    int32_t k = from;
#if defined(__SSE2__)
    if constexpr (Order % 2 == 0) {
        const TapPairs<Order> taps(reversed);
        for (; k + 8 <= len; k += 8) {
            __m128i p_lo, p_hi, in_lo, in_hi;
            prediction_sums8<Order>(x + k - Order, taps, p_lo, p_hi);
            inputs_q12(x + k, in_lo, in_hi);
            store_round12(y + k, _mm_sub_epi32(in_lo, p_lo), _mm_sub_epi32(in_hi, p_hi));
        }
    }
#endif
    for (; k < len; ++k) {
        const int16_t* past = x + k - Order;
        uint32_t acc = 0;
        for (int32_t j = 0; j < Order; ++j) acc += static_cast<uint32_t>(reversed[j] * past[j]);
        y[k] = prediction_error_wrapped(x[k], acc);
    }
}

}  // namespace

void prediction_error_acc_tail(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len,
                               int32_t order) {
    expects(order >= 1 && order <= PREDICTION_ERROR_MAX_ORDER, "prediction_error_acc_tail: order 1..16");
    expects(from >= 0 && from <= len, "prediction_error_acc_tail: 0 <= from <= len");
    expects(x != y, "prediction_error_acc_tail: x and y must be separate");
    // Outputs whose history reaches before x[0] see zeros there: only the
    // taps on x[0 .. k-1] contribute.
    int32_t k = from;
    if (k < order && (order == 16 || order == 12 || order == 10 || order == 6)) {
        // Zeros in front of the first inputs: those outputs run the same body.
        const int32_t head = min32(len, order);
        int16_t joined[2 * PREDICTION_ERROR_MAX_ORDER] = {};
        for (int32_t i = 0; i < head; ++i) joined[order + i] = x[i];
        const int16_t* shifted = joined + order;
        switch (order) {
            case 16: acc_tail_body<16>(shifted, b_q12, y, k, head); break;
            case 12: acc_tail_body<12>(shifted, b_q12, y, k, head); break;
            case 10: acc_tail_body<10>(shifted, b_q12, y, k, head); break;
            default: acc_tail_body<6>(shifted, b_q12, y, k, head); break;
        }
        k = head;
    }
    for (; k < len && k < order; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < k; ++j) acc += static_cast<uint32_t>(b_q12[j] * x[k - 1 - j]);
        y[k] = prediction_error_wrapped(x[k], acc);
    }
    if (order == 16) {
        acc_tail_body<16>(x, b_q12, y, k, len);
    } else if (order == 12) {
        acc_tail_body<12>(x, b_q12, y, k, len);
    } else if (order == 10) {
        acc_tail_body<10>(x, b_q12, y, k, len);
    } else if (order == 6) {
        acc_tail_body<6>(x, b_q12, y, k, len);
    } else {
        for (; k < len; ++k) {
            uint32_t acc = 0;
            for (int32_t j = 0; j < order; ++j) acc += static_cast<uint32_t>(b_q12[j] * x[k - 1 - j]);
            y[k] = prediction_error_wrapped(x[k], acc);
        }
    }
}

namespace {

inline int16_t prediction_error(int32_t in, uint32_t prediction_q12) {
    // The 16 x 16-bit products are summed modulo 2^32 (in prediction_q12).
    const int32_t err = sub_sat32(in * 4096, static_cast<int32_t>(prediction_q12));
    return sat16(round_shift(err, 12));
}

// Outputs k = from .. len - 1, whose whole history lies in x. Coefficients in
// time order (oldest sample first) make the inner loop a forward dot product
// over x[k - order .. k - 1]; a compile-time order (the 10 and 16 of the
// codec) lets it unroll and vectorise. Order = 0 takes the order at run time.
template <int32_t Order>
BRINDLE_ALWAYS_INLINE void fir_body(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len,
                                    int32_t order) {
    const int32_t n = Order > 0 ? Order : order;
    int16_t reversed[PREDICTION_ERROR_MAX_ORDER] = {};
    for (int32_t j = 0; j < n; ++j) reversed[j] = b_q12[n - 1 - j];
    int32_t k = from;
#if defined(__SSE2__)
    if constexpr (Order > 0) {
        const TapPairs<Order> taps(reversed);
        for (; k + 8 <= len; k += 8) {
            __m128i p_lo, p_hi, in_lo, in_hi;
            prediction_sums8<Order>(x + k - Order, taps, p_lo, p_hi);
            inputs_q12(x + k, in_lo, in_hi);
            store_round12(y + k, sub_sat32_lanes(in_lo, p_lo), sub_sat32_lanes(in_hi, p_hi));
        }
    }
#endif
    for (; k < len; ++k) {
        const int16_t* past = x + k - n;
        uint32_t acc = 0;
        for (int32_t j = 0; j < n; j += 2) {
            acc += static_cast<uint32_t>(reversed[j] * past[j]);
            acc += static_cast<uint32_t>(reversed[j + 1] * past[j + 1]);
        }
        y[k] = prediction_error(x[k], acc);
    }
}

BRINDLE_ALWAYS_INLINE void fir_filter(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                                      int32_t order) {
    expects(order >= 2 && order <= PREDICTION_ERROR_MAX_ORDER && order % 2 == 0,
            "prediction_error_fir: even order 2..16");
    expects(x != y, "prediction_error_fir: x and y must be separate");
    // The first `order` outputs reach back into the state; past that point
    // every tap reads x directly and the delay line is rebuilt once at the end.
    // At the codec's orders the state, oldest first, goes in front of the
    // first inputs, so that those outputs run the same body.
    const int32_t head = min32(len, order);
    if (order == 16 || order == 10) {
        int16_t joined[2 * PREDICTION_ERROR_MAX_ORDER];
        for (int32_t t = 0; t < order; ++t) joined[t] = state[order - 1 - t];
        for (int32_t i = 0; i < head; ++i) joined[order + i] = x[i];
        if (order == 16) {
            fir_body<16>(joined + 16, b_q12, y, 0, head, 16);
            fir_body<16>(x, b_q12, y, head, len, 16);
        } else {
            fir_body<10>(joined + 10, b_q12, y, 0, head, 10);
            fir_body<10>(x, b_q12, y, head, len, 10);
        }
    } else {
        for (int32_t k = 0; k < head; ++k) {
            uint32_t acc = 0;
            for (int32_t j = 0; j < order; ++j) {
                const int32_t past = j < k ? x[k - 1 - j] : state[j - k];
                acc += static_cast<uint32_t>(b_q12[j] * past);
            }
            y[k] = prediction_error(x[k], acc);
        }
        fir_body<0>(x, b_q12, y, head, len, order);
    }

    // New delay line: the last inputs, most recent first, then the older state.
    for (int32_t j = order - 1; j >= len; --j) state[j] = state[j - len];
    for (int32_t j = 0; j < head; ++j) state[j] = x[len - 1 - j];
}

}  // namespace

void prediction_error_fir_baseline(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                                   int32_t order) {
    fir_filter(x, b_q12, state, y, len, order);
}

#if BRINDLE_WIDE_PATH
BRINDLE_TARGET_WIDE void prediction_error_fir_wide(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y,
                                                   int32_t len, int32_t order) {
    fir_filter(x, b_q12, state, y, len, order);
}
#endif

void prediction_error_fir(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                          int32_t order) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        prediction_error_fir_wide(x, b_q12, state, y, len, order);
        return;
    }
#endif
    prediction_error_fir_baseline(x, b_q12, state, y, len, order);
}

}  // namespace brindle
