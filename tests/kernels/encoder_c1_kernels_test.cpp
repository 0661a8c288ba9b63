// The complexity-1 encoder's fast kernels against their plain references on
// random input and on the extremes (full scale of either sign, zeros,
// alternating signs), with the state carried over several calls and compared
// field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/encoder/prefilter.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns };

constexpr std::array<Pattern, 6> ALL_PATTERNS = {Pattern::Random,           Pattern::SmallRandom,
                                                 Pattern::FullScalePositive, Pattern::FullScaleNegative,
                                                 Pattern::Zeros,            Pattern::AlternatingSigns};

int32_t value32(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int32_t>(rng());
        case Pattern::SmallRandom: return static_cast<int32_t>(rng()) >> 3;  // Q14 copies of 16-bit samples
        case Pattern::FullScalePositive: return INT32_MAX;
        case Pattern::FullScaleNegative: return INT32_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
    }
    return 0;
}

int16_t value16(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int16_t>(rng());
        case Pattern::SmallRandom: return static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
        case Pattern::FullScalePositive: return INT16_MAX;
        case Pattern::FullScaleNegative: return INT16_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT16_MAX : INT16_MIN;
    }
    return 0;
}

// The warped prediction-error filter's lane wavefront against the all-pass
// recursion: every even order (full and partly filled lane groups), block
// lengths shorter and longer than the wavefront's ramp, warpings of both
// signs and at the 16-bit limits (the high half of the argument is ignored),
// states of every pattern carried over calls, separate and in place.
TEST(EncoderC1Kernels, WarpedPredictionErrorWavefrontMatchesTheRecursion) {
    constexpr uint32_t SEED = 1531;
    std::mt19937 rng(SEED);
    const std::array<int32_t, 6> warpings = {7864, 11796, -19661, 32767, -32768, 0x10000 + 4915};
    for (const int32_t lambda_q16 : warpings) {
        for (int32_t order = 2; order <= 16; order += 2) {
            for (const int32_t n : {1, 3, 13, 40, 80}) {
                for (const Pattern px : ALL_PATTERNS) {
                    for (const Pattern ps : ALL_PATTERNS) {
                        const Pattern pc = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                        const bool in_place = (rng() & 1u) != 0;
                        std::vector<int16_t> coef(ix(order));
                        for (std::size_t i = 0; i < coef.size(); ++i) coef[i] = value16(pc, i, rng);
                        std::vector<int32_t> s_ref(ix(order + 1));
                        for (std::size_t i = 0; i < s_ref.size(); ++i) s_ref[i] = value32(ps, i, rng);
                        std::vector<int32_t> s_fast = s_ref;
                        for (int32_t call = 0; call < 3; ++call) {
                            std::vector<int16_t> x(ix(n));
                            for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                            std::vector<int16_t> y_ref(ix(n));
                            std::vector<int16_t> y_fast = x;
                            warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(),
                                                              lambda_q16, n, order);
                            warped_prediction_error(s_fast.data(), y_fast.data(), coef.data(),
                                                    in_place ? y_fast.data() : x.data(), lambda_q16, n, order);
                            test::FieldDiff diff;
                            diff.field("res", y_ref, y_fast);
                            diff.field("state_q14", s_ref, s_fast);
                            ASSERT_EQ(diff.report(), "")
                                << "lambda " << lambda_q16 << ", order " << order << ", n " << n << ", call " << call
                                << (in_place ? ", in place" : "") << ", patterns " << static_cast<int>(px) << '/'
                                << static_cast<int>(ps) << '/' << static_cast<int>(pc) << ", seed " << SEED;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
