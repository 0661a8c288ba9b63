// The Q15 Schur and step-up recursions, whose common orders run unrolled
// forms, against their plain forms at every order 1..16: correlations of
// speech-like blocks at several scales, nearly singular ones (a pure tone,
// square waves) and arbitrary 32-bit ones (every sum and product wraps, so
// any input is defined); reflection coefficients random, at the 16-bit edges
// and alternating between them. Entries past the order must stay untouched.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/dsp/schur.h"
#include "support/speech_like_signal.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

using Correlations = std::array<int32_t, SCHUR_MAX_ORDER + 1>;

// Fills one entry for each lag k from 0 to SCHUR_MAX_ORDER with the sum of x[i] * x[i - k],
// shifted right to choose the scale. A lag at or beyond the length of x has no products and stays
// 0.
Correlations correlations_of(const std::vector<int16_t>& x, int32_t shift) {
    Correlations c{};
    for (std::size_t k = 0; k < c.size(); ++k) {
        int64_t sum = 0;
        // Starting at i = k keeps x[i - k] inside the block. One product is at most 2^30 and fits
        // an int, but 240 of them can reach nearly 2^38, so the sum has to be 64 bits wide.
        for (std::size_t i = k; i < x.size(); ++i) sum += x[i] * x[i - k];
        c[k] = static_cast<int32_t>(sum >> shift);
    }
    return c;
}

// The order of the cases gives meaning to the index in a failure message: 0 to 17 are speech-like,
// three shifts for each seed, 18 is the tone, 19 the square wave and 20 to 43 the random words.
// The generator has a fixed seed, so an index names the same input on every run.
std::vector<Correlations> correlation_cases() {
    std::mt19937 rng(1519);
    std::vector<Correlations> cases;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        test::SpeechLikeParams p;
        p.length = 240;
        p.seed = seed;
        // Seeds 3 and 6 get a period of 0, while the others get 34, 43, 61 and 70.
        p.pitch_period = seed % 3 == 0 ? 0 : 25 + 9 * static_cast<int32_t>(seed);
        const std::vector<int16_t> x = test::speech_like_signal(p);
        for (const int32_t shift : {0, 3, 10}) cases.push_back(correlations_of(x, shift));
    }
    std::vector<int16_t> tone(240);
    std::vector<int16_t> square(240);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(std::lround(30000.0 * std::sin(0.3 * static_cast<double>(i))));
        square[i] = (i / 3) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
    }
    cases.push_back(correlations_of(tone, 2));
    cases.push_back(correlations_of(square, 3));
    for (int32_t trial = 0; trial < 24; ++trial) {
        Correlations c{};
        for (int32_t& v : c) v = static_cast<int32_t>(rng());
        // A third of the trials keep all their random words, a third pin lag 0 to the largest
        // value and a third pin lag 1 to the smallest.
        if (trial % 3 == 1) c[0] = INT32_MAX;
        if (trial % 3 == 2) c[1] = INT32_MIN;
        cases.push_back(c);
    }
    return cases;
}

TEST(LpcRecursionOrders, SchurMatchesThePlainFormAtEveryOrder) {
    const std::vector<Correlations> cases = correlation_cases();
    for (int32_t order = 1; order <= SCHUR_MAX_ORDER; ++order) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::array<int16_t, SCHUR_MAX_ORDER> rc_plain{};
            // Both arrays start at -7 and are compared whole, so at order 10 a write to rc[10] by
            // just one form shows up as a difference.
            rc_plain.fill(-7);
            std::array<int16_t, SCHUR_MAX_ORDER> rc_fast = rc_plain;
            const int32_t e_plain = schur_reference(rc_plain.data(), cases[i].data(), order);
            const int32_t e_fast = schur(rc_fast.data(), cases[i].data(), order);
            test::FieldDiff diff;
            diff.field("rc_q15", rc_plain, rc_fast);
            diff.value("residual", e_plain, e_fast);
            ASSERT_EQ(diff.report(), "") << "order " << order << ", case " << i;
        }
    }
}

TEST(LpcRecursionOrders, StepUpMatchesThePlainFormAtEveryOrder) {
    std::mt19937 rng(1520);
    for (int32_t order = 1; order <= 16; ++order) {
        for (int32_t trial = 0; trial < 60; ++trial) {
            std::array<int16_t, 16> rc{};
            for (std::size_t k = 0; k < rc.size(); ++k) {
                switch (trial % 3) {
                    case 0: rc[k] = static_cast<int16_t>(rng()); break;
                    case 1: rc[k] = rng() % 2 == 0 ? int16_t{32767} : int16_t{-32768}; break;
                    // This pattern is the same in every such trial, so only the random starting
                    // contents of the output differ.
                    default: rc[k] = k % 2 == 0 ? int16_t{-32768} : int16_t{32767}; break;
                }
            }
            std::array<int32_t, 16> a_fast{};
            // Random contents stand in the output before the call. Both forms get the same copy,
            // so an entry past the order that one of them changes no longer matches.
            for (int32_t& v : a_fast) v = static_cast<int32_t>(rng());
            std::array<int32_t, 16> a_plain = a_fast;
            reflection_to_lpc(a_fast.data(), rc.data(), order);
            reflection_to_lpc_reference(a_plain.data(), rc.data(), order);
            test::FieldDiff diff;
            diff.field("a_q24", a_plain, a_fast);
            ASSERT_EQ(diff.report(), "") << "order " << order << ", trial " << trial;
        }
    }
}

}  // namespace
}  // namespace brindle
