// Every fast kernel against its plain reference, in the manner of a checkasm
// harness: each runs on random inputs and on the extremes (full scale of
// either sign, zeros, alternating signs at full scale) for the lengths and
// orders the codec uses and a few it does not, and the whole state is
// compared field by field, so a failure names the field and the positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns };

constexpr std::array<Pattern, 6> ALL_PATTERNS = {
    Pattern::Random, Pattern::SmallRandom,     Pattern::FullScalePositive, Pattern::FullScaleNegative,
    Pattern::Zeros,  Pattern::AlternatingSigns};

const char* name_of(Pattern p) {
    switch (p) {
        case Pattern::Random: return "random";
        case Pattern::SmallRandom: return "small random";
        case Pattern::FullScalePositive: return "full scale +";
        case Pattern::FullScaleNegative: return "full scale -";
        case Pattern::Zeros: return "zeros";
        case Pattern::AlternatingSigns: return "alternating signs";
    }
    return "?";
}

// n 16-bit values of a pattern.
std::vector<int16_t> samples16(Pattern p, std::size_t n, std::mt19937& rng) {
    std::vector<int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (p) {
            case Pattern::Random: v[i] = static_cast<int16_t>(rng()); break;
            case Pattern::SmallRandom: v[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000); break;
            case Pattern::FullScalePositive: v[i] = INT16_MAX; break;
            case Pattern::FullScaleNegative: v[i] = INT16_MIN; break;
            case Pattern::Zeros: v[i] = 0; break;
            case Pattern::AlternatingSigns: v[i] = i % 2 == 0 ? INT16_MAX : INT16_MIN; break;
        }
    }
    return v;
}

// n 32-bit state values of a pattern (full 32-bit range where random).
std::vector<int32_t> samples32(Pattern p, std::size_t n, std::mt19937& rng) {
    std::vector<int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (p) {
            case Pattern::Random: v[i] = static_cast<int32_t>(rng()); break;
            case Pattern::SmallRandom: v[i] = static_cast<int32_t>(rng()) >> 10; break;
            case Pattern::FullScalePositive: v[i] = INT32_MAX; break;
            case Pattern::FullScaleNegative: v[i] = INT32_MIN; break;
            case Pattern::Zeros: v[i] = 0; break;
            case Pattern::AlternatingSigns: v[i] = i % 2 == 0 ? INT32_MAX : INT32_MIN; break;
        }
    }
    return v;
}

// The unwarped filter (warping 0, FIR form) against the all-pass recursion,
// with the state carried over several calls: it starts as a pattern of its
// own (not necessarily a delay line of inputs, as after a change of warping)
// and must come out identical after every call.
TEST(KernelHarness, UnwarpedPredictionErrorMatchesTheAllPassRecursion) {
    constexpr uint32_t SEED = 1501;
    std::mt19937 rng(SEED);
    // The low half is the warping actually used: 0x10000 also means none.
    for (const int32_t lambda_q16 : {0, 0x10000}) {
        for (const int32_t order : {2, 8, 10, 12, 16}) {
            for (const int32_t n : {1, 7, 16, 40, 60, 80}) {
                for (const Pattern px : ALL_PATTERNS) {
                    for (const Pattern pc : ALL_PATTERNS) {
                        const Pattern ps = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                        const std::vector<int16_t> coef = samples16(pc, ix(order), rng);
                        std::vector<int32_t> s_ref = samples32(ps, ix(order + 1), rng);
                        std::vector<int32_t> s_fast = s_ref;
                        for (int32_t call = 0; call < 3; ++call) {
                            const std::vector<int16_t> x = samples16(px, ix(n), rng);
                            std::vector<int16_t> y_ref(ix(n)), y_fast(ix(n));
                            warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(),
                                                              lambda_q16, n, order);
                            warped_prediction_error(s_fast.data(), y_fast.data(), coef.data(), x.data(), lambda_q16, n,
                                                    order);
                            test::FieldDiff diff;
                            diff.field("res", y_ref, y_fast);
                            diff.field("state_q14", s_ref, s_fast);
                            ASSERT_EQ(diff.report(), "")
                                << "order " << order << ", n " << n << ", call " << call << ", x " << name_of(px)
                                << ", coef " << name_of(pc) << ", state " << name_of(ps) << ", seed " << SEED;
                        }
                    }
                }
            }
        }
    }
}

// The same filter in place (res == x) and with a warping keeps the
// recursion; both must still give the reference's outputs and state.
TEST(KernelHarness, WarpedAndInPlaceCallsKeepTheRecursion) {
    constexpr uint32_t SEED = 1502;
    std::mt19937 rng(SEED);
    for (const int32_t lambda_q16 : {0, 11796, -19661}) {
        for (const Pattern px : ALL_PATTERNS) {
            const std::vector<int16_t> coef = samples16(Pattern::SmallRandom, 16, rng);
            const std::vector<int16_t> x = samples16(px, 80, rng);
            std::vector<int32_t> s_ref(17), s_fast(17);
            std::vector<int16_t> y_ref(80);
            std::vector<int16_t> y_fast = x;
            warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(), lambda_q16, 80, 16);
            warped_prediction_error(s_fast.data(), y_fast.data(), coef.data(), y_fast.data(), lambda_q16, 80, 16);
            test::FieldDiff diff;
            diff.field("res", y_ref, y_fast);
            diff.field("state_q14", s_ref, s_fast);
            EXPECT_EQ(diff.report(), "") << "lambda " << lambda_q16 << ", x " << name_of(px) << ", seed " << SEED;
        }
    }
}

// The direct form of the zero-state prediction-error filter against the
// state form started from zeros, over every starting output: the zero-state
// calls of the encoder (pitch whitening, re-whitening of the reconstruction)
// and the decoder's re-whitening rely on it.
TEST(KernelHarness, ZeroStatePredictionErrorMatchesTheStateForm) {
    constexpr uint32_t SEED = 1503;
    std::mt19937 rng(SEED);
    for (const int32_t order : {1, 6, 8, 10, 12, 16}) {
        for (const int32_t len : {0, 1, 15, 16, 17, 100, 320}) {
            for (const Pattern px : ALL_PATTERNS) {
                for (const Pattern pb : ALL_PATTERNS) {
                    const std::vector<int16_t> b = samples16(pb, ix(order), rng);
                    // One spare entry: an empty call still gets two distinct arrays.
                    const std::vector<int16_t> x = samples16(px, ix(len + 1), rng);
                    std::vector<int32_t> state(ix(order));
                    std::vector<int16_t> y_ref(ix(len));
                    prediction_error_acc(x.data(), b.data(), state.data(), y_ref.data(), len, order);
                    for (const int32_t from : {0, order / 2, order}) {
                        if (from > len) continue;
                        std::vector<int16_t> y_fast(ix(len + 1), 0x5A5A);
                        prediction_error_acc_tail(x.data(), b.data(), y_fast.data(), from, len, order);
                        test::FieldDiff diff;
                        diff.array("y", y_ref.data() + from, y_fast.data() + from, ix(len - from));
                        for (int32_t k = 0; k < from; ++k) {
                            ASSERT_EQ(y_fast[ix(k)], 0x5A5A) << "output before `from` written at " << k;
                        }
                        ASSERT_EQ(y_fast[ix(len)], 0x5A5A) << "output written past the end, len " << len;
                        ASSERT_EQ(diff.report(), "")
                            << "order " << order << ", len " << len << ", from " << from << ", x " << name_of(px)
                            << ", b " << name_of(pb) << ", seed " << SEED;
                    }
                }
            }
        }
    }
}

// Every field of the single-survivor quantizer's state.
void diff_quantizer_state(test::FieldDiff& diff, const ShapingQuantizerState& ref, const ShapingQuantizerState& fast) {
    diff.field("recon", ref.recon, fast.recon);
    diff.field("shape_hist_q10", ref.shape_hist_q10, fast.shape_hist_q10);
    diff.field("lpc_hist_q14", ref.lpc_hist_q14, fast.lpc_hist_q14);
    diff.field("shaping_filter_state_q14", ref.shaping_filter_state_q14, fast.shaping_filter_state_q14);
    diff.value("lowfreq_state_q12", ref.lowfreq_state_q12, fast.lowfreq_state_q12);
    diff.value("lag_prev", ref.lag_prev, fast.lag_prev);
    diff.value("ltp_buf_idx", ref.ltp_buf_idx, fast.ltp_buf_idx);
    diff.value("shape_buf_idx", ref.shape_buf_idx, fast.shape_buf_idx);
    diff.value("dither_seed", ref.dither_seed, fast.dither_seed);
    diff.value("last_inverse_gain_q16", ref.last_inverse_gain_q16, fast.last_inverse_gain_q16);
    diff.value("rewhiten_pending", ref.rewhiten_pending, fast.rewhiten_pending);
}

// The single-survivor quantizer's subframe loop, shaping filter read from a
// line of entering values, against the form that shifts the delay line,
// over four subframes in a row. The shaping state starts as a pattern of
// its own (after the delayed-decision quantizer it holds warped all-pass
// outputs, not past history), and the subframes are shorter and longer
// than the shaping order.
TEST(KernelHarness, SingleSurvivorSubframeMatchesTheShiftingDelayLine) {
    constexpr uint32_t SEED = 1506;
    std::mt19937 rng(SEED);
    constexpr int32_t FRAME = 320;
    for (const int32_t order : {8, 12, 16}) {
        for (const int32_t length : {4, 40, 80, 120}) {
            for (const Pattern px : ALL_PATTERNS) {
                const Pattern ps = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                const Pattern pc = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                const std::vector<int16_t> a = samples16(pc, 16, rng);
                const std::vector<int16_t> b = samples16(Pattern::SmallRandom, 5, rng);
                const std::vector<int16_t> shaping = samples16(pc, 16, rng);
                const std::vector<int32_t> x = samples32(px, ix(length), rng);
                ShapingQuantizerState ref;
                const std::vector<int32_t> hist = samples32(ps, ref.lpc_hist_q14.size(), rng);
                std::copy(hist.begin(), hist.end(), ref.lpc_hist_q14.begin());
                const std::vector<int32_t> ar = samples32(ps, ref.shaping_filter_state_q14.size(), rng);
                std::copy(ar.begin(), ar.end(), ref.shaping_filter_state_q14.begin());
                const std::vector<int32_t> shape = samples32(ps, ref.shape_hist_q10.size(), rng);
                std::copy(shape.begin(), shape.end(), ref.shape_hist_q10.begin());
                ref.lowfreq_state_q12 = static_cast<int32_t>(rng()) >> 8;
                ref.dither_seed = static_cast<int32_t>(rng());
                ref.shape_buf_idx = FRAME;
                ref.ltp_buf_idx = FRAME;
                ShapingQuantizerState fast = ref;
                std::vector<int32_t> ltp_ref = samples32(Pattern::SmallRandom, ix(FRAME + 4 * length), rng);
                std::vector<int32_t> ltp_fast = ltp_ref;

                QuantizerSubframe sf;
                sf.a_q12 = a.data();
                sf.b_q14 = b.data();
                sf.shaping_q13 = shaping.data();
                sf.subframe_length = length;
                sf.shaping_order = order;
                sf.prediction_order = order == 12 ? 10 : 16;
                for (int32_t k = 0; k < 4; ++k) {
                    sf.voiced = k % 2 == 0;
                    sf.lag = sf.voiced ? 32 + static_cast<int32_t>(rng() % 250) : 0;
                    sf.harmonic_packed_q14 = static_cast<int32_t>(rng());
                    sf.tilt_q14 = static_cast<int16_t>(rng());
                    sf.lowfreq_packed_q14 = static_cast<int32_t>(rng());
                    sf.gain_q16 = 1 + static_cast<int32_t>(rng() % (1u << 24));
                    sf.lambda_q10 = static_cast<int32_t>(rng() % 2048);
                    sf.offset_q10 = k % 2 == 0 ? 32 : 256;
                    std::vector<int8_t> p_ref(ix(length)), p_fast(ix(length));
                    std::vector<int16_t> r_ref(ix(length)), r_fast(ix(length));
                    shaping_quantize_subframe_reference(sf, x.data(), ltp_ref.data(), ref, p_ref.data(), r_ref.data());
                    shaping_quantize_subframe(sf, x.data(), ltp_fast.data(), fast, p_fast.data(), r_fast.data());
                    test::FieldDiff diff;
                    diff.field("pulses", p_ref, p_fast);
                    diff.field("recon", r_ref, r_fast);
                    diff.field("ltp_exc_q16", ltp_ref, ltp_fast);
                    diff_quantizer_state(diff, ref, fast);
                    ASSERT_EQ(diff.report(), "")
                        << "order " << order << ", length " << length << ", subframe " << k << ", x " << name_of(px)
                        << ", state " << name_of(ps) << ", coefficients " << name_of(pc) << ", seed " << SEED;
                }
            }
        }
    }
}

// The exact 64-bit inner product from two 32-bit sums against the 64-bit
// accumulator, at every pairing of patterns: full scale of the same sign
// gives the largest sums (2^30 a term), opposite signs the most negative,
// and lengths reach the 65536 the split allows.
TEST(KernelHarness, SplitInnerProductMatchesTheWideAccumulator) {
    constexpr uint32_t SEED = 1507;
    std::mt19937 rng(SEED);
    for (const int32_t n : {0, 1, 2, 7, 8, 15, 16, 17, 100, 480, 4097, 65536}) {
        for (const Pattern pa : ALL_PATTERNS) {
            for (const Pattern pb : ALL_PATTERNS) {
                // One spare entry keeps the arrays distinct when n is 0.
                const std::vector<int16_t> a = samples16(pa, ix(n + 1), rng);
                const std::vector<int16_t> b = samples16(pb, ix(n + 1), rng);
                for (const int32_t offset : {0, 1}) {
                    if (offset > n) continue;
                    const int32_t len = n - offset;
                    ASSERT_EQ(inner_product16_64_reference(a.data() + offset, b.data(), len),
                              inner_product16_64(a.data() + offset, b.data(), len))
                        << "n " << len << ", a " << name_of(pa) << ", b " << name_of(pb) << ", seed " << SEED;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
