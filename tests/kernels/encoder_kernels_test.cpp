// The encoder's analysis and quantizer kernels of the higher complexities
// against their plain references, on random input and on the extremes (full
// scale of either sign, zeros, alternating signs at full scale), at the
// sizes the codec uses and some it does not; every output and state field
// is compared, so a failure names the field and its first positions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation_warped.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns };

constexpr std::array<Pattern, 6> ALL_PATTERNS = {Pattern::Random,           Pattern::SmallRandom,
                                                 Pattern::FullScalePositive, Pattern::FullScaleNegative,
                                                 Pattern::Zeros,            Pattern::AlternatingSigns};

// A value of the pattern at position i within [lo, hi].
int32_t pattern_value(Pattern p, std::size_t i, int32_t lo, int32_t hi, std::mt19937& rng) {
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
    switch (p) {
        case Pattern::Random:
            return static_cast<int32_t>(static_cast<uint32_t>(lo) + (span == UINT32_MAX ? rng() : rng() % (span + 1)));
        case Pattern::SmallRandom: return static_cast<int32_t>(rng() % 2001) - 1000;
        case Pattern::FullScalePositive: return hi;
        case Pattern::FullScaleNegative: return lo;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? hi : lo;
    }
    return 0;
}

std::vector<int16_t> samples16(Pattern p, std::size_t n, std::mt19937& rng) {
    std::vector<int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(pattern_value(p, i, INT16_MIN, INT16_MAX, rng));
    return v;
}

TEST(EncoderKernels, WavefrontWarpedAutocorrelationMatchesTheChain) {
    std::mt19937 rng(41);
    // The codec's warpings (0.06 per kHz at 8..24 kHz), none, the extremes
    // of the 16-bit multiplier and one whose low half alone counts.
    const std::array<int32_t, 7> warpings = {7864, 15728, 23592, 0, 32767, -32768, 0x5A5A1234};
    for (const Pattern p : ALL_PATTERNS) {
        for (const int32_t n : {1, 2, 17, 240, 360, 480}) {
            const auto x = samples16(p, static_cast<std::size_t>(n), rng);
            for (const int32_t w : warpings) {
                for (int32_t order = 2; order <= WARPED_CORRELATION_MAX_ORDER; order += 2) {
                    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r_ref{};
                    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r_fast{};
                    r_ref.fill(-7);
                    r_fast.fill(-7);
                    int32_t scale_ref = 0;
                    int32_t scale_fast = 1;
                    autocorrelation_warped_reference(r_ref.data(), scale_ref, x.data(), w, n, order);
                    autocorrelation_warped(r_fast.data(), scale_fast, x.data(), w, n, order);
                    test::FieldDiff d;
                    d.field("r", r_ref, r_fast);
                    d.value("scale", scale_ref, scale_fast);
                    ASSERT_EQ(d.report(), "") << "pattern " << static_cast<int>(p) << " n " << n << " warping " << w
                                              << " order " << order;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
