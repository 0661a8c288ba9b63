// Bit-exact fixed-point primitives.
//
// Every filter, quantizer and estimator of the codec is written with these
// operations so that encoder and decoder compute identical states on every
// platform and compiler. Sums that wrap modulo 2^32 by design go through the
// explicit wrapping helpers (unsigned arithmetic underneath), never through
// signed overflow, so the sanitizer builds stay silent.
//
// The helpers that are exact rather than wrapping state their domain (shift
// counts, operand ranges); debug and checked builds verify it and report the
// first violation at the caller's line (codec/dsp/contract.h).
#pragma once

#include <bit>
#include <cstdint>

#include "codec/dsp/contract.h"

namespace brindle {

// ---------------------------------------------------------------------------
// Wrapping 32-bit arithmetic (two's complement, modulo 2^32).

constexpr int32_t add_wrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub_wrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t mul_wrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t neg_wrap(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Left shift modulo 2^32; n in 0..31.
constexpr int32_t lshift_wrap(int32_t x, int32_t n, CallSite site = CallSite::current()) {
    expects(n >= 0 && n <= 31, "lshift_wrap: shift count outside 0..31", site);
    return static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

// ---------------------------------------------------------------------------
// Multiply family. "Low half" of b is its low 16 bits as a signed value, the
// "high half" is b >> 16.

constexpr int32_t low_half(int32_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(b) & 0xFFFFu));
}
constexpr int32_t high_half(int32_t b) { return b >> 16; }

constexpr int32_t mul_bb(int32_t a, int32_t b) { return low_half(a) * low_half(b); }
constexpr int32_t mla_bb(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_bb(a, b)); }
constexpr int32_t mul_bt(int32_t a, int32_t b) { return low_half(a) * high_half(b); }
constexpr int32_t mla_bt(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_bt(a, b)); }
// high*high can reach 2^30 exactly (-32768 * -32768); fits in int32.
constexpr int32_t mul_tt(int32_t a, int32_t b) { return high_half(a) * high_half(b); }
constexpr int32_t mla_tt(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_tt(a, b)); }

// floor(a * bl / 2^16) for a 16-bit multiplier bl. The product of a 32-bit
// and a 16-bit value fits in 48 bits, so the 64-bit form is exact and equal
// to the split form (a >> 16) * bl + (((a & 0xFFFF) * bl) >> 16).
constexpr int32_t mul_w16(int32_t a, int32_t bl, CallSite site = CallSite::current()) {
    expects(bl >= -32768 && bl <= 32767, "mul_w16: multiplier outside 16 bits", site);
    return static_cast<int32_t>((static_cast<int64_t>(a) * bl) >> 16);
}
constexpr int32_t mul_wb(int32_t a, int32_t b) { return mul_w16(a, low_half(b)); }
constexpr int32_t mla_wb(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_wb(a, b)); }
constexpr int32_t mul_wt(int32_t a, int32_t b) { return mul_w16(a, high_half(b)); }
constexpr int32_t mla_wt(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_wt(a, b)); }

// round_shift(x, n) for n in 1..32: x / 2^n rounded to nearest, halves upwards.
constexpr int32_t round_shift(int32_t x, int32_t n, CallSite site = CallSite::current()) {
    expects(n >= 1 && n <= 32, "round_shift: shift count outside 1..32", site);
    return n == 1 ? add_wrap(x >> 1, x & 1) : add_wrap(x >> (n - 1), 1) >> 1;
}
// 64-bit rounding shift, for accumulators of the analysis stages.
// n in 1..63.
constexpr int64_t round_shift64(int64_t x, int32_t n, CallSite site = CallSite::current()) {
    expects(n >= 1 && n <= 63, "round_shift64: shift count outside 1..63", site);
    return n == 1 ? (x >> 1) + (x & 1) : ((x >> (n - 1)) + 1) >> 1;
}

// mul_ww(a, b) = floor(a * b / 2^16) taken modulo 2^32, defined as
// mul_wb(a, b) + a * round_shift(b, 16) (mul_ww_reference). With b split
// into its signed low half l and h = round_shift(b, 16), b = h * 2^16 + l,
// so that sum is floor(a * l / 2^16) + a * h = floor(a * b / 2^16) exactly:
// one 64-bit product and a shift, kept modulo 2^32.
constexpr int32_t mul_ww(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{a} * b) >> 16)));
}
constexpr int32_t mul_ww_reference(int32_t a, int32_t b) {
    return add_wrap(mul_wb(a, b), mul_wrap(a, round_shift(b, 16)));
}
constexpr int32_t mla_ww(int32_t acc, int32_t a, int32_t b) { return add_wrap(acc, mul_ww(a, b)); }

// Upper 32 bits of the signed 64-bit product.
constexpr int32_t mul_hi32(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }

// ---------------------------------------------------------------------------
// Saturation and limits.

constexpr int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
constexpr int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
// abs(-2^31) stays -2^31, as in two's complement hardware.
constexpr int32_t abs32(int32_t a) { return a < 0 ? neg_wrap(a) : a; }

constexpr int16_t sat16(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x)); }
constexpr int32_t sat16_32(int32_t x) { return sat16(x); }

// Clamp x to the range between l1 and l2, given in either order.
constexpr int32_t limit_between(int32_t x, int32_t l1, int32_t l2) {
    const int32_t lo = l1 < l2 ? l1 : l2;
    const int32_t hi = l1 < l2 ? l2 : l1;
    return x < lo ? lo : (x > hi ? hi : x);
}

// x clamped to [-2^31 >> n, (2^31 - 1) >> n], then shifted left by n (0..31).
constexpr int32_t lshift_sat32(int32_t x, int32_t n, CallSite site = CallSite::current()) {
    expects(n >= 0 && n <= 31, "lshift_sat32: shift count outside 0..31", site);
    const int32_t lo = INT32_MIN >> n;
    const int32_t hi = INT32_MAX >> n;
    return lshift_wrap(limit_between(x, lo, hi), n);
}

constexpr int32_t add_sat32(int32_t a, int32_t b) {
    const int32_t r = add_wrap(a, b);
    if (a >= 0 && b >= 0 && r < 0) return INT32_MAX;
    if (a < 0 && b < 0 && r >= 0) return INT32_MIN;
    return r;
}
constexpr int32_t sub_sat32(int32_t a, int32_t b) {
    const int32_t r = sub_wrap(a, b);
    if (a >= 0 && b < 0 && r < 0) return INT32_MAX;
    if (a < 0 && b >= 0 && r >= 0) return INT32_MIN;
    return r;
}
// Meant for a, b >= 0 (a negative wrapped sum saturates to 2^31 - 1). The
// NLSF search reaches it with a negative cost on extreme input vectors, so
// the result is defined for every operand and not checked.
constexpr int32_t add_pos_sat32(int32_t a, int32_t b) {
    const int32_t r = add_wrap(a, b);
    return r < 0 ? INT32_MAX : r;
}

// ---------------------------------------------------------------------------
// Bit operations.

constexpr int32_t clz32(int32_t x) { return std::countl_zero(static_cast<uint32_t>(x)); }
constexpr int32_t clz16(int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x) & 0xFFFFu;
    return v == 0 ? 16 : clz32(static_cast<int32_t>(v)) - 16;
}
constexpr int32_t clz64(int64_t x) {
    const uint64_t v = static_cast<uint64_t>(x);
    const auto upper = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
    if (upper != 0) return clz32(upper);
    return 32 + clz32(static_cast<int32_t>(static_cast<uint32_t>(v)));
}
// Rotate right by r bits (left by -r bits for r <= 0).
constexpr int32_t ror32(int32_t x, int32_t r) {
    const uint32_t v = static_cast<uint32_t>(x);
    const uint32_t m = static_cast<uint32_t>(r > 0 ? r : -r) & 31u;
    if (m == 0) return x;
    const uint32_t out = r > 0 ? (v >> m) | (v << (32u - m)) : (v << m) | (v >> (32u - m));
    return static_cast<int32_t>(out);
}

struct ClzFrac {
    int32_t lz;    // leading zeros of x
    int32_t frac;  // the 7 bits after the leading one
};
constexpr ClzFrac clz_frac(int32_t x) {
    const int32_t lz = clz32(x);
    return {lz, ror32(x, 24 - lz) & 0x7F};
}

// ---------------------------------------------------------------------------
// Logarithm, exponential, square root and sigmoid approximations.

// log2(x) in Q7 for x >= 1 (0 .. 3967). Defined for every x (0 gives -128):
// the gain quantizer reaches x = 0 on frames of extreme level, so the domain
// is not checked.
constexpr int32_t lin_to_log2_q7(int32_t x) {
    const ClzFrac c = clz_frac(x);
    return (31 - c.lz) * 128 + c.frac + mul_wb(c.frac * (128 - c.frac), 179);
}

// 2^(y/128) for y >= 0 in Q7; 2^31 - 1 from y = 3968 on.
constexpr int32_t log2_to_lin(int32_t y, CallSite site = CallSite::current()) {
    expects(y >= 0, "log2_to_lin: negative argument", site);
    if (y >= 3968) return INT32_MAX;
    const int32_t out = lshift_wrap(1, y >> 7);
    const int32_t frac = y & 0x7F;
    const int32_t c = frac + mul_wb(frac * (128 - frac), -174);
    if (y < 2048) return add_wrap(out, (out * c) >> 7);
    return add_wrap(out, mul_wrap(out >> 7, c));
}

// Approximate square root; 0 for x <= 0.
constexpr int32_t sqrt_approx(int32_t x) {
    if (x <= 0) return 0;
    const ClzFrac c = clz_frac(x);
    int32_t y = (c.lz & 1) != 0 ? 32768 : 46214;
    y >>= c.lz >> 1;
    return add_wrap(y, mul_wb(y, 213 * c.frac));
}

// 1 / (1 + e^(-x/32)) in Q15 for x in Q5.
constexpr int32_t sigmoid_q15(int32_t x) {
    constexpr int32_t slope_q10[6] = {237, 153, 73, 30, 12, 7};
    constexpr int32_t positive[6] = {16384, 23955, 28861, 31213, 32178, 32548};
    constexpr int32_t negative[6] = {16384, 8812, 3906, 1554, 589, 219};
    if (x < 0) {
        const int32_t t = neg_wrap(x);
        if (t >= 192 || t < 0) return 0;
        return negative[t >> 5] - slope_q10[t >> 5] * (t & 31);
    }
    if (x >= 192) return 32767;
    return positive[x >> 5] + slope_q10[x >> 5] * (x & 31);
}

// ---------------------------------------------------------------------------
// Division with one refinement step.

// Shifts the normalised quotient r right by s, or left by -s with the clamp
// of lshift_sat32; a left shift beyond 31 (a divisor of 1 under a numerator
// of 2^30 or more in Q31) clamps as one of 31 does.
constexpr int32_t scale_quotient(int32_t r, int32_t s) {
    if (s <= 0) return lshift_sat32(r, s < -31 ? 31 : -s);
    if (s < 32) return r >> s;
    return 0;
}

// Normalising shift by the headroom h = clz32(|x|) - 1. Only |x| = 2^31 has
// a headroom of -1; it is halved instead of shifted by a negative count.
constexpr int32_t normalize_by_headroom(int32_t x, int32_t h) { return h < 0 ? x >> 1 : lshift_wrap(x, h); }

// a / b in Qq, for any b: a zero divisor, outside every caller's domain,
// saturates instead of trapping, and b = -2^31 is normalised like any other.
constexpr int32_t divide_q(int32_t a, int32_t b, int32_t q) {
    if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
    const int32_t ha = clz32(abs32(a)) - 1;
    const int32_t hb = clz32(abs32(b)) - 1;
    int32_t an = normalize_by_headroom(a, ha);
    const int32_t bn = normalize_by_headroom(b, hb);
    const int32_t binv = static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint32_t>(((1 << 29) - 1) / (bn >> 16))));  // NOLINT(clang-analyzer-core.DivideZero): |bn| >= 2^30
    int32_t r = mul_wb(an, binv);
    an = sub_wrap(an, lshift_wrap(mul_hi32(bn, r), 3));
    r = mla_wb(r, an, binv);
    return scale_quotient(r, 29 + ha - hb - q);
}

// 1 / b in Qq (q > 0); a zero divisor saturates.
constexpr int32_t reciprocal_q(int32_t b, int32_t q, CallSite site = CallSite::current()) {
    expects(q > 0, "reciprocal_q: Q format not positive", site);
    if (b == 0) return INT32_MAX;
    const int32_t hb = clz32(abs32(b)) - 1;
    const int32_t bn = normalize_by_headroom(b, hb);
    const int32_t binv = static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint32_t>(((1 << 29) - 1) / (bn >> 16))));  // NOLINT(clang-analyzer-core.DivideZero): |bn| >= 2^30
    int32_t r = lshift_wrap(binv, 16);
    const int32_t err = lshift_wrap(neg_wrap(mul_wb(bn, binv)), 3);
    r = mla_ww(r, err, binv);
    return scale_quotient(r, 61 - hb - q);
}

// ---------------------------------------------------------------------------
// Vector operations.

// Sum of a[i] * b[i] modulo 2^32.
constexpr int32_t inner_product16(const int16_t* a, const int16_t* b, int32_t n) {
    uint32_t acc = 0;
    for (int32_t i = 0; i < n; ++i) acc += static_cast<uint32_t>(a[i] * b[i]);
    return static_cast<int32_t>(acc);
}
// The exact sum of a[i] * b[i], for n up to 65536. Two 32-bit sums that
// vectorise give it: the sum modulo 2^32 and the sum of the products' high
// halves floor(p / 2^16). The latter times 2^16 lies at most n * (2^16 - 1)
// below the sum, less than 2^32, so the difference is the low sum's distance
// from it modulo 2^32.
constexpr int64_t inner_product16_64(const int16_t* a, const int16_t* b, int32_t n,
                                     CallSite site = CallSite::current()) {
    expects(n <= 65536, "inner_product16_64: at most 65536 terms", site);
    uint32_t low = 0;
    int32_t high = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = a[i] * b[i];
        low += static_cast<uint32_t>(p);
        high += p >> 16;
    }
    const int64_t floor_sum = int64_t{high} * 65536;
    return floor_sum + int64_t{low - static_cast<uint32_t>(floor_sum)};
}
// The same sum in a 64-bit accumulator (the plain reference).
constexpr int64_t inner_product16_64_reference(const int16_t* a, const int16_t* b, int32_t n) {
    int64_t acc = 0;
    for (int32_t i = 0; i < n; ++i) acc += a[i] * b[i];
    return acc;
}

struct EnergyShift {
    int32_t energy;  // below 2^30
    int32_t shift;   // even, >= 0
};

// Energy of x with automatic down-scaling: energy ~= sum(x^2) / 2^shift.
// Samples are summed in pairs, and the pairing matters once the sum has been
// scaled. Pairs start at the even positions of the caller's buffer:
// `x_position` is the index of x[0] in that buffer (only its parity counts),
// so the result never depends on where the buffer sits in memory.
// IN x[0, n-1]
EnergyShift sum_of_squares_shift(const int16_t* x, int32_t n, int32_t x_position);
// The same by the running sum of pairs alone (the plain reference; the
// fast form takes the exact sum where it stays below 2^31).
EnergyShift sum_of_squares_shift_reference(const int16_t* x, int32_t n, int32_t x_position);

// ---------------------------------------------------------------------------
// Linear congruential generator; its sign bit is the codec's random decision.
constexpr int32_t rand_next(int32_t seed) { return add_wrap(907633515, mul_wrap(seed, 196314165)); }

}  // namespace brindle
