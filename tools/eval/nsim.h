// Perceptual similarity of decoded speech to its reference (0..1, higher is
// better): a spectro-temporal structural similarity in the manner of
// ViSQOL's neurogram similarity index.
//
//  * Alignment: the lag of the largest cross-correlation of the two signals
//    within +-200 ms; the later one loses its leading samples and both are
//    cut to the shorter length.
//  * Band spectrograms in dB: Hann STFT (periodic window) of 32 ms with 50 %
//    overlap and no padding, magnitudes scaled by the window sum; 32
//    triangular bands (24 at 8 kHz) equally spaced on the ERB-rate scale from
//    50 Hz to 95 % of Nyquist; 10 log10(band power + 1e-3).
//  * Both floored 60 dB below the reference's peak; a frame is active when
//    its reference peak lies within 35 dB of the file's peak.
//  * Patches of 30 frames with a hop of 15, kept where at least half the
//    frames are active; each scores the mean over its cells of intensity x
//    structure of SSIM (L = 100, C1 = (0.01 L)^2, C2 = (0.03 L)^2 / 2) with
//    local statistics from a Gaussian window (sigma 0.5, truncated at two
//    sigma, edges repeated). The score is the mean over the kept patches.
//
// Defined for 8000 and 16000 Hz.
#pragma once

#include <cstdint>
#include <vector>

namespace brindle::eval {

struct SimilarityScore {
    double score = 0.0;   // mean patch similarity; NaN when no patch is kept
    int64_t patches = 0;  // kept patches
    int32_t lag = 0;      // samples by which the decoded signal lags the reference
};

// False for rates the score is not defined at.
bool similarity_rate_supported(int32_t rate_hz);

// Scores deg against ref (both at rate_hz, unaligned).
SimilarityScore similarity_score(const std::vector<int16_t>& ref, const std::vector<int16_t>& deg, int32_t rate_hz);

}  // namespace brindle::eval
