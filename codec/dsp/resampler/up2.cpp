#include "codec/dsp/resampler/up2.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/early_sum.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/allpass.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/dsp/wide_path.h"
#include "codec/tables/resampler_tables.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

void up2(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);
        const int32_t even = allpass_2x_section(state[0], u, RESAMPLER_UP2_COEF_0);
        out[2 * k] = sat16(round_shift(even, 10));
        const int32_t odd = allpass_2x_section(state[1], u, RESAMPLER_UP2_COEF_1);
        out[2 * k + 1] = sat16(round_shift(odd, 10));
    }
}

void up4(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);
        const int16_t first = sat16(round_shift(allpass_2x_section(state[0], u, RESAMPLER_UP2_COEF_0), 10));
        out[4 * k] = first;
        out[4 * k + 1] = first;
        const int16_t second = sat16(round_shift(allpass_2x_section(state[1], u, RESAMPLER_UP2_COEF_1), 10));
        out[4 * k + 2] = second;
        out[4 * k + 3] = second;
    }
}

void up2_fine_reference(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    // The notch memories S4 and S5 feed each other once per output, so their
    // updates are the loop's critical path. Their sums wrap (modulo 2^32) and
    // may be regrouped: everything that is known early is added first, and the
    // product on the memory updated just before comes last.
    int32_t s4 = state[4];
    int32_t s5 = state[5];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t u = lshift_wrap(in[k], 10);

        // Even output: branch 0, then the notch, reading S5 and S4.
        int32_t a = allpass_2x_section(state[0], u, RESAMPLER_UP2_HQ_BRANCH0_COEF_0);
        int32_t b = allpass_2x_section(state[1], a, RESAMPLER_UP2_HQ_BRANCH0_COEF_1);
        b = add_wrap(b, mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_2));
        const int32_t even_notch = mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_1);
        a = add_wrap(add_wrap(b, mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_0)), even_notch);
        s5 = add_wrap(sub_wrap(b, s5), even_notch);
        out[2 * k] = sat16(add_wrap(256, mul_wb(a, RESAMPLER_UP2_HQ_GAIN)) >> 9);

        // Odd output: branch 1, then the notch with the roles of S4, S5 swapped.
        a = allpass_2x_section(state[2], u, RESAMPLER_UP2_HQ_BRANCH1_COEF_0);
        b = allpass_2x_section(state[3], a, RESAMPLER_UP2_HQ_BRANCH1_COEF_1);
        b = add_wrap(b, mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_2));
        const int32_t odd_notch = mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_1);
        a = add_wrap(add_wrap(b, mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_0)), odd_notch);
        s4 = add_wrap(sub_wrap(b, s4), odd_notch);
        out[2 * k + 1] = sat16(add_wrap(256, mul_wb(a, RESAMPLER_UP2_HQ_GAIN)) >> 9);
    }
    state[4] = s4;
    state[5] = s5;
}

#if defined(__SSE2__)

namespace {

// Inputs per pass of the fast form: the terms of the notch outputs that
// stay off the recursion wait in small buffers for the vectorised rest.
constexpr int32_t UP2_CHUNK = 64;

// allpass_2x_section for a negative coef (a section above 1/2): y +
// mul_wb(y, coef) is floor(y * (65536 + coef) / 2^16), one product by a
// positive multiplier below 2^16 and no addition; its magnitude stays below
// |y|, so it fits in 32 bits as the wrapping sum does.
template <int32_t COEF>
inline int32_t allpass_2x_section_above_half(int32_t& state, int32_t u) {
    static_assert(COEF < 0 && COEF >= -32768, "a negative 16-bit coefficient");
    const int32_t y = sub_wrap(u, state);
    const auto x = static_cast<int32_t>((int64_t{y} * (65536 + COEF)) >> 16);
    const int32_t result = add_wrap(state, x);
    state = add_wrap(u, x);
    return result;
}

// mul_wb_serial(a, bl) for a constant bl, taken from memory: the multiply
// writes the register a register operand would be kept in, which would cost
// a reload of the constant before every product.
template <int32_t BL>
inline int32_t mul_wb_serial_constant(int32_t a) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    static constexpr int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(BL) << 16);
    int32_t high;
    int32_t low = a;
    __asm__("imull %2" : "=d"(high), "+a"(low) : "m"(scaled) : "cc");
    return high;
#else
    return mul_wb_serial(a, BL);
#endif
}

// mul_wb(h, c) on four lanes for a positive 16-bit c: with h = hi * 2^16 +
// lo (lo unsigned), hi * c + the unsigned high product of lo and c, one
// multiply-add of (that product, hi) with (1, c).
struct PositiveTap {
    __m128i c;      // per lane: c in the low half, 0 in the high half
    __m128i one_c;  // per lane: 1 in the low half, c in the high half
};

inline PositiveTap make_positive_tap(int32_t c) {
    return {_mm_set1_epi32(c), _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(c) << 16) | 1u))};
}

inline __m128i mul_wb_lanes(__m128i h, const PositiveTap& t, __m128i high_mask) {
    const __m128i pair = _mm_or_si128(_mm_mulhi_epu16(h, t.c), _mm_and_si128(h, high_mask));
    return _mm_madd_epi16(pair, t.one_c);
}

// sat16((256 + mul_wb(early + mul_wb(memory, notch_0), gain)) >> 9) on
// eight outputs: the notch term on the memory read by each output is the
// one product of the notch that does not feed the recursion. Both
// multipliers are positive 16-bit values; the packing saturates.
inline void finish_outputs(const int32_t* early, const int32_t* memory, int16_t* out, int32_t count) {
    static_assert(RESAMPLER_UP2_HQ_GAIN > 0 && RESAMPLER_UP2_HQ_NOTCH_0 > 0, "positive 16-bit multipliers");
    const PositiveTap gain = make_positive_tap(RESAMPLER_UP2_HQ_GAIN);
    const PositiveTap notch = make_positive_tap(RESAMPLER_UP2_HQ_NOTCH_0);
    const __m128i high_mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m128i bias = _mm_set1_epi32(256);
    const auto finish4 = [&](int32_t i) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(early + i));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + i));
        const __m128i a = _mm_add_epi32(e, mul_wb_lanes(s, notch, high_mask));
        return _mm_srai_epi32(_mm_add_epi32(mul_wb_lanes(a, gain, high_mask), bias), 9);
    };
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(finish4(i), finish4(i + 4)));
    }
    for (; i < count; ++i) {
        const int32_t a = add_wrap(early[i], mul_wb(memory[i], RESAMPLER_UP2_HQ_NOTCH_0));
        out[i] = sat16(add_wrap(256, mul_wb(a, RESAMPLER_UP2_HQ_GAIN)) >> 9);
    }
}

// The notch of one input given the two branches' section outputs: the
// early terms and the memory each output reads go to the chunk's buffers
// (entries 2 k and 2 k + 1), S4 and S5 move on.
BRINDLE_ALWAYS_INLINE void notch_step(int32_t even_branch, int32_t odd_branch, int32_t& s4, int32_t& s5, int32_t* early,
                                      int32_t* memory, int32_t k) {
    // Even output, reading S5 and S4.
    int32_t b = add_wrap(even_branch, mul_wb(s5, RESAMPLER_UP2_HQ_NOTCH_2));
    const int32_t even_notch = mul_wb_serial_constant<RESAMPLER_UP2_HQ_NOTCH_1>(s4);
    early[2 * k] = add_wrap(b, even_notch);
    memory[2 * k] = s4;
    s5 = add_wrap(early_sum(sub_wrap(b, s5)), even_notch);

    // Odd output, with the roles of S4, S5 swapped.
    b = add_wrap(odd_branch, mul_wb(s4, RESAMPLER_UP2_HQ_NOTCH_2));
    const int32_t odd_notch = mul_wb_serial_constant<RESAMPLER_UP2_HQ_NOTCH_1>(s5);
    early[2 * k + 1] = add_wrap(b, odd_notch);
    memory[2 * k + 1] = s5;
    s4 = add_wrap(early_sum(sub_wrap(b, s4)), odd_notch);
}

}  // namespace

void up2_fine_baseline(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    // The notch memories S4 and S5 feed each other once per output, so their
    // updates are the loop's critical path. Their sums wrap (modulo 2^32) and
    // may be regrouped: everything that is known early is added first, and the
    // product on the memory updated just before comes last. Each output's
    // product of NOTCH_0 with the memory it reads feeds no memory: the loop
    // keeps that memory and the rest of the sum, and the product, the gain
    // and the saturation follow per chunk, in SIMD. The products that close
    // the S4/S5 loop are single multiplies (mul_wb_serial).
    static_assert(RESAMPLER_UP2_HQ_BRANCH0_COEF_0 >= 0 && RESAMPLER_UP2_HQ_BRANCH1_COEF_0 >= 0,
                  "the first sections are below 1/2");
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    int32_t s2 = state[2];
    int32_t s3 = state[3];
    int32_t s4 = state[4];
    int32_t s5 = state[5];
    std::array<int32_t, 2 * UP2_CHUNK> early;
    std::array<int32_t, 2 * UP2_CHUNK> memory;
    while (n > 0) {
        const int32_t m = n < UP2_CHUNK ? n : UP2_CHUNK;
        for (int32_t k = 0; k < m; ++k) {
            const int32_t u = lshift_wrap(in[k], 10);

            // Each branch: two all-pass sections, then the notch.
            const int32_t even_branch = allpass_2x_section_above_half<RESAMPLER_UP2_HQ_BRANCH0_COEF_1>(
                s1, allpass_2x_section(s0, u, RESAMPLER_UP2_HQ_BRANCH0_COEF_0));
            const int32_t odd_branch = allpass_2x_section_above_half<RESAMPLER_UP2_HQ_BRANCH1_COEF_1>(
                s3, allpass_2x_section(s2, u, RESAMPLER_UP2_HQ_BRANCH1_COEF_0));
            notch_step(even_branch, odd_branch, s4, s5, early.data(), memory.data(), k);
        }
        finish_outputs(early.data(), memory.data(), out, 2 * m);
        in += m;
        out += 2 * m;
        n -= m;
    }
    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
    state[4] = s4;
    state[5] = s5;
}

#if BRINDLE_WIDE_PATH

namespace {

// The multiplier of a section in one product: coef itself below 1/2,
// 65536 + coef above (see allpass_2x_section_above_half).
constexpr int64_t section_multiplier(int32_t coef) { return coef >= 0 ? coef : 65536 + coef; }

// mul_wb(h, c) on eight lanes for a positive 16-bit c, as mul_wb_lanes.
BRINDLE_TARGET_WIDE inline __m256i mul_wb_lanes8(__m256i h, __m256i c, __m256i one_c, __m256i high_mask) {
    const __m256i pair = _mm256_or_si256(_mm256_mulhi_epu16(h, c), _mm256_and_si256(h, high_mask));
    return _mm256_madd_epi16(pair, one_c);
}

// finish_outputs sixteen outputs at a time: the same lane products in
// 256-bit registers; the packing works within 128-bit halves, so a
// permutation of 64-bit quarters restores the order.
BRINDLE_TARGET_WIDE void finish_outputs_wide(const int32_t* early, const int32_t* memory, int16_t* out, int32_t count) {
    const __m256i gain_c = _mm256_set1_epi32(RESAMPLER_UP2_HQ_GAIN);
    const __m256i gain_one_c = _mm256_set1_epi32(static_cast<int32_t>((uint32_t{RESAMPLER_UP2_HQ_GAIN} << 16) | 1u));
    const __m256i notch_c = _mm256_set1_epi32(RESAMPLER_UP2_HQ_NOTCH_0);
    const __m256i notch_one_c =
        _mm256_set1_epi32(static_cast<int32_t>((uint32_t{RESAMPLER_UP2_HQ_NOTCH_0} << 16) | 1u));
    const __m256i high_mask = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256i bias = _mm256_set1_epi32(256);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i half[2];
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t j = i + 8 * h;
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(early + j));
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(memory + j));
            const __m256i a = _mm256_add_epi32(e, mul_wb_lanes8(m, notch_c, notch_one_c, high_mask));
            half[h] = _mm256_srai_epi32(_mm256_add_epi32(mul_wb_lanes8(a, gain_c, gain_one_c, high_mask), bias), 9);
        }
        const __m256i packed = _mm256_packs_epi32(half[0], half[1]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    finish_outputs(early + i, memory + i, out + i, count - i);
}

}  // namespace

// up2_fine with the two branches' sections side by side in the two 64-bit
// lanes of a register (branch 0 low, branch 1 high): the signed 32 x 32-bit
// multiply gives each section's product by its multiplier exactly, and its
// shift by 16 leaves floor(y * c / 2^16) in the low 32 bits. The first
// sections of both branches are one multiply, the second ones another, each
// as short a chain as the scalar section; the notch is unchanged.
BRINDLE_TARGET_WIDE void up2_fine_wide(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    const __m128i c_first = _mm_set_epi64x(section_multiplier(RESAMPLER_UP2_HQ_BRANCH1_COEF_0),
                                           section_multiplier(RESAMPLER_UP2_HQ_BRANCH0_COEF_0));
    const __m128i c_second = _mm_set_epi64x(section_multiplier(RESAMPLER_UP2_HQ_BRANCH1_COEF_1),
                                            section_multiplier(RESAMPLER_UP2_HQ_BRANCH0_COEF_1));
    __m128i s_first = _mm_set_epi64x(state[2], state[0]);
    __m128i s_second = _mm_set_epi64x(state[3], state[1]);
    int32_t s4 = state[4];
    int32_t s5 = state[5];
    std::array<int32_t, 2 * UP2_CHUNK> early;
    std::array<int32_t, 2 * UP2_CHUNK> memory;
    while (n > 0) {
        const int32_t m = n < UP2_CHUNK ? n : UP2_CHUNK;
        for (int32_t k = 0; k < m; ++k) {
            const __m128i u = _mm_set1_epi32(lshift_wrap(in[k], 10));
            const __m128i x_first = _mm_srli_epi64(_mm_mul_epi32(_mm_sub_epi32(u, s_first), c_first), 16);
            const __m128i a = _mm_add_epi32(s_first, x_first);
            s_first = _mm_add_epi32(u, x_first);
            const __m128i x_second = _mm_srli_epi64(_mm_mul_epi32(_mm_sub_epi32(a, s_second), c_second), 16);
            const __m128i b = _mm_add_epi32(s_second, x_second);
            s_second = _mm_add_epi32(a, x_second);
            notch_step(_mm_cvtsi128_si32(b), _mm_extract_epi32(b, 2), s4, s5, early.data(), memory.data(), k);
        }
        finish_outputs_wide(early.data(), memory.data(), out, 2 * m);
        in += m;
        out += 2 * m;
        n -= m;
    }
    state[0] = _mm_cvtsi128_si32(s_first);
    state[1] = _mm_cvtsi128_si32(s_second);
    state[2] = _mm_extract_epi32(s_first, 2);
    state[3] = _mm_extract_epi32(s_second, 2);
    state[4] = s4;
    state[5] = s5;
}

#endif

void up2_fine(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        up2_fine_wide(state, out, in, n);
        return;
    }
#endif
    up2_fine_baseline(state, out, in, n);
}

#else

void up2_fine_baseline(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    up2_fine_reference(state, out, in, n);
}

void up2_fine(int32_t* state, int16_t* out, const int16_t* in, int32_t n) { up2_fine_reference(state, out, in, n); }

#endif

}  // namespace brindle
