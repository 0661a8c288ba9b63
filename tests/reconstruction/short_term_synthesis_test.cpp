// Short-term prediction and synthesis kernels shared by the decoder and the
// encoder: the saturating filter's behaviour, and each fast kernel against
// its plain reference on random input, outputs and memories compared field
// by field.
#include "codec/reconstruction/short_term_synthesis.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "support/state_diff.h"

namespace brindle {
namespace {

TEST(ShortTermSynthesis, UnitFeedbackIntegratesTheInput) {
    // a = {1.0, 0}: y[n] = x[n] + y[n-1].
    const std::array<int16_t, 2> a = {4096, 0};
    std::array<int32_t, 2> state{};
    const std::array<int16_t, 4> x = {1, 0, 2, -5};
    std::array<int16_t, 4> y{};
    short_term_synthesis(x.data(), a.data(), state.data(), y.data(), 4, 2);
    EXPECT_EQ(y, (std::array<int16_t, 4>{1, 1, 3, -2}));
    EXPECT_EQ(state[1], -2 * 1024 * 16);
    EXPECT_EQ(state[0], 3 * 1024 * 16);
}

TEST(ShortTermSynthesis, SaturatesInsteadOfWrapping) {
    const std::array<int16_t, 2> a = {4096, 0};
    for (const int16_t level : {int16_t{32767}, int16_t{-32768}}) {
        std::array<int32_t, 2> state{};
        std::vector<int16_t> x(200, level), y(200);
        short_term_synthesis(x.data(), a.data(), state.data(), y.data(), 200, 2);
        for (size_t n = 1; n < y.size(); ++n) ASSERT_EQ(y[n], level) << n;
        EXPECT_EQ(state[1], level > 0 ? INT32_MAX >> 4 << 4 : INT32_MIN);
    }
}

// Random values over the whole 32-bit range or a narrower one: the full range
// drives every sum through wrap-around, the narrow one keeps it realistic.
int32_t random_value(std::mt19937& rng, bool full_range) {
    const auto v = static_cast<int32_t>(rng());
    return full_range ? v : v >> 12;
}

TEST(ShortTermSynthesisKernels, UnrolledOrder16MatchesTheGeneralFormWithState) {
    constexpr uint32_t SEED = 2024;
    std::mt19937 rng(SEED);
    for (const int32_t length : {1, 17, 127, 128, 129, 300, 480}) {
        std::array<int16_t, 16> a{};
        for (int16_t& c : a) c = static_cast<int16_t>(static_cast<int32_t>(rng() % 3001) - 1500);
        std::array<int32_t, 16> s1{}, s2{};
        for (int32_t& v : s1) v = static_cast<int32_t>(rng() % 2000001) - 1000000;
        s2 = s1;
        std::vector<int16_t> x(static_cast<size_t>(length)), y1(x.size()), y2(x.size());
        for (int16_t& v : x) v = static_cast<int16_t>(rng());
        short_term_synthesis_general(x.data(), a.data(), s1.data(), y1.data(), length, 16);
        // In place, as comfort noise runs it.
        y2 = x;
        short_term_synthesis_order16(y2.data(), a.data(), s2.data(), y2.data(), length);
        test::FieldDiff diff;
        diff.field("output", y1, y2);
        diff.field("state_q14", s1, s2);
        EXPECT_EQ(diff.report(), "") << "length " << length << ", seed " << SEED;
    }
}

TEST(ShortTermSynthesisKernels, UnrolledPredictionMatchesThePlainSum) {
    constexpr uint32_t SEED = 77;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 2000; ++trial) {
        const int32_t order = trial % 2 == 0 ? 10 : (trial % 3 == 0 ? 12 : 16);
        const bool full = trial % 4 == 1;
        std::array<int32_t, 16> history{};
        std::array<int16_t, 16> a{};
        for (int32_t& v : history) v = random_value(rng, full);
        for (int16_t& c : a) c = static_cast<int16_t>(rng());
        const int32_t* newest = history.data() + order - 1;
        ASSERT_EQ(short_term_prediction_q10(newest, a.data(), order),
                  short_term_prediction_q10_reference(newest, a.data(), order))
            << "trial " << trial << ", order " << order << ", seed " << SEED;
    }
}

// The wrapping subframe synthesis of the decoder (and of concealment) against
// its reference, for both orders and the subframe lengths of every rate; the
// whole memory, including the entries the kernel writes, and the output are
// compared.
TEST(ShortTermSynthesisKernels, UnrolledSubframeSynthesisMatchesTheReferenceWithMemory) {
    constexpr uint32_t SEED = 314159;
    std::mt19937 rng(SEED);
    constexpr int32_t MAX_LENGTH = 120;
    for (int32_t trial = 0; trial < 200; ++trial) {
        const int32_t order = trial % 2 == 0 ? 10 : 16;
        const int32_t length = std::array<int32_t, 4>{40, 60, 80, 120}[static_cast<size_t>(trial / 2 % 4)];
        const bool full = trial % 5 == 0;
        std::array<int32_t, SHORT_TERM_MEMORY + MAX_LENGTH> mem_ref{};
        std::array<int32_t, MAX_LENGTH> residual{};
        std::array<int16_t, 16> a{};
        for (int32_t i = 0; i < SHORT_TERM_MEMORY; ++i) mem_ref[static_cast<size_t>(i)] = random_value(rng, full);
        for (int32_t& v : residual) v = random_value(rng, full);
        for (int16_t& c : a)
            c = static_cast<int16_t>(full ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 2001) - 1000);
        const int32_t gain_q16 = static_cast<int32_t>(rng() % (1u << 24)) + 1;
        auto mem_fast = mem_ref;
        std::array<int16_t, MAX_LENGTH> out_ref{}, out_fast{};
        short_term_synthesis_subframe_reference(mem_ref.data(), residual.data(), a.data(), gain_q16, out_ref.data(),
                                                length, order);
        short_term_synthesis_subframe(mem_fast.data(), residual.data(), a.data(), gain_q16, out_fast.data(), length,
                                      order);
        test::FieldDiff diff;
        diff.field("mem_q14", mem_ref, mem_fast);
        diff.field("out", out_ref, out_fast);
        EXPECT_EQ(diff.report(), "") << "trial " << trial << ", order " << order << ", length " << length << ", seed "
                                     << SEED;
    }
}

TEST(ShortTermSynthesisKernels, FieldDiffNamesTheDifferingField) {
    // The harness itself: a deliberately broken candidate must be reported
    // with its field name and position.
    const std::array<int32_t, 3> reference = {1, 2, 3};
    const std::array<int32_t, 3> candidate = {1, 5, 3};
    test::FieldDiff diff;
    diff.field("mem_q14", reference, candidate);
    diff.field("same", reference, reference);
    EXPECT_EQ(diff.report(), "  mem_q14: 1 of 3 differ: [1] 2 vs 5;\n");
}

}  // namespace
}  // namespace brindle
