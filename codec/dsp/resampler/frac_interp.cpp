// IIR-FIR mode: the block is first brought to twice its rate (2x up-sampler)
// or low-pass filtered at its own rate (ARMA4), then sampled at the output
// positions with the 6-tap, 144-phase fractional interpolator.
#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/resampler/up2.h"
#include "codec/tables/resampler_fir_table.h"

namespace brindle {
namespace {

constexpr int32_t KEPT = 6;  // filtered samples carried from block to block
// Zeros after the filtered block, so that eight-sample loads of the last
// positions stay inside the buffer and read defined values.
constexpr int32_t PAD = 2;

// One output sample from p[0..5] at phase f: row f forwards, row 143 - f
// backwards. The absolute tap sum of every phase is below 2^16, so the six
// 16 x 16-bit products cannot overflow 32 bits.
int16_t interpolate(const int16_t* p, int32_t f) {
    const auto& a = resampler_frac_fir_table[ix(f)];
    const auto& b = resampler_frac_fir_table[ix(RESAMPLER_FRAC_PHASES - 1 - f)];
    int32_t r = p[0] * a[0];
    r += p[1] * a[1];
    r += p[2] * a[2];
    r += p[3] * b[2];
    r += p[4] * b[1];
    r += p[5] * b[0];
    return sat16(round_shift(r, 15));
}

// The same sum with the two rows of a phase already fetched: a = row f,
// b = row 143 - f, so the loop of a fixed phase keeps them in registers.
struct PhaseTaps {
    int32_t t0, t1, t2, t3, t4, t5;
};

PhaseTaps phase_taps(int32_t f) {
    const auto& a = resampler_frac_fir_table[ix(f)];
    const auto& b = resampler_frac_fir_table[ix(RESAMPLER_FRAC_PHASES - 1 - f)];
    return {a[0], a[1], a[2], b[2], b[1], b[0]};
}

int16_t interpolate_taps(const int16_t* p, const PhaseTaps& t) {
    int32_t r = p[0] * t.t0;
    r += p[1] * t.t1;
    r += p[2] * t.t2;
    r += p[3] * t.t3;
    r += p[4] * t.t4;
    r += p[5] * t.t5;
    return sat16(round_shift(r, 15));
}

// Positions index = 0, step, 2 step, ... below end_q16 (Q16), each output
// from its own position and phase.
int16_t* interpolate_block(int16_t* out, const int16_t* buf, int32_t end_q16, int32_t step_q16) {
    for (int32_t index = 0; index < end_q16; index += step_q16) {
        const int16_t* p = buf + (index >> 16);
        const int32_t f = ((index & 0xFFFF) * RESAMPLER_FRAC_PHASES) >> 16;
        *out++ = interpolate(p, f);
    }
    return out;
}

// The same outputs when the step is a whole number of half samples (12 to
// 16 kHz after the 2x stage steps by 1.5): every second position is whole
// (phase 0), the ones between have the step's own phase, so two fixed sets
// of taps serve the whole block.
int16_t* interpolate_block_two_phase(int16_t* out, const int16_t* buf, int32_t end_q16, int32_t step_q16) {
    const PhaseTaps whole = phase_taps(0);
    const PhaseTaps between = phase_taps(((step_q16 & 0xFFFF) * RESAMPLER_FRAC_PHASES) >> 16);
    const int32_t pair_q16 = 2 * step_q16;
    int32_t index = 0;
#if defined(__SSE2__)
    // Four outputs at a time: each six-tap sum as a multiply-add of eight
    // samples with the taps and two zeros, the four sums gathered into one
    // register, rounded, and saturated to 16 bits by the packing.
    const auto taps8 = [](const PhaseTaps& t) {
        return _mm_setr_epi16(static_cast<int16_t>(t.t0), static_cast<int16_t>(t.t1), static_cast<int16_t>(t.t2),
                              static_cast<int16_t>(t.t3), static_cast<int16_t>(t.t4), static_cast<int16_t>(t.t5), 0, 0);
    };
    const __m128i w_whole = taps8(whole);
    const __m128i w_between = taps8(between);
    const auto at = [buf](int32_t position_q16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + (position_q16 >> 16)));
    };
    for (; index + 3 * step_q16 < end_q16; index += 2 * pair_q16) {
        const __m128i e0 = _mm_madd_epi16(at(index), w_whole);
        const __m128i o0 = _mm_madd_epi16(at(index + step_q16), w_between);
        const __m128i e1 = _mm_madd_epi16(at(index + pair_q16), w_whole);
        const __m128i o1 = _mm_madd_epi16(at(index + pair_q16 + step_q16), w_between);
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(e0, o0), _mm_unpackhi_epi32(e0, o0));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(e1, o1), _mm_unpackhi_epi32(e1, o1));
        __m128i r = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        r = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(r, 14), _mm_set1_epi32(1)), 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(r, r));
        out += 4;
    }
#endif
    for (; index + step_q16 < end_q16; index += pair_q16) {
        out[0] = interpolate_taps(buf + (index >> 16), whole);
        out[1] = interpolate_taps(buf + ((index + step_q16) >> 16), between);
        out += 2;
    }
    if (index < end_q16) *out++ = interpolate_taps(buf + (index >> 16), whole);
    return out;
}

// The block loop of both forms; TWO_PHASE_PATH takes the two-phase form
// where the step allows it.
template <bool TWO_PHASE_PATH>
int32_t iir_fir_blocks(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    std::array<int16_t, KEPT + 2 * RESAMPLER_MAX_BATCH + PAD> buf;
    for (int32_t i = 0; i < KEPT; ++i) buf[ix(i)] = static_cast<int16_t>(s.fir_state[ix(i)]);

    const bool two_phase = TWO_PHASE_PATH && (s.input_step_q16 & 0x7FFF) == 0;
    int16_t* const out_start = out;
    while (n > 0) {
        const int32_t k = std::min(n, s.batch_size);
        if (s.double_first != 0) {
            if (s.up2_mode == ResamplerUp2Mode::up2_fine) {
                up2_fine(s.iir_state.data(), buf.data() + KEPT, in, k);
            } else {
                up2(s.iir_state.data(), buf.data() + KEPT, in, k);
            }
        } else {
            arma4_filter(s.iir_state.data(), buf.data() + KEPT, in, s.coefs, k);
        }
        for (int32_t i = 0; i < PAD; ++i) buf[ix(KEPT + (k << s.double_first) + i)] = 0;
        if (s.carry_den == 0) {
            // Positions in the filtered block, Q16; the phase restarts with
            // every block, which stays exact because a block is a whole
            // number of cycles.
            const int32_t end_q16 = lshift_wrap(k, 16 + s.double_first);
            out = two_phase ? interpolate_block_two_phase(out, buf.data(), end_q16, s.input_step_q16)
                            : interpolate_block(out, buf.data(), end_q16, s.input_step_q16);
        } else {
            // Exact fractional positions carried across blocks (at most 960
            // filtered samples x 48000 units: no overflow).
            const int32_t den = s.carry_den;
            const int32_t end = (k << s.double_first) * den;
            int32_t position = s.carry_position;
            for (; position < end; position += s.carry_step) {
                const int16_t* p = buf.data() + position / den;
                const int32_t f = (position % den) * RESAMPLER_FRAC_PHASES / den;
                *out++ = interpolate(p, f);
            }
            s.carry_position = position - end;
        }
        const int32_t filtered = k << s.double_first;
        std::copy_n(buf.begin() + filtered, KEPT, buf.begin());
        in += k;
        n -= k;
    }
    for (int32_t i = 0; i < KEPT; ++i) s.fir_state[ix(i)] = buf[ix(i)];
    return static_cast<int32_t>(out - out_start);
}

}  // namespace

int32_t resample_iir_fir(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    return iir_fir_blocks<true>(s, out, in, n);
}

int32_t resample_iir_fir_reference(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n) {
    return iir_fir_blocks<false>(s, out, in, n);
}

}  // namespace brindle
