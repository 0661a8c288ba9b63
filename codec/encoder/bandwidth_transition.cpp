/*
 * Runs a low-pass over each frame while a band transition is active, with coefficients
 * interpolated between table rows. The frame counter and mode in the state give a Q16 table
 * position, whose upper part picks the row and whose lower part the fraction. A counter of 0 never
 * advances by itself, so a transition starts only once other code makes it positive.
 */
#include "codec/encoder/bandwidth_transition.h"

#include <algorithm>
#include <cstddef>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/tables/transition_filter_tables.h"

namespace brindle {
namespace {

// One coefficient at `fraction` between t0 and t1. Half-way is taken
// separately: 32768 does not fit the 16-bit multiplier of mul_wb.
int32_t interpolate_tap(int32_t t0, int32_t t1, int32_t fraction_q16) {
    if (fraction_q16 <= 0) return t0;
    if (fraction_q16 < 32768) return t0 + mul_wb(t1 - t0, fraction_q16);
    if (fraction_q16 == 32768) return (t0 + t1) >> 1;
    // Past half-way it steps back from t1, so the multiplier stays within 1..32767: fraction 49152
    // gives t1 plus a quarter of t0 - t1.
    return t1 + mul_wb(t0 - t1, 65536 - fraction_q16);
}

}  // namespace

void bandwidth_transition_init(BandwidthTransitionState& state) { state = BandwidthTransitionState{}; }

void transition_taps(int32_t row, int32_t fraction_q16, std::array<int32_t, 3>& b_q28, std::array<int32_t, 2>& a_q28) {
    const auto r0 = ix(row);
    if (fraction_q16 <= 0) {
        b_q28 = kTransitionLowpassBQ28[r0];
        a_q28 = kTransitionLowpassAQ28[r0];
        return;
    }
    // Formed only after the early return, so a fraction of zero never reads row + 1.
    const size_t r1 = r0 + 1;
    for (size_t k = 0; k < 3; ++k) {
        b_q28[k] = interpolate_tap(kTransitionLowpassBQ28[r0][k], kTransitionLowpassBQ28[r1][k], fraction_q16);
    }
    for (size_t k = 0; k < 2; ++k) {
        a_q28[k] = interpolate_tap(kTransitionLowpassAQ28[r0][k], kTransitionLowpassAQ28[r1][k], fraction_q16);
    }
}

void transition_lowpass(BandwidthTransitionState& state, int16_t* out, const int16_t* in, int32_t frame_length) {
    std::array<int32_t, 3> b_q28{};
    std::array<int32_t, 2> a_q28{};
    int32_t n = state.frame_no;
    if (n > 0) {
        // Position in the table as a row number in Q16.
        int32_t position_q16 = -1;
        if (state.mode == TRANSITION_MODE_NARROWING) {
            if (n < TRANSITION_NARROWING_FRAMES) {
                // Frame 40 gives 81920: row 1, fraction 16384, a quarter of the way to row 2.
                position_q16 = n * (65536 / 32);  // rows 0 -> 4 over 128 frames
            } else {
                b_q28 = kTransitionLowpassBQ28[4];
                a_q28 = kTransitionLowpassAQ28[4];
            }
        } else {
            if (n < TRANSITION_WIDENING_FRAMES) {
                position_q16 = (TRANSITION_WIDENING_FRAMES - n) * (65536 / 64);  // rows 4 -> 0 over 256 frames
            } else {
                b_q28 = kTransitionLowpassBQ28[0];
                a_q28 = kTransitionLowpassAQ28[0];
            }
        }
        // At the end row the position stays -1, so the counter stops and the filter keeps running
        // with that row's coefficients.
        if (position_q16 >= 0) {
            const int32_t row = position_q16 >> 16;
            transition_taps(row, position_q16 - row * 65536, b_q28, a_q28);
            ++n;
        }
        state.frame_no = n;
    }

    if (state.frame_no > 0) {
        biquad_filter_q28(in, b_q28.data(), a_q28.data(), state.lp_state.data(), out, frame_length);
    } else if (out != in) {
        std::copy(in, in + frame_length, out);
    }
}

}  // namespace brindle
