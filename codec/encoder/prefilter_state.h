// Memories of the noise-shaping prefilter, kept across frames.
//
// The prefilter runs the frame through the warped analysis shaping filter,
// a gain/high-pass stage, and the tilt, low-frequency and harmonic shaping
// terms. Its harmonic term reads the shaped signal back from a 512-sample
// circular buffer indexed by masking. The encoder state's `prefilter_state`.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t PREFILTER_LTP_BUF_LENGTH = 512;  // power of two: indices wrap by masking
inline constexpr int32_t PREFILTER_LTP_BUF_MASK = PREFILTER_LTP_BUF_LENGTH - 1;
inline constexpr int32_t PREFILTER_MAX_SHAPING_ORDER = 16;
inline constexpr int32_t PREFILTER_RESET_LAG = 100;  // `lag_prev` after a reset

struct PrefilterState {
    std::array<int16_t, PREFILTER_LTP_BUF_LENGTH> shape_ltp_buf{};  // shaped signal, newest at shape_ltp_buf_idx
    std::array<int32_t, PREFILTER_MAX_SHAPING_ORDER + 1> warped_state_q14{};  // warped_prediction_error state, Q14
    int32_t shape_ltp_buf_idx = 0;  // position of the newest sample in shape_ltp_buf (0..511)
    int32_t lowfreq_ar_q12 = 0;     // AR state of the tilt and low-frequency shaping, Q12
    int32_t lowfreq_ma_q12 = 0;     // MA state of the low-frequency shaping (the shaped signal), Q12
    int32_t harmonic_hp_last = 0;   // last short-term residual sample of the previous subframe
    int32_t lag_prev = 0;           // lag used in unvoiced frames: last subframe lag of the previous frame
};

// Clears every memory and sets lag_prev to PREFILTER_RESET_LAG.
inline void prefilter_state_reset(PrefilterState& state) {
    state = PrefilterState{};
    state.lag_prev = PREFILTER_RESET_LAG;
}

}  // namespace brindle
