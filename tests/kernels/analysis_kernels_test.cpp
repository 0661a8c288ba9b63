// The encoder's analysis kernels against their plain forms: the NLSF root
// search with its grid values and bisection in lanes against the search that
// evaluates one point at a time, on predictors of speech-like signals, on
// predictors stepped up from reflection coefficients up to the edge of
// stability (roots that crowd into one grid interval), and on predictors
// whose roots the grid misses (the retries and the fallback); and the Schur
// recursion with its chain carried in registers against the plain one, on
// correlations of speech-like signals, noise, square waves and tones; and both
// builds of the NLSF search's stage errors (SSE2, AVX2) against the term by
// term sums, with the vector table sized exactly so that a read past its
// last vector shows under the sanitizers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/schur.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "support/speech_like_signal.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

using Vector16 = std::array<int32_t, 16>;

// Both the search's result and the predictor it leaves (expanded in place
// on a retry) must match the point-by-point search.
void expect_same_search(const Vector16& a_q16, int32_t d, const std::string& what) {
    Vector16 a_ref = a_q16;
    Vector16 nlsf_ref{};
    lpc_to_nlsf_reference(nlsf_ref.data(), a_ref.data(), d);
    const auto check = [&](const char* form, auto&& search) {
        Vector16 a = a_q16;
        Vector16 nlsf{};
        search(nlsf.data(), a.data(), d);
        test::FieldDiff diff;
        diff.array("nlsf", nlsf_ref.data(), nlsf.data(), ix(d));
        diff.array("a_q16", a_ref.data(), a.data(), ix(d));
        EXPECT_EQ(diff.report(), "") << form << ", " << what << ", order " << d;
    };
    check("dispatched", lpc_to_nlsf);
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) check("wide", lpc_to_nlsf_wide);
#endif
}

// Direct form of the reflection coefficients rc (step-up), Q16.
Vector16 step_up_q16(const std::vector<double>& rc) {
    std::vector<double> a;
    for (const double k : rc) {
        std::vector<double> next(a.size() + 1);
        for (std::size_t n = 0; n < a.size(); ++n) next[n] = a[n] - k * a[a.size() - 1 - n];
        next[a.size()] = k;
        a = next;
    }
    Vector16 out{};
    // The search takes the predictor with the opposite sign convention.
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<int32_t>(std::lround(-a[i] * 65536.0));
    return out;
}

TEST(AnalysisKernels, NlsfSearchMatchesThePointByPointSearch) {
    std::mt19937 rng(1515);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int32_t d = 2; d <= 16; d += 2) {
        // Speech-like signals through Burg, as the encoder derives them.
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            test::SpeechLikeParams p;
            p.length = 320;
            p.seed = seed;
            p.pitch_period = 40 + 9 * static_cast<int32_t>(seed);
            p.noise_level = 0.02 * seed;
            const std::vector<int16_t> x = test::speech_like_signal(p);
            Vector16 a{};
            (void)burg_analysis(a.data(), x.data(), 0, 80, 4, d);
            expect_same_search(a, d, "burg, seed " + std::to_string(seed));
        }
        // Stable predictors from reflection coefficients of growing
        // magnitude; near 1 the roots pair up inside one grid interval.
        for (const double limit : {0.3, 0.9, 0.99, 0.9995}) {
            for (int32_t trial = 0; trial < 40; ++trial) {
                std::vector<double> rc(ix(d));
                for (double& k : rc) k = limit * unit(rng);
                expect_same_search(step_up_q16(rc), d, "limit " + std::to_string(limit));
            }
        }
        // All coefficients at one magnitude and sign pattern.
        for (const double k : {0.999, -0.999, 0.5}) {
            std::vector<double> rc(ix(d));
            for (std::size_t i = 0; i < rc.size(); ++i) rc[i] = i % 2 == 0 ? k : -k;
            expect_same_search(step_up_q16(rc), d, "alternating " + std::to_string(k));
        }
        // Arbitrary, mostly unstable vectors: the grid misses roots, the
        // predictor is expanded and searched again, up to the fallback.
        for (int32_t trial = 0; trial < 30; ++trial) {
            Vector16 a{};
            const int32_t scale = trial % 3 == 0 ? 1 << 20 : (trial % 3 == 1 ? 1 << 17 : 1 << 24);
            for (int32_t k = 0; k < d; ++k) {
                a[ix(k)] = static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * scale)) - scale;
            }
            expect_same_search(a, d, "random, scale " + std::to_string(scale));
        }
        expect_same_search(Vector16{}, d, "zero predictor");
    }
}

// Autocorrelation of x at lags 0..order, modulo 2^32, shifted down by `shift`.
std::array<int32_t, SCHUR_MAX_ORDER + 1> correlations(const std::vector<int16_t>& x, int32_t order, int32_t shift) {
    std::array<int32_t, SCHUR_MAX_ORDER + 1> c{};
    for (int32_t k = 0; k <= order; ++k) {
        int64_t sum = 0;
        for (std::size_t i = ix(k); i < x.size(); ++i) sum += x[i] * x[i - ix(k)];
        c[ix(k)] = static_cast<int32_t>(sum >> shift);
    }
    return c;
}

TEST(AnalysisKernels, SchurMatchesThePlainRecursion) {
    std::mt19937 rng(1516);
    const auto check = [](const std::array<int32_t, SCHUR_MAX_ORDER + 1>& c, int32_t order, const std::string& what) {
        std::array<int32_t, SCHUR_MAX_ORDER> rc_ref{};
        std::array<int32_t, SCHUR_MAX_ORDER> rc{};
        rc_ref.fill(-7);
        rc.fill(-7);
        const int32_t e_ref = schur_wide_reference(rc_ref.data(), c.data(), order);
        const int32_t e = schur_wide(rc.data(), c.data(), order);
        test::FieldDiff diff;
        diff.field("rc_q16", rc_ref, rc);
        diff.value("residual", e_ref, e);
        EXPECT_EQ(diff.report(), "") << what << ", order " << order;
    };
    for (int32_t order = 1; order <= SCHUR_MAX_ORDER; ++order) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            test::SpeechLikeParams p;
            p.length = 240;
            p.seed = seed;
            p.pitch_period = seed % 4 == 0 ? 0 : 30 + 7 * static_cast<int32_t>(seed);
            const std::vector<int16_t> x = test::speech_like_signal(p);
            // Scaled as the encoder scales them (up to 2^31) and far below.
            for (const int32_t shift : {1, 4, 12}) check(correlations(x, order, shift), order, "speech-like");
        }
        // Correlations of white noise, of full-scale square waves and of a
        // pure tone (nearly singular: the energies fall close to zero).
        for (int32_t trial = 0; trial < 24; ++trial) {
            std::vector<int16_t> x(240);
            for (std::size_t i = 0; i < x.size(); ++i) {
                const int32_t kind = trial % 3;
                if (kind == 0) x[i] = static_cast<int16_t>(rng());
                if (kind == 1) x[i] = (i / (1 + ix(trial) % 7)) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
                if (kind == 2)
                    x[i] = static_cast<int16_t>(
                        std::lround(20000.0 * std::sin(0.05 * (trial + 1) * static_cast<double>(i))));
            }
            check(correlations(x, order, 2), order, "signal " + std::to_string(trial));
        }
    }
}

TEST(AnalysisKernels, NlsfStageErrorsOfBothBuildsMatchTheTermByTermSums) {
    std::mt19937 rng(1519);
    // Values with the low halves that stress the 16-bit differences and
    // squares: both ends, their neighbours, and arbitrary ones.
    const auto value32 = [&rng]() {
        constexpr std::array<int32_t, 8> edges = {INT32_MIN, -65536, -32769, -32768, -1, 0, 32767, INT32_MAX};
        return rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<int32_t>(rng());
    };
    for (const int32_t order : {10, 16, 12}) {
        for (const auto& shape : {std::pair{1, 128}, std::pair{16, 16}, std::pair{3, 7}, std::pair{2, 1}}) {
            const int32_t n = shape.first;
            const int32_t k = shape.second;
            for (int32_t trial = 0; trial < 8; ++trial) {
                std::vector<int32_t> residuals(ix(n * order));
                std::vector<int32_t> w_q6(ix(order));
                std::vector<int16_t> vectors(ix(k * order));
                for (int32_t& v : residuals) v = value32();
                for (int32_t& v : w_q6) v = trial == 0 ? 32767 : value32();
                for (int16_t& v : vectors) v = static_cast<int16_t>(trial == 1 ? -32768 : value32());
                std::vector<int32_t> ref(ix(n * k), -1);
                nlsf_stage_errors_reference(ref.data(), residuals.data(), w_q6.data(), vectors.data(), n, k, order);
                const auto check = [&](const char* form, auto&& errors) {
                    std::vector<int32_t> out(ix(n * k), -2);
                    errors(out.data(), residuals.data(), w_q6.data(), vectors.data(), n, k, order);
                    test::FieldDiff diff;
                    diff.field("err_q20", ref, out);
                    EXPECT_EQ(diff.report(), "") << form << ", order " << order << ", n " << n << ", k " << k;
                };
                check("baseline", nlsf_stage_errors_baseline);
#if BRINDLE_WIDE_PATH
                if (wide_path_available()) check("wide", nlsf_stage_errors_wide);
#endif
            }
        }
    }
}

}  // namespace
}  // namespace brindle
