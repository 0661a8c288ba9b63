// Long-term (pitch) synthesis of one voiced subframe on top of its
// excitation; the result also extends the long-term history.
#pragma once

#include <cstdint>

namespace brindle {

// res[n] = exc[n] + round_shift(ltp_prediction_q14(history + j + n - lag + 2,
// b_q14), 4) and history[j + n] = res[n] << 6 (wrapping) for every sample
// of the subframe, earliest first: with lag below 6 an output reads entries
// written by the outputs just before it. lag >= 2 and j - lag - 2 >= 0.
// IN exc[0, n_sub-1], b_q14[0, 4], history[j - lag - 2, j + n_sub - lag + 1]
// OUT res[0, n_sub-1], history[j, j + n_sub - 1]
void long_term_synthesis_subframe(const int32_t* exc, const int16_t* b_q14, int32_t lag, int32_t* res, int32_t* history,
                                  int32_t j, int32_t n_sub);

// The same, one output at a time.
void long_term_synthesis_subframe_reference(const int32_t* exc, const int16_t* b_q14, int32_t lag, int32_t* res,
                                            int32_t* history, int32_t j, int32_t n_sub);

}  // namespace brindle
