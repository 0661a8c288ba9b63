// Running the converter: the main mode alone, or in 10 ms blocks between a
// pre-decimator (input above 48 kHz) and a post-interpolator (output above
// 48 kHz).
#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/down2.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/resampler/up2.h"

namespace brindle {

int32_t resample_main_mode(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    switch (s.mode) {
        case ResamplerMode::copy: std::copy_n(in, n, out); return n;
        case ResamplerMode::up2_hq: up2_fine(s.iir_state.data(), out, in, n); return 2 * n;
        case ResamplerMode::iir_fir: return resample_iir_fir(s, out, in, n);
        case ResamplerMode::down_fir: return resample_down_fir(s, out, in, n);
    }
    return 0;
}

int32_t run_resampler(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n_in, int32_t* n_out) {
    if (n_out != nullptr) *n_out = 0;
    if (s.init_marker != RESAMPLER_INIT_MARKER) return RESAMPLER_ERR_NOT_INITIALISED;
    if (s.pre_down_stages == 0 && s.post_up_stages == 0) {
        const int32_t written = resample_main_mode(s, out, in, n_in);
        if (n_out != nullptr) *n_out = written;
        return 0;
    }
    int16_t* const out_start = out;

    // 10 ms at up to 192 kHz is 1920 samples: 480 after 4:1 decimation, and
    // the main mode writes at most 480 samples at 48 kHz before a 1:4 stage.
    std::array<int16_t, RESAMPLER_MAX_BATCH> decimated;
    // Room beyond 480 so that a main mode writing one sample past m (possible
    // only for rates whose blocks are approximate) stays inside the buffer.
    std::array<int16_t, 2 * RESAMPLER_MAX_BATCH> converted;
    while (n_in > 0) {
        const int32_t k = std::min(n_in, s.pre_post_batch);
        const int32_t m = mul_wb(s.out_per_in_q16, k);
        const int16_t* main_in = in;
        int32_t main_n = k;
        if (s.down_pre_mode == ResamplerPreMode::down4) {
            down4(s.down_pre_state.data(), decimated.data(), in, k);
            main_in = decimated.data();
            main_n = k >> 2;
        } else if (s.down_pre_mode == ResamplerPreMode::down2) {
            down2(s.down_pre_state.data(), decimated.data(), in, k);
            main_in = decimated.data();
            main_n = k >> 1;
        }
        if (s.up_post_mode == ResamplerPostMode::none) {
            resample_main_mode(s, out, main_in, main_n);
        } else {
            resample_main_mode(s, converted.data(), main_in, main_n);
            if (s.up_post_mode == ResamplerPostMode::up4) {
                up4(s.up_post_state.data(), out, converted.data(), m >> 2);
            } else {
                up2(s.up_post_state.data(), out, converted.data(), m >> 1);
            }
        }
        in += k;
        out += m;
        n_in -= k;
    }
    if (n_out != nullptr) *n_out = static_cast<int32_t>(out - out_start);
    return 0;
}

}  // namespace brindle
