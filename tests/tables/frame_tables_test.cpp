// Checks of the frame-parameter code tables: every CDF is codable, the fixed
// values of the format are where they belong, and the generated pitch-lag
// CDFs and LTP codebooks keep their fixed parts and a usable shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"
#include "codec/tables/pitch_lag_tables.h"
#include "support/cdf_checks.h"

namespace brindle {
namespace {

// One CDF as a bare pointer. `entries` counts boundaries, one more than the symbols, because
// symbol s owns the slot from cdf[s] to cdf[s + 1]. `start` is the index at which a symbol search
// begins.
struct CdfCase {
    const char* name;
    const uint16_t* cdf;
    int32_t entries;
    int32_t start;
};

// The pointers drop the array sizes, so the lengths have to be given by hand;
// TableSizesMatchTheirSymbolCounts pins the sizes of the larger tables on its own. A length that
// is too small would leave the tail of a table unchecked, one that is too large would read past
// its end.
std::vector<CdfCase> all_cdfs() {
    std::vector<CdfCase> cases = {
        {"internal rate", internal_rate_cdf.data(), 5, INTERNAL_RATE_CDF_START},
        {"type/offset", type_offset_cdf.data(), 5, TYPE_OFFSET_CDF_START},
        {"type/offset after 0", type_offset_conditional_cdf[0].data(), 5, TYPE_OFFSET_CDF_START},
        {"type/offset after 1", type_offset_conditional_cdf[1].data(), 5, TYPE_OFFSET_CDF_START},
        {"type/offset after 2", type_offset_conditional_cdf[2].data(), 5, TYPE_OFFSET_CDF_START},
        {"type/offset after 3", type_offset_conditional_cdf[3].data(), 5, TYPE_OFFSET_CDF_START},
        {"delta gain", delta_gain_cdf.data(), 46, DELTA_GAIN_CDF_START},
        {"absolute gain voiced", absolute_gain_cdf[0].data(), 65, ABSOLUTE_GAIN_CDF_START},
        {"absolute gain unvoiced", absolute_gain_cdf[1].data(), 65, ABSOLUTE_GAIN_CDF_START},
        {"nlsf interpolation", nlsf_interp_cdf.data(), 6, NLSF_INTERP_CDF_START},
        {"narrow contour", narrow_contour_cdf.data(), NARROW_CONTOUR_COUNT + 1, NARROW_CONTOUR_CDF_START},
        {"wide contour", wide_contour_cdf.data(), WIDE_CONTOUR_COUNT + 1, WIDE_CONTOUR_CDF_START},
        {"periodicity", periodicity_cdf.data(), 4, PERIODICITY_CDF_START},
        {"ltp index p0", ltp_index_cdfs[0], ltp_codebook_rows[0] + 1, ltp_index_cdf_start[0]},
        {"ltp index p1", ltp_index_cdfs[1], ltp_codebook_rows[1] + 1, ltp_index_cdf_start[1]},
        {"ltp index p2", ltp_index_cdfs[2], ltp_codebook_rows[2] + 1, ltp_index_cdf_start[2]},
        {"ltp scale", ltp_scale_cdf.data(), 4, LTP_SCALE_CDF_START},
        {"seed", seed_cdf.data(), 5, SEED_CDF_START},
        {"vad flag", vad_flag_cdf.data(), 3, VAD_FLAG_CDF_START},
        {"terminator", terminator_cdf.data(), 5, TERMINATOR_CDF_START},
    };
    // The lag tables grow with the internal rate: lag indices run from 0 to 16 * F, which makes 16
    // * F + 1 symbols and 16 * F + 2 boundaries. At 8 kHz that is 130 entries, at 24 kHz 386. All
    // four share one name, so a failure's trace does not tell the rate.
    for (int32_t r = 0; r < 4; ++r) {
        cases.push_back({"pitch lag", pitch_lag_cdfs[static_cast<size_t>(r)],
                         16 * internal_rate_khz[static_cast<size_t>(r)] + 2,
                         pitch_lag_cdf_start[static_cast<size_t>(r)]});
    }
    return cases;
}

TEST(FrameTables, EveryCdfRunsFromZeroToTopAndCodesEverySymbol) {
    for (const CdfCase& c : all_cdfs()) {
        SCOPED_TRACE(c.name);
        // `entries` is a count of boundaries here, while the slot check below takes the first and
        // last symbol, both inclusive. The last symbol is therefore entries - 2: the VAD flag has
        // 3 entries and the symbols 0 and 1.
        EXPECT_TRUE(test::is_valid_cdf(c.cdf, c.entries, c.start));
        // Every symbol of these tables can be written by the encoder.
        EXPECT_TRUE(test::has_nonempty_slots(c.cdf, 0, c.entries - 2));
    }
}

// Each size is the symbol count plus one for the closing boundary: 45 delta gains need 46 entries,
// 11 narrow contours need 12, and the 10 rows of the first LTP codebook need 11. Changing a symbol
// count means changing the table, its size here and its length in all_cdfs together.
TEST(FrameTables, TableSizesMatchTheirSymbolCounts) {
    EXPECT_EQ(delta_gain_cdf.size(), 46u);
    EXPECT_EQ(absolute_gain_cdf[0].size(), 65u);
    EXPECT_EQ(narrow_contour_cdf.size(), 12u);
    EXPECT_EQ(wide_contour_cdf.size(), 35u);
    EXPECT_EQ(ltp_index_cdf_p0.size(), 11u);
    EXPECT_EQ(ltp_index_cdf_p1.size(), 21u);
    EXPECT_EQ(ltp_index_cdf_p2.size(), 41u);
    EXPECT_EQ(pitch_lag_cdf_8khz.size(), 130u);
    EXPECT_EQ(pitch_lag_cdf_12khz.size(), 194u);
    EXPECT_EQ(pitch_lag_cdf_16khz.size(), 258u);
    EXPECT_EQ(pitch_lag_cdf_24khz.size(), 386u);
}

// Interior values of the copied tables: a slip in the transcription of one
// entry shows here even when the table is still a valid CDF.
TEST(FrameTables, CopiedTablesHoldTheirValues) {
    struct Spot {
        const char* name;
        const uint16_t* cdf;
        int32_t index;
        uint16_t value;
    };
    // Indices stay away from the first and last entry, which the validity check already fixes at 0
    // and 65535. Several spots may share a name because the failure message adds the index.
    const Spot spots[] = {
        {"internal rate", internal_rate_cdf.data(), 2, 32000},
        {"type/offset", type_offset_cdf.data(), 1, 37522},
        {"type/offset", type_offset_cdf.data(), 3, 44212},
        {"after 0", type_offset_conditional_cdf[0].data(), 1, 57686},
        {"after 1", type_offset_conditional_cdf[1].data(), 2, 40067},
        {"after 2", type_offset_conditional_cdf[2].data(), 3, 35507},
        {"after 3", type_offset_conditional_cdf[3].data(), 1, 6067},
        {"delta gain", delta_gain_cdf.data(), 1, 2358},
        {"delta gain", delta_gain_cdf.data(), 5, 53058},
        {"delta gain", delta_gain_cdf.data(), 23, 65314},
        {"delta gain", delta_gain_cdf.data(), 44, 65528},
        {"abs gain voiced", absolute_gain_cdf[0].data(), 1, 18},
        {"abs gain voiced", absolute_gain_cdf[0].data(), 32, 36438},
        {"abs gain voiced", absolute_gain_cdf[0].data(), 63, 65524},
        {"abs gain unvoiced", absolute_gain_cdf[1].data(), 1, 214},
        {"abs gain unvoiced", absolute_gain_cdf[1].data(), 32, 44602},
        {"abs gain unvoiced", absolute_gain_cdf[1].data(), 63, 65521},
        {"nlsf interp", nlsf_interp_cdf.data(), 4, 30926},
        {"narrow contour", narrow_contour_cdf.data(), 1, 14445},
        {"narrow contour", narrow_contour_cdf.data(), 6, 40597},
        {"narrow contour", narrow_contour_cdf.data(), 10, 62990},
        {"wide contour", wide_contour_cdf.data(), 1, 372},
        {"wide contour", wide_contour_cdf.data(), 17, 33116},
        {"wide contour", wide_contour_cdf.data(), 33, 65099},
        {"periodicity", periodicity_cdf.data(), 2, 40788},
        {"ltp p0", ltp_index_cdf_p0.data(), 1, 49380},
        {"ltp p0", ltp_index_cdf_p0.data(), 9, 64823},
        {"ltp p1", ltp_index_cdf_p1.data(), 1, 25290},
        {"ltp p1", ltp_index_cdf_p1.data(), 10, 52974},
        {"ltp p1", ltp_index_cdf_p1.data(), 19, 64724},
        {"ltp p2", ltp_index_cdf_p2.data(), 1, 4958},
        {"ltp p2", ltp_index_cdf_p2.data(), 20, 49675},
        {"ltp p2", ltp_index_cdf_p2.data(), 39, 65062},
        {"ltp scale", ltp_scale_cdf.data(), 2, 48000},
        {"seed", seed_cdf.data(), 3, 49152},
        {"vad", vad_flag_cdf.data(), 1, 22000},
        {"terminator", terminator_cdf.data(), 2, 45000},
        {"terminator", terminator_cdf.data(), 3, 56000},
    };
    for (const Spot& s : spots) {
        EXPECT_EQ(s.cdf[s.index], s.value) << s.name << " entry " << s.index;
    }
    // These short arrays are compared whole. The rates and row counts also serve as loop bounds
    // and table lengths in other tests here, so a wrong value would make those tests look at the
    // wrong range.
    EXPECT_EQ(internal_rate_khz, (std::array<int32_t, 4>{8, 12, 16, 24}));
    EXPECT_EQ(ltp_scale_q14_table, (std::array<int32_t, 3>{15565, 11469, 8192}));
    EXPECT_EQ(ltp_codebook_rows, (std::array<int32_t, 3>{10, 20, 40}));
}

// Lags follow 2*F + lag_index + offset[k][contour]: a swapped row or column
// of a contour codebook moves the lags of whole subframes.
TEST(FrameTables, ContourCodebooksGiveTheExpectedSubframeOffsets) {
    // The codebooks are stored as [subframe][contour], so the four offsets of one contour lie in a
    // column across the rows. The generic parameter lets one lambda read both the narrow and the
    // wide book, which differ in row length.
    auto column = [](const auto& book, int32_t c) {
        return std::array<int32_t, 4>{book[0][static_cast<size_t>(c)], book[1][static_cast<size_t>(c)],
                                      book[2][static_cast<size_t>(c)], book[3][static_cast<size_t>(c)]};
    };
    EXPECT_EQ(column(narrow_contour_offsets, 0), (std::array<int32_t, 4>{0, 0, 0, 0}));
    // With F = 8 and lag_index 20 the base lag is 2 * 8 + 20 = 36, and this contour turns it into
    // the subframe lags 38, 37, 36 and 35. Contour 2 is its mirror image and rises instead.
    EXPECT_EQ(column(narrow_contour_offsets, 1), (std::array<int32_t, 4>{2, 1, 0, -1}));
    EXPECT_EQ(column(narrow_contour_offsets, 2), (std::array<int32_t, 4>{-1, 0, 1, 2}));
    EXPECT_EQ(column(narrow_contour_offsets, 10), (std::array<int32_t, 4>{1, 0, 0, -1}));
    EXPECT_EQ(column(wide_contour_offsets, 0), (std::array<int32_t, 4>{-9, -3, 3, 9}));
    EXPECT_EQ(column(wide_contour_offsets, 16), (std::array<int32_t, 4>{0, 0, 1, 1}));
    EXPECT_EQ(column(wide_contour_offsets, 20), (std::array<int32_t, 4>{0, 0, 0, -1}));
    // Contour 33 is the last of the wide book, as contour 10 is of the narrow one, so a row that
    // has lost or gained an entry shows up at its far end.
    EXPECT_EQ(column(wide_contour_offsets, 33), (std::array<int32_t, 4>{8, 3, -2, -7}));
    // The bound is tight, since contour 0 reaches both -9 and 9. A larger offset would carry a
    // subframe's lag further from the base lag than the fixed contours do.
    for (const auto& row : wide_contour_offsets) {
        for (int16_t v : row) {
            EXPECT_GE(v, -9);
            EXPECT_LE(v, 9);
        }
    }
}

TEST(PitchLagTables, KeepTheFixedHeadAndTail) {
    // `symbols` is also the index of the closing boundary, because the table holds symbols + 1
    // entries. `head` covers boundaries 0 to 5 and `tail` the last three; what lies between is
    // generated and is judged by its shape in the next test.
    struct Fixed {
        const uint16_t* cdf;
        int32_t symbols;
        std::array<uint16_t, 6> head;
        std::array<uint16_t, 3> tail;
    };
    const Fixed fixed[] = {
        {pitch_lag_cdf_8khz.data(), 129, {0, 194, 395, 608, 841, 1099}, {65449, 65492, 65535}},
        {pitch_lag_cdf_12khz.data(), 193, {0, 132, 266, 402, 542, 686}, {65445, 65490, 65535}},
        {pitch_lag_cdf_16khz.data(), 257, {0, 106, 213, 321, 429, 539}, {65493, 65514, 65535}},
        {pitch_lag_cdf_24khz.data(), 385, {0, 253, 505, 757, 1008, 1258}, {65506, 65521, 65535}},
    };
    for (const Fixed& f : fixed) {
        SCOPED_TRACE(f.symbols);
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(f.cdf[i], f.head[static_cast<size_t>(i)]) << "entry " << i;
        for (int32_t i = 0; i < 3; ++i) {
            // The tail starts two entries before the closing boundary: for the 8 kHz table these
            // are entries 127, 128 and 129, the last of which must be 65535.
            EXPECT_EQ(f.cdf[f.symbols - 2 + i], f.tail[static_cast<size_t>(i)]) << "entry " << f.symbols - 2 + i;
        }
    }
}

// The trained distributions put their mass where voices have their pitch:
// lags of 2.5 to 12.5 ms (80 to 400 Hz) hold most of it, and the slots of
// that range are the larger ones on average.
TEST(PitchLagTables, MassLiesOnTheLagsOfVoices) {
    for (size_t r = 0; r < 4; ++r) {
        const int32_t f = internal_rate_khz[r];
        const int32_t symbols = 16 * f + 1;
        const uint16_t* cdf = pitch_lag_cdfs[r];
        SCOPED_TRACE(symbols);
        // lag_index = lag - 2 F samples.
        const int32_t lo = f / 2, hi = (21 * f) / 2;
        // The difference of two boundaries is the summed mass of all slots between them; `hi` is
        // inclusive, hence the + 1. At 8 kHz the part cut off below is cdf[4] = 841, which belongs
        // to the fixed head.
        const int32_t inside = cdf[hi + 1] - cdf[lo];
        // The product is formed before the division, so the limit is 52428 of 65535; dividing 8 by
        // 10 first would give 0.
        EXPECT_GT(inside, 65535 * 8 / 10);
        // Averages per slot make the two ranges comparable although they differ in width: at 8 kHz
        // 81 slots lie inside and 129 - 81 = 48 outside.
        const double mean_inside = inside / static_cast<double>(hi + 1 - lo);
        const double mean_outside = (65535 - inside) / static_cast<double>(symbols - (hi + 1 - lo));
        EXPECT_GT(mean_inside, 2.0 * mean_outside);
    }
}

TEST(LtpCodebooks, HoldTheFixedRowsExactly) {
    struct Fixed {
        size_t codebook;
        int32_t row;
        std::array<int16_t, 5> taps;
    };
    // The first and last row of each codebook are among the fixed ones, so a shifted or shortened
    // table is noticed at either end.
    const Fixed fixed[] = {
        {0, 0, {594, 984, 2840, 1021, 669}},     {0, 1, {10, 35, 304, -1, 23}},
        {0, 9, {1435, -644, 3993, -612, -2063}}, {1, 0, {1655, 2918, 5001, 3010, 1775}},
        {1, 19, {5237, -1144, 6510, 455, 512}},  {2, 0, {-278, 415, 9345, 7106, -431}},
        {2, 39, {518, -66, 1718, 415, 11435}},
    };
    for (const Fixed& f : fixed) {
        // Rows lie back to back with five taps each, so row 19 of codebook 1 starts at element 95.
        const int16_t* row = ltp_codebooks[f.codebook] + 5 * f.row;
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(row[i], f.taps[i]) << "codebook " << f.codebook << " row " << f.row;
    }
}

// The sum of a row's taps is its gain for a constant signal, with 16384 standing for 1. Row 0 of
// codebook 2 sums to 16157, about 0.986, and so stays just below the limit. Single taps may be
// negative as long as the sum is positive.
TEST(LtpCodebooks, HaveTheirRowCountsAndDistinctRowsOfSubUnityGain) {
    EXPECT_EQ(ltp_codebook_p0.size(), 10u * 5u);
    EXPECT_EQ(ltp_codebook_p1.size(), 20u * 5u);
    EXPECT_EQ(ltp_codebook_p2.size(), 40u * 5u);
    for (size_t p = 0; p < 3; ++p) {
        // A fresh set for each codebook: a row may recur in another codebook, but a repeat within
        // one would spend two symbols on the same filter.
        std::set<std::vector<int16_t>> seen;
        for (int32_t r = 0; r < ltp_codebook_rows[p]; ++r) {
            const int16_t* row = ltp_codebooks[p] + 5 * r;
            int32_t sum = 0;
            for (int32_t i = 0; i < 5; ++i) sum += row[i];
            EXPECT_GT(sum, 0) << "codebook " << p << " row " << r;
            EXPECT_LT(sum, 16384) << "codebook " << p << " row " << r;
            EXPECT_TRUE(seen.insert(std::vector<int16_t>(row, row + 5)).second)
                << "codebook " << p << " row " << r << " repeats an earlier row";
        }
    }
}

// A stronger periodicity class must offer stronger filters on average.
TEST(LtpCodebooks, MeanGainRisesWithPeriodicityClass) {
    std::array<int32_t, 3> mean{};
    for (size_t p = 0; p < 3; ++p) {
        int32_t total = 0;
        for (int32_t i = 0; i < 5 * ltp_codebook_rows[p]; ++i) total += ltp_codebooks[p][i];
        // Summing every tap and dividing by the number of rows, not of taps, gives the mean row
        // gain on the scale where 16384 is 1. The division drops the fraction, so classes closer
        // than one unit can come out equal and fail the strict comparisons below.
        mean[p] = total / ltp_codebook_rows[p];
    }
    EXPECT_LT(mean[0], mean[1]);
    EXPECT_LT(mean[1], mean[2]);
}

}  // namespace
}  // namespace brindle
