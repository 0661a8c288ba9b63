#include "codec/dsp/prediction_error_filter.h"

#include <cstddef>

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

// Outputs k = from .. len - 1 with k >= order, whose whole history lies in x,
// as forward dot products with the coefficients in time order; a compile-time
// order (the 6, 10, 12 and 16 of the codec) lets the loop unroll and vectorise.
template <int32_t Order>
void acc_tail_body(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len) {
    int16_t reversed[ix(Order)];
    for (int32_t j = 0; j < Order; ++j) reversed[j] = b_q12[Order - 1 - j];
    for (int32_t k = from; k < len; ++k) {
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
BRINDLE_ALWAYS_INLINE void fir_body(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len, int32_t order) {
    const int32_t n = Order > 0 ? Order : order;
    int16_t reversed[PREDICTION_ERROR_MAX_ORDER] = {};
    for (int32_t j = 0; j < n; ++j) reversed[j] = b_q12[n - 1 - j];
    for (int32_t k = from; k < len; ++k) {
        const int16_t* past = x + k - n;
        uint32_t acc = 0;
        for (int32_t j = 0; j < n; j += 2) {
            acc += static_cast<uint32_t>(reversed[j] * past[j]);
            acc += static_cast<uint32_t>(reversed[j + 1] * past[j + 1]);
        }
        y[k] = prediction_error(x[k], acc);
    }
}

BRINDLE_ALWAYS_INLINE void fir_filter(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y,
                                      int32_t len, int32_t order) {
    expects(order >= 2 && order <= PREDICTION_ERROR_MAX_ORDER && order % 2 == 0, "prediction_error_fir: even order 2..16");
    expects(x != y, "prediction_error_fir: x and y must be separate");
    // The first `order` outputs reach back into the state; past that point
    // every tap reads x directly and the delay line is rebuilt once at the end.
    const int32_t head = min32(len, order);
    for (int32_t k = 0; k < head; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) {
            const int32_t past = j < k ? x[k - 1 - j] : state[j - k];
            acc += static_cast<uint32_t>(b_q12[j] * past);
        }
        y[k] = prediction_error(x[k], acc);
    }
    if (order == 16) {
        fir_body<16>(x, b_q12, y, head, len, 16);
    } else if (order == 10) {
        fir_body<10>(x, b_q12, y, head, len, 10);
    } else {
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
