// Short-term predictor by a covariance-style Burg recursion over stacked
// blocks, with white-noise conditioning.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t BURG_MAX_ORDER = 16;
inline constexpr int32_t BURG_MAX_BLOCKS = 4;

struct BurgResult {
    int32_t residual_energy;  // energy = residual_energy * 2^(-residual_energy_q)
    int32_t residual_energy_q;
};

// Predictor a_q16 (Q16; prediction of x[n] is sum a_q16[k] x[n-1-k]) that
// minimises the sum of forward and backward prediction errors over
// block_count blocks of block_length samples, one after another in x. The
// first `order` samples of each block are history only. The recursion stops
// early (remaining coefficients 0) where a reflection coefficient would reach
// magnitude 1. order is 1..16, block_count 1..4, block_length > order.
// Correlations are scaled by at most 2^7, so the energy of the whole input
// should stay below about 2^38 (the codec's gain-normalised signal, at most
// 8192 in magnitude, stays below 2^36); louder input wraps but stays defined.
// x_position is the index of x[0] in the caller's buffer: the energy pairs
// samples from its even positions (sum_of_squares_shift).
// IN x[0, block_count*block_length-1]   OUT a_q16[0, order-1]
BurgResult burg_analysis(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                         int32_t block_count, int32_t order);
// The same recursion with every correlation update a scalar mla_wb chain
// (the plain reference; burg_analysis runs them in 16-bit lanes).
// The two builds of the lane form burg_analysis chooses from
// (codec/dsp/wide_path.h); the wide one exists where BRINDLE_WIDE_PATH is 1
// and runs only where wide_path_available().
BurgResult burg_analysis_baseline(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                                  int32_t block_count, int32_t order);
BurgResult burg_analysis_wide(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                              int32_t block_count, int32_t order);
BurgResult burg_analysis_reference(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                                   int32_t block_count, int32_t order);

}  // namespace brindle
