// The entropy decoder's fast forms against their plain references: the
// register-held range decoder run (its walk, its two- and three-symbol
// selects and its counted table heads) against the byte-by-byte walk, and
// the pulse decoder built on it (split tree shaped by its parents, positions
// noted by the tree, counted block totals) against the plain pulse decoder,
// on streams the encoder wrote and on damaged ones; whole decoder states are
// compared field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/entropy/frame_indices.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

void compare_states(const RangeCoderState& r, const RangeCoderState& f, test::FieldDiff& diff) {
    diff.value("limit", r.limit, f.limit);
    diff.value("position", r.position, f.position);
    diff.value("low", r.low, f.low);
    diff.value("range", r.range, f.range);
    diff.value("error", r.error, f.error);
}

// How a run reads one symbol.
enum class Form { Walk, TwoSymbol, ThreeSymbol, Head5, Head6, Head8 };

struct Table {
    const uint16_t* cdf;
    int32_t symbols;
    Form form;
};

// The tables each form serves in the codec, plus tables at the edges: a
// middle entry next to either end, and tables that do not start at 0 (only
// the walk takes those; they fail on most code values).
std::vector<Table> tables() {
    static constexpr std::array<uint16_t, 3> low_middle = {0, 1, 65535};
    static constexpr std::array<uint16_t, 3> high_middle = {0, 65534, 65535};
    static constexpr std::array<uint16_t, 4> close_pair = {0, 1, 2, 65535};
    static constexpr std::array<uint16_t, 4> wide_pair = {0, 2, 65533, 65535};
    static constexpr std::array<uint16_t, 3> not_from_zero = {65534, 65535, 65535};
    static constexpr std::array<uint16_t, 5> late_start = {30000, 40000, 50000, 60000, 65535};
    std::vector<Table> t;
    for (const auto& sign : pulse_sign_cdf) t.push_back({sign.data(), 2, Form::TwoSymbol});
    t.push_back({pulse_low_bit_cdf.data(), 2, Form::TwoSymbol});
    t.push_back({low_middle.data(), 2, Form::TwoSymbol});
    t.push_back({high_middle.data(), 2, Form::TwoSymbol});
    t.push_back({close_pair.data(), 3, Form::ThreeSymbol});
    t.push_back({wide_pair.data(), 3, Form::ThreeSymbol});
    const std::array<const uint16_t*, 4> levels = {pulse_split_block_cdf.data(), pulse_split_group8_cdf.data(),
                                                   pulse_split_group4_cdf.data(), pulse_split_pair_cdf.data()};
    const std::array<int32_t, 4> max_parent = {PULSE_MAX_BLOCK, PULSE_MAX_GROUP8, PULSE_MAX_GROUP4, PULSE_MAX_PAIR};
    for (std::size_t l = 0; l < levels.size(); ++l) {
        for (int32_t p = 1; p <= max_parent[l]; ++p) {
            const uint16_t* row = levels[l] + pulse_split_offset[ix(p)];
            t.push_back({row, p + 1, p == 1 ? Form::TwoSymbol : p == 2 ? Form::ThreeSymbol : Form::Walk});
        }
    }
    for (const auto& totals : pulse_block_total_cdf) {
        for (const Form f : {Form::Head5, Form::Head6, Form::Head8, Form::Walk}) t.push_back({totals.data(), 20, f});
    }
    t.push_back({not_from_zero.data(), 2, Form::Walk});
    t.push_back({late_start.data(), 4, Form::Walk});
    return t;
}

int32_t read(RangeDecoderRun& run, const Table& t, int32_t start) {
    switch (t.form) {
        case Form::Walk: return run.symbol(t.cdf, start);
        case Form::TwoSymbol: return run.two_symbol(t.cdf[1]);
        case Form::ThreeSymbol: return run.three_symbol(t.cdf[1], t.cdf[2]);
        case Form::Head5: return run.counted_head<5>(t.cdf);
        case Form::Head6: return run.counted_head<6>(t.cdf);
        case Form::Head8: return run.counted_head<8>(t.cdf);
    }
    return -1;
}

// Every form of the run against the byte-by-byte walk, symbol by symbol
// (the run stored after each) and over a whole run of symbols (stored once
// at the end), on payloads of random bytes, all zeros and all ones, of
// lengths that end mid-symbol, inside the first four bytes and at the
// buffer's size, in a state whose buffer holds stale bytes past the
// payload; the symbols and the whole state are compared.
TEST(EntropyKernels, DecoderRunMatchesTheByteByByteWalk) {
    constexpr uint32_t SEED = 1701;
    std::mt19937 rng(SEED);
    const std::vector<Table> all = tables();
    int32_t failed_runs = 0;
    int32_t runs = 0;
    for (const int32_t length : {0, 2, 4, 5, 7, 12, 33, 300, RANGE_BUFFER_BYTES}) {
        for (const int32_t fill : {-1, -1, -1, -1, -1, -1, -1, -1, 0x00, 0xFF}) {
            std::vector<uint8_t> payload(ix(length));
            for (auto& b : payload) b = static_cast<uint8_t>(fill < 0 ? rng() : static_cast<uint32_t>(fill));
            RangeCoderState ref{};
            ref.data.fill(0xA5);
            range_decoder_start(ref, payload.data(), length);
            RangeCoderState each = ref;
            RangeCoderState once = ref;
            RangeDecoderRun long_run(once);
            std::vector<int32_t> s_ref;
            std::vector<int32_t> s_once;
            for (int32_t k = 0; k < 400; ++k) {
                const Table& t = all[rng() % all.size()];
                const int32_t start = static_cast<int32_t>(rng() % static_cast<uint32_t>(t.symbols));
                int32_t symbol = -1;
                range_decode_symbol_reference(ref, symbol, t.cdf, start);
                RangeDecoderRun run(each);
                const int32_t fast = read(run, t, start);
                run.store(each);
                s_ref.push_back(symbol);
                s_once.push_back(read(long_run, t, start));
                test::FieldDiff diff;
                diff.value("symbol", symbol, fast);
                compare_states(ref, each, diff);
                ASSERT_EQ(diff.report(), "") << "length " << length << ", fill " << fill << ", symbol " << k
                                             << ", form " << static_cast<int>(t.form) << ", seed " << SEED;
            }
            long_run.store(once);
            test::FieldDiff diff;
            diff.field("symbols", s_ref, s_once);
            compare_states(ref, once, diff);
            ASSERT_EQ(diff.report(), "") << "whole run, length " << length << ", fill " << fill << ", seed " << SEED;
            ++runs;
            failed_runs += ref.error != 0 ? 1 : 0;
        }
    }
    // Both the error paths and long error-free runs must have been taken.
    EXPECT_GT(failed_runs, 0);
    EXPECT_LT(failed_runs, runs);
}

// Code values on the boundaries of every slot of the closed forms: exactly
// at an inner entry (the upper symbol), one below it (the lower one), and
// at the top of the table (beyond it: an error).
TEST(EntropyKernels, DecoderRunTakesSlotBoundariesLikeTheWalk) {
    for (const Table& t : tables()) {
        if (t.form == Form::Walk) continue;
        for (int32_t e = 1; e <= t.symbols; ++e) {
            for (const uint32_t below : {0u, 1u}) {
                const uint32_t code = 0xFFFFu * t.cdf[e] - below;
                const std::array<uint8_t, 4> payload = {static_cast<uint8_t>(code >> 24),
                                                        static_cast<uint8_t>(code >> 16),
                                                        static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
                RangeCoderState ref{};
                range_decoder_start(ref, payload.data(), 4);
                RangeCoderState fast = ref;
                int32_t symbol = -1;
                range_decode_symbol_reference(ref, symbol, t.cdf, 0);
                RangeDecoderRun run(fast);
                const int32_t s = read(run, t, 0);
                run.store(fast);
                test::FieldDiff diff;
                diff.value("symbol", symbol, s);
                compare_states(ref, fast, diff);
                EXPECT_EQ(diff.report(), "") << "entry " << e << " of " << t.symbols << " symbols, form "
                                             << static_cast<int>(t.form) << ", below " << below;
            }
        }
    }
}

struct PulseCase {
    std::vector<int8_t> pulses;
    int32_t signal_type;
    int32_t offset_type;
};

// Pulse frames that drive every shape of the split tree: one pulse at every
// position (paths through each level), two pulses at every pair of positions
// of a block (split evenly, or both in one half), every block total up to
// the largest a block holds (at most three per sample, so that some blocks
// are halved: escapes and low bits), and random frames of every density,
// with large pulses among them.
std::vector<PulseCase> pulse_cases(std::mt19937& rng) {
    std::vector<PulseCase> cases;
    for (int32_t n = 0; n < 32; ++n) {
        PulseCase c{std::vector<int8_t>(32, 0), n % 2, (n / 2) % 2};
        c.pulses[ix(n)] = static_cast<int8_t>(n % 3 == 0 ? -1 : 1);
        cases.push_back(c);
    }
    for (int32_t i = 0; i < 16; ++i) {
        for (int32_t j = i; j < 16; ++j) {
            PulseCase c{std::vector<int8_t>(16, 0), (i + j) % 2, i % 2};
            const int8_t sign = j % 2 == 0 ? 1 : -1;
            c.pulses[ix(i)] = i == j ? static_cast<int8_t>(2 * sign) : int8_t{1};
            if (i != j) c.pulses[ix(j)] = sign;
            cases.push_back(c);
        }
    }
    for (int32_t total = 0; total <= PULSE_MAX_BLOCK; ++total) {
        for (int32_t trial = 0; trial < 6; ++trial) {
            PulseCase c{std::vector<int8_t>(48, 0), trial % 2, (trial / 2) % 2};
            for (int32_t b = 0; b < 3; ++b) {
                // A block of `total` pulses within what each level holds.
                for (int32_t placed = 0; placed < total;) {
                    const auto n = ix(16 * b + static_cast<int32_t>(rng() % 16));
                    const int32_t m = c.pulses[n] < 0 ? -c.pulses[n] : c.pulses[n];
                    if (m >= 3) continue;
                    c.pulses[n] = static_cast<int8_t>((m + 1) * (rng() % 2 == 0 ? 1 : -1));
                    ++placed;
                }
            }
            cases.push_back(c);
        }
    }
    for (const int32_t length : {80, 160, 240, 320, 480}) {
        for (int32_t trial = 0; trial < 12; ++trial) {
            PulseCase c{std::vector<int8_t>(ix(length), 0), trial % 2, (trial / 2) % 2};
            const uint32_t density = 1u + static_cast<uint32_t>(trial % 6);
            const int32_t largest = trial % 6 == 5 ? 127 : 2 * (trial % 6) + 1;
            for (auto& v : c.pulses) {
                if (rng() % 8 >= density) continue;
                const auto span = static_cast<uint32_t>(2 * largest + 1);
                v = static_cast<int8_t>(static_cast<int32_t>(rng() % span) - largest);
            }
            cases.push_back(c);
        }
    }
    return cases;
}

// The fast pulse decoder against the plain one on the encoder's streams of
// the cases above, whole and cut short at every length (damage in the
// middle of the tree, the totals, the low bits and the signs), and with
// bytes flipped; pulses, rate level and the whole decoder state compared.
TEST(EntropyKernels, PulseDecoderMatchesThePlainFormOnEveryTreeShape) {
    constexpr uint32_t SEED = 1702;
    std::mt19937 rng(SEED);
    int32_t exact = 0;
    int32_t damaged = 0;
    for (const PulseCase& c : pulse_cases(rng)) {
        const auto length = static_cast<int32_t>(c.pulses.size());
        RangeCoderState enc{};
        range_encoder_reset(enc);
        encode_excitation_pulses(enc, c.signal_type, c.offset_type, c.pulses.data(), length);
        int32_t bytes = 0;
        range_coded_length(enc, bytes);
        range_encoder_flush(enc);
        for (int32_t cut = bytes; cut >= 0; cut -= (cut > 24 ? 7 : 1)) {
            for (const bool flip : {false, true}) {
                if (flip && cut == 0) continue;
                auto payload = enc.data;
                if (flip) payload[rng() % static_cast<uint32_t>(cut)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                RangeCoderState ref{};
                ref.data.fill(0x5A);
                range_decoder_start(ref, payload.data(), cut);
                RangeCoderState fast = ref;
                FrameIndices ind_ref{};
                ind_ref.signal_type = c.signal_type;
                ind_ref.quant_offset_type = c.offset_type;
                FrameIndices ind_fast = ind_ref;
                std::vector<int32_t> p_ref(ix(length), -9), p_fast(ix(length), -9);
                decode_excitation_pulses_reference(ref, ind_ref, p_ref.data(), length);
                decode_excitation_pulses(fast, ind_fast, p_fast.data(), length);
                test::FieldDiff diff;
                diff.field("pulses", p_ref, p_fast);
                diff.value("rate_level", ind_ref.rate_level, ind_fast.rate_level);
                compare_states(ref, fast, diff);
                ASSERT_EQ(diff.report(), "") << "case of " << length << " samples, cut at " << cut << " of " << bytes
                                             << ", flip " << flip << ", seed " << SEED;
                if (cut == bytes && !flip) {
                    // The whole stream gives the encoder's pulses back.
                    std::vector<int32_t> coded(c.pulses.begin(), c.pulses.end());
                    EXPECT_EQ(p_fast, coded);
                    ++exact;
                } else {
                    damaged += ref.error != 0 ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(exact, 300);
    EXPECT_GT(damaged, 300);
}

}  // namespace
}  // namespace brindle
