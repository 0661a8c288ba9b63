/*
 * Compares sine_taper and its step table with a quarter sine computed in double precision.
 * Constant full-scale blocks go in, so each output sample is a window value times a known scale
 * and the shape can be read off directly. The sweeps step through the lengths by four, because the
 * table is indexed by length / 4 - 4. A loose tolerance judges the shape, while a few exact end
 * values catch small changes in rounding that the tolerance would hide. Random blocks then check
 * aliasing of input and output.
 */
#include "codec/dsp/sine_taper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "codec/tables/sine_window_tables.h"

namespace brindle {
namespace {

using Block = std::array<int16_t, SINE_WINDOW_MAX_LENGTH>;

Block constant_block(int16_t v) {
    Block b{};
    b.fill(v);
    return b;
}

// Sampling at (k + 1) / (length + 1) keeps the curve strictly between 0 and 1. For length 16, k =
// 0 gives sin(pi / 34), about 0.092 or 3023 at full scale. The falling window is the same curve
// read at length - 1 - k.
double ideal_rising(int32_t k, int32_t length) { return std::sin(std::numbers::pi / 2.0 * (k + 1) / (length + 1)); }

// The recursion is only "about" a sine: 1 % of full scale, with a little
// slack for the longest windows where the error accumulates most.
constexpr double kShapeTolerance = 0.011 * 32767.0;

TEST(SineWindowTable, EveryEntryIsTheRecursionStepForItsLength) {
    // A mistyped entry would bend one window length only; compare all of them.
    for (int32_t length = SINE_WINDOW_MIN_LENGTH; length <= SINE_WINDOW_MAX_LENGTH; length += 4) {
        // Length 16 gives 205887.4 / 17, rounded to 12111, at index 0; length 120 gives 1702 at
        // index 26.
        const double step_q16 = 65536.0 * std::numbers::pi / (length + 1);
        EXPECT_EQ(sine_window_freq_table[static_cast<size_t>(length / 4 - 4)], std::lround(step_q16))
            << "L = " << length;
    }
}

TEST(SineTaper, FullScaleBlockTracesAQuarterSineAtEveryLength) {
    const Block in = constant_block(32767);
    for (int32_t length = SINE_WINDOW_MIN_LENGTH; length <= SINE_WINDOW_MAX_LENGTH; length += 4) {
        Block rising{};
        Block falling{};
        sine_taper(rising.data(), in.data(), SineWindow::rising, length);
        sine_taper(falling.data(), in.data(), SineWindow::falling, length);
        for (int32_t k = 0; k < length; ++k) {
            const double up = 32767.0 * ideal_rising(k, length);
            const double down = 32767.0 * ideal_rising(length - 1 - k, length);
            ASSERT_NEAR(rising[static_cast<size_t>(k)], up, kShapeTolerance) << "L = " << length << " k = " << k;
            ASSERT_NEAR(falling[static_cast<size_t>(k)], down, kShapeTolerance) << "L = " << length << " k = " << k;
            // The two types mirror each other.
            ASSERT_NEAR(rising[static_cast<size_t>(k)], falling[static_cast<size_t>(length - 1 - k)], kShapeTolerance)
                << "L = " << length << " k = " << k;
            // The window never exceeds 1.0, so a full-scale sample cannot wrap.
            ASSERT_GE(rising[static_cast<size_t>(k)], 0);
            ASSERT_GE(falling[static_cast<size_t>(k)], 0);
        }
    }
}

TEST(SineTaper, KnownEndValuesOnAFullScaleBlock) {
    // L = 16 values are the documented ones; L = 120 values were worked through
    // the recursion with a model written apart from this code.
    struct Case {
        int32_t length;
        int16_t rising_first, rising_last, falling_first, falling_last;
    };
    // The rows are not mirror images: at length 16 the rising window ends on 32767 but the falling
    // one starts at 32487. Each direction therefore needs its own exact numbers.
    const Case cases[] = {{16, 3027, 32767, 32487, 2948}, {120, 428, 32744, 32763, 86}};
    const Block in = constant_block(32767);
    for (const Case& c : cases) {
        Block rising{};
        Block falling{};
        sine_taper(rising.data(), in.data(), SineWindow::rising, c.length);
        sine_taper(falling.data(), in.data(), SineWindow::falling, c.length);
        const auto last = static_cast<size_t>(c.length - 1);
        EXPECT_EQ(rising[0], c.rising_first) << c.length;
        EXPECT_EQ(rising[last], c.rising_last) << c.length;
        EXPECT_EQ(falling[0], c.falling_first) << c.length;
        EXPECT_EQ(falling[last], c.falling_last) << c.length;
    }
}

TEST(SineTaper, NegativeFullScaleStaysNegativeWithoutWrapping) {
    const Block in = constant_block(-32768);
    for (const SineWindow type : {SineWindow::rising, SineWindow::falling}) {
        for (int32_t length = SINE_WINDOW_MIN_LENGTH; length <= SINE_WINDOW_MAX_LENGTH; length += 4) {
            Block out{};
            sine_taper(out.data(), in.data(), type, length);
            for (int32_t k = 0; k < length; ++k) {
                const double expected =
                    -32768.0 * ideal_rising(type == SineWindow::rising ? k : length - 1 - k, length);
                // The extra count allows for a scale of 32768 here against the 32767 behind the
                // tolerance.
                ASSERT_NEAR(out[static_cast<size_t>(k)], expected, kShapeTolerance + 1.0)
                    << "L = " << length << " k = " << k;
                // A product that wrapped would come out positive, so the sign alone reveals it.
                ASSERT_LE(out[static_cast<size_t>(k)], 0);
            }
        }
    }
}

TEST(SineTaper, InPlaceGivesTheSameBlockAsSeparateArrays) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    for (const SineWindow type : {SineWindow::rising, SineWindow::falling}) {
        for (const int32_t length : {16, 44, 120}) {
            Block in{};
            for (auto& v : in) v = static_cast<int16_t>(sample(rng));
            Block separate{};
            sine_taper(separate.data(), in.data(), type, length);
            // The copy leaves the input intact for the range check below. Code that read a sample
            // after overwriting it would differ from the separate-array result.
            Block inplace = in;
            sine_taper(inplace.data(), inplace.data(), type, length);
            for (int32_t k = 0; k < length; ++k) {
                ASSERT_EQ(inplace[static_cast<size_t>(k)], separate[static_cast<size_t>(k)]) << "L = " << length;
            }
            // Each output is the input times a window value in [0, 1].
            for (int32_t k = 0; k < length; ++k) {
                const int32_t x = in[static_cast<size_t>(k)];
                const int32_t y = separate[static_cast<size_t>(k)];
                // The bounds accept either rounding direction: x = -1 may become -1 or 0.
                EXPECT_TRUE(x >= 0 ? (y >= 0 && y <= x) : (y <= 0 && y >= x)) << x << " -> " << y;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
