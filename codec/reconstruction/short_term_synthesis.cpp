#include "codec/reconstruction/short_term_synthesis.h"

#include "codec/dsp/contract.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/wide_path.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if BRINDLE_WIDE_PATH && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace brindle {

int32_t short_term_prediction_q10_reference(const int32_t* c, const int16_t* a, int32_t order) {
    int32_t p = 0;
    for (int32_t i = 0; i < order; ++i) p = mla_wb(p, c[-i], a[i]);
    return p;
}

namespace {

#if defined(__SSE2__)

// mul_wb on four 32-bit lanes at once, summed into acc: with h = hi * 2^16 +
// lo (lo unsigned) and a 16-bit c, floor(h * c / 2^16) = hi * c +
// floor(lo * c / 2^16). The second term is the unsigned high product of lo
// and c taken as unsigned, less lo where c is negative; it lies within 16
// bits, so one multiply-add of (that term, hi) with (1, c) gives the exact
// 32-bit result, and the lanes' sums wrap like the scalar ones.
struct LaneTaps {
    __m128i c_unsigned;  // per lane: low half c (as unsigned), high half 0
    __m128i c_negative;  // per lane: low half all ones where c < 0, high half 0
    __m128i one_c;       // per lane: low half 1, high half c
};

LaneTaps lane_taps(const int16_t* c4) {
    alignas(16) std::array<uint32_t, 4> u{};
    alignas(16) std::array<uint32_t, 4> neg{};
    alignas(16) std::array<uint32_t, 4> oc{};
    for (std::size_t l = 0; l < 4; ++l) {
        const auto cu = static_cast<uint32_t>(static_cast<uint16_t>(c4[l]));
        u[l] = cu;
        neg[l] = c4[l] < 0 ? 0xFFFFu : 0u;
        oc[l] = (cu << 16) | 1u;
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(u.data())),
            _mm_load_si128(reinterpret_cast<const __m128i*>(neg.data())),
            _mm_load_si128(reinterpret_cast<const __m128i*>(oc.data()))};
}

inline __m128i mla_wb_lanes(__m128i acc, __m128i h, const LaneTaps& t, __m128i high_mask) {
    const __m128i lo_term = _mm_sub_epi16(_mm_mulhi_epu16(h, t.c_unsigned), _mm_and_si128(h, t.c_negative));
    const __m128i pair = _mm_or_si128(lo_term, _mm_and_si128(h, high_mask));
    return _mm_add_epi32(acc, _mm_madd_epi16(pair, t.one_c));
}

// The outputs wait in a buffer of this many samples for their scaling.
constexpr int32_t OUTPUT_CHUNK = 80;

// scaled_output_sample on four lanes: mul_ww(y, g) is mul_wb(y, g) plus the
// low 32 bits of y * round_shift(g, 16) (unsigned 32 x 32-bit products give
// them for either sign); then the rounding shift and the saturation of the
// packing.
struct OutputGain {
    LaneTaps low;  // the low half of the gain, for mul_wb
    __m128i high;  // round_shift(gain, 16) in every lane
};

OutputGain output_gain(int32_t gain_q16) {
    const int16_t low = static_cast<int16_t>(low_half(gain_q16));
    const std::array<int16_t, 4> low4{low, low, low, low};
    return {lane_taps(low4.data()), _mm_set1_epi32(round_shift(gain_q16, 16))};
}

inline __m128i scaled_lanes(__m128i y, const OutputGain& g, __m128i high_mask) {
    const __m128i even = _mm_mul_epu32(y, g.high);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), g.high);
    const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
    const __m128i sum = mla_wb_lanes(product, y, g.low, high_mask);
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(sum, 9), _mm_set1_epi32(1)), 1);
}

inline void scale_outputs(const int32_t* y, const OutputGain& g, int32_t gain_q16, int16_t* out, int32_t count,
                          __m128i high_mask) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i lo = scaled_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)), g, high_mask);
        const __m128i hi = scaled_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + 4)), g, high_mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < count; ++i) out[i] = scaled_output_sample(y[i], gain_q16);
}

// ORDER is 10 or 16. The taps on the SCALAR newest values are summed one by
// one; the older ones (padded with zero taps to whole groups of four) four
// lanes at a time. The lanes read values at least SCALAR samples old, so
// they stay off the recursion from one output to the next, whose only
// product is the newest value's, added last (the sums wrap, so their order
// does not matter).
template <int32_t ORDER, int32_t SCALAR>
void synthesis_subframe_unrolled(int32_t* mem, const int32_t* res, const int16_t* a, int32_t gain_q16, int16_t* out,
                                 int32_t n_sub) {
    constexpr int32_t GROUPS = (ORDER - SCALAR + 3) / 4;
    constexpr int32_t FIRST = SHORT_TERM_MEMORY - SCALAR - 4 * GROUPS;  // memory offset of the oldest lane
    static_assert(FIRST >= 0, "the lanes read inside the memory");
    // Taps by memory offset from FIRST: offset o holds tap SHORT_TERM_MEMORY - 1 - FIRST - o.
    std::array<int16_t, ix(4 * GROUPS)> lane_c{};
    for (int32_t o = 0; o < 4 * GROUPS; ++o) {
        const int32_t tap = SHORT_TERM_MEMORY - 1 - FIRST - o;
        lane_c[ix(o)] = tap < ORDER ? a[tap] : int16_t{0};
    }
    std::array<LaneTaps, ix(GROUPS)> groups;
    for (int32_t g = 0; g < GROUPS; ++g) groups[ix(g)] = lane_taps(lane_c.data() + 4 * g);
    int16_t c[ix(SCALAR)];
    for (int32_t i = 0; i < SCALAR; ++i) c[i] = a[i];
    const __m128i high_mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));

    const OutputGain gain = output_gain(gain_q16);
    std::array<int32_t, ix(OUTPUT_CHUNK)> y;

    int32_t newest = mem[SHORT_TERM_MEMORY - 1];
    for (int32_t start = 0; start < n_sub; start += OUTPUT_CHUNK) {
        const int32_t count = n_sub - start < OUTPUT_CHUNK ? n_sub - start : OUTPUT_CHUNK;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t n = start + k;
            const int32_t* m = mem + n;
            __m128i acc = _mm_setzero_si128();
            for (int32_t g = 0; g < GROUPS; ++g) {
                const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + FIRST + 4 * g));
                acc = mla_wb_lanes(acc, h, groups[ix(g)], high_mask);
            }
            acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
            acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
            int32_t p = _mm_cvtsi128_si32(acc);
            for (int32_t i = SCALAR - 1; i >= 1; --i) p = mla_wb(p, m[SHORT_TERM_MEMORY - 1 - i], c[i]);
            p = mla_wb(p, newest, c[0]);
            const int32_t v = add_wrap(res[n], p);
            newest = lshift_wrap(v, 4);
            mem[SHORT_TERM_MEMORY + n] = newest;
            y[ix(k)] = v;
        }
        scale_outputs(y.data(), gain, gain_q16, out + start, count, high_mask);
    }
}

#if BRINDLE_WIDE_PATH && defined(__SSE2__)

// mul_wb(h, c) on eight lanes with AVX2: the signed 64-bit product of h and
// c, shifted right by 16, holds the exact result in its low 32 bits (bits 16
// to 47 of the product, whatever the shift brings in above them). The even
// lanes multiply in place, the odd ones after a shift by 32 bits; their
// results stay in the low halves of 64-bit lanes, where 64-bit sums keep the
// 32-bit sums modulo 2^32.
struct WideTaps {
    __m256i even;  // taps of lanes 0, 2, 4, 6, one per 64-bit lane
    __m256i odd;   // taps of lanes 1, 3, 5, 7
};

BRINDLE_TARGET_WIDE inline WideTaps wide_taps(const int16_t* c8) {
    return {_mm256_setr_epi64x(c8[0], c8[2], c8[4], c8[6]), _mm256_setr_epi64x(c8[1], c8[3], c8[5], c8[7])};
}

BRINDLE_TARGET_WIDE inline __m256i wide_taps_sum(__m256i acc, const int32_t* h8, const WideTaps& t) {
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h8));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(h, t.even), 16);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(h, 32), t.odd), 16);
    return _mm256_add_epi64(acc, _mm256_add_epi64(even, odd));
}

// The four-lane form of the same, for a group of four taps.
struct HalfTaps {
    __m128i even;
    __m128i odd;
};

BRINDLE_TARGET_WIDE inline __m128i half_taps_sum(__m128i acc, const int32_t* h4, const HalfTaps& t) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h4));
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(h, t.even), 16);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epi32(_mm_srli_epi64(h, 32), t.odd), 16);
    return _mm_add_epi64(acc, _mm_add_epi64(even, odd));
}

// synthesis_subframe_lanes with the older taps eight to a register: ORDER
// 16 reads its twelve older values as one group of eight and one of four,
// ORDER 10 its seven as one group of eight whose oldest tap is zero. The
// scalar taps and the order of the sums are those of the four-lane form.
template <int32_t ORDER, int32_t SCALAR>
BRINDLE_TARGET_WIDE void synthesis_subframe_wide(int32_t* mem, const int32_t* res, const int16_t* a, int32_t gain_q16,
                                                 int16_t* out, int32_t n_sub) {
    constexpr int32_t OLDER = ORDER - SCALAR;
    constexpr bool HALF = OLDER % 8 != 0 && OLDER % 8 <= 4;
    constexpr int32_t FULL = HALF ? OLDER / 8 : (OLDER + 7) / 8;
    constexpr int32_t WIDTH = 8 * FULL + (HALF ? 4 : 0);
    constexpr int32_t FIRST = SHORT_TERM_MEMORY - SCALAR - WIDTH;  // memory offset of the oldest lane
    static_assert(FIRST >= 0, "the lanes read inside the memory");
    // Taps by memory offset from FIRST: offset o holds tap SHORT_TERM_MEMORY - 1 - FIRST - o.
    std::array<int16_t, ix(WIDTH)> lane_c{};
    for (int32_t o = 0; o < WIDTH; ++o) {
        const int32_t tap = SHORT_TERM_MEMORY - 1 - FIRST - o;
        lane_c[ix(o)] = tap < ORDER ? a[tap] : int16_t{0};
    }
    std::array<WideTaps, ix(FULL)> groups;
    for (int32_t g = 0; g < FULL; ++g) groups[ix(g)] = wide_taps(lane_c.data() + 8 * g);
    HalfTaps half{_mm_setzero_si128(), _mm_setzero_si128()};
    if constexpr (HALF) {
        const int16_t* c4 = lane_c.data() + 8 * FULL;
        half = {_mm_set_epi64x(c4[2], c4[0]), _mm_set_epi64x(c4[3], c4[1])};
    }
    int16_t c[ix(SCALAR)];
    for (int32_t i = 0; i < SCALAR; ++i) c[i] = a[i];
    const __m128i high_mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));

    const OutputGain gain = output_gain(gain_q16);
    std::array<int32_t, ix(OUTPUT_CHUNK)> y;

    int32_t newest = mem[SHORT_TERM_MEMORY - 1];
    for (int32_t start = 0; start < n_sub; start += OUTPUT_CHUNK) {
        const int32_t count = n_sub - start < OUTPUT_CHUNK ? n_sub - start : OUTPUT_CHUNK;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t n = start + k;
            const int32_t* m = mem + n;
            __m256i acc8 = _mm256_setzero_si256();
            for (int32_t g = 0; g < FULL; ++g) acc8 = wide_taps_sum(acc8, m + FIRST + 8 * g, groups[ix(g)]);
            __m128i acc = _mm_add_epi64(_mm256_castsi256_si128(acc8), _mm256_extracti128_si256(acc8, 1));
            if constexpr (HALF) acc = half_taps_sum(acc, m + FIRST + 8 * FULL, half);
            acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
            int32_t p = _mm_cvtsi128_si32(acc);
            for (int32_t i = SCALAR - 1; i >= 1; --i) p = mla_wb(p, m[SHORT_TERM_MEMORY - 1 - i], c[i]);
            p = mla_wb(p, newest, c[0]);
            const int32_t v = add_wrap(res[n], p);
            newest = lshift_wrap(v, 4);
            mem[SHORT_TERM_MEMORY + n] = newest;
            y[ix(k)] = v;
        }
        scale_outputs(y.data(), gain, gain_q16, out + start, count, high_mask);
    }
}

#endif

#else

// ORDER is 10 or 16, so the sums unroll fully. The products are summed
// modulo 2^32, so their order does not matter: the taps on older values are
// summed first and the newest value, kept in a register, comes last, which
// keeps the sample-to-sample dependency short. (SCALAR serves the
// SSE2 form only.)
template <int32_t ORDER, int32_t SCALAR>
void synthesis_subframe_unrolled(int32_t* mem, const int32_t* res, const int16_t* a, int32_t gain_q16, int16_t* out,
                                 int32_t n_sub) {
    // A local copy of the predictor: `out` could alias `a`, which would make
    // the compiler reload every coefficient after each output sample.
    int16_t c[ix(ORDER)];
    for (int32_t i = 0; i < ORDER; ++i) c[i] = a[i];
    int32_t newest = mem[SHORT_TERM_MEMORY - 1];
    for (int32_t n = 0; n < n_sub; ++n) {
        const int32_t* m = mem + n;
        int32_t p = mul_wb(m[SHORT_TERM_MEMORY - 2], c[1]);
        for (int32_t i = 2; i < ORDER; ++i) p = mla_wb(p, m[SHORT_TERM_MEMORY - 1 - i], c[i]);
        p = mla_wb(p, newest, c[0]);
        const int32_t v = add_wrap(res[n], p);
        newest = lshift_wrap(v, 4);
        mem[SHORT_TERM_MEMORY + n] = newest;
        out[n] = scaled_output_sample(v, gain_q16);
    }
}

#endif

}  // namespace

void short_term_synthesis_subframe(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12, int32_t gain_q16,
                                   int16_t* out, int32_t length, int32_t order) {
    expects(order == 10 || order == 16, "short_term_synthesis_subframe: order 10 or 16");
#if BRINDLE_WIDE_PATH && defined(__SSE2__)
    if (wide_path_available()) {
        if (order == 10) {
            synthesis_subframe_wide<10, 3>(mem, residual_q10, a_q12, gain_q16, out, length);
        } else {
            synthesis_subframe_wide<16, 4>(mem, residual_q10, a_q12, gain_q16, out, length);
        }
        return;
    }
#endif
    short_term_synthesis_subframe_baseline(mem, residual_q10, a_q12, gain_q16, out, length, order);
}

void short_term_synthesis_subframe_baseline(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12,
                                            int32_t gain_q16, int16_t* out, int32_t length, int32_t order) {
    expects(order == 10 || order == 16, "short_term_synthesis_subframe: order 10 or 16");
    if (order == 10) {
        synthesis_subframe_unrolled<10, 3>(mem, residual_q10, a_q12, gain_q16, out, length);
    } else {
        synthesis_subframe_unrolled<16, 4>(mem, residual_q10, a_q12, gain_q16, out, length);
    }
}

void short_term_synthesis_subframe_reference(int32_t* mem, const int32_t* residual_q10, const int16_t* a_q12,
                                             int32_t gain_q16, int16_t* out, int32_t length, int32_t order) {
    for (int32_t n = 0; n < length; ++n) {
        const int32_t y = add_wrap(residual_q10[n],
                                   short_term_prediction_q10_reference(mem + SHORT_TERM_MEMORY - 1 + n, a_q12, order));
        mem[SHORT_TERM_MEMORY + n] = lshift_wrap(y, 4);
        out[n] = scaled_output_sample(y, gain_q16);
    }
}

void short_term_synthesis_general(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                                  int32_t length, int32_t order) {
    for (int32_t n = 0; n < length; ++n) {
        int32_t p = 0;
        for (int32_t i = 0; i < order; ++i) p = mla_wb(p, state_q14[order - 1 - i], a_q12[i]);
        const int32_t y = add_sat32(p, input[n] * 1024);
        output[n] = sat16(round_shift(y, 10));
        for (int32_t i = 0; i < order - 1; ++i) state_q14[i] = state_q14[i + 1];
        state_q14[order - 1] = lshift_sat32(y, 4);
    }
}

void short_term_synthesis_order16(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                                  int32_t length) {
    // Past values in a sliding window: s[n + 15] is the newest before sample n.
    constexpr int32_t ORDER = 16;
    constexpr int32_t BLOCK = 128;
    std::array<int32_t, ORDER + BLOCK> s;
    for (int32_t i = 0; i < ORDER; ++i) s[ix(i)] = state_q14[i];
    int32_t done = 0;
    while (done < length) {
        const int32_t count = min32(length - done, BLOCK);
        int32_t* m = s.data();
        for (int32_t n = 0; n < count; ++n) {
            const int32_t* w = m + n;
            int32_t p = mul_wb(w[15], a_q12[0]);
            p = mla_wb(p, w[14], a_q12[1]);
            p = mla_wb(p, w[13], a_q12[2]);
            p = mla_wb(p, w[12], a_q12[3]);
            p = mla_wb(p, w[11], a_q12[4]);
            p = mla_wb(p, w[10], a_q12[5]);
            p = mla_wb(p, w[9], a_q12[6]);
            p = mla_wb(p, w[8], a_q12[7]);
            p = mla_wb(p, w[7], a_q12[8]);
            p = mla_wb(p, w[6], a_q12[9]);
            p = mla_wb(p, w[5], a_q12[10]);
            p = mla_wb(p, w[4], a_q12[11]);
            p = mla_wb(p, w[3], a_q12[12]);
            p = mla_wb(p, w[2], a_q12[13]);
            p = mla_wb(p, w[1], a_q12[14]);
            p = mla_wb(p, w[0], a_q12[15]);
            const int32_t y = add_sat32(p, input[done + n] * 1024);
            output[done + n] = sat16(round_shift(y, 10));
            m[ORDER + n] = lshift_sat32(y, 4);
        }
        for (int32_t i = 0; i < ORDER; ++i) m[i] = m[count + i];
        done += count;
    }
    for (int32_t i = 0; i < ORDER; ++i) state_q14[i] = s[ix(i)];
}

void short_term_synthesis(const int16_t* input, const int16_t* a_q12, int32_t* state_q14, int16_t* output,
                          int32_t length, int32_t order) {
    expects(order >= 2 && order <= 16 && order % 2 == 0, "short_term_synthesis: even order 2..16");
    if (order == 16) {
        short_term_synthesis_order16(input, a_q12, state_q14, output, length);
    } else {
        short_term_synthesis_general(input, a_q12, state_q14, output, length, order);
    }
}

}  // namespace brindle
