// Decoded parameters of one frame: filled by parameter reconstruction, read by
// synthesis, concealment and comfort noise.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"

namespace brindle {

struct DecoderFrameControl {
    std::array<int32_t, SUBFRAMES_PER_FRAME> pitch_lags{};  // samples; 0 in unvoiced frames
    std::array<int32_t, SUBFRAMES_PER_FRAME> gains_q16{};
    int32_t seed = 0;  // 0..3
    // Set 0 for subframes 0 and 1, set 1 for subframes 2 and 3; first lpc_order entries used.
    std::array<std::array<int16_t, MAX_LPC_ORDER>, 2> pred_coef_q12{};
    std::array<int16_t, SUBFRAMES_PER_FRAME * LTP_TAPS> ltp_coef_q14{};  // 5 taps per subframe; 0 when unvoiced
    int32_t ltp_scale_q14 = 0;                                           // 0 in unvoiced frames
    int32_t periodicity_index = 0;                                       // 0 in unvoiced frames
    int32_t rate_level = 0;
    int32_t quant_offset_type = 0;
    int32_t signal_type = SIGNAL_TYPE_UNVOICED;
    int32_t nlsf_interp_q2 = 4;  // after the first-frame rule; 4 = none
};

}  // namespace brindle
