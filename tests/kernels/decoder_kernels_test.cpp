// The decoder's fast kernels against their plain references on random input
// and on the extremes (full scale of either sign, zeros, alternating signs,
// low halves at the 16-bit sign boundary), with the state carried over
// several calls and compared field by field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/resampler/up2.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"
#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/long_term_synthesis.h"
#include "codec/reconstruction/short_term_synthesis.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

enum class Pattern { Random, SmallRandom, FullScalePositive, FullScaleNegative, Zeros, AlternatingSigns, HalfBoundary };

constexpr std::array<Pattern, 7> ALL_PATTERNS = {
    Pattern::Random, Pattern::SmallRandom,      Pattern::FullScalePositive, Pattern::FullScaleNegative,
    Pattern::Zeros,  Pattern::AlternatingSigns, Pattern::HalfBoundary};

// One 32-bit value of a pattern; HalfBoundary puts the low 16 bits at or
// next to 0x8000, where the split products change sign.
int32_t value32(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int32_t>(rng());
        case Pattern::SmallRandom: return static_cast<int32_t>(rng()) >> 12;
        case Pattern::FullScalePositive: return INT32_MAX;
        case Pattern::FullScaleNegative: return INT32_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT32_MAX : INT32_MIN;
        case Pattern::HalfBoundary: return static_cast<int32_t>((rng() & 0xFFFF0000u) | (0x7FFFu + rng() % 3));
    }
    return 0;
}

int16_t value16(Pattern p, std::size_t i, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random: return static_cast<int16_t>(rng());
        case Pattern::SmallRandom: return static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
        case Pattern::FullScalePositive: return INT16_MAX;
        case Pattern::FullScaleNegative: return INT16_MIN;
        case Pattern::Zeros: return 0;
        case Pattern::AlternatingSigns: return i % 2 == 0 ? INT16_MAX : INT16_MIN;
        case Pattern::HalfBoundary: return static_cast<int16_t>(i % 2 == 0 ? -32768 : -1);
    }
    return 0;
}

// The wrapping subframe synthesis with the four SSE2 lanes against the plain
// sum, both orders and the subframe lengths of every rate, over four
// subframes with the memory shifted between them as the frame synthesis
// does; memory, written entries and outputs are compared after each.
TEST(DecoderKernels, SubframeSynthesisMatchesThePlainSumOnExtremes) {
    constexpr uint32_t SEED = 1511;
    std::mt19937 rng(SEED);
    constexpr int32_t MAX_LENGTH = 80;
    for (const int32_t order : {10, 16}) {
        for (const int32_t length : {40, 60, 80}) {
            for (const Pattern pm : ALL_PATTERNS) {
                for (const Pattern pc : ALL_PATTERNS) {
                    const Pattern pr = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                    std::array<int32_t, SHORT_TERM_MEMORY + MAX_LENGTH> mem_ref{};
                    for (std::size_t i = 0; i < mem_ref.size(); ++i) mem_ref[i] = value32(pm, i, rng);
                    auto mem_fast = mem_ref;
                    std::array<int16_t, 16> a{};
                    for (std::size_t i = 0; i < a.size(); ++i) a[i] = value16(pc, i, rng);
                    for (int32_t sub = 0; sub < 4; ++sub) {
                        std::array<int32_t, MAX_LENGTH> residual{};
                        for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = value32(pr, i, rng);
                        const int32_t gain_q16 = static_cast<int32_t>(rng() % (1u << 24)) + 1;
                        std::array<int16_t, MAX_LENGTH> out_ref{}, out_fast{};
                        short_term_synthesis_subframe_reference(mem_ref.data(), residual.data(), a.data(), gain_q16,
                                                                out_ref.data(), length, order);
                        short_term_synthesis_subframe(mem_fast.data(), residual.data(), a.data(), gain_q16,
                                                      out_fast.data(), length, order);
                        test::FieldDiff diff;
                        diff.field("mem_q14", mem_ref, mem_fast);
                        diff.field("out", out_ref, out_fast);
                        ASSERT_EQ(diff.report(), "")
                            << "order " << order << ", length " << length << ", subframe " << sub << ", patterns "
                            << static_cast<int>(pm) << '/' << static_cast<int>(pc) << '/' << static_cast<int>(pr)
                            << ", seed " << SEED;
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

// The synthesis outputs, scaled four at a time after each chunk, against the
// plain form over the whole range of gains (both signs, both halves
// extreme) and lengths that leave every remainder of the chunked scaling.
TEST(DecoderKernels, SubframeSynthesisScalesOutputsLikeThePlainFormForAnyGain) {
    constexpr uint32_t SEED = 1517;
    std::mt19937 rng(SEED);
    constexpr int32_t MAX_LENGTH = 96;
    const std::array<int32_t, 10> gains{INT32_MIN, INT32_MAX, -1, 1, 65535, 65536, 32768, -32769, 0x7FFF8000, 0};
    for (const int32_t order : {10, 16}) {
        for (const int32_t length : {1, 5, 8, 13, 60, 81, 96}) {
            for (std::size_t gi = 0; gi <= gains.size(); ++gi) {
                const int32_t gain_q16 = gi < gains.size() ? gains[gi] : static_cast<int32_t>(rng());
                for (const Pattern pr : ALL_PATTERNS) {
                    std::array<int32_t, SHORT_TERM_MEMORY + MAX_LENGTH> mem_ref{};
                    for (std::size_t i = 0; i < mem_ref.size(); ++i) mem_ref[i] = value32(Pattern::Random, i, rng);
                    auto mem_fast = mem_ref;
                    std::array<int16_t, 16> a{};
                    for (std::size_t i = 0; i < a.size(); ++i) a[i] = value16(Pattern::Random, i, rng);
                    std::array<int32_t, MAX_LENGTH> residual{};
                    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = value32(pr, i, rng);
                    std::array<int16_t, MAX_LENGTH> out_ref{}, out_fast{};
                    short_term_synthesis_subframe_reference(mem_ref.data(), residual.data(), a.data(), gain_q16,
                                                            out_ref.data(), length, order);
                    short_term_synthesis_subframe(mem_fast.data(), residual.data(), a.data(), gain_q16, out_fast.data(),
                                                  length, order);
                    test::FieldDiff diff;
                    diff.field("mem_q14", mem_ref, mem_fast);
                    diff.field("out", out_ref, out_fast);
                    ASSERT_EQ(diff.report(), "") << "order " << order << ", length " << length << ", gain " << gain_q16
                                                 << ", pattern " << static_cast<int>(pr) << ", seed " << SEED;
                }
            }
        }
    }
}

// The step-down recursion updating pairs of coefficients in place against
// the plain one (a copy per order), through both entries: stable
// predictors of every order built from reflection coefficients up to the
// limit (the recursion runs to the end), coefficients at the limit and just
// past it, and values of every pattern (mostly unstable early). Both the
// verdict and the inverse gain reached must agree.
TEST(DecoderKernels, InPlaceStepDownMatchesThePlainRecursion) {
    constexpr uint32_t SEED = 1518;
    std::mt19937 rng(SEED);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto check = [](const std::vector<int32_t>& a_q24, const std::string& what) {
        const auto d = static_cast<int32_t>(a_q24.size());
        std::vector<int32_t> a_q16(a_q24.size());
        for (std::size_t i = 0; i < a_q24.size(); ++i) a_q16[i] = round_shift(a_q24[i], 8);
        int32_t gain_ref = -1;
        int32_t gain_fast = -1;
        const int32_t unstable_ref = inverse_prediction_gain_q16_reference(&gain_ref, a_q16.data(), d);
        const int32_t unstable_fast = inverse_prediction_gain_q24(&gain_fast, a_q24.data(), d);
        EXPECT_EQ(unstable_ref, unstable_fast) << what << ", order " << d;
        EXPECT_EQ(gain_ref, gain_fast) << what << ", order " << d;
    };
    for (int32_t d = 1; d <= 16; ++d) {
        for (const double limit : {0.5, 0.95, 0.9997}) {
            for (int32_t trial = 0; trial < 20; ++trial) {
                // Step-up from reflection coefficients of magnitude below the limit.
                std::vector<double> a;
                for (int32_t m = 0; m < d; ++m) {
                    const double rc = limit * unit(rng);
                    std::vector<double> next(a.size() + 1);
                    for (std::size_t n = 0; n < a.size(); ++n) next[n] = a[n] - rc * a[a.size() - 1 - n];
                    next[a.size()] = rc;
                    a = next;
                }
                std::vector<int32_t> a_q24(ix(d));
                bool fits = true;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    const double v = std::round(a[i] * 16777216.0);
                    fits = fits && std::abs(v) < 2147483647.0;
                    a_q24[i] = fits ? static_cast<int32_t>(v) : 0;
                }
                if (fits) check(a_q24, "stable");
            }
        }
        for (const int32_t top_q16 : {65520, 65521, -65520, -65521}) {
            std::vector<int32_t> a_q24(ix(d), 0);
            for (std::size_t i = 0; i + 1 < a_q24.size(); ++i) a_q24[i] = static_cast<int32_t>(rng() % 4096) - 2048;
            a_q24.back() = top_q16 * 256;
            check(a_q24, "limit " + std::to_string(top_q16));
        }
        for (const Pattern p : ALL_PATTERNS) {
            std::vector<int32_t> a_q24(ix(d));
            for (std::size_t i = 0; i < a_q24.size(); ++i) a_q24[i] = value32(p, i, rng);
            check(a_q24, "pattern " + std::to_string(static_cast<int>(p)));
        }
    }
}

// The long-term synthesis with four outputs per step against the one at a
// time, at lags around the point where outputs start to read entries
// written just before them, at subframe lengths with and without a
// remainder, on history, taps and excitation of every pattern.
TEST(DecoderKernels, LongTermSynthesisInLanesMatchesTheSerialForm) {
    constexpr uint32_t SEED = 1519;
    std::mt19937 rng(SEED);
    for (const int32_t lag : {2, 3, 5, 6, 7, 9, 40, 150}) {
        for (const int32_t n_sub : {1, 5, 40, 60, 80}) {
            for (const Pattern ph : ALL_PATTERNS) {
                for (const Pattern pb : ALL_PATTERNS) {
                    const Pattern pe = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                    const int32_t j = lag + 2 + static_cast<int32_t>(rng() % 8);
                    std::vector<int32_t> h_ref(ix(j + n_sub));
                    for (std::size_t i = 0; i < h_ref.size(); ++i) h_ref[i] = value32(ph, i, rng);
                    auto h_fast = h_ref;
                    std::array<int16_t, LTP_TAPS> b{};
                    for (std::size_t i = 0; i < b.size(); ++i) b[i] = value16(pb, i, rng);
                    std::vector<int32_t> exc(ix(n_sub));
                    for (std::size_t i = 0; i < exc.size(); ++i) exc[i] = value32(pe, i, rng);
                    std::vector<int32_t> res_ref(ix(n_sub)), res_fast(ix(n_sub));
                    long_term_synthesis_subframe_reference(exc.data(), b.data(), lag, res_ref.data(), h_ref.data(), j,
                                                           n_sub);
                    long_term_synthesis_subframe(exc.data(), b.data(), lag, res_fast.data(), h_fast.data(), j, n_sub);
                    test::FieldDiff diff;
                    diff.field("residual_q10", res_ref, res_fast);
                    diff.field("history_q16", h_ref, h_fast);
                    ASSERT_EQ(diff.report(), "")
                        << "lag " << lag << ", length " << n_sub << ", patterns " << static_cast<int>(ph) << '/'
                        << static_cast<int>(pb) << '/' << static_cast<int>(pe) << ", seed " << SEED;
                }
            }
        }
    }
}

// The 2x up-sampler with its outputs scaled per chunk in SIMD against the
// one-output-at-a-time form, from states of every pattern (all 32-bit
// values, as after wrapping) and over calls of 1 to 480 inputs (chunks and
// their remainders).
TEST(DecoderKernels, ChunkedUpsamplerMatchesTheSerialForm) {
    constexpr uint32_t SEED = 1513;
    std::mt19937 rng(SEED);
    for (const int32_t n : {1, 3, 63, 64, 65, 120, 480}) {
        for (const Pattern px : ALL_PATTERNS) {
            for (const Pattern ps : ALL_PATTERNS) {
                std::array<int32_t, 6> s_ref{};
                for (std::size_t i = 0; i < s_ref.size(); ++i) s_ref[i] = value32(ps, i, rng);
                auto s_fast = s_ref;
                for (int32_t call = 0; call < 3; ++call) {
                    std::vector<int16_t> x(ix(n));
                    for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                    std::vector<int16_t> y_ref(ix(2 * n)), y_fast(ix(2 * n));
                    up2_fine_reference(s_ref.data(), y_ref.data(), x.data(), n);
                    up2_fine(s_fast.data(), y_fast.data(), x.data(), n);
                    test::FieldDiff diff;
                    diff.field("out", y_ref, y_fast);
                    diff.field("state", s_ref, s_fast);
                    ASSERT_EQ(diff.report(), "")
                        << "n " << n << ", call " << call << ", patterns " << static_cast<int>(px) << '/'
                        << static_cast<int>(ps) << ", seed " << SEED;
                }
            }
        }
    }
}

// The Q13 biquad with regrouped sums and outputs rounded per chunk against
// the plain transposed form, on every pattern of input, coefficients and
// state, at lengths around the chunk size, in place and not, with the state
// carried over calls.
TEST(DecoderKernels, ChunkedBiquadMatchesThePlainForm) {
    constexpr uint32_t SEED = 1515;
    std::mt19937 rng(SEED);
    for (const int32_t len : {1, 2, 7, 63, 64, 65, 160, 480}) {
        for (const Pattern px : ALL_PATTERNS) {
            for (const Pattern pc : ALL_PATTERNS) {
                const Pattern ps = ALL_PATTERNS[rng() % ALL_PATTERNS.size()];
                std::array<int16_t, 3> b{};
                std::array<int16_t, 2> a{};
                for (std::size_t i = 0; i < b.size(); ++i) b[i] = value16(pc, i, rng);
                for (std::size_t i = 0; i < a.size(); ++i) a[i] = value16(pc, i + 3, rng);
                std::array<int32_t, 2> s_ref{value32(ps, 0, rng), value32(ps, 1, rng)};
                auto s_fast = s_ref;
                for (int32_t call = 0; call < 3; ++call) {
                    std::vector<int16_t> x(ix(len));
                    for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                    std::vector<int16_t> y_ref(ix(len));
                    std::vector<int16_t> y_fast = x;  // in place on odd calls
                    biquad_filter_reference(x.data(), b.data(), a.data(), s_ref.data(), y_ref.data(), len);
                    biquad_filter(call % 2 == 1 ? y_fast.data() : x.data(), b.data(), a.data(), s_fast.data(),
                                  y_fast.data(), len);
                    test::FieldDiff diff;
                    diff.field("y", y_ref, y_fast);
                    diff.field("state", s_ref, s_fast);
                    ASSERT_EQ(diff.report(), "")
                        << "len " << len << ", call " << call << ", patterns " << static_cast<int>(px) << '/'
                        << static_cast<int>(pc) << '/' << static_cast<int>(ps) << ", seed " << SEED;
                }
            }
        }
    }
}

// The excitation with the dither generator stepped four samples at once
// against the sample-by-sample generator, on pulses of every pattern (full
// 32-bit values, as wrapped magnitudes can be), every seed index and lengths
// that leave a remainder.
TEST(DecoderKernels, BlockedDitherMatchesTheSampleBySampleGenerator) {
    constexpr uint32_t SEED = 1516;
    std::mt19937 rng(SEED);
    for (const int32_t length : {1, 3, 4, 5, 160, 161, 480}) {
        for (const Pattern pp : ALL_PATTERNS) {
            for (int32_t seed = 0; seed < 4; ++seed) {
                std::vector<int32_t> pulses(ix(length));
                for (std::size_t i = 0; i < pulses.size(); ++i) {
                    // Mostly small pulses with the pattern's values between.
                    pulses[i] =
                        pp == Pattern::Random && i % 3 != 0 ? static_cast<int32_t>(rng() % 9) - 4 : value32(pp, i, rng);
                }
                const int32_t offset = static_cast<int32_t>(rng() % 512);
                std::vector<int32_t> e_ref(ix(length)), e_fast(ix(length));
                excitation_from_pulses_reference(pulses.data(), length, offset, seed, e_ref.data());
                excitation_from_pulses(pulses.data(), length, offset, seed, e_fast.data());
                test::FieldDiff diff;
                diff.field("excitation_q10", e_ref, e_fast);
                ASSERT_EQ(diff.report(), "") << "length " << length << ", pattern " << static_cast<int>(pp)
                                             << ", seed index " << seed << ", seed " << SEED;
            }
        }
    }
}

void expect_same_range_state(const RangeCoderState& r, const RangeCoderState& f, test::FieldDiff& diff) {
    diff.value("limit", r.limit, f.limit);
    diff.value("position", r.position, f.position);
    diff.value("low", r.low, f.low);
    diff.value("range", r.range, f.range);
    diff.value("error", r.error, f.error);
}

// The range decoder's symbol reading (branch-free renormalisation, and the
// two-symbol form for signs and low bits) against the byte-by-byte walk, on
// payloads of random bytes (sixteen of each length), all ones or all zeros
// and of every short length
// (so the code value runs beyond the table, renormalisation fails, and the
// payload ends mid-symbol), over the pulse tables with every start index;
// the whole state and the symbol are compared after each of 300 symbols.
TEST(DecoderKernels, RangeDecoderMatchesTheByteByByteWalk) {
    constexpr uint32_t SEED = 1514;
    std::mt19937 rng(SEED);
    struct Table {
        const uint16_t* cdf;
        int32_t symbols;
    };
    std::vector<Table> tables;
    for (int32_t parent = 1; parent <= PULSE_MAX_PAIR; ++parent)
        tables.push_back({pulse_split_pair_cdf.data() + pulse_split_offset[ix(parent)], parent + 1});
    for (int32_t parent = 1; parent <= PULSE_MAX_BLOCK; ++parent)
        tables.push_back({pulse_split_block_cdf.data() + pulse_split_offset[ix(parent)], parent + 1});
    for (const auto& cdf : pulse_block_total_cdf) tables.push_back({cdf.data(), 20});
    for (const auto& cdf : pulse_sign_cdf) tables.push_back({cdf.data(), 2});
    tables.push_back({pulse_low_bit_cdf.data(), 2});
    // Slots of width one, which narrow the interval by 16 bits at once, so
    // that two-byte renormalisation (rare with the codec's tables) runs
    // often, up to the payload's end.
    static constexpr std::array<uint16_t, 3> narrow_first = {0, 1, 65535};
    static constexpr std::array<uint16_t, 3> narrow_second = {0, 65534, 65535};
    static constexpr std::array<uint16_t, 5> narrow_many = {0, 1, 2, 3, 65535};
    for (int32_t copies = 0; copies < 8; ++copies) {
        tables.push_back({narrow_first.data(), 2});
        tables.push_back({narrow_second.data(), 2});
        tables.push_back({narrow_many.data(), 4});
    }
    int32_t errors_seen = 0;
    for (const int32_t length : {0, 1, 3, 4, 5, 6, 9, 40, 200, 1024}) {
        for (const int32_t fill : {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0x00, 0xFF}) {
            std::vector<uint8_t> payload(ix(length));
            for (auto& b : payload) b = static_cast<uint8_t>(fill < 0 ? rng() : static_cast<uint32_t>(fill));
            // A reused state: the buffer beyond the payload holds old bytes,
            // which must never be read.
            RangeCoderState ref{};
            ref.data.fill(0xA5);
            range_decoder_start(ref, payload.data(), length);
            RangeCoderState fast = ref;
            for (int32_t k = 0; k < 300; ++k) {
                const Table& t = tables[rng() % tables.size()];
                const int32_t start = static_cast<int32_t>(rng() % static_cast<uint32_t>(t.symbols));
                int32_t s_ref = -1;
                int32_t s_fast = -2;
                range_decode_symbol_reference(ref, s_ref, t.cdf, start);
                if (t.symbols == 2 && k % 2 == 0) {
                    range_decode_two_symbol(fast, s_fast, t.cdf);
                } else {
                    range_decode_symbol(fast, s_fast, t.cdf, start);
                }
                test::FieldDiff diff;
                diff.value("symbol", s_ref, s_fast);
                expect_same_range_state(ref, fast, diff);
                ASSERT_EQ(diff.report(), "")
                    << "length " << length << ", fill " << fill << ", symbol " << k << ", seed " << SEED;
            }
            errors_seen += ref.error != 0 ? 1 : 0;
        }
    }
    // Some payloads must have run into the error paths, some not.
    EXPECT_GT(errors_seen, 0);
    EXPECT_LT(errors_seen, 10 * 18);

    // A code value exactly on the middle entry of a two-symbol table belongs
    // to the second symbol, one below it to the first.
    for (const Table& t : tables) {
        if (t.symbols != 2) continue;
        for (const uint32_t below : {0u, 1u}) {
            const uint32_t code = 0xFFFFu * t.cdf[1] - below;
            const std::array<uint8_t, 4> payload = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                                                    static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
            RangeCoderState ref{};
            range_decoder_start(ref, payload.data(), 4);
            RangeCoderState fast = ref;
            int32_t s_ref = -1;
            int32_t s_fast = -2;
            range_decode_symbol_reference(ref, s_ref, t.cdf, 1);
            range_decode_two_symbol(fast, s_fast, t.cdf);
            EXPECT_EQ(s_ref, below == 0 ? 1 : 0);
            test::FieldDiff diff;
            diff.value("symbol", s_ref, s_fast);
            expect_same_range_state(ref, fast, diff);
            EXPECT_EQ(diff.report(), "") << "middle entry " << t.cdf[1] << ", below " << below;
        }
    }
}

// The pulse decoder (signs gathered without a test per sample, two-symbol
// reads of signs and low bits) against the plain form: on streams the
// encoder wrote from sparse, dense and large pulses (escapes and low bits),
// and on random payloads, for every signal type and offset type; pulses,
// rate level and the range decoder's state are compared.
TEST(DecoderKernels, PulseDecodingMatchesThePlainForm) {
    constexpr uint32_t SEED = 1517;
    std::mt19937 rng(SEED);
    for (const int32_t frame_length : {80, 160, 240, 320, 480}) {
        for (const int32_t signal_type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
            for (int32_t offset_type = 0; offset_type < 2; ++offset_type) {
                for (int32_t trial = 0; trial < 8; ++trial) {
                    RangeCoderState rc{};
                    if (trial < 6) {
                        std::vector<int8_t> pulses(ix(frame_length));
                        const uint32_t density = 1u + static_cast<uint32_t>(trial);
                        const int32_t largest = trial == 5 ? 127 : 3 * trial + 1;
                        const auto span = static_cast<uint32_t>(2 * largest + 1);
                        for (auto& v : pulses) {
                            const bool set = rng() % 8 < density;
                            const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(rng()) % span) - largest;
                            v = set ? static_cast<int8_t>(value) : int8_t{0};
                        }
                        range_encoder_reset(rc);
                        encode_excitation_pulses(rc, signal_type, offset_type, pulses.data(), frame_length);
                        int32_t bytes = 0;
                        range_coded_length(rc, bytes);
                        range_encoder_flush(rc);
                        const auto payload = rc.data;
                        range_decoder_start(rc, payload.data(), bytes);
                    } else {
                        std::array<uint8_t, 200> payload{};
                        for (auto& b : payload) b = static_cast<uint8_t>(rng());
                        range_decoder_start(rc, payload.data(), static_cast<int32_t>(payload.size()));
                    }
                    RangeCoderState rc_fast = rc;
                    FrameIndices ind_ref{};
                    ind_ref.signal_type = signal_type;
                    ind_ref.quant_offset_type = offset_type;
                    FrameIndices ind_fast = ind_ref;
                    std::vector<int32_t> p_ref(ix(frame_length), -7), p_fast(ix(frame_length), -7);
                    decode_excitation_pulses_reference(rc, ind_ref, p_ref.data(), frame_length);
                    decode_excitation_pulses(rc_fast, ind_fast, p_fast.data(), frame_length);
                    test::FieldDiff diff;
                    diff.field("pulses", p_ref, p_fast);
                    diff.value("rate_level", ind_ref.rate_level, ind_fast.rate_level);
                    expect_same_range_state(rc, rc_fast, diff);
                    ASSERT_EQ(diff.report(), "") << "frame " << frame_length << ", type " << signal_type << '/'
                                                 << offset_type << ", trial " << trial << ", seed " << SEED;
                }
            }
        }
    }
}

void expect_same_resampler_state(const ResamplerState& r, const ResamplerState& f, test::FieldDiff& diff) {
    diff.field("iir_state", r.iir_state, f.iir_state);
    diff.field("fir_state", r.fir_state, f.fir_state);
    diff.value("carry_position", r.carry_position, f.carry_position);
}

// The fractional interpolator with its two-phase form (taken where the step
// is a whole number of half samples) against the per-output phase, for the
// rate pairs that reach the IIR-FIR mode, the decoder's 12 and 8 kHz to
// 16 kHz among them, on blocks of uneven size; outputs, counts and the whole
// state are compared after every call.
TEST(DecoderKernels, FractionalInterpolatorMatchesThePerOutputPhase) {
    constexpr uint32_t SEED = 1512;
    std::mt19937 rng(SEED);
    const std::array<std::array<int32_t, 2>, 7> rates = {
        {{12000, 16000}, {8000, 16000}, {16000, 24000}, {24000, 32000}, {8000, 12000}, {16000, 44100}, {32000, 48000}}};
    int32_t two_phase_pairs = 0;
    int32_t other_pairs = 0;
    for (const auto& [in_rate, out_rate] : rates) {
        for (const Pattern px : ALL_PATTERNS) {
            ResamplerState ref{};
            ASSERT_EQ(setup_resampler(ref, in_rate, out_rate), 0);
            if (ref.mode != ResamplerMode::iir_fir) continue;
            ++((ref.input_step_q16 & 0x7FFF) == 0 ? two_phase_pairs : other_pairs);
            ResamplerState fast = ref;
            for (int32_t call = 0; call < 4; ++call) {
                const int32_t n = call == 3 ? 7 : (in_rate / 100) * (1 + call % 2);
                std::vector<int16_t> x(ix(n));
                for (std::size_t i = 0; i < x.size(); ++i) x[i] = value16(px, i, rng);
                std::vector<int16_t> y_ref(ix(4 * n + 8)), y_fast(ix(4 * n + 8));
                const int32_t written_ref = resample_iir_fir_reference(ref, y_ref.data(), x.data(), n);
                const int32_t written_fast = resample_iir_fir(fast, y_fast.data(), x.data(), n);
                test::FieldDiff diff;
                diff.value("written", written_ref, written_fast);
                diff.field("out", y_ref, y_fast);
                expect_same_resampler_state(ref, fast, diff);
                ASSERT_EQ(diff.report(), "") << in_rate << " -> " << out_rate << " Hz, call " << call << ", pattern "
                                             << static_cast<int>(px) << ", seed " << SEED;
            }
        }
    }
    // Both forms of the interpolator ran.
    EXPECT_GT(two_phase_pairs, 0);
    EXPECT_GT(other_pairs, 0);
}

}  // namespace
}  // namespace brindle
