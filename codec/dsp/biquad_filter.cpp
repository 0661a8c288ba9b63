#include "codec/dsp/biquad_filter.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/early_sum.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/serial_multiply.h"

namespace brindle {

namespace {

// The rounded output of a Q13 value, plus the section's offset of one.
constexpr int16_t biquad_output(int32_t y32) { return sat16(round_shift(y32, 13) + 1); }

// Outputs per pass: the filtered Q13 values of a chunk wait in a small buffer
// for the rounding and saturation, eight at a time where the target has SSE2.
constexpr int32_t BIQUAD_CHUNK = 64;

void biquad_outputs(const int32_t* y32, int16_t* y, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    // round_shift(v, 13) + 1 is ((v >> 12) + 1 >> 1) + 1; the packing saturates.
    const __m128i one = _mm_set1_epi32(1);
    const auto out4 = [&](const int32_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(v, 12), one), 1), one);
    };
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packs_epi32(out4(y32 + i), out4(y32 + i + 4)));
    }
#endif
    for (; i < count; ++i) y[i] = biquad_output(y32[i]);
}

}  // namespace

void biquad_filter(const int16_t* x, const int16_t* b_q13, const int16_t* a_q13, int32_t* state, int16_t* y,
                   int32_t len) {
    // Negated feedback coefficients as 16-bit values (-(-32768) stays -32768).
    const int32_t a0 = low_half(neg_wrap(a_q13[0]));
    const int32_t a1 = low_half(neg_wrap(a_q13[1]));
    const int32_t b0 = b_q13[0];
    const int32_t b1 = b_q13[1];
    const int32_t b2 = b_q13[2];
    int32_t s1 = state[1];
    if (len <= 0) return;
    // The sums wrap (modulo 2^32), so they may be regrouped: next_y32, the
    // next output before scaling, is s1 + x[k] * b1 + x[k + 1] * b0 (all known
    // early) plus the feedback product, which leaves one multiply (a single
    // one, mul_wb_serial), a shift and one addition between consecutive
    // outputs. With stable coefficients and
    // 16-bit input the sums stay in range. Each chunk's outputs are written
    // after its last x[k + 1] has been read, so y may be x.
    std::array<int32_t, BIQUAD_CHUNK> y32;
    int32_t next_y32 = add_wrap(state[0], x[0] * b0);
    for (int32_t done = 0; done < len; done += BIQUAD_CHUNK) {
        const int32_t m = min32(len - done, BIQUAD_CHUNK);
        const int16_t* xc = x + done;
        // The last sample of the signal has no successor: its x[k + 1] is 0.
        const int32_t with_next = done + m < len ? m : m - 1;
        for (int32_t k = 0; k < with_next; ++k) {
            const int32_t v = next_y32;
            y32[ix(k)] = v;
            const int32_t early = early_sum(add_wrap(add_wrap(s1, xc[k] * b1), xc[k + 1] * b0));
            next_y32 = add_wrap(early, lshift_wrap(mul_wb_serial(v, a0), 3));
            s1 = add_wrap(lshift_wrap(mul_wb(v, a1), 3), xc[k] * b2);
        }
        if (with_next < m) {
            const int32_t k = with_next;
            const int32_t v = next_y32;
            y32[ix(k)] = v;
            next_y32 = add_wrap(add_wrap(s1, xc[k] * b1), lshift_wrap(mul_wb_serial(v, a0), 3));
            s1 = add_wrap(lshift_wrap(mul_wb(v, a1), 3), xc[k] * b2);
        }
        biquad_outputs(y32.data(), y + done, m);
    }
    // After the last sample next_in was 0, so next_y32 is the plain state.
    state[0] = next_y32;
    state[1] = s1;
}

void biquad_filter_reference(const int16_t* x, const int16_t* b_q13, const int16_t* a_q13, int32_t* state, int16_t* y,
                             int32_t len) {
    const int32_t a0 = low_half(neg_wrap(a_q13[0]));
    const int32_t a1 = low_half(neg_wrap(a_q13[1]));
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];
        const int32_t y32 = add_wrap(state[0], in * b_q13[0]);
        state[0] = add_wrap(add_wrap(state[1], in * b_q13[1]), lshift_wrap(mul_wb(y32, a0), 3));
        state[1] = add_wrap(lshift_wrap(mul_wb(y32, a1), 3), in * b_q13[2]);
        y[k] = biquad_output(y32);
    }
}

namespace {

// round_shift(mul_wb(y, lo), 14) for a 14-bit lo >= 0 as one rounded shift
// of the 64-bit product: the nested floors of floor((floor(y lo / 2^16) +
// 2^13) / 2^14) have integer divisors and combine into floor((y lo + 2^29)
// / 2^30); neither step wraps (the product stays below 2^45 in magnitude).
constexpr int32_t rounded_low_product(int32_t y, int32_t lo) {
    return static_cast<int32_t>((int64_t{y} * lo + (int64_t{1} << 29)) >> 30);
}

}  // namespace

void biquad_filter_q28(const int16_t* x, const int32_t* b_q28, const int32_t* a_q28, int32_t* state, int16_t* y,
                       int32_t len) {
    // The loop-carried value is y14 = 4 (s0 + mul_wb(b0, x)) modulo 2^32.
    // Everything but the two feedback products on y14 is known early, and
    // the factor 4 distributes over the wrapping sum: the next y14 is
    // (4 (s1 + mul_wb(b1, x[k]) + mul_wb(b0, x[k + 1])) + 4 hi-product) + 4
    // lo-product, each product one lea after it is ready; the lo product is
    // one multiply, an addition and a shift (rounded_low_product).
    const int32_t na0 = neg_wrap(a_q28[0]);
    const int32_t na1 = neg_wrap(a_q28[1]);
    const int32_t a0_lo = na0 & 16383;
    const int32_t a0_hi = na0 >> 14;
    const int32_t a1_lo = na1 & 16383;
    const int32_t a1_hi = na1 >> 14;
    const int32_t b0 = b_q28[0];
    const int32_t b1 = b_q28[1];
    const int32_t b2 = b_q28[2];
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    if (len <= 0) return;
    int32_t y14 = lshift_wrap(add_wrap(s0, mul_wb(b0, x[0])), 2);
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];
        const int32_t next_in = k + 1 < len ? x[k + 1] : 0;
        const int32_t hi = mul_wb(y14, a0_hi);
        const int32_t lo = rounded_low_product(y14, a0_lo);
        const int32_t early = add_wrap(s1, mul_wb(b1, in));
        s0 = add_wrap(add_wrap(early, lo), hi);
        s1 = add_wrap(add_wrap(rounded_low_product(y14, a1_lo), mul_wb(y14, a1_hi)), mul_wb(b2, in));
        y[k] = sat16(add_wrap(y14, 16383) >> 14);
        // The hi product is ready a step before the lo one: each goes in by
        // one addition (a lea with the factor 4), in that order.
        const int32_t next_early = early_sum(lshift_wrap(add_wrap(early, mul_wb(b0, next_in)), 2));
        y14 = add_wrap(early_sum(add_wrap(next_early, lshift_wrap(hi, 2))), lshift_wrap(lo, 2));
    }
    state[0] = s0;
    state[1] = s1;
}

void biquad_filter_q28_reference(const int16_t* x, const int32_t* b_q28, const int32_t* a_q28, int32_t* state,
                                 int16_t* y, int32_t len) {
    const int32_t na0 = neg_wrap(a_q28[0]);
    const int32_t na1 = neg_wrap(a_q28[1]);
    const int32_t a0_lo = na0 & 16383;
    const int32_t a0_hi = na0 >> 14;
    const int32_t a1_lo = na1 & 16383;
    const int32_t a1_hi = na1 >> 14;
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    for (int32_t k = 0; k < len; ++k) {
        const int32_t in = x[k];
        const int32_t y14 = lshift_wrap(add_wrap(s0, mul_wb(b_q28[0], in)), 2);  // Q14
        s0 = add_wrap(add_wrap(add_wrap(s1, round_shift(mul_wb(y14, a0_lo), 14)), mul_wb(y14, a0_hi)),
                      mul_wb(b_q28[1], in));
        s1 = add_wrap(add_wrap(round_shift(mul_wb(y14, a1_lo), 14), mul_wb(y14, a1_hi)), mul_wb(b_q28[2], in));
        y[k] = sat16(add_wrap(y14, 16383) >> 14);
    }
    state[0] = s0;
    state[1] = s1;
}

}  // namespace brindle
