/*
 * Prepares a frame for the pitch search and stores what the search finds. analyze_pitch first has
 * whiten_for_pitch fill the residual, then gets the voicing threshold and hands both to
 * estimate_pitch. The frame control must already hold the input tilt, because the threshold
 * depends on it. PitchState feeds each frame's correlation into the next search, so frames must be
 * analyzed in order.
 */
#include "codec/encoder/pitch_analysis.h"

#include <array>
#include <cstddef>

#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/dsp/schur.h"
#include "codec/dsp/sine_taper.h"
#include "codec/encoder/pitch_estimator.h"

namespace brindle {

namespace {

constexpr int32_t WHITE_NOISE_FRACTION_Q16 = 66;  // 0.001
constexpr int32_t WHITENING_CHIRP_Q16 = 64881;    // 0.99

}  // namespace

int32_t whiten_for_pitch(int16_t* residual, const int16_t* buffer, int32_t length, int32_t window_length,
                         int32_t lookahead, int32_t order) {
    // Windowed block: the last window_length samples, tapered at both ends.
    std::array<int16_t, PITCH_LPC_MAX_WINDOW> block{};
    const int16_t* src = buffer + length - window_length;
    int16_t* dst = block.data();
    sine_taper(dst, src, SineWindow::rising, lookahead);
    // This is 0 when the two tapers fill the window; a shorter window would make them overlap.
    const int32_t middle = window_length - 2 * lookahead;
    for (int32_t i = 0; i < middle; ++i) dst[lookahead + i] = src[lookahead + i];
    sine_taper(dst + lookahead + middle, src + lookahead + middle, SineWindow::falling, lookahead);

    std::array<int32_t, MAX_LPC_ORDER + 1> r{};
    int32_t scale = 0;
    autocorrelation(r.data(), scale, dst, window_length, order + 1);
    // Raising r[0] by about 0.1 % keeps the recursion well conditioned for strongly predictable
    // input such as a pure tone.
    r[0] = add_wrap(r[0], mul_wb(r[0], WHITE_NOISE_FRACTION_Q16));

    std::array<int16_t, MAX_LPC_ORDER> rc_q15{};
    const int32_t residual_energy = schur(rc_q15.data(), r.data(), order);
    // The floor of 1 prevents a division by zero. The gain is taken before the rounding and chirp
    // below, so it describes the unexpanded predictor; an energy ratio of 4 gives 262144.
    const int32_t gain_q16 = divide_q(r[0], max32(residual_energy, 1), 16);

    std::array<int32_t, MAX_LPC_ORDER> a_q24{};
    reflection_to_lpc(a_q24.data(), rc_q15.data(), order);
    std::array<int16_t, MAX_LPC_ORDER> a_q12{};
    // Q12 in 16 bits holds only about -8 to 8, so larger coefficients saturate instead of
    // wrapping.
    for (int32_t i = 0; i < order; ++i) a_q12[ix(i)] = sat16(a_q24[ix(i)] >> 12);
    bandwidth_expand(a_q12.data(), order, WHITENING_CHIRP_Q16);

    // The filter starts from silence, and its first `order` outputs, which
    // have no history, are not whitened: the direct form skips them.
    const int32_t first = min32(order, length);
    prediction_error_acc_tail(buffer, a_q12.data(), residual, first, length, order);
    // If the buffer is shorter than the order, first equals length and the whole residual becomes
    // zero.
    for (int32_t i = 0; i < first; ++i) residual[i] = 0;
    return gain_q16;
}

int16_t pitch_voicing_threshold_q15(int32_t prev_signal_type, int32_t activity_q8, int32_t whitening_order,
                                    int32_t spectral_tilt_q15) {
    int32_t thr = 14746;                                  // 0.45
    thr = add_wrap(thr, mul_bb(4915, prev_signal_type));  // +0.15 after an unvoiced frame
    thr = add_wrap(thr, mul_bb(-12, activity_q8));
    thr = add_wrap(thr, mul_bb(-130, whitening_order));
    // A negative tilt raises the threshold: -16384 (-0.5) adds 1638.
    thr = add_wrap(thr, mul_wb(-6553, spectral_tilt_q15));
    // After an unvoiced frame (type 1), activity 128, order 10 and tilt 0 give 14746 + 4915 - 1536
    // - 1300 = 16825, about 0.51. The search squares this value to compare it with squared
    // correlations summed over four subframes.
    return sat16(thr);
}

void analyze_pitch(const PitchAnalysisInput& in, PitchState& state, EncoderFrameControl& control,
                   int16_t* pitch_residual) {
    const int32_t length = in.pitch_lookahead + 2 * in.frame_length;
    const int32_t order = in.whitening_order;
    const int16_t* buffer = in.frame - in.frame_length;

    control.whitening_gain_q16 =
        whiten_for_pitch(pitch_residual, buffer, length, in.lpc_window_length, in.pitch_lookahead, order);

    const int16_t thr2_q15 =
        pitch_voicing_threshold_q15(in.prev_signal_type, in.activity_q8, order, control.spectral_tilt_q15);
    PitchSearchInput search;
    search.signal = pitch_residual;
    search.prev_lag = in.prev_lag;
    // This is still the previous frame's value, which sets how strongly the search favours
    // prev_lag; it must be read before the update at the end.
    search.prev_correlation_q15 = state.pitch_correlation_q15;
    search.thr1_q16 = in.threshold_q16;
    search.thr2_q15 = thr2_q15;
    search.rate_khz = in.rate_khz;
    search.complexity = in.complexity;
    const PitchEstimate pitch = estimate_pitch(search);
    FrameIndices& indices = control.indices;
    indices.signal_type = pitch.signal_type;
    indices.lag_index = pitch.lag_index;
    indices.contour_index = pitch.contour_index;
    control.pitch_lags = pitch.pitch_lags;
    // An unvoiced result carries a correlation of 0, which removes the pull towards the previous
    // lag in the next search.
    state.pitch_correlation_q15 = pitch.correlation_q15;
}

}  // namespace brindle
