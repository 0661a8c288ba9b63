// Long-term prediction analysis of a voiced frame: per subframe, a five-tap
// filter around the pitch lag is fitted by weighted least squares to the pitch
// residual, the four filters' tap sums are pulled towards their weighted mean,
// and the frame's LTP coding gain is measured. The correlation matrices are
// rescaled on the way into the error weights of the codebook search.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"

namespace brindle {

// A 5 x 5 matrix of 32-bit values, row-major: entry (i, j) at i * 5 + j.
using LtpMatrix = std::array<int32_t, LTP_TAPS * LTP_TAPS>;
using LtpVector = std::array<int32_t, LTP_TAPS>;
// Five taps for lags L-2 .. L+2 around the pitch lag L, Q14.
using LtpSubframeTaps = std::array<int16_t, LTP_TAPS>;
using LtpFrameTaps = std::array<LtpSubframeTaps, SUBFRAMES_PER_FRAME>;
using LtpFrameMatrices = std::array<LtpMatrix, SUBFRAMES_PER_FRAME>;
using SubframeValues = std::array<int32_t, SUBFRAMES_PER_FRAME>;

// Correlations of the five lagged columns of x: column c is the L samples
// starting at x + 4 - c (column 0 is the least delayed). Products are shifted
// right by a common count s before they are summed (sums wrap); s is at least
// the caller's rshifts and large enough that the column energy keeps two bits
// of head room. rshifts returns s. x_position is the index of x[0] in the
// caller's buffer, whose even positions start the energy's sample pairs.
// IN x[0, L+3]   OUT xx
void correlation_matrix(const int16_t* x, int32_t x_position, int32_t L, LtpMatrix& xx, int32_t& rshifts);

// Correlations of the five lagged columns of x (as above) with the target t,
// each product shifted right by rshifts (>= 0) before it is summed.
// IN x[0, L+3], t[0, L-1]   OUT xt
void correlation_vector(const int16_t* x, const int16_t* t, int32_t L, LtpVector& xt, int32_t rshifts);

// Solves a * x = b for a symmetric 5 x 5 matrix by an L*D*L' factorisation
// with L in Q16 and 1/D in Q36/Q48. A pivot below a floor tied to the
// diagonal loads the diagonal of a (in place) and restarts, at most five
// attempts; if all five fail, the factors beyond the failing pivot are zero,
// so those unknowns receive no contribution from the division step.
// Result x_q16 in Q16 of b / a.
void ldl_solve(LtpMatrix& a, const LtpVector& b, LtpVector& x_q16);

// Energy e - 2 c'xt + c'wc of the LTP residual left by the taps c (Q14), in
// the scale of the correlations w, xt and e; at least 1 and at most
// 1073741823 before the final scaling (at most 2^30 overall).
int32_t tap_residual_energy(const LtpSubframeTaps& c_q14, const LtpMatrix& w, const LtpVector& xt, int32_t energy);

// LTP filters of the four subframes of a voiced frame.
// pitch_residual holds frame_length samples of history followed by the frame
// (2 * frame_length samples); lags are the subframe pitch lags (at most
// frame_length - 2); weight_q15 are the gain weights of the subframes.
// Outputs: taps_q14 (smoothed, limited to -16000 .. 28000), w (the search
// error weights, Q18 relative), coding_gain_q7 (about 10 log10 of target over
// residual energy, dB in Q7) and the correlation shift of every subframe.
// Energies pair the samples from even positions of pitch_residual.
// IN pitch_residual[0, 2*frame_length-1]
void estimate_ltp(LtpFrameTaps& taps_q14, LtpFrameMatrices& w, int32_t& coding_gain_q7, const int16_t* pitch_residual,
                  const SubframeValues& lags, const SubframeValues& weight_q15, int32_t subframe_length,
                  int32_t frame_length, SubframeValues& corr_rshifts);

}  // namespace brindle
