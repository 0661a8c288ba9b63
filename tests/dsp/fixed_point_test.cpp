/*
 * Checks the fixed-point helpers for multiplication, shifting, saturation, bit counting,
 * logarithms, division, vector energy and random numbers. Exact operations are compared bit for
 * bit with 64-bit integer results or hand-worked constants, while approximations are pinned at
 * chosen inputs and then held within a tolerance of a double reference. The tests share no mutable
 * state and can run in any order. Random operands come from generators with constant seeds, so a
 * failing input comes back on the next run.
 */
#include "codec/dsp/fixed_point.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace brindle {
namespace {

// One row of a known-value table. The log, exp, square root and sigmoid tests compare with
// equality, so even a change that improves the accuracy of an approximation needs new rows.
struct Case {
    int32_t in;
    int32_t out;
};

// Exact floor(a * b / 2^16) modulo 2^32, the reference for the multiply family.
int32_t floor_mul_shift16(int64_t a, int64_t b) {
    // Callers pass a 16-bit half as b, so the product stays within 2^47 in magnitude and cannot
    // overflow 64 bits.
    const int64_t p = a * b;
    const int64_t q = p >> 16;  // arithmetic: rounds towards minus infinity
    // Going through unsigned types keeps the low 32 bits by modular conversion, with no signed
    // overflow on the way.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q)));
}

// Operands cover the whole int32_t range, so negative values and both halves of b are exercised. A
// failing pair is printed by the first two assertions.
TEST(FixedPointMultiply, MatchesExactFloorOnRandomOperands) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 200000; ++i) {
        const int32_t a = any(rng);
        const int32_t b = any(rng);
        const int32_t bl = low_half(b);
        // The arithmetic shift keeps the sign, so the high half ranges over -32768..32767.
        const int32_t bh = b >> 16;
        ASSERT_EQ(mul_wb(a, b), floor_mul_shift16(a, bl)) << a << " " << b;
        ASSERT_EQ(mul_wt(a, b), floor_mul_shift16(a, bh)) << a << " " << b;
        ASSERT_EQ(mul_hi32(a, b), static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32));
        // The split 16-bit form and the 64-bit form agree.
        const int32_t split =
            add_wrap(mul_wrap(a >> 16, bl), static_cast<int32_t>((static_cast<int32_t>(a & 0xFFFF) * bl) >> 16));
        // Splitting a into (a >> 16) * 65536 + (a & 0xFFFF) leaves the floor unchanged, because
        // the first part is a multiple of 65536. The low product is at most 65535 * 32768 =
        // 2147450880 in magnitude, which still fits in int32_t.
        ASSERT_EQ(mul_wb(a, b), split);
        ASSERT_EQ(mul_ww(a, b), mul_ww(b, a));
        // The accumulator is the full-range a, so the sum often leaves the 32-bit range and must
        // wrap exactly as add_wrap does.
        ASSERT_EQ(mla_ww(a, a, b), add_wrap(a, mul_ww(a, b)));
    }
}

TEST(FixedPointMultiply, HalvesAndKnownValues) {
    EXPECT_EQ(mul_wb(-1, 1), -1);  // floor, not truncation
    // The exact value is 32767 * 32768 - 32767 / 65536, just under 1073709056, so the floor is one
    // less.
    EXPECT_EQ(mul_wb(2147483647, 32767), 1073709055);
    EXPECT_EQ(mul_bb(0x0001FFFF, 0x7FFF0002), -2);                         // low halves -1 and 2
    EXPECT_EQ(mul_bt(0x00000003, static_cast<int32_t>(0xFFFE0000u)), -6);  // 3 * high half -2
    EXPECT_EQ(mul_tt(INT32_MIN, INT32_MIN), 1 << 30);
    EXPECT_EQ(mla_bb(INT32_MAX, 1, 1), INT32_MIN);  // accumulation wraps
    // mul_ww of a Q16 gain by a Q16 value: 1.5 * 2.25 = 3.375
    EXPECT_EQ(mul_ww(98304, 147456), 221184);
    EXPECT_EQ(mul_ww(-65536, 65536), -65536);
}

TEST(FixedPointShift, RoundShiftRoundsHalvesUpwards) {
    // -1.5 lies halfway between -2 and -1 and goes to the larger; rounding away from zero would
    // give -2.
    EXPECT_EQ(round_shift(-3, 1), -1);
    EXPECT_EQ(round_shift(3, 1), 2);
    EXPECT_EQ(round_shift(-2, 2), 0);               // -0.5 rounds up to 0
    EXPECT_EQ(round_shift(-6, 2), -1);              // -1.5 rounds up to -1
    EXPECT_EQ(round_shift(INT32_MAX, 1), 1 << 30);  // (x >> 1) + (x & 1) does not overflow
    // The largest shift: (2^31 - 1) / 2^31 is just under 1 and rounds to 1, while INT32_MIN below
    // divides exactly to -1.
    EXPECT_EQ(round_shift(INT32_MAX, 31), 1);
    EXPECT_EQ(round_shift(INT32_MIN, 31), -1);
    EXPECT_EQ(round_shift(INT32_MIN, 16), -32768);
    EXPECT_EQ(round_shift64(-3, 1), -1);
    EXPECT_EQ(round_shift64(INT64_C(3) << 40, 40), 3);
}

TEST(FixedPointSaturation, Boundaries) {
    EXPECT_EQ(sat16(32767), 32767);
    EXPECT_EQ(sat16(32768), 32767);
    EXPECT_EQ(sat16(-32768), -32768);
    EXPECT_EQ(sat16(-32769), -32768);
    EXPECT_EQ(sat16(INT32_MIN), -32768);

    EXPECT_EQ(add_sat32(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(add_sat32(INT32_MIN, -1), INT32_MIN);
    // Operands of opposite sign cannot overflow, so this sum must pass through unclamped.
    EXPECT_EQ(add_sat32(INT32_MAX, INT32_MIN), -1);
    EXPECT_EQ(sub_sat32(INT32_MIN, 1), INT32_MIN);
    // The true difference is 2^31, one above the maximum, so it clamps. With -1 on the next line
    // it is 2^31 - 1, which fits exactly.
    EXPECT_EQ(sub_sat32(0, INT32_MIN), INT32_MAX);
    EXPECT_EQ(sub_sat32(-1, INT32_MIN), INT32_MAX);
    EXPECT_EQ(add_pos_sat32(INT32_MAX, 1), INT32_MAX);
    // 2^30 + 2^30 - 1 is exactly INT32_MAX: the largest sum that needs no clamping.
    EXPECT_EQ(add_pos_sat32(1 << 30, (1 << 30) - 1), INT32_MAX);

    EXPECT_EQ(lshift_sat32(1, 0), 1);
    EXPECT_EQ(lshift_sat32(1, 31), 0);  // (2^31 - 1) >> 31 = 0 is the upper clamp
    EXPECT_EQ(lshift_sat32(-1, 31), INT32_MIN);
    // The clamp acts on the input: 0x40000000 is limited to INT32_MAX >> 1 = 0x3FFFFFFF, and
    // shifting that gives 0x7FFFFFFE, one short of INT32_MAX.
    EXPECT_EQ(lshift_sat32(0x40000000, 1), INT32_MAX - 1);
    EXPECT_EQ(lshift_sat32(-0x40000001, 1), INT32_MIN);
    EXPECT_EQ(lshift_sat32(12345, 4), 12345 * 16);

    EXPECT_EQ(limit_between(5, 10, 0), 5);
    EXPECT_EQ(limit_between(-5, 10, 0), 0);
    EXPECT_EQ(limit_between(50, 10, 0), 10);
    // The two limits may come in either order; the result is the same as with 10 and 0.
    EXPECT_EQ(limit_between(50, 0, 10), 10);
    // +2^31 has no int32_t representation, so the most negative value comes back unchanged and a
    // caller cannot assume a non-negative result.
    EXPECT_EQ(abs32(INT32_MIN), INT32_MIN);
    EXPECT_EQ(abs32(-7), 7);
}

TEST(FixedPointBits, LeadingZerosAndRotation) {
    EXPECT_EQ(clz16(0), 16);
    EXPECT_EQ(clz16(0x10000), 16);  // only the low 16 bits count
    EXPECT_EQ(clz16(1), 15);
    EXPECT_EQ(clz16(-1), 0);
    EXPECT_EQ(clz32(0), 32);
    EXPECT_EQ(clz32(1), 31);
    EXPECT_EQ(clz32(-1), 0);
    EXPECT_EQ(clz64(0), 64);
    EXPECT_EQ(clz64(1), 63);
    // Bit 40 is the highest one set, which leaves bits 63 down to 41, or 23 zeros.
    EXPECT_EQ(clz64(INT64_C(1) << 40), 23);
    EXPECT_EQ(ror32(1, 1), INT32_MIN);
    // A negative count rotates left, and the counts 0 and 32 below leave the value as it was.
    EXPECT_EQ(ror32(1, -1), 2);
    EXPECT_EQ(ror32(0x12345678, 0), 0x12345678);
    EXPECT_EQ(ror32(0x12345678, 32), 0x12345678);
    const ClzFrac small = clz_frac(3);  // 0b11: one bit after the leading one, zero-filled
    EXPECT_EQ(small.lz, 30);
    EXPECT_EQ(small.frac, 0x40);
    const ClzFrac big = clz_frac(0x7FFFFFFF);
    // frac holds the seven bits after the leading one; here they are all set, giving 0x7F.
    EXPECT_EQ(big.lz, 1);
    EXPECT_EQ(big.frac, 0x7F);
}

TEST(FixedPointNonlinear, LogAndExpKnownValues) {
    // Q7 means 128 steps per octave: 65536 = 2^16 gives 16 * 128 = 2048, and 3 gives 1.585 * 128,
    // about 203.
    constexpr std::array<Case, 6> log_cases{
        {{1, 0}, {3, 203}, {100, 851}, {12345, 1739}, {65536, 2048}, {2147483647, 3967}}};
    for (const Case& c : log_cases) EXPECT_EQ(lin_to_log2_q7(c.in), c.out) << c.in;
    // The inverse direction: 1000 / 128 = 7.8125 and 2^7.8125 is about 225. Input 3968 = 31 * 128
    // would mean 2^31, which does not fit, so it saturates to INT32_MAX.
    constexpr std::array<Case, 9> exp_cases{{{0, 1},
                                             {127, 1},
                                             {128, 2},
                                             {1000, 225},
                                             {2047, 65024},
                                             {2048, 65536},
                                             {2100, 86528},
                                             {3967, 2130706432},
                                             {3968, 2147483647}}};
    for (const Case& c : exp_cases) EXPECT_EQ(log2_to_lin(c.in), c.out) << c.in;
    EXPECT_EQ(log2_to_lin(100000), INT32_MAX);
}

TEST(FixedPointNonlinear, LogExpRoundTripStaysClose) {
    // Powers of two come back exactly; once the linear value has enough
    // integer resolution the two approximations agree within 3 steps of Q7.
    for (int32_t k = 0; k < 31; ++k) EXPECT_EQ(log2_to_lin(lin_to_log2_q7(1 << k)), 1 << k);
    // 1024 is 8 octaves, a linear value near 256. Below that, neighbouring inputs share one
    // integer (0 and 127 both give 1), so the round trip cannot recover them.
    for (int32_t y = 1024; y < 3968; ++y) {
        const int32_t x = log2_to_lin(y);
        ASSERT_GE(x, 1);
        ASSERT_NEAR(lin_to_log2_q7(x), y, 3) << y;
    }
    int32_t previous = 0;
    // The upper bound is inclusive so that the step from 3967 into saturation at 3968 is checked
    // too.
    for (int32_t y = 0; y <= 3968; ++y) {  // monotone
        const int32_t x = log2_to_lin(y);
        ASSERT_GE(x, previous) << y;
        previous = x;
    }
}

TEST(FixedPointNonlinear, SqrtKnownValues) {
    // The results are approximations, usually low: 1000000 gives 994 instead of 1000. Zero and
    // negative inputs return 0.
    constexpr std::array<Case, 9> cases{
        {{1, 1}, {2, 1}, {100, 9}, {65536, 256}, {1000000, 994}, {2147483647, 46293}, {0, 0}, {-1, 0}, {INT32_MIN, 0}}};
    for (const Case& c : cases) EXPECT_EQ(sqrt_approx(c.in), c.out) << c.in;
}

TEST(FixedPointNonlinear, SigmoidKnownValuesAndShape) {
    // Input is in Q5 and output in Q15: 0 gives 16384, or 0.5, and -32 stands for -1.0 and gives
    // 8812, or 0.269. From 192 (6.0) outwards the result is pinned to 0 or 32767.
    constexpr std::array<Case, 12> cases{{{-100000, 0},
                                          {-192, 0},
                                          {-191, 2},
                                          {-32, 8812},
                                          {-1, 16147},
                                          {0, 16384},
                                          {1, 16621},
                                          {31, 23731},
                                          {191, 32765},
                                          {192, 32767},
                                          {INT32_MIN, 0},
                                          {INT32_MAX, 32767}}};
    for (const Case& c : cases) EXPECT_EQ(sigmoid_q15(c.in), c.out) << c.in;
    // Piecewise linear, so only close to the true curve (and not monotone at
    // every segment joint: -160 gives 219, -159 gives 217).
    EXPECT_EQ(sigmoid_q15(-160), 219);
    EXPECT_EQ(sigmoid_q15(-159), 217);
    // The range runs past 192 on both sides, so the pinned ends are held to the same bound as the
    // segments. 400 is about 1.2 percent of full scale.
    for (int32_t x = -220; x < 220; ++x) {
        const double exact = 32768.0 / (1.0 + std::exp(-x / 32.0));
        ASSERT_NEAR(sigmoid_q15(x), exact, 400.0) << x;
    }
}

TEST(FixedPointDivision, KnownValuesAndAccuracy) {
    EXPECT_EQ(divide_q(1, 3, 16), 21845);
    // The exact quotient is 65536; the approximation lands one unit below, as it does for the
    // reciprocal of 65536 two lines down.
    EXPECT_EQ(divide_q(65536, 65536, 16), 65535);
    EXPECT_EQ(reciprocal_q(3, 32), 1431655765);
    EXPECT_EQ(reciprocal_q(65536, 32), 65535);
    EXPECT_EQ(divide_q(0, 12345, 16), 0);
    // The true quotient does not fit. The clamp limits the value to INT32_MAX >> 17 = 16383 before
    // the shift, so the positive limit is not INT32_MAX, while the negative side reaches INT32_MIN
    // exactly.
    EXPECT_EQ(divide_q(INT32_MAX, 1, 16), 16383 << 17);  // lshift_sat32 clamps before shifting
    EXPECT_EQ(divide_q(-INT32_MAX, 1, 16), INT32_MIN);
    EXPECT_EQ(divide_q(1, INT32_MAX, 0), 0);  // shift of 32 or more gives 0
    EXPECT_LT(divide_q(-7, 2, 8), 0);

    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> num(-(1 << 24), 1 << 24);
    std::uniform_int_distribution<int32_t> den(1, 1 << 20);
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = num(rng);
        // Alternating the sign of the divisor covers all four sign combinations, and starting the
        // range at 1 keeps zero out.
        const int32_t b = den(rng) * (i % 2 == 0 ? 1 : -1);
        const double exact = static_cast<double>(a) / b * 256.0;
        // With a small divisor the Q8 quotient can reach 2^24 * 256 = 2^32. Those cases would
        // saturate, so they are left out of the accuracy check.
        if (exact > 2e9 || exact < -2e9) continue;
        // One unit covers rounding of small quotients; the relative part covers large ones, where
        // the error grows with the result.
        ASSERT_NEAR(divide_q(a, b, 8), exact, 1.0 + 1e-4 * (exact < 0 ? -exact : exact)) << a << "/" << b;
    }
    for (int32_t b = 1; b < 1 << 20; b += 997) {
        const double exact = 1073741824.0 / b;  // Q30
        ASSERT_NEAR(reciprocal_q(b, 30), exact, 1.0 + 1e-4 * exact) << b;
    }
}

TEST(FixedPointDivision, OperandsOutsideEveryCallersDomainDoNotTrap) {
    // Outside every caller's domain, but must not be undefined behaviour.
    EXPECT_EQ(divide_q(5, 0, 16), INT32_MAX);
    EXPECT_EQ(divide_q(-5, 0, 16), INT32_MIN);
    // A Q31 quotient of 2^30 or more by 1 needs a left shift of 32.
    EXPECT_EQ(divide_q(1 << 30, 1, 31), divide_q(1 << 30, 2, 31));
    EXPECT_EQ(divide_q(-(1 << 30), 1, 31), INT32_MIN);
    EXPECT_EQ(reciprocal_q(0, 16), INT32_MAX);
    EXPECT_LT(divide_q(INT32_MIN, 3, 0), 0);
}

TEST(FixedPointVector, InnerProducts) {
    const std::array<int16_t, 5> a{32767, -32768, 3, -4, 5};
    const std::array<int16_t, 5> b{32767, -32768, 7, 8, -9};
    const int64_t exact = int64_t{32767} * 32767 + int64_t{32768} * 32768 + 21 - 32 - 45;
    EXPECT_EQ(inner_product16_64(a.data(), b.data(), 5), exact);
    EXPECT_EQ(inner_product16(a.data(), b.data(), 5),
              static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(exact))));  // wraps
    EXPECT_EQ(inner_product16(a.data(), b.data(), 0), 0);
}

// The array starts zeroed, which the first energy check relies on as its silent input.
struct Samples {
    std::array<int16_t, 482> x{};
};

TEST(FixedPointEnergy, SumOfSquaresShift) {
    Samples s;
    EnergyShift zero = sum_of_squares_shift(s.x.data(), 480, 0);
    EXPECT_EQ(zero.energy, 0);
    EXPECT_EQ(zero.shift, 0);

    s.x.fill(32767);
    const EnergyShift full = sum_of_squares_shift(s.x.data(), 480, 0);
    // The sum is 480 * 32767^2, about 5.15e11. Shifted by 8 it is still about 2.0e9, above the
    // 2^30 limit; shifted by 10 it is about 5.0e8, so 10 is the smallest even shift that fits.
    EXPECT_EQ(full.shift, 10);
    EXPECT_LT(full.energy, 1 << 30);
    EXPECT_NEAR(static_cast<double>(full.energy) * 1024.0, 480.0 * 32767.0 * 32767.0, 480.0 * 32767.0 * 32767.0 * 1e-3);

    // An odd length adds its last sample alone; unscaled sums are exact.
    s.x.fill(0);
    s.x[0] = 3;
    s.x[1] = 4;
    s.x[2] = 12;
    const EnergyShift odd = sum_of_squares_shift(s.x.data(), 3, 0);
    EXPECT_EQ(odd.energy, 9 + 16 + 144);
    EXPECT_EQ(odd.shift, 0);
    // The last argument states the position of the first sample, here index 1, matching the
    // pointer offset.
    const EnergyShift odd_start = sum_of_squares_shift(s.x.data() + 1, 2, 1);
    EXPECT_EQ(odd_start.energy, 16 + 144);
    EXPECT_EQ(odd_start.shift, 0);
}

TEST(FixedPointEnergy, PairingFollowsThePositionNotTheAddress) {
    // After scaling, pairs starting at index 1 truncate differently from pairs
    // starting at index 0. Only the stated position decides: the same samples
    // copied to any address, even or odd, give the same energy.
    std::mt19937 rng(2);
    // Samples of at least 20000 make 37 squares exceed 1.4e10, which forces scaling; without it no
    // bits are dropped and both pairings would agree.
    std::uniform_int_distribution<int32_t> big(20000, 32767);
    Samples s;
    for (auto& v : s.x) v = static_cast<int16_t>(big(rng));
    const EnergyShift even = sum_of_squares_shift(s.x.data(), 37, 0);
    // Same pointer as the line above, with only the stated position changed.
    const EnergyShift odd = sum_of_squares_shift(s.x.data(), 37, 1);
    EXPECT_EQ(even.shift, odd.shift);
    EXPECT_LE(std::abs(even.energy - odd.energy), 2);
    EXPECT_NE(even.energy, odd.energy) << "the fixture must tell the two pairings apart (seed 2)";
    // 37 samples at an offset of up to 2 need 39 entries.
    std::array<int16_t, 40> moved{};
    for (size_t offset = 0; offset < 3; ++offset) {
        std::copy_n(s.x.data(), 37, moved.data() + offset);
        for (const int32_t position : {0, 1, 2, 7}) {
            const EnergyShift e = sum_of_squares_shift(moved.data() + offset, 37, position);
            // Only the parity of the position matters: 7 must match the result for 1, and 2 the
            // result for 0.
            const EnergyShift& expected = position % 2 == 0 ? even : odd;
            EXPECT_EQ(e.energy, expected.energy) << "offset " << offset << ", position " << position;
            EXPECT_EQ(e.shift, expected.shift) << "offset " << offset << ", position " << position;
        }
    }

    // Starting at n = 0 covers the empty range, and steps of 7 alternate between odd and even
    // lengths.
    for (int32_t n = 0; n < 480; n += 7) {  // shift is even and energy keeps two bits of headroom
        const EnergyShift e = sum_of_squares_shift(s.x.data(), n, 0);
        ASSERT_EQ(e.shift % 2, 0);
        ASSERT_LT(e.energy, 1 << 30);
        double exact = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) exact += static_cast<double>(s.x[i]) * s.x[i];
        // Multiplying by 2^shift undoes the scaling; the bound allows for the bits lost in it.
        ASSERT_NEAR(static_cast<double>(e.energy) * static_cast<double>(int64_t{1} << e.shift), exact,
                    1e-3 * exact + 1.0);
    }
}

TEST(FixedPointRandom, GeneratorSequence) {
    // For a linear congruential step these two values fix both constants: the increment is
    // 907633515 and the multiplier is the difference, 196314165.
    EXPECT_EQ(rand_next(0), 907633515);
    EXPECT_EQ(rand_next(1), 1103947680);
    // The sequence has full period behaviour on its low bits: the lowest bit alternates.
    int32_t seed = 12345;
    // Both constants are odd, so every step flips the lowest bit.
    for (int i = 0; i < 8; ++i) {
        const int32_t next = rand_next(seed);
        EXPECT_NE(next & 1, seed & 1);
        seed = next;
    }
}

}  // namespace
}  // namespace brindle
