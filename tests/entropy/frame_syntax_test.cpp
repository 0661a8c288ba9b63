// Round trips of whole packets through the frame syntax, a check of the
// symbol layout against an independent writer, and the decoder's
// end-of-frame checks.
#include "codec/entropy/frame_syntax.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/pitch_lag_tables.h"
#include "support/packet_builder.h"

namespace brindle {
namespace {

// ---- Frame descriptions -----------------------------------------------------

int32_t coded_rate(int32_t rate_khz) { return internal_rate_khz[static_cast<size_t>(internal_rate_index(rate_khz))]; }

// A frame with indices drawn over their full ranges (the `edge` variant puts
// every index at its largest value) and a mix of small and large pulses.
test::PacketFrame make_frame(std::mt19937& rng, int32_t rate_khz, int32_t signal_type, bool first, bool edge) {
    // In the edge variant nothing is drawn from rng, so every index is count - 1 and only the
    // pulses still change with the seed. Otherwise each call uses up one draw, which means adding
    // or moving a pick shifts all values after it.
    auto pick = [&](int32_t count) {
        return edge ? count - 1 : static_cast<int32_t>(rng() % static_cast<uint32_t>(count));
    };
    // Ranges and frame size come from the coded rate, not the requested one: a 32 kHz request uses
    // the 24 kHz tables and gets 480 pulses.
    const int32_t rate = coded_rate(rate_khz);
    test::PacketFrame frame;
    FrameIndices& ix = frame.indices;
    ix.signal_type = signal_type;
    ix.quant_offset_type = pick(2);
    // The first gain of a packet is absolute and has 64 values. Later frames code it as a delta
    // with 45, like the other three gains of each frame.
    ix.gain_indices[0] = first ? pick(64) : pick(45);
    for (size_t k = 1; k < 4; ++k) ix.gain_indices[k] = pick(45);
    // The NLSF order is 10 at 8 kHz and 16 at the other rates. Order and signal type together pick
    // the codebook, which sets how many stages are drawn and the range of each.
    const NlsfCodebook& book = nlsf_codebook(rate == 8 ? 10 : 16, signal_type);
    for (int32_t s = 0; s < book.stage_count; ++s)
        ix.nlsf_indices[static_cast<size_t>(s)] = pick(book.stages[s].vector_count);
    ix.nlsf_interp_q2 = pick(5);
    if (signal_type == SIGNAL_TYPE_VOICED) {
        // The number of lags grows with the rate: 129 values at 8 kHz and 257 at 16 kHz, so the
        // edge variant gives 128 and 256.
        ix.lag_index = pick(16 * rate + 1);
        ix.contour_index = pick(rate == 8 ? NARROW_CONTOUR_COUNT : WIDE_CONTOUR_COUNT);
        ix.periodicity_index = pick(3);
        // The periodicity index selects the LTP codebook and with it the row count, so it has to
        // be drawn before these four indices.
        for (size_t k = 0; k < 4; ++k)
            ix.ltp_indices[k] = pick(ltp_codebook_rows[static_cast<size_t>(ix.periodicity_index)]);
        ix.ltp_scale_index = pick(3);
    }
    ix.seed = pick(4);
    frame.vad_flag = pick(2);
    frame.pulses.resize(static_cast<size_t>(20 * rate));
    for (int8_t& p : frame.pulses) {
        // Of the 64 values of r, 0 to 39 give a zero pulse, 40 to 59 give -2 to 2 (r = 43 gives 3
        // - 2 = 1), and 60 to 63 give the large pulses 8 to 11.
        const uint32_t r = rng() % 64;
        p = static_cast<int8_t>(r < 40 ? 0 : r < 60 ? static_cast<int32_t>(r % 5) - 2 : static_cast<int32_t>(r) - 52);
    }
    return frame;
}

// Decodes every frame of a packet with the index-only sequencer.
struct DecodedFrame {
    FrameIndices indices;
    std::vector<int32_t> pulses;
    // Holds what the decoder reports after the pulses: the VAD flag, the terminator and the number
    // of bytes left.
    FrameEnd end;
    // Return value of decode_frame_indices: 0 on success, otherwise a range coder error code.
    int32_t status = 0;
};

// Runs one range decoder and one context over the whole packet, because later frames depend on the
// rate and type/offset left by earlier ones. The loop follows `frames` and ignores both terminator
// and status, so a test can ask for a frame that the payload does not hold. rate_khz is output
// only, while prev_type_offset is both read and updated.
std::vector<DecodedFrame> decode_packet(const std::vector<uint8_t>& bytes, int32_t frames, int32_t& rate_khz,
                                        int32_t& prev_type_offset) {
    RangeCoderState rc;
    range_decoder_start(rc, bytes.data(), static_cast<int32_t>(bytes.size()));
    FrameDecodeContext ctx;
    // Only a starting value: the rate symbol in the first frame has to replace it, which the 8, 12
    // and 24 kHz packets verify through the returned rate.
    ctx.rate_khz = 16;
    ctx.prev_type_offset = prev_type_offset;
    std::vector<DecodedFrame> out;
    for (int32_t f = 0; f < frames; ++f) {
        // Tells the decoder to expect the symbols that only open a packet: the rate, the
        // unconditional type/offset and the absolute gain.
        ctx.first_frame = f == 0 ? 1 : 0;
        DecodedFrame d;
        // The rate is unknown until the first frame has been read, so the buffer must be large
        // enough for the longest frame.
        d.pulses.assign(MAX_FRAME_LENGTH, 0);
        d.status = decode_frame_indices(rc, ctx, d.indices, d.pulses.data(), d.end);
        // Trims to the length at the rate now held in the context, for example 160 samples at 8
        // kHz, so that sizes can be compared with the sent pulses.
        d.pulses.resize(static_cast<size_t>(20 * ctx.rate_khz));
        out.push_back(d);
    }
    rate_khz = ctx.rate_khz;
    prev_type_offset = ctx.prev_type_offset;
    return out;
}

// Compares one decoded frame with its description. The rate level is a separate argument because
// it is not an index the sender chooses here: the packet builder reports it for each frame.
// `order` must match the coded rate, as it decides how many NLSF stages count.
void expect_same_frame(const test::PacketFrame& sent, int32_t rate_level, const DecodedFrame& got, int32_t order) {
    const FrameIndices& a = sent.indices;
    const FrameIndices& b = got.indices;
    EXPECT_EQ(b.signal_type, a.signal_type);
    EXPECT_EQ(b.quant_offset_type, a.quant_offset_type);
    EXPECT_EQ(b.gain_indices, a.gain_indices);
    // Order 10 uses 6 stages and order 16 uses 10. Entries beyond that are not coded and must come
    // back as 0.
    const int32_t stages = order == 10 ? 6 : 10;
    for (int32_t s = 0; s < MAX_NLSF_STAGES; ++s) {
        EXPECT_EQ(b.nlsf_indices[static_cast<size_t>(s)], s < stages ? a.nlsf_indices[static_cast<size_t>(s)] : 0)
            << "stage " << s;
    }
    EXPECT_EQ(b.nlsf_interp_q2, a.nlsf_interp_q2);
    if (a.signal_type == SIGNAL_TYPE_VOICED) {
        EXPECT_EQ(b.lag_index, a.lag_index);
        EXPECT_EQ(b.contour_index, a.contour_index);
        EXPECT_EQ(b.periodicity_index, a.periodicity_index);
        EXPECT_EQ(b.ltp_indices, a.ltp_indices);
        EXPECT_EQ(b.ltp_scale_index, a.ltp_scale_index);
    } else {
        // The expected value is 0 and not the sent one, because the voiced group is absent from
        // the stream of an unvoiced frame.
        EXPECT_EQ(b.lag_index, 0);
        EXPECT_EQ(b.contour_index, 0);
        EXPECT_EQ(b.periodicity_index, 0);
        EXPECT_EQ(b.ltp_indices, (std::array<int32_t, 4>{}));
        EXPECT_EQ(b.ltp_scale_index, 0);
    }
    EXPECT_EQ(b.seed, a.seed);
    EXPECT_EQ(b.rate_level, rate_level);
    EXPECT_EQ(got.end.vad_flag, sent.vad_flag);
    // The size is asserted first because the loop indexes both vectors. A failed assertion leaves
    // only this helper, so the calling test goes on with its next check.
    ASSERT_EQ(got.pulses.size(), sent.pulses.size());
    for (size_t n = 0; n < sent.pulses.size(); ++n) ASSERT_EQ(got.pulses[n], sent.pulses[n]) << "sample " << n;
}

// ---- Round trips ------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    // Requested rate, which need not be a coded one: 32 is among the cases.
    int32_t rate_khz;
    std::vector<int32_t> signal_types;  // one per frame
    // Number of random bytes placed behind the coded frames. Any number above 0 also changes the
    // terminator expected on the last frame.
    int32_t redundant_bytes;
    bool edge;  // every index at its largest value
};

TEST(FrameSyntax, PacketsRoundTripWithTheirEndOfFrameAccounting) {
    const RoundTripCase cases[] = {
        {"one voiced frame at 16 kHz", 16, {0}, 0, false},
        {"one unvoiced frame at 8 kHz", 8, {1}, 0, false},
        {"one frame with a redundant copy behind it", 16, {0}, 7, false},
        {"three frames at 12 kHz", 12, {0, 1, 0}, 0, false},
        {"five frames at 8 kHz with redundancy", 8, {1, 0, 0, 1, 0}, 23, false},
        {"two frames at 24 kHz", 24, {0, 0}, 0, false},
        {"largest indices at 8 kHz", 8, {0, 0, 1}, 0, true},
        {"largest indices at 16 kHz", 16, {0, 1, 0}, 0, true},
        {"largest indices at 24 kHz", 24, {0, 0}, 3, true},
        {"32 kHz is coded as 24 kHz", 32, {0, 1}, 0, false},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With edge cases the six seeds vary only the pulses and the redundant bytes.
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 rng(seed);
            test::PacketDescription desc;
            desc.rate_khz = c.rate_khz;
            for (size_t f = 0; f < c.signal_types.size(); ++f) {
                desc.frames.push_back(make_frame(rng, c.rate_khz, c.signal_types[f], f == 0, c.edge));
            }
            // Drawn after all frames, so the frame contents for a seed do not depend on how many
            // redundant bytes are asked for.
            for (int32_t i = 0; i < c.redundant_bytes; ++i) desc.redundant.push_back(static_cast<uint8_t>(rng()));
            const test::BuiltPacket packet = test::build_packet(desc);
            ASSERT_EQ(packet.error, 0);

            int32_t rate = 0, prev_type_offset = 0;
            const std::vector<DecodedFrame> frames =
                decode_packet(packet.bytes, static_cast<int32_t>(desc.frames.size()), rate, prev_type_offset);
            EXPECT_EQ(rate, coded_rate(c.rate_khz));
            // The context must end on the type/offset of the last frame, since this value is
            // carried into the next packet.
            EXPECT_EQ(prev_type_offset, packet.last_type_offset);
            const int32_t total = static_cast<int32_t>(packet.bytes.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                SCOPED_TRACE(f);
                EXPECT_EQ(frames[f].status, 0);
                expect_same_frame(desc.frames[f], packet.rate_levels[f], frames[f], rate == 8 ? 10 : 16);
                const bool last = f + 1 == frames.size();
                // The descriptions in this test set no terminator, so this also checks the one
                // chosen by build_packet: more frames, last frame with redundancy behind it, or
                // last frame alone.
                EXPECT_EQ(frames[f].end.terminator, !last                   ? TERMINATOR_MORE
                                                    : c.redundant_bytes > 0 ? TERMINATOR_LAST_FEC1
                                                                            : TERMINATOR_LAST);
                // Bytes left counts from the decoder's position in the stream,
                // which after each frame matches the encoder's length query.
                const int32_t used = (packet.coded_bits[f] + 7) >> 3;
                // A partly used byte counts as used: 801 coded bits give (801 + 7) >> 3 = 101
                // bytes, leaving 19 of a 120-byte packet. Before the last frame, the bytes left
                // include later frames as well as the redundant copy.
                EXPECT_EQ(frames[f].end.bytes_left, total - used);
            }
            EXPECT_EQ(frames.back().end.bytes_left, c.redundant_bytes);
        }
    }
}

// The decoder keeps the previous type/offset symbol across packets; it only
// selects the table of later frames, so a packet decodes whatever it was.
TEST(FrameSyntax, FirstFrameIgnoresThePreviousTypeOffset) {
    std::mt19937 rng(11);
    test::PacketDescription desc;
    desc.rate_khz = 12;
    desc.frames.push_back(make_frame(rng, 12, SIGNAL_TYPE_VOICED, true, false));
    desc.frames.push_back(make_frame(rng, 12, SIGNAL_TYPE_UNVOICED, false, false));
    const test::BuiltPacket packet = test::build_packet(desc);
    // The values 0 to 3 cover every combination of 2 * signal type + quantizer offset. The second
    // frame is the one compared, because it decodes correctly only if the first one was read with
    // the right tables.
    for (int32_t prev = 0; prev < 4; ++prev) {
        int32_t rate = 0, prev_type_offset = prev;
        const std::vector<DecodedFrame> frames = decode_packet(packet.bytes, 2, rate, prev_type_offset);
        EXPECT_EQ(frames[1].status, 0);
        expect_same_frame(desc.frames[1], packet.rate_levels[1], frames[1], 16);
        // The last frame is unvoiced, signal type 1, so the result is 2 or 3 whatever value went
        // in.
        EXPECT_EQ(prev_type_offset, 2 + desc.frames[1].indices.quant_offset_type);
    }
}

// ---- Symbol layout ----------------------------------------------------------

// Writes the expected symbol sequence of a frame from the layout of the
// format, table by table, independently of encode_frame_parameters: a
// mistake made the same way on both sides of the syntax (a wrong table, a
// symbol out of place) shows here and not in a round trip.
void write_reference_frame(RangeCoderState& rc, const test::PacketFrame& frame, bool first, int32_t rate_index,
                           int32_t prev_type_offset, int32_t terminator) {
    const FrameIndices& ix = frame.indices;
    const int32_t rate = internal_rate_khz[static_cast<size_t>(rate_index)];
    // Joins two fields in one symbol: voiced frames give 0 or 1, unvoiced ones 2 or 3. The same
    // number selects the conditional table of the following frame.
    const int32_t type_offset = 2 * ix.signal_type + ix.quant_offset_type;
    if (first) range_encode_symbol(rc, rate_index, internal_rate_cdf.data());
    // The first frame has no predecessor in its packet, so it uses the unconditional table and
    // prev_type_offset is not read.
    range_encode_symbol(
        rc, type_offset,
        first ? type_offset_cdf.data() : type_offset_conditional_cdf[static_cast<size_t>(prev_type_offset)].data());
    // The absolute gain table depends on the signal type, whereas one delta table serves both
    // types.
    range_encode_symbol(rc, ix.gain_indices[0],
                        first ? absolute_gain_cdf[static_cast<size_t>(ix.signal_type)].data() : delta_gain_cdf.data());
    for (size_t k = 1; k < 4; ++k) range_encode_symbol(rc, ix.gain_indices[k], delta_gain_cdf.data());
    const NlsfCodebook& book = nlsf_codebook(rate == 8 ? 10 : 16, ix.signal_type);
    for (int32_t s = 0; s < book.stage_count; ++s) {
        range_encode_symbol(rc, ix.nlsf_indices[static_cast<size_t>(s)], book.stage_cdfs[s]);
    }
    range_encode_symbol(rc, ix.nlsf_interp_q2, nlsf_interp_cdf.data());
    if (ix.signal_type == SIGNAL_TYPE_VOICED) {
        range_encode_symbol(rc, ix.lag_index, pitch_lag_cdfs[static_cast<size_t>(rate_index)]);
        range_encode_symbol(rc, ix.contour_index, rate == 8 ? narrow_contour_cdf.data() : wide_contour_cdf.data());
        range_encode_symbol(rc, ix.periodicity_index, periodicity_cdf.data());
        // All four subframe indices share the table selected by the periodicity symbol, so a
        // decoder must have read that symbol first.
        for (size_t k = 0; k < 4; ++k) {
            range_encode_symbol(rc, ix.ltp_indices[k], ltp_index_cdfs[static_cast<size_t>(ix.periodicity_index)]);
        }
        range_encode_symbol(rc, ix.ltp_scale_index, ltp_scale_cdf.data());
    }
    range_encode_symbol(rc, ix.seed, seed_cdf.data());
    // The pulses go through the codec's own routine, so this comparison covers their place in the
    // frame, and the round trips cover their values.
    encode_excitation_pulses(rc, ix.signal_type, ix.quant_offset_type, frame.pulses.data(), 20 * rate);
    range_encode_symbol(rc, frame.vad_flag, vad_flag_cdf.data());
    range_encode_symbol(rc, terminator, terminator_cdf.data());
}

TEST(FrameSyntax, FramesFollowTheSymbolLayout) {
    struct Case {
        int32_t rate_khz;
        std::vector<int32_t> signal_types;
    };
    // Later frames: no rate symbol, conditional type/offset, delta first gain;
    // unvoiced frames: no voiced group; 8 kHz: narrow contour table.
    const Case cases[] = {{8, {0, 1, 0, 0}}, {16, {1, 0, 1}}, {24, {0, 0}}, {12, {0, 1, 1, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate_khz);
        std::mt19937 rng(static_cast<uint32_t>(c.rate_khz));
        test::PacketDescription desc;
        desc.rate_khz = c.rate_khz;
        for (size_t f = 0; f < c.signal_types.size(); ++f) {
            desc.frames.push_back(make_frame(rng, c.rate_khz, c.signal_types[f], f == 0, false));
        }
        const test::BuiltPacket packet = test::build_packet(desc);

        // A single encoder spans all frames: the packet is one continuous range-coded stream, and
        // frames inside it need not start on a byte boundary.
        RangeCoderState rc;
        range_encoder_reset(rc);
        int32_t prev = 0;
        for (size_t f = 0; f < desc.frames.size(); ++f) {
            const int32_t terminator = f + 1 < desc.frames.size() ? TERMINATOR_MORE : TERMINATOR_LAST;
            write_reference_frame(rc, desc.frames[f], f == 0, internal_rate_index(c.rate_khz), prev, terminator);
            // Mirrors the state the real encoder carries from frame to frame; without it the next
            // frame would use the wrong conditional table.
            prev = 2 * desc.frames[f].indices.signal_type + desc.frames[f].indices.quant_offset_type;
        }
        int32_t bytes = 0;
        range_coded_length(rc, bytes);
        range_encoder_flush(rc);
        // Only the first `bytes` entries of the coder's buffer belong to the packet, so the rest
        // is left out of the comparison.
        const std::vector<uint8_t> expected(rc.data.begin(), rc.data.begin() + bytes);
        EXPECT_EQ(packet.bytes, expected);
    }
}

// Voiced-only indices left in an unvoiced frame's record are not coded: the
// decoder reads them as 0 and the frame after stays aligned.
TEST(FrameSyntax, UnvoicedFramesCarryNoVoicedIndices) {
    std::mt19937 rng(5);
    test::PacketDescription desc;
    desc.rate_khz = 16;
    desc.frames.push_back(make_frame(rng, 16, SIGNAL_TYPE_UNVOICED, true, false));
    desc.frames.push_back(make_frame(rng, 16, SIGNAL_TYPE_VOICED, false, false));
    FrameIndices& stale = desc.frames[0].indices;
    // Nonzero values in all five voiced fields, so that coding any of them would change the
    // packet.
    stale.lag_index = 200;
    stale.contour_index = 30;
    stale.periodicity_index = 2;
    stale.ltp_indices = {39, 1, 17, 8};
    stale.ltp_scale_index = 1;
    const test::BuiltPacket packet = test::build_packet(desc);

    // Differs from the first description only in the five voiced fields, so equal bytes prove that
    // none of them reaches the stream.
    test::PacketDescription clean = desc;
    clean.frames[0].indices.lag_index = 0;
    clean.frames[0].indices.contour_index = 0;
    clean.frames[0].indices.periodicity_index = 0;
    clean.frames[0].indices.ltp_indices = {};
    clean.frames[0].indices.ltp_scale_index = 0;
    EXPECT_EQ(packet.bytes, test::build_packet(clean).bytes);

    int32_t rate = 0, prev = 0;
    const std::vector<DecodedFrame> frames = decode_packet(packet.bytes, 2, rate, prev);
    EXPECT_EQ(frames[0].indices.lag_index, 0);
    EXPECT_EQ(frames[0].indices.ltp_indices, (std::array<int32_t, 4>{}));
    expect_same_frame(desc.frames[1], packet.rate_levels[1], frames[1], 16);
}

// ---- Internal rate ------------------------------------------------------------

TEST(FrameSyntax, RatesOutsideTheFirstThreeAreCodedAsIndexThree) {
    // Pairs of a rate in kHz and the expected index. Zero and negative rates also give 3, so the
    // result cannot tell a caller that the rate was invalid.
    const std::array<std::array<int32_t, 2>, 8> cases = {
        {{8, 0}, {12, 1}, {16, 2}, {24, 3}, {32, 3}, {48, 3}, {0, 3}, {-8, 3}}};
    for (const auto& c : cases) EXPECT_EQ(internal_rate_index(c[0]), c[1]) << c[0] << " kHz";
}

TEST(FrameSyntax, RateIndexOutsideTheTableIsBadRate) {
    // Covers the first index past the four-entry table, one further out, and a negative one, which
    // a check of the upper bound alone would let through.
    for (int32_t index : {4, 5, -1}) {
        RangeCoderState rc;
        int32_t rate = 12;
        EXPECT_FALSE(internal_rate_from_index(rc, index, rate));
        EXPECT_EQ(rc.error, FRAME_ERR_BAD_RATE);
        EXPECT_EQ(rate, 12) << "the rate must not change on a bad index";
    }
    for (int32_t index = 0; index < 4; ++index) {
        RangeCoderState rc;
        int32_t rate = 0;
        EXPECT_TRUE(internal_rate_from_index(rc, index, rate));
        EXPECT_EQ(rc.error, 0);
        EXPECT_EQ(rate, internal_rate_khz[static_cast<size_t>(index)]);
    }
    // With an error already recorded, a bad index still returns false but must not replace the
    // earlier code, so the root cause stays visible.
    RangeCoderState earlier;
    earlier.error = RANGE_ERR_INPUT_TOO_LONG;
    int32_t rate = 0;
    EXPECT_FALSE(internal_rate_from_index(earlier, 7, rate));
    EXPECT_EQ(earlier.error, RANGE_ERR_INPUT_TOO_LONG) << "the first error is the one kept";
}

// ---- End-of-frame checks ----------------------------------------------------------

test::BuiltPacket one_frame_packet(uint32_t seed, int32_t terminator) {
    std::mt19937 rng(seed);
    test::PacketDescription desc;
    desc.rate_khz = 16;
    desc.frames.push_back(make_frame(rng, 16, SIGNAL_TYPE_VOICED, true, false));
    // Set explicitly so that a test can build a packet whose terminator disagrees with the number
    // of frames in it.
    desc.frames[0].terminator = terminator;
    return test::build_packet(desc);
}

// A frame that announces another one in a payload that ends with it: the
// second frame reads past the end.
TEST(FrameSyntax, FramesReadingPastThePayloadAreAnOverrun) {
    const test::BuiltPacket packet = one_frame_packet(3, TERMINATOR_MORE);
    int32_t rate = 0, prev = 0;
    const std::vector<DecodedFrame> frames = decode_packet(packet.bytes, 2, rate, prev);
    EXPECT_EQ(frames[0].status, 0);
    // Reaching the end exactly is no error for the first frame, even though its terminator
    // announces another. The failure shows only once the second frame is read.
    EXPECT_EQ(frames[0].end.bytes_left, 0);
    EXPECT_EQ(frames[0].end.terminator, TERMINATOR_MORE);
    EXPECT_EQ(frames[1].status, RANGE_ERR_OVERRUN);
    EXPECT_LT(frames[1].end.bytes_left, 0);
}

TEST(FrameSyntax, WrongFillBitsFailTheTailCheckOnlyWhenNothingFollows) {
    // Find packets whose coded length does not end on a byte boundary, so the
    // last byte carries fill bits.
    int32_t tested = 0;
    // Tries up to 39 seeds and stops after four usable packets; those that end exactly on a byte
    // boundary have no fill bits to damage and are skipped.
    for (uint32_t seed = 1; seed < 40 && tested < 4; ++seed) {
        const test::BuiltPacket packet = one_frame_packet(seed, TERMINATOR_LAST);
        const int32_t bits = packet.coded_bits.back();
        if (bits % 8 == 0) continue;
        ++tested;
        SCOPED_TRACE(seed);
        std::vector<uint8_t> bytes = packet.bytes;
        // With 803 coded bits, for example, the packet has 101 bytes and 5 fill bits. Changing bit
        // 0 damages only the fill, so the frame itself still decodes.
        bytes.back() = static_cast<uint8_t>(bytes.back() ^ 1);  // lowest fill bit cleared
        int32_t rate = 0, prev = 0;
        DecodedFrame frame = decode_packet(bytes, 1, rate, prev)[0];
        EXPECT_EQ(frame.end.bytes_left, 0);
        EXPECT_EQ(frame.status, RANGE_ERR_TAIL_CHECK);

        // The same damage with bytes behind the stream: no tail check.
        bytes.push_back(0x5A);
        // The terminator still says last frame, so it is the number of bytes left, not the
        // terminator, that decides whether the tail is checked.
        frame = decode_packet(bytes, 1, rate, prev)[0];
        EXPECT_EQ(frame.end.bytes_left, 1);
        EXPECT_EQ(frame.status, 0);
    }
    // Makes sure the loop really found four packets, since the test would otherwise pass without
    // checking anything.
    EXPECT_EQ(tested, 4);
}

// A fresh decoder already accounts for its first byte, so an empty payload
// is overrun at once; an error set before is kept.
TEST(FrameSyntax, EndOfFrameOverrunKeepsAnEarlierError) {
    // C++ has no zero-length arrays, so the empty payload is a valid pointer passed with length 0.
    const uint8_t none[1] = {0};
    RangeCoderState rc;
    range_decoder_start(rc, none, 0);
    EXPECT_EQ(finish_frame_decoding(rc), -1);
    EXPECT_EQ(rc.error, RANGE_ERR_OVERRUN);

    range_decoder_start(rc, none, 0);
    // The return value still reports -1 bytes left, but the recorded error must remain the one set
    // here.
    rc.error = RANGE_ERR_RENORM;
    EXPECT_EQ(finish_frame_decoding(rc), -1);
    EXPECT_EQ(rc.error, RANGE_ERR_RENORM);
}

}  // namespace
}  // namespace brindle
