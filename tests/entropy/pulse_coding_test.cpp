/*
 * Tests the coding of signed 8-bit excitation pulses, which are scaled in blocks of 16 and range
 * coded as a rate level, block totals, tree splits, low bits and signs. Most tests pass frames
 * through encode and then decode and expect the same pulses, rate level and byte count. Others
 * build the expected stream symbol by symbol with Script, either to compare it with the encoder's
 * bytes or to feed the decoder streams that the encoder does not produce. The rate-level tests
 * measure or add up the cost of the levels on their own, and the last group decodes damaged bytes
 * in front of guard words. Random frames come from one generator per test, so a frame depends on
 * the seed and on every draw before it.
 */
#include "codec/entropy/pulse_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"

namespace brindle {
namespace {

// All are multiples of 16, which gives 10, 15, 20 and 30 blocks; the loops over length / 16 rely
// on there being no remainder.
constexpr int32_t FRAME_LENGTHS[] = {160, 240, 320, 480};  // 8, 12, 16, 24 kHz

// The -1 default lies outside the valid levels 0 to 8, so a level that was never set fails the
// range check in expect_round_trip.
struct Encoded {
    std::vector<uint8_t> bytes;
    int32_t rate_level = -1;
    int32_t bits = 0;
};

Encoded encode(int32_t signal_type, int32_t offset_type, const std::vector<int8_t>& pulses) {
    RangeCoderState rc;
    range_encoder_reset(rc);
    Encoded out;
    out.rate_level =
        encode_excitation_pulses(rc, signal_type, offset_type, pulses.data(), static_cast<int32_t>(pulses.size()));
    int32_t bytes = 0;
    // The length is taken before the flush, in the same order as in Script::finish, so that the
    // byte strings of both can be compared directly. It then decides how much of the coder's
    // buffer is copied out.
    out.bits = range_coded_length(rc, bytes);
    range_encoder_flush(rc);
    // Has to be EXPECT: the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(rc.error, 0);
    out.bytes.assign(rc.data.begin(), rc.data.begin() + bytes);
    return out;
}

struct Decoded {
    std::vector<int32_t> pulses;
    int32_t rate_level = -1;
    int32_t error = 0;
    int32_t bytes_used = 0;
};

Decoded decode(const std::vector<uint8_t>& bytes, int32_t signal_type, int32_t offset_type, int32_t frame_length) {
    RangeCoderState rc;
    range_decoder_start(rc, bytes.data(), static_cast<int32_t>(bytes.size()));
    FrameIndices indices;
    indices.signal_type = signal_type;
    indices.quant_offset_type = offset_type;
    indices.rate_level = -1;
    Decoded out;
    // 12345 does not fit in 8 bits, so a sample the decoder failed to write cannot pass for a
    // coded pulse.
    out.pulses.assign(static_cast<size_t>(frame_length), 12345);
    decode_excitation_pulses(rc, indices, out.pulses.data(), frame_length);
    range_coded_length(rc, out.bytes_used);
    // Runs before rc.error is copied, so an error recorded by this check reaches the caller along
    // with those from decoding.
    range_decoder_check_tail(rc);
    out.rate_level = indices.rate_level;
    out.error = rc.error;
    return out;
}

// The braces still pick the iterator-range constructor, since iterators do not convert to int32_t
// elements.
std::vector<int32_t> widen(const std::vector<int8_t>& p) { return {p.begin(), p.end()}; }

// ---- frame generators -----------------------------------------------------------

enum class Shape { Sparse, Dense, Loud, Extreme, Mixed, Steady };

std::vector<int8_t> random_frame(std::mt19937& rng, Shape shape, int32_t length) {
    std::vector<int8_t> p(static_cast<size_t>(length), 0);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    if (shape == Shape::Steady) {
        // Unit pulses, about the same number in every block of the frame.
        const int32_t mean = std::uniform_int_distribution<int32_t>(0, 14)(rng);
        for (int32_t b = 0; b < length / 16; ++b) {
            // With a mean of 0 or 1 the random offset could make the count negative, hence the
            // floor of 0. The largest count is 14 + 2 = 16.
            const int32_t count = std::max(0, mean + std::uniform_int_distribution<int32_t>(-2, 2)(rng));
            for (int32_t i = 0; i < count; ++i) {
                const auto n = static_cast<size_t>(16 * b + std::uniform_int_distribution<int32_t>(0, 15)(rng));
                // A sample that is hit again moves further away from zero: -1 becomes -2, never 0.
                // Every hit therefore adds exactly one to the sum of magnitudes, and the block
                // total equals count.
                p[n] = static_cast<int8_t>(p[n] + (p[n] < 0 || (p[n] == 0 && percent(rng) < 50) ? -1 : 1));
            }
        }
        return p;
    }
    // Never returns 0, so the percentages in the switch are the exact chances of a non-zero
    // sample.
    auto magnitude = [&](int32_t max) { return std::uniform_int_distribution<int32_t>(1, max)(rng); };
    for (int32_t n = 0; n < length; ++n) {
        int32_t m = 0;
        switch (shape) {
            case Shape::Sparse: m = percent(rng) < 15 ? magnitude(2) : 0; break;
            case Shape::Dense: m = percent(rng) < 60 ? magnitude(4) : 0; break;
            case Shape::Loud: m = percent(rng) < 40 ? magnitude(30) : 0; break;
            case Shape::Extreme: m = magnitude(128); break;
            case Shape::Steady: break;
            case Shape::Mixed: {
                // Blocks of different character in one frame.
                const int32_t block_kind = (n / 16) % 4;
                // The kinds repeat every four blocks: empty, a few unit pulses, medium density,
                // and rare but loud pulses. Neighbouring blocks thus need different numbers of
                // halvings within one frame.
                m = block_kind == 0   ? 0
                    : block_kind == 1 ? (percent(rng) < 20 ? 1 : 0)
                    : block_kind == 2 ? (percent(rng) < 50 ? magnitude(6) : 0)
                                      : (percent(rng) < 10 ? magnitude(127) : 0);
                break;
            }
        }
        const bool negative = percent(rng) < 50;
        // 128 exists in int8_t only as -128, so that magnitude ignores the drawn sign.
        p[static_cast<size_t>(n)] = static_cast<int8_t>(m == 128 ? -128 : (negative ? -m : m));
    }
    return p;
}

// ---- round trips ----------------------------------------------------------------

void expect_round_trip(const std::vector<int8_t>& pulses, int32_t signal_type, int32_t offset_type) {
    const Encoded enc = encode(signal_type, offset_type, pulses);
    // A fatal failure ends only this helper; the calling test goes on with its next frame.
    ASSERT_GE(enc.rate_level, 0);
    ASSERT_LE(enc.rate_level, 8);
    const Decoded dec = decode(enc.bytes, signal_type, offset_type, static_cast<int32_t>(pulses.size()));
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.rate_level, enc.rate_level);
    // The decoder must count the same length as the encoder did, so a symbol read too many or too
    // few can show even when the pulses agree.
    EXPECT_EQ(dec.bytes_used, static_cast<int32_t>(enc.bytes.size()));
    EXPECT_EQ(dec.pulses, widen(pulses));
}

// Runs 4 x 2 x 2 x 6 x 6 = 576 frames. The scoped trace names the combination that failed, but
// replaying it needs the whole loop, because the generator is shared.
TEST(PulseCoding, RandomFramesRoundTripForEveryLengthTypeAndOffset) {
    const Shape shapes[] = {Shape::Sparse, Shape::Dense, Shape::Loud, Shape::Extreme, Shape::Mixed, Shape::Steady};
    const uint32_t seed = 20240611;
    std::mt19937 rng(seed);
    for (int32_t length : FRAME_LENGTHS) {
        for (int32_t type = 0; type < 2; ++type) {
            for (int32_t offset = 0; offset < 2; ++offset) {
                for (Shape shape : shapes) {
                    for (int32_t trial = 0; trial < 6; ++trial) {
                        SCOPED_TRACE(testing::Message()
                                     << "seed " << seed << " length " << length << " type " << type << " offset "
                                     << offset << " shape " << static_cast<int32_t>(shape) << " trial " << trial);
                        expect_round_trip(random_frame(rng, shape, length), type, offset);
                    }
                }
            }
        }
    }
}

TEST(PulseCoding, ExtremeFramesRoundTrip) {
    struct Case {
        const char* name;
        int32_t position;  // single pulse position, or -1 for a full frame
        int32_t value;
    };
    const Case cases[] = {
        {"single +127 at the start", 0, 127},  {"single -128 in the middle", 203, -128},
        {"single -127 at the end", 479, -127}, {"every sample -128", -1, -128},
        {"every sample +127", -1, 127},        {"all zero", -1, 0},
    };
    for (int32_t length : FRAME_LENGTHS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", length " << length);
            std::vector<int8_t> p(static_cast<size_t>(length), c.position < 0 ? static_cast<int8_t>(c.value) : 0);
            // Positions beyond a short frame move to its last sample: 203 becomes 159 in a frame
            // of 160 but stays 203 in one of 240.
            if (c.position >= 0)
                p[static_cast<size_t>(std::min(c.position, length - 1))] = static_cast<int8_t>(c.value);
            // Only the pairs type 0 with offset 1 and type 1 with offset 0 are run here; the
            // random round trips cover all four.
            for (int32_t type = 0; type < 2; ++type) expect_round_trip(p, type, 1 - type);
        }
    }
}

// ---- block scaling --------------------------------------------------------------

TEST(PulseCoding, BlocksAreHalvedUntilEveryTreeLevelFits) {
    struct Case {
        const char* name;
        // Shorter initialisers leave the remaining samples at 0.
        std::array<int8_t, 16> block;
        int32_t halvings;
        int32_t scaled_total;
    };
    // A sum of 6 fits a pair and 7 does not, so a single 18 goes 18, 9, 4 in two halvings and 128
    // goes 64, 32, 16, 8, 4 in five. The groups of 9 and 13 and the block of 19 have no pair above
    // 6, so a wider tree level forces their halving.
    const Case cases[] = {
        {"sixteen ones", {1, -1, 1, 1, -1, 1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1}, 0, 16},
        {"pair at its limit", {3, -3}, 0, 6},
        {"pair of 7 in a small block", {0, 0, 4, -3}, 1, 3},
        {"group of four of 9", {3, 3, 0, 3}, 1, 3},
        {"group of eight of 13", {2, 2, 2, 2, 2, 2, 1}, 1, 6},
        {"block of 19", {2, 2, 2, 2, 1, 1, 0, 0, 2, 2, 2, 2, 1, 0, 0, 0}, 1, 8},
        {"single 18", {0, 0, 0, 0, 0, 18}, 2, 4},
        {"single -128", {-128}, 5, 4},
        {"all -128",
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         7,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int8_t> frame(160, 0);
        std::copy(c.block.begin(), c.block.end(), frame.begin() + 16);  // block 1; block 0 stays empty
        // Scaled values are magnitudes, so -1 marks a sample that was never written.
        std::vector<int32_t> scaled(160, -1);
        std::array<int32_t, 10> totals{};
        std::array<int32_t, 10> halvings{};
        scale_pulse_blocks(frame.data(), 160, scaled.data(), totals.data(), halvings.data());
        EXPECT_EQ(halvings[1], c.halvings);
        EXPECT_EQ(totals[1], c.scaled_total);
        EXPECT_EQ(halvings[0], 0);
        EXPECT_EQ(totals[0], 0);
        for (int32_t n = 0; n < 16; ++n) {
            // Each sample is halved by itself and the total is summed afterwards. The pair 4, -3
            // becomes 2 and 1, total 3, and the block of 19 drops to 8 rather than 9 because its
            // three ones vanish. The absolute value is taken as int, so -128 gives 128.
            EXPECT_EQ(scaled[static_cast<size_t>(16 + n)], std::abs(c.block[static_cast<size_t>(n)]) >> c.halvings);
        }
        // The bits shifted out above must come back through the low bits, so the full values are
        // expected here.
        expect_round_trip(frame, 0, 0);
    }
}

// ---- exact symbol order -----------------------------------------------------------

// Writes symbols by hand, table by table, to build the stream a frame must give.
struct Script {
    RangeCoderState rc;
    Script() { range_encoder_reset(rc); }
    void put(int32_t s, const uint16_t* cdf) { range_encode_symbol(rc, s, cdf); }
    // Levels 0 to 8 are the selectable rate levels. Row 9 codes whatever follows an escape, which
    // is symbol 19.
    void total(int32_t level, int32_t s) { put(s, pulse_block_total_cdf[static_cast<size_t>(level)].data()); }
    // The parent total selects the row within the table, and child is the share of the first half;
    // the second half is the difference and is not written. A parent of 0 has nothing to split and
    // gets no symbol.
    void split(const uint16_t* table, int32_t parent, int32_t child) {
        put(child, table + pulse_split_offset[static_cast<size_t>(parent)]);
    }
    void low_bit(int32_t b) { put(b, pulse_low_bit_cdf.data()); }
    // Ends the stream, so it has to be the last call on a script.
    std::vector<uint8_t> finish() {
        int32_t bytes = 0;
        range_coded_length(rc, bytes);
        range_encoder_flush(rc);
        return {rc.data.begin(), rc.data.begin() + bytes};
    }
};

TEST(PulseCoding, SymbolsAreWrittenInTheirOrderWithTheirTables) {
    // Voiced, offset 1, 10 blocks. Block 0: +18 at 5 (two halvings: 4) and -1
    // at 6 (halved away, restored by its low bits); block 1: sixteen ones of
    // alternating sign; block 2: 4, -3 (pair of 7: one halving, 2 and 1).
    std::vector<int8_t> frame(160, 0);
    frame[5] = 18;
    frame[6] = -1;
    for (int32_t n = 16; n < 32; ++n) frame[static_cast<size_t>(n)] = (n % 2 == 0) ? 1 : -1;
    frame[32] = 4;
    frame[33] = -3;

    // Costs (Q6) with block symbols {19, 16, 19, 0 x 7}: level 5 costs 2723,
    // the next cheapest (level 0) 3134.
    constexpr int32_t level = 5;
    Script s;
    s.put(level, pulse_rate_level_cdf[0].data());
    s.total(level, 19);  // block 0: two halvings
    // Only the first symbol of a block uses the table of the chosen level. Two halvings give 19
    // from that table, then 19 and the total 4 from row 9.
    s.total(9, 19);
    s.total(9, 4);
    s.total(level, 16);  // block 1
    s.total(level, 19);  // block 2: one halving
    s.total(9, 3);
    for (int32_t b = 3; b < 10; ++b) s.total(level, 0);

    const uint16_t* blk = pulse_split_block_cdf.data();
    const uint16_t* g8 = pulse_split_group8_cdf.data();
    const uint16_t* g4 = pulse_split_group4_cdf.data();
    const uint16_t* pair = pulse_split_pair_cdf.data();
    // Block 0: a[5] = 4.
    s.split(blk, 4, 4);
    // Samples 0 to 3 hold nothing, so the walk goes on with samples 4 to 7. Their first pair takes
    // all 4, and its first sample takes 0, which leaves 4 for sample 5.
    s.split(g8, 4, 0);
    s.split(g4, 4, 4);
    s.split(pair, 4, 0);
    // Block 1: all ones, depth first.
    s.split(blk, 16, 8);
    // The first half is written down to its samples before the second one starts. With the split
    // of 16 above, this makes 1 + 2 + 4 + 8 = 15 symbols.
    for (int32_t half = 0; half < 2; ++half) {
        s.split(g8, 8, 4);
        for (int32_t quarter = 0; quarter < 2; ++quarter) {
            s.split(g4, 4, 2);
            s.split(pair, 2, 1);
            s.split(pair, 2, 1);
        }
    }
    // Block 2: a[0] = 2, a[1] = 1.
    s.split(blk, 3, 3);
    s.split(g8, 3, 3);
    s.split(g4, 3, 3);
    s.split(pair, 3, 2);
    // Low bits, sample by sample, most significant first: block 0 (two per
    // sample: 18 -> 1, 0 and 1 -> 0, 1), then block 2 (4 -> 0, 3 -> 1).
    for (int32_t n = 0; n < 16; ++n) {
        s.low_bit(n == 5 ? 1 : 0);
        s.low_bit(n == 6 ? 1 : 0);
    }
    for (int32_t n = 0; n < 16; ++n) s.low_bit(n == 1 ? 1 : 0);
    // Signs of every non-zero pulse in frame order.
    const uint16_t* sign = pulse_sign_cdf[9 * 1 + level].data();
    // The unscaled frame decides which samples get a sign, so the -1 at sample 6 has one although
    // it was scaled to 0.
    for (int8_t p : frame) {
        if (p != 0) s.put(p > 0 ? 1 : 0, sign);
    }

    const Encoded enc = encode(0, 1, frame);
    EXPECT_EQ(enc.rate_level, level);
    EXPECT_EQ(enc.bytes, s.finish());
    const Decoded dec = decode(enc.bytes, 0, 1, 160);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.pulses, widen(frame));
}

TEST(PulseCoding, AllZeroFrameCarriesOnlyTheLevelAndZeroTotals) {
    for (int32_t length : FRAME_LENGTHS) {
        for (int32_t type = 0; type < 2; ++type) {
            SCOPED_TRACE(testing::Message() << "length " << length << " type " << type);
            // Level 0 minimises rate cost + blocks x cost[k][0] for both types
            // (voiced: 322 + 30 B against 167 + 84 B, ...).
            Script s;
            s.put(0, pulse_rate_level_cdf[static_cast<size_t>(type)].data());
            // With the voiced costs above, 10 blocks cost 622 at level 0 against 1007, and 30
            // blocks 1222 against 2687. The dearer level symbol pays off from three blocks on, so
            // every frame length picks level 0.
            for (int32_t b = 0; b < length / 16; ++b) s.total(0, 0);
            const Encoded enc = encode(type, 0, std::vector<int8_t>(static_cast<size_t>(length), 0));
            EXPECT_EQ(enc.rate_level, 0);
            // Equal bytes also show that no splits, low bits or signs follow when all totals are
            // 0.
            EXPECT_EQ(enc.bytes, s.finish());
        }
    }
}

// Streams the encoder never writes but the decoder must read as the format
// defines: a halved block whose scaled total is 0 still has low bits, and a
// magnitude restored only by them gets a sign.
TEST(PulseCoding, DecoderRestoresMagnitudesFromLowBitsOfAnEmptyScaledBlock) {
    constexpr int32_t level = 3;
    const std::array<int32_t, 16> bits = {1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    Script s;
    s.put(level, pulse_rate_level_cdf[1].data());
    s.total(level, 19);
    // One escape and then total 0: no splits are written, but each of the 16 samples has one low
    // bit, which alone is its magnitude.
    s.total(9, 0);
    for (int32_t b = 1; b < 10; ++b) s.total(level, 0);
    for (int32_t bit : bits) s.low_bit(bit);
    std::vector<int32_t> expected(160, 0);
    // Type 1 with offset 1 gives 9 * 3 + 3 = row 30.
    const uint16_t* sign = pulse_sign_cdf[9 * 3 + level].data();
    int32_t next_sign = 0;
    for (int32_t n = 0; n < 16; ++n) {
        if (bits[static_cast<size_t>(n)] == 0) continue;
        s.put(next_sign, sign);
        expected[static_cast<size_t>(n)] = next_sign == 1 ? 1 : -1;
        // Alternating signs reveal a sign given to the wrong sample. The ones at 0, 2, 3, 7, 10
        // and 15 become -1, 1, -1, 1, -1, 1.
        next_sign ^= 1;
    }
    const Decoded dec = decode(s.finish(), 1, 1, 160);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.rate_level, level);
    EXPECT_EQ(dec.pulses, expected);
}

// ---- rate-level choice ------------------------------------------------------------

// Bits of the rate-level symbol and the block totals when coded at level k.
int32_t measured_level_bits(int32_t signal_type, int32_t k, const std::vector<int32_t>& totals,
                            const std::vector<int32_t>& halvings) {
    RangeCoderState rc;
    range_encoder_reset(rc);
    range_encode_symbol(rc, k, pulse_rate_level_cdf[static_cast<size_t>(signal_type)].data());
    for (size_t b = 0; b < totals.size(); ++b) {
        const uint16_t* own = pulse_block_total_cdf[static_cast<size_t>(k)].data();
        // A block with two halvings and total 4 costs 19 from the level's own table, then 19 and 4
        // from this one. Signs are left out of the measure although their table also depends on
        // the level.
        const uint16_t* escape = pulse_block_total_cdf[9].data();
        if (halvings[b] == 0) {
            range_encode_symbol(rc, totals[b], own);
        } else {
            range_encode_symbol(rc, 19, own);
            for (int32_t i = 1; i < halvings[b]; ++i) range_encode_symbol(rc, 19, escape);
            range_encode_symbol(rc, totals[b], escape);
        }
    }
    int32_t bytes = 0;
    return range_coded_length(rc, bytes);
}

TEST(PulseCoding, ChosenRateLevelCodesTheBlockTotalsInTheFewestBits) {
    // Steady stands twice to get double the trials; its similar block totals suit one level for
    // the whole frame.
    const Shape shapes[] = {Shape::Sparse, Shape::Dense, Shape::Loud, Shape::Mixed, Shape::Steady, Shape::Steady};
    const uint32_t seed = 777;
    std::mt19937 rng(seed);
    std::array<int32_t, 9> chosen_count{};
    for (int32_t length : FRAME_LENGTHS) {
        for (int32_t type = 0; type < 2; ++type) {
            for (Shape shape : shapes) {
                for (int32_t trial = 0; trial < 25; ++trial) {
                    // Vary the density per block so that every level gets its turn.
                    std::vector<int8_t> frame = random_frame(rng, shape, length);
                    // Percentage of samples kept. Thinning a frame lowers its totals and so shifts
                    // which level is cheapest.
                    const int32_t keep = std::uniform_int_distribution<int32_t>(1, 100)(rng);
                    for (auto& p : frame) {
                        if (std::uniform_int_distribution<int32_t>(1, 100)(rng) > keep) p = 0;
                    }
                    const int32_t blocks = length / 16;
                    std::vector<int32_t> scaled(static_cast<size_t>(length));
                    std::vector<int32_t> totals(static_cast<size_t>(blocks));
                    std::vector<int32_t> halvings(static_cast<size_t>(blocks));
                    scale_pulse_blocks(frame.data(), length, scaled.data(), totals.data(), halvings.data());

                    std::array<int32_t, 9> bits{};
                    for (int32_t k = 0; k < 9; ++k)
                        bits[static_cast<size_t>(k)] = measured_level_bits(type, k, totals, halvings);
                    const int32_t best = *std::min_element(bits.begin(), bits.end());
                    const int32_t level = encode(type, 0, frame).rate_level;
                    ++chosen_count[static_cast<size_t>(level)];
                    SCOPED_TRACE(testing::Message() << "seed " << seed << " length " << length << " type " << type
                                                    << " trial " << trial << " level " << level);
                    // The table costs are code lengths rounded to 1/64 bit, and
                    // the measured lengths are whole bits: allow one bit.
                    EXPECT_LE(bits[static_cast<size_t>(level)], best + 1);
                    // The best level counts itself, so a single winner means every other level is
                    // over two bits longer. Rounding cannot excuse another choice then.
                    const int32_t winners = static_cast<int32_t>(
                        std::count_if(bits.begin(), bits.end(), [&](int32_t b) { return b <= best + 2; }));
                    if (winners == 1) {
                        EXPECT_EQ(bits[static_cast<size_t>(level)], best);
                    }
                }
            }
        }
    }
    // Without this the test could pass while the random frames exercised only a few of the nine
    // levels.
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_GT(chosen_count[static_cast<size_t>(k)], 0) << "level " << k << " never chosen";
}

TEST(PulseCoding, RateLevelTieGoesToTheLowerLevel) {
    // Unvoiced, block totals {0, 1, 3, 3, 4, 5, 5, 6, 6, 8}: levels 3 and 4
    // both cost 2406 (Q6), every other level more.
    const int32_t block_totals[] = {0, 1, 3, 3, 4, 5, 5, 6, 6, 8};
    std::vector<int8_t> frame(160, 0);
    for (int32_t b = 0; b < 10; ++b) {
        for (int32_t n = 0; n < block_totals[b]; ++n) frame[static_cast<size_t>(16 * b + n)] = (n % 3 == 0) ? -1 : 1;
    }
    std::array<int32_t, 9> cost{};
    for (int32_t k = 0; k < 9; ++k) {
        cost[static_cast<size_t>(k)] = pulse_rate_level_cost_q6[1][static_cast<size_t>(k)];
        for (int32_t t : block_totals)
            cost[static_cast<size_t>(k)] += pulse_block_total_cost_q6[static_cast<size_t>(k)][static_cast<size_t>(t)];
    }
    // These two assertions guard the premise. If the cost tables changed and the tie vanished, the
    // test would stop here instead of checking an ordinary minimum.
    ASSERT_EQ(cost[3], cost[4]);
    ASSERT_EQ(*std::min_element(cost.begin(), cost.end()), cost[3]);
    EXPECT_EQ(encode(1, 0, frame).rate_level, 3);
}

// ---- damaged input ------------------------------------------------------------------

// Decodes into a buffer with guard words after the frame; returns false if a
// guard changed.
bool decode_keeps_guards(const std::vector<uint8_t>& bytes, int32_t type, int32_t offset, int32_t length) {
    constexpr int32_t guard = 64;
    constexpr int32_t sentinel = 0x5A5A5A5A;
    std::vector<int32_t> out(static_cast<size_t>(length + guard), sentinel);
    RangeCoderState rc;
    range_decoder_start(rc, bytes.data(), static_cast<int32_t>(bytes.size()));
    FrameIndices indices;
    indices.signal_type = type;
    indices.quant_offset_type = offset;
    // Whether an error was recorded is not looked at, since damaged bytes may or may not be
    // noticed.
    decode_excitation_pulses(rc, indices, out.data(), length);
    // A rate level outside the tables also counts as a failure, not just a changed guard.
    if (indices.rate_level < 0 || indices.rate_level > 8) return false;
    return std::all_of(out.begin() + length, out.end(), [](int32_t v) { return v == sentinel; });
}

TEST(PulseCoding, DamagedStreamsNeverWriteOutsideTheFrame) {
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> byte(0, 255);
    for (int32_t trial = 0; trial < 400; ++trial) {
        // Length, type and offset run through all 16 combinations every 16 trials, so 400 trials
        // give 25 of each.
        const int32_t length = FRAME_LENGTHS[trial % 4];
        const int32_t type = (trial / 4) % 2;
        const int32_t offset = (trial / 8) % 2;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
        // Random bytes of random length.
        std::vector<uint8_t> noise(static_cast<size_t>(std::uniform_int_distribution<int32_t>(0, 300)(rng)));
        for (auto& b : noise) b = static_cast<uint8_t>(byte(rng));
        EXPECT_TRUE(decode_keeps_guards(noise, type, offset, length));
        // A valid stream, cut short and with flipped bits.
        std::vector<uint8_t> stream = encode(type, offset, random_frame(rng, Shape::Loud, length)).bytes;
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
        EXPECT_TRUE(decode_keeps_guards(cut, type, offset, length));
        for (int32_t flips = 0; flips < 3; ++flips) {
            const auto at = std::uniform_int_distribution<size_t>(0, stream.size() - 1)(rng);
            // The flips add up in one stream, which is decoded once after the third. All three
            // change the same bit number, so hitting one byte twice restores it.
            stream[at] = static_cast<uint8_t>(stream[at] ^ (1u << (trial % 8)));
        }
        EXPECT_TRUE(decode_keeps_guards(stream, type, offset, length));
    }
}

TEST(PulseCoding, LongEscapeRunWrapsMagnitudesInsteadOfOverflowing) {
    // Block 0 escapes 40 times, then has total 1 at sample 0 whose 40 low bits
    // are all ones: (2^41 - 1) modulo 2^32 reads as -1, which is not > 0 and
    // so gets no sign.
    constexpr int32_t halvings = 40;
    Script s;
    s.put(0, pulse_rate_level_cdf[0].data());
    s.total(0, 19);
    // Starts at 1 because the first escape is already written from the level's table, which leaves
    // 39 here.
    for (int32_t i = 1; i < halvings; ++i) s.total(9, 19);
    s.total(9, 1);
    for (int32_t b = 1; b < 10; ++b) s.total(0, 0);
    s.split(pulse_split_block_cdf.data(), 1, 1);
    s.split(pulse_split_group8_cdf.data(), 1, 1);
    s.split(pulse_split_group4_cdf.data(), 1, 1);
    s.split(pulse_split_pair_cdf.data(), 1, 1);
    // All 16 samples carry 40 bits each, 640 in total, although only sample 0 has a magnitude.
    for (int32_t n = 0; n < 16; ++n) {
        for (int32_t i = 0; i < halvings; ++i) s.low_bit(n == 0 ? 1 : 0);
    }
    const Decoded dec = decode(s.finish(), 0, 0, 160);
    // The long run of escapes is valid input: it must decode without an error, not be reported as
    // damage.
    EXPECT_EQ(dec.error, 0);
    std::vector<int32_t> expected(160, 0);
    expected[0] = -1;
    EXPECT_EQ(dec.pulses, expected);
}

}  // namespace
}  // namespace brindle
