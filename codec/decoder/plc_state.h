// State of the packet-loss concealment: what the last good frames left
// behind (pitch lag, LTP taps, short-term predictor, gains) and how far the
// current loss has faded it.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

struct PlcState {
    int32_t lag_q8 = 0;                       // concealment pitch lag, Q8
    std::array<int16_t, 5> ltp_taps_q14{};    // only the middle tap is ever non-zero
    std::array<int16_t, 16> lpc_q12{};        // first lpc_order entries used
    int32_t was_concealed = 0;                // 1 if the previous output frame was concealed
    int32_t noise_seed = 0;                   // generator state for the noise indices
    int16_t noise_scale_q14 = 0;              // gain of the random excitation
    int32_t concealed_energy = 0;             // energy of the last concealed frame (mantissa)
    int32_t concealed_energy_shift = 0;       // its right-shift count
    int16_t last_ltp_scale_q14 = 0;           // LTP scale of the last good frame
    std::array<int32_t, 4> last_gains_q16{};  // subframe gains of the last good frame
    int32_t rate_khz = 0;                     // internal rate the state was set up for; 0 initially
};

}  // namespace brindle
