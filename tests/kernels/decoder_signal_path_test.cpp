// The decoder's signal path in both of its fast forms, the one chosen at run
// time (AVX2 where the CPU has it) and the baseline (SSE2, what the 32-bit
// DLL and CPUs without AVX2 run), against the plain forms; and the Q28
// biquad beside it, regrouped around its feedback products.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/up2.h"
#include "codec/reconstruction/short_term_synthesis.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

// Plain random values, full scale of either sign, values whose low half
// sits at the sign boundary of the split products, and small ones.
int32_t history_value(int32_t kind, std::mt19937& rng) {
    switch (kind) {
        case 0: return static_cast<int32_t>(rng());
        case 1: return rng() % 2 == 0 ? INT32_MAX : INT32_MIN;
        case 2: return static_cast<int32_t>((rng() & 0xFFFF0000u) | (0x7FFFu + rng() % 3));
        default: return static_cast<int32_t>(rng()) >> 14;
    }
}

int16_t tap_value(int32_t kind, std::mt19937& rng) {
    switch (kind) {
        case 0: return static_cast<int16_t>(rng());
        case 1: return rng() % 2 == 0 ? INT16_MAX : INT16_MIN;
        case 2: return static_cast<int16_t>(rng() % 2 == 0 ? -1 : 1);
        default: return static_cast<int16_t>(static_cast<int32_t>(rng() % 8193) - 4096);
    }
}

// The wrapping synthesis: both orders, subframes shorter than a group of
// lanes and longer than one chunk of outputs, extreme memories and taps, the
// memory shifted between subframes as the frame synthesis does.
using SubframeSynthesis = void (*)(int32_t*, const int32_t*, const int16_t*, int32_t, int16_t*, int32_t, int32_t);

TEST(DecoderSignalPath, BothFastSynthesisFormsMatchThePlainSum) {
    constexpr uint32_t SEED = 2711;
    constexpr int32_t MAX_LENGTH = 240;
    const std::array<SubframeSynthesis, 2> forms{short_term_synthesis_subframe, short_term_synthesis_subframe_baseline};
    for (std::size_t form = 0; form < forms.size(); ++form) {
        std::mt19937 rng(SEED);
        for (const int32_t order : {10, 16}) {
            for (const int32_t length : {1, 3, 7, 40, 60, 79, 80, 81, 120, 163, 240}) {
                for (int32_t kind = 0; kind < 4; ++kind) {
                    std::vector<int32_t> mem_ref(ix(SHORT_TERM_MEMORY + MAX_LENGTH));
                    for (int32_t& v : mem_ref) v = history_value(kind, rng);
                    std::vector<int32_t> mem_fast = mem_ref;
                    std::array<int16_t, 16> a{};
                    for (int16_t& c : a) c = tap_value((kind + order) % 4, rng);
                    for (int32_t sub = 0; sub < 3; ++sub) {
                        std::vector<int32_t> residual(ix(MAX_LENGTH));
                        for (int32_t& r : residual) r = history_value((kind + sub) % 4, rng);
                        const int32_t gain_q16 = static_cast<int32_t>(rng() % (1u << 22)) + 1;
                        std::vector<int16_t> out_ref(ix(MAX_LENGTH)), out_fast(ix(MAX_LENGTH));
                        short_term_synthesis_subframe_reference(mem_ref.data(), residual.data(), a.data(), gain_q16,
                                                                out_ref.data(), length, order);
                        forms[form](mem_fast.data(), residual.data(), a.data(), gain_q16, out_fast.data(), length,
                                    order);
                        test::FieldDiff diff;
                        diff.field("mem_q14", mem_ref, mem_fast);
                        diff.field("out", out_ref, out_fast);
                        ASSERT_EQ(diff.report(), "")
                            << (form == 0 ? "chosen form" : "baseline") << ", order " << order << ", length " << length
                            << ", kind " << kind << ", subframe " << sub << ", seed " << SEED;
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

// The 2x up-sampler with its sections side by side: every state of extreme
// and random values (the sections' differences then span all 32 bits),
// inputs of full scale and random, lengths around the chunk, the state
// carried over calls.
TEST(DecoderSignalPath, BothFastUpsamplerFormsMatchTheSerialForm) {
    constexpr uint32_t SEED = 2713;
    using Upsampler = void (*)(int32_t*, int16_t*, const int16_t*, int32_t);
    const std::array<Upsampler, 2> forms{up2_fine, up2_fine_baseline};
    for (std::size_t form = 0; form < forms.size(); ++form) {
        std::mt19937 rng(SEED);
        for (const int32_t n : {1, 2, 63, 64, 65, 120, 300}) {
            for (int32_t kind = 0; kind < 4; ++kind) {
                std::array<int32_t, 6> s_ref{};
                for (int32_t& v : s_ref) v = history_value(kind, rng);
                auto s_fast = s_ref;
                for (int32_t call = 0; call < 3; ++call) {
                    std::vector<int16_t> x(ix(n));
                    for (int16_t& v : x) v = tap_value((kind + call) % 4, rng);
                    std::vector<int16_t> y_ref(ix(2 * n)), y_fast(ix(2 * n));
                    up2_fine_reference(s_ref.data(), y_ref.data(), x.data(), n);
                    forms[form](s_fast.data(), y_fast.data(), x.data(), n);
                    test::FieldDiff diff;
                    diff.field("out", y_ref, y_fast);
                    diff.field("state", s_ref, s_fast);
                    ASSERT_EQ(diff.report(), "") << (form == 0 ? "chosen form" : "baseline") << ", n " << n << ", kind "
                                                 << kind << ", call " << call << ", seed " << SEED;
                }
            }
        }
    }
}

// The Q28 biquad against the plain form: coefficients, states and inputs of
// every kind (full 32-bit values wrap the sums, which the regrouping must
// keep), lengths from one sample up, in place and not, the state carried
// over calls.
TEST(DecoderSignalPath, RegroupedQ28BiquadMatchesThePlainForm) {
    constexpr uint32_t SEED = 2717;
    std::mt19937 rng(SEED);
    for (const int32_t len : {1, 2, 7, 160, 320}) {
        for (int32_t kind = 0; kind < 4; ++kind) {
            std::array<int32_t, 3> b{};
            std::array<int32_t, 2> a{};
            for (int32_t& v : b) v = history_value(kind, rng);
            for (int32_t& v : a) v = history_value((kind + 1) % 4, rng);
            std::array<int32_t, 2> s_ref{history_value(kind, rng), history_value(kind, rng)};
            auto s_fast = s_ref;
            for (int32_t call = 0; call < 3; ++call) {
                std::vector<int16_t> x(ix(len));
                for (int16_t& v : x) v = tap_value((kind + call) % 4, rng);
                std::vector<int16_t> y_ref(ix(len)), y_fast = x;
                biquad_filter_q28_reference(x.data(), b.data(), a.data(), s_ref.data(), y_ref.data(), len);
                if (call == 1) {
                    biquad_filter_q28(y_fast.data(), b.data(), a.data(), s_fast.data(), y_fast.data(), len);
                } else {
                    biquad_filter_q28(x.data(), b.data(), a.data(), s_fast.data(), y_fast.data(), len);
                }
                test::FieldDiff diff;
                diff.field("out", y_ref, y_fast);
                diff.field("state", s_ref, s_fast);
                ASSERT_EQ(diff.report(), "")
                    << "len " << len << ", kind " << kind << ", call " << call << ", seed " << SEED;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
