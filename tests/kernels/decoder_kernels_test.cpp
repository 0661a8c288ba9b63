// The decoder's fast kernels against their plain references on random input
// and on the extremes (full scale of either sign, zeros, alternating signs,
// low halves at the 16-bit sign boundary), with the state carried over
// several calls and compared field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/reconstruction/short_term_synthesis.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns, HalfBoundary };

constexpr std::array<Pattern, 7> ALL_PATTERNS = {Pattern::Random,           Pattern::SmallRandom,
                                                 Pattern::FullScalePositive, Pattern::FullScaleNegative,
                                                 Pattern::Zeros,            Pattern::AlternatingSigns,
                                                 Pattern::HalfBoundary};

// One 32-bit value of a pattern; HalfBoundary puts the low 16 bits at or
// next to 0x8000, where the split products change sign.
int32_t value32(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int32_t>(rng());
        case Pattern::SmallRandom: return static_cast<int32_t>(rng()) >> 12;
        case Pattern::FullScalePositive: return INT32_MAX;
        case Pattern::FullScaleNegative: return INT32_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
        case Pattern::HalfBoundary:
            return static_cast<int32_t>((rng() & 0xFFFF0000u) | (0x7FFFu + rng() % 3));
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
        case Pattern::HalfBoundary: return static_cast<int16_t>(i % 2 == 0 ? -32768 : -1);
    }
    return 0;
}

// The wrapping subframe synthesis with the four SSE2 lanes against the plain
// sum, both orders and the subframe lengths of every rate, over four
// subframes with the memory shifted between them as the frame synthesis
// does; memory, written entries and outputs are compared after each.
TEST(DecoderKernels, SubframeSynthesisMatchesThePlainSumOnExtremes) {
    constexpr uint32_t SEED = 1511;
    std::mt19937 rng(SEED);
    constexpr int32_t MAX_LENGTH = 80;
    for (const int32_t order : {10, 16}) {
        for (const int32_t length : {40, 60, 80}) {
            for (const Pattern pm : ALL_PATTERNS) {
                for (const Pattern pc : ALL_PATTERNS) {
                    const Pattern pr = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                    std::array<int32_t, SHORT_TERM_MEMORY + MAX_LENGTH> mem_ref{};
                    for (std::size_t i = 0; i < mem_ref.size(); ++i) mem_ref[i] = value32(pm, i, rng);
                    auto mem_fast = mem_ref;
                    std::array<int16_t, 16> a{};
                    for (std::size_t i = 0; i < a.size(); ++i) a[i] = value16(pc, i, rng);
                    for (int32_t sub = 0; sub < 4; ++sub) {
                        std::array<int32_t, MAX_LENGTH> residual{};
                        for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = value32(pr, i, rng);
                        const int32_t gain_q16 = static_cast<int32_t>(rng() % (1u << 24)) + 1;
                        std::array<int16_t, MAX_LENGTH> out_ref{}, out_fast{};
                        short_term_synthesis_subframe_reference(mem_ref.data(), residual.data(), a.data(), gain_q16,
                                                                out_ref.data(), length, order);
                        short_term_synthesis_subframe(mem_fast.data(), residual.data(), a.data(), gain_q16,
                                                      out_fast.data(), length, order);
                        test::FieldDiff diff;
                        diff.field("mem_q14", mem_ref, mem_fast);
                        diff.field("out", out_ref, out_fast);
                        ASSERT_EQ(diff.report(), "") << "order " << order << ", length " << length << ", subframe "
                                                     << sub << ", patterns " << static_cast<int>(pm) << '/'
                                                     << static_cast<int>(pc) << '/' << static_cast<int>(pr)
                                                     << ", seed " << SEED;
                        for (int32_t i = 0; i < SHORT_TERM_MEMORY; ++i) {
                            mem_ref[ix(i)] = mem_ref[ix(length + i)];
                            mem_fast[ix(i)] = mem_fast[ix(length + i)];
                        }
                    }
                }
            }
        }
    }
}

void expect_same_resampler_state(const ResamplerState& r, const ResamplerState& f, test::FieldDiff& diff) {
    diff.field("iir_state", r.iir_state, f.iir_state);
    diff.field("fir_state", r.fir_state, f.fir_state);
    diff.value("carry_position", r.carry_position, f.carry_position);
}

// The fractional interpolator with its two-phase form (taken where the step
// is a whole number of half samples) against the per-output phase, for the
// rate pairs that reach the IIR-FIR mode, the decoder's 12 and 8 kHz to
// 16 kHz among them, on blocks of uneven size; outputs, counts and the whole
// state are compared after every call.
TEST(DecoderKernels, FractionalInterpolatorMatchesThePerOutputPhase) {
    constexpr uint32_t SEED = 1512;
    std::mt19937 rng(SEED);
    const std::array<std::array<int32_t, 2>, 7> rates = {{{12000, 16000},
                                                          {8000, 16000},
                                                          {16000, 24000},
                                                          {24000, 32000},
                                                          {8000, 12000},
                                                          {16000, 44100},
                                                          {32000, 48000}}};
    int32_t two_phase_pairs = 0;
    int32_t other_pairs = 0;
    for (const auto& [in_rate, out_rate] : rates) {
        for (const Pattern px : ALL_PATTERNS) {
            ResamplerState ref{};
            ASSERT_EQ(setup_resampler(ref, in_rate, out_rate), 0);
            if (ref.mode != ResamplerMode::iir_fir) continue;
            ++((ref.input_step_q16 & 0x7FFF) == 0 ? two_phase_pairs : other_pairs);
            ResamplerState fast = ref;
            for (int32_t call = 0; call < 4; ++call) {
                const int32_t n = call == 3 ? 7 : (in_rate / 100) * (1 + call % 2);
                std::vector<int16_t> x(ix(n));
                for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                std::vector<int16_t> y_ref(ix(4 * n + 8)), y_fast(ix(4 * n + 8));
                const int32_t written_ref = resample_iir_fir_reference(ref, y_ref.data(), x.data(), n);
                const int32_t written_fast = resample_iir_fir(fast, y_fast.data(), x.data(), n);
                test::FieldDiff diff;
                diff.value("written", written_ref, written_fast);
                diff.field("out", y_ref, y_fast);
                expect_same_resampler_state(ref, fast, diff);
                ASSERT_EQ(diff.report(), "") << in_rate << " -> " << out_rate << " Hz, call " << call << ", pattern "
                                             << static_cast<int>(px) << ", seed " << SEED;
            }
        }
    }
    // Both forms of the interpolator ran.
    EXPECT_GT(two_phase_pairs, 0);
    EXPECT_GT(other_pairs, 0);
}

}  // namespace
}  // namespace brindle
