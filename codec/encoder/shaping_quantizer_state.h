// State of one noise-shaping quantizer instance (the main coding and the
// redundant coding each own one). It carries the encoder's copy of the
// decoder's synthesis state from frame to frame, plus the shaping-filter
// memories; every value except `recon` lives in the gain-normalised domain of
// the last quantized subframe.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t SHAPING_QUANTIZER_HISTORY_LENGTH = 960;  // two frames at 24 kHz
inline constexpr int32_t SHAPING_LPC_HISTORY = 32;                // past samples kept between subframes
inline constexpr int32_t SHAPING_LPC_HIST_LENGTH = 152;           // 32 + one 120-sample subframe
inline constexpr int32_t MAX_SHAPING_ORDER = 16;

struct ShapingQuantizerState {
    // Reconstructed output: previous frame in the first frame_length entries,
    // the current frame after them.
    std::array<int16_t, SHAPING_QUANTIZER_HISTORY_LENGTH> recon{};
    // Noise-shaping filter output, Q10, laid out like `recon`.
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> shape_hist_q10{};
    // Short-term prediction history of the reconstruction, Q14: 32 samples of
    // history, then room for one subframe.
    std::array<int32_t, SHAPING_LPC_HIST_LENGTH> lpc_hist_q14{};
    // Short-term shaping filter state, Q14: a delay line (newest first) in the
    // single-survivor quantizer, the all-pass section outputs in the warped one.
    std::array<int32_t, MAX_SHAPING_ORDER> shaping_filter_state_q14{};
    int32_t lowfreq_state_q12 = 0;      // low-frequency shaping state
    int32_t lag_prev = 0;               // pitch lag of the previous frame's last subframe
    int32_t ltp_buf_idx = 0;            // write position in the frame's LTP excitation buffer
    int32_t shape_buf_idx = 0;          // write position in shape_hist_q10
    int32_t dither_seed = 0;            // dither generator state
    int32_t last_inverse_gain_q16 = 0;  // inverse gain of the previous subframe
    int32_t rewhiten_pending = 0;       // 1 when the LTP excitation was rebuilt in this subframe
};

}  // namespace brindle
