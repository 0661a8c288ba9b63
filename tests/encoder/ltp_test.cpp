/*
 * Checks the encoder's long-term prediction and the predictor step around it, mostly by
 * recomputing each fixed-point result in double precision or with an independent search and
 * comparing the two. The tests run bottom up: correlations, the five-tap solver, residual energy,
 * codebook search, tap scaling and gain normalisation, then a whole frame through
 * estimate_predictors. Signals come from seeded generators, so a failing trial can be repeated.
 * The frame tests share a fixture that holds encoder state and frame control; they load a signal,
 * set type and lags, run the step, and then rebuild the prepared signal from the outputs, so the
 * rebuild has to come after the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/ltp_analysis.h"
#include "codec/encoder/ltp_quantizer.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"
#include "codec/tables/ltp_search_tables.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace brindle {
namespace {

// The encoder's predictor step on a whole encoder state, as the frame
// pipeline calls it: the current frame sits one frame into the analysis buffer.
void run_predictor_step(EncoderState& state, EncoderFrameControl& ctrl, const int16_t* pitch_residual) {
    const int16_t* frame = state.frames.analysis_buffer.data() + state.config.frame_length;
    // The predictor state is handed over separately because the step updates it: the previous
    // NLSFs and the LTP gain history change here and carry over to the next frame.
    estimate_predictors(predictor_input(state, frame, pitch_residual), state.predictor_state, ctrl);
}

// Row-major index into a flattened 5 x 5 matrix. The diagonal entry of the centre tap is at(2, 2)
// = 2 * 5 + 2 = 12, which some tests write directly as [12].
constexpr size_t at(int32_t i, int32_t j) { return static_cast<size_t>(i * LTP_TAPS + j); }
// Turns a signed index into an unsigned one without a conversion warning. A negative argument
// would become a huge index, so callers must keep offsets such as n - lag at 0 or above.
constexpr size_t ix(int32_t i) { return static_cast<size_t>(i); }

// Fixed-size and zero-initialised: samples past the generated length stay 0, and a generator must
// not be asked for more than ENCODER_ANALYSIS_BUFFER_LENGTH samples.
struct Signal {
    std::array<int16_t, ENCODER_ANALYSIS_BUFFER_LENGTH> s{};
};

// A long-term periodic signal: white noise through 1 / (1 - a z^-lag),
// scaled to the given peak.
Signal periodic_signal(int32_t length, int32_t lag, double a, int32_t peak, uint32_t seed) {
    // A fixed seed makes the signal reproducible within one standard library; the tolerances in
    // the tests leave room for the noise of each particular draw.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> y(static_cast<size_t>(length));
    for (int32_t n = 0; n < length; ++n) {
        double v = noise(rng);
        // The first `lag` samples have no past to feed back and are plain noise, so the
        // periodicity builds up from one period to the next. With a = 0 the whole signal is white
        // noise.
        if (n >= lag) v += a * y[ix(n - lag)];
        y[ix(n)] = v;
    }
    // Starting above zero keeps the division below defined even if all samples were 0.
    double largest = 1e-9;
    for (double v : y) largest = std::max(largest, std::abs(v));
    Signal out;
    // The largest magnitude maps to exactly `peak`, so a peak of up to 32767 fits in 16 bits
    // without clipping.
    for (int32_t n = 0; n < length; ++n) out.s[ix(n)] = static_cast<int16_t>(std::lround(y[ix(n)] / largest * peak));
    return out;
}

// Energies of the target and of its LTP residual with the given taps, summed
// over the four subframes, computed directly.
struct DirectEnergies {
    // Both sums run over one subframe: the plain energy of the target, and what is left after
    // subtracting the five-tap prediction.
    std::array<double, 4> target{};
    std::array<double, 4> residual{};
};
// Tap j reads the sample at i - lag + 2 - j, so tap 2 sits exactly at the lag and taps 0 and 4 two
// samples to either side. Taps are Q14, 16384 being 1.0. The earliest read is lag + 2 samples
// before the frame, so frame_length must be at least that: lag 144 at 8 kHz reaches back 146 of
// the 160 samples available.
DirectEnergies direct_ltp_energies(const int16_t* res, const LtpFrameTaps& taps, const SubframeValues& lags, int32_t L,
                                   int32_t frame_length) {
    DirectEnergies d;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const int16_t* t = res + frame_length + k * L;
        for (int32_t i = 0; i < L; ++i) {
            double pred = 0;
            for (int32_t j = 0; j < LTP_TAPS; ++j) pred += taps[ix(k)][ix(j)] / 16384.0 * t[i - lags[ix(k)] + 2 - j];
            d.target[ix(k)] += static_cast<double>(t[i]) * t[i];
            d.residual[ix(k)] += (t[i] - pred) * (t[i] - pred);
        }
    }
    return d;
}

// Runs estimate_ltp on signals whose true predictor is known: one tap of value a at the lag. Short
// and long lags are paired with each rate so that the window into the past is tried near both of
// its ends.
TEST(LtpAnalysis, PeriodicSignalsGiveTapsThatRemoveThePeriodicity) {
    struct Case {
        int32_t rate_khz, lag;
        double a;
    };
    const Case cases[] = {
        {8, 37, 0.9},  {8, 144, 0.6},  {12, 16, 0.8}, {12, 200, 0.9},
        {16, 77, 0.7}, {16, 288, 0.9}, {24, 48, 0.5}, {24, 431, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate_khz) + " kHz, lag " + std::to_string(c.lag) + ", a " + std::to_string(c.a));
        // Frames last 20 ms and subframes 5 ms, so 16 kHz gives F = 320 and L = 80. The signal
        // covers two frames: the first is history for the lagged reads, the second is analysed.
        const int32_t F = 20 * c.rate_khz;
        const int32_t L = 5 * c.rate_khz;
        const Signal x = periodic_signal(2 * F, c.lag, c.a, 1500, static_cast<uint32_t>(c.lag));
        const SubframeValues lags = {c.lag, c.lag, c.lag, c.lag};
        LtpFrameTaps taps{};
        LtpFrameMatrices w{};
        SubframeValues rshifts{};
        int32_t gain_q7 = 0;
        // The four equal weights of 2047 are what normalize_subframe_gains returns for equal
        // gains, so no subframe counts more than another here.
        estimate_ltp(taps, w, gain_q7, x.s.data(), lags, {2047, 2047, 2047, 2047}, L, F, rshifts);

        // The energies are measured with the unquantized taps, straight from the samples, and so
        // do not depend on any scaling inside estimate_ltp.
        const DirectEnergies d = direct_ltp_energies(x.s.data(), taps, lags, L, F);
        double target = 0, residual = 0, centre = 0;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            EXPECT_LT(d.residual[ix(k)], d.target[ix(k)]) << "subframe " << k;
            target += d.target[ix(k)];
            residual += d.residual[ix(k)];
            // Accumulates the mean of the centre tap over the four subframes: Q14 to real by
            // 16384, then a quarter each.
            centre += taps[ix(k)][2] / 16384.0 / 4;
        }
        // The tap at the lag carries the periodicity (each subframe's
        // estimate is noisy; their mean is close).
        EXPECT_NEAR(centre, c.a, 0.2);
        const double direct_db = 10 * std::log10(target / residual);
        EXPECT_GT(gain_q7, 0);
        // The coding gain is in dB with 7 fractional bits, so 128 is 1 dB and a gain of 10 dB
        // reads 1280. The margin of 1.5 dB covers the regularisation and the rounding of the
        // fixed-point estimate.
        EXPECT_NEAR(gain_q7 / 128.0, direct_db, 1.5);
    }
}

TEST(LtpAnalysis, LoudResidualsKeepTheirSearchWeights) {
    // A loud pitch residual has a large residual energy, which makes the
    // search weight factor smaller than one Q26 unit. The weights must still
    // carry the distortion measure, so that the search picks a row that
    // matches the taps instead of the cheapest row.
    for (const int32_t peak : {1500, 8000, 20000, 32767}) {
        SCOPED_TRACE(peak);
        constexpr int32_t F = 320;
        constexpr int32_t L = 80;
        const Signal x = periodic_signal(2 * F, 77, 0.9, peak, 77);
        const SubframeValues lags = {77, 77, 77, 77};
        LtpFrameTaps taps{};
        LtpFrameMatrices w{};
        SubframeValues rshifts{};
        int32_t gain_q7 = 0;
        estimate_ltp(taps, w, gain_q7, x.s.data(), lags, {2047, 2047, 2047, 2047}, L, F, rshifts);
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            // Entry 12 is the centre tap's own weight. If it rounded to zero, errors in that tap
            // would cost nothing in the search and the rate alone would choose the row.
            EXPECT_GT(w[ix(k)][12], 0) << "subframe " << k;
            EXPECT_GT(taps[ix(k)][2], 0.6 * 16384) << "subframe " << k;
        }
        SubframeValues indices{};
        int32_t periodicity = 0;
        // The taps are replaced in place by codebook rows, so the unquantized checks above have to
        // come first. The last argument, 0, asks for the full search over the classes.
        quantize_ltp_taps(taps, indices, periodicity, w, 8, 0);
        double centre = 0;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) centre += taps[ix(k)][2] / 16384.0 / 4;
        // A true coefficient of 0.9 should still give a mean quantized centre tap above 0.5.
        // Choosing rows by rate alone would lose that.
        EXPECT_GT(centre, 0.5) << "periodicity " << periodicity;
    }
}

TEST(LtpAnalysis, NoiseHasNoCodingGain) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        // With a = 0 the lag has no effect and there is nothing to predict. Five fitted taps still
        // catch some chance correlation in 40 samples, hence a bound of 2 dB instead of zero.
        const Signal x = periodic_signal(320, 50, 0.0, 1500, seed);
        LtpFrameTaps taps{};
        LtpFrameMatrices w{};
        SubframeValues rshifts{};
        int32_t gain_q7 = 0;
        estimate_ltp(taps, w, gain_q7, x.s.data(), {50, 60, 70, 80}, {2047, 2047, 2047, 2047}, 40, 160, rshifts);
        EXPECT_LT(std::abs(gain_q7), 2 * 128) << "seed " << seed;
    }
}

// Column i of the regression matrix is the window of L samples that starts at x[4 - i], so five
// columns need L + 4 samples. The fixed-point sums are compared with exact ones after applying the
// shift the codec reports.
TEST(LtpCorrelation, MatrixAndVectorMatchDirectSumsInTheReturnedScale) {
    struct Case {
        std::string name;
        int32_t amplitude, rshifts_in;
    };
    const Case cases[] = {
        {"quiet", 300, 0}, {"loud", 20000, 0}, {"caller scale wins", 300, 6}, {"full scale", 32767, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int32_t L = 80;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int32_t> sample(-c.amplitude, c.amplitude);
        std::array<int16_t, L + 4> x{};
        std::array<int16_t, L> t{};
        for (auto& v : x) v = static_cast<int16_t>(sample(rng));
        for (auto& v : t) v = static_cast<int16_t>(sample(rng));
        // The worst case for the energy: 80 samples of -32768 sum to 80 * 2^30. Bringing that
        // below 2^30, as the head-room check requires, takes a right shift of at least 7, since 80
        // / 64 is still above 1.
        if (c.amplitude == 32767) x.fill(-32768);

        LtpMatrix xx{};
        int32_t rshifts = c.rshifts_in;
        // rshifts goes in as the caller's minimum and comes back as the scale really used. The
        // matrix must therefore be built before the vector, which has to share its scale for the
        // two to form one system of equations.
        correlation_matrix(x.data(), 0, L, xx, rshifts);
        LtpVector xt{};
        correlation_vector(x.data(), t.data(), L, xt, rshifts);
        EXPECT_GE(rshifts, c.rshifts_in);
        // At least two leading zeros mean that the entry is non-negative and below 2^30.
        EXPECT_GE(clz32(xx[0]), 2) << "two bits of head room in the column energy";

        const double scale = std::ldexp(1.0, -rshifts);
        for (int32_t i = 0; i < LTP_TAPS; ++i) {
            double vt = 0;
            for (int32_t n = 0; n < L; ++n) vt += static_cast<double>(x[ix(4 - i + n)]) * t[ix(n)];
            // Allows about one unit of rounding for each of the L products; the matrix entries
            // below get twice that.
            EXPECT_NEAR(xt[ix(i)], vt * scale, L) << "xt " << i;
            for (int32_t j = 0; j < LTP_TAPS; ++j) {
                double v = 0;
                for (int32_t n = 0; n < L; ++n) v += static_cast<double>(x[ix(4 - i + n)]) * x[ix(4 - j + n)];
                EXPECT_NEAR(xx[at(i, j)], v * scale, 2 * L) << "xx " << i << "," << j;
                // Symmetry is checked exactly, not within a tolerance, because users of the matrix
                // may read just one triangle and count it twice, as row_cost does.
                EXPECT_EQ(xx[at(i, j)], xx[at(j, i)]);
            }
        }
    }
}

TEST(LtpLeastSquares, SolvesWellConditionedSystems) {
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> m_entry(-3000, 3000);
    std::uniform_real_distribution<double> x_entry(-1.5, 1.5);
    for (int32_t trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        double m[8][5];
        for (auto& row : m)
            for (double& v : row) v = m_entry(rng);
        double a[5][5];
        LtpMatrix am{};
        for (int32_t i = 0; i < 5; ++i) {
            for (int32_t j = 0; j < 5; ++j) {
                // The sum of outer products alone is only positive semidefinite. Adding 4e6 to the
                // diagonal keeps all eigenvalues at or above that, so the system is well
                // conditioned. The largest entry is 8 * 3000^2 + 4e6 = 76e6, well inside 32 bits.
                double v = i == j ? 4e6 : 0.0;
                for (const auto& row : m) v += row[i] * row[j];
                a[i][j] = v;
                am[at(i, j)] = static_cast<int32_t>(v);
            }
        }
        double xr[5];
        for (double& v : xr) v = x_entry(rng);
        LtpVector b{};
        for (int32_t i = 0; i < 5; ++i) {
            double v = 0;
            for (int32_t j = 0; j < 5; ++j) v += a[i][j] * xr[j];
            // The right-hand side is built from a chosen solution, so the expected answer is known
            // without a second solver. Its magnitude stays below 1.5 * (76e6 + 4 * 72e6) = 546e6
            // and fits in 32 bits.
            b[ix(i)] = static_cast<int32_t>(std::lround(v));
        }
        LtpVector x{};
        ldl_solve(am, b, x);
        // Solutions come back in Q16, so 65536 stands for 1.0 and the tolerance of 2e-3 is about
        // 131 units.
        for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(x[ix(i)] / 65536.0, xr[i], 2e-3) << "x " << i;
    }
}

TEST(LtpLeastSquares, SmallPivotsLoadTheDiagonal) {
    // A zero matrix: the first pivot is below the floor of 512, so 512 is
    // added to the diagonal and the solution becomes b / 512.
    LtpMatrix a{};
    const LtpVector b = {512, -1024, 2048, 0, 51200};
    LtpVector x{};
    ldl_solve(a, b, x);
    for (int32_t i = 0; i < 5; ++i) {
        // The loading is written into the caller's matrix, not to a private copy. Code that needs
        // the original matrix after ldl_solve has to keep its own.
        EXPECT_EQ(a[at(i, i)], 512);
        // b / 512 in Q16 is b * 65536 / 512 = b * 128. For example 51200 gives 100.0, stored as
        // 6553600. The tolerance grows with b because the solver's error is relative.
        EXPECT_NEAR(x[ix(i)], b[ix(i)] * 128.0, 1 + std::abs(b[ix(i)]) * 0.001);
    }
    // A rank-one matrix needs loading at a later pivot and still gives a
    // defined, bounded answer.
    LtpMatrix r{};
    // With all entries equal, eliminating the first column leaves nothing for the later pivots,
    // although the first one is large.
    r.fill(1 << 24);
    ldl_solve(r, {1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20}, x);
    EXPECT_GT(r[0], 1 << 24);
    // The bound is 1.0 in Q16. With a small loading each tap would be near 2^20 / (5 * 2^24) =
    // 1/80, about 819.
    for (int32_t v : x) EXPECT_LT(std::abs(v), 65536);
}

TEST(LtpResidualEnergy, MatchesTheQuadraticFormAndStaysInRange) {
    const Signal sig = periodic_signal(200, 40, 0.8, 16000, 5);
    constexpr int32_t L = 80;
    const int16_t* t = sig.s.data() + 100;
    // The centre column starts at x + 2 = t - 40, which is exactly the signal's period. The matrix
    // and vector thus describe the prediction of t at lag 40.
    const int16_t* x = t - 42;
    LtpMatrix w{};
    int32_t rshifts = 0;
    // The second argument, 58, is the position of x in the signal: 100 - 42.
    correlation_matrix(x, 58, L, w, rshifts);
    LtpVector xt{};
    correlation_vector(x, t, L, xt, rshifts);
    double e_direct = 0;
    for (int32_t i = 0; i < L; ++i) e_direct += static_cast<double>(t[i]) * t[i];
    // The target energy gets the same shift as the matrix and the vector. The three are added up
    // in one formula, so a different scale in any of them would make the sum meaningless.
    const int32_t e = static_cast<int32_t>(e_direct / std::ldexp(1.0, rshifts));

    // No prediction, the true coefficient alone (0.8 * 16384 = 13107), a mixed set, and a set with
    // two taps near 1.0 that overshoots and tests energies above the optimum.
    const LtpSubframeTaps tap_sets[] = {
        {0, 0, 0, 0, 0}, {0, 0, 13107, 0, 0}, {1000, -2000, 12000, 3000, -500}, {-3626, 16330, 16330, -3626, 8000}};
    for (const LtpSubframeTaps& c : tap_sets) {
        // The reference is e - 2 c'xt + c'Wc with the taps brought from Q14 to real values. The
        // floor of 1 in the comparison matches the smallest energy the codec returns.
        double q = e;
        for (int32_t i = 0; i < 5; ++i) {
            q -= 2 * c[ix(i)] / 16384.0 * xt[ix(i)];
            for (int32_t j = 0; j < 5; ++j) q += c[ix(i)] / 16384.0 * c[ix(j)] / 16384.0 * w[at(i, j)];
        }
        EXPECT_NEAR(tap_residual_energy(c, w, xt, e), std::max(q, 1.0), 0.002 * e + 64) << c[2];
    }
    // No prediction: the energy itself (its low bit dropped); large energies saturate.
    const LtpSubframeTaps none{};
    EXPECT_EQ(tap_residual_energy(none, w, xt, 1 << 29), 1 << 29);
    EXPECT_EQ(tap_residual_energy(none, w, xt, 12345), 12344);
    EXPECT_EQ(tap_residual_energy(none, w, xt, INT32_MAX), 1073741823);
    // Inconsistent statistics that give a negative energy are floored at 1.
    const LtpMatrix zero{};
    // A centre tap of 1.0 against a cross term of 2^20 gives 0 - 2 * 2^20 = -2097152, which has to
    // come back as 1.
    EXPECT_EQ(tap_residual_energy({0, 0, 16384, 0, 0}, zero, {0, 0, 1 << 20, 0, 0}, 0), 1);
}

// Random symmetric positive weight matrices of the size the search sees.
LtpMatrix random_weights(std::mt19937& rng, int32_t magnitude) {
    std::uniform_int_distribution<int32_t> entry(-magnitude, magnitude);
    double m[6][5];
    for (auto& row : m)
        for (double& v : row) v = entry(rng);
    LtpMatrix w{};
    for (int32_t i = 0; i < 5; ++i) {
        for (int32_t j = 0; j < 5; ++j) {
            double v = 0;
            for (const auto& row : m) v += row[i] * row[j];
            // Dividing by 64 sets the size: magnitude 512 gives entries of at most 6 * 2^18 / 64 =
            // 24576, magnitude 1024 at most 98304.
            w[at(i, j)] = static_cast<int32_t>(v / 64);
        }
    }
    return w;
}

LtpSubframeTaps random_taps(std::mt19937& rng) {
    // Q14 range of about -0.18 to 0.98, around the values real taps take.
    std::uniform_int_distribution<int32_t> tap(-3000, 16000);
    LtpSubframeTaps b{};
    for (auto& v : b) v = static_cast<int16_t>(tap(rng));
    return b;
}

TEST(LtpCodebookSearch, RateDistortionIsTheWeightedErrorPlusRate) {
    const uint32_t seed = 11;
    std::mt19937 rng(seed);
    for (int32_t trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        const LtpMatrix w = random_weights(rng, 1 << 9);
        const LtpSubframeTaps b = random_taps(rng);
        // The trial number cycles through the three periodicity classes and through rate weights 4
        // to 8, so the combinations are spread evenly over the trials.
        const int32_t p = trial % 3;
        const int32_t mu = 4 + trial % 5;
        const int32_t rows = ltp_codebook_rows[ix(p)];
        const LtpRowChoice c = ltp_vq_search(b, w, ltp_codebooks[ix(p)], ltp_rates_q6[ix(p)], mu, rows);
        // Exact cost of every row; the chosen one is within rounding of the best.
        double best = INFINITY;
        double chosen = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const int16_t* row = ltp_codebooks[ix(p)] + r * LTP_TAPS;
            // The cost is mu times the row's rate plus the weighted squared tap error scaled by
            // 2^-32. An error of 1.0 (16384) in one tap with weight w adds w * 2^28 / 2^32 = w /
            // 16.
            double s = mu * ltp_rates_q6[ix(p)][r];
            for (int32_t i = 0; i < 5; ++i)
                for (int32_t j = 0; j < 5; ++j)
                    s += std::ldexp(static_cast<double>(w[at(i, j)]) * (b[ix(i)] - row[i]) * (b[ix(j)] - row[j]), -32);
            best = std::min(best, s);
            if (r == c.index) chosen = s;
        }
        EXPECT_NEAR(c.rd_q14, chosen, 24);
        // Follows from the tolerance above: if each row's fixed-point cost is within 24 of the
        // exact one, the search can prefer a row whose exact cost is up to 2 * 24 = 48 above the
        // best.
        EXPECT_LE(chosen, best + 48);
    }
}

// The measure of one row, written as a plain double loop over the upper
// triangle (the codec's unrolled form must agree to the bit).
int32_t row_cost(const LtpSubframeTaps& b, const LtpMatrix& w, const int16_t* row, int32_t rate, int32_t mu) {
    int32_t d[5];
    // The difference is reduced to 16 bits because the multiplications below take a 16-bit factor.
    for (int32_t i = 0; i < 5; ++i) d[i] = low_half(b[ix(i)] - row[i]);
    int32_t s = mul_bb(mu, rate);
    for (int32_t i = 0; i < 5; ++i) {
        int32_t u = 0;
        // Each product is rounded on its own before it is added, and the off-diagonal sum is
        // doubled only afterwards to stand for both triangles. Doubling first or merging products
        // would change the low bits and break the exact comparison.
        for (int32_t j = i + 1; j < 5; ++j) u = add_wrap(u, mul_wb(w[at(i, j)], d[j]));
        u = add_wrap(lshift_wrap(u, 1), mul_wb(w[at(i, i)], d[i]));
        s = add_wrap(s, mul_wb(u, d[i]));
    }
    return s;
}

TEST(LtpCodebookSearch, ChosenRowsAreTheJointOptimumOfAnExhaustiveSearch) {
    const uint32_t seed = 12;
    std::mt19937 rng(seed);
    for (int32_t trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        LtpFrameTaps taps{};
        LtpFrameMatrices w{};
        for (int32_t k = 0; k < 4; ++k) {
            // Even trials use small weights, where the rate has more say; odd trials use weights
            // about 64 times larger, where the match to the taps decides.
            w[ix(k)] = random_weights(rng, trial % 2 == 0 ? 1 << 7 : 1 << 10);
            taps[ix(k)] = random_taps(rng);
        }
        const int32_t mu = 4 + trial % 5;

        // Every combination of class and four rows, in order; the first
        // strictly smaller total wins.
        int32_t best = INT32_MAX;
        int32_t best_p = -1;
        std::array<int32_t, 4> best_rows{};
        for (int32_t p = 0; p < 3; ++p) {
            const int32_t n = ltp_codebook_rows[ix(p)];
            // One cost for each subframe and row, n entries per subframe, so that the four nested
            // loops below only add numbers. Subframe 2, row 5 is at 2 * n + 5.
            std::vector<int32_t> cost(static_cast<size_t>(4 * n));
            for (int32_t k = 0; k < 4; ++k)
                for (int32_t r = 0; r < n; ++r)
                    cost[ix(k * n + r)] = row_cost(taps[ix(k)], w[ix(k)], ltp_codebooks[ix(p)] + r * LTP_TAPS,
                                                   ltp_rates_q6[ix(p)][r], mu);
            for (int32_t r0 = 0; r0 < n; ++r0)
                for (int32_t r1 = 0; r1 < n; ++r1)
                    for (int32_t r2 = 0; r2 < n; ++r2)
                        for (int32_t r3 = 0; r3 < n; ++r3) {
                            // The subframe costs are added in order with saturation, so very
                            // expensive combinations stick at the maximum and cannot wrap to a
                            // small total.
                            int32_t total = add_pos_sat32(0, cost[ix(r0)]);
                            total = add_pos_sat32(total, cost[ix(n + r1)]);
                            total = add_pos_sat32(total, cost[ix(2 * n + r2)]);
                            // The cap one below INT32_MAX lets even a saturated total beat the
                            // initial `best`, so some class and rows are chosen whatever the
                            // weights.
                            total = min32(add_pos_sat32(total, cost[ix(3 * n + r3)]), INT32_MAX - 1);
                            if (total < best) {
                                best = total;
                                best_p = p;
                                best_rows = {r0, r1, r2, r3};
                            }
                        }
        }

        SubframeValues indices{};
        int32_t periodicity = -1;
        // Works on a copy because the quantizer overwrites the taps it is given.
        LtpFrameTaps quantized = taps;
        quantize_ltp_taps(quantized, indices, periodicity, w, mu, 0);
        EXPECT_EQ(periodicity, best_p);
        EXPECT_EQ(indices, best_rows);
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_EQ(quantized[ix(k)][ix(i)], ltp_codebooks[ix(periodicity)][indices[ix(k)] * 5 + i]);
    }
}

TEST(LtpCodebookSearch, EqualCostsKeepTheFirstClassAndRow) {
    LtpFrameTaps taps{};
    const LtpFrameMatrices w{};
    // The outputs start with values that the expected result does not contain, so a search that
    // fails to write them is noticed.
    SubframeValues indices = {9, 9, 9, 9};
    int32_t periodicity = 2;
    quantize_ltp_taps(taps, indices, periodicity, w, 0, 0);  // every cost is 0
    EXPECT_EQ(periodicity, 0);
    EXPECT_EQ(indices, (SubframeValues{0, 0, 0, 0}));
}

// Subframe 0 weights only the centre tap; the taps are row 1 of class 2, so
// class 2 is best, class 1 next, and the weight w sets class 0's total.
struct FastSearchFixture {
    LtpFrameTaps taps{};
    LtpFrameMatrices w{};
    static constexpr int32_t mu = 8;
    explicit FastSearchFixture(int32_t centre_weight) {
        // 15565 is 0.95 in Q14. With all four subframes equal and weights only in subframe 0, the
        // other three contribute nothing but the rate of their cheapest row.
        for (auto& t : taps) t = {0, 0, 15565, 0, 0};
        w[0][at(2, 2)] = centre_weight;
    }
    // Adds the best row cost of each subframe for one class, with the same search function the
    // quantizer's result is judged against. Rows can be chosen per subframe since their costs
    // simply add.
    int32_t total(int32_t p) const {
        int32_t rd = 0;
        for (int32_t k = 0; k < 4; ++k)
            rd = add_pos_sat32(rd, ltp_vq_search(taps[ix(k)], w[ix(k)], ltp_codebooks[ix(p)], ltp_rates_q6[ix(p)], mu,
                                                 ltp_codebook_rows[ix(p)])
                                       .rd_q14);
        return rd;
    }
    // Quantizes a copy of the taps, so one fixture can be asked repeatedly and in both search
    // modes.
    int32_t periodicity(int32_t fast) const {
        LtpFrameTaps q = taps;
        SubframeValues indices{};
        int32_t p = -1;
        quantize_ltp_taps(q, indices, p, w, mu, fast);
        return p;
    }
};

// The classes the search should pick from the three class totals: the best
// total wins (the first of equal ones); the fast search stops after the
// first class whose total lies below the threshold.
int32_t expected_class(const FastSearchFixture& f, bool fast) {
    int32_t best = 0;
    int32_t best_total = f.total(0);
    // Class 0 is tested before the loop because the stop rule applies to it as well: a total below
    // the threshold ends the search before the other classes are looked at.
    if (fast && best_total < LTP_FAST_SEARCH_STOP_Q14) return 0;
    for (int32_t p = 1; p < 3; ++p) {
        const int32_t t = f.total(p);
        if (t < best_total) {
            best = p;
            best_total = t;
        }
        // When this stops the search, earlier totals were at or above the threshold, otherwise it
        // would have stopped there. The class just examined has therefore already become the best
        // one.
        if (fast && t < LTP_FAST_SEARCH_STOP_Q14) break;
    }
    return best;
}

TEST(LtpCodebookSearch, FastSearchStopsOnlyBelowTheThreshold) {
    // Smallest weight that brings class 0's total to a given value.
    const auto weight_for = [](int32_t target) {
        // Bisection for the smallest weight whose class 0 total reaches the target. It relies on
        // that total never falling as the weight grows; the exact values asserted below confirm
        // that the search landed where it should.
        int32_t lo = 0, hi = INT32_MAX;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (FastSearchFixture(mid).total(0) >= target)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    const FastSearchFixture at_threshold(weight_for(LTP_FAST_SEARCH_STOP_Q14));
    const FastSearchFixture below(weight_for(LTP_FAST_SEARCH_STOP_Q14 - 1));
    // Pins the threshold itself: 11010 is the first total that does not stop the search and 11009
    // the last one that does. A change of LTP_FAST_SEARCH_STOP_Q14 or of the codebooks shows up
    // here first.
    ASSERT_EQ(at_threshold.total(0), 11010);
    ASSERT_EQ(below.total(0), 11009);
    // A later class fits these taps better, so stopping early is visible.
    ASSERT_LT(std::min(below.total(1), below.total(2)), below.total(0));

    EXPECT_EQ(below.periodicity(1), 0);         // stops although a later class is better
    EXPECT_NE(below.periodicity(0), 0);         // the full search finds it
    EXPECT_NE(at_threshold.periodicity(1), 0);  // 11010 is not below the threshold: goes on
    for (const FastSearchFixture* f : {&at_threshold, &below}) {
        EXPECT_EQ(f->periodicity(1), expected_class(*f, true));
        EXPECT_EQ(f->periodicity(0), expected_class(*f, false));
    }
    // The rule holds for arbitrary weights too.
    for (int32_t weight = 1; weight < (1 << 24); weight = weight * 3 + 1) {
        const FastSearchFixture f(weight);
        EXPECT_EQ(f.periodicity(1), expected_class(f, true)) << "weight " << weight;
        EXPECT_EQ(f.periodicity(0), expected_class(f, false)) << "weight " << weight;
    }
}

TEST(LtpScale, FollowsCodingGainRiseLossAndPacketPosition) {
    // In each row hp_after is the rise of the gain over the previous frame, never below 0, plus
    // half the old hp_gain. With prev 1000, hp 500 and gain 1000 that is 0 + 250. With prev 2000,
    // hp 0 and gain 1000 it is 0. The index grows with this value and with the loss and packet
    // length that lower the thresholds.
    struct Case {
        std::string name;
        int32_t frames_in_packet, packet_ms, loss, prev_gain, hp_gain, gain;
        int32_t index, hp_after;
    };
    const Case cases[] = {
        {"sigmoid 31213 above 31129", 0, 20, 0, 0, 0, 1532, 2, 1532},
        {"sigmoid 31124 between", 0, 20, 0, 0, 0, 1530, 1, 1530},
        {"sigmoid 23257 below both", 0, 20, 0, 0, 0, 1000, 0, 1000},
        {"40 ms packets lower the thresholds", 0, 40, 0, 0, 0, 1000, 1, 1000},
        {"loss lowers them further", 0, 20, 5, 0, 0, 600, 2, 600},
        {"no loss, same gain", 0, 20, 0, 0, 0, 600, 0, 600},
        {"steady gain: only the decayed rise counts", 0, 20, 3, 1000, 500, 1000, 1, 250},
        {"falling gain adds no rise", 0, 20, 0, 2000, 0, 1000, 0, 0},
        {"thresholds end at 0", 0, 20, 50, 0, 0, 0, 2, 0},
        {"later frames of a packet never scale", 1, 40, 50, 0, 0, 3000, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own history, since the call overwrites both fields.
        LtpGainHistory history{c.prev_gain, c.hp_gain};
        EncoderFrameControl ctrl{};
        ctrl.ltp_coding_gain_q7 = c.gain;
        choose_ltp_scale({c.frames_in_packet, c.packet_ms, c.loss}, history, ctrl);
        EXPECT_EQ(ctrl.indices.ltp_scale_index, c.index);
        // Index 0 keeps 0.95 of the LTP contribution in Q14, index 1 0.70 and index 2 0.50, so a
        // higher index means weaker dependence on the past.
        EXPECT_EQ(ctrl.ltp_scale_q14, (std::array<int32_t, 3>{15565, 11469, 8192})[ix(c.index)]);
        // The history is updated for later frames of a packet too, although their index stays 0:
        // the last case still ends at 3000.
        EXPECT_EQ(history.hp_ltp_gain_q7, c.hp_after);
        EXPECT_EQ(history.prev_ltp_gain_q7, c.gain);
    }
}

TEST(GainNormalization, SmallestGainGetsTheLargestWeight) {
    const SubframeGainNormalization equal = normalize_subframe_gains({1 << 20, 1 << 20, 1 << 20, 1 << 20});
    for (int32_t k = 0; k < 4; ++k) {
        // The inverse gain is the smallest gain divided by the subframe's own, on a scale where
        // 16383 is 1.0. The other two follow from it: 16383^2 / 2^17 gives the weight 2047, and
        // 65536 / 16383 the local gain 4.
        EXPECT_EQ(equal.inv_gain_q16[ix(k)], 16383);
        EXPECT_EQ(equal.weight_q15[ix(k)], 2047);
        EXPECT_EQ(equal.local_gain[ix(k)], 4);
    }
    const SubframeGainNormalization spread = normalize_subframe_gains({65536, 65536000, 131072, 65536});
    // A ratio of 1/1000 would be about 16 on this scale; the floor raises it to 363. That bounds
    // the local gain at 65536 / 363 = 180 and keeps the weight at 1 instead of 0.
    EXPECT_EQ(spread.inv_gain_q16[1], 363);  // 1/1000 is below the floor
    EXPECT_EQ(spread.local_gain[1], 180);
    EXPECT_EQ(spread.weight_q15[1], 1);
    EXPECT_NEAR(spread.inv_gain_q16[2], 8192, 1);
    EXPECT_EQ(spread.local_gain[0], 4);
    // The reference gain is capped at 2^25 - 1, so large equal gains are not
    // normalised to 1.
    const SubframeGainNormalization loud = normalize_subframe_gains({1 << 30, 1 << 30, 1 << 30, 1 << 30});
    // 2^25 / 2^30 * 16384 = 512.
    EXPECT_NEAR(loud.inv_gain_q16[0], 512, 1);
}

TEST(ResidualEnergies, MatchTheDirectShortTermResidualWithGainsRestored) {
    struct Case {
        int32_t order, L;
    };
    for (const Case& c : {Case{10, 40}, Case{16, 80}, Case{16, 120}}) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", L " + std::to_string(c.L));
        // Each subframe comes with `order` samples of history in front, so the filter can start on
        // real samples. The four blocks lie back to back.
        const int32_t block = c.order + c.L;
        const Signal sig = periodic_signal(4 * block, 23, 0.5, 9000, static_cast<uint32_t>(c.L));
        PredictorPair pred{};
        // Two mild predictors: a low-pass pole pair and a different one.
        pred[0][0] = 4915;
        // Predictors are Q12, 4096 being 1.0: the first half uses about 1.2 and -0.4, the second
        // -0.5 and 0.25. The other coefficients stay 0.
        pred[0][1] = -1638;
        pred[1][0] = -2048;
        pred[1][2] = 1024;
        // Includes 4 and 180, the smallest and largest local gains that the normalisation test
        // above obtains.
        const SubframeValues local_gain = {4, 180, 7, 64};
        SubframeValues energy{}, q{};
        residual_energies(energy, q, sig.s.data(), pred, local_gain, c.L, c.order);
        for (int32_t k = 0; k < 4; ++k) {
            const int16_t* b = sig.s.data() + (k / 2) * 2 * block;  // the half's two blocks, filtered together
            const auto& a = pred[ix(k / 2)];
            double e = 0;
            // Skips the history samples of the block, which serve as filter memory and must not be
            // counted in the energy.
            for (int32_t n = (k % 2) * block + c.order; n < (k % 2) * block + block; ++n) {
                double p = 0;
                for (int32_t j = 0; j < c.order; ++j) p += n - 1 - j >= 0 ? a[ix(j)] / 4096.0 * b[n - 1 - j] : 0;
                e += (b[n] - p) * (b[n] - p);
            }
            // The energy is quadratic in the signal, so the gain is applied twice.
            e *= static_cast<double>(local_gain[ix(k)]) * local_gain[ix(k)];
            // The result is a mantissa and an exponent: the energy is energy * 2^-q. Only their
            // combination can be compared, and it is compared relative to the direct sum.
            EXPECT_NEAR(std::ldexp(energy[ix(k)], -q[ix(k)]) / e, 1.0, 0.01) << "subframe " << k;
            // Mantissa in [2^26, 2^29): both factors normalised before the products.
            EXPECT_GE(clz32(energy[ix(k)]), 2);
            EXPECT_LE(clz32(energy[ix(k)]), 5) << "mantissa kept normalised";
        }
    }
}

// Encoder records for one frame at an internal rate.
struct PredictorFixture {
    EncoderState state{};
    EncoderFrameControl ctrl{};
    Signal residual;
    explicit PredictorFixture(int32_t rate_khz) {
        // Frame and subframe lengths follow from the rate as 20 ms and 5 ms. The prediction order
        // is 10 at 8 kHz and 16 at the other rates; the codebooks and previous NLSFs below must
        // match that order.
        state.config.internal_rate_khz = rate_khz;
        state.config.frame_length = 20 * rate_khz;
        state.config.subframe_length = 5 * rate_khz;
        state.config.prediction_order = rate_khz == 8 ? 10 : 16;
        state.config.nlsf_codebooks = {&nlsf_codebook(state.config.prediction_order, 0),
                                       &nlsf_codebook(state.config.prediction_order, 1)};
        state.config.nlsf_survivors = 4;
        state.config.nlsf_interpolation = 1;
        state.history.after_reset = 0;
        state.config.ltp_rate_weight_q8 = rate_khz == 8 ? 8 : rate_khz == 12 ? 6 : rate_khz == 16 ? 5 : 4;
        state.settings.packet_ms = 20;
        state.history.activity_q8 = 200;
        // Evenly spaced, strictly rising NLSFs stand in for a previous frame. At order 10 they run
        // from 32768 / 11 = 2978 to 29789.
        for (int32_t i = 0; i < state.config.prediction_order; ++i)
            state.predictor_state.prev_nlsf_q15[ix(i)] = (i + 1) * 32768 / (state.config.prediction_order + 1);
        // Gains of 16, 32, 16 and 24 in Q16. They differ between subframes, so normalisation and
        // the restoring of gains are really exercised.
        ctrl.gains_q16 = {1 << 20, 1 << 21, 1 << 20, 3 << 19};
    }
    // Puts the signal into the analysis buffer (previous and current frame
    // plus look-ahead) and uses it as the pitch residual too.
    void load(const Signal& s) {
        // Two frames go into the analysis buffer, while the residual receives the whole signal,
        // including samples a test generated beyond them.
        for (int32_t i = 0; i < 2 * state.config.frame_length; ++i) state.frames.analysis_buffer[ix(i)] = s.s[ix(i)];
        residual = s;
    }
    int32_t L() const { return state.config.subframe_length; }
    int32_t P() const { return state.config.prediction_order; }
};

// The prepared signal as the frame step must have built it, from the
// frame's outputs: LTP residual (voiced) or plain input, gain-normalised.
std::vector<int16_t> expected_prepared(const PredictorFixture& f) {
    const int32_t L = f.L(), P = f.P(), block = P + L;
    // Needs the frame control as it is after the predictor step: the filter below uses the
    // quantized taps, not the estimated ones.
    const SubframeGainNormalization n = normalize_subframe_gains(f.ctrl.gains_q16);
    const bool voiced = f.ctrl.indices.signal_type == SIGNAL_TYPE_VOICED;
    std::vector<int16_t> out(static_cast<size_t>(4 * block));
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t i = 0; i < block; ++i) {
            // Starts P samples before subframe k, so neighbouring blocks overlap in the source
            // signal and the last samples of one subframe are repeated as history of the next.
            const int32_t pos = f.state.config.frame_length + k * L - P + i;
            int32_t r = f.state.frames.analysis_buffer[ix(pos)];
            if (voiced) {
                int32_t est = 0;
                for (int32_t j = 0; j < 5; ++j)
                    est += f.ctrl.ltp_coef_q14[ix(k)][ix(j)] *
                           f.state.frames.analysis_buffer[ix(pos - f.ctrl.pitch_lags[ix(k)] + 2 - j)];
                // Subtracts the prediction rounded from Q14 back to sample scale. Saturation
                // matters because a loud sample minus a prediction of opposite sign can leave the
                // 16-bit range.
                r = sat16(r - round_shift(est, 14));
            }
            // Full inverse gain scales a sample to about a quarter. The local gain of 4 undoes
            // this in residual_energies, since 16383 * 4 = 65532 is almost 65536.
            out[ix(k * block + i)] = static_cast<int16_t>(low_half(mul_wb(n.inv_gain_q16[ix(k)], r)));
        }
    }
    return out;
}

void expect_consistent_energies(const PredictorFixture& f) {
    // Sized for the largest order and subframe and zero-filled, so the shorter layouts of lower
    // rates fit at its start.
    std::array<int16_t, 4 * (MAX_LPC_ORDER + MAX_SUBFRAME_LENGTH)> prepared{};
    const std::vector<int16_t> p = expected_prepared(f);
    std::copy(p.begin(), p.end(), prepared.begin());
    SubframeValues energy{}, q{};
    residual_energies(energy, q, prepared.data(), f.ctrl.pred_coef_q12,
                      normalize_subframe_gains(f.ctrl.gains_q16).local_gain, f.L(), f.P());
    // Exact equality is intended. Mantissas and exponents agree only if the step built the same
    // prepared signal to the bit and measured it with the final quantized predictors and the same
    // local gains.
    EXPECT_EQ(energy, f.ctrl.res_energy);
    EXPECT_EQ(q, f.ctrl.res_energy_q);
}

TEST(EstimatePredictors, VoicedFrameQuantizesTheLtpAndMeasuresItsResidual) {
    for (int32_t rate : {8, 12, 16, 24}) {
        SCOPED_TRACE(std::to_string(rate) + " kHz");
        PredictorFixture f(rate);
        // A lag of 7 ms at each rate, 56 samples at 8 kHz and 168 at 24 kHz, leaves enough past in
        // the first frame for lag, taps and filter history.
        const int32_t lag = 7 * rate;
        f.load(periodic_signal(2 * f.state.config.frame_length, lag, 0.9, 1500, static_cast<uint32_t>(rate)));
        f.ctrl.indices.signal_type = SIGNAL_TYPE_VOICED;
        f.ctrl.pitch_lags = {lag, lag, lag, lag};
        // Copied before the step, which overwrites the stored vector.
        const std::array<int32_t, MAX_LPC_ORDER> prev_nlsf = f.state.predictor_state.prev_nlsf_q15;
        run_predictor_step(f.state, f.ctrl, f.residual.s.data());

        // In the steady state a coefficient of 0.9 allows a gain of 1 / (1 - 0.81), about 7.2 dB,
        // so 3 dB leaves room for the build-up of the signal and for noisy estimates.
        EXPECT_GT(f.ctrl.ltp_coding_gain_q7, 3 * 128);
        const int16_t* rows = ltp_codebooks[ix(f.ctrl.indices.periodicity_index)];
        for (int32_t k = 0; k < 4; ++k) {
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_EQ(f.ctrl.ltp_coef_q14[ix(k)][ix(i)], rows[f.ctrl.indices.ltp_indices[ix(k)] * 5 + i]);
        }
        EXPECT_EQ(f.state.predictor_state.ltp_gain.prev_ltp_gain_q7, f.ctrl.ltp_coding_gain_q7);
        EXPECT_EQ(f.ctrl.ltp_scale_q14, ltp_scale_q14_table[ix(f.ctrl.indices.ltp_scale_index)]);
        expect_consistent_energies(f);

        // The quantized LTP removes energy from the prepared signal.
        PredictorFixture plain = f;
        plain.ctrl.indices.signal_type = SIGNAL_TYPE_UNVOICED;
        double voiced_energy = 0, plain_energy = 0;
        for (int16_t v : expected_prepared(f)) voiced_energy += static_cast<double>(v) * v;
        for (int16_t v : expected_prepared(plain)) plain_energy += static_cast<double>(v) * v;
        EXPECT_LT(voiced_energy, 0.7 * plain_energy);

        // The quantized NLSFs are kept for the next frame.
        EXPECT_NE(f.state.predictor_state.prev_nlsf_q15, prev_nlsf);
        // The vector must rise strictly, as it becomes the starting point for interpolation and
        // quantization in the next frame.
        for (int32_t i = 1; i < f.P(); ++i)
            EXPECT_GT(f.state.predictor_state.prev_nlsf_q15[ix(i)], f.state.predictor_state.prev_nlsf_q15[ix(i - 1)]);
    }
}

TEST(EstimatePredictors, UnvoicedFrameLeavesTheLtpIndicesAlone) {
    PredictorFixture f(16);
    f.load(periodic_signal(2 * f.state.config.frame_length, 100, 0.2, 12000, 3));
    f.ctrl.indices.signal_type = SIGNAL_TYPE_UNVOICED;
    // Recognisable values are placed in the fields beforehand, so the checks can tell a field left
    // alone from one rewritten with a default.
    f.ctrl.indices.ltp_indices = {3, 4, 5, 6};
    f.ctrl.indices.periodicity_index = 2;
    f.ctrl.indices.ltp_scale_index = 1;
    f.ctrl.ltp_scale_q14 = 777;
    f.ctrl.ltp_coding_gain_q7 = 999;
    for (auto& t : f.ctrl.ltp_coef_q14) t.fill(123);
    f.state.predictor_state.ltp_gain.prev_ltp_gain_q7 = 55;
    f.state.predictor_state.ltp_gain.hp_ltp_gain_q7 = 66;
    run_predictor_step(f.state, f.ctrl, f.residual.s.data());

    EXPECT_EQ(f.ctrl.indices.ltp_indices, (SubframeValues{3, 4, 5, 6}));
    EXPECT_EQ(f.ctrl.indices.periodicity_index, 2);
    EXPECT_EQ(f.ctrl.indices.ltp_scale_index, 1);
    EXPECT_EQ(f.ctrl.ltp_scale_q14, 777);
    // The gain history survives an unvoiced frame, so the next voiced one measures its rise
    // against the last frame that had an LTP gain.
    EXPECT_EQ(f.state.predictor_state.ltp_gain.prev_ltp_gain_q7, 55);
    EXPECT_EQ(f.state.predictor_state.ltp_gain.hp_ltp_gain_q7, 66);
    // Unlike the indices, the coding gain and taps are cleared. Leftovers of an earlier voiced
    // frame would otherwise be taken for a prediction in this one.
    EXPECT_EQ(f.ctrl.ltp_coding_gain_q7, 0);
    for (const auto& t : f.ctrl.ltp_coef_q14)
        for (int16_t v : t) EXPECT_EQ(v, 0);
    expect_consistent_energies(f);
}

// Full-scale and degenerate inputs at every rate, for the sanitizer build:
// square waves at the extremes, all-zero frames, lags at both ends of the
// range, extreme gains.
TEST(EstimatePredictors, FullScaleAndSilentFramesStayDefined) {
    for (int32_t rate : {8, 12, 16, 24}) {
        for (int32_t pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(std::to_string(rate) + " kHz, pattern " + std::to_string(pattern));
            PredictorFixture f(rate);
            Signal s;
            std::mt19937 rng(static_cast<uint32_t>(pattern));
            // Fills 5 ms beyond the two frames; load passes these samples on through the residual.
            for (int32_t i = 0; i < 2 * f.state.config.frame_length + 5 * rate; ++i) {
                switch (pattern) {
                    case 0: s.s[ix(i)] = (i / 3) % 2 == 0 ? 32767 : -32768; break;
                    case 1: s.s[ix(i)] = -32768; break;
                    case 2: s.s[ix(i)] = 0; break;
                    default: s.s[ix(i)] = static_cast<int16_t>(rng() & 0xFFFF); break;
                }
            }
            f.load(s);
            for (int32_t signal_type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
                // Lags of 2 ms and 18 ms. At 8 kHz the longer one reaches back 144 + 2 + 10 = 156
                // samples with the outer tap and filter history, still within the 160 before the
                // frame.
                for (int32_t lag : {2 * rate, 18 * rate}) {
                    // A fresh copy for each combination keeps state written by one run out of the
                    // next.
                    PredictorFixture g = f;
                    // Patterns 1 and 3 also take the paths for the first frame after a reset and
                    // for the fast codebook search.
                    g.state.history.after_reset = pattern % 2;
                    g.state.config.ltp_search_fast = pattern % 2;
                    g.ctrl.indices.signal_type = signal_type;
                    g.ctrl.pitch_lags = {lag, lag, lag, lag};
                    // The random pattern puts the smallest and the largest possible gain side by
                    // side, which drives normalisation to its floor. The others use the maximum
                    // throughout, above the cap on the reference gain.
                    g.ctrl.gains_q16 = pattern == 3 ? SubframeValues{1, INT32_MAX, 65536, 1 << 30}
                                                    : SubframeValues{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
                    run_predictor_step(g.state, g.ctrl, g.residual.s.data());
                    for (const auto& t : g.ctrl.ltp_coef_q14)
                        for (int16_t v : t) {
                            // The bounds are about -0.98 and 1.71 in Q14. Unvoiced frames meet
                            // them with taps of 0.
                            EXPECT_GE(v, -16000);
                            EXPECT_LE(v, 28000);
                        }
                    for (int32_t e : g.ctrl.res_energy) EXPECT_GE(e, 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
