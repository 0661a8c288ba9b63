// The pitch search's scaling and the step-up recursion against their plain
// forms: the search's scaling shift (its largest magnitude in lanes) against
// the shift computed from max_abs_16, on every length around the lane widths
// and on full-scale, -32768-only, quiet and random signals; and the step-up
// recursion with mirrored pairs in place against the form that copies each
// order's predictor, at every order, on stable coefficients and on arbitrary
// 32-bit ones (every product and sum wraps, so any input is defined).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/max_abs.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/encoder/pitch_estimator.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

int32_t scaling_shift_plain(const int16_t* x, int32_t n, int32_t len) {
    const int32_t m = max_abs_16(x, n);
    int32_t bits = m < 32767 ? 32 - clz32(m * m) : 30;
    bits += 17 - clz16(len);
    return bits >= 31 ? bits - 30 : 0;
}

TEST(PitchLpcKernels, ScalingShiftMatchesTheShiftOfMaxAbs) {
    std::mt19937 rng(1515);
    for (int32_t kind = 0; kind < 5; ++kind) {
        for (int32_t n = 1; n <= 80; ++n) {
            for (const int32_t len : {40, 80, 120}) {
                std::vector<int16_t> x(ix(n));
                for (int16_t& v : x) {
                    switch (kind) {
                        case 0: v = static_cast<int16_t>(rng()); break;
                        case 1: v = static_cast<int16_t>(static_cast<int32_t>(rng() % 301) - 150); break;
                        case 2: v = -32768; break;
                        case 3: v = rng() % 2 == 0 ? int16_t{32767} : int16_t{-32767}; break;
                        default: v = 0; break;
                    }
                }
                // The largest magnitude in a random place, so that every lane and
                // the scalar tail hold it at some n.
                if (kind == 1) x[rng() % x.size()] = static_cast<int16_t>(rng() % 2 == 0 ? 20000 : -32768);
                ASSERT_EQ(scaling_shift(x.data(), n, len), scaling_shift_plain(x.data(), n, len))
                    << "kind " << kind << ", n " << n << ", len " << len;
            }
        }
    }
}

TEST(PitchLpcKernels, StepUpInPairsMatchesThePlainRecursion) {
    std::mt19937 rng(1516);
    for (int32_t order = 1; order <= 16; ++order) {
        for (int32_t trial = 0; trial < 200; ++trial) {
            std::array<int32_t, 16> rc{};
            for (int32_t k = 0; k < order; ++k) {
                const auto ku = ix(k);
                switch (trial % 4) {
                    case 0: rc[ku] = static_cast<int32_t>(rng() % 131071) - 65535; break;  // |k| < 1
                    case 1: rc[ku] = rng() % 2 == 0 ? 65535 : -65535; break;               // the edge
                    case 2: rc[ku] = static_cast<int32_t>(rng()); break;                   // wraps
                    default: rc[ku] = rng() % 2 == 0 ? INT32_MIN : INT32_MAX; break;
                }
            }
            // Entries past the order are left alone by both forms.
            std::array<int32_t, 16> a_fast{};
            for (int32_t& v : a_fast) v = static_cast<int32_t>(rng());
            std::array<int32_t, 16> a_plain = a_fast;
            reflection_to_lpc_q16(a_fast.data(), rc.data(), order);
            reflection_to_lpc_q16_reference(a_plain.data(), rc.data(), order);
            test::FieldDiff diff;
            diff.field("a_q24", a_plain, a_fast);
            ASSERT_EQ(diff.report(), "") << "order " << order << ", trial " << trial;
        }
    }
}

}  // namespace
}  // namespace brindle
