// Down-FIR mode: an optional 2:1 all-pass decimator, the AR2 pre-filter of
// the ratio's table, and a 12-tap FIR sampled at the output positions. The
// FIR has one symmetric phase (integer ratios) or two or three phases
// (3:4, 2:3, 3:8) whose taps are stored as half rows.
#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/down2.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/dsp/split_multiply.h"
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

int32_t resample_down_fir_reference(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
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

namespace {

// Phase filters of an F-phase table as 16 taps in the order of p[0..15]: row f
// on p[0..5], row F-1-f on p[11..6], zeros on p[12..15].
struct SplitPhases {
    alignas(16) std::array<std::array<int16_t, 16>, 3> taps{};
};
SplitPhases split_phases(const int16_t* h, int32_t phases) {
    SplitPhases t;
    for (int32_t f = 0; f < phases; ++f) {
        const int16_t* a = h + RESAMPLER_FIR_TAPS_PER_PHASE * f;
        const int16_t* b = h + RESAMPLER_FIR_TAPS_PER_PHASE * (phases - 1 - f);
        for (int32_t j = 0; j < RESAMPLER_FIR_TAPS_PER_PHASE; ++j) {
            t.taps[ix(f)][ix(j)] = a[j];
            t.taps[ix(f)][ix(11 - j)] = b[j];
        }
    }
    return t;
}

}  // namespace

// The multi-phase decimator reads the filtered values as 16-bit halves: each
// output is one lane sum of 16 taps (split_multiply.h), the 12 of its phase
// and four zeros, instead of twelve 64-bit multiplies. The symmetric filter
// adds value pairs before it multiplies and keeps its scalar form.
int32_t resample_down_fir(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    if (s.fir_phases == 1) return resample_down_fir_reference(s, out, in, n);
    std::array<int32_t, KEPT + RESAMPLER_MAX_BATCH> buf;
    std::array<int16_t, RESAMPLER_MAX_BATCH / 2> half;
    // The halves of buf, with four zero entries past the last value a
    // window can reach.
    alignas(16) std::array<int16_t, KEPT + RESAMPLER_MAX_BATCH + 4> high, low;
    std::copy_n(s.fir_state.begin(), KEPT, buf.begin());
    const int16_t* a_q14 = s.coefs;
    const SplitPhases phases = split_phases(s.coefs + 2, s.fir_phases);

    int16_t* const out_start = out;
    while (true) {
        int32_t k = std::min(n, s.batch_size);
        const int16_t* src = in;
        if (s.double_first != 0) {
            down2(s.down2_state.data(), half.data(), in, k);
            k /= 2;
            src = half.data();
        }
        for (int32_t j = 0; j < KEPT; ++j) {
            const SplitHalves v = split_halves(buf[ix(j)]);
            high[ix(j)] = v.high;
            low[ix(j)] = v.low;
        }
        // The pre-filter (ar2_filter's recursion) and, LAG values behind it,
        // the outputs whose windows it has completed: the lane sums run in
        // the time the recursion's chain leaves idle, and read halves
        // stored long enough before (a wide load cannot take narrow stores
        // still in flight).
        constexpr int32_t LAG = 8;
        const int32_t end_q16 = lshift_wrap(k, 16);
        int32_t index = 0;
        const auto emit = [&] {
            const int32_t f = ((index & 0xFFFF) * s.fir_phases) >> 16;
            const auto at = ix(index >> 16);
            const int32_t r = dot_wb_split(high.data() + at, low.data() + at, phases.taps[ix(f)].data(), 16);
            *out++ = sat16(round_shift(r, 6));
            index += s.input_step_q16;
        };
#if defined(__SSE2__)
        // Four outputs at once: their lane sums added across in one
        // transpose, rounded and saturated (the saturating pack) together.
        const int32_t step3 = 3 * s.input_step_q16;
        const auto lanes = [&](int32_t idx) {
            const int32_t f = ((idx & 0xFFFF) * s.fir_phases) >> 16;
            const auto at = ix(idx >> 16);
            const int16_t* c = phases.taps[ix(f)].data();
            return _mm_add_epi32(dot_wb_split_block(high.data() + at, low.data() + at, c),
                                 dot_wb_split_block(high.data() + at + 8, low.data() + at + 8, c + 8));
        };
        const auto emit4 = [&] {
            const __m128i s0v = lanes(index);
            const __m128i s1v = lanes(index + s.input_step_q16);
            const __m128i s2v = lanes(index + 2 * s.input_step_q16);
            const __m128i s3v = lanes(index + step3);
            const __m128i x01 = _mm_add_epi32(_mm_unpacklo_epi32(s0v, s1v), _mm_unpackhi_epi32(s0v, s1v));
            const __m128i x23 = _mm_add_epi32(_mm_unpacklo_epi32(s2v, s3v), _mm_unpackhi_epi32(s2v, s3v));
            const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(x01, x23), _mm_unpackhi_epi64(x01, x23));
            const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(sum, 5), _mm_set1_epi32(1)), 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(rounded, rounded));
            out += 4;
            index += step3 + s.input_step_q16;
        };
#endif
        int32_t s0 = s.iir_state[0];
        int32_t s1 = s.iir_state[1];
        for (int32_t j = 0; j < k; ++j) {
            const int32_t x8 = lshift_wrap(src[j], 8);
            const int32_t v = add_wrap(s0, x8);
            buf[ix(KEPT + j)] = v;
            const SplitHalves halves = split_halves(v);
            high[ix(KEPT + j)] = halves.high;
            low[ix(KEPT + j)] = halves.low;
            const int32_t y4 = add_wrap(lshift_wrap(s0, 2), lshift_wrap(x8, 2));
            s0 = add_wrap(s1, mul_wb_serial(y4, a_q14[0]));
            s1 = mul_wb(y4, a_q14[1]);
            // Window of an output: buf[at, at + 16), the last four with zero taps.
#if defined(__SSE2__)
            while (index + step3 < end_q16 && ((index + step3) >> 16) + LAG <= j + 1) emit4();
#else
            while (index < end_q16 && (index >> 16) + LAG <= j + 1) emit();
#endif
        }
        s.iir_state[0] = s0;
        s.iir_state[1] = s1;
        std::fill_n(high.begin() + KEPT + k, 4, int16_t{0});
        std::fill_n(low.begin() + KEPT + k, 4, int16_t{0});
        while (index < end_q16) emit();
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
