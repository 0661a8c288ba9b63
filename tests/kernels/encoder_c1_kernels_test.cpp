// The complexity-1 encoder's fast kernels against their plain references on
// random input and on the extremes (full scale of either sign, zeros,
// alternating signs), with the state carried over several calls and compared
// field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/index_cast.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/prefilter.h"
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

int32_t value32(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int32_t>(rng());
        case Pattern::SmallRandom: return static_cast<int32_t>(rng()) >> 3;  // Q14 copies of 16-bit samples
        case Pattern::FullScalePositive: return INT32_MAX;
        case Pattern::FullScaleNegative: return INT32_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
    }
    return 0;
}

int16_t value16(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int16_t>(rng());
        case Pattern::SmallRandom: return static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
        case Pattern::FullScalePositive: return INT16_MAX;
        case Pattern::FullScaleNegative: return INT16_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT16_MAX : INT16_MIN;
    }
    return 0;
}

// The warped prediction-error filter's lane wavefronts (the dispatch, four
// lanes at the baseline and eight with AVX2 where the CPU has it) against
// the all-pass recursion: every even order (full and partly filled lane
// groups), block lengths shorter and longer than the wavefront's ramp,
// warpings of both signs and at the 16-bit limits (the high half of the
// argument is ignored), states of every pattern carried over calls,
// separate and in place.
TEST(EncoderC1Kernels, WarpedPredictionErrorWavefrontMatchesTheRecursion) {
    constexpr uint32_t SEED = 1531;
    std::mt19937 rng(SEED);
    const std::array<int32_t, 6> warpings = {7864, 11796, -19661, 32767, -32768, 0x10000 + 4915};
    using Filter = void (*)(int32_t*, int16_t*, const int16_t*, const int16_t*, int32_t, int32_t, int32_t);
    std::vector<std::pair<const char*, Filter>> forms = {{"dispatch", warped_prediction_error},
                                                         {"baseline", warped_prediction_error_baseline}};
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) forms.emplace_back("wide", warped_prediction_error_wide);
#endif
    for (const auto& [form, filter] : forms) {
        for (const int32_t lambda_q16 : warpings) {
            for (int32_t order = 2; order <= 16; order += 2) {
                for (const int32_t n : {1, 3, 13, 40, 80}) {
                    for (const Pattern px : ALL_PATTERNS) {
                        for (const Pattern ps : ALL_PATTERNS) {
                            const Pattern pc = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                            const bool in_place = (rng() & 1u) != 0;
                            std::vector<int16_t> coef(ix(order));
                            for (std::size_t i = 0; i < coef.size(); ++i) coef[i] = value16(pc, i, rng);
                            std::vector<int32_t> s_ref(ix(order + 1));
                            for (std::size_t i = 0; i < s_ref.size(); ++i) s_ref[i] = value32(ps, i, rng);
                            std::vector<int32_t> s_fast = s_ref;
                            for (int32_t call = 0; call < 3; ++call) {
                                std::vector<int16_t> x(ix(n));
                                for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                                std::vector<int16_t> y_ref(ix(n));
                                std::vector<int16_t> y_fast = x;
                                warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(),
                                                                  lambda_q16, n, order);
                                filter(s_fast.data(), y_fast.data(), coef.data(), in_place ? y_fast.data() : x.data(),
                                       lambda_q16, n, order);
                                test::FieldDiff diff;
                                diff.field("res", y_ref, y_fast);
                                diff.field("state_q14", s_ref, s_fast);
                                ASSERT_EQ(diff.report(), "")
                                    << form << ", lambda " << lambda_q16 << ", order " << order << ", n " << n
                                    << ", call " << call << (in_place ? ", in place" : "") << ", patterns "
                                    << static_cast<int>(px) << '/' << static_cast<int>(ps) << '/'
                                    << static_cast<int>(pc) << ", seed " << SEED;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Both lane forms of the warped autocorrelation (four lanes at the baseline,
// eight with AVX2 where the CPU has it) against the chain: every even
// order, lengths around a lane group and past the wavefront's blocks of
// 2^14 steps, the codec's warpings and the 16-bit extremes.
TEST(EncoderC1Kernels, BothWarpedAutocorrelationWavefrontsMatchTheChain) {
    constexpr uint32_t SEED = 1537;
    std::mt19937 rng(SEED);
    const std::array<int32_t, 5> warpings = {7864, 15728, 32767, -32768, 0x5A5A1234};
    for (const Pattern p : ALL_PATTERNS) {
        for (const int32_t n : {1, 7, 8, 9, 120, 200, 16400}) {
            std::vector<int16_t> x(ix(n));
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(p, i, rng);
            for (const int32_t w : warpings) {
                for (int32_t order = 2; order <= WARPED_CORRELATION_MAX_ORDER; order += 2) {
                    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r_ref{}, r_base{};
                    r_ref.fill(-7);
                    r_base.fill(-7);
                    int32_t s_ref = 0, s_base = 1;
                    autocorrelation_warped_reference(r_ref.data(), s_ref, x.data(), w, n, order);
                    autocorrelation_warped_baseline(r_base.data(), s_base, x.data(), w, n, order);
                    test::FieldDiff d;
                    d.field("baseline r", r_ref, r_base);
                    d.value("baseline scale", s_ref, s_base);
#if BRINDLE_WIDE_PATH
                    if (wide_path_available()) {
                        std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r_wide{};
                        r_wide.fill(-7);
                        int32_t s_wide = 2;
                        autocorrelation_warped_wide(r_wide.data(), s_wide, x.data(), w, n, order);
                        d.field("wide r", r_ref, r_wide);
                        d.value("wide scale", s_ref, s_wide);
                    }
#endif
                    ASSERT_EQ(d.report(), "") << "pattern " << static_cast<int>(p) << " n " << n << " warping " << w
                                              << " order " << order << ", seed " << SEED;
                }
            }
        }
    }
}

// Everything one subframe of the delayed-decision quantizer reads and writes.
using test::DecisionRun;

template <typename T, std::size_t N>
void fill(std::array<T, N>& a, Pattern p, std::mt19937& rng) {
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<T>(value32(p, i, rng));
}

// Every field of both survivors (all four lanes of the shared rows, so a
// write to a lane of neither shows too) and the committed outputs.
void compare_runs(const DecisionRun& ref, const DecisionRun& fast, test::FieldDiff& d) {
    d.field("pulses", ref.pulses, fast.pulses);
    d.field("recon", ref.recon, fast.recon);
    d.field("ltp_exc_q16", ref.ltp_exc_q16, fast.ltp_exc_q16);
    d.field("nsq.shape_hist_q10", ref.nsq.shape_hist_q10, fast.nsq.shape_hist_q10);
    d.value("nsq.shape_buf_idx", ref.nsq.shape_buf_idx, fast.nsq.shape_buf_idx);
    d.value("nsq.ltp_buf_idx", ref.nsq.ltp_buf_idx, fast.nsq.ltp_buf_idx);
    d.value("sample_buf_idx", ref.sample_buf_idx, fast.sample_buf_idx);
    for (std::size_t s = 0; s < 2; ++s) {
        const DecisionState& a = ref.survivors[s];
        const DecisionState& b = fast.survivors[s];
        d.field("seed_history", a.seed_history, b.seed_history);
        d.field("level_q10", a.level_q10, b.level_q10);
        d.field("recon_q10", a.recon_q10, b.recon_q10);
        d.field("prediction_q16", a.prediction_q16, b.prediction_q16);
        d.field("shaped_q10", a.shaped_q10, b.shaped_q10);
        d.field("gain_q16", a.gain_q16, b.gain_q16);
        d.value("lowfreq_ar_q12", a.lowfreq_ar_q12, b.lowfreq_ar_q12);
        d.value("state_seed", a.state_seed, b.state_seed);
        d.value("cost_q10", a.cost_q10, b.cost_q10);
    }
    for (std::size_t m = 0; m < ref.survivors.lpc_hist_q14.size(); ++m) {
        d.field("lpc_hist_q14", ref.survivors.lpc_hist_q14[m], fast.survivors.lpc_hist_q14[m]);
    }
    for (std::size_t m = 0; m < ref.survivors.shaping_filter_state_q14.size(); ++m) {
        d.field("shaping_filter_state_q14", ref.survivors.shaping_filter_state_q14[m],
                fast.survivors.shaping_filter_state_q14[m]);
    }
}

// The two-survivor search with both survivors interleaved in one pass
// against one survivor after the other, over three subframes in a row, from
// states and inputs of every pattern: the orders and warpings of
// complexity 1 at 8 and 16 kHz, orders the dispatch takes at run time, and
// the extremes of the warping and the decision delay; with twin survivors
// (equal states but for the pending decisions, which no cost reads) every
// cost ties and the survivor that commits shows in the output.
TEST(EncoderC1Kernels, PairedSurvivorsMatchTheSurvivorLoop) {
    struct Case {
        int32_t prediction_order, shaping_order, warping_q16, subframe_length, delay, lag;
        bool voiced;
    };
    const std::array<Case, 6> cases = {{{10, 12, 7864, 40, 32, 100, true},
                                        {16, 12, 15728, 80, 20, 23, true},
                                        {10, 12, 7864, 40, 0, 0, false},
                                        {16, 8, 32767, 120, 1, 40, true},
                                        {12, 16, -32768, 40, 31, 150, false},
                                        {10, 2, 0, 80, 5, 288, true}}};
    std::mt19937 rng(1533);
    for (const bool twins : {false, true}) {
        for (const Pattern p : ALL_PATTERNS) {
            for (const Case& c : cases) {
                DecisionRun start;
                fill(start.nsq.shape_hist_q10, p, rng);
                fill(start.ltp_exc_q16, Pattern::SmallRandom, rng);
                for (std::size_t s = 0; s < ix(MAX_DECISION_SURVIVORS); ++s) {
                    DecisionState& st = start.survivors[s];
                    fill(st.seed_history, Pattern::Random, rng);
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
                    const int32_t seed = start.survivors[1].start_seed;
                    start.survivors[1] = start.survivors[0];
                    start.survivors[1].start_seed = seed;
                    for (auto& v : start.survivors[1].level_q10) v = static_cast<int32_t>(rng() % 20001) - 10000;
                    fill(start.survivors[1].recon_q10, Pattern::Random, rng);
                    for (auto& row : start.survivors.lpc_hist_q14) row[1] = row[0];
                    for (auto& row : start.survivors.shaping_filter_state_q14) row[1] = row[0];
                }

                std::array<int16_t, MAX_LPC_ORDER> a_q12{};
                std::array<int16_t, MAX_SHAPING_ORDER> shaping_q13{};
                std::array<int16_t, 5> b_q14{};
                for (auto& v : a_q12) v = value16(Pattern::Random, 0, rng);
                for (auto& v : shaping_q13) v = value16(Pattern::Random, 0, rng);
                for (auto& v : b_q14) v = value16(Pattern::SmallRandom, 0, rng);
                const QuantizerSubframe sf =
                    test::decision_kernel_subframe(a_q12.data(), b_q14.data(), shaping_q13.data(), c.voiced, c.lag,
                                                   c.subframe_length, c.shaping_order, c.prediction_order);

                DecisionRun ref = start;
                DecisionRun fast = start;
                for (int32_t k = 0; k < 3; ++k) {
                    std::vector<int32_t> x_scaled(ix(MAX_SUBFRAME_LENGTH));
                    const Pattern px = p == Pattern::Random ? Pattern::SmallRandom : p;
                    for (std::size_t i = 0; i < x_scaled.size(); ++i) x_scaled[i] = value32(px, i, rng) >> 8;
                    const DecisionSubframe dd{c.warping_q16, 2, c.delay, k};
                    test::quantize_decision_run(delayed_decision_quantize_subframe_reference, sf, dd, x_scaled.data(),
                                                ref);
                    test::quantize_decision_run(delayed_decision_quantize_subframe, sf, dd, x_scaled.data(), fast);
                    test::FieldDiff d;
                    compare_runs(ref, fast, d);
                    ASSERT_EQ(d.report(), "") << (twins ? "twins, " : "") << "pattern " << static_cast<int>(p)
                                              << " orders " << c.prediction_order << "/" << c.shaping_order
                                              << " warping " << c.warping_q16 << " subframe " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
