#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/prediction_error_filter.h"
#include "support/speech_like_signal.h"

namespace brindle {
namespace {

using Signal = std::vector<int16_t>;

Signal impulse(int32_t n, int16_t amplitude) {
    Signal x(static_cast<size_t>(n), 0);
    x[0] = amplitude;
    return x;
}
Signal step(int32_t n, int16_t amplitude) { return Signal(static_cast<size_t>(n), amplitude); }
Signal random_signal(int32_t n, uint32_t seed, int32_t lo = -32768, int32_t hi = 32767) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(lo, hi);
    Signal x(static_cast<size_t>(n));
    for (auto& v : x) v = static_cast<int16_t>(d(rng));
    return x;
}

// Second-order section in double, direct form, with b and a already scaled to real values.
std::vector<double> biquad_reference(const Signal& x, const double b[3], const double a[2]) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double v = b[0] * x[n] + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = v;
        y[n] = v;
    }
    return y;
}

double clip16(double v) { return std::clamp(v, -32768.0, 32767.0); }

// Sum of |h[n]| of 1 / (1 + a0 z^-1 + a1 z^-2): how much a rounding error made
// once per sample inside the recursion can grow at the output.
double recursion_error_gain(double a0, double a1) {
    double y1 = 0, y2 = 0, sum = 0;
    for (int32_t n = 0; n < 40000; ++n) {
        const double v = (n == 0 ? 1.0 : 0.0) - a0 * y1 - a1 * y2;
        sum += std::abs(v);
        y2 = y1;
        y1 = v;
    }
    return sum;
}

// ---------------------------------------------------------------------------
// biquad_filter (Q13)

struct Q13Section {
    const char* name;
    std::array<int16_t, 3> b;
    std::array<int16_t, 2> a;
};

const Q13Section kQ13Sections[] = {
    {"output high-pass 8 kHz", {8000, -16000, 8000}, {-15885, 7710}},
    {"output high-pass 24 kHz", {8000, -16000, 8000}, {-16220, 8030}},
    {"band detector 1", {575, -948, 575}, {14613, 6868}},
    {"band detector 3", {575, 104, 575}, {11586, 7911}},
    {"low-pass with gain 2", {1638, 3277, 1638}, {-8192, 3277}},
};

Signal run_q13(const Q13Section& s, const Signal& x) {
    Signal y(x.size());
    std::array<int32_t, 2> state{};
    biquad_filter(x.data(), s.b.data(), s.a.data(), state.data(), y.data(), static_cast<int32_t>(x.size()));
    return y;
}

TEST(BiquadFilter, ImpulseAndStepResponsesFollowTheDoubleFilter) {
    for (const auto& s : kQ13Sections) {
        const double b[3] = {s.b[0] / 8192.0, s.b[1] / 8192.0, s.b[2] / 8192.0};
        const double a[2] = {s.a[0] / 8192.0, s.a[1] / 8192.0};
        // The two feedback products round down by at most 8 / 8192 each per
        // sample; the output rounds to within half a unit.
        const double tolerance = 0.5 + 16.0 / 8192.0 * recursion_error_gain(a[0], a[1]);
        for (const Signal& x : {impulse(400, 8000), step(400, 8000), step(400, -12000)}) {
            const Signal y = run_q13(s, x);
            const auto ref = biquad_reference(x, b, a);
            for (size_t n = 0; n < x.size(); ++n) {
                // Every output carries the section's +1 offset.
                ASSERT_NEAR(y[n], clip16(ref[n] + 1.0), tolerance) << s.name << " n = " << n;
            }
        }
    }
}

TEST(BiquadFilter, UnityGainSectionAddsOneToEverySample) {
    const Q13Section unity = {"unity", {8192, 0, 0}, {0, 0}};
    const Signal x = {0, 0, 5, -1, -32768, 32766, 32767};
    const Signal expected = {1, 1, 6, 0, -32767, 32767, 32767};
    EXPECT_EQ(run_q13(unity, x), expected);
}

TEST(BiquadFilter, FullScaleInputSaturatesInsteadOfWrapping) {
    const Q13Section& gain2 = kQ13Sections[4];
    for (const int16_t level : {int16_t{32767}, int16_t{-32768}}) {
        const Signal y = run_q13(gain2, step(200, level));
        // Settled at twice full scale: pinned to the rail, never wrapped round.
        for (size_t n = 20; n < y.size(); ++n) ASSERT_EQ(y[n], level > 0 ? 32767 : -32768) << n;
    }
    // Full-scale noise through the high-pass: the same as the clipped double filter.
    const Q13Section& hp = kQ13Sections[0];
    const Signal x = random_signal(800, 21);
    const Signal y = run_q13(hp, x);
    const double b[3] = {hp.b[0] / 8192.0, hp.b[1] / 8192.0, hp.b[2] / 8192.0};
    const double a[2] = {hp.a[0] / 8192.0, hp.a[1] / 8192.0};
    const auto ref = biquad_reference(x, b, a);
    const double tolerance = 0.5 + 16.0 / 8192.0 * recursion_error_gain(a[0], a[1]);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], clip16(ref[n] + 1.0), tolerance) << n;
}

// ---------------------------------------------------------------------------
// biquad_filter_q28

struct Q28Section {
    const char* name;
    std::array<int32_t, 3> b;
    std::array<int32_t, 2> a;
};

// The variable-cutoff input high-pass at cutoff_hz for internal rate rate_khz.
Q28Section input_high_pass(int32_t cutoff_hz, int32_t rate_khz) {
    const int32_t fc_q19 = (cutoff_hz * 1482) / rate_khz;
    const int32_t r = (1 << 28) - 471 * fc_q19;
    const int32_t r22 = r >> 6;
    return {"input high-pass", {r, -2 * r, r}, {mul_ww(r22, mul_ww(fc_q19, fc_q19) - (1 << 23)), mul_ww(r22, r22)}};
}

std::vector<Q28Section> q28_sections() {
    return {
        {"transition row 0", {250767114, 501534038, 250767114}, {506393414, 239854379}},
        {"transition row 4", {89306658, 178584282, 89306658}, {35497197, 57401098}},
        input_high_pass(80, 16),
        input_high_pass(150, 8),
        {"low-pass with gain 2", {53687091, 107374182, 53687091}, {-268435456, 107374182}},
    };
}

Signal run_q28(const Q28Section& s, const Signal& x) {
    Signal y(x.size());
    std::array<int32_t, 2> state{};
    biquad_filter_q28(x.data(), s.b.data(), s.a.data(), state.data(), y.data(), static_cast<int32_t>(x.size()));
    return y;
}

std::vector<double> q28_reference(const Q28Section& s, const Signal& x) {
    const double q = 268435456.0;
    const double b[3] = {s.b[0] / q, s.b[1] / q, s.b[2] / q};
    const double a[2] = {s.a[0] / q, s.a[1] / q};
    return biquad_reference(x, b, a);
}

// Each state update rounds three products to Q12 (at most one unit each), and
// the output rounds up by less than one unit: compare with the reference
// raised by half a unit.
double q28_tolerance(const Q28Section& s) {
    const double q = 268435456.0;
    return 0.5 + 8.0 / 4096.0 * recursion_error_gain(s.a[0] / q, s.a[1] / q);
}

TEST(BiquadFilterQ28, ImpulseAndStepResponsesFollowTheDoubleFilter) {
    for (const auto& s : q28_sections()) {
        const double tolerance = q28_tolerance(s);
        for (const Signal& x : {impulse(600, 8000), step(600, 8000), step(600, -12000)}) {
            const Signal y = run_q28(s, x);
            const auto ref = q28_reference(s, x);
            for (size_t n = 0; n < x.size(); ++n) {
                ASSERT_NEAR(y[n], clip16(ref[n] + 0.5), tolerance) << s.name << " n = " << n;
            }
        }
    }
}

TEST(BiquadFilterQ28, FullScaleInputSaturatesInsteadOfWrapping) {
    const auto sections = q28_sections();
    const Q28Section& gain2 = sections[4];
    for (const int16_t level : {int16_t{32767}, int16_t{-32768}}) {
        const Signal y = run_q28(gain2, step(200, level));
        for (size_t n = 20; n < y.size(); ++n) ASSERT_EQ(y[n], level > 0 ? 32767 : -32768) << n;
    }
    for (const Q28Section& s : {sections[0], sections[2]}) {
        const Signal x = random_signal(800, 22);
        const Signal y = run_q28(s, x);
        const auto ref = q28_reference(s, x);
        const double tolerance = q28_tolerance(s);
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], clip16(ref[n] + 0.5), tolerance) << s.name << " " << n;
    }
}

// Bit-exact worked examples: the first outputs and the final state for a short
// burst, worked through the sections' steps with an arbitrary-precision model
// written apart from this code. They pin every rounding, which the tolerance
// tests above cannot see.
TEST(BiquadWorkedExamples, OutputsAndStateToTheBit) {
    const Signal x = {10000, -7000, 3000, 0, 0, 0, 0, 0};
    struct Q13Example {
        Q13Section section;
        Signal y;
        std::array<int32_t, 2> state;
    };
    const Q13Example q13[] = {
        {kQ13Sections[0], {9767, -7430, 2768, -335, -325, -315, -305, -295}, {-2341744, 2281800}},
        {kQ13Sections[2], {703, -2900, 6309, -9658, 12153, -13578, 14036, -13650}, {103088592, 93754192}},
    };
    for (const auto& e : q13) {
        Signal y(x.size());
        std::array<int32_t, 2> state{};
        biquad_filter(x.data(), e.section.b.data(), e.section.a.data(), state.data(), y.data(), 8);
        EXPECT_EQ(y, e.y) << e.section.name;
        EXPECT_EQ(state, e.state) << e.section.name;
    }
    struct Q28Example {
        Q28Section section;
        Signal y;
        std::array<int32_t, 2> state;
    };
    const auto sections = q28_sections();
    const Q28Example q28[] = {
        {sections[0], {9342, -5478, 1054, 1973, -1861, 1749, -1634, 1522}, {-5775683, -5569250}},
        {sections[2], {9870, -7167, 2887, -151, -149, -147, -145, -143}, {-579372, 572084}},
    };
    for (const auto& e : q28) {
        Signal y(x.size());
        std::array<int32_t, 2> state{};
        biquad_filter_q28(x.data(), e.section.b.data(), e.section.a.data(), state.data(), y.data(), 8);
        EXPECT_EQ(y, e.y) << e.section.name;
        EXPECT_EQ(state, e.state) << e.section.name;
    }
}

// ---------------------------------------------------------------------------
// State handling shared by both sections: blocks of any length continue the
// same filter, and the output may overwrite the input.

template <typename Coef>
void run_section(const Signal& x, const Coef* b, const Coef* a, int32_t* state, int16_t* y, int32_t len) {
    if constexpr (sizeof(Coef) == 2) {
        biquad_filter(x.data(), b, a, state, y, len);
    } else {
        biquad_filter_q28(x.data(), b, a, state, y, len);
    }
}

template <typename Coef>
void expect_block_independent(const char* name, const Coef* b, const Coef* a, const Signal& x) {
    const auto n = static_cast<int32_t>(x.size());
    Signal whole(x.size());
    std::array<int32_t, 2> whole_state{};
    run_section(x, b, a, whole_state.data(), whole.data(), n);

    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> block(0, 37);
    Signal pieces = x;  // filtered in place, block by block
    std::array<int32_t, 2> state{};
    for (int32_t at = 0; at < n;) {
        const int32_t len = std::min(block(rng), n - at);
        const Signal in(pieces.begin() + at, pieces.begin() + at + len);
        if constexpr (sizeof(Coef) == 2) {
            biquad_filter(pieces.data() + at, b, a, state.data(), pieces.data() + at, len);
        } else {
            biquad_filter_q28(pieces.data() + at, b, a, state.data(), pieces.data() + at, len);
        }
        at += len;
    }
    EXPECT_EQ(pieces, whole) << name;
    EXPECT_EQ(state, whole_state) << name;
}

TEST(BiquadState, BlocksOfAnyLengthInPlaceContinueTheSameFilter) {
    const Signal speech = test::speech_like_signal({.length = 960, .peak = 20000});
    const Signal noise = random_signal(960, 23);
    for (const auto& s : kQ13Sections) expect_block_independent(s.name, s.b.data(), s.a.data(), speech);
    for (const auto& s : q28_sections()) expect_block_independent(s.name, s.b.data(), s.a.data(), speech);

    // Double poles on the unit circle: the recursion grows without bound and
    // its 32-bit sums wrap, by design and without undefined behaviour.
    const std::array<int16_t, 3> b13 = {8192, 0, 0};
    const std::array<int16_t, 2> a13 = {-16384, 8192};
    expect_block_independent("unstable Q13", b13.data(), a13.data(), noise);
    const std::array<int32_t, 3> b28 = {1 << 28, 0, 0};
    const std::array<int32_t, 2> a28 = {-(1 << 29), 1 << 28};
    expect_block_independent("unstable Q28", b28.data(), a28.data(), noise);
}

// ---------------------------------------------------------------------------
// prediction_error_acc / prediction_error_fir

// x[k] - sum_j b[j] / 4096 * x[k-1-j] with zero history, rounded half up and
// clipped. Every quantity is an integer multiple of 2^-12, so the double is exact.
Signal prediction_error_reference(const Signal& x, const std::vector<int16_t>& b) {
    Signal y(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        double pred = 0.0;
        for (size_t j = 0; j < b.size() && j < k; ++j) pred += b[j] * static_cast<double>(x[k - 1 - j]);
        const double e = std::floor((x[k] * 4096.0 - pred + 2048.0) / 4096.0);
        y[k] = static_cast<int16_t>(clip16(e));
    }
    return y;
}

// The delay-line filter written the plain way, one shift of the line per sample.
void prediction_error_fir_plain(const int16_t* x, const int16_t* b, int16_t* state, int16_t* y, int32_t len,
                                int32_t order) {
    for (int32_t k = 0; k < len; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) acc += static_cast<uint32_t>(b[j] * state[j]);
        for (int32_t j = order - 1; j > 0; --j) state[j] = state[j - 1];
        y[k] = sat16(round_shift(sub_sat32(x[k] * 4096, static_cast<int32_t>(acc)), 12));
        state[0] = x[k];
    }
}

std::vector<int16_t> random_coefficients(int32_t order, uint32_t seed, int32_t limit) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-limit, limit);
    std::vector<int16_t> b(static_cast<size_t>(order));
    for (auto& v : b) v = static_cast<int16_t>(d(rng));
    return b;
}

// A realistic order-10 predictor (Q12) with a strong resonance.
const std::vector<int16_t> kSpeechPredictor = {6881, -4522, 1510, 1003, -1622, 730, 385, -612, 249, 56};

struct PredictionCase {
    const char* name;
    Signal x;
    std::vector<int16_t> b;
};

std::vector<PredictionCase> prediction_cases() {
    return {
        {"impulse, speech predictor", impulse(64, 10000), kSpeechPredictor},
        {"step, speech predictor", step(64, -9000), kSpeechPredictor},
        {"speech, speech predictor", test::speech_like_signal({.length = 320, .peak = 8000}), kSpeechPredictor},
        // Coefficients bounded so that the 32-bit prediction cannot wrap, while
        // the error saturates on most samples.
        {"full-scale noise, order 16", random_signal(320, 31), random_coefficients(16, 32, 4000)},
        {"full-scale noise, order 2", random_signal(320, 33), random_coefficients(2, 34, 32767)},
    };
}

TEST(PredictionError, BothFormsMatchTheExactResidual) {
    for (const auto& c : prediction_cases()) {
        const auto n = static_cast<int32_t>(c.x.size());
        const auto order = static_cast<int32_t>(c.b.size());
        const Signal expected = prediction_error_reference(c.x, c.b);

        Signal acc_out(c.x.size());
        std::array<int32_t, PREDICTION_ERROR_MAX_ORDER> acc_state{};
        prediction_error_acc(c.x.data(), c.b.data(), acc_state.data(), acc_out.data(), n, order);
        EXPECT_EQ(acc_out, expected) << c.name;

        Signal fir_out(c.x.size());
        std::array<int16_t, PREDICTION_ERROR_MAX_ORDER> fir_state{};
        prediction_error_fir(c.x.data(), c.b.data(), fir_state.data(), fir_out.data(), n, order);
        EXPECT_EQ(fir_out, expected) << c.name;
    }
}

TEST(PredictionError, ZeroPredictorPassesTheInputThrough) {
    const Signal x = random_signal(100, 35);
    const std::vector<int16_t> zero(16, 0);
    Signal y(x.size());
    std::array<int16_t, 16> fir_state{};
    prediction_error_fir(x.data(), zero.data(), fir_state.data(), y.data(), 100, 16);
    EXPECT_EQ(y, x);
    std::array<int32_t, 16> acc_state{};
    prediction_error_acc(x.data(), zero.data(), acc_state.data(), y.data(), 100, 16);
    EXPECT_EQ(y, x);
}

TEST(PredictionError, DelayLineFormSaturatesTheDifferenceAccumulatedFormWrapsIt) {
    // A prediction of almost -2^31 (Q12) against a full-scale sample: the true
    // difference exceeds 2^31.
    const Signal x = {32767, 32767, 32767};
    const std::vector<int16_t> b = {-32768, -32768};
    Signal fir_out(3);
    std::array<int16_t, 2> fir_state{};
    prediction_error_fir(x.data(), b.data(), fir_state.data(), fir_out.data(), 3, 2);
    EXPECT_EQ(fir_out[2], 32767);

    Signal acc_out(3);
    std::array<int32_t, 2> acc_state{};
    prediction_error_acc(x.data(), b.data(), acc_state.data(), acc_out.data(), 3, 2);
    EXPECT_EQ(acc_out[2], -32768);  // the 32-bit difference wrapped to a large negative value
}

TEST(PredictionError, DelayLineFormAgreesWithThePlainFormAcrossBlocks) {
    // The fast form reads the history from the input and rebuilds the delay
    // line once per block; blocks shorter than the order are the hard case.
    for (const int32_t order : {2, 6, 10, 16}) {
        const Signal x = random_signal(700, 40 + static_cast<uint32_t>(order));
        const auto b = random_coefficients(order, 50 + static_cast<uint32_t>(order), 32767);
        std::array<int16_t, 16> fast_state{};
        std::array<int16_t, 16> plain_state{};
        Signal fast(x.size());
        Signal plain(x.size());
        std::mt19937 rng(60);
        std::uniform_int_distribution<int32_t> block(0, 2 * order + 3);
        for (int32_t at = 0; at < 700;) {
            const int32_t len = std::min(block(rng), 700 - at);
            prediction_error_fir(x.data() + at, b.data(), fast_state.data(), fast.data() + at, len, order);
            prediction_error_fir_plain(x.data() + at, b.data(), plain_state.data(), plain.data() + at, len, order);
            ASSERT_EQ(fast_state, plain_state) << "order " << order << " block at " << at << " length " << len;
            at += len;
        }
        EXPECT_EQ(fast, plain) << "order " << order;
    }
}

TEST(PredictionError, TailFormGivesTheAccumulatedFormsOutputsFromAnyStart) {
    // The direct dot-product form must match the state form bit for bit,
    // wrapped differences included (full-scale coefficients and input), for
    // starts inside the warm-up (history reaching before x[0]) and past it.
    const Signal x = random_signal(300, 90);
    const Signal speech = test::speech_like_signal({.length = 300, .peak = 30000, .seed = 11});
    for (const int32_t order : {1, 2, 6, 10, 16}) {
        for (const Signal* input : {&x, &speech}) {
            const auto b = random_coefficients(order, 95 + static_cast<uint32_t>(order), 32767);
            Signal expected(input->size());
            std::array<int32_t, 16> state{};
            prediction_error_acc(input->data(), b.data(), state.data(), expected.data(), 300, order);
            for (const int32_t from : {0, 1, order - 1, order, order + 3, 299, 300}) {
                Signal tail(input->size(), 12345);
                prediction_error_acc_tail(input->data(), b.data(), tail.data(), from, 300, order);
                for (int32_t k = 0; k < 300; ++k) {
                    const auto uk = static_cast<size_t>(k);
                    ASSERT_EQ(tail[uk], k < from ? 12345 : expected[uk])
                        << "order " << order << " from " << from << " k " << k;
                }
            }
        }
    }
}

TEST(PredictionError, AccumulatedFormRunsInPlaceAndAcrossBlocks) {
    const Signal x = test::speech_like_signal({.length = 480, .peak = 30000, .seed = 9});
    for (const int32_t order : {1, 10, 16}) {
        const auto b = random_coefficients(order, 70 + static_cast<uint32_t>(order), 8000);
        Signal whole(x.size());
        std::array<int32_t, 16> whole_state{};
        prediction_error_acc(x.data(), b.data(), whole_state.data(), whole.data(), 480, order);

        Signal pieces = x;
        std::array<int32_t, 16> state{};
        std::mt19937 rng(80);
        std::uniform_int_distribution<int32_t> block(0, 40);
        for (int32_t at = 0; at < 480;) {
            const int32_t len = std::min(block(rng), 480 - at);
            prediction_error_acc(pieces.data() + at, b.data(), state.data(), pieces.data() + at, len, order);
            at += len;
        }
        EXPECT_EQ(pieces, whole) << "order " << order;
        EXPECT_EQ(state, whole_state) << "order " << order;
    }
}

}  // namespace
}  // namespace brindle
