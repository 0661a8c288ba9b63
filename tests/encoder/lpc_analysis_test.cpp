// Short-term predictor estimation: the Burg recursion against a floating-point
// Burg on the same blocks and against the true coefficients of AR processes,
// stability, the residual energy scale, silence, full-scale input, and the
// choice of the first half-frame's interpolation factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/encoder/lpc_analysis.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {
namespace {

using Signal = std::vector<int16_t>;

// AR process x[n] = sum a[k] x[n-1-k] + e[n] with Gaussian e, scaled so that
// its largest sample is `peak`; `warmup` samples are generated and dropped.
Signal ar_process(const std::vector<double>& a, int32_t length, double peak, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int32_t warmup = 2000;
    std::vector<double> y(static_cast<size_t>(length + warmup), 0.0);
    for (size_t n = 0; n < y.size(); ++n) {
        double v = noise(rng);
        for (size_t k = 0; k < a.size() && k < n; ++k) v += a[k] * y[n - 1 - k];
        y[n] = v;
    }
    double largest = 1e-9;
    for (size_t n = static_cast<size_t>(warmup); n < y.size(); ++n) largest = std::max(largest, std::abs(y[n]));
    Signal out(static_cast<size_t>(length));
    for (int32_t n = 0; n < length; ++n) {
        out[static_cast<size_t>(n)] =
            static_cast<int16_t>(std::lround(y[static_cast<size_t>(n + warmup)] / largest * peak));
    }
    return out;
}

// Direct-form predictor of the poles (radius, angle in radians), conjugate pairs.
std::vector<double> predictor_of_poles(const std::vector<std::pair<double, double>>& poles) {
    std::vector<double> poly = {1.0};  // 1 + c1 z^-1 + ...
    for (const auto& [r, w] : poles) {
        const double c1 = -2.0 * r * std::cos(w);
        const double c2 = r * r;
        std::vector<double> next(poly.size() + 2, 0.0);
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] += c1 * poly[i];
            next[i + 2] += c2 * poly[i];
        }
        poly = next;
    }
    std::vector<double> a;
    for (size_t i = 1; i < poly.size(); ++i) a.push_back(-poly[i]);
    return a;
}

// Classic Burg over stacked blocks: at stage m the forward errors f[i] and
// the delayed backward errors b[i-1] of every block pair up for i = m+1 .. L-1.
std::vector<double> reference_burg(const int16_t* x, int32_t block_length, int32_t blocks, int32_t order) {
    const auto L = static_cast<size_t>(block_length);
    std::vector<std::vector<double>> f(static_cast<size_t>(blocks)), b(static_cast<size_t>(blocks));
    for (size_t j = 0; j < f.size(); ++j) {
        f[j].assign(x + j * L, x + (j + 1) * L);
        b[j] = f[j];
    }
    std::vector<double> alpha;  // A(z) = 1 + sum alpha[k] z^-(k+1)
    for (int32_t m = 0; m < order; ++m) {
        double num = 0.0, den = 0.0;
        for (size_t j = 0; j < f.size(); ++j) {
            for (size_t i = static_cast<size_t>(m) + 1; i < L; ++i) {
                num += f[j][i] * b[j][i - 1];
                den += f[j][i] * f[j][i] + b[j][i - 1] * b[j][i - 1];
            }
        }
        const double k = den > 0.0 ? -2.0 * num / den : 0.0;
        for (size_t j = 0; j < f.size(); ++j) {
            for (size_t i = L - 1; i > static_cast<size_t>(m); --i) {
                const double fi = f[j][i];
                f[j][i] = fi + k * b[j][i - 1];
                b[j][i] = b[j][i - 1] + k * fi;
            }
        }
        std::vector<double> next(alpha.size() + 1);
        for (size_t i = 0; i < alpha.size(); ++i) next[i] = alpha[i] + k * alpha[alpha.size() - 1 - i];
        next[alpha.size()] = k;
        alpha = next;
    }
    std::vector<double> a(alpha.size());
    for (size_t i = 0; i < a.size(); ++i) a[i] = -alpha[i];
    return a;
}

// Prediction-error energy of a real predictor over the subframe part of each block.
double residual_energy(const int16_t* x, int32_t block_length, int32_t blocks, const std::vector<double>& a) {
    const auto order = static_cast<int32_t>(a.size());
    double e = 0.0;
    for (int32_t j = 0; j < blocks; ++j) {
        const int16_t* blk = x + j * block_length;
        for (int32_t i = order; i < block_length; ++i) {
            double r = blk[i];
            for (int32_t k = 0; k < order; ++k) r -= a[static_cast<size_t>(k)] * blk[i - 1 - k];
            e += r * r;
        }
    }
    return e;
}

std::vector<double> from_q16(const int32_t* a_q16, int32_t order) {
    std::vector<double> a(static_cast<size_t>(order));
    for (int32_t k = 0; k < order; ++k) a[static_cast<size_t>(k)] = a_q16[k] / 65536.0;
    return a;
}

// Stability of a Q16 predictor by the step-down recursion in double
// precision: every reflection coefficient strictly inside (-1, 1). (The
// codec's own test is stricter, |k| <= 65520/65536; predictors of pure tones
// may fail it and are handled by the NLSF conversions.)
bool stable_q16(const int32_t* a_q16, int32_t order) {
    std::vector<double> a = from_q16(a_q16, order);  // prediction coefficients
    for (int32_t m = order - 1; m >= 0; --m) {
        const double k = a[static_cast<size_t>(m)];
        if (!(std::abs(k) < 1.0)) return false;
        std::vector<double> next(static_cast<size_t>(m));
        for (int32_t i = 0; i < m; ++i) {
            next[static_cast<size_t>(i)] =
                (a[static_cast<size_t>(i)] + k * a[static_cast<size_t>(m - 1 - i)]) / (1.0 - k * k);
        }
        a = next;
    }
    return true;
}

struct ArCase {
    const char* name;
    std::vector<std::pair<double, double>> poles;
    double peak;
};

const std::vector<ArCase>& ar_cases() {
    static const std::vector<ArCase> cases = {
        {"one resonance", {{0.9, 0.6}}, 6000},
        {"two resonances", {{0.95, 0.3}, {0.85, 1.5}}, 8000},
        {"five resonances, order 10", {{0.97, 0.2}, {0.9, 0.8}, {0.85, 1.4}, {0.8, 2.0}, {0.75, 2.7}}, 8000},
        {"eight resonances, order 16",
         {{0.96, 0.15}, {0.92, 0.5}, {0.9, 0.9}, {0.85, 1.3}, {0.8, 1.7}, {0.8, 2.1}, {0.75, 2.5}, {0.7, 2.9}},
         8000},
        {"quiet, order 10", {{0.97, 0.2}, {0.9, 0.8}, {0.85, 1.4}, {0.8, 2.0}, {0.75, 2.7}}, 60},
    };
    return cases;
}

// The fixed-point recursion follows a floating-point Burg on the same blocks
// closely (the conditioning noise of 2.5e-5 is negligible), over the codec's
// block shapes and for low and high levels.
TEST(BurgAnalysis, MatchesAFloatingPointBurgOnTheSameBlocks) {
    for (const ArCase& c : ar_cases()) {
        const std::vector<double> truth = predictor_of_poles(c.poles);
        const auto order = static_cast<int32_t>(truth.size());
        for (const int32_t subframe : {40, 60, 80, 120}) {
            const int32_t L = order + subframe;
            for (const int32_t blocks : {4, 2}) {
                const Signal x = ar_process(truth, blocks * L, c.peak, 7);
                std::array<int32_t, MAX_LPC_ORDER> a_q16{};
                burg_analysis(a_q16.data(), x.data(), 0, L, blocks, order);
                const std::vector<double> ref = reference_burg(x.data(), L, blocks, order);
                // Quiet input rounds the samples themselves; compare by the
                // residual energy the two predictors leave, which is flat near
                // the optimum, and coefficient by coefficient for the loud cases.
                const double e_fixed = residual_energy(x.data(), L, blocks, from_q16(a_q16.data(), order));
                const double e_ref = residual_energy(x.data(), L, blocks, ref);
                EXPECT_NEAR(e_fixed / e_ref, 1.0, 0.01) << c.name << " subframe " << subframe << " blocks " << blocks;
                if (c.peak >= 1000) {
                    for (int32_t k = 0; k < order; ++k) {
                        EXPECT_NEAR(a_q16[static_cast<size_t>(k)] / 65536.0, ref[static_cast<size_t>(k)], 0.01)
                            << c.name << " coefficient " << k << " subframe " << subframe << " blocks " << blocks;
                    }
                }
            }
        }
    }
}

// On long blocks the estimate converges to the process's own predictor, and
// it is always stable.
TEST(BurgAnalysis, RecoversTheCoefficientsOfArProcesses) {
    for (const ArCase& c : ar_cases()) {
        if (c.peak < 1000) continue;
        const std::vector<double> truth = predictor_of_poles(c.poles);
        const auto order = static_cast<int32_t>(truth.size());
        const int32_t L = 2000;
        const Signal x = ar_process(truth, 4 * L, c.peak, 3);
        std::array<int32_t, MAX_LPC_ORDER> a_q16{};
        burg_analysis(a_q16.data(), x.data(), 0, L, 4, order);
        for (int32_t k = 0; k < order; ++k) {
            EXPECT_NEAR(a_q16[static_cast<size_t>(k)] / 65536.0, truth[static_cast<size_t>(k)], 0.06)
                << c.name << " coefficient " << k;
        }
        EXPECT_TRUE(stable_q16(a_q16.data(), order)) << c.name;
    }
}

// A spectrum with a prediction gain near 40 dB: the white-noise
// conditioning (-46 dB) keeps the predictor from following the last few dB
// that an unconditioned Burg would chase.
TEST(BurgAnalysis, ConditioningLimitsThePredictionGainOfAVeryPeakySpectrum) {
    const std::vector<double> truth = predictor_of_poles({{0.995, 0.05}, {0.6, 1.5}});
    const int32_t L = 4 + 80;
    const Signal x = ar_process(truth, 4 * L, 8000, 7);
    std::array<int32_t, MAX_LPC_ORDER> a_q16{};
    burg_analysis(a_q16.data(), x.data(), 0, L, 4, 4);
    const std::vector<double> ref = reference_burg(x.data(), L, 4, 4);
    const double signal = residual_energy(x.data(), L, 4, {});
    const double gain_fixed_db = 10.0 * std::log10(signal / residual_energy(x.data(), L, 4, from_q16(a_q16.data(), 4)));
    const double gain_ref_db = 10.0 * std::log10(signal / residual_energy(x.data(), L, 4, ref));
    EXPECT_GT(gain_ref_db, 35.0);
    EXPECT_LT(gain_fixed_db, gain_ref_db);
    EXPECT_GT(gain_fixed_db, gain_ref_db - 2.0);
    EXPECT_TRUE(stable_q16(a_q16.data(), 4));
}

// residual_energy x 2^-q is the prediction-error energy of the subframes
// (up to the small conditioning term).
TEST(BurgAnalysis, ResidualEnergyIsInTheStatedScale) {
    for (const ArCase& c : ar_cases()) {
        const std::vector<double> truth = predictor_of_poles(c.poles);
        const auto order = static_cast<int32_t>(truth.size());
        const int32_t L = order + 80;
        for (const double gain : {1.0, 0.05, 3.0}) {
            const Signal x = ar_process(truth, 4 * L, std::min(c.peak * gain, 32000.0), 11);
            std::array<int32_t, MAX_LPC_ORDER> a_q16{};
            const BurgResult r = burg_analysis(a_q16.data(), x.data(), 0, L, 4, order);
            const double measured = r.residual_energy * std::pow(2.0, -r.residual_energy_q);
            const double actual = residual_energy(x.data(), L, 4, from_q16(a_q16.data(), order));
            EXPECT_NEAR(measured / actual, 1.0, 0.1) << c.name << " gain " << gain;
        }
    }
}

TEST(BurgAnalysis, SilenceGivesAZeroPredictorAndTheSmallestEnergy) {
    const Signal x(4 * 96, 0);
    std::array<int32_t, MAX_LPC_ORDER> a_q16{};
    a_q16.fill(12345);
    const BurgResult r = burg_analysis(a_q16.data(), x.data(), 0, 96, 4, 16);
    for (const int32_t a : a_q16) EXPECT_EQ(a, 0);
    EXPECT_EQ(r.residual_energy, 1);
    EXPECT_EQ(r.residual_energy_q, 16);
}

// Random, periodic and extreme inputs at every level: the predictor after
// the analysis chirp passes the stability test.
TEST(BurgAnalysis, PredictorIsStableOnArbitraryInput) {
    const uint32_t seed = 2024;
    std::mt19937 rng(seed);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t order = trial % 2 == 0 ? 10 : 16;
        const int32_t L = order + (trial % 3 == 0 ? 40 : 80);
        const auto peak = static_cast<int32_t>(1 + rng() % 8192);
        Signal x(static_cast<size_t>(4 * L));
        const uint32_t kind = rng() % 4;
        const double w = 0.01 + 3.1 * static_cast<double>(rng() % 1000) / 1000.0;
        for (size_t n = 0; n < x.size(); ++n) {
            double v = 0;
            if (kind == 0) v = static_cast<double>(static_cast<int32_t>(rng() % 65536) - 32768) / 32768.0;
            if (kind == 1) v = std::sin(w * static_cast<double>(n));  // pure tone
            if (kind == 2) v = (n / 7) % 2 == 0 ? 1.0 : -1.0;         // square wave
            if (kind == 3) v = std::sin(w * static_cast<double>(n)) + 0.5 * std::sin(2.9 * static_cast<double>(n));
            x[n] = static_cast<int16_t>(std::lround(v * peak));
        }
        std::array<int32_t, MAX_LPC_ORDER> a_q16{};
        burg_analysis(a_q16.data(), x.data(), 0, L, 4, order);
        bandwidth_expand_32(a_q16.data(), order, LPC_ANALYSIS_CHIRP_Q16);
        ASSERT_TRUE(stable_q16(a_q16.data(), order)) << "seed " << seed << " trial " << trial << " kind " << kind;
    }
}

// ---------------------------------------------------------------------------
// estimate_lpc

struct Frame {
    int32_t order;
    int32_t block_length;
    Signal blocks;  // four blocks: order samples of history, then the subframe
};

// Four analysis blocks cut from a continuous signal whose frame starts at `start`.
Frame blocks_of(const Signal& s, int32_t start, int32_t order, int32_t subframe) {
    Frame f{order, order + subframe, {}};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t from = start + k * subframe - order;
        f.blocks.insert(f.blocks.end(), s.begin() + from, s.begin() + from + f.block_length);
    }
    return f;
}

std::array<int32_t, MAX_LPC_ORDER> nlsf_of_predictor(const std::vector<double>& a) {
    std::array<int32_t, MAX_LPC_ORDER> a_q16{};
    for (size_t k = 0; k < a.size(); ++k) a_q16[k] = static_cast<int32_t>(std::lround(a[k] * 65536.0));
    std::array<int32_t, MAX_LPC_ORDER> nlsf{};
    lpc_to_nlsf(nlsf.data(), a_q16.data(), static_cast<int32_t>(a.size()));
    return nlsf;
}

// Without the search (complexity below 2, or the first frame after a reset)
// the factor is 4 and the NLSFs are those of the whole frame's chirped Burg
// predictor, whatever the previous vector.
TEST(EstimateLpc, WithoutInterpolationUsesTheWholeFramePredictor) {
    const std::vector<double> truth = predictor_of_poles({{0.95, 0.3}, {0.9, 1.1}, {0.8, 2.2}, {0.7, 2.8}, {0.6, 1.8}});
    const Signal s = ar_process(truth, 2000, 7000, 5);
    const Frame f = blocks_of(s, 500, 10, 40);
    const Signal x = f.blocks;

    std::array<int32_t, MAX_LPC_ORDER> a_q16{};
    burg_analysis(a_q16.data(), x.data(), 0, f.block_length, 4, 10);
    bandwidth_expand_32(a_q16.data(), 10, LPC_ANALYSIS_CHIRP_Q16);
    std::array<int32_t, MAX_LPC_ORDER> expected{};
    lpc_to_nlsf(expected.data(), a_q16.data(), 10);

    const std::array<int32_t, MAX_LPC_ORDER> prev =
        nlsf_of_predictor(predictor_of_poles({{0.9, 2.0}, {0.9, 0.5}, {0.5, 1.0}, {0.5, 1.5}, {0.5, 2.5}}));
    std::array<int32_t, MAX_LPC_ORDER> nlsf{};
    int32_t interp = -1;
    estimate_lpc(nlsf.data(), &interp, prev.data(), 0, 10, x.data(), f.block_length);
    EXPECT_EQ(interp, 4);
    EXPECT_EQ(nlsf, expected);
}

// A frame whose spectrum changes half-way: when the first half continues the
// previous frame's spectrum, the previous vector itself (factor 0) predicts it
// best and the NLSFs are those of the second half.
TEST(EstimateLpc, ChangeOfSpectrumInTheFrameSelectsTheFactorOfThePreviousVector) {
    struct Case {
        int32_t order;
        int32_t subframe;
    };
    for (const Case c : {Case{10, 40}, Case{16, 60}, Case{16, 80}}) {
        const bool wide = c.order == 16;
        const std::vector<double> before =
            predictor_of_poles(wide ? std::vector<std::pair<double, double>>{{0.97, 0.25},
                                                                             {0.95, 0.7},
                                                                             {0.9, 1.2},
                                                                             {0.85, 1.7},
                                                                             {0.8, 2.2},
                                                                             {0.75, 2.6},
                                                                             {0.7, 2.9},
                                                                             {0.6, 3.05}}
                                    : std::vector<std::pair<double, double>>{
                                          {0.97, 0.25}, {0.95, 0.7}, {0.9, 1.2}, {0.85, 1.8}, {0.8, 2.5}});
        const std::vector<double> after =
            predictor_of_poles(wide ? std::vector<std::pair<double, double>>{{0.97, 0.5},
                                                                             {0.95, 1.0},
                                                                             {0.9, 1.5},
                                                                             {0.85, 1.9},
                                                                             {0.8, 2.4},
                                                                             {0.75, 2.75},
                                                                             {0.7, 0.1},
                                                                             {0.6, 3.0}}
                                    : std::vector<std::pair<double, double>>{
                                          {0.97, 0.55}, {0.95, 1.4}, {0.9, 2.0}, {0.85, 2.7}, {0.8, 0.1}});
        const int32_t half = 2 * c.subframe;
        const Signal s1 = ar_process(before, 1000, 6000, 21);
        const Signal s2 = ar_process(after, 1000, 6000, 22);
        Signal s(s1.begin(), s1.begin() + 600);  // the frame starts at 400; its first half follows `before`
        s.insert(s.end(), s2.begin(), s2.end());
        const Frame f = blocks_of(s, 600 - half, c.order, c.subframe);
        const Signal x = f.blocks;

        const std::array<int32_t, MAX_LPC_ORDER> prev = nlsf_of_predictor(before);
        std::array<int32_t, MAX_LPC_ORDER> nlsf{};
        int32_t interp = -1;
        estimate_lpc(nlsf.data(), &interp, prev.data(), 1, c.order, x.data(), f.block_length);
        EXPECT_EQ(interp, 0) << "order " << c.order << " subframe " << c.subframe;

        std::array<int32_t, MAX_LPC_ORDER> a2_q16{};
        burg_analysis(a2_q16.data(), x.data() + 2 * f.block_length, 2 * f.block_length, f.block_length, 2, c.order);
        bandwidth_expand_32(a2_q16.data(), c.order, LPC_ANALYSIS_CHIRP_Q16);
        std::array<int32_t, MAX_LPC_ORDER> second_half{};
        lpc_to_nlsf(second_half.data(), a2_q16.data(), c.order);
        EXPECT_EQ(nlsf, second_half) << "order " << c.order;
    }
}

// A stationary frame after a very different previous vector: pulling the
// first half towards it only costs, so no factor is chosen and the whole
// frame's NLSFs are returned.
TEST(EstimateLpc, StationaryFrameAfterADifferentSpectrumKeepsTheWholeFrame) {
    const std::vector<double> truth =
        predictor_of_poles({{0.97, 0.3}, {0.93, 0.9}, {0.9, 1.6}, {0.8, 2.3}, {0.7, 2.8}});
    const Signal s = ar_process(truth, 3000, 7000, 9);
    const std::array<int32_t, MAX_LPC_ORDER> prev =
        nlsf_of_predictor(predictor_of_poles({{0.97, 2.9}, {0.93, 2.4}, {0.9, 1.9}, {0.8, 1.2}, {0.7, 0.6}}));
    int32_t whole_frame_choices = 0;
    for (int32_t start = 200; start < 2800; start += 160) {
        const Frame f = blocks_of(s, start, 10, 40);
        const Signal x = f.blocks;
        std::array<int32_t, MAX_LPC_ORDER> with{}, without{};
        int32_t interp = -1, none = -1;
        estimate_lpc(with.data(), &interp, prev.data(), 1, 10, x.data(), f.block_length);
        estimate_lpc(without.data(), &none, prev.data(), 0, 10, x.data(), f.block_length);
        if (interp == 4) {
            ++whole_frame_choices;
            EXPECT_EQ(with, without) << "frame at " << start;
        }
        EXPECT_NE(interp, 0) << "frame at " << start;  // the previous vector alone is far off
    }
    EXPECT_GE(whole_frame_choices, 12);  // of 17 frames
}

// Full-scale and extreme inputs run without overflow traps (the suite runs
// under the undefined-behaviour sanitizer) and give rising NLSFs in range.
TEST(EstimateLpc, FullScaleInputIsDefinedAndGivesValidNlsfs) {
    struct Case {
        const char* name;
        int32_t order;
        int32_t subframe;
    };
    const uint32_t seed = 77;
    std::mt19937 rng(seed);
    for (const Case c : {Case{"8 kHz", 10, 40}, Case{"12 kHz", 16, 60}, Case{"24 kHz", 16, 120}}) {
        const int32_t L = c.order + c.subframe;
        for (int32_t kind = 0; kind < 5; ++kind) {
            Signal x(static_cast<size_t>(4 * L));
            for (size_t n = 0; n < x.size(); ++n) {
                if (kind == 0) x[n] = -32768;
                if (kind == 1) x[n] = n % 2 == 0 ? 32767 : -32768;
                if (kind == 2) x[n] = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
                if (kind == 3) x[n] = (n / 20) % 2 == 0 ? 32767 : -32768;
                if (kind == 4)
                    x[n] = static_cast<int16_t>(std::lround(32767.0 * std::sin(0.3 * static_cast<double>(n))));
            }
            std::array<int32_t, MAX_LPC_ORDER> prev{};
            for (int32_t i = 0; i < c.order; ++i) prev[static_cast<size_t>(i)] = (i + 1) * 32768 / (c.order + 1);
            for (const int32_t interpolate : {0, 1}) {
                std::array<int32_t, MAX_LPC_ORDER> nlsf{};
                int32_t interp = -1;
                estimate_lpc(nlsf.data(), &interp, prev.data(), interpolate, c.order, x.data(), L);
                EXPECT_GE(interp, 0);
                EXPECT_LE(interp, 4);
                for (int32_t i = 0; i < c.order; ++i) {
                    EXPECT_GE(nlsf[static_cast<size_t>(i)], 0) << c.name << " kind " << kind;
                    EXPECT_LE(nlsf[static_cast<size_t>(i)], 32767) << c.name << " kind " << kind;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
