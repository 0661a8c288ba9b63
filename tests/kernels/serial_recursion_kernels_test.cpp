// The encoder's serial recursions in their fast forms against the plain
// ones: the AR2 pre-filter and the 3:2 decimator built on it, the band-split
// tree, the sine taper and the limit on the shaping filters. Each runs on random input and on the extremes (full
// scale of either sign, zeros, alternating signs), with states of the same
// kinds carried over several calls and compared field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/decimators.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/sine_taper.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/vad.h"
#include "codec/tables/resampler_tables.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Kind { Random, Small, FullPositive, FullNegative, Zeros, Alternating };
// Listed in the order of the enum, so the numbers 0 to 5 printed on failure are also positions
// here. The shaping test indexes this array with its first six trials and needs all six entries.
constexpr std::array<Kind, 6> ALL_KINDS = {Kind::Random,       Kind::Small, Kind::FullPositive,
                                           Kind::FullNegative, Kind::Zeros, Kind::Alternating};

// Only Random and Small draw from the generator. The other kinds leave it untouched, so the order
// of the calls decides which numbers a later random case gets.
std::vector<int16_t> values16(Kind kind, int32_t n, std::mt19937& rng) {
    std::vector<int16_t> v(ix(n));
    for (int32_t i = 0; i < n; ++i) {
        int16_t x = 0;
        switch (kind) {
            case Kind::Random: x = static_cast<int16_t>(rng()); break;
            // The remainder is made signed before 1000 is taken off, since an unsigned 0 - 1000
            // would wrap. The result lies in -1000..1000.
            case Kind::Small: x = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000); break;
            case Kind::FullPositive: x = INT16_MAX; break;
            case Kind::FullNegative: x = INT16_MIN; break;
            case Kind::Zeros: x = 0; break;
            case Kind::Alternating: x = i % 2 == 0 ? INT16_MAX : INT16_MIN; break;
        }
        v[ix(i)] = x;
    }
    return v;
}

// Gives a single value, so a caller filling an array passes the position as i. Only Alternating
// looks at it: even positions get the maximum, odd ones the minimum.
int32_t value32(Kind kind, int32_t i, std::mt19937& rng) {
    switch (kind) {
        case Kind::Random: return static_cast<int32_t>(rng());
        // The shift comes after the cast to a signed type, so it keeps the sign and leaves values
        // in -524288..524287.
        case Kind::Small: return static_cast<int32_t>(rng()) >> 12;
        case Kind::FullPositive: return INT32_MAX;
        case Kind::FullNegative: return INT32_MIN;
        case Kind::Zeros: return 0;
        case Kind::Alternating: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
    }
    return 0;
}

// Pre-filter coefficients: the tables' own, the 16-bit extremes and random.
std::array<int16_t, 2> ar2_coefs(int32_t trial, std::mt19937& rng) {
    // The eight trials of the caller use each choice twice. The braces evaluate the two random
    // draws from left to right, so the pair is the same on every run.
    switch (trial % 4) {
        case 0: return {resampler_down2_3_coefs[0], resampler_down2_3_coefs[1]};
        case 1: return {INT16_MAX, INT16_MIN};
        case 2: return {INT16_MIN, INT16_MAX};
        default: return {static_cast<int16_t>(rng()), static_cast<int16_t>(rng())};
    }
}

TEST(SerialRecursionKernels, Ar2PreFilterMatchesThePlainRecursion) {
    constexpr uint32_t SEED = 1520;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 8; ++trial) {
        const std::array<int16_t, 2> a = ar2_coefs(trial, rng);
        for (const Kind kx : ALL_KINDS) {
            for (const Kind ks : ALL_KINDS) {
                // Positions 0 and 1 give the alternating kind a state of INT32_MAX followed by
                // INT32_MIN.
                std::array<int32_t, 2> ref = {value32(ks, 0, rng), value32(ks, 1, rng)};
                std::array<int32_t, 2> fast = ref;
                // The states are not reset between lengths, so each call starts from what the
                // previous one left. Checking after every call stops the test at the first length
                // where the two forms part.
                for (const int32_t n : {1, 7, 160, 480}) {
                    const std::vector<int16_t> x = values16(kx, n, rng);
                    std::vector<int32_t> y_ref(ix(n)), y_fast(ix(n));
                    ar2_filter_reference(ref.data(), y_ref.data(), x.data(), a.data(), n);
                    ar2_filter(fast.data(), y_fast.data(), x.data(), a.data(), n);
                    test::FieldDiff diff;
                    diff.field("out_q8", y_ref, y_fast);
                    diff.field("state", ref, fast);
                    ASSERT_EQ(diff.report(), "")
                        << "coefficients " << a[0] << ", " << a[1] << ", n " << n << ", input " << static_cast<int>(kx)
                        << ", state " << static_cast<int>(ks) << ", seed " << SEED;
                }
            }
        }
    }
}

// The 3:2 decimator of the pitch analysis, with lengths that cross its
// 480-sample blocks and leave remainders.
TEST(SerialRecursionKernels, DecimatorMatchesItsPlainForm) {
    constexpr uint32_t SEED = 1521;
    std::mt19937 rng(SEED);
    for (const Kind kx : ALL_KINDS) {
        for (const Kind ks : ALL_KINDS) {
            std::array<int32_t, DOWN2_3_STATE_SIZE> d23_ref{}, d23_fast{};
            // The first four state entries keep the full 32-bit range, while the rest are cut to a
            // quarter of it: INT32_MAX becomes 536870911 and INT32_MIN becomes -536870912.
            for (int32_t i = 0; i < DOWN2_3_STATE_SIZE; ++i) d23_ref[ix(i)] = value32(ks, i, rng) >> (i < 4 ? 0 : 2);
            d23_fast = d23_ref;
            // 483 and 963 are one and two blocks of 480 with 3 samples over, and 7 is not a
            // multiple of 3.
            for (const int32_t n : {3, 7, 240, 480, 483, 963}) {
                const std::vector<int16_t> x = values16(kx, n, rng);
                test::FieldDiff diff;

                // The outputs have room for n samples, more than a 3:2 decimator produces. The
                // zeros left at the end are compared too, so a stray nonzero write by one form is
                // caught.
                std::vector<int16_t> y_ref(ix(n)), y_fast(ix(n));
                down2_3_reference(d23_ref.data(), y_ref.data(), x.data(), n);
                down2_3(d23_fast.data(), y_fast.data(), x.data(), n);
                diff.field("down2_3 out", y_ref, y_fast);
                diff.field("down2_3 state", d23_ref, d23_fast);

                ASSERT_EQ(diff.report(), "") << "n " << n << ", input " << static_cast<int>(kx) << ", state "
                                             << static_cast<int>(ks) << ", seed " << SEED;
            }
        }
    }
}

// The tree of three splits in one pass against three calls of the single
// split, over frames of every internal rate and states of every kind.
TEST(SerialRecursionKernels, BandSplitTreeMatchesThreeSplits) {
    constexpr uint32_t SEED = 1522;
    std::mt19937 rng(SEED);
    for (const Kind kx : ALL_KINDS) {
        for (const Kind ks : ALL_KINDS) {
            std::array<std::array<int32_t, 2>, 3> ref{};
            // Each split has its own pair of state words. Split 2 takes positions 4 and 5, so the
            // alternating kind puts the maximum first and the minimum second in every pair.
            for (int32_t s = 0; s < 3; ++s) ref[ix(s)] = {value32(ks, 2 * s, rng), value32(ks, 2 * s + 1, rng)};
            std::array<std::array<int32_t, 2>, 3> fast = ref;
            // Every length is a multiple of 8, because the tree halves the frame three times.
            // Ending with 320 after 480 also runs a shorter frame on the state left by a longer
            // one.
            for (const int32_t n : {8, 160, 240, 480, 320}) {
                const std::vector<int16_t> x = values16(kx, n, rng);
                // For n = 160 the low half and band 3 hold 80 samples, band 2 holds 40 and band 1
                // holds 20.
                std::vector<int16_t> low(ix(n / 2)), b3_ref(ix(n / 2)), b2_ref(ix(n / 4)), b1_ref(ix(n / 8));
                split_half_bands(x.data(), ref[0], low.data(), b3_ref.data(), n);
                // From here the low half is split in place: the same buffer is input and low
                // output, and the upper half of each split is kept as a band. The calls must run
                // in this order, since each reads the low half left by the one before.
                split_half_bands(low.data(), ref[1], low.data(), b2_ref.data(), n / 2);
                split_half_bands(low.data(), ref[2], low.data(), b1_ref.data(), n / 4);
                // After the third split only the first n / 8 samples of the buffer are the lowest
                // band, 20 of 80 for n = 160. The rest is left over from earlier splits and must
                // not enter the comparison.
                const std::vector<int16_t> b0_ref(low.begin(), low.begin() + n / 8);

                std::vector<int16_t> b0(ix(n / 8)), b1(ix(n / 8)), b2(ix(n / 4)), b3(ix(n / 2));
                split_four_bands(x.data(), fast, b0.data(), b1.data(), b2.data(), b3.data(), n);
                test::FieldDiff diff;
                diff.field("band0", b0_ref, b0);
                diff.field("band1", b1_ref, b1);
                diff.field("band2", b2_ref, b2);
                diff.field("band3", b3_ref, b3);
                // The states are compared as well as the bands, because a wrong state might not
                // show in the output until a later frame.
                for (int32_t s = 0; s < 3; ++s) diff.field("split state", ref[ix(s)], fast[ix(s)]);
                ASSERT_EQ(diff.report(), "") << "n " << n << ", input " << static_cast<int>(kx) << ", state "
                                             << static_cast<int>(ks) << ", seed " << SEED;
            }
        }
    }
}

// Every length the taper takes, both windows, in place and not.
TEST(SerialRecursionKernels, SineTaperMatchesTheRecursion) {
    constexpr uint32_t SEED = 1523;
    std::mt19937 rng(SEED);
    for (const SineWindow type : {SineWindow::rising, SineWindow::falling}) {
        // Steps of 4 from 16 to 120 give 27 lengths for each window.
        for (int32_t length = 16; length <= 120; length += 4) {
            for (const Kind kx : ALL_KINDS) {
                const std::vector<int16_t> x = values16(kx, length, rng);
                std::vector<int16_t> y_ref(ix(length)), y_fast(ix(length));
                sine_taper_reference(y_ref.data(), x.data(), type, length);
                sine_taper(y_fast.data(), x.data(), type, length);
                // The tapers into separate buffers run first and x is const, so the in-place run
                // below starts from the same samples. Its result is held to the same reference
                // output.
                std::vector<int16_t> in_place = x;
                sine_taper(in_place.data(), in_place.data(), type, length);
                test::FieldDiff diff;
                diff.field("out", y_ref, y_fast);
                diff.field("out in place", y_ref, in_place);
                ASSERT_EQ(diff.report(), "") << "length " << length << ", type " << static_cast<int>(type) << ", input "
                                             << static_cast<int>(kx) << ", seed " << SEED;
            }
        }
    }
}

// Filters of every order from well inside the limit to far over it (so that
// the widening rounds run, up to their maximum), with and without warping,
// and the 32-bit extremes.
TEST(SerialRecursionKernels, ShapingLimitMatchesThePlainForm) {
    constexpr uint32_t SEED = 1524;
    std::mt19937 rng(SEED);
    for (const int32_t lambda : {0, 19661, 3277, -19661, 65535, INT32_MIN}) {
        for (int32_t order = 2; order <= 16; ++order) {
            for (int32_t trial = 0; trial < 24; ++trial) {
                // Entries from the order upward stay zero in all four arrays. The arrays are
                // compared whole, so a nonzero value written there by only one form fails the
                // test.
                std::array<int32_t, 16> syn{}, ana{};
                // Trials 0 to 5 take each kind once at full scale. The other 18 are random,
                // shifted right by 0 to 9 bits to spread their size from the full 32-bit range
                // down to about 2^22.
                const Kind kind = trial < 6 ? ALL_KINDS[ix(trial)] : Kind::Random;
                const int32_t shift = trial < 6 ? 0 : static_cast<int32_t>(rng() % 10);
                for (int32_t i = 0; i < order; ++i) {
                    syn[ix(i)] = value32(kind, i, rng) >> shift;
                    // The position is one ahead of that used for syn, so in the alternating kind
                    // the two filters have opposite extremes at each tap: at i = 0 syn gets
                    // INT32_MAX and ana INT32_MIN.
                    ana[ix(i)] = value32(kind, i + 1, rng) >> shift;
                }
                // Both filters are changed in place, so the copies have to be taken before the
                // reference runs.
                std::array<int32_t, 16> syn_fast = syn, ana_fast = ana;
                clamp_warped_shaping_reference(syn.data(), ana.data(), lambda, order);
                clamp_warped_shaping(syn_fast.data(), ana_fast.data(), lambda, order);
                test::FieldDiff diff;
                diff.field("syn_q24", syn, syn_fast);
                diff.field("ana_q24", ana, ana_fast);
                ASSERT_EQ(diff.report(), "")
                    << "lambda " << lambda << ", order " << order << ", trial " << trial << ", seed " << SEED;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
