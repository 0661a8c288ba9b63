// State of the comfort-noise generator: a running model of the background
// noise (envelope, gain, excitation history) learnt from good inactive frames.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

struct CngState {
    std::array<int32_t, 480> exc_history_q10{};  // loudest subframe of the last four inactive frames, newest first
    std::array<int32_t, 16> smooth_nlsf_q15{};   // smoothed NLSF vector (lpc_order entries used)
    std::array<int32_t, 16> synth_state_q14{};   // noise synthesis filter state
    int32_t smooth_gain_q16 = 0;                 // smoothed subframe gain
    int32_t noise_seed = 0;                      // generator state for the noise indices
    int32_t rate_khz = 0;                        // internal rate the state was set up for; 0 initially
};

}  // namespace brindle
