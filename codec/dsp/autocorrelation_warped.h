// Frequency-warped autocorrelation for the noise-shaping analysis.
#pragma once

#include <cstdint>

#include "codec/dsp/wide_path.h"

namespace brindle {

inline constexpr int32_t WARPED_CORRELATION_MAX_ORDER = 16;

// Correlations between x and its outputs along a chain of `order` first-order
// all-pass sections with coefficient warping_q16 (Q16, used as a 16-bit value,
// 0 gives plain delays). r[i] ~= (true correlation) / 2^scale, i.e. the same
// scale convention as autocorrelation(); scale is -(10 + s) with the
// normalising shift s limited to -22..20.
// order is even, 2..16.
// IN x[0, n-1]   OUT r[0, order]
void autocorrelation_warped(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                            int32_t order);
// The sections in lanes at the build's baseline (SSE2, four per register;
// the plain form without it), and (x86-64 only) the odd and even sections in
// two eight-lane AVX2 registers; autocorrelation_warped takes the wide form
// where wide_path_available().
void autocorrelation_warped_baseline(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                     int32_t order);
#if BRINDLE_WIDE_PATH
void autocorrelation_warped_wide(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                 int32_t order);
#endif
// The same correlations section by section along the chain, sample by sample
// (the plain form).
void autocorrelation_warped_reference(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                                      int32_t order);

}  // namespace brindle
