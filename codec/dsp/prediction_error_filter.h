// Prediction-error (FIR analysis) filters for a short-term predictor B in Q12:
// the prediction of x[k] is sum_j B[j] * x[k - 1 - j] and the output is
// x[k] minus that prediction, rounded and saturated to 16 bits.
// Both keep their history in a caller-owned state of `order` values that
// persists between calls and is all zeros when the signal starts.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t PREDICTION_ERROR_MAX_ORDER = 16;

// State form: state[d] is the part of the Q12 prediction of a future sample
// already accumulated from past inputs (state[0] is the whole prediction of
// the next sample). The subtraction wraps. order is 1..16. y may be the same
// array as x.
// IN x[0, len-1]   OUT y[0, len-1]
void prediction_error_acc(const int16_t* x, const int16_t* b_q12, int32_t* state, int16_t* y, int32_t len,
                          int32_t order);

// The outputs y[from .. len-1] that prediction_error_acc gives over
// x[0 .. len-1] when started from an all-zero state, computed directly as
// dot products over the inputs: state[0] before sample k is the sum of
// b[j] * x[k - 1 - j] over the inputs already seen, and those 16 x 16-bit
// products are summed modulo 2^32, so any order of summation gives the same
// value. Outputs before `from` are not written. x and y must be separate
// arrays. order is 1..16, 0 <= from <= len.
// IN x[0, len-1]   OUT y[from, len-1]
void prediction_error_acc_tail(const int16_t* x, const int16_t* b_q12, int16_t* y, int32_t from, int32_t len,
                               int32_t order);

// Delay-line form: state holds the last `order` inputs, most recent first.
// The subtraction saturates. order is even, 2..16. x and y must be separate
// arrays (past inputs are read from x after their outputs are written).
// IN x[0, len-1]   OUT y[0, len-1]
void prediction_error_fir(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                          int32_t order);
// The two builds prediction_error_fir chooses from (codec/dsp/wide_path.h);
// the wide one exists where BRINDLE_WIDE_PATH is 1 and runs only where
// wide_path_available().
void prediction_error_fir_baseline(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                                   int32_t order);
void prediction_error_fir_wide(const int16_t* x, const int16_t* b_q12, int16_t* state, int16_t* y, int32_t len,
                               int32_t order);

}  // namespace brindle
