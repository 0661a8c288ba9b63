// Autocorrelation with automatic scaling, for the LPC analyses of the encoder.
#pragma once

#include <cstdint>

namespace brindle {

// r[i] ~= sum_n x[n] * x[n + i] / 2^scale for i < min(n, count).
// The energy r[0] is the true energy plus one (so that silence still has a
// defined scale), normalised into [2^28, 2^29); scale is negative when the
// block was scaled up. An all-zero block gives r[0] = 2^28 and scale = -28.
// Nothing is written for count <= 0; r[0] is written whenever count >= 1.
// IN x[0, n-1]   OUT r[0, min(n, count)-1]
void autocorrelation(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count);

// The two builds autocorrelation chooses from (codec/dsp/wide_path.h); the
// wide one exists where BRINDLE_WIDE_PATH is 1 and runs only where
// wide_path_available().
void autocorrelation_baseline(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count);
void autocorrelation_wide(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count);

}  // namespace brindle
