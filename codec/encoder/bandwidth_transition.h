// Band-transition low-pass filter.
//
// While the internal rate changes, a second-order low-pass whose cutoff
// glides over many frames narrows the coded band before a switch down (128
// frames) and widens it again after a switch up (256 frames). The packet
// API starts and ends transitions; this filter only advances through them.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t TRANSITION_MODE_NARROWING = 0;  // before a switch down
inline constexpr int32_t TRANSITION_MODE_WIDENING = 1;   // after a switch up
// Frames of narrowing, and of widening, until the end row is reached.
inline constexpr int32_t TRANSITION_NARROWING_FRAMES = 128;
inline constexpr int32_t TRANSITION_WIDENING_FRAMES = 256;

// `conditioning.lp_transition` of the encoder state.
struct BandwidthTransitionState {
    std::array<int32_t, 2> lp_state{};  // biquad_filter_q28 state
    int32_t frame_no = 0;               // frames into the transition; 0 = filter off
    int32_t mode = TRANSITION_MODE_NARROWING;
};

// All zeros: filter off.
void bandwidth_transition_init(BandwidthTransitionState& state);

// Coefficients between table rows `row` and `row` + 1 (row 0..3 when
// fraction > 0) at `fraction` (Q16, 0..65535) of the way to row + 1.
void transition_taps(int32_t row, int32_t fraction_q16, std::array<int32_t, 3>& b_q28, std::array<int32_t, 2>& a_q28);

// Filters one frame of `frame_length` samples while a transition runs
// (frame_no > 0) and advances frame_no; copies the frame otherwise. `out`
// may be the same array as `in`.
void transition_lowpass(BandwidthTransitionState& state, int16_t* out, const int16_t* in, int32_t frame_length);

}  // namespace brindle
