/*
 * Judges block by block whether the input carries high-band energy. Each block passes through
 * cascaded high-pass sections whose memory persists in the state between calls, and its energy
 * moves a running count up or down. The flags follow from that count and from the speech time kept
 * in the same state.
 */
#include "codec/encoder/highband_detector.h"

#include <cstddef>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/tables/highband_detector_tables.h"

namespace brindle {

void highband_detector_init(HighBandDetectorState& state) { state = HighBandDetectorState{}; }

void detect_high_band(HighBandDetectorState& state, const int16_t* input, int32_t n) {
    const int32_t m = limit_between(n, 0, HIGHBAND_DETECTOR_MAX_SAMPLES);

    // Aligned so that the energy's pairing of samples is the same everywhere.
    int16_t filtered[HIGHBAND_DETECTOR_MAX_SAMPLES];
    const int16_t* source = input;
    for (size_t k = 0; k < ix(HIGHBAND_DETECTOR_SECTIONS); ++k) {
        // The first section reads the caller's samples; later ones filter the local buffer in
        // place, so the input stays untouched.
        biquad_filter(source, kHighBandDetectorBQ13[k].data(), kHighBandDetectorAQ13[k].data(),
                      state.hp_states[k].data(), filtered, m);
        source = filtered;
    }

    const EnergyShift es = sum_of_squares_shift(filtered, m, 0);
    // The limit is a mean square of 10 per sample, scaled like the energy: 480 samples with shift
    // 2 compare against 1200.
    if (es.energy > (10 * m) >> es.shift) {
        // Counts the full n, even when only the first 480 samples were measured.
        state.samples_over_threshold = add_sat32(state.samples_over_threshold, n);
        if (state.samples_over_threshold > HIGHBAND_FOUND_SAMPLES) state.high_band_found = 1;
    } else {
        // Quiet blocks undo loud ones, but stopping at zero keeps long silence from delaying a
        // later detection.
        state.samples_over_threshold = max32(sub_sat32(state.samples_over_threshold, n), 0);
    }

    // Tested after the update above, so a block that has just set high_band_found cannot also set
    // this flag.
    if (state.speech_time_ms > WIDEBAND_ONLY_SPEECH_MS && state.high_band_found == 0) {
        state.wideband_only_found = 1;
    }
}

}  // namespace brindle
