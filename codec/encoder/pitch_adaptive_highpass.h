// Pitch-adaptive input high-pass.
//
// A second-order high-pass removes low-frequency noise below the voice. Its
// cutoff follows the pitch of voiced frames in the log-frequency domain
// through two smoothers and stays within 80..150 Hz: the first smoother moves
// only after voiced frames and in proportion to the speech activity, the
// second follows it by about 1.5 % per frame.
//
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

// Initial value of both cutoff smoothers: log2(70 Hz) in Q15.
inline constexpr int32_t HIGHPASS_SMOOTHER_INIT_Q15 = 200844;
inline constexpr int32_t HIGHPASS_MIN_CUTOFF_HZ = 80;
inline constexpr int32_t HIGHPASS_MAX_CUTOFF_HZ = 150;

// Inputs of one frame's cutoff update: the frame history, the internal rate,
// and the voice detector's findings for this frame.
struct HighPassFrameInfo {
    int32_t prev_signal_type;   // `prev_signal_type`: 0 = the previous frame was voiced
    int32_t prev_lag;           // `prev_lag`: pitch lag of the previous frame's last subframe (> 0 if voiced)
    int32_t internal_rate_khz;  // `internal_rate_khz`: 8, 12, 16 or 24
    int32_t activity_q8;        // `activity_q8`: this frame's speech activity from the voice detector
    int32_t band0_quality_q15;  // frame control `band_quality_q15`[0]: input quality of the lowest band
};

// Advances the two smoothers (`hp_smooth1_q15`, `hp_smooth2_q15` of
// HighPassState) and returns the cutoff in Hz, 80..150 (the frame control's
// `highpass_cutoff_hz`).
int32_t update_highpass_cutoff(int32_t& hp_smooth1_q15, int32_t& hp_smooth2_q15, const HighPassFrameInfo& info);

// Q28 coefficients of the high-pass for a cutoff of 80..150 Hz at the
// internal rate, for biquad_filter_q28: B = (r, -2r, r), A from the pole
// radius r and the angular frequency.
void highpass_coefficients(int32_t cutoff_hz, int32_t internal_rate_khz, std::array<int32_t, 3>& b_q28,
                           std::array<int32_t, 2>& a_q28);

// `conditioning.highpass`: the filter and its two cutoff smoothers.
struct HighPassState {
    std::array<int32_t, 2> hp_state{};  // biquad_filter_q28 state
    int32_t hp_smooth1_q15 = 0;         // smoothed cutoff, log2(Hz) Q15 (HIGHPASS_SMOOTHER_INIT_Q15 after init)
    int32_t hp_smooth2_q15 = 0;
};

// One frame of input and what its cutoff follows.
struct HighPassInput {
    HighPassFrameInfo info;
    // IN frame[0, frame_length-1]
    const int16_t* frame;
    int32_t frame_length;
};

// One frame: updates the cutoff and filters the frame into `out` (which may
// be the input array). Returns the cutoff in Hz (the frame control's
// `highpass_cutoff_hz`).
// OUT out[0, frame_length-1]
int32_t adaptive_high_pass(const HighPassInput& in, HighPassState& state, int16_t* out);

}  // namespace brindle
