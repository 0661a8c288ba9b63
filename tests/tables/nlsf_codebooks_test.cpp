/*
 * Checks the four NLSF codebooks, for orders 10 and 16 and voiced and unvoiced signals, against
 * expected layouts and against the properties that coding needs. Each parameterized test runs once
 * per BookCase, which pairs a codebook with its expected stage sizes, search starts, spacings and
 * first vector. The layout test compares these directly, while the others derive their conditions
 * from the codebook itself: rates from CDF slots, line spacing from the minimum table, and stage
 * statistics weighted by slot probability. Two plain tests add fixed rows and the selector's
 * answer to arguments outside the usual values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "codec/tables/nlsf_codebook_select.h"
#include "codec/tables/nlsf_codebooks.h"
#include "support/cdf_checks.h"

namespace brindle {
namespace {

using test::has_nonempty_slots;
using test::is_valid_cdf;

// Expected contents of one codebook. The three per-stage and per-line lists have different
// lengths: one entry per stage for the counts and starts, `order` entries for the vector, and
// order + 1 for the spacings.
struct BookCase {
    const char* name;
    const NlsfCodebook* book;
    int32_t order;
    int32_t signal_type;
    std::vector<int32_t> vector_counts;
    std::vector<int32_t> start_indices;
    // One more entry than there are lines, because the gap below the first line and the gap above
    // the last one have minima too.
    std::vector<int32_t> min_spacing_q15;
    std::vector<int16_t> stage0_vector0;
};

const std::vector<BookCase>& book_cases() {
    // A local static is built on the first call, so the list exists whenever the suite's
    // instantiation asks for it during start-up, and the returned reference stays valid.
    static const std::vector<BookCase> cases = {
        {"order10_voiced",
         &nlsf_o10_voiced_codebook,
         10,
         0,
         {64, 16, 8, 8, 8, 16},
         {23, 8, 5, 5, 5, 9},
         {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964},
         {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142}},
        {"order10_unvoiced",
         &nlsf_o10_unvoiced_codebook,
         10,
         1,
         {32, 8, 8, 8, 8, 8},
         {5, 3, 4, 4, 5, 5},
         {462, 3, 64, 74, 98, 50, 97, 68, 120, 53, 639},
         {1877, 4646, 7712, 10745, 13964, 17028, 20239, 23182, 26471, 29287}},
        {"order16_voiced",
         &nlsf_o16_voiced_codebook,
         16,
         0,
         {128, 16, 8, 8, 8, 8, 8, 8, 8, 16},
         {42, 8, 4, 5, 5, 5, 5, 5, 5, 9},
         {266, 3, 40, 3, 3, 16, 78, 89, 107, 141, 188, 146, 272, 240, 235, 215, 632},
         {1170, 2278, 3658, 5374, 7666, 9113, 11298, 13304, 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201}},
        {"order16_unvoiced",
         &nlsf_o16_unvoiced_codebook,
         16,
         1,
         {32, 8, 8, 8, 8, 8, 8, 8, 8, 8},
         {5, 2, 2, 2, 2, 2, 2, 3, 3, 4},
         {148, 3, 60, 68, 117, 86, 121, 124, 152, 153, 207, 151, 225, 239, 126, 183, 792},
         {1309, 3060, 5071, 6996, 9028, 10938, 12934, 14891, 16933, 18854, 20792, 22764, 24753, 26659, 28626, 30501}},
    };
    return cases;
}

const int16_t* vector_of(const NlsfCodebook& book, int32_t stage, int32_t k) {
    // A stage keeps its vectors in one flat array, `order` values each: vector 2 of an order-10
    // stage starts at element 20.
    return book.stages[stage].vectors + k * book.order;
}

// The sum is kept in double because sixteen squares of 16-bit values can exceed 32 bits.
double squared_norm(const int16_t* v, int32_t order) {
    double e = 0.0;
    for (int32_t i = 0; i < order; ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

class NlsfCodebooks : public ::testing::TestWithParam<BookCase> {};

TEST_P(NlsfCodebooks, LayoutMatchesTheFormat) {
    const BookCase& c = GetParam();
    const NlsfCodebook& book = *c.book;
    // Order and stage count are asserted, not merely expected, because the loops below use them to
    // index the expected lists; a mismatch would read past their ends.
    ASSERT_EQ(book.order, c.order);
    ASSERT_EQ(book.stage_count, static_cast<int32_t>(c.vector_counts.size()));
    const uint16_t* expected_cdf = book.cdf;
    for (int32_t s = 0; s < book.stage_count; ++s) {
        SCOPED_TRACE("stage " + std::to_string(s));
        EXPECT_EQ(book.stages[s].vector_count, c.vector_counts[static_cast<size_t>(s)]);
        EXPECT_EQ(book.start_indices[s], c.start_indices[static_cast<size_t>(s)]);
        // Each stage's CDF directly follows the previous one inside `cdf`.
        EXPECT_EQ(book.stage_cdfs[s], expected_cdf);
        // A stage of n vectors takes n + 1 boundaries, so in the voiced order-10 codebook stage 1
        // begins at entry 65 and stage 2 at 65 + 17 = 82.
        expected_cdf += book.stages[s].vector_count + 1;
    }
    for (int32_t i = 0; i <= book.order; ++i) {
        EXPECT_EQ(book.min_spacing_q15[i], c.min_spacing_q15[static_cast<size_t>(i)]) << "entry " << i;
    }
    for (int32_t i = 0; i < book.order; ++i) {
        EXPECT_EQ(book.stages[0].vectors[i], c.stage0_vector0[static_cast<size_t>(i)]) << "line " << i;
    }
}

TEST_P(NlsfCodebooks, SelectedByOrderAndSignalType) {
    const BookCase& c = GetParam();
    // Compares addresses, so the selector must return the very codebook object and not one with
    // equal contents.
    EXPECT_EQ(&nlsf_codebook(c.order, c.signal_type), c.book);
}

TEST_P(NlsfCodebooks, CdfsAreCodableAndRatesAreTheirCodeLengths) {
    const NlsfCodebook& book = *GetParam().book;
    for (int32_t s = 0; s < book.stage_count; ++s) {
        SCOPED_TRACE("stage " + std::to_string(s));
        const int32_t n = book.stages[s].vector_count;
        const uint16_t* cdf = book.stage_cdfs[s];
        // Both checks are assertions because what follows relies on them: an empty slot would make
        // the code length infinite, and the search for the half-way point needs a CDF that ends at
        // the top.
        ASSERT_TRUE(is_valid_cdf(cdf, n + 1, book.start_indices[s]));
        ASSERT_TRUE(has_nonempty_slots(cdf, 0, n - 1));
        for (int32_t k = 0; k < n; ++k) {
            const double bits = -std::log2(static_cast<double>(cdf[k + 1] - cdf[k]) / 65535.0);
            // Rates are in 1/32 bit, so a rate of 148 means 4.625 bits. The tolerance is the half
            // unit of rounding plus a little slack.
            EXPECT_NEAR(book.stages[s].rates_q5[k], 32.0 * bits, 0.52) << "vector " << k;
        }
        // The decoder's linear search starts near the middle of the
        // distribution (the start index only sets the search's length; a
        // flat stage may cross one half a slot or two away from it). Where
        // it crosses later, no order of the vectors could bring it nearer:
        // the free vectors before the crossing (all but the fixed vector 0)
        // come in falling probability.
        const int32_t i = book.start_indices[s];
        // The clamps keep both looks inside the table: a start index of 2 examines boundary 0, and
        // one near the end examines boundary n.
        EXPECT_LE(cdf[std::max(i - 2, 0)], 32768);
        if (cdf[std::min(i + 2, n)] < 32768) {
            // Ends at the vector whose slot contains 32768: its lower boundary is below that value
            // and its upper one is not. The closing boundary of 65535 guarantees such a vector.
            int32_t crossing = i + 2;
            while (crossing < n && cdf[crossing + 1] < 32768) ++crossing;
            // Compares neighbouring slots, from vector 1 up to the crossing vector itself. With
            // the largest slots first, the sum reaches one half after as few vectors as possible.
            // Equal slots are allowed.
            for (int32_t k = 1; k < crossing; ++k) {
                EXPECT_GE(cdf[k + 1] - cdf[k], cdf[k + 2] - cdf[k + 1])
                    << "vector " << k << ": the half-way point (vector " << crossing << ") could lie nearer to " << i;
            }
        }
    }
}

TEST_P(NlsfCodebooks, FirstStageVectorsAreDistinctRisingAndSpaced) {
    const NlsfCodebook& book = *GetParam().book;
    const int32_t d = book.order;
    const int32_t* dmin = book.min_spacing_q15;
    std::set<std::vector<int16_t>> seen;
    for (int32_t k = 0; k < book.stages[0].vector_count; ++k) {
        SCOPED_TRACE("vector " + std::to_string(k));
        const int16_t* v = vector_of(book, 0, k);
        // The first and last gaps are measured from the ends of the scale, 0 and 32768. For vector
        // 0 of the voiced order-10 codebook they are 2210 against a minimum of 563, and 32768 -
        // 29142 = 3626 against 964.
        EXPECT_GE(v[0], dmin[0]);
        for (int32_t i = 1; i < d; ++i) EXPECT_GE(v[i] - v[i - 1], dmin[i]) << "lines " << i - 1 << ", " << i;
        EXPECT_GE(32768 - v[d - 1], dmin[d]);
        EXPECT_TRUE(seen.insert(std::vector<int16_t>(v, v + d)).second) << "duplicate vector";
    }
}

// Probability of vector k of stage s by its CDF slot.
double probability(const NlsfCodebook& book, int32_t s, int32_t k) {
    return (book.stage_cdfs[s][k + 1] - book.stage_cdfs[s][k]) / 65535.0;
}

// Correction stages refine what the stages before them leave: each vector
// corrects something and is unique, the corrections are centred on average
// (weighted by how often they are used), every line gets corrected, and the
// last stage's corrections are finer than the first's.
TEST_P(NlsfCodebooks, CorrectionStagesAreCentredAndGetFiner) {
    const NlsfCodebook& book = *GetParam().book;
    const int32_t d = book.order;
    double first_rms = 0.0, last_rms = 0.0;
    // Stage 0 is left out because its vectors are complete line positions, not corrections, and
    // have no reason to average to zero.
    for (int32_t s = 1; s < book.stage_count; ++s) {
        SCOPED_TRACE("stage " + std::to_string(s));
        const int32_t n = book.stages[s].vector_count;
        std::vector<double> mean(static_cast<size_t>(d), 0.0), energy(static_cast<size_t>(d), 0.0);
        std::set<std::vector<int16_t>> seen;
        double total = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            const int16_t* v = vector_of(book, s, k);
            const double p = probability(book, s, k);
            EXPECT_GT(squared_norm(v, d), 0.0) << "vector " << k << " corrects nothing";
            EXPECT_TRUE(seen.insert(std::vector<int16_t>(v, v + d)).second) << "vector " << k << " duplicated";
            for (int32_t i = 0; i < d; ++i) {
                EXPECT_LE(std::abs(v[i]), 4096) << "vector " << k << " line " << i;
                mean[static_cast<size_t>(i)] += p * v[i];
                energy[static_cast<size_t>(i)] += p * v[i] * v[i];
                // Summed over all lines as well as vectors. The slot probabilities of a stage add
                // up to 1, so dividing by the order alone gives the mean square correction per
                // line.
                total += p * v[i] * v[i];
            }
        }
        const double rms = std::sqrt(total / d);
        // Stage 1 sets the reference once, while last_rms is overwritten in every pass and ends
        // with the final stage. The stages between may vary in size without failing.
        if (s == 1) first_rms = rms;
        last_rms = rms;
        for (int32_t i = 0; i < d; ++i) {
            // The limit scales with the stage's own RMS, so a fine stage is held to a smaller
            // absolute bias than a coarse one.
            EXPECT_LE(std::fabs(mean[static_cast<size_t>(i)]), 0.5 * rms) << "line " << i << " biased";
            EXPECT_GT(energy[static_cast<size_t>(i)], 0.0) << "line " << i << " never corrected";
        }
    }
    EXPECT_LT(last_rms, first_rms) << "the last stage is not finer than the first";
}

INSTANTIATE_TEST_SUITE_P(AllFour, NlsfCodebooks, ::testing::ValuesIn(book_cases()),
                         [](const ::testing::TestParamInfo<BookCase>& param_info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and made of letters, digits and underscores only.
                             return std::string(param_info.param.name);
                         });

TEST(NlsfCodebookRows, FixedRowsOfOrder10Voiced) {
    const NlsfCodebook& book = nlsf_o10_voiced_codebook;
    const int16_t stage1_vector0[10] = {397, 335, 651, 1168, 640, 765, 465, 331, 214, -194};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(book.stages[1].vectors[i], stage1_vector0[i]) << "line " << i;
    const int16_t rates[8] = {148, 167, 169, 170, 170, 173, 173, 175};
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(book.stages[0].rates_q5[k], rates[k]) << "vector " << k;
}

TEST(NlsfCodebookRows, OutOfRangeSelectorsStillGiveACodebook) {
    // The selector falls back instead of failing: order 12 yields an order-16 codebook, whose
    // vectors have 16 lines, and signal type 7 yields the unvoiced one.
    EXPECT_EQ(&nlsf_codebook(12, 0), &nlsf_o16_voiced_codebook);
    EXPECT_EQ(&nlsf_codebook(10, 7), &nlsf_o10_unvoiced_codebook);
}

}  // namespace
}  // namespace brindle
