/*
 * Checks the sample-rate converter from its configuration to its output: chosen mode, sample
 * counts, frequency response, delay, continuity across calls and behaviour at full scale. Signals
 * come from tone() and noise(), go through resample() or run_counted(), and are judged by rms()
 * and amplitude_at() or compared sample for sample. A ResamplerState must be set up before it is
 * run and carries the filter memory from one call to the next, so a stream has to stay on one
 * state. The delay tests rebuild the expected delay from the filter coefficients and compare it
 * with a measured one. The last tests drive single stages and the interpolation table directly.
 */
#include "codec/dsp/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/resampler/decimators.h"
#include "codec/dsp/resampler/down2.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/resampler/up2.h"
#include "codec/tables/resampler_fir_table.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

using Signal = std::vector<int16_t>;

// Runs one call and returns exactly the samples it wrote: a copy of the state
// runs on a buffer with the complementary sentinel, and the first position
// where the two buffers differ ends the written region.
Signal run_counted(ResamplerState& s, const int16_t* in, int32_t n) {
    // 24 is the largest supported ratio, 8000 to 192000. The 64 extra samples stay free as a guard
    // zone in which writes past the end can be seen.
    const size_t room = static_cast<size_t>(n) * 24 + 64;
    constexpr int16_t kSentinelA = 0x5A5A;
    // The sentinels differ in every bit, so an untouched position can never look equal in both
    // buffers, whatever sample values the converter produces.
    constexpr int16_t kSentinelB = static_cast<int16_t>(~0x5A5A);
    // The copy has to be taken before the first run, because running moves the state on. Only s
    // carries over to the caller's next call; the twin is dropped.
    ResamplerState twin = s;
    Signal a(room, kSentinelA);
    Signal b(room, kSentinelB);
    EXPECT_EQ(run_resampler(s, a.data(), in, n), 0);
    EXPECT_EQ(run_resampler(twin, b.data(), in, n), 0);
    // Written positions agree, since both runs start from the same state and input. If a run fails
    // without writing anything, the count is 0 and the result is empty.
    size_t count = 0;
    while (count < room && a[count] == b[count]) ++count;
    // Behind the first difference both buffers must still hold their sentinels. A stray write
    // after a gap is found here, and the break limits the report to one failure per call.
    for (size_t i = count; i < room; ++i) {
        if (a[i] != kSentinelA || b[i] != kSentinelB) {
            ADD_FAILURE() << "output written past sample " << count << " (at " << i << ")";
            break;
        }
    }
    a.resize(count);
    return a;
}

// Converts a whole signal on one fresh state, in calls of chunk samples with a shorter last call
// if the length is not a multiple. chunk must be above zero, otherwise pos would never advance.
Signal resample(int32_t in_rate, int32_t out_rate, const Signal& x, int32_t chunk) {
    ResamplerState s;
    EXPECT_EQ(setup_resampler(s, in_rate, out_rate), 0);
    Signal y;
    for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t>(chunk)) {
        const auto n = static_cast<int32_t>(std::min(x.size() - pos, static_cast<size_t>(chunk)));
        const Signal part = run_counted(s, x.data() + pos, n);
        y.insert(y.end(), part.begin(), part.end());
    }
    return y;
}

// The sine starts at phase zero, and the product is formed in double, so large i * freq_hz cannot
// overflow. amplitude may be at most 32767 for the rounded value to fit 16 bits.
Signal tone(double freq_hz, int32_t rate, int32_t n, double amplitude) {
    Signal x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * i / rate)));
    }
    return x;
}

// A fixed seed makes the signal repeatable within a run, which the sample-for-sample comparisons
// rely on. With peak 32768 a draw of +32768 turns into -32768 in the cast and is still full scale.
Signal noise(int32_t n, int32_t peak, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-peak, peak);
    Signal x(static_cast<size_t>(n));
    for (auto& v : x) v = static_cast<int16_t>(d(rng));
    return x;
}

// Skips the first from samples, where the filters are still settling. y must be longer than from,
// as the mean is otherwise undefined. For a pure sine the result times sqrt(2) is its amplitude.
double rms(const Signal& y, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < y.size(); ++i) e += static_cast<double>(y[i]) * y[i];
    return std::sqrt(e / static_cast<double>(y.size() - from));
}

// Amplitude of the component at freq_hz (least-squares fit of one sinusoid).
double amplitude_at(const Signal& y, size_t from, double freq_hz, int32_t rate) {
    double c = 0.0;
    double s = 0.0;
    // Projects onto a cosine and a sine, so the phase of the component does not matter. The fit is
    // exact when the window spans whole periods: 0.95 s of a 300 Hz tone are 285 of them.
    for (size_t i = from; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / rate;
        c += y[i] * std::cos(w);
        s += y[i] * std::sin(w);
    }
    return 2.0 * std::hypot(c, s) / static_cast<double>(y.size() - from);
}

// Takes a ratio of amplitudes, hence the factor 20. A ratio of 0 gives minus infinity, which
// passes an upper limit as it should.
double db(double ratio) { return 20.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------
// Configuration

TEST(ResamplerSetup, ChoosesTheModeFromTheRatio) {
    struct Case {
        int32_t in, out;
        ResamplerMode mode;
        ResamplerUp2Mode up2_mode;
        // double_first depends on the mode: in iir_fir it doubles the rate before interpolation,
        // in down_fir it halves the rate before the FIR.
        int32_t fir_phases, double_first;
        // Compared by address, so this checks which table was chosen, not what it contains. Rows
        // that need no coefficient table expect nullptr.
        const int16_t* coefs;
        // pre and post count factors of two taken off around the main converter: 192000 needs two
        // on its side, 96000 one. The batch counts samples after the pre stages, so 96000 to 16000
        // expects 480, which is 10 ms at 48000.
        int32_t pre, post, batch;
    };
    // Two-step ratios reuse the simple tables: 48000 to 12000 halves to 24000 and then applies the
    // 1:2 filter, and 48000 to 8000 halves and then applies the 1:3 filter. The 441 tables are
    // named after the reduced ratio, as in 8000 / 44100 = 80 / 441 and 8000 / 11025 = 320 / 441.
    const Case cases[] = {
        {16000, 16000, ResamplerMode::copy, ResamplerUp2Mode::none, 0, 0, nullptr, 0, 0, 160},
        {8000, 16000, ResamplerMode::up2_hq, ResamplerUp2Mode::none, 0, 0, nullptr, 0, 0, 80},
        {8000, 12000, ResamplerMode::iir_fir, ResamplerUp2Mode::up2_fine, 0, 1, nullptr, 0, 0, 80},
        {24000, 44100, ResamplerMode::iir_fir, ResamplerUp2Mode::up2_fine, 0, 1, nullptr, 0, 0, 240},
        {32000, 48000, ResamplerMode::iir_fir, ResamplerUp2Mode::up2, 0, 1, nullptr, 0, 0, 320},
        {16000, 12000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 3, 0, resampler_down_3_4_coefs.data(), 0, 0,
         160},
        {24000, 16000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 2, 0, resampler_down_2_3_coefs.data(), 0, 0,
         240},
        {16000, 8000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 1, 0, resampler_down_1_2_coefs.data(), 0, 0,
         160},
        {32000, 12000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 3, 0, resampler_down_3_8_coefs.data(), 0, 0,
         320},
        {48000, 16000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 1, 0, resampler_down_1_3_coefs.data(), 0, 0,
         480},
        {48000, 12000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 1, 1, resampler_down_1_2_coefs.data(), 0, 0,
         480},
        {48000, 8000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 1, 1, resampler_down_1_3_coefs.data(), 0, 0,
         480},
        {44100, 16000, ResamplerMode::iir_fir, ResamplerUp2Mode::none, 0, 0, resampler_arma4_160_441_coefs.data(), 0, 0,
         441},
        {44100, 8000, ResamplerMode::iir_fir, ResamplerUp2Mode::none, 0, 0, resampler_arma4_80_441_coefs.data(), 0, 0,
         441},
        {44100, 32000, ResamplerMode::iir_fir, ResamplerUp2Mode::none, 0, 0, resampler_arma4_320_441_coefs.data(), 0, 0,
         441},
        {48000, 44100, ResamplerMode::iir_fir, ResamplerUp2Mode::up2, 0, 1, nullptr, 0, 0, 480},
        {96000, 16000, ResamplerMode::down_fir, ResamplerUp2Mode::none, 1, 0, resampler_down_1_3_coefs.data(), 1, 0,
         480},
        {8000, 192000, ResamplerMode::iir_fir, ResamplerUp2Mode::up2_fine, 0, 1, nullptr, 0, 2, 80},
        {192000, 192000, ResamplerMode::copy, ResamplerUp2Mode::none, 0, 0, nullptr, 2, 2, 480},
        {11025, 8000, ResamplerMode::iir_fir, ResamplerUp2Mode::none, 0, 0, resampler_arma4_320_441_coefs.data(), 0, 0,
         441},
        {11025, 12000, ResamplerMode::iir_fir, ResamplerUp2Mode::up2_fine, 0, 1, nullptr, 0, 0, 441},
        {8001, 8000, ResamplerMode::iir_fir, ResamplerUp2Mode::up2_fine, 0, 1, nullptr, 0, 0, 480},  // approximate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        ResamplerState s;
        // ASSERT leaves the test on failure, because the fields checked below mean nothing without
        // a successful setup.
        ASSERT_EQ(setup_resampler(s, c.in, c.out), 0);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.up2_mode, c.up2_mode);
        EXPECT_EQ(s.fir_phases, c.fir_phases);
        EXPECT_EQ(s.double_first, c.double_first);
        EXPECT_EQ(s.coefs, c.coefs);
        EXPECT_EQ(s.pre_down_stages, c.pre);
        EXPECT_EQ(s.post_up_stages, c.post);
        EXPECT_EQ(s.batch_size, c.batch);
    }
}

TEST(ResamplerSetup, RejectsRatesOutsideTheRangeAndLeavesTheStateUnusable) {
    // The pairs step one past each limit, 7999 and 192001, on the input and on the output side,
    // and add zero and a negative rate.
    const std::pair<int32_t, int32_t> cases[] = {{7999, 16000},   {16000, 7999}, {192001, 48000},
                                                 {48000, 192001}, {0, 8000},     {-16000, 16000}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        ResamplerState s;
        ASSERT_EQ(setup_resampler(s, 16000, 8000), 0);  // a previously valid state is cleared
        EXPECT_EQ(setup_resampler(s, in, out), RESAMPLER_ERR_RATE);
        EXPECT_EQ(s.init_marker, 0);
        const Signal x = noise(160, 1000, 1);
        // The fill value shows that a refused run writes nothing. The buffer is longer than the
        // input so that writes beyond 160 samples would be seen too.
        Signal y(400, 77);
        EXPECT_EQ(run_resampler(s, y.data(), x.data(), 160), RESAMPLER_ERR_NOT_INITIALISED);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](int16_t v) { return v == 77; }));
    }
    // The limits themselves are accepted.
    ResamplerState s;
    // Both limits are tried in both directions. The second call reuses the state of the first,
    // since setup may be repeated on the same object.
    EXPECT_EQ(setup_resampler(s, 8000, 192000), 0);
    EXPECT_EQ(setup_resampler(s, 192000, 8000), 0);
}

TEST(ResamplerSetup, NeverInitialisedStateIsRefused) {
    ResamplerState s{};
    const Signal x = noise(160, 1000, 2);
    Signal y(160, 5);
    EXPECT_EQ(run_resampler(s, y.data(), x.data(), 160), RESAMPLER_ERR_NOT_INITIALISED);
    // The codes must differ so that a caller can tell a rejected rate from a forgotten setup.
    EXPECT_NE(RESAMPLER_ERR_NOT_INITIALISED, RESAMPLER_ERR_RATE);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](int16_t v) { return v == 5; }));
}

// ---------------------------------------------------------------------------
// Output counts

// The count of every call of whole blocks is exactly n * out / in.
void expect_block_counts(int32_t in, int32_t out, int32_t block) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out) + ", block " + std::to_string(block));
    // Precondition of the helper: the block must convert to a whole number of samples, as 160 *
    // 12000 / 16000 = 120 does. The product is widened first so that large blocks cannot overflow
    // it.
    ASSERT_EQ(static_cast<int64_t>(block) * out % in, 0);
    const int32_t expected = static_cast<int32_t>(static_cast<int64_t>(block) * out / in);
    ResamplerState s;
    ASSERT_EQ(setup_resampler(s, in, out), 0);
    const Signal x = noise(block * 4, 8000, static_cast<uint32_t>(in + out));
    // Four calls in a row on one state show that the count is right for each call, not just on
    // average, and that no sample is owed to the next one.
    for (int32_t call = 0; call < 4; ++call) {
        EXPECT_EQ(static_cast<int32_t>(run_counted(s, x.data() + call * block, block).size()), expected)
            << "call " << call;
    }
}

TEST(ResamplerCounts, EveryCodecRatePairGivesExactCountsFor10And20MsBlocks) {
    // For these rates 10 ms is a whole number of samples, 441 at 44100 Hz, so the division by 1000
    // below loses nothing and the helper's precondition holds in both directions.
    const int32_t api_rates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
    const int32_t internal_rates[] = {8000, 12000, 16000, 24000};
    for (int32_t api : api_rates) {
        for (int32_t internal : internal_rates) {
            for (int32_t ms : {10, 20}) {
                expect_block_counts(api, internal, api * ms / 1000);       // encoder
                expect_block_counts(internal, api, internal * ms / 1000);  // decoder
            }
        }
    }
}

TEST(ResamplerCounts, UnusualPairsGiveExactCountsForWholeBlocks) {
    struct Case {
        int32_t in, out, block;
    };
    // Block lengths are chosen so that the output is whole: 441 samples at 11025 Hz give 320 at
    // 8000 Hz, and 3840 at 192000 Hz give 882 at 44100 Hz.
    const Case cases[] = {
        {192000, 8000, 1920},  {8000, 192000, 80},    {96000, 16000, 960},   {16000, 96000, 160},
        {176400, 44100, 1764}, {88200, 24000, 882},   {144000, 12000, 1440}, {64000, 16000, 640},
        {192000, 44100, 3840}, {100000, 24000, 1000}, {11025, 8000, 441},    {22050, 16000, 441},
        {11025, 12000, 441},   {44100, 48000, 441},   {48000, 44100, 480},   {12000, 192000, 240},
    };
    for (const Case& c : cases) expect_block_counts(c.in, c.out, c.block);
}

TEST(ResamplerCounts, OutputRatesOffTheHundredHzGridFollowTheExactRatio) {
    // 20 ms of input are not a whole number of output samples here (220.5
    // at 11025 Hz): each call gives the exact running count rounded up, so
    // the counts alternate and nothing is gained or lost over time.
    const std::pair<int32_t, int32_t> cases[] = {{8000, 11025},  {12000, 22050}, {16000, 22050},
                                                 {24000, 11025}, {16000, 44099}, {8000, 8050}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        ResamplerState s;
        ASSERT_EQ(setup_resampler(s, in, out), 0);
        // 20 ms of input. For 8000 to 11025 that is 160 samples, so the first call returns 221 and
        // the second 220, 441 together.
        const int32_t block = in / 50;
        const Signal x = noise(block * 150, 8000, static_cast<uint32_t>(out));
        int64_t total = 0;
        for (int32_t call = 0; call < 150; ++call) {
            const auto n = static_cast<int32_t>(run_counted(s, x.data() + call * block, block).size());
            EXPECT_GE(n, out / 50) << "call " << call;
            EXPECT_LE(n, out / 50 + 1) << "call " << call;
            total += n;
            const int64_t exact_num = int64_t{call + 1} * block * out;
            // Rounds the exact running total up: 160 * 11025 / 8000 = 220.5 becomes 221. ASSERT
            // stops at the first mismatch, because total carries the error into the later calls.
            ASSERT_EQ(total, (exact_num + in - 1) / in) << "call " << call;
        }
    }
}

TEST(ResamplerCounts, TenMillisecondsAt16kGive120SamplesAt12k) { expect_block_counts(16000, 12000, 160); }

TEST(ResamplerModes, EqualRatesCopyTheInput) {
    const Signal x = noise(1600, 32767, 3);
    // Exact equality is right here because 16000 needs no pre or post stage. 192000 to 192000 also
    // runs in copy mode, but passes through stages on both sides.
    EXPECT_EQ(resample(16000, 16000, x, 160), x);
}

// ---------------------------------------------------------------------------
// Frequency response

constexpr double kToneAmplitude = 10000.0;

TEST(ResamplerResponse, PassbandToneKeepsItsLevelWithoutImagesOrModulation) {
    // Everything but the tone (images, aliases, modulation by the phase of
    // the interpolator) stays this far below it; the 1:4 post-interpolator
    // holds each value for two samples and leaves stronger images.
    constexpr double kResidualDb = -33.0;
    constexpr double kResidualHoldDb = -25.0;
    struct Case {
        int32_t in, out;
        double max_residual_db;
    };
    const Case cases[] = {
        {8000, 16000, kResidualDb},  {16000, 8000, kResidualDb},  {8000, 12000, kResidualDb},
        {12000, 16000, kResidualDb}, {16000, 24000, kResidualDb}, {12000, 44100, kResidualDb},
        {32000, 48000, kResidualDb}, {16000, 12000, kResidualDb}, {24000, 16000, kResidualDb},
        {32000, 12000, kResidualDb}, {48000, 16000, kResidualDb}, {48000, 12000, kResidualDb},
        {48000, 8000, kResidualDb},  {44100, 16000, kResidualDb}, {44100, 8000, kResidualDb},
        {44100, 24000, kResidualDb}, {96000, 16000, kResidualDb}, {192000, 12000, kResidualDb},
        {11025, 8000, kResidualDb},  {16000, 96000, kResidualDb}, {8000, 192000, kResidualHoldDb},
        {8000, 11025, kResidualDb},  {16000, 22050, kResidualDb}, {24000, 22050, kResidualDb},
    };
    for (const auto& [in, out, max_residual_db] : cases) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        // The three tones lie below 4000 Hz, half of the lowest rate in the table, so they belong
        // to the passband of each pair.
        for (double freq : {300.0, 1000.0, 2500.0}) {
            // One second of input in calls of 10 ms. 11025 is not divisible by 100, so it uses 441
            // samples, the batch length its setup reports.
            const Signal y = resample(in, out, tone(freq, in, in, kToneAmplitude), in % 100 == 0 ? in / 100 : 441);
            // Skips 50 ms of output. The 0.95 s that remain hold whole periods of the test tones,
            // or very nearly so, which amplitude_at needs.
            const size_t settle = static_cast<size_t>(out / 20);
            const double a = amplitude_at(y, settle, freq, out);
            const double total = rms(y, settle) * std::sqrt(2.0);
            // Powers of uncorrelated parts add, so what is left after taking off the tone is the
            // power of everything else. Rounding can push the difference just below zero, hence
            // the max before the root.
            const double residual = std::sqrt(std::max(total * total - a * a, 0.0));
            EXPECT_NEAR(db(a / kToneAmplitude), 0.0, 0.25) << freq << " Hz";
            EXPECT_LT(db(residual / a), max_residual_db) << freq << " Hz";
        }
    }
}

TEST(ResamplerResponse, ToneAboveTheNewNyquistRateIsStronglyAttenuated) {
    struct Case {
        int32_t in, out;
        double freq;
        double min_attenuation_db;
    };
    // The tones lie between the output's and the input's half rate, so they can be represented
    // before the conversion but not after it.
    const Case cases[] = {
        {16000, 8000, 6000, 35},   {12000, 8000, 5500, 35},   {24000, 8000, 6000, 40},   {32000, 8000, 6000, 35},
        {24000, 16000, 10800, 35}, {16000, 12000, 7200, 33},  {32000, 12000, 9000, 45},  {48000, 16000, 12000, 40},
        {48000, 12000, 9000, 35},  {48000, 8000, 6000, 40},   {48000, 24000, 18000, 35}, {32000, 24000, 14400, 33},
        {44100, 8000, 6000, 30},   {44100, 12000, 9000, 28},  {44100, 16000, 12000, 27}, {44100, 24000, 18000, 40},
        {44100, 32000, 19845, 45}, {96000, 16000, 12000, 40}, {96000, 16000, 40000, 40}, {192000, 8000, 90000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + " at " + std::to_string(c.freq));
        const Signal y = resample(c.in, c.out, tone(c.freq, c.in, c.in, kToneAmplitude), c.in / 100);
        // The total level is measured, not the level at the input frequency, because an alias
        // appears elsewhere: 6000 Hz sampled at 8000 Hz would show up at 2000 Hz.
        const double level = rms(y, static_cast<size_t>(c.out / 20)) * std::sqrt(2.0) / kToneAmplitude;
        EXPECT_LT(db(level), -c.min_attenuation_db);
    }
}

// ---------------------------------------------------------------------------
// Delay

// Low-frequency group delay of the filters, from their coefficients.
double allpass_delay(double c) { return (1.0 - c) / (1.0 + c); }  // (c + z^-1) / (1 + c z^-1)
// Low-frequency delay of an FIR polynomial, the centre of gravity of its coefficients: {1, n, 1}
// gives 1 for any n other than -2. A denominator's delay is subtracted by the callers. The sum of
// the coefficients must not be zero.
double polynomial_delay(std::initializer_list<double> b) {        // sum k b_k / sum b_k
    double num = 0.0;
    double den = 0.0;
    int k = 0;
    for (double v : b) {
        num += k++ * v;
        den += v;
    }
    return num / den;
}
double q16(int32_t c) { return c / 65536.0; }
// For coefficients stored less 1 so that they fit 16 bits: a stored -16384 stands for 0.75.
double q16_plus_one(int32_t c) { return 1.0 + c / 65536.0; }

// In samples of the stage's input rate.
double up2_delay() { return allpass_delay(q16(RESAMPLER_UP2_COEF_0)); }
// The two held copies sit at 0 and 1 output samples, 0.5 on average, and at four times the input
// rate that is 0.125 input samples.
double up4_delay() { return up2_delay() + 0.125; }  // each value held for two samples
double up2_fine_delay() {
    // All-pass sections in series add their delays. The notch works at the doubled rate, so its
    // delay counts half when expressed in input samples.
    const double branches = allpass_delay(q16(RESAMPLER_UP2_HQ_BRANCH0_COEF_0)) +
                            allpass_delay(q16_plus_one(RESAMPLER_UP2_HQ_BRANCH0_COEF_1));
    // The notch is (1 + n0 z^-1 + z^-2) / (1 - n1 z^-1 + (1 - n2) z^-2) at the output rate.
    const double notch = polynomial_delay({1.0, q16(RESAMPLER_UP2_HQ_NOTCH_0), 1.0}) -
                         polynomial_delay({1.0, -q16(RESAMPLER_UP2_HQ_NOTCH_1), 1.0 - q16(RESAMPLER_UP2_HQ_NOTCH_2)});
    return branches + notch / 2.0;
}
// A branch sees every second sample, so one sample of its delay is two at the input rate. The -1
// accounts for the two branches starting one input sample apart.
double down2_delay() {  // mean of the two phase branches
    return (2.0 * allpass_delay(q16_plus_one(RESAMPLER_DOWN2_COEF_1)) +
            2.0 * allpass_delay(q16(RESAMPLER_DOWN2_COEF_0)) - 1.0) /
           2.0;
}
// The halving filter works on pairs here, so its delay doubles in input samples.
double down4_delay() { return 2.0 * down2_delay() - 0.5; }  // pairs are centred half a sample late
// The coefficients have 14 fractional bits, and the filter is 1 / (1 - a0 z^-1 - a1 z^-2), so the
// denominator's delay enters negated. With a0 = 0.5 and a1 = 0 the result is 1 sample.
double ar2_delay(const int16_t* a) {
    const double a0 = a[0] / 16384.0;
    const double a1 = a[1] / 16384.0;
    return -polynomial_delay({1.0, -a0, -a1});
}
// Uses entries 2 to 5, two per section. 4 * q16(c) equals c / 16384, the same 14-bit scaling as in
// ar2_delay.
double arma4_delay(const int16_t* c) {
    // Two sections with symmetric numerators (delay 1 each).
    return 2.0 - polynomial_delay({1.0, -4 * q16(c[2]), -4 * q16(c[3])}) -
           polynomial_delay({1.0, -4 * q16(c[4]), -4 * q16(c[5])});
}

// Delay of the whole converter in seconds, as its stages imply.
double design_delay_seconds(int32_t in_rate, int32_t out_rate) {
    // Setup is run only to learn which stages the pair uses. Their delays are then added in
    // seconds, each divided by the rate it is expressed in, because the stages run at different
    // rates.
    ResamplerState s;
    EXPECT_EQ(setup_resampler(s, in_rate, out_rate), 0);
    // Rates at the main converter, inside the pre and post stages: two pre stages turn 192000 into
    // 48000.
    const double in = in_rate >> s.pre_down_stages;
    const double out = out_rate >> s.post_up_stages;
    double t = 0.0;
    if (s.pre_down_stages == 1) t += down2_delay() / in_rate;
    if (s.pre_down_stages == 2) t += down4_delay() / in_rate;
    switch (s.mode) {
        case ResamplerMode::copy: break;
        case ResamplerMode::up2_hq: t += up2_fine_delay() / in; break;
        case ResamplerMode::iir_fir:
            // The interpolator reads 6 kept samples ahead of the block and
            // centres on p[2] + fraction: 4 samples at the filtered rate.
            if (s.double_first != 0) {
                t += (s.up2_mode == ResamplerUp2Mode::up2_fine ? up2_fine_delay() : up2_delay()) / in;
                // The interpolator runs on the doubled signal, so its 4 samples last half as long
                // as they do in the branch without doubling.
                t += 4.0 / (2.0 * in);
            } else {
                t += arma4_delay(s.coefs) / in + 4.0 / in;
            }
            break;
        case ResamplerMode::down_fir: {
            double rate = in;
            // The halving comes first and is timed at the incoming rate; the AR filter and the FIR
            // then run at half of it, so 48000 to 12000 filters at 24000.
            if (s.double_first != 0) {
                t += down2_delay() / in;
                rate = in / 2.0;
            }
            // 12 kept values; phase f of F is centred at 5.5 - (F - 1) / (2F) + f / F.
            const double centre = 5.5 - (s.fir_phases - 1) / (2.0 * s.fir_phases);
            // For F = 3 and f = 0 the centre is 5.5 - 2 / 6 = 5.17, so the FIR adds 6.83 samples
            // to the AR delay. For F = 1 it adds 6.5.
            t += (ar2_delay(s.coefs) + 12.0 - centre) / rate;
            break;
        }
    }
    // Post stages start from the rate of the main converter's output, so their delays are divided
    // by out and not by out_rate.
    if (s.post_up_stages == 1) t += up2_delay() / out;
    if (s.post_up_stages == 2) t += up4_delay() / out;
    return t;
}

// Delay in seconds that maximises the cross-correlation between the output
// and the delayed input signal (a sum of low tones, known analytically).
double measured_delay_seconds(int32_t in_rate, int32_t out_rate) {
    // The three tones share a period of only 1/30 s. Their combined correlation reaches its full
    // peak once within the 6 ms scanned below, where a single 210 Hz tone could match twice.
    const double freqs[] = {90.0, 150.0, 210.0};
    const double phases[] = {0.3, 1.9, 4.1};
    const int32_t n = in_rate;
    Signal x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += std::sin(2.0 * std::numbers::pi * freqs[k] * i / in_rate + phases[k]);
        // Three tones of 6000 reach at most 18000, well below saturation, which would distort the
        // phases.
        x[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(6000.0 * v));
    }
    const Signal y = resample(in_rate, out_rate, x, in_rate % 100 == 0 ? in_rate / 100 : 441);
    // Correlation with x(t - d) = sum_k A cos(w_k d - theta_k) |Y_k|: project
    // the output on each tone once, then scan d.
    std::array<double, 3> mag{};
    std::array<double, 3> arg{};
    // Drops 100 ms of settling. The remaining 0.9 s hold 81, 135 and 189 periods, so the
    // projections of the three tones do not disturb each other.
    const size_t settle = static_cast<size_t>(out_rate / 10);
    for (int k = 0; k < 3; ++k) {
        double c = 0.0;
        double s = 0.0;
        for (size_t j = settle; j < y.size(); ++j) {
            const double w = 2.0 * std::numbers::pi * freqs[k] * static_cast<double>(j) / out_rate + phases[k];
            c += y[j] * std::cos(w);
            s += y[j] * std::sin(w);
        }
        // The strength of a tone becomes its weight in the correlation. The angle is its phase
        // lag, known only up to full turns, which does no harm inside the cosine below.
        mag[static_cast<size_t>(k)] = std::hypot(c, s);
        arg[static_cast<size_t>(k)] = std::atan2(-c, s);  // y ~ sin(w - phi) with phi = arg
    }
    auto correlation = [&](double d) {
        double sum = 0.0;
        for (size_t k = 0; k < 3; ++k) sum += mag[k] * std::cos(2.0 * std::numbers::pi * freqs[k] * d - arg[k]);
        return sum;
    };
    double best = 0.0;
    double best_value = -1e300;
    // The step of 0.1 microseconds is 0.0192 samples at 192000 Hz, so the nearest scanned delay is
    // off by at most half of that, within the test's tolerance of 0.02. The true delay must lie
    // between -2 and 4 ms to be found.
    for (double d = -0.002; d < 0.004; d += 1e-7) {
        const double v = correlation(d);
        if (v > best_value) {
            best_value = v;
            best = d;
        }
    }
    return best;
}

TEST(ResamplerDelay, CrossCorrelationDelayMatchesTheFilterDesign) {
    const std::pair<int32_t, int32_t> pairs[] = {
        {16000, 16000}, {8000, 16000},  {8000, 12000},  {12000, 44100}, {32000, 48000},
        {16000, 8000},  {16000, 12000}, {24000, 16000}, {48000, 16000}, {48000, 12000},
        {44100, 16000}, {44100, 8000},  {96000, 16000}, {8000, 192000}, {192000, 24000},
    };
    for (const auto& [in, out] : pairs) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const double expected = design_delay_seconds(in, out);
        const double measured = measured_delay_seconds(in, out);
        // A misplaced history sample would move the delay by half a sample
        // or more; design and measurement agree to well under 0.01.
        EXPECT_NEAR(measured * in, expected * in, 0.02);
    }
}

// ---------------------------------------------------------------------------
// Continuity and range

// One pair per mode and per pre/post combination.
constexpr std::pair<int32_t, int32_t> kModePairs[] = {
    {16000, 16000},  {8000, 16000},  {8000, 12000},  {32000, 48000}, {44100, 16000}, {16000, 12000},
    {24000, 16000},  {16000, 8000},  {48000, 12000}, {48000, 8000},  {96000, 16000}, {8000, 192000},
    {192000, 44100}, {96000, 96000}, {11025, 8000},  {8001, 12345},
};

// Smallest chunk, in input samples, that the tests below use for a pair. With pre or post stages
// the outer batch length applies, otherwise that of the main converter.
int32_t block_of(int32_t in, int32_t out) {
    ResamplerState s;
    EXPECT_EQ(setup_resampler(s, in, out), 0);
    if (s.pre_down_stages != 0 || s.post_up_stages != 0) return s.pre_post_batch;
    return s.batch_size;
}

TEST(ResamplerContinuity, ChunkedCallsEqualOneCallSampleForSample) {
    for (const auto& [in, out] : kModePairs) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const int32_t block = block_of(in, out);
        const Signal x = noise(block * 30, 20000, static_cast<uint32_t>(in ^ out));
        // The reference is a single call over all 30 blocks, so the converter has to split the
        // input into batches internally.
        const Signal whole = resample(in, out, x, static_cast<int32_t>(x.size()));
        EXPECT_EQ(resample(in, out, x, block), whole);
        EXPECT_EQ(resample(in, out, x, 2 * block), whole);
        // Irregular whole-block chunks: 1, 3, 2, 5, 1, ... blocks.
        ResamplerState s;
        ASSERT_EQ(setup_resampler(s, in, out), 0);
        Signal y;
        const int32_t pattern[] = {1, 3, 2, 5, 1, 4};
        size_t pos = 0;
        for (int i = 0; pos < x.size(); ++i) {
            // Chunks stay multiples of the block to the end: eleven calls of the pattern use
            // 1+3+2+5+1+4+1+3+2+5+1 = 28 blocks, and the last one is cut from 4 to the remaining
            // 2.
            const size_t n = std::min(x.size() - pos, static_cast<size_t>(pattern[i % 6] * block));
            const Signal part = run_counted(s, x.data() + pos, static_cast<int32_t>(n));
            y.insert(y.end(), part.begin(), part.end());
            pos += n;
        }
        EXPECT_EQ(y, whole);
    }
}

TEST(ResamplerContinuity, ReinitialisingClearsTheMemories) {
    const Signal x = noise(960, 20000, 9);
    ResamplerState s;
    ASSERT_EQ(setup_resampler(s, 48000, 16000), 0);
    const Signal first = run_counted(s, x.data(), 480);
    // The output is ignored; this call only fills the memories with different history, so that a
    // setup which failed to clear them would change the next result.
    run_counted(s, x.data() + 480, 480);
    ASSERT_EQ(setup_resampler(s, 48000, 16000), 0);
    EXPECT_EQ(run_counted(s, x.data(), 480), first);
}

// Full-scale patterns: the sanitizer build traps any signed overflow, and a
// wrapped 32-bit state would show up as a jump of a whole 16-bit range.
TEST(ResamplerRange, FullScaleInputSaturatesWithoutWrapping) {
    for (const auto& [in, out] : kModePairs) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const int32_t block = block_of(in, out);
        const auto n = static_cast<size_t>(block * 10);
        Signal alternating(n);
        Signal square(n);
        // alternating is the fastest full-scale swing possible, and square holds each level for 37
        // samples, so the filters are pushed towards their extremes in two different ways.
        for (size_t i = 0; i < n; ++i) {
            alternating[i] = (i & 1) != 0 ? int16_t{-32768} : int16_t{32767};
            square[i] = ((i / 37) & 1) != 0 ? int16_t{-32768} : int16_t{32767};
        }
        // The results of these runs are not examined, but run_counted still checks the return code
        // and the written region of each call.
        resample(in, out, alternating, block);
        resample(in, out, square, block);
        resample(in, out, noise(static_cast<int32_t>(n), 32768, 11), block);
        // A 150 Hz sine at full scale moves by at most 3860 per sample even at 8000 Hz output, so
        // a larger jump cannot come from the signal itself.
        const Signal y = resample(in, out, tone(150.0, in, static_cast<int32_t>(n), 32767.0), block);
        int32_t max_jump = 0;
        int32_t peak = 0;
        for (size_t i = 1; i < y.size(); ++i) {
            max_jump = std::max(max_jump, std::abs(y[i] - y[i - 1]));
            peak = std::max(peak, std::abs(static_cast<int32_t>(y[i])));
        }
        // A wrap from 32767 to -32768 would be a jump of 65535. The peak check keeps a silent or
        // strongly damped output from passing.
        EXPECT_LT(max_jump, 8000);
        EXPECT_GT(peak, 32000);
    }
}

TEST(ResamplerRange, StagesTakeFullScaleInput) {
    Signal x(960);
    // Three samples up, three down. The length 960 is divisible by 2, 3 and 4, so the decimators
    // receive whole groups.
    for (size_t i = 0; i < x.size(); ++i) x[i] = ((i / 3) & 1) != 0 ? int16_t{-32768} : int16_t{32767};
    // Sized for up4, which writes four samples for each input sample.
    Signal y(4 * x.size());
    std::array<int32_t, 8> st{};
    const auto n = static_cast<int32_t>(x.size());
    down2(st.data(), y.data(), x.data(), n);
    down4(st.data(), y.data(), x.data(), n);
    up2(st.data(), y.data(), x.data(), n);
    up4(st.data(), y.data(), x.data(), n);
    up2_fine(st.data(), y.data(), x.data(), n);
    down2_3(st.data(), y.data(), x.data(), n);
    down3(st.data(), y.data(), x.data(), n);
    std::array<int32_t, 960> q8{};
    // The filters take the start of the coefficient table, and the memory is cleared for each
    // table so that a run does not begin with the history of the previous one.
    for (const auto* a :
         {resampler_down_3_4_coefs.data(), resampler_down_3_8_coefs.data(), resampler_down_1_3_coefs.data()}) {
        st = {};
        ar2_filter(st.data(), q8.data(), x.data(), a, n);
    }
    for (const auto* c : {resampler_arma4_80_441_coefs.data(), resampler_arma4_320_441_coefs.data()}) {
        st = {};
        arma4_filter(st.data(), y.data(), x.data(), c, n);
    }
    SUCCEED();  // the sanitizer build fails above on any overflow
}

// ---------------------------------------------------------------------------
// Stand-alone decimators of the pitch analysis

TEST(PitchDecimators, KeepPassbandRejectAliasesAndContinueAcrossCalls) {
    struct Case {
        const char* name;
        // The three decimators share one signature and report no output count, so the ratio below
        // supplies it.
        void (*run)(int32_t*, int16_t*, const int16_t*, int32_t);
        int32_t in_rate, out_num, out_den;
        // Above half of the output rate (4000, 8000 and 4000 Hz), so whatever remains of this tone
        // in the output is an alias.
        double stop_freq;
    };
    const Case cases[] = {
        {"down2", down2, 16000, 1, 2, 6000},
        {"down2_3", down2_3, 24000, 2, 3, 11000},
        {"down3", down3, 24000, 1, 3, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t out_rate = c.in_rate * c.out_num / c.out_den;
        // The memory starts at zero for each signal and is kept across its chunks. The loop passes
        // full chunks only, so chunk must divide the signal length or the last call would read
        // past its end.
        auto decimate = [&](const Signal& x, int32_t chunk) {
            std::array<int32_t, 8> st{};
            Signal y;
            Signal part(static_cast<size_t>(chunk));
            for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t>(chunk)) {
                c.run(st.data(), part.data(), x.data() + pos, chunk);
                // part is as large as the input chunk and only partly filled: with ratio 2/3, 96
                // samples in give 64 out.
                y.insert(y.end(), part.begin(), part.begin() + chunk * c.out_num / c.out_den);
            }
            return y;
        };
        const int32_t n = 2880;  // a multiple of 480 and of every chunk below
        const Signal pass = decimate(tone(800.0, c.in_rate, n, kToneAmplitude), n);
        // Past the first 200 samples, 800 Hz fits whole periods into each output: 124, 86 and 76
        // for the three cases.
        EXPECT_NEAR(db(amplitude_at(pass, 200, 800.0, out_rate) / kToneAmplitude), 0.0, 0.3);
        const Signal stop = decimate(tone(c.stop_freq, c.in_rate, n, kToneAmplitude), n);
        // -30 dB allows an amplitude of about 316 out of 10000.
        EXPECT_LT(db(rms(stop, 200) * std::sqrt(2.0) / kToneAmplitude), -30.0);
        const Signal x = noise(n, 20000, 5);
        const Signal whole = decimate(x, n);
        // Short chunks show that the memory is handed on correctly between calls; chunks of 720
        // repeat the check with a different split.
        EXPECT_EQ(decimate(x, 96), whole);
        EXPECT_EQ(decimate(x, 720), whole);
    }
}

// ---------------------------------------------------------------------------
// Fractional interpolation table

TEST(ResamplerFracTable, HoldsTheAnchorRowsAndUnitGainInEveryPhase) {
    using Row = std::array<int16_t, 3>;
    // A few rows are pinned exactly, because the gain and smoothness checks below would let small
    // common shifts through.
    EXPECT_EQ(resampler_frac_fir_table[0], (Row{-647, 1884, 30078}));
    EXPECT_EQ(resampler_frac_fir_table[1], (Row{-625, 1736, 30044}));
    EXPECT_EQ(resampler_frac_fir_table[72], (Row{373, -3208, 19277}));
    EXPECT_EQ(resampler_frac_fir_table[143], (Row{73, -851, 2207}));
    for (int32_t p = 0; p < RESAMPLER_FRAC_PHASES; ++p) {
        const Row& a = resampler_frac_fir_table[static_cast<size_t>(p)];
        // A row holds half of a six-tap filter; the other half is the row of the mirrored phase.
        // Six taps should add up to 32768, as rows 0 and 143 nearly do: 31315 + 1429 = 32744.
        const Row& b = resampler_frac_fir_table[static_cast<size_t>(RESAMPLER_FRAC_PHASES - 1 - p)];
        const int32_t dc = a[0] + a[1] + a[2] + b[0] + b[1] + b[2];
        EXPECT_NEAR(dc, 32768, 400) << "phase " << p;  // 1.2%
        if (p >= 2) {
            // Smooth in the phase: small second differences in every column.
            for (size_t k = 0; k < 3; ++k) {
                // An error in one entry counts double when its row is the middle term, so a single
                // wrong value stands out against the smooth curve. Two earlier rows are needed,
                // hence p >= 2.
                const int32_t d2 = resampler_frac_fir_table[static_cast<size_t>(p)][k] -
                                   2 * resampler_frac_fir_table[static_cast<size_t>(p - 1)][k] +
                                   resampler_frac_fir_table[static_cast<size_t>(p - 2)][k];
                EXPECT_LE(std::abs(d2), 12) << "phase " << p << " tap " << k;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
