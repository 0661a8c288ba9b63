#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/max_abs.h"
#include "codec/dsp/schur.h"
#include "support/speech_like_signal.h"

namespace brindle {
namespace {

using test::speech_like_signal;
using test::SpeechLikeParams;

// Exact sum of x[n] * x[n + lag].
int64_t exact_correlation(const std::vector<int16_t>& x, int32_t lag) {
    int64_t s = 0;
    for (size_t n = 0; n + static_cast<size_t>(lag) < x.size(); ++n) {
        s += static_cast<int64_t>(x[n]) * x[n + static_cast<size_t>(lag)];
    }
    return s;
}

// v * 2^-shift with an arithmetic right shift, or v * 2^shift exactly.
int64_t scale_exact(int64_t v, int32_t shift) { return shift >= 0 ? v >> shift : v * (int64_t{1} << -shift); }

std::vector<int16_t> constant_signal(int32_t n, int16_t v) { return std::vector<int16_t>(static_cast<size_t>(n), v); }

// ---------------------------------------------------------------------------
// autocorrelation

struct AutocorrelationCase {
    const char* name;
    std::vector<int16_t> x;
};

std::vector<AutocorrelationCase> autocorrelation_cases() {
    return {
        {"quiet speech (scaled up, 32-bit sums)", speech_like_signal({.length = 384, .peak = 40})},
        {"medium speech", speech_like_signal({.length = 384, .peak = 3000, .seed = 2})},
        {"loud speech (64-bit sums)", speech_like_signal({.length = 480, .peak = 32767, .seed = 3})},
        {"white noise", speech_like_signal({.length = 240, .peak = 20000, .pitch_period = 0, .seed = 4})},
        {"full-scale negative block", constant_signal(480, -32768)},
        {"single sample", constant_signal(1, 7)},
    };
}

TEST(Autocorrelation, MatchesExactSumsAtTheChosenScale) {
    for (const auto& c : autocorrelation_cases()) {
        const auto n = static_cast<int32_t>(c.x.size());
        std::array<int32_t, 17> r{};
        int32_t scale = 99;
        autocorrelation(r.data(), scale, c.x.data(), n, 17);
        const int64_t energy = exact_correlation(c.x, 0) + 1;
        // The energy is normalised to 29 significant bits whichever way it was scaled.
        EXPECT_GE(r[0], 1 << 28) << c.name;
        EXPECT_LT(r[0], 1 << 29) << c.name;
        EXPECT_EQ(r[0], scale_exact(energy, scale)) << c.name;
        for (int32_t i = 1; i < std::min(n, 17); ++i) {
            EXPECT_EQ(r[static_cast<size_t>(i)], scale_exact(exact_correlation(c.x, i), scale))
                << c.name << " lag " << i;
        }
    }
}

TEST(Autocorrelation, SilenceHasADefinedScale) {
    const auto x = constant_signal(320, 0);
    std::array<int32_t, 11> r{};
    r.fill(-5);
    int32_t scale = 0;
    autocorrelation(r.data(), scale, x.data(), 320, 11);
    EXPECT_EQ(scale, -28);
    EXPECT_EQ(r[0], 1 << 28);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(Autocorrelation, WritesNoMoreLagsThanSamples) {
    const std::vector<int16_t> x = {100, -200, 300, -400, 500};
    std::array<int32_t, 17> r{};
    r.fill(12345);
    int32_t scale = 0;
    autocorrelation(r.data(), scale, x.data(), 5, 17);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(r[i], scale_exact(exact_correlation(x, static_cast<int32_t>(i)) + (i == 0), scale));
    for (size_t i = 5; i < r.size(); ++i) EXPECT_EQ(r[i], 12345) << "lag " << i << " was written";
}

// ---------------------------------------------------------------------------
// autocorrelation_warped

// Correlations of x with the outputs of a chain of first-order all-pass
// sections y_{i+1}[n] = y_i[n-1] + w (y_{i+1}[n-1] - y_i[n]), in double.
std::vector<double> warped_reference(const std::vector<int16_t>& x, double w, int32_t order) {
    std::vector<double> prev(static_cast<size_t>(order + 1), 0.0);
    std::vector<double> cur(static_cast<size_t>(order + 1), 0.0);
    std::vector<double> r(static_cast<size_t>(order + 1), 0.0);
    for (const int16_t s : x) {
        cur[0] = s;
        for (size_t i = 0; i < static_cast<size_t>(order); ++i) cur[i + 1] = prev[i] + w * (prev[i + 1] - cur[i]);
        for (size_t i = 0; i <= static_cast<size_t>(order); ++i) r[i] += cur[i] * s;
        prev = cur;
    }
    return r;
}

TEST(AutocorrelationWarped, WithoutWarpingEqualsTheExactCorrelations) {
    // With warping 0 each section is a plain delay, and every product is exact.
    for (const auto& c : autocorrelation_cases()) {
        const auto n = static_cast<int32_t>(c.x.size());
        if (n < 17) continue;
        for (const int32_t order : {10, 16}) {
            std::array<int32_t, 17> r{};
            int32_t scale = 0;
            autocorrelation_warped(r.data(), scale, c.x.data(), 0, n, order);
            for (int32_t i = 0; i <= order; ++i) {
                // r = true / 2^scale; the sums carry 10 fractional bits before scaling.
                const int64_t acc_q10 = exact_correlation(c.x, i) * 1024;
                EXPECT_EQ(r[static_cast<size_t>(i)], static_cast<int32_t>(scale_exact(acc_q10, scale + 10)))
                    << c.name << " order " << order << " lag " << i;
            }
            EXPECT_GE(r[0], 1 << 28) << c.name;
            EXPECT_LT(r[0], 1 << 29) << c.name;
        }
    }
}

TEST(AutocorrelationWarped, FollowsTheDoubleAllPassChain) {
    struct Case {
        int32_t peak;
        int32_t warping_q16;
        int32_t order;
    };
    const Case cases[] = {
        {8000, 9830, 16}, {8000, 22938, 16}, {30000, 16384, 10}, {500, 32767, 12}, {32767, -13107, 16}};
    for (const Case& c : cases) {
        const auto x = speech_like_signal({.length = 384, .peak = c.peak, .seed = 5});
        std::array<int32_t, 17> r{};
        int32_t scale = 0;
        autocorrelation_warped(r.data(), scale, x.data(), c.warping_q16, 384, c.order);
        const auto ref = warped_reference(x, c.warping_q16 / 65536.0, c.order);
        for (int32_t i = 0; i <= c.order; ++i) {
            const double got = std::ldexp(r[static_cast<size_t>(i)], scale);
            EXPECT_NEAR(got, ref[static_cast<size_t>(i)], 1e-4 * ref[0]) << "warping " << c.warping_q16 << " lag " << i;
        }
    }
}

TEST(AutocorrelationWarped, SilenceAndFullScaleStayInRange) {
    {
        const auto x = constant_signal(240, 0);
        std::array<int32_t, 17> r{};
        r.fill(7);
        int32_t scale = 0;
        autocorrelation_warped(r.data(), scale, x.data(), 20000, 240, 16);
        EXPECT_EQ(scale, -30);  // shift limited to 20
        for (const int32_t v : r) EXPECT_EQ(v, 0);
    }
    {
        // A full-scale square wave at the largest warping: the all-pass states
        // grow beyond the input and the sums use the most right shift.
        std::vector<int16_t> x(480);
        for (size_t n = 0; n < x.size(); ++n) x[n] = (n / 3) % 2 != 0 ? int16_t{-32768} : int16_t{32767};
        std::array<int32_t, 17> r{};
        int32_t scale = 0;
        autocorrelation_warped(r.data(), scale, x.data(), 32767, 480, 16);
        EXPECT_GE(r[0], 1 << 28);
        EXPECT_LT(r[0], 1 << 29);
        const auto ref = warped_reference(x, 32767 / 65536.0, 16);
        for (size_t i = 0; i <= 16; ++i) EXPECT_NEAR(std::ldexp(r[i], scale), ref[i], 1e-4 * ref[0]) << i;
    }
}

// ---------------------------------------------------------------------------
// schur / schur_wide

struct Levinson {
    std::vector<double> rc;
    std::vector<double> energy_fraction;  // prediction-error energy / r[0] before each step
    double residual_fraction = 1.0;       // residual energy / r[0]
};

// Reflection coefficients of A(z) = 1 + sum a_j z^-j by the Levinson-Durbin
// recursion (a different algorithm from the Schur recursion under test).
Levinson levinson(const int32_t* r, int32_t order) {
    Levinson out;
    std::vector<double> a(static_cast<size_t>(order + 1), 0.0);
    std::vector<double> tmp(a);
    double e = r[0];
    a[0] = 1.0;
    for (int32_t m = 1; m <= order; ++m) {
        double acc = r[m];
        for (int32_t j = 1; j < m; ++j) acc += a[static_cast<size_t>(j)] * r[m - j];
        const double k = -acc / e;
        out.rc.push_back(k);
        out.energy_fraction.push_back(e / r[0]);
        tmp = a;
        for (int32_t j = 1; j < m; ++j)
            a[static_cast<size_t>(j)] = tmp[static_cast<size_t>(j)] + k * tmp[static_cast<size_t>(m - j)];
        a[static_cast<size_t>(m)] = k;
        e *= 1.0 - k * k;
    }
    out.residual_fraction = e / r[0];
    return out;
}

// Correlations of a realistic analysis block with the white-noise floor the
// pitch analysis adds.
std::array<int32_t, 17> analysis_correlations(const SpeechLikeParams& p, int32_t order) {
    const auto x = speech_like_signal(p);
    std::array<int32_t, 17> r{};
    int32_t scale = 0;
    autocorrelation(r.data(), scale, x.data(), p.length, order + 1);
    r[0] = r[0] + mul_wb(r[0], 66);
    return r;
}

struct SchurCase {
    SpeechLikeParams signal;
    int32_t order;
};

const SchurCase kSchurCases[] = {
    {{.length = 384, .peak = 12000, .seed = 1}, 16},
    {{.length = 384, .peak = 30, .seed = 2}, 16},
    {{.length = 240, .peak = 32767, .pitch_period = 57, .seed = 3}, 10},
    {{.length = 480, .peak = 9000, .pitch_period = 0, .seed = 4}, 16},
    {{.length = 320, .peak = 20000, .pitch_period = 160, .noise_level = 0.0, .seed = 5}, 12},
};

TEST(Schur, ReflectionCoefficientsMatchLevinsonOnSpeechLikeBlocks) {
    for (const auto& c : kSchurCases) {
        const auto r = analysis_correlations(c.signal, c.order);
        const Levinson ref = levinson(r.data(), c.order);
        std::array<int16_t, 16> rc{};
        const int32_t residual = schur(rc.data(), r.data(), c.order);
        // The residual is in the scale where c[0] has two leading zero bits.
        const int32_t lz = clz32(r[0]);
        const double c0 = lz < 2 ? r[0] / 2.0 : std::ldexp(r[0], lz - 2);
        for (int32_t k = 0; k < c.order; ++k) {
            // Each coefficient divides by the remaining energy cut to its top
            // bits (energy >> 15), so its precision falls as the prediction
            // error shrinks; allow a few steps of that divisor (the speech-like
            // blocks need up to about 3.3 of them).
            const double divisor = c0 * ref.energy_fraction[static_cast<size_t>(k)] / 32768.0;
            const double tolerance = 5e-4 + 4.0 / divisor;
            EXPECT_NEAR(rc[static_cast<size_t>(k)] / 32768.0, ref.rc[static_cast<size_t>(k)], tolerance)
                << "seed " << c.signal.seed << " k " << k;
        }
        EXPECT_NEAR(residual / c0, ref.residual_fraction, 2e-3) << "seed " << c.signal.seed;
    }
}

TEST(SchurWide, ReflectionCoefficientsMatchLevinsonOnSpeechLikeBlocks) {
    for (const auto& c : kSchurCases) {
        const auto r = analysis_correlations(c.signal, c.order);
        const Levinson ref = levinson(r.data(), c.order);
        std::array<int32_t, 16> rc{};
        const int32_t residual = schur_wide(rc.data(), r.data(), c.order);
        for (int32_t k = 0; k < c.order; ++k) {
            EXPECT_NEAR(rc[static_cast<size_t>(k)] / 65536.0, ref.rc[static_cast<size_t>(k)], 1e-4)
                << "seed " << c.signal.seed << " k " << k;
        }
        EXPECT_NEAR(residual / static_cast<double>(r[0]), ref.residual_fraction, 1e-4) << "seed " << c.signal.seed;
    }
}

TEST(Schur, UncorrelatedInputGivesZeroCoefficientsAndTheNormalisedEnergy) {
    struct Case {
        int32_t c0;
        int32_t normalised;
    };
    const Case cases[] = {
        {1, 1 << 29},                    // scaled up by 29
        {(1 << 29) + 5, (1 << 29) + 5},  // already two leading zeros
        {1 << 30, 1 << 29},              // halved
        {INT32_MAX, INT32_MAX >> 1},
        {12345, 12345 << 16},
    };
    for (const Case& c : cases) {
        std::array<int32_t, 17> r{};
        r[0] = c.c0;
        std::array<int16_t, 16> rc{};
        rc.fill(99);
        EXPECT_EQ(schur(rc.data(), r.data(), 16), c.normalised) << c.c0;
        for (const int16_t v : rc) EXPECT_EQ(v, 0);

        std::array<int32_t, 16> rc_wide{};
        rc_wide.fill(99);
        EXPECT_EQ(schur_wide(rc_wide.data(), r.data(), 16), c.c0) << c.c0;
        for (const int32_t v : rc_wide) EXPECT_EQ(v, 0);
    }
}

TEST(SchurWide, NonPositiveEnergyGivesZeros) {
    for (const int32_t c0 : {0, -1, INT32_MIN}) {
        std::array<int32_t, 11> r{};
        r.fill(1000);
        r[0] = c0;
        std::array<int32_t, 10> rc{};
        rc.fill(99);
        EXPECT_EQ(schur_wide(rc.data(), r.data(), 10), 0);
        for (const int32_t v : rc) EXPECT_EQ(v, 0);
    }
}

TEST(Schur, ImpossibleCorrelationsSaturateTheCoefficients) {
    // |c[1]| > c[0] cannot come from a real signal; the coefficient saturates
    // instead of wrapping, and the rest of the recursion stays defined.
    for (const int32_t c1 : {-2000, 2000}) {
        std::array<int32_t, 5> r = {1000, c1, 1500, -900, 300};
        std::array<int16_t, 4> rc{};
        (void)schur(rc.data(), r.data(), 4);
        EXPECT_EQ(rc[0], c1 < 0 ? 32767 : -32768);

        std::array<int32_t, 4> rc_wide{};
        (void)schur_wide(rc_wide.data(), r.data(), 4);
        EXPECT_EQ(rc_wide[0], c1 < 0 ? 65536 : -65536);
    }
    // Full-scale correlations exercise the doubled operands of the updates.
    std::array<int32_t, 17> r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = (i % 2 == 0) ? INT32_MAX : -INT32_MAX;
    std::array<int16_t, 16> rc{};
    (void)schur(rc.data(), r.data(), 16);
    EXPECT_EQ(rc[0], 32767);
    std::array<int32_t, 16> rc_wide{};
    (void)schur_wide(rc_wide.data(), r.data(), 16);
    EXPECT_EQ(rc_wide[0], 65536);
}

// Bit-exact worked examples. The expected values were worked through the
// recursions' steps with an arbitrary-precision model written apart from this
// code; they pin the rounding of every product, which the tolerance tests
// above cannot see.
TEST(CorrelationWorkedExamples, SchurRecursionsToTheBit) {
    // 4e8 * 0.9^i * cos(0.5 i), with 0.1 % added to c[0].
    const std::array<int32_t, 7> c = {400400000, 315929722, 175057947, 20626968, -109213576, -189226917, -210449041};
    std::array<int16_t, 6> rc{};
    EXPECT_EQ(schur(rc.data(), c.data(), 6), 206639999);
    EXPECT_EQ(rc, (std::array<int16_t, 6>{-25855, 16094, 8622, 4882, 2828, 1649}));
    std::array<int32_t, 6> rc_wide{};
    EXPECT_EQ(schur_wide(rc_wide.data(), c.data(), 6), 103318259);
    EXPECT_EQ(rc_wide, (std::array<int32_t, 6>{-51710, 32188, 17245, 9765, 5654, 3299}));
}

TEST(CorrelationWorkedExamples, WarpedCorrelationsToTheBit) {
    const std::vector<int16_t> x = {1200, -3400, 5600, -7800, 9000,   -1000, 2000, -3000,
                                    4000, -5000, 100,  7,     -32768, 32767, 0,    15};
    std::array<int32_t, 7> r{};
    int32_t scale = 0;
    autocorrelation_warped(r.data(), scale, x.data(), 22938, 16, 6);
    EXPECT_EQ(scale, 3);
    EXPECT_EQ(r, (std::array<int32_t, 7>{298578548, -237584243, 141094095, -81787726, 36712282, -9725203, -2036665}));
}

// ---------------------------------------------------------------------------
// max_abs_16

TEST(MaxAbs16, LargestMagnitudeLimitedTo32767) {
    struct Case {
        std::vector<int16_t> x;
        int32_t expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{0, 0, 0}, 0},
        {{-32768}, 32767},
        {{32767}, 32767},
        {{-32767}, 32767},
        {{5, -5}, 5},
        {{1, -3, 2}, 3},
        {{-7, 100, -32768, 4}, 32767},
        {{12, -9000, 8999, 0}, 9000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(max_abs_16(c.x.data(), static_cast<int32_t>(c.x.size())), c.expected) << c.x.size();
    }
}

}  // namespace
}  // namespace brindle
