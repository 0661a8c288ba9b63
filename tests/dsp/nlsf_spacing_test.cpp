// NLSF stabilization (minimum spacing), interpolation and sorting.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/dsp/nlsf_interpolation.h"
#include "codec/dsp/nlsf_spacing.h"
#include "codec/dsp/sorting.h"

namespace brindle {
namespace {

// The minimum-spacing vectors of the four NLSF codebooks.
struct SpacingSet {
    const char* name;
    // delta_min[0] is the distance from 0 to the first value, delta_min[i] the one between values
    // i - 1 and i, and the last entry the one from the top value to 32768. The order is therefore
    // size() - 1.
    std::vector<int32_t> delta_min;  // order + 1 values
};

// Tests pick sets by position (0 for order10_voiced, 2 for order16_voiced), so inserting or
// reordering entries changes what they check. The static vector is built on the first call, and
// the returned reference stays valid afterwards.
const std::vector<SpacingSet>& codebook_spacings() {
    static const std::vector<SpacingSet> sets = {
        {"order10_voiced", {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964}},
        {"order10_unvoiced", {462, 3, 64, 74, 98, 50, 97, 68, 120, 53, 639}},
        {"order16_voiced", {266, 3, 40, 3, 3, 16, 78, 89, 107, 141, 188, 146, 272, 240, 235, 215, 632}},
        {"order16_unvoiced", {148, 3, 60, 68, 117, 86, 121, 124, 152, 153, 207, 151, 225, 239, 126, 183, 792}},
    };
    return sets;
}

std::string show(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += std::to_string(x) + " ";
    return s;
}

// Every distance of the spacing rule, including both band edges.
void expect_spacing_holds(const std::vector<int32_t>& nlsf, const std::vector<int32_t>& delta_min,
                          const std::string& what) {
    // nlsf must hold at least one value and delta_min one entry more than nlsf. EXPECT does not
    // stop at a failure, so one bad vector reports its broken distances together.
    const auto d = nlsf.size();
    EXPECT_GE(nlsf[0], delta_min[0]) << what << ": " << show(nlsf);
    // The distances used here are positive, so passing this loop also proves that the values rise
    // strictly.
    for (size_t i = 1; i < d; ++i)
        EXPECT_GE(nlsf[i] - nlsf[i - 1], delta_min[i]) << what << " i=" << i << ": " << show(nlsf);
    EXPECT_GE(32768 - nlsf[d - 1], delta_min[d]) << what << ": " << show(nlsf);
}

// Inputs that break the spacing rule in different ways, for order d.
std::vector<std::pair<std::string, std::vector<int32_t>>> faulty_inputs(int32_t d) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> out;
    const auto n = static_cast<uint32_t>(d);
    // One buffer is refilled for each pattern. emplace_back stores a copy of it, so a later refill
    // leaves the earlier entries alone.
    std::vector<int32_t> v(n);

    for (uint32_t i = 0; i < n; ++i) v[i] = 16384;
    out.emplace_back("all equal", v);
    // The cast keeps the arithmetic signed. Each neighbour gap is -1800, so order 16 falls from
    // 30000 to 3000.
    for (uint32_t i = 0; i < n; ++i) v[i] = 30000 - 1800 * static_cast<int32_t>(i);
    out.emplace_back("reversed", v);
    // Gaps of 1 lie below the smallest table distance, which is 3.
    for (uint32_t i = 0; i < n; ++i) v[i] = 1000 + static_cast<int32_t>(i);
    out.emplace_back("crowded at the bottom", v);
    for (uint32_t i = 0; i < n; ++i) v[i] = 32767 - static_cast<int32_t>(n - 1 - i);
    out.emplace_back("crowded at the top", v);
    // With 16 values this runs from -20000 to 55000, past both 0 and 32768.
    for (uint32_t i = 0; i < n; ++i) v[i] = -20000 + 5000 * static_cast<int32_t>(i);
    out.emplace_back("out of range on both sides", v);
    // Even positions fall from 20000 while odd ones rise from 3900, so the vector starts 20000,
    // 3900, 18600, 5700 and needs reordering as well as spreading.
    for (uint32_t i = 0; i < n; ++i)
        v[i] = (i % 2 == 0) ? 20000 - 700 * static_cast<int32_t>(i) : 3000 + 900 * static_cast<int32_t>(i);
    out.emplace_back("zigzag", v);
    return out;
}

TEST(NlsfEnforceSpacing, AnyInputEndsWithEveryMinimumDistanceSatisfied) {
    for (const auto& set : codebook_spacings()) {
        const auto d = static_cast<int32_t>(set.delta_min.size()) - 1;
        // The pair is taken by value because nlsf_enforce_spacing rewrites the vector in place.
        for (auto [what, nlsf] : faulty_inputs(d)) {
            nlsf_enforce_spacing(nlsf.data(), set.delta_min.data(), d);
            expect_spacing_holds(nlsf, set.delta_min, std::string(set.name) + " / " + what);
        }
    }
}

TEST(NlsfEnforceSpacing, ValidVectorIsLeftUntouched) {
    // The narrowest gap is 1108 against a largest inner distance of 272, and the edges leave 1170
    // and 2567 where 266 and 632 are required, so there is nothing to repair.
    std::vector<int32_t> nlsf = {1170,  2278,  3658,  5374,  7666,  9113,  11298, 13304,
                                 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201};
    const auto before = nlsf;
    nlsf_enforce_spacing(nlsf.data(), codebook_spacings()[2].delta_min.data(), 16);
    EXPECT_EQ(nlsf, before);
}

TEST(NlsfEnforceSpacing, SingleViolationsAreRepairedExactly) {
    const std::vector<int32_t> dm = codebook_spacings()[0].delta_min;  // order 10 voiced
    // This vector meets the spacing itself, so overwriting a single entry below creates exactly
    // one violation.
    const std::vector<int32_t> valid = {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142};
    struct Case {
        const char* what;
        uint32_t index;
        int32_t value;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"first below its distance from 0 is raised exactly to it",
         0,
         100,
         {563, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142}},
        {"last too close to the top is lowered exactly to 32768 - delta",
         9,
         32000,
         {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 31804}},
        // 9260 and 9260: centre 9260, distance 20 -> 9250, 9270.
        {"two equal neighbours separate symmetrically to exactly the distance",
         2,
         9260,
         {2210, 4023, 9250, 9270, 12573, 15687, 19207, 22383, 25981, 29142}},
        // 12573 and 12574, distance 3: centre 12574 (rounded up) -> 12573, 12576.
        {"odd pair sum rounds the centre upwards",
         5,
         12574,
         {2210, 4023, 6981, 9260, 12573, 12576, 19207, 22383, 25981, 29142}},
    };
    for (const auto& c : cases) {
        auto nlsf = valid;
        nlsf[c.index] = c.value;
        // The whole vector is compared afterwards, which also proves that values away from the
        // violation do not move.
        nlsf_enforce_spacing(nlsf.data(), dm.data(), 10);
        EXPECT_EQ(nlsf, c.expected) << c.what;
    }
}

TEST(NlsfEnforceSpacing, CentreIsHeldWhereTheDistancesBelowAndAboveStillFit) {
    // Two equal values at the very bottom: the pair centre is limited so that
    // delta_min[0] still fits below the lower one.
    const std::vector<int32_t> dm(11, 100);
    std::vector<int32_t> nlsf = {0, 0, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000};
    nlsf_enforce_spacing(nlsf.data(), dm.data(), 10);
    // First pass raises nlsf[0] to 100; then the pair (100, 0) is centred at
    // max(50, min_centre = 100 + 50) = 150 -> 100, 200.
    EXPECT_EQ(nlsf[0], 100);
    // Without the limit the pair would be centred at 50 and become 0 and 100, which breaks the
    // distance from 0 again.
    EXPECT_EQ(nlsf[1], 200);
    expect_spacing_holds(nlsf, dm, "bottom pair");
}

TEST(NlsfEnforceSpacing, UnresolvedAfterTwentyIterationsEndsWithSortAndClamp) {
    // A falling vector needs far more than twenty pair moves; the result is
    // that of twenty moves followed by the sort-and-clamp pass.
    const std::vector<int32_t> dm(17, 100);
    std::vector<int32_t> nlsf(16);
    for (uint32_t i = 0; i < 16; ++i) nlsf[i] = 30000 - 1800 * static_cast<int32_t>(i);
    nlsf_enforce_spacing(nlsf.data(), dm.data(), 16);
    // These numbers depend on which pair is moved in each of the twenty steps and on the rounding
    // of its centre. A change in either shows up here even where the spacing rule still holds.
    const std::vector<int32_t> expected = {4900,  6482,  6582,  8163,  9725,  12375, 12475, 15597,
                                           17393, 19186, 20971, 22741, 24482, 26163, 27725, 29050};
    EXPECT_EQ(nlsf, expected);

    // Out-of-range order-10 input with the voiced spacing also needs the fallback.
    const std::vector<int32_t> dm10 = codebook_spacings()[0].delta_min;
    std::vector<int32_t> wild = {-5000, 100, 40000, 2000, 2000, 9000, 12000, 12001, 30000, 33000};
    nlsf_enforce_spacing(wild.data(), dm10.data(), 10);
    // The ends sit on their limits: 563 is delta_min[0], 566 is 563 + 3, and 31804 is 32768 - 964.
    const std::vector<int32_t> expected10 = {563, 566, 12213, 12332, 12681, 13036, 13369, 13488, 30000, 31804};
    EXPECT_EQ(wild, expected10);
}

// ---------------------------------------------------------------------------

TEST(InterpolateNlsf, EndpointsAreExactAndStepsUseAnArithmeticShift) {
    const std::array<int32_t, 4> x0 = {1000, 20000, 7, 32767};
    const std::array<int32_t, 4> x1 = {3001, 10000, 4, 0};
    std::array<int32_t, 4> x{};

    // The weight counts quarters, from 0 for x0 to 4 for x1. The last argument is the vector
    // length, which also happens to be 4.
    interpolate_nlsf(x.data(), x0.data(), x1.data(), 0, 4);
    EXPECT_EQ(x, x0);
    interpolate_nlsf(x.data(), x0.data(), x1.data(), 4, 4);
    EXPECT_EQ(x, x1);

    // (x1 - x0) * f >> 2 rounds towards minus infinity: -3 * 2 >> 2 = -2.
    interpolate_nlsf(x.data(), x0.data(), x1.data(), 2, 4);
    EXPECT_EQ(x, (std::array<int32_t, 4>{2000, 15000, 5, 16383}));
    interpolate_nlsf(x.data(), x0.data(), x1.data(), 1, 4);
    EXPECT_EQ(x, (std::array<int32_t, 4>{1500, 17500, 6, 24575}));
    interpolate_nlsf(x.data(), x0.data(), x1.data(), 3, 4);
    // Third entry: -3 * 3 = -9 and -9 >> 2 = -3, so 7 becomes 4, while a division truncating
    // towards zero would give 5. Fourth entry: -32767 * 3 >> 2 = -24576, which leaves 8191.
    EXPECT_EQ(x, (std::array<int32_t, 4>{2500, 12500, 4, 8191}));
}

TEST(SortIncreasing, SortsShortVectorsWithDuplicatesAndExtremes) {
    // The two extremes catch a comparison done by subtraction, which would overflow. Both copies
    // of 5 and of -3 must survive.
    std::vector<int32_t> v = {5, -3, 5, INT32_MAX, 0, INT32_MIN, -3, 2};
    sort_increasing(v.data(), static_cast<int32_t>(v.size()));
    EXPECT_EQ(v, (std::vector<int32_t>{INT32_MIN, -3, -3, 0, 2, 5, 5, INT32_MAX}));

    // With a length of one there is nothing to compare, and the value must come back unchanged.
    std::vector<int32_t> one = {42};
    sort_increasing(one.data(), 1);
    EXPECT_EQ(one, std::vector<int32_t>{42});
}

}  // namespace
}  // namespace brindle
