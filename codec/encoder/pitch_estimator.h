// Pitch lag search of the encoder: a coarse search on a 4 kHz version of the
// whitened signal, a refinement at 8 kHz over the best few candidates with the
// narrow contour codebook, and (above 8 kHz) a final search at the internal
// rate over five lags and a window of the wide contour codebook. The search
// keeps no state: everything it remembers across frames is passed in.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"
#include "codec/tables/frame_tables.h"

namespace brindle {

// Lags from 2 ms to 18 ms.
inline constexpr int32_t PITCH_MIN_LAG_MS = 2;
inline constexpr int32_t PITCH_MAX_LAG_MS = 18;
// The search looks at the previous frame and the current one.
inline constexpr int32_t PITCH_SEARCH_MS = 40;
inline constexpr int32_t PITCH_MAX_SEARCH_LENGTH = PITCH_SEARCH_MS * 24;

// Stage-3 tables: per subframe, per wide-codebook entry, the five lags
// start .. start + 4 around the stage-2 result.
inline constexpr int32_t PITCH_STAGE3_LAGS = 5;
using PitchStage3Table =
    std::array<std::array<std::array<int32_t, PITCH_STAGE3_LAGS>, WIDE_CONTOUR_COUNT>, SUBFRAMES_PER_FRAME>;

// Right shift that keeps sums of `len` products of samples of x[0..n-1]
// (each at most max|x|^2) inside 31 bits; 0 when no shift is needed.
// IN x[0, n-1]
int32_t scaling_shift(const int16_t* x, int32_t n, int32_t len);

// Cross-correlations of the current frame's subframes (the second half of
// `signal`, subframe length S) with the signal delayed by start_lag + m +
// wide[k][j], for the wide-codebook entries j of the complexity's window and
// m = 0..4: x[k][j][m]. Entries outside the window are not written.
// IN signal[0, 8*S-1]
void pitch_stage3_correlations(PitchStage3Table& x, const int16_t* signal, int32_t start_lag, int32_t subframe_length,
                               int32_t complexity);

// Energies of the delayed subframes for the same lags as
// pitch_stage3_correlations (updated recursively from lag to lag, saturating).
// IN signal[0, 8*S-1]
void pitch_stage3_energies(PitchStage3Table& e, const int16_t* signal, int32_t start_lag, int32_t subframe_length,
                           int32_t complexity);

// What the pitch search reads: 40 ms of whitened signal at the internal rate
// F (8, 12, 16 or 24 kHz), the previous frame followed by the current one.
struct PitchSearchInput {
    const int16_t* signal = nullptr;   // IN signal[0, 40*F-1]
    int32_t prev_lag = 0;              // previous frame's last subframe lag, 0 for none
    int32_t prev_correlation_q15 = 0;  // previous frame's normalized correlation
    int32_t thr1_q16 = 0;              // candidates within this fraction of the best survive stage 1
    int16_t thr2_q15 = 0;              // voicing threshold on the normalized correlation
    int32_t rate_khz = 8;
    int32_t complexity = 0;  // 0, 1 or 2
};

// The search's result. Voiced frames get their four subframe lags,
// lag_index = lag - 2*F and the contour codebook row (narrow at 8 kHz, wide
// above); unvoiced frames get all zeros.
struct PitchEstimate {
    int32_t signal_type = SIGNAL_TYPE_UNVOICED;
    std::array<int32_t, SUBFRAMES_PER_FRAME> pitch_lags{};
    int32_t lag_index = 0;
    int32_t contour_index = 0;
    int32_t correlation_q15 = 0;  // this frame's normalized correlation (0 when unvoiced)
};

// Three-stage pitch search: 4 kHz candidates, an 8 kHz choice of lag and
// narrow contour, and above 8 kHz a refinement at the internal rate.
PitchEstimate estimate_pitch(const PitchSearchInput& in);
// The two builds estimate_pitch chooses from (codec/dsp/wide_path.h); the
// wide one exists where BRINDLE_WIDE_PATH is 1 and runs only where
// wide_path_available().
PitchEstimate estimate_pitch_baseline(const PitchSearchInput& in);
PitchEstimate estimate_pitch_wide(const PitchSearchInput& in);

}  // namespace brindle
