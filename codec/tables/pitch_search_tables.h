// Search settings of the pitch estimator by complexity (0, 1, 2): how many
// stage-1 candidates survive, how many contour entries stage 2 tries, which
// window of the wide contour codebook stage 3 searches, and the lag range
// (relative to the stage-3 start lag) whose correlations each subframe needs
// for that window: the smallest offset of the window to the largest plus 4.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t PITCH_COMPLEXITY_LEVELS = 3;

// Candidates kept after the 4 kHz stage: 4 + 2 * complexity.
inline constexpr std::array<int32_t, PITCH_COMPLEXITY_LEVELS> pitch_stage1_candidates = {4, 6, 8};

// Contour entries (first columns of the narrow codebook) tried in stage 2.
inline constexpr std::array<int32_t, PITCH_COMPLEXITY_LEVELS> pitch_stage2_contours_8khz = {3, 11, 11};
inline constexpr std::array<int32_t, PITCH_COMPLEXITY_LEVELS> pitch_stage2_contours_wideband = {3, 3, 3};

// Window of the wide contour codebook searched in stage 3: first entry, count.
inline constexpr std::array<int32_t, PITCH_COMPLEXITY_LEVELS> pitch_stage3_first_contour = {9, 5, 0};
inline constexpr std::array<int32_t, PITCH_COMPLEXITY_LEVELS> pitch_stage3_contour_count = {16, 24, 34};

// Stage-3 lag range per complexity and subframe: {lowest, highest} lag
// relative to the start lag.
inline constexpr std::array<std::array<std::array<int32_t, 2>, 4>, PITCH_COMPLEXITY_LEVELS> pitch_stage3_lag_range = {{
    {{{-2, 6}, {-1, 5}, {-1, 5}, {-2, 7}}},
    {{{-4, 8}, {-1, 6}, {-1, 6}, {-4, 9}}},
    {{{-9, 12}, {-3, 7}, {-2, 7}, {-7, 13}}},
}};

}  // namespace brindle
