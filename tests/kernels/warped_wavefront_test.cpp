// The two-register wavefronts of the warped filter and the warped
// autocorrelation where they cut their work into pieces: blocks of the
// filter longer than one run (160 samples), and autocorrelation windows
// whose steps (length plus order) fall just below, on and above a block of
// 256 steps, for both signs of the warping and full-scale inputs, against
// the plain recursions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/index_cast.h"
#include "codec/encoder/prefilter.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

// Random samples, or full scale of alternating sign every seven samples.
std::vector<int16_t> samples(int32_t n, bool full_scale, std::mt19937& rng) {
    std::vector<int16_t> x(ix(n));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // In full scale, indices 0 to 6 hold 32767, 7 to 13 hold -32768, and so on, with no draw
        // from rng. Otherwise the cast keeps the low 16 bits of each draw.
        x[i] = full_scale ? ((i / 7) % 2 == 0 ? INT16_MAX : INT16_MIN) : static_cast<int16_t>(rng());
    }
    return x;
}

using Filter = void (*)(int32_t*, int16_t*, const int16_t*, const int16_t*, int32_t, int32_t, int32_t);

// The plain entry point is in the list unconditionally. The wide form joins it only if it was
// built in and the running machine offers it, so elsewhere the tests loop over one form.
std::vector<Filter> filter_forms() {
    std::vector<Filter> forms = {warped_prediction_error};
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) forms.push_back(warped_prediction_error_wide);
#endif
    return forms;
}

// Reference and candidate start from equal state and each carries its own through two calls, so
// the second call also checks that the first left a state fit to continue from.
TEST(WarpedWavefront, FilterBlocksLongerThanOneRunMatchTheRecursion) {
    constexpr uint32_t SEED = 2203;
    std::mt19937 rng(SEED);
    for (const Filter filter : filter_forms()) {
        for (const int32_t lambda_q16 : {7864, 15728, -19661}) {
            for (const int32_t order : {2, 12, 16}) {
                // One sample either side of a 160-sample run, then exactly two runs, then two runs
                // and a remainder of 13.
                for (const int32_t n : {159, 160, 161, 320, 333}) {
                    for (const bool full_scale : {false, true}) {
                        // Drawn per case from the same generator as the data, so adding or
                        // reordering cases changes all later inputs for the seed.
                        const bool in_place = (rng() & 1u) != 0;
                        std::vector<int16_t> coef(ix(order));
                        for (int16_t& c : coef) c = full_scale ? INT16_MIN : static_cast<int16_t>(rng());
                        std::vector<int32_t> s_ref(ix(order + 1));
                        // The shift applies only to the random value, keeping it within -2^28 to
                        // 2^28 - 1; the full-scale state stays at INT32_MAX.
                        for (int32_t& v : s_ref) v = full_scale ? INT32_MAX : static_cast<int32_t>(rng()) >> 3;
                        std::vector<int32_t> s_fast = s_ref;
                        for (int32_t call = 0; call < 2; ++call) {
                            const std::vector<int16_t> x = samples(n, full_scale, rng);
                            std::vector<int16_t> y_ref(ix(n));
                            // Starts as a copy of x because the in-place call reads its input from
                            // the buffer it overwrites. The reference still reads the untouched x.
                            std::vector<int16_t> y_fast = x;
                            warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(),
                                                              lambda_q16, n, order);
                            filter(s_fast.data(), y_fast.data(), coef.data(), in_place ? y_fast.data() : x.data(),
                                   lambda_q16, n, order);
                            test::FieldDiff diff;
                            diff.field("res", y_ref, y_fast);
                            // Comparing the state as well catches an error that has not yet
                            // reached the output.
                            diff.field("state_q14", s_ref, s_fast);
                            ASSERT_EQ(diff.report(), "") << "lambda " << lambda_q16 << ", order " << order << ", n "
                                                         << n << ", call " << call << (in_place ? ", in place" : "")
                                                         << (full_scale ? ", full scale" : "") << ", seed " << SEED;
                        }
                    }
                }
            }
        }
    }
}

// Blocks shorter than the chain, where the filling, the draining and the
// last samples' sums meet, at the orders on both sides of 12.
TEST(WarpedWavefront, FilterBlocksShorterThanTheChainMatchTheRecursion) {
    constexpr uint32_t SEED = 2213;
    std::mt19937 rng(SEED);
    for (const Filter filter : filter_forms()) {
        for (const int32_t lambda_q16 : {15728, -19661}) {
            for (const int32_t order : {2, 10, 12, 14}) {
                // Runs past the largest order, 14, so each order meets blocks shorter than, equal
                // to and longer than itself; for order 2 only n = 1 is shorter.
                for (int32_t n = 1; n <= 17; ++n) {
                    std::vector<int16_t> coef(ix(order));
                    for (int16_t& c : coef) c = static_cast<int16_t>(rng());
                    std::vector<int32_t> s_ref(ix(order + 1));
                    for (int32_t& v : s_ref) v = static_cast<int32_t>(rng()) >> 3;
                    std::vector<int32_t> s_fast = s_ref;
                    // The state carries over between calls: two random blocks, then a full-scale
                    // one that meets a state already in use.
                    for (int32_t call = 0; call < 3; ++call) {
                        const std::vector<int16_t> x = samples(n, call == 2, rng);
                        std::vector<int16_t> y_ref(ix(n)), y_fast(ix(n));
                        warped_prediction_error_reference(s_ref.data(), y_ref.data(), coef.data(), x.data(), lambda_q16,
                                                          n, order);
                        filter(s_fast.data(), y_fast.data(), coef.data(), x.data(), lambda_q16, n, order);
                        test::FieldDiff diff;
                        diff.field("res", y_ref, y_fast);
                        diff.field("state_q14", s_ref, s_fast);
                        ASSERT_EQ(diff.report(), "") << "lambda " << lambda_q16 << ", order " << order << ", n " << n
                                                     << ", call " << call << ", seed " << SEED;
                    }
                }
            }
        }
    }
}

TEST(WarpedWavefront, AutocorrelationAcrossStepBlocksMatchesTheChain) {
    constexpr uint32_t SEED = 2207;
    std::mt19937 rng(SEED);
    for (const int32_t order : {2, 12, 16}) {
        for (const int32_t steps : {255, 256, 257, 512, 513}) {
            // The step count is what has to land on the block edge, so the length is derived from
            // it: 256 steps at order 16 need 240 samples.
            const int32_t n = steps - order;
            for (const bool full_scale : {false, true}) {
                const std::vector<int16_t> x = samples(n, full_scale, rng);
                // The same window serves all three warpings; -32768 is the lowest value 16 bits
                // can hold.
                for (const int32_t w : {7864, 15728, -32768}) {
                    // Sized for the highest order and zeroed, then compared whole, so a write
                    // beyond the entries for a lower order shows up as a difference.
                    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r_ref{}, r_fast{};
                    // The scales start unequal so that two forms which both left them unwritten
                    // could not pass.
                    int32_t s_ref = 0, s_fast = 1;
                    autocorrelation_warped_reference(r_ref.data(), s_ref, x.data(), w, n, order);
                    autocorrelation_warped(r_fast.data(), s_fast, x.data(), w, n, order);
                    test::FieldDiff d;
                    d.field("r", r_ref, r_fast);
                    d.value("scale", s_ref, s_fast);
                    ASSERT_EQ(d.report(), "") << "order " << order << ", n " << n << ", warping " << w
                                              << (full_scale ? ", full scale" : "") << ", seed " << SEED;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
