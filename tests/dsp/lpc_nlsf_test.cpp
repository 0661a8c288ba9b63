// Conversions between predictor representations (direct form, reflection
// coefficients, NLSFs), bandwidth expansion and the stability test.
//
// Double-precision references check the fixed-point conversions where they
// approximate a real-valued operation; exact expectations are used where the
// fixed-point result is defined to the bit (fallbacks, boundaries, endpoints).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/tables/lsf_cosine_table.h"

namespace brindle {
namespace {

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------------------
// Double-precision references.

// Line spectral frequencies (Q15 units, unrounded) of the predictor a (real
// values): with f(w) = e^{jw(d+1)/2} A(e^{jw}), the sum polynomial vanishes
// where Re f = 0 and the difference polynomial where Im f = 0. Roots are
// bracketed on a fine grid over (0, pi) and refined by bisection.
std::vector<double> reference_lsf(const std::vector<double>& a) {
    const auto d = static_cast<int32_t>(a.size());
    auto f = [&](double w) {
        std::complex<double> s = 1.0;
        for (int32_t k = 0; k < d; ++k) s -= a[static_cast<uint32_t>(k)] * std::polar(1.0, -w * (k + 1));
        return s * std::polar(1.0, w * (d + 1) / 2.0);
    };
    auto part = [&](double w, int32_t which) { return which == 0 ? f(w).real() : f(w).imag(); };

    std::vector<double> roots;
    constexpr int32_t kGrid = 1 << 14;
    double w0 = 1e-9;
    for (int32_t i = 1; i < kGrid; ++i) {
        const double w1 = kPi * i / kGrid;
        for (int32_t which = 0; which < 2; ++which) {
            const double y0 = part(w0, which);
            if ((y0 < 0) == (part(w1, which) < 0)) continue;
            double lo = w0;
            double hi = w1;
            for (int32_t it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                ((part(mid, which) < 0) == (y0 < 0) ? lo : hi) = mid;
            }
            roots.push_back(0.5 * (lo + hi) / kPi * 32768.0);
        }
        w0 = w1;
    }
    return roots;
}

// Direct-form predictor (Q12 units, unrounded) of NLSFs whose cosines are read
// from the same interpolated grid as the fixed-point conversion, so that only
// the arithmetic differs.
std::vector<double> reference_lpc_on_grid(const std::vector<int32_t>& nlsf) {
    const auto d = static_cast<int32_t>(nlsf.size());
    std::vector<double> p{1.0};
    std::vector<double> q{1.0};
    for (int32_t k = 0; k < d; ++k) {
        const int32_t v = nlsf[static_cast<uint32_t>(k)];
        const auto f = static_cast<uint32_t>(v >> 8);
        const double c =
            (nlsf_cosine_table[f] * 256.0 + (nlsf_cosine_table[f + 1] - nlsf_cosine_table[f]) * (v & 255)) / 1048576.0;
        std::vector<double>& poly = (k % 2 == 0) ? p : q;
        std::vector<double> next(poly.size() + 2, 0.0);
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] -= c * poly[i];
            next[i + 2] += poly[i];
        }
        poly = next;
    }
    // A = (P (1 + z^-1) + Q (1 - z^-1)) / 2; predictor a[k] = -A[k + 1].
    std::vector<double> a(static_cast<uint32_t>(d));
    for (int32_t k = 0; k < d; ++k) {
        const auto i = static_cast<uint32_t>(k + 1);
        a[i - 1] = -0.5 * (p[i] + p[i - 1] + q[i] - q[i - 1]) * 4096.0;
    }
    return a;
}

// Predictor (Q16) with the given resonances: pairs of (centre as a fraction of
// half the sampling rate, pole radius), zero-padded to order d.
std::vector<int32_t> resonator_predictor_q16(const std::vector<std::array<double, 2>>& poles, int32_t d) {
    std::vector<double> c{1.0};
    for (const auto& [f, r] : poles) {
        std::vector<double> next(c.size() + 2, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i] += c[i];
            next[i + 1] -= 2.0 * r * std::cos(f * kPi) * c[i];
            next[i + 2] += r * r * c[i];
        }
        c = next;
    }
    std::vector<int32_t> a(static_cast<uint32_t>(d), 0);
    for (size_t k = 0; k < a.size() && k + 1 < c.size(); ++k)
        a[k] = static_cast<int32_t>(std::lround(-c[k + 1] * 65536.0));
    return a;
}

std::vector<double> to_real(const std::vector<int32_t>& a, double scale) {
    std::vector<double> r;
    for (int32_t v : a) r.push_back(v / scale);
    return r;
}

std::string show(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += std::to_string(x) + " ";
    return s;
}

// ---------------------------------------------------------------------------
// Realistic NLSF vectors: first-stage codebook vectors of the four codebooks
// and one two-stage sum.

struct NlsfCase {
    const char* name;
    std::vector<int32_t> nlsf;
};

const std::vector<NlsfCase>& realistic_nlsf_vectors() {
    // clang-format off
    static const std::vector<NlsfCase> cases = {
        {"order10_voiced", {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142}},
        {"order10_voiced_two_stages", {2607, 4358, 7632, 10428, 13213, 16452, 19672, 22714, 26195, 28948}},
        {"order10_unvoiced", {1877, 4646, 7712, 10745, 13964, 17028, 20239, 23182, 26471, 29287}},
        {"order16_voiced",
         {1170, 2278, 3658, 5374, 7666, 9113, 11298, 13304, 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201}},
        {"order16_unvoiced",
         {1309, 3060, 5071, 6996, 9028, 10938, 12934, 14891, 16933, 18854, 20792, 22764, 24753, 26659, 28626, 30501}},
    };
    // clang-format on
    return cases;
}

// Speech-like resonance sets that use the whole predictor order (d / 2 pole
// pairs spread over the band, as an analysis of real speech gives). A
// low-order resonator zero-padded to order 16 would leave the polynomials only
// a few Q16 units above the evaluation's rounding noise near 0 Hz, where the
// low roots then move by hundreds of units; such predictors are not used here.
using PoleSet = std::vector<std::array<double, 2>>;
const std::vector<PoleSet>& formant_sets(int32_t d) {
    // clang-format off
    static const std::vector<PoleSet> order10 = {
        {{0.06, 0.95}, {0.16, 0.93}, {0.30, 0.90}, {0.48, 0.85}, {0.70, 0.80}},
        {{0.09, 0.90}, {0.25, 0.94}, {0.41, 0.80}, {0.62, 0.75}, {0.83, 0.70}},
        {{0.12, 0.98}, {0.22, 0.90}, {0.36, 0.96}, {0.55, 0.90}, {0.75, 0.85}},
    };
    // clang-format on
    // clang-format off
    static const std::vector<PoleSet> order16 = {
        {{0.05, 0.93}, {0.11, 0.93}, {0.19, 0.90}, {0.28, 0.90}, {0.40, 0.85}, {0.52, 0.85}, {0.68, 0.80}, {0.85, 0.75}},
        {{0.07, 0.95}, {0.15, 0.92}, {0.24, 0.90}, {0.33, 0.88}, {0.45, 0.90}, {0.58, 0.80}, {0.72, 0.80}, {0.90, 0.70}},
        {{0.06, 0.92}, {0.10, 0.90}, {0.16, 0.95}, {0.26, 0.90}, {0.37, 0.92}, {0.50, 0.85}, {0.65, 0.85}, {0.80, 0.80}},
    };
    // clang-format on
    return d == 10 ? order10 : order16;
}

// ---------------------------------------------------------------------------
// Cosine grid.

TEST(NlsfCosineTable, EveryEntryIsAnEvenValueWithinTwoOfTwiceTheCosine) {
    int32_t off_by_two = 0;
    for (int32_t k = 0; k < NLSF_COSINE_TABLE_SIZE; ++k) {
        const int32_t v = nlsf_cosine_table[static_cast<uint32_t>(k)];
        const double exact = 8192.0 * std::cos(kPi * k / 128.0);
        EXPECT_EQ(v % 2, 0) << "k=" << k;
        EXPECT_LE(std::abs(v - exact), 2.0) << "k=" << k;
        EXPECT_EQ(v, -nlsf_cosine_table[static_cast<uint32_t>(128 - k)]) << "k=" << k;
        if (v != 2 * std::lround(4096.0 * std::cos(kPi * k / 128.0))) ++off_by_two;
    }
    // The stored grid differs from plain rounding in exactly twelve places
    // (six mirrored pairs).
    EXPECT_EQ(off_by_two, 12);
}

// ---------------------------------------------------------------------------
// NLSF -> LPC.

TEST(NlsfToLpc, MatchesProductOfSectionsOnTheSameCosineGrid) {
    for (const auto& c : realistic_nlsf_vectors()) {
        const auto d = static_cast<int32_t>(c.nlsf.size());
        std::array<int16_t, 16> a{};
        nlsf_to_lpc(a.data(), c.nlsf.data(), d);
        const auto ref = reference_lpc_on_grid(c.nlsf);
        for (int32_t k = 0; k < d; ++k) {
            EXPECT_NEAR(a[static_cast<uint32_t>(k)], ref[static_cast<uint32_t>(k)], 1.0) << c.name << " k=" << k;
        }
    }
}

TEST(NlsfToLpc, CoefficientsBeyond16BitsAreBandwidthExpandedIntoRange) {
    // NLSFs crowded into the lower half give direct-form coefficients up to
    // about 800 in Q12 terms. The limiting loop must shrink them by bandwidth
    // expansion (coefficient k scaled by c^(k+1) for one overall c), not clip
    // or wrap them, and stop once the largest fits in 16 bits.
    std::vector<int32_t> nlsf(16);
    for (uint32_t i = 0; i < 16; ++i) nlsf[i] = 300 + static_cast<int32_t>(i) * 1200;
    const auto ref = reference_lpc_on_grid(nlsf);
    ASSERT_GT(std::abs(ref[7]), 3.0e6);
    std::array<int16_t, 16> a{};
    nlsf_to_lpc(a.data(), nlsf.data(), 16);

    const double c = a[0] / ref[0];
    ASSERT_GT(c, 0.0);
    int32_t largest = 0;
    for (int32_t k = 0; k < 16; ++k) {
        const auto uk = static_cast<uint32_t>(k);
        EXPECT_NEAR(a[uk], ref[uk] * std::pow(c, k + 1), 2.0 + 0.002 * std::abs(a[uk])) << "k=" << k;
        largest = std::max(largest, std::abs(static_cast<int32_t>(a[uk])));
    }
    EXPECT_GT(largest, 29000) << "expanded further than needed";
}

// ---------------------------------------------------------------------------
// LPC -> NLSF.

TEST(LpcToNlsf, MatchesExactLineSpectralFrequenciesOfResonatorPredictors) {
    for (int32_t d : {10, 16}) {
        for (const auto& poles : formant_sets(d)) {
            auto a = resonator_predictor_q16(poles, d);
            const auto original = a;
            const auto ref = reference_lsf(to_real(a, 65536.0));
            ASSERT_EQ(ref.size(), static_cast<size_t>(d));
            std::vector<int32_t> nlsf(static_cast<uint32_t>(d));
            lpc_to_nlsf(nlsf.data(), a.data(), d);
            EXPECT_EQ(a, original) << "a well-conditioned predictor needs no expansion";
            for (int32_t k = 0; k < d; ++k) {
                const auto i = static_cast<uint32_t>(k);
                // Near 0 Hz the polynomials in 2cos(w) are flat and small next to
                // the rounding of their Q16 evaluation, so the low roots are
                // the least precise.
                EXPECT_NEAR(nlsf[i], ref[i], ref[i] < 8000 ? 160.0 : 12.0)
                    << "d=" << d << " k=" << k << " " << show(nlsf);
                if (k > 0) {
                    EXPECT_GT(nlsf[i], nlsf[i - 1]) << show(nlsf);
                }
            }
        }
    }
}

TEST(LpcToNlsf, RoundTripFromNlsfThroughQ12PredictorStaysClose) {
    double sum_abs = 0;
    int32_t count = 0;
    for (const auto& c : realistic_nlsf_vectors()) {
        const auto d = static_cast<int32_t>(c.nlsf.size());
        std::array<int16_t, 16> a_q12{};
        nlsf_to_lpc(a_q12.data(), c.nlsf.data(), d);
        std::array<int32_t, 16> a_q16{};
        for (int32_t k = 0; k < d; ++k) a_q16[static_cast<uint32_t>(k)] = a_q12[static_cast<uint32_t>(k)] * 16;
        std::array<int32_t, 16> back{};
        lpc_to_nlsf(back.data(), a_q16.data(), d);
        for (int32_t k = 0; k < d; ++k) {
            const auto i = static_cast<uint32_t>(k);
            const int32_t err = back[i] - c.nlsf[i];
            EXPECT_LE(std::abs(err), c.nlsf[i] < 3000 ? 40 : 8) << c.name << " k=" << k;
            sum_abs += std::abs(err);
            ++count;
        }
    }
    EXPECT_LT(sum_abs / count, 3.0);
}

TEST(LpcToNlsf, FlatPredictorGivesAnEvenSpreadThatConvertsBackToNearZero) {
    for (int32_t d : {10, 16}) {
        std::array<int32_t, 16> a{};
        std::array<int32_t, 16> nlsf{};
        lpc_to_nlsf(nlsf.data(), a.data(), d);
        for (int32_t k = 0; k < d; ++k) {
            EXPECT_NEAR(nlsf[static_cast<uint32_t>(k)], 32768.0 * (k + 1) / (d + 1), 12.0) << "d=" << d << " k=" << k;
        }
        std::array<int16_t, 16> back{};
        nlsf_to_lpc(back.data(), nlsf.data(), d);
        for (int32_t k = 0; k < d; ++k)
            EXPECT_LE(std::abs(back[static_cast<uint32_t>(k)]), 8) << "d=" << d << " k=" << k;
    }
}

TEST(LpcToNlsf, SumPolynomialNegativeAtZeroHertzPinsFirstFrequencyToZero) {
    // A real pole at 1.2 makes A(1) = 1 - 1.2 < 0, so P is negative at 0 Hz.
    for (int32_t d : {10, 16}) {
        std::array<int32_t, 16> a{};
        a[0] = 78643;  // 1.2 in Q16
        std::array<int32_t, 16> nlsf{};
        lpc_to_nlsf(nlsf.data(), a.data(), d);
        EXPECT_EQ(nlsf[0], 0) << "d=" << d;
        EXPECT_EQ(a[0], 78643) << "found in the first pass, without expansion";
        for (int32_t k = 1; k < d; ++k) EXPECT_GT(nlsf[static_cast<uint32_t>(k)], 0);
    }
}

TEST(LpcToNlsf, RootAtTheTopOfTheLastGridIntervalIsStoredAs32767) {
    // A(z) = 1 + z^-1: the difference polynomial has its last root exactly at
    // half the sampling rate, where the grid evaluation is exact.
    for (int32_t d : {10, 16}) {
        std::array<int32_t, 16> a{};
        a[0] = -65536;
        std::array<int32_t, 16> nlsf{};
        lpc_to_nlsf(nlsf.data(), a.data(), d);
        EXPECT_EQ(nlsf[static_cast<uint32_t>(d - 1)], 32767) << "d=" << d;
        // The other roots lie at multiples of pi/d.
        for (int32_t k = 0; k < d - 1; ++k) {
            EXPECT_NEAR(nlsf[static_cast<uint32_t>(k)], 32768.0 * (k + 1) / d, 8.0) << "d=" << d << " k=" << k;
        }
    }
}

// Coefficients of a strongly non-minimum-phase predictor whose polynomials
// keep too few roots on the unit circle even after all expansions.
std::array<int32_t, 16> hopeless_predictor() {
    std::array<int32_t, 16> a{};
    for (uint32_t i = 0; i < 16; ++i) a[i] = (i % 3 == 0) ? -(1 << 20) : (1 << 20) / 3;
    return a;
}

TEST(LpcToNlsf, GivesUpAfterThirtyExpansionsWithEquallySpacedFrequencies) {
    struct Case {
        int32_t d;
        int32_t step;
    };
    for (const Case c : {Case{16, 1927}, Case{10, 2978}}) {
        auto a = hopeless_predictor();
        auto expected_a = a;
        for (int32_t i = 1; i <= 30; ++i) bandwidth_expand_32(expected_a.data(), c.d, 65536 - (10 + i) * i);

        std::array<int32_t, 16> nlsf{};
        lpc_to_nlsf(nlsf.data(), a.data(), c.d);
        for (int32_t k = 0; k < c.d; ++k) EXPECT_EQ(nlsf[static_cast<uint32_t>(k)], c.step * (k + 1)) << "d=" << c.d;
        for (int32_t k = 0; k < c.d; ++k) {
            EXPECT_EQ(a[static_cast<uint32_t>(k)], expected_a[static_cast<uint32_t>(k)]) << "d=" << c.d << " k=" << k;
        }
    }
}

TEST(LpcToNlsf, IllConditionedPredictorIsExpandedInPlaceUntilTheSearchSucceeds) {
    // Two nearly coincident, very sharp resonances near 800 Hz (at 16 kHz):
    // the first search misses roots, a few expansions recover them.
    auto a = resonator_predictor_q16({{0.05, 0.999}, {0.0502, 0.999}, {0.3, 0.9}, {0.5, 0.8}}, 16);
    const auto original = a;
    std::array<int32_t, 16> nlsf{};
    lpc_to_nlsf(nlsf.data(), a.data(), 16);
    ASSERT_NE(a, original);

    // The result is the original expanded by the first r factors of the
    // retry schedule, for some r in 1..30 ...
    auto expanded = original;
    int32_t retries = 0;
    for (int32_t i = 1; i <= 30 && expanded != a; ++i) {
        bandwidth_expand_32(expanded.data(), 16, 65536 - (10 + i) * i);
        retries = i;
    }
    EXPECT_EQ(expanded, a);
    EXPECT_GE(retries, 1);
    EXPECT_LT(retries, 30);

    // ... and that predictor is one the search completes on directly.
    const auto settled = a;
    std::array<int32_t, 16> again{};
    lpc_to_nlsf(again.data(), a.data(), 16);
    EXPECT_EQ(a, settled);
    EXPECT_EQ(again, nlsf);
}

// ---------------------------------------------------------------------------
// Stable conversion.

TEST(NlsfToLpcStable, RealisticVectorsPassUnchanged) {
    for (const auto& c : realistic_nlsf_vectors()) {
        const auto d = static_cast<int32_t>(c.nlsf.size());
        std::array<int16_t, 16> plain{};
        std::array<int16_t, 16> stable{};
        nlsf_to_lpc(plain.data(), c.nlsf.data(), d);
        nlsf_to_lpc_stable(c.nlsf.data(), stable.data(), d);
        EXPECT_EQ(plain, stable) << c.name;
    }
}

TEST(NlsfToLpcStable, UnstableVectorsAreExpandedProgressivelyUntilStable) {
    // Pairs of near-coincident NLSFs put poles on the unit circle; the Q12
    // predictor comes out unstable and needs several expansions. The factors
    // of iterations 1, 2, 3 are 65525, 65512, 65497 (iteration 0 is a no-op).
    struct Case {
        int32_t d;
        int32_t base, gap, step;
        std::vector<int32_t> chirps;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {10, 248, 9, 6350, {65525, 65512, 65497}},
        {16, 544, 4, 3932, {65525, 65512}},
        {16, 1500, 0, 3750, {65525}},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::array<int32_t, 16> nlsf{};
        for (int32_t i = 0; i < c.d; ++i) nlsf[static_cast<uint32_t>(i)] = c.base + (i / 2) * c.step + (i % 2) * c.gap;

        std::array<int16_t, 16> expected{};
        nlsf_to_lpc(expected.data(), nlsf.data(), c.d);
        int32_t gain = 0;
        for (int32_t chirp : c.chirps) {
            EXPECT_EQ(inverse_prediction_gain(&gain, expected.data(), c.d), 1) << "expanded too little";
            bandwidth_expand(expected.data(), c.d, chirp);
        }

        std::array<int16_t, 16> a{};
        nlsf_to_lpc_stable(nlsf.data(), a.data(), c.d);
        EXPECT_EQ(a, expected) << "d=" << c.d << " base=" << c.base;
        EXPECT_EQ(inverse_prediction_gain(&gain, a.data(), c.d), 0);
        EXPECT_GT(gain, 0);
    }
}

TEST(NlsfToLpcStable, PredictorStillUnstableAfterTwentyIterationsBecomesZero) {
    // Far outside the valid domain (all frequencies crowded at the bottom, or
    // the two root sets split to opposite ends of the band): no amount of the
    // allowed expansion makes these stable.
    std::array<int32_t, 16> crowded{};
    for (uint32_t i = 0; i < 16; ++i) crowded[i] = 200 + static_cast<int32_t>(i) * 2;
    std::array<int32_t, 16> split{};
    for (uint32_t i = 0; i < 16; ++i)
        split[i] = (i % 2) != 0 ? 100 + static_cast<int32_t>(i) * 10 : 32000 - static_cast<int32_t>(i) * 10;

    struct Case {
        const std::array<int32_t, 16>* nlsf;
        int32_t d;
    };
    for (const Case c : {Case{&crowded, 16}, Case{&split, 16}, Case{&split, 10}}) {
        std::array<int16_t, 17> a{};
        a.fill(123);
        nlsf_to_lpc_stable(c.nlsf->data(), a.data(), c.d);
        for (int32_t k = 0; k < c.d; ++k) EXPECT_EQ(a[static_cast<uint32_t>(k)], 0) << "d=" << c.d << " k=" << k;
        EXPECT_EQ(a[static_cast<uint32_t>(c.d)], 123) << "writes stay within d coefficients";
    }
}

// ---------------------------------------------------------------------------
// Stability test and inverse prediction gain.

TEST(InversePredictionGain, StabilityBoundaryLiesAtReflectionMagnitude65520Over65536) {
    // The highest-order coefficient is the last reflection coefficient; in Q12
    // the boundary falls between 4095 (65520 in Q16) and 4096.
    struct Case {
        int16_t last;
        int32_t unstable;
    };
    for (const Case c : {Case{4095, 0}, Case{4096, 1}, Case{-4095, 0}, Case{-4096, 1}, Case{0, 0}}) {
        std::array<int16_t, 10> a{};
        a[9] = c.last;
        int32_t gain = -1;
        EXPECT_EQ(inverse_prediction_gain(&gain, a.data(), 10), c.unstable) << c.last;
        if (c.unstable != 0) {
            EXPECT_EQ(gain, 1 << 30) << "no factor taken before the failing coefficient";
        } else if (c.last != 0) {
            EXPECT_LT(gain, 1 << 20) << "1 - k^2 is tiny at the boundary";
        }
    }
}

TEST(InversePredictionGain, Q24InputRoundsToQ16BeforeTheBoundaryTest) {
    // 65520 * 256 + 127 rounds to 65520 (stable), + 128 to 65521 (unstable).
    struct Case {
        int32_t last;
        int32_t unstable;
    };
    for (const Case c : {Case{65520 * 256 + 127, 0}, Case{65520 * 256 + 128, 1}, Case{-65520 * 256 - 128, 0},
                         Case{-65520 * 256 - 129, 1}}) {
        std::array<int32_t, 16> a{};
        a[15] = c.last;
        int32_t gain = 0;
        EXPECT_EQ(inverse_prediction_gain_q24(&gain, a.data(), 16), c.unstable) << c.last;
    }
}

TEST(InversePredictionGain, FirstOrderHalfGivesThreeQuarters) {
    for (int32_t d : {1, 10, 16}) {
        std::array<int16_t, 16> a{};
        a[0] = 2048;  // 0.5
        int32_t gain = 0;
        EXPECT_EQ(inverse_prediction_gain(&gain, a.data(), d), 0);
        EXPECT_NEAR(gain, 0.75 * (1 << 30), 64.0) << "d=" << d;
    }
}

// Step-down recursion in double precision: product of (1 - k^2), or -1 when
// a reflection coefficient exceeds the stability limit.
double reference_inverse_gain(std::vector<double> a) {
    double gain = 1.0;
    for (auto k = static_cast<int32_t>(a.size()) - 1; k >= 0; --k) {
        const double rc = -a[static_cast<uint32_t>(k)];
        if (std::abs(rc) > 65520.0 / 65536.0) return -1.0;
        gain *= 1.0 - rc * rc;
        std::vector<double> old = a;
        for (int32_t n = 0; n < k; ++n) {
            const auto un = static_cast<uint32_t>(n);
            a[un] = (old[un] - rc * old[static_cast<uint32_t>(k - 1 - n)]) / (1.0 - rc * rc);
        }
    }
    return gain;
}

TEST(InversePredictionGain, MatchesDoubleStepDownOfTheSameWorkingPredictor) {
    // Random reflection coefficients -> direct form (step-up) -> step-down.
    // The fixed-point gain must follow a double-precision step-down of the
    // very Q16 vector it starts from, and stay near prod(1 - k^2) of the
    // reflection coefficients used.
    std::mt19937 rng(20240611);
    // Magnitudes up to 0.75. The step-down rounds its Q16 working vector to a
    // few units at every order and amplifies earlier rounding (roughly by
    // 1 / (1 - |k|) per order), so the gain of an order-16 predictor is only
    // good to tens of percent; order 10 within about ten.
    std::uniform_int_distribution<int32_t> rc_dist(-24576, 24576);
    for (int32_t trial = 0; trial < 200; ++trial) {
        const int32_t d = (trial % 2 == 0) ? 16 : 10;
        std::array<int16_t, 16> rc{};
        double from_rc = 1.0;
        for (int32_t k = 0; k < d; ++k) {
            rc[static_cast<uint32_t>(k)] = static_cast<int16_t>(rc_dist(rng));
            const double r = rc[static_cast<uint32_t>(k)] / 32768.0;
            from_rc *= 1.0 - r * r;
        }
        std::array<int32_t, 16> a_q24{};
        reflection_to_lpc(a_q24.data(), rc.data(), d);

        std::vector<double> working;
        for (int32_t k = 0; k < d; ++k)
            working.push_back((((a_q24[static_cast<uint32_t>(k)] >> 7) + 1) >> 1) / 65536.0);
        const double expected = reference_inverse_gain(working);
        ASSERT_GT(expected, 0.0) << "trial " << trial;

        int32_t gain = 0;
        ASSERT_EQ(inverse_prediction_gain_q24(&gain, a_q24.data(), d), 0) << "trial " << trial;
        EXPECT_NEAR(gain / 1073741824.0, expected, 1e-6 + (d == 10 ? 0.1 : 0.3) * expected) << "trial " << trial;
        EXPECT_NEAR(gain / 1073741824.0, from_rc, (d == 10 ? 0.1 : 0.3) * from_rc) << "trial " << trial;

        std::array<int16_t, 16> a_q12{};
        std::vector<double> working12;
        for (int32_t k = 0; k < d; ++k) {
            const auto uk = static_cast<uint32_t>(k);
            a_q12[uk] =
                static_cast<int16_t>(std::clamp((a_q24[uk] + (1 << 11)) >> 12, int32_t{-32768}, int32_t{32767}));
            working12.push_back(a_q12[uk] / 4096.0);
        }
        const double expected12 = reference_inverse_gain(working12);
        int32_t gain12 = 0;
        EXPECT_EQ(inverse_prediction_gain(&gain12, a_q12.data(), d), expected12 < 0 ? 1 : 0) << "trial " << trial;
        if (expected12 > 0) {
            EXPECT_NEAR(gain12 / 1073741824.0, expected12, 1e-6 + (d == 10 ? 0.1 : 0.3) * expected12)
                << "trial " << trial;
        }
    }
}

TEST(InversePredictionGain, ReflectionCoefficientNearOneIsUnstableAtAnyPosition) {
    for (int32_t pos = 0; pos < 16; ++pos) {
        std::array<int16_t, 16> rc{};
        // The other coefficients are kept small: the recovered coefficient
        // then stays within a few Q16 units of the one put in.
        for (int32_t k = 0; k < 16; ++k) rc[static_cast<uint32_t>(k)] = static_cast<int16_t>(k % 2 == 0 ? 3000 : -2000);
        rc[static_cast<uint32_t>(pos)] = 32767;  // 0.99997 > 65520/65536
        std::array<int32_t, 16> a_q24{};
        reflection_to_lpc(a_q24.data(), rc.data(), 16);
        int32_t gain = 0;
        EXPECT_EQ(inverse_prediction_gain_q24(&gain, a_q24.data(), 16), 1) << "pos " << pos;
    }
}

// ---------------------------------------------------------------------------
// Reflection coefficients to direct form.

TEST(ReflectionToLpc, MatchesDoubleStepUpInBothInputFormats) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> rc_dist(-30000, 30000);
    for (int32_t trial = 0; trial < 50; ++trial) {
        const int32_t d = (trial % 2 == 0) ? 16 : 10;
        std::array<int16_t, 16> rc15{};
        std::array<int32_t, 16> rc16{};
        std::vector<double> ref;
        for (int32_t k = 0; k < d; ++k) {
            const auto uk = static_cast<uint32_t>(k);
            rc15[uk] = static_cast<int16_t>(rc_dist(rng));
            rc16[uk] = rc15[uk] * 2;
            // Step-up with the codec's sign convention: a[k] = -rc[k].
            const double r = rc15[uk] / 32768.0;
            const auto old = ref;
            for (int32_t n = 0; n < k; ++n) ref[static_cast<uint32_t>(n)] += r * old[static_cast<uint32_t>(k - 1 - n)];
            ref.push_back(-r);
        }
        std::array<int32_t, 16> a15{};
        std::array<int32_t, 16> a16{};
        reflection_to_lpc(a15.data(), rc15.data(), d);
        reflection_to_lpc_q16(a16.data(), rc16.data(), d);
        for (int32_t k = 0; k < d; ++k) {
            const auto uk = static_cast<uint32_t>(k);
            EXPECT_NEAR(a15[uk] / 16777216.0, ref[uk], 2e-5) << "trial " << trial << " k=" << k;
            EXPECT_NEAR(a16[uk] / 16777216.0, ref[uk], 2e-5) << "trial " << trial << " k=" << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Bandwidth expansion.

TEST(BandwidthExpansion, ScalesCoefficientIByChirpToThePowerIPlusOne) {
    const std::array<int16_t, 16> original = {7391, -4568, 1635, -746, 325, -137, 361, -756,
                                              768,  -677,  357,  -312, 505, -335, 303, -224};
    for (int32_t chirp : {63570, 65533, 52429, 32768}) {
        auto a16 = original;
        std::array<int32_t, 16> a32{};
        for (uint32_t i = 0; i < 16; ++i) a32[i] = original[i] * 4096;  // Q24
        bandwidth_expand(a16.data(), 16, chirp);
        bandwidth_expand_32(a32.data(), 16, chirp);
        for (int32_t i = 0; i < 16; ++i) {
            const auto ui = static_cast<uint32_t>(i);
            const double expected = original[ui] * std::pow(chirp / 65536.0, i + 1);
            EXPECT_NEAR(a16[ui], expected, 1.0) << "chirp " << chirp << " i=" << i;
            // The running chirp power is kept in Q16, so it drifts by about one
            // unit per step.
            EXPECT_NEAR(a32[ui] / 4096.0, expected, 0.01 + 2e-5 * (i + 1) * std::abs(original[ui]))
                << "chirp " << chirp << " i=" << i;
        }
    }
}

TEST(BandwidthExpansion, UnitChirpLeavesThePredictorUnchanged) {
    std::array<int16_t, 10> a16 = {32767, -32768, 1, -1, 0, 12345, -12345, 2, -2, 32767};
    const auto before16 = a16;
    bandwidth_expand(a16.data(), 10, 65536);
    EXPECT_EQ(a16, before16);

    std::array<int32_t, 10> a32 = {INT32_MAX, INT32_MIN + 1, 1, -1, 0, 1 << 24, -(1 << 24), 77777, -77777, 3};
    const auto before32 = a32;
    bandwidth_expand_32(a32.data(), 10, 65536);
    EXPECT_EQ(a32, before32);
}

TEST(BandwidthExpansion, ExpansionMakesAnUnstablePredictorStable) {
    // A pole at radius 1.02 scaled by 0.97 lands at 0.989.
    auto a_q16 = resonator_predictor_q16({{0.2, 1.02}, {0.5, 0.7}}, 10);
    std::array<int16_t, 10> a{};
    for (uint32_t i = 0; i < 10; ++i) a[i] = static_cast<int16_t>(a_q16[i] >> 4);
    int32_t gain = 0;
    ASSERT_EQ(inverse_prediction_gain(&gain, a.data(), 10), 1);
    bandwidth_expand(a.data(), 10, 63570);
    EXPECT_EQ(inverse_prediction_gain(&gain, a.data(), 10), 0);
}

// ---------------------------------------------------------------------------
// Every input produces an output: arbitrary 32-bit predictors and NLSF
// vectors outside the valid domain must not overflow, index out of range or
// divide by zero (the sanitizer build turns any of these into a failure).

TEST(LpcNlsfRobustness, ArbitraryInputsGiveBoundedOutputs) {
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> any32(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> bits(0, 30);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t d = (trial % 2 == 0) ? 16 : 10;
        std::array<int32_t, 16> a{};
        for (auto& v : a) v = any32(rng) >> bits(rng);
        std::array<int32_t, 16> nlsf{};
        lpc_to_nlsf(nlsf.data(), a.data(), d);
        for (int32_t k = 0; k < d; ++k) {
            EXPECT_LE(nlsf[static_cast<uint32_t>(k)], 32767) << "seed " << seed << " trial " << trial;
        }

        std::array<int32_t, 16> wild{};
        for (auto& v : wild) v = any32(rng) >> 14;  // about -131072 .. 131071
        std::array<int16_t, 16> lpc{};
        nlsf_to_lpc_stable(wild.data(), lpc.data(), d);
        int32_t gain = 0;
        EXPECT_EQ(inverse_prediction_gain(&gain, lpc.data(), d), 0) << "seed " << seed << " trial " << trial;

        std::array<int32_t, 16> a24{};
        for (auto& v : a24) v = any32(rng);
        inverse_prediction_gain_q24(&gain, a24.data(), d);
        std::array<int16_t, 16> a16{};
        for (auto& v : a16) v = static_cast<int16_t>(any32(rng) >> 16);
        inverse_prediction_gain(&gain, a16.data(), d);
    }
}

}  // namespace
}  // namespace brindle
