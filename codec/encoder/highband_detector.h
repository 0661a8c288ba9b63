// Detector of input content above 8 kHz.
//
// At high caller rates the packet API runs the caller's PCM through three
// high-pass sections and counts the samples in blocks whose high-band
// energy is above a small threshold. Enough such samples (0.3 s at 24 kHz)
// mark the input as super-wideband; 15 s of active speech without that mark
// it as wideband only. Both flags only ever go from 0 to 1.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

// Most samples of one call that are filtered and measured.
inline constexpr int32_t HIGHBAND_DETECTOR_MAX_SAMPLES = 480;
// Running count of samples above the threshold that marks super-wideband.
inline constexpr int32_t HIGHBAND_FOUND_SAMPLES = 7200;
// Active speech time after which the input counts as wideband only.
inline constexpr int32_t WIDEBAND_ONLY_SPEECH_MS = 15000;

// `conditioning.band_detector` of the encoder state.
struct HighBandDetectorState {
    std::array<std::array<int32_t, 2>, 3> hp_states{};  // biquad_filter states of the three sections
    int32_t samples_over_threshold = 0;
    int32_t speech_time_ms = 0;  // active speech seen, advanced by the frame encoder
    int32_t high_band_found = 0;
    int32_t wideband_only_found = 0;
};

// All zeros.
void highband_detector_init(HighBandDetectorState& state);

// Measures the first min(n, 480) of n samples at the caller's rate and
// updates the count and the flags.
void detect_high_band(HighBandDetectorState& state, const int16_t* input, int32_t n);

}  // namespace brindle
