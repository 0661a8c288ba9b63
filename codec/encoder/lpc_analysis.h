// Short-term predictor of a frame: Burg analysis of the prepared (LTP
// residual, gain-normalised) signal, bandwidth expansion, the optional search
// for an NLSF interpolation factor of the first half-frame, and the
// conversion to NLSFs.
#pragma once

#include <cstdint>

namespace brindle {

inline constexpr int32_t LPC_ANALYSIS_CHIRP_Q16 = 65533;
inline constexpr int32_t LPC_MAX_BLOCK_LENGTH = 16 + 120;  // order + 5 ms at 24 kHz

// x holds four blocks of block_length = order + subframe_length samples, one
// per subframe: the order samples before the subframe, then the subframe.
// Writes the frame's NLSFs (Q15) and interp_q2: 4 when interpolate is 0 or no
// factor beats the whole frame's predictor; otherwise the factor k in 0..3
// whose interpolated vector prev_nlsf + (nlsf - prev_nlsf) k / 4 whitens the
// first half-frame with the least residual energy, and nlsf then holds the
// second half's NLSFs. interpolate is nlsf_interpolation x (1 - after_reset).
// Energies pair the samples from even positions of x.
// IN prev_nlsf_q15[0, order-1], x[0, 4*block_length-1]   OUT nlsf_q15[0, order-1]
void estimate_lpc(int32_t* nlsf_q15, int32_t* interp_q2, const int32_t* prev_nlsf_q15, int32_t interpolate,
                  int32_t order, const int16_t* x, int32_t block_length);

}  // namespace brindle
