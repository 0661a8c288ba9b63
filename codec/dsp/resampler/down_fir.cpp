// Down-FIR mode: an optional 2:1 all-pass decimator, the AR2 pre-filter of
// the ratio's table, and a 12-tap FIR sampled at the output positions. The
// FIR has one symmetric phase (integer ratios) or two or three phases
// (3:4, 2:3, 3:8) whose taps are stored as half rows.
#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler/down2.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

constexpr int32_t KEPT = 12;  // Q8 filtered values carried from block to block

// Symmetric 12-tap filter: h[j] weights p[j] and p[11 - j].
int32_t fir_symmetric(const int32_t* p, const int16_t* h) {
    int32_t r = mul_wb(add_wrap(p[0], p[11]), h[0]);
    for (int32_t j = 1; j < RESAMPLER_FIR_TAPS_PER_PHASE; ++j) r = mla_wb(r, add_wrap(p[j], p[11 - j]), h[j]);
    return r;
}

// Phase f of an F-phase filter: row f on p[0..5], row F-1-f on p[11..6].
int32_t fir_phase(const int32_t* p, const int16_t* h, int32_t phases, int32_t f) {
    const int16_t* a = h + RESAMPLER_FIR_TAPS_PER_PHASE * f;
    const int16_t* b = h + RESAMPLER_FIR_TAPS_PER_PHASE * (phases - 1 - f);
    int32_t r = 0;
    for (int32_t j = 0; j < RESAMPLER_FIR_TAPS_PER_PHASE; ++j) r = mla_wb(r, p[j], a[j]);
    for (int32_t j = 0; j < RESAMPLER_FIR_TAPS_PER_PHASE; ++j) r = mla_wb(r, p[11 - j], b[j]);
    return r;
}

}  // namespace

int32_t resample_down_fir(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    std::array<int32_t, KEPT + RESAMPLER_MAX_BATCH> buf;
    std::array<int16_t, RESAMPLER_MAX_BATCH / 2> half;
    std::copy_n(s.fir_state.begin(), KEPT, buf.begin());
    const int16_t* a_q14 = s.coefs;
    const int16_t* h = s.coefs + 2;

    int16_t* const out_start = out;
    while (true) {
        int32_t k = std::min(n, s.batch_size);
        if (s.double_first != 0) {
            down2(s.down2_state.data(), half.data(), in, k);
            k /= 2;
            ar2_filter(s.iir_state.data(), buf.data() + KEPT, half.data(), a_q14, k);
        } else {
            ar2_filter(s.iir_state.data(), buf.data() + KEPT, in, a_q14, k);
        }
        const int32_t end_q16 = lshift_wrap(k, 16);
        if (s.fir_phases == 1) {
            for (int32_t index = 0; index < end_q16; index += s.input_step_q16) {
                *out++ = sat16(round_shift(fir_symmetric(buf.data() + (index >> 16), h), 6));
            }
        } else {
            for (int32_t index = 0; index < end_q16; index += s.input_step_q16) {
                const int32_t f = ((index & 0xFFFF) * s.fir_phases) >> 16;
                *out++ = sat16(round_shift(fir_phase(buf.data() + (index >> 16), h, s.fir_phases, f), 6));
            }
        }
        const int32_t consumed = k << s.double_first;
        in += consumed;
        n -= consumed;
        // A single sample left over by the 2:1 stage is not processed.
        if (n > s.double_first) {
            std::copy_n(buf.begin() + k, KEPT, buf.begin());
        } else {
            std::copy_n(buf.begin() + k, KEPT, s.fir_state.begin());
            break;
        }
    }
    return static_cast<int32_t>(out - out_start);
}

}  // namespace brindle
