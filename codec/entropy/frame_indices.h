// Quantization indices of one 20 ms frame, shared by encoder and decoder.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t SIGNAL_TYPE_VOICED = 0;
inline constexpr int32_t SIGNAL_TYPE_UNVOICED = 1;

inline constexpr int32_t SUBFRAMES_PER_FRAME = 4;
inline constexpr int32_t LTP_TAPS = 5;
inline constexpr int32_t MAX_NLSF_STAGES = 10;
inline constexpr int32_t MAX_LPC_ORDER = 16;
inline constexpr int32_t MAX_FRAME_LENGTH = 480;     // 20 ms at 24 kHz
inline constexpr int32_t MAX_SUBFRAME_LENGTH = 120;  // 5 ms at 24 kHz
inline constexpr int32_t MAX_FRAMES_PER_PACKET = 5;

inline constexpr int32_t TERMINATOR_LAST = 0;
inline constexpr int32_t TERMINATOR_MORE = 1;
inline constexpr int32_t TERMINATOR_LAST_FEC1 = 2;
inline constexpr int32_t TERMINATOR_LAST_FEC2 = 3;

struct FrameIndices {
    int32_t lag_index = 0;          // pitch lag minus 2*F (voiced)
    int32_t contour_index = 0;      // pitch-contour codebook row (voiced)
    int32_t periodicity_index = 0;  // LTP codebook selector (voiced)
    std::array<int32_t, SUBFRAMES_PER_FRAME> ltp_indices{};
    std::array<int32_t, MAX_NLSF_STAGES> nlsf_indices{};
    int32_t nlsf_interp_q2 = 4;  // 4 = no interpolation
    std::array<int32_t, SUBFRAMES_PER_FRAME> gain_indices{};
    int32_t seed = 0;
    int32_t ltp_scale_index = 0;
    int32_t rate_level = 0;
    int32_t quant_offset_type = 0;
    int32_t signal_type = SIGNAL_TYPE_UNVOICED;
};

}  // namespace brindle
