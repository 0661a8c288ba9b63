// The delayed-decision quantizer loop at two, three and four survivors (the
// dispatch, which takes the AVX2 forms where the CPU has them, and the
// baseline forms) against the plain survivor loop: states of every pattern,
// orders the codec uses and odd ones, delays from 0 to 31, warpings at the
// 16-bit limits, twin survivors (whose costs tie at every sample), several
// subframes carried over (each with its own coefficients), every field of
// all four survivor records compared.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "support/decision_kernel_run.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

using test::DecisionRun;

// Draws a starting state, hands equal copies of it to the plain survivor loop, the dispatched form
// and the baseline form, and requires the three to stay identical through three subframes.
// random_start builds the state from value32 and fill; within a subframe the three forms receive
// the same coefficients, input and parameters and update their own DecisionRun. compare_runs then
// gathers differences into a FieldDiff, whose report must be empty. The runs are not reset between
// subframes, so a difference in carried state can also surface later.
enum class Pattern { Random, Small, FullPositive, FullNegative, Zeros, Alternating };
// A new pattern must be added here as well as in value32. The failure message prints the pattern
// as a number, 0 for Random up to 5 for Alternating.
constexpr std::array<Pattern, 6> PATTERNS = {Pattern::Random,       Pattern::Small, Pattern::FullPositive,
                                             Pattern::FullNegative, Pattern::Zeros, Pattern::Alternating};

// The index matters to Alternating alone, and the generator advances for Random and Small alone,
// so the constant patterns consume no draws.
int32_t value32(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int32_t>(rng());
        // The cast comes before the shift so that the sign survives: results span -2^28 to 2^28 -
        // 1.
        case Pattern::Small: return static_cast<int32_t>(rng()) >> 3;
        case Pattern::FullPositive: return INT32_MAX;
        case Pattern::FullNegative: return INT32_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::Alternating: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
    }
    return 0;
}

template <typename T, std::size_t N>
void fill(std::array<T, N>& a, Pattern p, std::mt19937& rng) {
    // The index is the position within this one array. In a row shared by the survivors,
    // Alternating therefore gives lanes 0 and 2 INT32_MAX and lanes 1 and 3 INT32_MIN.
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<T>(value32(p, i, rng));
}

// Lanes past `lanes` of the shared rows are left out: at three survivors the
// lane forms run the fourth, unused lane as well.
void compare_runs(const DecisionRun& ref, const DecisionRun& run, std::size_t lanes, test::FieldDiff& d) {
    d.field("pulses", ref.pulses, run.pulses);
    d.field("recon", ref.recon, run.recon);
    d.field("ltp_exc_q16", ref.ltp_exc_q16, run.ltp_exc_q16);
    d.field("nsq.shape_hist_q10", ref.nsq.shape_hist_q10, run.nsq.shape_hist_q10);
    d.value("nsq.shape_buf_idx", ref.nsq.shape_buf_idx, run.nsq.shape_buf_idx);
    d.value("nsq.ltp_buf_idx", ref.nsq.ltp_buf_idx, run.nsq.ltp_buf_idx);
    d.value("sample_buf_idx", ref.sample_buf_idx, run.sample_buf_idx);
    // Covers the records beyond the survivor count too: the runs began as equal copies, so a stray
    // write by one form to an unused record shows.
    for (std::size_t s = 0; s < ix(MAX_DECISION_SURVIVORS); ++s) {
        const DecisionState& a = ref.survivors[s];
        const DecisionState& b = run.survivors[s];
        d.field("seed_history", a.seed_history, b.seed_history);
        d.field("level_q10", a.level_q10, b.level_q10);
        d.field("recon_q10", a.recon_q10, b.recon_q10);
        d.field("prediction_q16", a.prediction_q16, b.prediction_q16);
        d.field("shaped_q10", a.shaped_q10, b.shaped_q10);
        d.field("gain_q16", a.gain_q16, b.gain_q16);
        d.value("lowfreq_ar_q12", a.lowfreq_ar_q12, b.lowfreq_ar_q12);
        d.value("state_seed", a.state_seed, b.state_seed);
        // For twins this is the one field that differs at the start, so a tie broken the other way
        // can show here.
        d.value("start_seed", a.start_seed, b.start_seed);
        d.value("cost_q10", a.cost_q10, b.cost_q10);
    }
    // Each row holds one value per survivor. Copying the first `lanes` values into vectors keeps
    // the remaining lanes out of the comparison; `lanes` must not exceed the row's width.
    const auto rows = [&](const char* name, const auto& a, const auto& b) {
        for (std::size_t m = 0; m < a.size(); ++m) {
            const std::vector<int32_t> ra(a[m].begin(), a[m].begin() + static_cast<std::ptrdiff_t>(lanes));
            const std::vector<int32_t> rb(b[m].begin(), b[m].begin() + static_cast<std::ptrdiff_t>(lanes));
            d.field(name, ra, rb);
        }
    };
    rows("lpc_hist_q14", ref.survivors.lpc_hist_q14, run.survivors.lpc_hist_q14);
    rows("shaping_filter_state_q14", ref.survivors.shaping_filter_state_q14, run.survivors.shaping_filter_state_q14);
}

// The pattern shapes the histories and filter states, while levels, gains and costs stay in
// bounded ranges whatever the pattern. Twins are made last, once the first survivor is complete.
DecisionRun random_start(Pattern p, bool twins, std::mt19937& rng) {
    DecisionRun start;
    fill(start.nsq.shape_hist_q10, p, rng);
    // Small under every pattern, so even a Zeros start has a long-term history to predict from.
    fill(start.ltp_exc_q16, Pattern::Small, rng);
    for (std::size_t s = 0; s < ix(MAX_DECISION_SURVIVORS); ++s) {
        DecisionState& st = start.survivors[s];
        // Few distinct seeds, so that survivors often share the decision
        // D samples back and the departure penalty goes both ways.
        for (auto& v : st.seed_history) v = static_cast<int32_t>(rng() % 3);
        // The remainder is 0 to 20000, giving levels from -10000 to 10000; the cast precedes the
        // subtraction to keep it signed.
        for (auto& v : st.level_q10) v = static_cast<int32_t>(rng() % 20001) - 10000;
        fill(st.recon_q10, p, rng);
        fill(st.prediction_q16, p, rng);
        fill(st.shaped_q10, p, rng);
        for (auto& v : st.gain_q16) v = static_cast<int32_t>(rng() % 2001) - 1000;
        st.lowfreq_ar_q12 = value32(p, s, rng);
        st.state_seed = static_cast<int32_t>(rng());
        st.start_seed = static_cast<int32_t>(s);
        st.cost_q10 = static_cast<int32_t>(rng() % 100000);
    }
    for (auto& row : start.survivors.lpc_hist_q14) fill(row, p, rng);
    for (auto& row : start.survivors.shaping_filter_state_q14) fill(row, p, rng);
    if (twins) {
        DecisionState& second = start.survivors[1];
        // Saved first, because assigning the whole record overwrites it.
        const int32_t seed = second.start_seed;
        second = start.survivors[0];
        second.start_seed = seed;
        // The shared rows lie outside DecisionState, so the record assignment leaves them alone.
        // Without copying lane 0 to lane 1 the twins would filter from different histories and
        // their costs would part.
        for (auto& row : start.survivors.lpc_hist_q14) row[1] = row[0];
        for (auto& row : start.survivors.shaping_filter_state_q14) row[1] = row[0];
    }
    return start;
}

// Two survivors take all 8 cases, three and four the 6 with an even prediction order: 96 + 72 + 72
// = 240 starts, each run for three subframes.
TEST(DelayedDecisionForms, EveryFormMatchesTheSurvivorLoop) {
    struct Case {
        int32_t prediction_order;
        int32_t shaping_order;
        int32_t warping_q16;
        int32_t subframe_length;
        int32_t delay;
        int32_t lag;
        bool voiced;
    };
    // Delays run from 0 to 32, and lag 0 occurs only unvoiced. The warping 65535 + 40000 = 105535
    // does not fit 16 bits: its low half is 39999, or -25537 read as signed.
    const std::array<Case, 8> cases = {{{10, 12, 7864, 40, 32, 100, true},
                                        {10, 12, 7864, 40, 0, 0, false},
                                        {16, 16, 15728, 80, 20, 23, true},
                                        {16, 8, 32767, 120, 1, 40, true},
                                        {15, 14, -32768, 40, 31, 150, false},
                                        {12, 12, 0, 60, 5, 288, true},
                                        {2, 2, 65535 + 40000, 40, 17, 21, true},
                                        {11, 16, -7864, 80, 9, 60, false}}};
    // One generator serves the whole test, so adding, removing or reordering a draw or a case
    // changes the values of those after it.
    std::mt19937 rng(2025);
    for (const int32_t n_survivors : {2, 3, 4}) {
        for (const bool twins : {false, true}) {
            for (const Pattern p : PATTERNS) {
                for (const Case& c : cases) {
                    // The lane forms of three and four survivors sum the
                    // prediction in pairs of taps: even orders only (the
                    // codec's are 10 and 16).
                    if (n_survivors > 2 && c.prediction_order % 2 != 0) continue;
                    const DecisionRun start = random_start(p, twins, rng);
                    DecisionRun ref = start;
                    DecisionRun fast = start;
                    DecisionRun baseline = start;
                    for (int32_t k = 0; k < 3; ++k) {
                        // New coefficients every subframe, as in the codec:
                        // nothing a form computes ahead may outlive its
                        // subframe.
                        std::array<int16_t, MAX_LPC_ORDER> a_q12{};
                        std::array<int16_t, MAX_SHAPING_ORDER> shaping_q13{};
                        std::array<int16_t, 5> b_q14{};
                        // Entries past the case's order are random too, so a form that used one
                        // tap too many would give different results.
                        for (auto& v : a_q12) v = static_cast<int16_t>(rng());
                        for (auto& v : shaping_q13) v = static_cast<int16_t>(rng());
                        for (auto& v : b_q14) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
                        const QuantizerSubframe sf = test::decision_kernel_subframe(
                            a_q12.data(), b_q14.data(), shaping_q13.data(), c.voiced, c.lag, c.subframe_length,
                            c.shaping_order, c.prediction_order);
                        std::vector<int32_t> x_scaled(ix(MAX_SUBFRAME_LENGTH));
                        // Random input is taken from Small, which after the shift by 8 below spans
                        // -2^20 to 2^20 - 1. The full-scale patterns reach 8388607 and -8388608.
                        const Pattern px = p == Pattern::Random ? Pattern::Small : p;
                        for (std::size_t i = 0; i < x_scaled.size(); ++i) x_scaled[i] = value32(px, i, rng) >> 8;
                        const DecisionSubframe dd{c.warping_q16, n_survivors, c.delay, k};
                        test::quantize_decision_run(delayed_decision_quantize_subframe_reference, sf, dd,
                                                    x_scaled.data(), ref);
                        test::quantize_decision_run(delayed_decision_quantize_subframe, sf, dd, x_scaled.data(), fast);
                        test::quantize_decision_run(delayed_decision_quantize_subframe_baseline, sf, dd,
                                                    x_scaled.data(), baseline);
                        for (const DecisionRun* r : {&fast, &baseline}) {
                            test::FieldDiff d;
                            // With two survivors the two spare lanes are compared as well, so they
                            // must end as the plain loop leaves them.
                            compare_runs(ref, *r, n_survivors == 3 ? 3 : 4, d);
                            // Stops the test at the first mismatch, before later subframes run on
                            // from states that already differ.
                            ASSERT_EQ(d.report(), "")
                                << (r == &fast ? "dispatched" : "baseline") << ", " << n_survivors << " survivors"
                                << (twins ? ", twins" : "") << ", pattern " << static_cast<int>(p) << ", orders "
                                << c.prediction_order << "/" << c.shaping_order << ", warping " << c.warping_q16
                                << ", delay " << c.delay << ", subframe " << k;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
