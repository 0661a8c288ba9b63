// The encoder's analysis and quantizer kernels of the higher complexities
// against their plain references, on random input and on the extremes (full
// scale of either sign, zeros, alternating signs at full scale), at the
// sizes the codec uses and some it does not; every output and state field
// is compared, so a failure names the field and its first positions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/index_cast.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "support/decision_kernel_run.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns };

constexpr std::array<Pattern, 6> ALL_PATTERNS = {
    Pattern::Random, Pattern::SmallRandom,     Pattern::FullScalePositive, Pattern::FullScaleNegative,
    Pattern::Zeros,  Pattern::AlternatingSigns};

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
    // of the 16-bit multiplier and one whose low half alone counts; 17000
    // samples run past the wavefront's blocks of 2^14 steps.
    const std::array<int32_t, 7> warpings = {7864, 15728, 23592, 0, 32767, -32768, 0x5A5A1234};
    for (const Pattern p : ALL_PATTERNS) {
        for (const int32_t n : {1, 2, 17, 240, 360, 480, 17000}) {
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
                    ASSERT_EQ(d.report(), "")
                        << "pattern " << static_cast<int>(p) << " n " << n << " warping " << w << " order " << order;
                }
            }
        }
    }
}

std::vector<int32_t> samples32(Pattern p, std::size_t n, std::mt19937& rng) {
    std::vector<int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = pattern_value(p, i, INT32_MIN, INT32_MAX, rng);
    return v;
}

// The stage errors of the NLSF search, residuals and weights over the full
// 32-bit range (only their low halves count), vectors of every pattern, at
// the codec's orders and two that take the plain loop; the table is sized
// exactly, so a read past the last vector shows under the sanitizers.
TEST(EncoderKernels, VectorisedNlsfStageErrorsMatchTheTermByTermSums) {
    std::mt19937 rng(13);
    for (const Pattern p : ALL_PATTERNS) {
        for (const int32_t order : {10, 16, 12, 2}) {
            for (const auto& [n, k] : {std::pair{1, 128}, std::pair{16, 16}, std::pair{4, 1}}) {
                const auto residuals = samples32(p, static_cast<std::size_t>(n * order), rng);
                const auto w_q6 =
                    samples32(p == Pattern::SmallRandom ? Pattern::Random : p, static_cast<std::size_t>(order), rng);
                const auto vectors = samples16(p == Pattern::AlternatingSigns ? Pattern::FullScaleNegative : p,
                                               static_cast<std::size_t>(k * order), rng);
                std::vector<int32_t> ref(static_cast<std::size_t>(n * k), -1);
                std::vector<int32_t> fast(static_cast<std::size_t>(n * k), -2);
                nlsf_stage_errors_reference(ref.data(), residuals.data(), w_q6.data(), vectors.data(), n, k, order);
                nlsf_stage_errors(fast.data(), residuals.data(), w_q6.data(), vectors.data(), n, k, order);
                test::FieldDiff d;
                d.array("err_q20", ref.data(), fast.data(), ref.size());
                ASSERT_EQ(d.report(), "")
                    << "pattern " << static_cast<int>(p) << " order " << order << " n " << n << " k " << k;
            }
        }
    }
}

template <typename T, std::size_t N>
void fill_from(std::array<T, N>& a, const std::vector<int32_t>& v) {
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<T>(v[i % v.size()]);
}

// Everything one subframe of the delayed-decision quantizer reads and writes.
using test::DecisionRun;

void compare_runs(const DecisionRun& ref, const DecisionRun& fast, int32_t n_survivors, test::FieldDiff& d) {
    d.field("pulses", ref.pulses, fast.pulses);
    d.field("recon", ref.recon, fast.recon);
    d.field("ltp_exc_q16", ref.ltp_exc_q16, fast.ltp_exc_q16);
    d.field("nsq.shape_hist_q10", ref.nsq.shape_hist_q10, fast.nsq.shape_hist_q10);
    d.value("nsq.shape_buf_idx", ref.nsq.shape_buf_idx, fast.nsq.shape_buf_idx);
    d.value("nsq.ltp_buf_idx", ref.nsq.ltp_buf_idx, fast.nsq.ltp_buf_idx);
    d.value("sample_buf_idx", ref.sample_buf_idx, fast.sample_buf_idx);
    for (int32_t s = 0; s < n_survivors; ++s) {
        const DecisionState& a = ref.survivors[ix(s)];
        const DecisionState& b = fast.survivors[ix(s)];
        d.field("seed_history", a.seed_history, b.seed_history);
        d.field("level_q10", a.level_q10, b.level_q10);
        d.field("recon_q10", a.recon_q10, b.recon_q10);
        d.field("prediction_q16", a.prediction_q16, b.prediction_q16);
        d.field("shaped_q10", a.shaped_q10, b.shaped_q10);
        d.field("gain_q16", a.gain_q16, b.gain_q16);
        d.value("lowfreq_ar_q12", a.lowfreq_ar_q12, b.lowfreq_ar_q12);
        d.value("state_seed", a.state_seed, b.state_seed);
        d.value("start_seed", a.start_seed, b.start_seed);
        d.value("cost_q10", a.cost_q10, b.cost_q10);
        std::vector<int32_t> ha, hb, fa, fb;
        for (const auto& row : ref.survivors.lpc_hist_q14) ha.push_back(row[ix(s)]);
        for (const auto& row : fast.survivors.lpc_hist_q14) hb.push_back(row[ix(s)]);
        for (const auto& row : ref.survivors.shaping_filter_state_q14) fa.push_back(row[ix(s)]);
        for (const auto& row : fast.survivors.shaping_filter_state_q14) fb.push_back(row[ix(s)]);
        d.array("lpc_hist_q14", ha.data(), hb.data(), ha.size());
        d.array("shaping_filter_state_q14", fa.data(), fb.data(), fa.size());
    }
}

// The branch-free candidate pair against the three cases, for every residual
// the quantizer can pass, at offsets and rate weights of every signal type
// and the extremes.
TEST(EncoderKernels, BranchFreeCandidatesMatchTheThreeCases) {
    const std::array<std::pair<int32_t, int32_t>, 6> settings = {
        {{100, 1500}, {240, 800}, {32, 4000}, {0, 0}, {1024, 32767}, {-500, -32768}}};
    for (const auto& [offset, lambda] : settings) {
        int32_t differing = 0;
        int32_t first = 0;
        for (int32_t r = -QUANTIZER_RESIDUAL_LIMIT_Q10; r <= QUANTIZER_RESIDUAL_LIMIT_Q10; ++r) {
            const DecisionCandidates a = decision_candidates_reference(r, offset, lambda);
            const DecisionCandidates b = decision_candidates(r, offset, lambda);
            if (a.level_q10 != b.level_q10 || a.rd_q10 != b.rd_q10) {
                if (differing++ == 0) first = r;
            }
        }
        EXPECT_EQ(differing, 0) << "offset " << offset << " lambda " << lambda << ", first at r = " << first;
    }
}

// The survivors side by side against one survivor after the other, over
// three subframes in a row, from states and inputs of every pattern, at the
// orders and warpings of complexities 1 and 2, three and four survivors, and
// at the extremes of the warping and the decision delay.
TEST(EncoderKernels, LaneSurvivorsMatchTheSurvivorLoop) {
    struct Case {
        int32_t n_survivors, prediction_order, shaping_order, warping_q16, subframe_length, delay, lag;
        bool voiced;
    };
    // (Two survivors or fewer take the survivor loop itself.)
    const std::array<Case, 6> cases = {{{3, 10, 12, 7864, 40, 32, 100, true},
                                        {4, 16, 16, 15728, 80, 20, 23, true},
                                        {4, 16, 16, 15728, 80, 32, 0, false},
                                        {3, 16, 8, 32767, 120, 1, 40, true},
                                        {4, 10, 16, -32768, 40, 0, 150, false},
                                        {4, 16, 2, 0, 80, 5, 288, true}}};
    std::mt19937 rng(7);
    for (const Pattern p : ALL_PATTERNS) {
        for (const Case& c : cases) {
            DecisionRun start;
            auto big = samples32(p, 4096, rng);
            auto small = samples32(Pattern::SmallRandom, 4096, rng);
            fill_from(start.nsq.shape_hist_q10, big);
            fill_from(start.ltp_exc_q16, small);
            start.nsq.shape_buf_idx = DecisionRun::FRAME;
            start.nsq.ltp_buf_idx = DecisionRun::FRAME;
            for (int32_t s = 0; s < MAX_DECISION_SURVIVORS; ++s) {
                DecisionState& st = start.survivors[ix(s)];
                fill_from(st.seed_history, samples32(Pattern::Random, 32, rng));
                fill_from(st.level_q10, samples32(Pattern::SmallRandom, 32, rng));
                fill_from(st.recon_q10, samples32(p, 32, rng));
                fill_from(st.prediction_q16, samples32(p, 32, rng));
                fill_from(st.shaped_q10, samples32(p, 32, rng));
                fill_from(st.gain_q16, samples32(Pattern::SmallRandom, 32, rng));
                st.lowfreq_ar_q12 = samples32(p, 1, rng)[0];
                st.state_seed = static_cast<int32_t>(rng());
                st.start_seed = s;
                st.cost_q10 = static_cast<int32_t>(rng() % 100000);
            }
            for (auto& row : start.survivors.lpc_hist_q14) fill_from(row, samples32(p, 4, rng));
            for (auto& row : start.survivors.shaping_filter_state_q14) fill_from(row, samples32(p, 4, rng));

            std::array<int16_t, MAX_LPC_ORDER> a_q12{};
            std::array<int16_t, MAX_SHAPING_ORDER> shaping_q13{};
            std::array<int16_t, 5> b_q14{};
            fill_from(a_q12, samples32(Pattern::Random, 16, rng));
            fill_from(shaping_q13, samples32(Pattern::Random, 16, rng));
            fill_from(b_q14, samples32(Pattern::SmallRandom, 5, rng));
            const QuantizerSubframe sf =
                test::decision_kernel_subframe(a_q12.data(), b_q14.data(), shaping_q13.data(), c.voiced, c.lag,
                                               c.subframe_length, c.shaping_order, c.prediction_order);

            DecisionRun ref = start;
            DecisionRun fast = start;
            for (int32_t k = 0; k < 3; ++k) {
                const auto x = samples32(p == Pattern::Random ? Pattern::SmallRandom : p, MAX_SUBFRAME_LENGTH, rng);
                std::vector<int32_t> x_scaled(x.begin(), x.end());
                const DecisionSubframe dd{c.warping_q16, c.n_survivors, c.delay, k};
                test::quantize_decision_run(delayed_decision_quantize_subframe_reference, sf, dd, x_scaled.data(), ref);
                test::quantize_decision_run(delayed_decision_quantize_subframe, sf, dd, x_scaled.data(), fast);
                test::FieldDiff d;
                compare_runs(ref, fast, c.n_survivors, d);
                ASSERT_EQ(d.report(), "") << "pattern " << static_cast<int>(p) << " survivors " << c.n_survivors
                                          << " orders " << c.prediction_order << "/" << c.shaping_order << " warping "
                                          << c.warping_q16 << " subframe " << k;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
