#include "codec/entropy/pulse_coding.h"

#include <array>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/wide_path.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"

namespace brindle {
namespace {

// Signs and low bits are decoded as two-symbol tables ending at 65535.
constexpr bool two_symbol_table(const std::array<uint16_t, 3>& cdf) { return cdf[0] == 0 && cdf[2] == 65535; }
static_assert(two_symbol_table(pulse_low_bit_cdf));
static_assert([] {
    for (const auto& cdf : pulse_sign_cdf) {
        if (!two_symbol_table(cdf)) return false;
    }
    return true;
}());

// A longer frame is a caller error; never run past the working arrays.
constexpr int32_t block_count(int32_t frame_length) {
    const int32_t blocks = frame_length / PULSE_BLOCK_LENGTH;
    return blocks < 0 ? 0 : (blocks > PULSE_MAX_BLOCKS ? PULSE_MAX_BLOCKS : blocks);
}

// One level of the split tree: its concatenated CDFs and the largest parent
// total they hold.
struct SplitLevel {
    const uint16_t* cdf;
    int32_t max_parent;
};

constexpr SplitLevel BLOCK_LEVEL{pulse_split_block_cdf.data(), PULSE_MAX_BLOCK};
constexpr SplitLevel GROUP8_LEVEL{pulse_split_group8_cdf.data(), PULSE_MAX_GROUP8};
constexpr SplitLevel GROUP4_LEVEL{pulse_split_group4_cdf.data(), PULSE_MAX_GROUP4};
constexpr SplitLevel PAIR_LEVEL{pulse_split_pair_cdf.data(), PULSE_MAX_PAIR};

const uint16_t* sign_cdf(int32_t signal_type, int32_t quant_offset_type, int32_t rate_level) {
    return pulse_sign_cdf[ix(PULSE_RATE_LEVELS * (2 * signal_type + quant_offset_type) + rate_level)].data();
}

// True when the 16 magnitudes fit every level of the split tree. Stopping at
// the first excess gives the same decision as checking every level: any
// excess means one more halving.
bool block_within_limits(const int32_t* a) {
    std::array<int32_t, 8> pair{};
    for (int32_t i = 0; i < 8; ++i) {
        pair[ix(i)] = a[2 * i] + a[2 * i + 1];
        if (pair[ix(i)] > PULSE_MAX_PAIR) return false;
    }
    std::array<int32_t, 4> group4{};
    for (int32_t i = 0; i < 4; ++i) {
        group4[ix(i)] = pair[ix(2 * i)] + pair[ix(2 * i + 1)];
        if (group4[ix(i)] > PULSE_MAX_GROUP4) return false;
    }
    std::array<int32_t, 2> group8{};
    for (int32_t i = 0; i < 2; ++i) {
        group8[ix(i)] = group4[ix(2 * i)] + group4[ix(2 * i + 1)];
        if (group8[ix(i)] > PULSE_MAX_GROUP8) return false;
    }
    return group8[0] + group8[1] <= PULSE_MAX_BLOCK;
}

void encode_split(RangeCoderState& rc, const SplitLevel& level, int32_t parent, int32_t first_child) {
    if (parent > 0) range_encode_symbol(rc, first_child, level.cdf + pulse_split_offset[ix(parent)]);
}

// First child of a split of `parent`; 0 and nothing read for an empty parent.
// The tables' empty slots keep a parent within its level, except after a
// range-decoder error, when every symbol reads 0 and the second child can
// exceed it: that case reads 0 without touching the table.
int32_t decode_split(RangeCoderState& rc, const SplitLevel& level, int32_t parent) {
    if (parent <= 0 || parent > level.max_parent) return 0;
    int32_t child = 0;
    range_decode_symbol_reference(rc, child, level.cdf + pulse_split_offset[ix(parent)], parent >> 1);
    return child;
}

// Tree coding of one block's 16 magnitudes: each node's split, then its first
// child's subtree, then its second child's.
void split_encode_block_plain(RangeCoderState& rc, const int32_t* a) {
    std::array<int32_t, 8> pair{};
    std::array<int32_t, 4> group4{};
    std::array<int32_t, 2> group8{};
    for (int32_t i = 0; i < 8; ++i) pair[ix(i)] = a[2 * i] + a[2 * i + 1];
    for (int32_t i = 0; i < 4; ++i) group4[ix(i)] = pair[ix(2 * i)] + pair[ix(2 * i + 1)];
    for (int32_t i = 0; i < 2; ++i) group8[ix(i)] = group4[ix(2 * i)] + group4[ix(2 * i + 1)];

    encode_split(rc, BLOCK_LEVEL, group8[0] + group8[1], group8[0]);
    for (int32_t h = 0; h < 2; ++h) {
        encode_split(rc, GROUP8_LEVEL, group8[ix(h)], group4[ix(2 * h)]);
        for (int32_t q = 2 * h; q < 2 * h + 2; ++q) {
            encode_split(rc, GROUP4_LEVEL, group4[ix(q)], pair[ix(2 * q)]);
            for (int32_t p = 2 * q; p < 2 * q + 2; ++p) encode_split(rc, PAIR_LEVEL, pair[ix(p)], a[2 * p]);
        }
    }
}

// The same symbols in the same order, but the nodes are first gathered into
// a list that leaves out the empty parents without a branch (whether a pair
// or group is empty is a coin toss on sparse pulses), then written.
void split_encode_block(RangeCoderState& rc, const int32_t* a) {
    std::array<int32_t, 8> pair{};
    std::array<int32_t, 4> group4{};
    std::array<int32_t, 2> group8{};
    for (int32_t i = 0; i < 8; ++i) pair[ix(i)] = a[2 * i] + a[2 * i + 1];
    for (int32_t i = 0; i < 4; ++i) group4[ix(i)] = pair[ix(2 * i)] + pair[ix(2 * i + 1)];
    for (int32_t i = 0; i < 2; ++i) group8[ix(i)] = group4[ix(2 * i)] + group4[ix(2 * i + 1)];

    std::array<int32_t, 15> symbol;
    std::array<const uint16_t*, 15> cdf;
    int32_t count = 0;
    const auto note = [&](const SplitLevel& level, int32_t parent, int32_t first_child) {
        symbol[ix(count)] = first_child;
        cdf[ix(count)] = level.cdf + pulse_split_offset[ix(parent)];
        count += static_cast<int32_t>(parent > 0);
    };
    note(BLOCK_LEVEL, group8[0] + group8[1], group8[0]);
    for (int32_t h = 0; h < 2; ++h) {
        note(GROUP8_LEVEL, group8[ix(h)], group4[ix(2 * h)]);
        for (int32_t q = 2 * h; q < 2 * h + 2; ++q) {
            note(GROUP4_LEVEL, group4[ix(q)], pair[ix(2 * q)]);
            for (int32_t p = 2 * q; p < 2 * q + 2; ++p) note(PAIR_LEVEL, pair[ix(p)], a[2 * p]);
        }
    }
    for (int32_t i = 0; i < count; ++i) range_encode_symbol(rc, symbol[ix(i)], cdf[ix(i)]);
}

void split_decode_block(RangeCoderState& rc, int32_t total, int32_t* a) {
    std::array<int32_t, 2> group8{};
    group8[0] = decode_split(rc, BLOCK_LEVEL, total);
    group8[1] = total - group8[0];
    for (int32_t h = 0; h < 2; ++h) {
        std::array<int32_t, 2> group4{};
        group4[0] = decode_split(rc, GROUP8_LEVEL, group8[ix(h)]);
        group4[1] = group8[ix(h)] - group4[0];
        for (int32_t qh = 0; qh < 2; ++qh) {
            std::array<int32_t, 2> pair{};
            pair[0] = decode_split(rc, GROUP4_LEVEL, group4[ix(qh)]);
            pair[1] = group4[ix(qh)] - pair[0];
            for (int32_t ph = 0; ph < 2; ++ph) {
                int32_t* leaf = a + 8 * h + 4 * qh + 2 * ph;
                leaf[0] = decode_split(rc, PAIR_LEVEL, pair[ix(ph)]);
                leaf[1] = pair[ix(ph)] - leaf[0];
            }
        }
    }
}

void encode_pulse_signs_plain(RangeCoderState& rc, const int8_t* pulses, int32_t length, const uint16_t* cdf) {
    for (int32_t n = 0; n < length; ++n) {
        if (pulses[n] != 0) range_encode_symbol(rc, pulses[n] > 0 ? 1 : 0, cdf);
    }
}

// The signs of the non-zero pulses gathered first without a branch, then
// written.
void encode_pulse_signs(RangeCoderState& rc, const int8_t* pulses, int32_t length, const uint16_t* cdf) {
    std::array<int32_t, MAX_FRAME_LENGTH> positive;
    int32_t count = 0;
    for (int32_t n = 0; n < length; ++n) {
        positive[ix(count)] = static_cast<int32_t>(pulses[n] > 0);
        count += static_cast<int32_t>(pulses[n] != 0);
    }
    for (int32_t i = 0; i < count; ++i) range_encode_symbol(rc, positive[ix(i)], cdf);
}

// The plain form: a test per sample, a search per sign.
void decode_pulse_signs_plain(RangeCoderState& rc, int32_t* pulses, int32_t length, const uint16_t* cdf) {
    for (int32_t n = 0; n < length; ++n) {
        if (pulses[n] > 0) {
            int32_t positive = 0;
            range_decode_symbol_reference(rc, positive, cdf, PULSE_SIGN_START);
            if (positive == 0) pulses[n] = -pulses[n];
        }
    }
}

}  // namespace

void scale_pulse_blocks(const int8_t* pulses, int32_t frame_length, int32_t* scaled_magnitudes, int32_t* block_totals,
                        int32_t* scale_counts) {
    const int32_t blocks = block_count(frame_length);
    for (int32_t b = 0; b < blocks; ++b) {
        const int8_t* in = pulses + PULSE_BLOCK_LENGTH * b;
        int32_t* a = scaled_magnitudes + PULSE_BLOCK_LENGTH * b;
        for (int32_t n = 0; n < PULSE_BLOCK_LENGTH; ++n) a[n] = abs32(in[n]);
        int32_t halvings = 0;
        while (!block_within_limits(a)) {
            ++halvings;
            for (int32_t n = 0; n < PULSE_BLOCK_LENGTH; ++n) a[n] >>= 1;
        }
        int32_t total = 0;
        for (int32_t n = 0; n < PULSE_BLOCK_LENGTH; ++n) total += a[n];
        block_totals[b] = total;
        scale_counts[b] = halvings;
    }
}

int32_t choose_pulse_rate_level(int32_t signal_type, const int32_t* block_totals, const int32_t* scale_counts,
                                int32_t blocks) {
    int32_t best_level = 0;
    int32_t best_cost = 0;
    for (int32_t k = 0; k < PULSE_RATE_LEVELS; ++k) {
        const auto& total_cost = pulse_block_total_cost_q6[ix(k)];
        int32_t cost = pulse_rate_level_cost_q6[ix(signal_type)][ix(k)];
        for (int32_t b = 0; b < blocks; ++b) {
            cost += total_cost[ix(scale_counts[b] == 0 ? block_totals[b] : PULSE_TOTAL_ESCAPE)];
        }
        if (k == 0 || cost < best_cost) {
            best_cost = cost;
            best_level = k;
        }
    }
    return best_level;
}

namespace {

// Plain: the split tree and the signs with a test per node and per sample.
template <bool Plain>
int32_t encode_pulses(RangeCoderState& rc, int32_t signal_type, int32_t quant_offset_type, const int8_t* pulses,
                      int32_t frame_length) {
    const int32_t blocks = block_count(frame_length);
    const int32_t length = blocks * PULSE_BLOCK_LENGTH;
    std::array<int32_t, MAX_FRAME_LENGTH> magnitudes;
    std::array<int32_t, PULSE_MAX_BLOCKS> totals{};
    std::array<int32_t, PULSE_MAX_BLOCKS> scale_counts{};
    scale_pulse_blocks(pulses, length, magnitudes.data(), totals.data(), scale_counts.data());

    const int32_t level = choose_pulse_rate_level(signal_type, totals.data(), scale_counts.data(), blocks);
    range_encode_symbol(rc, level, pulse_rate_level_cdf[ix(signal_type)].data());

    const uint16_t* level_cdf = pulse_block_total_cdf[ix(level)].data();
    const uint16_t* escape_cdf = pulse_block_total_cdf[ix(PULSE_ESCAPE_TABLE)].data();
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t s = scale_counts[ix(b)];
        if (s == 0) {
            range_encode_symbol(rc, totals[ix(b)], level_cdf);
        } else {
            range_encode_symbol(rc, PULSE_TOTAL_ESCAPE, level_cdf);
            for (int32_t i = 1; i < s; ++i) range_encode_symbol(rc, PULSE_TOTAL_ESCAPE, escape_cdf);
            range_encode_symbol(rc, totals[ix(b)], escape_cdf);
        }
    }

    for (int32_t b = 0; b < blocks; ++b) {
        if (totals[ix(b)] <= 0) continue;
        if constexpr (Plain) {
            split_encode_block_plain(rc, magnitudes.data() + PULSE_BLOCK_LENGTH * b);
        } else {
            split_encode_block(rc, magnitudes.data() + PULSE_BLOCK_LENGTH * b);
        }
    }

    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t s = scale_counts[ix(b)];
        if (s == 0) continue;
        for (int32_t n = PULSE_BLOCK_LENGTH * b; n < PULSE_BLOCK_LENGTH * (b + 1); ++n) {
            // The unscaled magnitude as an 8-bit value: |-128| reads as -128,
            // whose low seven bits (all a block can shift out) match 128's.
            const int32_t m = static_cast<int8_t>(abs32(pulses[n]));  // NOLINT(bugprone-signed-char-misuse)
            for (int32_t j = s - 1; j >= 0; --j) range_encode_symbol(rc, (m >> j) & 1, pulse_low_bit_cdf.data());
        }
    }

    const uint16_t* signs = sign_cdf(signal_type, quant_offset_type, level);
    if constexpr (Plain) {
        encode_pulse_signs_plain(rc, pulses, length, signs);
    } else {
        encode_pulse_signs(rc, pulses, length, signs);
    }
    return level;
}

}  // namespace

int32_t encode_excitation_pulses(RangeCoderState& rc, int32_t signal_type, int32_t quant_offset_type,
                                 const int8_t* pulses, int32_t frame_length) {
    return encode_pulses<false>(rc, signal_type, quant_offset_type, pulses, frame_length);
}

int32_t encode_excitation_pulses_reference(RangeCoderState& rc, int32_t signal_type, int32_t quant_offset_type,
                                           const int8_t* pulses, int32_t frame_length) {
    return encode_pulses<true>(rc, signal_type, quant_offset_type, pulses, frame_length);
}

namespace {

// The plain form of the pulse decoder: the walk of
// range_decode_symbol_reference for every symbol, the split tree node by
// node, a test per sample for the signs.
void decode_pulses_plain(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses, int32_t frame_length) {
    const int32_t blocks = block_count(frame_length);
    const int32_t length = blocks * PULSE_BLOCK_LENGTH;
    std::array<int32_t, PULSE_MAX_BLOCKS> totals{};
    std::array<int32_t, PULSE_MAX_BLOCKS> scale_counts{};

    int32_t level = 0;
    range_decode_symbol_reference(rc, level, pulse_rate_level_cdf[ix(indices.signal_type)].data(),
                                  PULSE_RATE_LEVEL_START);
    indices.rate_level = level;

    const uint16_t* level_cdf = pulse_block_total_cdf[ix(level)].data();
    const uint16_t* escape_cdf = pulse_block_total_cdf[ix(PULSE_ESCAPE_TABLE)].data();
    for (int32_t b = 0; b < blocks; ++b) {
        // A run of escapes always ends, even on damaged input: each one moves
        // the interval's lower end toward its fixed upper end, past the code
        // value at last; after an error every symbol reads 0.
        int32_t total = 0;
        range_decode_symbol_reference(rc, total, level_cdf, PULSE_BLOCK_TOTAL_START);
        int32_t s = 0;
        while (total == PULSE_TOTAL_ESCAPE) {
            range_decode_symbol_reference(rc, total, escape_cdf, PULSE_BLOCK_TOTAL_START);
            ++s;
        }
        totals[ix(b)] = total;
        scale_counts[ix(b)] = s;
    }

    for (int32_t b = 0; b < blocks; ++b) {
        int32_t* a = pulses + PULSE_BLOCK_LENGTH * b;
        if (totals[ix(b)] > 0) {
            split_decode_block(rc, totals[ix(b)], a);
        } else {
            for (int32_t n = 0; n < PULSE_BLOCK_LENGTH; ++n) a[n] = 0;
        }
    }

    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t s = scale_counts[ix(b)];
        if (s == 0) continue;
        for (int32_t n = PULSE_BLOCK_LENGTH * b; n < PULSE_BLOCK_LENGTH * (b + 1); ++n) {
            // Damaged input can carry more halvings than 31: the magnitude
            // then wraps, it never overflows.
            int32_t m = pulses[n];
            for (int32_t i = 0; i < s; ++i) {
                int32_t bit = 0;
                range_decode_symbol_reference(rc, bit, pulse_low_bit_cdf.data(), PULSE_LOW_BIT_START);
                m = add_wrap(add_wrap(m, m), bit);
            }
            pulses[n] = m;
        }
    }

    decode_pulse_signs_plain(rc, pulses, length, sign_cdf(indices.signal_type, indices.quant_offset_type, level));
}

// ---- The fast form ---------------------------------------------------------
//
// One run of the range decoder for the whole pulse block (the state stays in
// registers), and a split tree shaped by what the parents hold: most nodes
// hold no pulse or one, and a node of one pulse is a path of one-bit splits
// down to the sample, decoded without a branch on the data; a node of two
// pulses is a three-symbol split whose likely outcome (one each side) is a
// pair of such paths. Only larger parents walk their tables.

// Level L of the split tree: 0 the block, 1 groups of eight, 2 groups of four,
// 3 pairs; a node of level L covers 16 >> L samples.
template <int32_t L>
constexpr const uint16_t* split_level_cdf() {
    if constexpr (L == 0) return pulse_split_block_cdf.data();
    if constexpr (L == 1) return pulse_split_group8_cdf.data();
    if constexpr (L == 2) return pulse_split_group4_cdf.data();
    return pulse_split_pair_cdf.data();
}
constexpr std::array<int32_t, 4> SPLIT_MAX_PARENT = {PULSE_MAX_BLOCK, PULSE_MAX_GROUP8, PULSE_MAX_GROUP4,
                                                     PULSE_MAX_PAIR};

// Entry e of the split table of parent p at level L.
template <int32_t L>
constexpr uint32_t split_entry(int32_t p, int32_t e) {
    return split_level_cdf<L>()[pulse_split_offset[static_cast<std::size_t>(p)] + e];
}

// The closed forms need these rows to run from 0 to 65535 with no empty slot.
template <int32_t L>
constexpr bool small_rows_are_plain() {
    return split_entry<L>(1, 0) == 0 && split_entry<L>(1, 1) > 0 && split_entry<L>(1, 1) < 65535 &&
           split_entry<L>(1, 2) == 65535 && split_entry<L>(2, 0) == 0 && split_entry<L>(2, 1) > 0 &&
           split_entry<L>(2, 2) > split_entry<L>(2, 1) && split_entry<L>(2, 2) < 65535 && split_entry<L>(2, 3) == 65535;
}
static_assert(small_rows_are_plain<0>() && small_rows_are_plain<1>() && small_rows_are_plain<2>() &&
              small_rows_are_plain<3>());

// Where the tree puts the magnitudes: the frame's pulses (zeros until the
// tree writes them) and, in sample order, the positions it makes nonzero
// (the tree visits its leaves left to right, block after block), for the
// signs.
struct PulseSink {
    int32_t* pulses;
    std::array<int16_t, PULSE_BLOCK_LENGTH * PULSE_MAX_BLOCKS> nonzero;
    int32_t count;

    BRINDLE_ALWAYS_INLINE void put(int32_t n, int32_t magnitude) {
        pulses[n] = magnitude;
        nonzero[ix(count)] = static_cast<int16_t>(n);
        count += magnitude > 0 ? 1 : 0;
    }
};

// A node of level L with one pulse, at samples [n, n + (16 >> L)): one
// two-symbol split per level (symbol 1: the pulse lies in the first half),
// then the sample.
template <int32_t L>
BRINDLE_ALWAYS_INLINE void decode_one_pulse(RangeDecoderRun& d, PulseSink& sink, int32_t n) {
    if constexpr (L == 4) {
        sink.put(n, 1);
    } else {
        const int32_t first = d.two_symbol(split_entry<L>(1, 1));
        decode_one_pulse<L + 1>(d, sink, n + ((1 - first) << (3 - L)));
    }
}

// A node of level L with `parent` > 0 pulses at samples [n, n + (16 >> L)).
// After a range-decoder error every split reads 0, so the second child can
// exceed what its level holds: such a parent reads 0 without touching its
// table, as in the plain form. Each level is inlined into the one above once
// (the two children share one call), so the whole tree is one function and
// the decoder's state stays in registers.
template <int32_t L>
BRINDLE_ALWAYS_INLINE void decode_split_node(RangeDecoderRun& d, PulseSink& sink, int32_t parent, int32_t n) {
    constexpr int32_t HALF = 8 >> L;
    if (parent == 1) {
        decode_one_pulse<L>(d, sink, n);
        return;
    }
    int32_t first = 0;
    if (parent == 2) {
        first = d.three_symbol(split_entry<L>(2, 1), split_entry<L>(2, 2));
    } else if (parent <= SPLIT_MAX_PARENT[static_cast<std::size_t>(L)]) {
        first = d.symbol(split_level_cdf<L>() + pulse_split_offset[ix(parent)], parent >> 1);
    }
    const int32_t second = parent - first;
    if constexpr (L == 3) {
        sink.put(n, first);
        sink.put(n + 1, second);
    } else {
        if (parent == 2 && first == 1) {
            for (int32_t h = 0; h < 2; ++h) decode_one_pulse<L + 1>(d, sink, n + h * HALF);
            return;
        }
        // The nonzero children, the first one first: one loop of one or two
        // turns instead of a test on each child (2 to 3 % faster).
        const bool both = first > 0 && second > 0;
        const int32_t lead = first > 0 ? first : second;
        const int32_t lead_at = first > 0 ? n : n + HALF;
        const int32_t turns = both ? 2 : 1;
        for (int32_t h = 0; h < turns; ++h) {
            decode_split_node<L + 1>(d, sink, h == 0 ? lead : second, h == 0 ? lead_at : n + HALF);
        }
    }
}

// The block totals of a frame (and each block's number of halvings: the
// escapes before its total) from the tables of its rate level; returns the
// number of halved blocks. A total is most often one of the first
// HEAD_SYMBOLS of its level, which are counted (RangeDecoderRun::counted_head);
// the levels differ in how far their totals spread.
template <int32_t HEAD_SYMBOLS>
constexpr bool heads_fit_the_totals() {
    for (const auto& cdf : pulse_block_total_cdf) {
        if (cdf.front() != 0 || cdf.back() != 65535 || HEAD_SYMBOLS + 1 >= static_cast<int32_t>(cdf.size()))
            return false;
    }
    return true;
}
static_assert(heads_fit_the_totals<8>(), "the counted heads need tables from 0 to 65535 longer than the head");

template <int32_t HEAD_SYMBOLS>
BRINDLE_ALWAYS_INLINE int32_t decode_block_totals_of(RangeDecoderRun& d, const uint16_t* level_cdf, int32_t blocks,
                                                     std::array<int32_t, PULSE_MAX_BLOCKS>& totals,
                                                     std::array<int32_t, PULSE_MAX_BLOCKS>& scale_counts) {
    const uint16_t* escape_cdf = pulse_block_total_cdf[ix(PULSE_ESCAPE_TABLE)].data();
    int32_t halved_blocks = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t total = d.counted_head<HEAD_SYMBOLS>(level_cdf);
        int32_t s = 0;
        while (total == PULSE_TOTAL_ESCAPE) {
            total = d.symbol(escape_cdf, PULSE_BLOCK_TOTAL_START);
            ++s;
        }
        totals[ix(b)] = total;
        scale_counts[ix(b)] = s;
        halved_blocks += s > 0 ? 1 : 0;
    }
    return halved_blocks;
}

BRINDLE_ALWAYS_INLINE int32_t decode_block_totals(RangeDecoderRun& d, int32_t level, int32_t blocks,
                                                  std::array<int32_t, PULSE_MAX_BLOCKS>& totals,
                                                  std::array<int32_t, PULSE_MAX_BLOCKS>& scale_counts) {
    const uint16_t* level_cdf = pulse_block_total_cdf[ix(level)].data();
    // Heads that cover about nine totals in ten of each level's speech (a
    // head of 8 at every level was 1 to 3 % slower).
    if (level <= 2) return decode_block_totals_of<5>(d, level_cdf, blocks, totals, scale_counts);
    if (level == 3) return decode_block_totals_of<6>(d, level_cdf, blocks, totals, scale_counts);
    return decode_block_totals_of<8>(d, level_cdf, blocks, totals, scale_counts);
}

void decode_pulses_fast(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses, int32_t frame_length) {
    const int32_t blocks = block_count(frame_length);
    const int32_t length = blocks * PULSE_BLOCK_LENGTH;
    std::array<int32_t, PULSE_MAX_BLOCKS> totals{};
    std::array<int32_t, PULSE_MAX_BLOCKS> scale_counts{};
    RangeDecoderRun d(rc);

    const int32_t level = d.symbol(pulse_rate_level_cdf[ix(indices.signal_type)].data(), PULSE_RATE_LEVEL_START);
    indices.rate_level = level;

    const int32_t halved_blocks = decode_block_totals(d, level, blocks, totals, scale_counts);

    PulseSink sink;
    sink.pulses = pulses;
    sink.count = 0;
    for (int32_t n = 0; n < length; ++n) pulses[n] = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        if (totals[ix(b)] > 0) decode_split_node<0>(d, sink, totals[ix(b)], PULSE_BLOCK_LENGTH * b);
    }

    if (halved_blocks > 0) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t s = scale_counts[ix(b)];
            if (s == 0) continue;
            for (int32_t n = PULSE_BLOCK_LENGTH * b; n < PULSE_BLOCK_LENGTH * (b + 1); ++n) {
                int32_t m = pulses[n];
                for (int32_t i = 0; i < s; ++i) m = add_wrap(add_wrap(m, m), d.two_symbol(pulse_low_bit_cdf[1]));
                pulses[n] = m;
            }
        }
        // The low bits can make a magnitude nonzero (or, on damaged input,
        // wrap it negative): gather the positive ones again, without a branch
        // (pulses are sparse and irregular, so a test per sample mispredicts).
        sink.count = 0;
        for (int32_t n = 0; n < length; ++n) {
            sink.nonzero[ix(sink.count)] = static_cast<int16_t>(n);
            sink.count += pulses[n] > 0 ? 1 : 0;
        }
    }

    // One two-symbol read per positive pulse, in sample order.
    const uint32_t sign_mid = sign_cdf(indices.signal_type, indices.quant_offset_type, level)[1];
    for (int32_t i = 0; i < sink.count; ++i) {
        int32_t* p = pulses + sink.nonzero[ix(i)];
        // Negated by mask: a branch here would follow the signs.
        const int32_t negative = d.two_symbol(sign_mid) - 1;
        *p = sub_wrap(*p ^ negative, negative);
    }
    d.store(rc);
}

}  // namespace

void decode_excitation_pulses(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses, int32_t frame_length) {
    decode_pulses_fast(rc, indices, pulses, frame_length);
}

void decode_excitation_pulses_reference(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses,
                                        int32_t frame_length) {
    decode_pulses_plain(rc, indices, pulses, frame_length);
}

}  // namespace brindle
