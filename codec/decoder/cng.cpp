/*
 * Learns the character of background noise from good inactive frames and adds similar noise to
 * concealed ones. While nothing is lost, comfort_noise updates the smoothed envelope, gain and
 * excitation history in state.cng and leaves the samples alone. On a loss it draws random history
 * samples, scales them, shapes them with the learned envelope and adds them to the output. A
 * change of internal rate resets the envelope, gain and seed first.
 */
#include "codec/decoder/cng.h"

#include <algorithm>
#include <array>

#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace brindle {

namespace {

constexpr int32_t CNG_NLSF_SMOOTHING_Q16 = 16348;  // ~0.25
constexpr int32_t CNG_GAIN_SMOOTHING_Q16 = 4634;   // ~0.071
constexpr int32_t CNG_INITIAL_SEED = 3176576;
constexpr int32_t CNG_MAX_INDEX_MASK = 255;

}  // namespace

// Spaces the envelope evenly: order 10 gives a step of 32767 / 11 = 2978 and a last value of
// 29780. The gain stays zero until an inactive frame is learned.
void comfort_noise_reset(DecoderState& state) {
    CngState& cng = state.cng;
    const int32_t d = state.lpc_order;
    const int32_t step = 32767 / (d + 1);
    for (int32_t i = 0; i < d; ++i) cng.smooth_nlsf_q15[ix(i)] = (i + 1) * step;
    cng.smooth_gain_q16 = 0;
    cng.noise_seed = CNG_INITIAL_SEED;
}

void comfort_noise(DecoderState& state, const DecoderFrameControl& control, int16_t* samples, int32_t length) {
    CngState& cng = state.cng;
    if (cng.rate_khz != state.internal_rate_khz) {
        comfort_noise_reset(state);
        cng.rate_khz = state.internal_rate_khz;
    }
    const int32_t d = state.lpc_order;
    const int32_t s_len = state.subframe_length;

    if (state.loss_count == 0 && state.vad_flag == 0) {
        // Learn from a good inactive frame: envelope, excitation, gain.
        for (int32_t i = 0; i < d; ++i) {
            int32_t& smooth = cng.smooth_nlsf_q15[ix(i)];
            // Moves about a quarter of the way: from 1000 towards 2000 adds 249.
            smooth = mla_wb(smooth, sub_wrap(state.prev_nlsf_q15[ix(i)], smooth), CNG_NLSF_SMOOTHING_Q16);
        }
        int32_t loudest = 0;
        int32_t max_gain = 0;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            if (control.gains_q16[ix(k)] > max_gain) {
                max_gain = control.gains_q16[ix(k)];
                loudest = k;
            }
        }
        int32_t* history = cng.exc_history_q10.data();
        // Source and destination overlap with the destination higher, so the copy must run
        // backwards. The loudest subframe then takes the freed front, dropping the oldest.
        std::copy_backward(history, history + 3 * s_len, history + 4 * s_len);
        std::copy_n(state.excitation_q10.data() + loudest * s_len, s_len, history);
        for (const int32_t gain : control.gains_q16) {
            cng.smooth_gain_q16 =
                mla_wb(cng.smooth_gain_q16, sub_wrap(gain, cng.smooth_gain_q16), CNG_GAIN_SMOOTHING_Q16);
        }
    }

    if (state.loss_count == 0) {
        // Clears the filter memory so that the next loss does not start with the tail of an
        // earlier one.
        std::fill_n(cng.synth_state_q14.begin(), d, 0);
        return;
    }

    // Concealed frame: draw from the newest history samples; the mask keeps
    // the index below the 4 subframes the history holds (127 at 8 and 12 kHz,
    // 255 at 16 and 24 kHz).
    int32_t mask = CNG_MAX_INDEX_MASK;
    while (mask > length) mask >>= 1;
    std::array<int16_t, MAX_FRAME_LENGTH> noise{};
    int32_t seed = cng.noise_seed;
    for (int32_t n = 0; n < length; ++n) {
        seed = rand_next(seed);
        // The shifted seed can be negative; the mask brings it into 0..mask.
        const int32_t i = (seed >> 24) & mask;
        noise[ix(n)] = scaled_output_sample(cng.exc_history_q10[ix(i)], cng.smooth_gain_q16);
    }
    // Saved so that consecutive lost frames continue the random sequence instead of repeating it.
    cng.noise_seed = seed;

    std::array<int16_t, MAX_LPC_ORDER> a_q12{};
    nlsf_to_lpc_stable(cng.smooth_nlsf_q15.data(), a_q12.data(), d);
    short_term_synthesis(noise.data(), a_q12.data(), cng.synth_state_q14.data(), noise.data(), length, d);

    // Saturates, because the sum of two 16-bit samples can exceed the 16-bit range.
    for (int32_t n = 0; n < length; ++n) samples[n] = sat16(samples[n] + noise[ix(n)]);
}

}  // namespace brindle
