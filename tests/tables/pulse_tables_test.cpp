/*
 * Checks the tables that code pulses: rate levels, block totals, signs, low bits and the four
 * split tables, which code how a parent's pulse count divides between two children. Selected
 * entries and whole rows are compared with fixed values, and every split row is then tested for
 * validity and for empty slots where a child would be too large. The split tables are flat arrays
 * sharing pulse_split_offset, so split_row and the structural tests find a row by its parent
 * count. Cost tables are recomputed from the CDFs, which ties the two sets together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"
#include "support/cdf_checks.h"

namespace brindle {
namespace {

using test::has_nonempty_slots;
using test::is_valid_cdf;

// One flat split table with rows for parents 1 to max_parent. A parent of p has p + 1 possible
// children, 0 to p, and therefore a row of p + 2 boundaries.
struct SplitTableCase {
    const char* name;
    const uint16_t* cdf;
    int32_t entries;
    int32_t max_parent;
    int32_t child_limit;  // largest child the next level holds
};

// Ordered from the smallest split to the largest; tests pick tables by position, so the order
// matters. Each child_limit equals the max_parent of the table before it, because a child becomes
// the parent there. For the pair table the limit equals its own maximum, so no slot in it is
// empty.
const SplitTableCase split_tables[] = {
    {"pair", pulse_split_pair_cdf.data(), static_cast<int32_t>(pulse_split_pair_cdf.size()), 6, 6},
    {"group4", pulse_split_group4_cdf.data(), static_cast<int32_t>(pulse_split_group4_cdf.size()), 8, 6},
    {"group8", pulse_split_group8_cdf.data(), static_cast<int32_t>(pulse_split_group8_cdf.size()), 12, 8},
    {"block", pulse_split_block_cdf.data(), static_cast<int32_t>(pulse_split_block_cdf.size()), 18, 12},
};

std::vector<uint16_t> split_row(const SplitTableCase& t, int32_t p) {
    const uint16_t* row = t.cdf + pulse_split_offset[static_cast<size_t>(p)];
    // The two pointers are taken as a range, giving a copy of the p + 2 boundaries. `p` must be at
    // least 1, as a parent of zero has nothing to split and no row.
    return {row, row + p + 2};
}

TEST(PulseTables, GivenValuesAtFirstMiddleAndLastEntries) {
    EXPECT_EQ(pulse_rate_level_cdf[0][1], 2005);
    EXPECT_EQ(pulse_rate_level_cdf[0][8], 63104);
    EXPECT_EQ(pulse_rate_level_cdf[1][5], 53519);
    EXPECT_EQ(pulse_rate_level_cdf[1][8], 64185);

    EXPECT_EQ(pulse_block_total_cdf[0][1], 47113);
    EXPECT_EQ(pulse_block_total_cdf[4][10], 64213);
    EXPECT_EQ(pulse_block_total_cdf[8][19], 63519);
    // Total 0 has a slot of a single unit at this level, the narrowest that can still be coded.
    EXPECT_EQ(pulse_block_total_cdf[9][1], 1);
    EXPECT_EQ(pulse_block_total_cdf[9][19], 65211);

    EXPECT_EQ(pulse_sign_middle[0][0], 37840);
    EXPECT_EQ(pulse_sign_middle[1][4], 38569);
    EXPECT_EQ(pulse_sign_middle[3][8], 41146);
    EXPECT_EQ(pulse_sign_cdf[9 * 2 + 3], (std::array<uint16_t, 3>{0, 40978, 65535}));
    EXPECT_EQ(pulse_low_bit_cdf, (std::array<uint16_t, 3>{0, 40000, 65535}));

    // Row 1 fills entries 0 to 2, so row 2 starts at 3. In general row p starts at (p - 1) * (p +
    // 4) / 2, which gives 8 * 13 / 2 = 52 for row 9 and 17 * 22 / 2 = 187 for row 18.
    EXPECT_EQ(pulse_split_offset[2], 3);
    EXPECT_EQ(pulse_split_offset[9], 52);
    EXPECT_EQ(pulse_split_offset[18], 187);
    EXPECT_EQ(split_row(split_tables[0], 1), (std::vector<uint16_t>{0, 32748, 65535}));
    EXPECT_EQ(split_row(split_tables[0], 4), (std::vector<uint16_t>{0, 2285, 16207, 48750, 63424, 65535}));
    EXPECT_EQ(split_row(split_tables[0], 6), (std::vector<uint16_t>{0, 1623, 6986, 21845, 45381, 59147, 64186, 65535}));
    EXPECT_EQ(split_row(split_tables[1], 2), (std::vector<uint16_t>{0, 12782, 52752, 65535}));
    EXPECT_EQ(split_row(split_tables[1], 5), (std::vector<uint16_t>{0, 1843, 10329, 32419, 55433, 64277, 65535}));
    // Parent 8 with a child limit of 6 leaves only children 2 to 6 codable, so the row repeats 0
    // at its start and 65535 at its end.
    EXPECT_EQ(split_row(split_tables[1], 8),
              (std::vector<uint16_t>{0, 0, 0, 8032, 21695, 41078, 56317, 65535, 65535, 65535}));

    // Costs are in 1/64 bit. Level 0 of the first type has a slot of 2005, and 64 * log2(65535 /
    // 2005) is about 321.96, hence 322.
    EXPECT_EQ(pulse_rate_level_cost_q6[0][0], 322);
    EXPECT_EQ(pulse_rate_level_cost_q6[1][8], 358);
    EXPECT_EQ(pulse_block_total_cost_q6[0][0], 30);
    EXPECT_EQ(pulse_block_total_cost_q6[4][14], 896);
    EXPECT_EQ(pulse_block_total_cost_q6[8][19], 321);
}

TEST(PulseTables, GeneratedSplitTablesKeepTheFixedRows) {
    const SplitTableCase& group8 = split_tables[2];
    const SplitTableCase& block = split_tables[3];
    EXPECT_EQ(split_row(group8, 1), (std::vector<uint16_t>{0, 32615, 65535}));
    EXPECT_EQ(split_row(group8, 2), (std::vector<uint16_t>{0, 14447, 50912, 65535}));
    EXPECT_EQ(split_row(group8, 12),
              (std::vector<uint16_t>{0, 0, 0, 0, 0, 10093, 22963, 38779, 54426, 65535, 65535, 65535, 65535, 65535}));
    EXPECT_EQ(split_row(block, 1), (std::vector<uint16_t>{0, 32324, 65535}));
    EXPECT_EQ(split_row(block, 2), (std::vector<uint16_t>{0, 15328, 49505, 65535}));
    EXPECT_EQ(split_row(block, 18),
              (std::vector<uint16_t>{0,     0,     0,     0,     0,     0,     0,     4879,  13091, 23376,
                                     36061, 49395, 59315, 65535, 65535, 65535, 65535, 65535, 65535, 65535}));
}

TEST(PulseTables, OffsetsFollowTheRowLengths) {
    // Row p - 1 holds p + 1 boundaries, so that is the distance to row p. The loop starts at 2
    // because row 1 has no predecessor.
    for (int32_t p = 2; p <= 18; ++p) {
        EXPECT_EQ(pulse_split_offset[static_cast<size_t>(p)], pulse_split_offset[static_cast<size_t>(p) - 1] + p + 1)
            << "p = " << p;
    }
    for (const SplitTableCase& t : split_tables) {
        // The end of the last row must be the end of the table: the pair table needs 25 + 8 = 33
        // entries, the block table 187 + 20 = 207.
        EXPECT_EQ(t.entries, pulse_split_offset[static_cast<size_t>(t.max_parent)] + t.max_parent + 2) << t.name;
    }
}

// Children the next level cannot hold must be undecodable (empty slot), and
// every child the encoder can produce must be codable.
TEST(PulseTables, SplitRowsAreValidWithEmptySlotsExactlyBeyondTheChildLimit) {
    for (const SplitTableCase& t : split_tables) {
        for (int32_t p = 1; p <= t.max_parent; ++p) {
            const uint16_t* row = t.cdf + pulse_split_offset[static_cast<size_t>(p)];
            SCOPED_TRACE(testing::Message() << t.name << " p = " << p);
            // The search starts at the middle child, p / 2 rounded down, so no start index has to
            // be stored per row.
            EXPECT_TRUE(is_valid_cdf(row, p + 2, p >> 1));
            // Both halves must fit the next level. If one child is below p - child_limit, the
            // other exceeds the limit; for parent 12 in the group8 table this leaves 4 to 8. A
            // parent within the limit keeps all its children, 0 to p.
            const int32_t first = p > t.child_limit ? p - t.child_limit : 0;
            const int32_t last = p < t.child_limit ? p : t.child_limit;
            EXPECT_TRUE(has_nonempty_slots(row, first, last));
            for (int32_t c = 0; c <= p; ++c) {
                if (c < first || c > last) {
                    EXPECT_EQ(row[c], row[c + 1]) << "child " << c << " is codable";
                }
            }
        }
    }
}

TEST(PulseTables, SymbolTablesAreValidAndEverySymbolCodable) {
    for (const auto& cdf : pulse_rate_level_cdf) {
        EXPECT_TRUE(is_valid_cdf(cdf.data(), 10, PULSE_RATE_LEVEL_START));
        EXPECT_TRUE(has_nonempty_slots(cdf.data(), 0, 8));
    }
    for (const auto& cdf : pulse_block_total_cdf) {
        EXPECT_TRUE(is_valid_cdf(cdf.data(), 21, PULSE_BLOCK_TOTAL_START));
        EXPECT_TRUE(has_nonempty_slots(cdf.data(), 0, 19));
    }
    for (const auto& cdf : pulse_sign_cdf) {
        EXPECT_TRUE(is_valid_cdf(cdf.data(), 3, PULSE_SIGN_START));
        EXPECT_TRUE(has_nonempty_slots(cdf.data(), 0, 1));
    }
    // Validity is enough here, because the exact comparison with {0, 40000, 65535} above already
    // shows that both bit values have a slot.
    EXPECT_TRUE(is_valid_cdf(pulse_low_bit_cdf.data(), 3, PULSE_LOW_BIT_START));
}

// The cost tables are the code lengths of the CDFs rounded to 1/64 bit; a
// mistyped entry on either side shows up here.
TEST(PulseTables, CostsAreTheRoundedCodeLengthsOfTheirCdfs) {
    auto bits_q6 = [](const uint16_t* cdf, int32_t s) {
        return -64.0 * std::log2(static_cast<double>(cdf[s + 1] - cdf[s]) / 65535.0);
    };
    for (int32_t type = 0; type < 2; ++type) {
        for (int32_t k = 0; k < PULSE_RATE_LEVELS; ++k) {
            // Half a unit is the largest error that rounding to the nearest integer can make, so a
            // cost that is off by one whole unit fails.
            EXPECT_NEAR(pulse_rate_level_cost_q6[static_cast<size_t>(type)][static_cast<size_t>(k)],
                        bits_q6(pulse_rate_level_cdf[static_cast<size_t>(type)].data(), k), 0.5)
                << "type " << type << " level " << k;
        }
    }
    for (int32_t k = 0; k < PULSE_RATE_LEVELS; ++k) {
        // The bound is inclusive because the escape is a symbol of its own in the total's CDF and
        // has a cost like the ordinary totals.
        for (int32_t t = 0; t <= PULSE_TOTAL_ESCAPE; ++t) {
            EXPECT_NEAR(pulse_block_total_cost_q6[static_cast<size_t>(k)][static_cast<size_t>(t)],
                        bits_q6(pulse_block_total_cdf[static_cast<size_t>(k)].data(), t), 0.5)
                << "level " << k << " total " << t;
        }
    }
}

}  // namespace
}  // namespace brindle
