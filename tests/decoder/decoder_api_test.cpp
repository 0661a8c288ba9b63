// The decoder's packet API: initialisation and rate switching, one frame at
// the caller's rate per call for good, damaged, empty and over-long payloads,
// multi-frame packets, status codes, redundancy bookkeeping, a golden
// checksum of a fixed stream and a randomized robustness run.
#include "codec/decoder/decoder_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decode_frame.h"
#include "codec/tables/decoder_highpass_tables.h"
#include "codec/tables/nlsf_codebook_select.h"
#include "support/decoder_test_packets.h"
#include "support/packet_builder.h"

namespace brindle {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoder {
    std::unique_ptr<DecoderState> st = std::make_unique<DecoderState>();
    DecoderControl ctl;
    // One spare sample so that the output can start half-way into a word.
    std::array<int16_t, DECODER_OUTPUT_CAPACITY + 1> buffer{};
    int16_t* out = buffer.data();
    int16_t count = 0;

    explicit Decoder(int32_t caller_rate_hz = 16000) {
        decoder_init(*st);
        ctl.caller_rate_hz = caller_rate_hz;
    }
    int32_t call(const Bytes& payload) {
        return decode_packet(*st, ctl, payload.data(), static_cast<int32_t>(payload.size()), out, count);
    }
    int32_t call_again() { return decode_packet(*st, ctl, nullptr, 0, out, count); }
    std::vector<int16_t> pcm() const { return {out, out + count}; }
};

Bytes packet_of(std::mt19937& rng, int32_t rate_khz, int32_t frames, std::vector<uint8_t> redundant = {},
                int32_t vad_flag = 1, int32_t last_terminator = -1) {
    test::PacketDescription d;
    d.rate_khz = rate_khz;
    for (int32_t f = 0; f < frames; ++f) {
        d.frames.push_back(test::random_frame(rng, rate_khz, static_cast<int32_t>(rng() % 2), f == 0, vad_flag));
    }
    d.frames.back().terminator = last_terminator;
    d.redundant = std::move(redundant);
    return test::build_packet(d).bytes;
}

// ---- Initialisation and rate switching ----------------------------------------

TEST(DecoderInit, StartsAt24KhzWithTheResetFlagsSet) {
    Decoder dec;
    const DecoderState& st = *dec.st;
    EXPECT_EQ(decoder_state_size(), static_cast<int32_t>(sizeof(DecoderState)));
    EXPECT_EQ(st.internal_rate_khz, 24);
    EXPECT_EQ(st.frame_length, 480);
    EXPECT_EQ(st.subframe_length, 120);
    EXPECT_EQ(st.lpc_order, 16);
    EXPECT_EQ(st.first_after_reset, 1);
    EXPECT_EQ(st.last_inverse_gain_q16, 65536);
    EXPECT_EQ(st.prev_lag, 100);
    EXPECT_EQ(st.prev_gain_index, 1);
    EXPECT_EQ(st.highpass_a, DECODER_HIGHPASS_A_24KHZ_Q13.data());
    EXPECT_EQ(st.highpass_b, DECODER_HIGHPASS_B_Q13.data());
    EXPECT_EQ(st.nlsf_codebooks[1], &nlsf_codebook(16, SIGNAL_TYPE_UNVOICED));
    EXPECT_EQ(st.plc.lag_q8, 240);               // concealment reset
    EXPECT_EQ(st.cng.smooth_nlsf_q15[0], 1927);  // comfort-noise reset for order 16
}

// Fills every byte of a state with a pattern, so that a rate switch can be
// checked to change exactly the fields it lists.
void scribble(DecoderState& st, uint32_t seed) {
    std::mt19937 rng(seed);
    auto* bytes = reinterpret_cast<unsigned char*>(&st);
    for (size_t i = 0; i < sizeof(DecoderState); ++i) bytes[i] = static_cast<unsigned char>(rng());
}

TEST(DecoderSetRate, ResetsExactlyTheListedFields) {
    struct Case {
        int32_t from, to;
    } cases[] = {{16, 8}, {8, 24}, {24, 12}, {12, 16}, {16, 20}};
    for (const Case& c : cases) {
        auto st = std::make_unique<DecoderState>();
        scribble(*st, static_cast<uint32_t>(c.to));
        st->internal_rate_khz = c.from;
        auto expected = std::make_unique<DecoderState>();
        std::memcpy(static_cast<void*>(expected.get()), st.get(), sizeof(DecoderState));

        decoder_set_rate(*st, c.to);

        expected->internal_rate_khz = c.to;
        expected->frame_length = 20 * c.to;
        expected->subframe_length = 5 * c.to;
        expected->lpc_order = c.to == 8 ? 10 : 16;
        expected->nlsf_codebooks = {&nlsf_codebook(expected->lpc_order, 0), &nlsf_codebook(expected->lpc_order, 1)};
        for (size_t i = 0; i < 16; ++i) expected->lpc_state_q14[i] = 0;
        for (size_t i = 0; i < 480; ++i) expected->out_history[i] = 0;
        expected->prev_nlsf_q15 = {};
        expected->prev_lag = 100;
        expected->prev_gain_index = 1;
        expected->prev_signal_type = 0;
        expected->first_after_reset = 1;
        if (c.to != 20) {  // no high-pass of its own: the old coefficients stay
            expected->highpass_b = DECODER_HIGHPASS_B_Q13.data();
        }
        switch (c.to) {
            case 8: expected->highpass_a = DECODER_HIGHPASS_A_8KHZ_Q13.data(); break;
            case 12: expected->highpass_a = DECODER_HIGHPASS_A_12KHZ_Q13.data(); break;
            case 16: expected->highpass_a = DECODER_HIGHPASS_A_16KHZ_Q13.data(); break;
            case 24: expected->highpass_a = DECODER_HIGHPASS_A_24KHZ_Q13.data(); break;
            default: break;
        }
        EXPECT_EQ(std::memcmp(st.get(), expected.get(), sizeof(DecoderState)), 0) << c.from << " -> " << c.to;

        // Switching to the current rate changes nothing.
        std::memcpy(static_cast<void*>(expected.get()), st.get(), sizeof(DecoderState));
        decoder_set_rate(*st, c.to);
        EXPECT_EQ(std::memcmp(st.get(), expected.get(), sizeof(DecoderState)), 0) << c.to;
    }
}

TEST(DecoderStream, RateChangeInTheStreamReinitialisesThroughTheFirstFrame) {
    std::mt19937 rng(3);
    Decoder dec(16000);
    ASSERT_EQ(dec.call(packet_of(rng, 16, 1)), 0);
    EXPECT_EQ(dec.st->first_after_reset, 0);
    EXPECT_EQ(dec.st->resampler.init_marker, 0);  // 16 kHz at 16000 Hz: no conversion set up
    ASSERT_EQ(dec.call(packet_of(rng, 8, 1)), 0);
    EXPECT_EQ(dec.st->internal_rate_khz, 8);
    EXPECT_EQ(dec.st->lpc_order, 10);
    EXPECT_EQ(dec.count, 320);
    EXPECT_EQ(dec.st->first_after_reset, 0);
    EXPECT_EQ(dec.st->resampler.init_marker, RESAMPLER_INIT_MARKER);
}

// ---- One frame per call at the caller's rate ------------------------------------

TEST(DecoderStream, EveryCallDeliversOneFrameAtTheCallerRate) {
    struct Case {
        int32_t packet_khz, caller_hz;
    } cases[] = {{16, 16000}, {8, 48000}, {24, 8000}, {12, 44100}, {24, 24000}, {8, 12000}, {16, 32000}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<uint32_t>(c.caller_hz));
        Decoder dec(c.caller_hz);
        for (int32_t p = 0; p < 4; ++p) {
            EXPECT_EQ(dec.call(packet_of(rng, c.packet_khz, 1)), 0);
            EXPECT_EQ(dec.count, c.caller_hz / 50) << c.packet_khz << " kHz at " << c.caller_hz;
            EXPECT_EQ(dec.ctl.output_frame_samples, c.caller_hz / 50);
            EXPECT_EQ(dec.ctl.frames_pending, 0);
            EXPECT_EQ(dec.st->internal_rate_khz, c.packet_khz);
        }
    }
}

TEST(DecoderStream, CallerRatesOffTheHundredHzGridLoseNoSamples) {
    // 20 ms at 11025 Hz are 220.5 samples: the counts alternate so that the
    // stream delivers exactly its duration, rounded up, at every call.
    struct Case {
        int32_t packet_khz, caller_hz;
    } cases[] = {{8, 11025}, {12, 22050}, {16, 22050}, {24, 11025}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packet_khz) + " kHz at " + std::to_string(c.caller_hz));
        std::mt19937 rng(static_cast<uint32_t>(c.caller_hz + c.packet_khz));
        Decoder dec(c.caller_hz);
        int64_t total = 0;
        for (int32_t p = 1; p <= 50; ++p) {
            ASSERT_EQ(dec.call(packet_of(rng, c.packet_khz, 1)), 0);
            EXPECT_EQ(dec.ctl.output_frame_samples, c.caller_hz / 50);
            total += dec.count;
            ASSERT_EQ(total, (int64_t{p} * c.caller_hz + 49) / 50) << "packet " << p;
        }
    }
}

TEST(DecoderStream, SameRateOutputIsTheInternalFrameUnconverted) {
    std::mt19937 rng(4);
    const Bytes packet = packet_of(rng, 16, 1);
    Decoder dec(16000);
    ASSERT_EQ(dec.call(packet), 0);

    // The same frame through the frame decoder alone.
    auto st = std::make_unique<DecoderState>();
    decoder_init(*st);
    decoder_set_rate(*st, 16);  // what the packet's first frame does first
    std::array<int16_t, 480> frame{};
    int16_t samples = 0;
    int32_t used = 0;
    ASSERT_EQ(decode_one_frame(*st, packet.data(), static_cast<int32_t>(packet.size()), 0, frame.data(), samples, used),
              0);
    EXPECT_EQ(used, static_cast<int32_t>(packet.size()));
    ASSERT_EQ(samples, 320);
    EXPECT_EQ(dec.pcm(), std::vector<int16_t>(frame.begin(), frame.begin() + 320));
}

// ---- Multi-frame packets ----------------------------------------------------------

TEST(DecoderStream, MultiFramePacketTakesOneCallPerFrameAndIgnoresLaterPayloads) {
    std::mt19937 rng(5);
    const Bytes packet = packet_of(rng, 12, 3);
    std::vector<int16_t> with_null, with_garbage;
    for (const bool garbage : {false, true}) {
        Decoder dec(12000);
        std::vector<int16_t>& pcm = garbage ? with_garbage : with_null;
        ASSERT_EQ(dec.call(packet), 0);
        EXPECT_EQ(dec.ctl.frames_pending, 1);
        for (int32_t f = 1; f < 3; ++f) {
            pcm.insert(pcm.end(), dec.out, dec.out + dec.count);
            const Bytes junk(2000, 0xA5);
            ASSERT_EQ(garbage ? dec.call(junk) : dec.call_again(), 0);
            EXPECT_EQ(dec.count, 240);
            EXPECT_EQ(dec.ctl.frames_pending, f < 2 ? 1 : 0);
        }
        pcm.insert(pcm.end(), dec.out, dec.out + dec.count);
        EXPECT_EQ(dec.ctl.packet_frame_count, 3);
        EXPECT_EQ(dec.st->frames_decoded, 3);
    }
    EXPECT_EQ(with_null, with_garbage);
}

TEST(DecoderStream, EndlessContinuationStopsAfterFiveFrames) {
    std::mt19937 rng(6);
    test::PacketDescription d;
    d.rate_khz = 8;
    for (int32_t f = 0; f < 7; ++f) {
        d.frames.push_back(test::random_frame(rng, 8, f % 2, f == 0));
        d.frames.back().terminator = TERMINATOR_MORE;
    }
    Decoder dec(8000);
    ASSERT_EQ(dec.call(test::build_packet(d).bytes), 0);
    int32_t calls = 1;
    while (dec.ctl.frames_pending != 0 && calls < 20) {
        dec.call_again();
        ++calls;
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(dec.ctl.packet_frame_count, 5);
    // The next call starts a new packet.
    EXPECT_EQ(dec.call(packet_of(rng, 8, 1)), 0);
    EXPECT_EQ(dec.ctl.packet_frame_count, 1);
}

// ---- Damaged, empty and over-long payloads ------------------------------------------

TEST(DecoderStream, BadPayloadsGiveOneConcealedFrameAndKeepTheRate) {
    std::mt19937 rng(7);
    // A 24 kHz frame whose range-coded length leaves fill bits in its last
    // byte; one of them cleared.
    Bytes tail_broken;
    for (int32_t tries = 0; tries < 64 && tail_broken.empty(); ++tries) {
        test::PacketDescription d;
        d.rate_khz = 24;
        d.frames.push_back(test::random_frame(rng, 24, static_cast<int32_t>(rng() % 2), true, 1));
        const test::BuiltPacket built = test::build_packet(d);
        if (built.coded_bits.back() % 8 != 0) tail_broken = built.bytes;
    }
    ASSERT_FALSE(tail_broken.empty());
    tail_broken.back() = static_cast<uint8_t>(tail_broken.back() & 0xFE);  // a fill bit that is not one
    struct Case {
        const char* name;
        Bytes payload;
        int32_t status;
    } cases[] = {
        {"over-long", Bytes(1025, 0x55), DEC_ERR_PAYLOAD_SIZE},
        {"empty", Bytes{}, DEC_ERR_RANGE},
        {"tail check", tail_broken, DEC_ERR_RANGE},
    };
    for (const Case& c : cases) {
        Decoder dec(16000);
        ASSERT_EQ(dec.call(packet_of(rng, 16, 1)), 0);
        EXPECT_EQ(dec.call(c.payload), c.status) << c.name;
        EXPECT_EQ(dec.count, 320) << c.name;
        EXPECT_EQ(dec.ctl.frames_pending, 0) << c.name;
        EXPECT_EQ(dec.st->internal_rate_khz, 16) << c.name;
        EXPECT_EQ(dec.st->loss_count, 1) << c.name;
        EXPECT_EQ(dec.st->bytes_left, 0) << c.name;
        // The stream goes on normally.
        EXPECT_EQ(dec.call(packet_of(rng, 16, 1)), 0) << c.name;
        EXPECT_EQ(dec.st->loss_count, 0) << c.name;
    }
}

TEST(DecoderStream, DamagedFrameUsesTheWholePayload) {
    std::mt19937 rng(8);
    Bytes packet = packet_of(rng, 16, 1);
    packet.back() = 0;
    auto st = std::make_unique<DecoderState>();
    decoder_init(*st);
    std::array<int16_t, 480> frame{};
    int16_t samples = 0;
    int32_t used = 0;
    EXPECT_EQ(decode_one_frame(*st, packet.data(), static_cast<int32_t>(packet.size()), 0, frame.data(), samples, used),
              DEC_ERR_RANGE);
    EXPECT_EQ(used, static_cast<int32_t>(packet.size()));
    EXPECT_EQ(samples, 480);  // concealed at the rate before the frame
    EXPECT_EQ(st->internal_rate_khz, 24);
}

// A packet cut short inside its second frame: the first frame decodes, the
// second overruns the payload and is concealed, and the packet ends there.
TEST(DecoderStream, DamagedFollowUpFrameEndsThePacket) {
    std::mt19937 rng(9);
    Bytes packet = packet_of(rng, 16, 3);
    packet.resize(packet.size() / 3 + 2);
    Decoder dec(16000);
    EXPECT_EQ(dec.call(packet), 0);
    ASSERT_EQ(dec.ctl.frames_pending, 1);
    EXPECT_EQ(dec.call_again(), DEC_ERR_RANGE);
    EXPECT_EQ(dec.count, 320);
    EXPECT_EQ(dec.ctl.frames_pending, 0);
    EXPECT_EQ(dec.ctl.packet_frame_count, 1);
}

TEST(DecoderStream, CallerRateOutsideTheRangeLeavesTheControlRecordAlone) {
    for (const int32_t rate : {7999, 48001}) {
        std::mt19937 rng(10);
        Decoder dec(16000);
        ASSERT_EQ(dec.call(packet_of(rng, 16, 1)), 0);
        dec.ctl.caller_rate_hz = rate;
        const DecoderControl before = dec.ctl;
        EXPECT_EQ(dec.call(packet_of(rng, 8, 2)), DEC_ERR_CALLER_RATE) << rate;
        EXPECT_EQ(dec.count, 0);
        EXPECT_EQ(std::memcmp(&before, &dec.ctl, sizeof(DecoderControl)), 0) << rate;
        EXPECT_EQ(dec.st->internal_rate_khz, 8);  // the frame went into the state
        EXPECT_EQ(dec.st->frames_pending, 1);
        EXPECT_EQ(dec.st->prev_caller_rate_hz, 16000);
    }
}

TEST(DecoderStream, RateChangeDuringAnUnsupportedCallerRateStillResetsTheConverter) {
    std::mt19937 rng(12);
    Decoder dec(44100);
    ASSERT_EQ(dec.call(packet_of(rng, 8, 1)), 0);  // converter set up for 8 -> 44.1 kHz
    dec.ctl.caller_rate_hz = 48001;
    EXPECT_EQ(dec.call(packet_of(rng, 24, 1)), DEC_ERR_CALLER_RATE);  // the stream moves to 24 kHz
    ASSERT_EQ(dec.st->internal_rate_khz, 24);
    dec.ctl.caller_rate_hz = 44100;
    std::fill(dec.buffer.begin(), dec.buffer.end(), int16_t{0x5A5A});
    EXPECT_EQ(dec.call(packet_of(rng, 24, 1)), 0);
    EXPECT_EQ(dec.count, 882);
    // Converted with the 24 kHz ratio: nothing beyond the frame.
    for (size_t i = 882; i < dec.buffer.size(); ++i) ASSERT_EQ(dec.buffer[i], 0x5A5A) << i;
}

TEST(DecoderStream, ConverterFollowsTheCallerRateItLastConvertedTo) {
    std::mt19937 rng(13);
    Decoder dec(16000);
    ASSERT_EQ(dec.call(packet_of(rng, 24, 1)), 0);  // converter set up for 24 -> 16 kHz
    dec.ctl.caller_rate_hz = 8000;
    ASSERT_EQ(dec.call(packet_of(rng, 8, 1)), 0);  // 8 kHz at 8 kHz: no converter
    EXPECT_EQ(dec.count, 160);
    dec.ctl.caller_rate_hz = 0;
    EXPECT_EQ(dec.call(packet_of(rng, 24, 1)), DEC_ERR_CALLER_RATE);  // the stream moves back to 24 kHz
    dec.ctl.caller_rate_hz = 8000;
    std::fill(dec.buffer.begin(), dec.buffer.end(), int16_t{0x5A5A});
    EXPECT_EQ(dec.call(packet_of(rng, 24, 1)), 0);
    EXPECT_EQ(dec.count, 160);
    for (size_t i = 160; i < dec.buffer.size(); ++i) ASSERT_EQ(dec.buffer[i], 0x5A5A) << i;
}

// ---- Redundancy bookkeeping -------------------------------------------------------

TEST(DecoderStream, RedundancyOffsetFollowsActivePacketsWithCopies) {
    std::mt19937 rng(11);
    Decoder dec(16000);
    ASSERT_EQ(dec.call(packet_of(rng, 16, 1, {1, 2, 3}, 1, TERMINATOR_LAST_FEC2)), 0);
    EXPECT_EQ(dec.ctl.redundancy_offset, 2);
    ASSERT_EQ(dec.call(packet_of(rng, 16, 2, {9, 9}, 1, TERMINATOR_LAST_FEC1)), 0);
    ASSERT_EQ(dec.call_again(), 0);
    EXPECT_EQ(dec.ctl.redundancy_offset, 1);
    EXPECT_EQ(dec.st->bytes_left, 2);
    // Inactive packets do not count.
    for (int32_t p = 0; p < 15; ++p) ASSERT_EQ(dec.call(packet_of(rng, 16, 1, {}, 0)), 0);
    EXPECT_EQ(dec.ctl.redundancy_offset, 1);
    for (int32_t p = 1; p <= 11; ++p) {
        ASSERT_EQ(dec.call(packet_of(rng, 16, 1)), 0);
        EXPECT_EQ(dec.ctl.redundancy_offset, p <= 10 ? 1 : 0) << "packet " << p;
    }
}

// ---- Determinism ----------------------------------------------------------------

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A fixed stream of generated packets (every rate, multi-frame packets, losses,
// damaged and empty payloads, rate changes at the caller) decoded at several
// caller rates. output_offset 1 starts the caller's output half-way into a
// 32-bit word.
uint64_t checksum_of_fixed_stream(int32_t output_offset) {
    std::mt19937 rng(20240611);
    Decoder dec(16000);
    dec.out = dec.buffer.data() + output_offset;
    uint64_t h = 14695981039346656037ull;
    const int32_t caller_rates[] = {16000, 48000, 8000, 44100, 12000, 24000};
    const int32_t packet_rates[] = {16, 8, 12, 24};
    for (int32_t p = 0; p < 160; ++p) {
        dec.ctl.caller_rate_hz = caller_rates[(p / 20) % 6];
        const int32_t rate = packet_rates[(p / 7) % 4];
        Bytes payload = packet_of(rng, rate, 1 + static_cast<int32_t>(rng() % 3));
        const uint32_t fate = rng() % 16;
        if (fate == 0) payload.assign(1100, 0);              // over-long: concealed
        if (fate == 1) payload.clear();                      // empty: concealed
        if (fate == 2) payload[payload.size() / 2] ^= 0x5A;  // damaged somewhere inside
        int32_t status = dec.call(payload);
        h = fnv1a(h, &status, sizeof status);
        h = fnv1a(h, dec.out, static_cast<size_t>(dec.count) * sizeof(int16_t));
        while (dec.ctl.frames_pending != 0) {
            status = dec.call_again();
            h = fnv1a(h, &status, sizeof status);
            h = fnv1a(h, dec.out, static_cast<size_t>(dec.count) * sizeof(int16_t));
        }
    }
    return h;
}

TEST(DecoderDeterminism, FixedStreamDecodesToTheGoldenChecksum) {
    // Golden value: computed once from this decoder and kept so that any change
    // of the decoded PCM shows up. Update it only on purpose, with a commit
    // that says why the output changed.
    constexpr uint64_t GOLDEN = 0x643791ab051f2506ull;
    const uint64_t first = checksum_of_fixed_stream(0);
    EXPECT_EQ(first, checksum_of_fixed_stream(0));
    EXPECT_EQ(first, checksum_of_fixed_stream(1)) << "output depends on where the caller's buffer starts";
    EXPECT_EQ(first, GOLDEN) << std::hex << "0x" << first;
}

// ---- Robustness -----------------------------------------------------------------

TEST(DecoderRobustness, RandomBytesAtRandomCallerRatesAlwaysGiveOneFrame) {
    constexpr uint32_t SEED = 424242;
    std::mt19937 rng(SEED);
    Decoder dec(16000);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t caller = trial % 5 == 0
                                   ? 8000 + static_cast<int32_t>(rng() % 40001)
                                   : std::array<int32_t, 7>{8000, 12000, 16000, 24000, 32000, 44100, 48000}[rng() % 7];
        dec.ctl.caller_rate_hz = caller;
        Bytes payload(rng() % 1101);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
        if (trial % 4 == 0 || trial % 4 == 1) {
            // Good packets at a rate that changes from packet to packet; every
            // other one damaged by bit flips or truncation.
            payload =
                packet_of(rng, std::array<int32_t, 4>{8, 12, 16, 24}[rng() % 4], 1 + static_cast<int32_t>(rng() % 5));
            if (trial % 4 == 1 && !payload.empty()) {
                if (rng() % 2 == 0) {
                    for (int32_t k = 0; k < 3; ++k)
                        payload[rng() % payload.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                } else {
                    payload.resize(rng() % payload.size());
                }
            }
        }
        // Nothing beyond the frame may be written.
        std::fill(dec.buffer.begin(), dec.buffer.end(), int16_t{0x5A5A});
        dec.call(payload);
        // 20 ms at the caller's rate; at rates off the 100 Hz grid the share
        // is fractional and the count is one of its two neighbours.
        const auto count_ok = [&] {
            return caller % 100 == 0 ? dec.count == caller / 50
                                     : dec.count == caller / 50 || dec.count == caller / 50 + 1;
        };
        ASSERT_TRUE(count_ok()) << dec.count << " at " << caller << ", seed " << SEED << " trial " << trial;
        // The internal frame (up to 480 samples) may be staged in the output
        // before conversion; nothing lies beyond it or the delivered frame.
        const int32_t limit = std::max<int32_t>(dec.count, 480);
        for (size_t i = static_cast<size_t>(limit); i < dec.buffer.size(); ++i) {
            ASSERT_EQ(dec.buffer[i], 0x5A5A) << "seed " << SEED << " trial " << trial << " index " << i;
        }
        int32_t calls = 1;
        while (dec.ctl.frames_pending != 0) {
            dec.call_again();
            ASSERT_TRUE(count_ok()) << dec.count << " at " << caller << ", seed " << SEED << " trial " << trial;
            ASSERT_LE(++calls, 5) << "seed " << SEED << " trial " << trial;
        }
    }
}

}  // namespace
}  // namespace brindle
