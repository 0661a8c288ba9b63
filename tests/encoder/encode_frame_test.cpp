// Frame encoder: DTX counters, packet assembly against an independent packet
// builder (single and multi-frame packets, terminators, appended redundant
// copies, payload space, range coder errors), the channel-buffer model and
// the redundant coding through the packet API.
#include "codec/encoder/encode_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_config.h"
#include "codec/encoder/encoder_control.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/entropy/frame_syntax.h"
#include "support/packet_builder.h"
#include "support/speech_like_signal.h"

namespace brindle {
namespace {

using Bytes = std::vector<uint8_t>;

// Calls update_voice_activity directly with a fixed activity value, so no audio or packet coding
// is involved and the counters depend on the sequence of calls alone.
TEST(EncodeFrame, DtxStartsAfterFiveSilentFramesAndResendsEveryTwentyOne) {
    auto state = std::make_unique<EncoderState>();
    state->history.activity_q8 = 26;  // exactly the threshold counts as voice
    update_voice_activity(state->history.activity_q8, state->dtx);
    EXPECT_EQ(state->dtx.voice_active, 1);
    EXPECT_EQ(state->dtx.silent_frames, 0);

    std::vector<int32_t> in_dtx;
    // One step below the threshold, so each call counts as a silent frame. The 48 calls reach past
    // the second resend, at frame 47.
    state->history.activity_q8 = 25;
    for (int32_t k = 0; k < 48; ++k) {
        update_voice_activity(state->history.activity_q8, state->dtx);
        EXPECT_EQ(state->dtx.voice_active, 0);
        in_dtx.push_back(state->dtx.in_dtx);
    }
    // Frames 1..5 are sent, 6..25 suppressed, the 26th sent (the counter
    // restarts at 5), then 20 suppressed again, and so on.
    for (int32_t k = 0; k < 48; ++k) {
        const int32_t frame = k + 1;
        // The first condition covers the opening run. Frames 6 to 25 give remainders of -20 to -1,
        // which are not zero, so they count as suppressed; 26 and 47 give zero and count as sent.
        const bool sent = frame <= 5 || (frame - 26) % 21 == 0;
        EXPECT_EQ(in_dtx[static_cast<std::size_t>(k)], sent ? 0 : 1) << "silent frame " << frame;
    }
    // A single active frame ends the suppression at once and clears the counter, so a later pause
    // has to go through the opening run again.
    state->history.activity_q8 = 200;
    update_voice_activity(state->history.activity_q8, state->dtx);
    EXPECT_EQ(state->dtx.in_dtx, 0);
    EXPECT_EQ(state->dtx.silent_frames, 0);
    EXPECT_EQ(state->dtx.voice_active, 1);
}

// A configured 16 kHz state (12 kHz internal) and frames described by hand.
struct Assembly {
    std::unique_ptr<EncoderState> st = std::make_unique<EncoderState>();
    std::array<uint8_t, 2048> out{};
    // The fixed seed makes a failing frame reproducible, while successive calls to random_frame
    // still draw different frames from the one generator.
    std::mt19937 rng{7};

    // The two rate settings are written between encoder_init and configure_encoder, since
    // configuration works from them. For the default 12 kHz the bit rate is 12500, the figure the
    // channel-buffer tests calculate with.
    explicit Assembly(int32_t packet_ms = 20, int32_t rate_khz = 12) {
        EncoderControl control;
        encoder_init(*st, control);
        st->settings.caller_rate_hz = rate_khz * 1000;
        st->settings.internal_rate_cap_khz = rate_khz;
        const int32_t bit_rate = rate_khz == 8 ? 8000 : (rate_khz == 12 ? 12500 : (rate_khz == 16 ? 20000 : 30000));
        EXPECT_EQ(configure_encoder(*st, packet_ms, bit_rate, 0, 0, 0), 0);
        // The tests describe their packets with a rate of 12 kHz, so a different internal rate
        // would invalidate their comparisons. ASSERT macros cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_EQ(st->config.internal_rate_khz, rate_khz);
    }

    // Draws indices and pulses without running any analysis. The lag, contour and scale indices
    // are filled in for voiced frames and keep their defaults otherwise. The VAD flag is drawn
    // independently of the signal type, so the two can disagree.
    test::PacketFrame random_frame() {
        test::PacketFrame f;
        f.indices.signal_type = static_cast<int32_t>(rng() % 2);
        f.indices.quant_offset_type = static_cast<int32_t>(rng() % 2);
        f.indices.gain_indices = {30 + static_cast<int32_t>(rng() % 8), 4, 5, 3};
        f.indices.seed = static_cast<int32_t>(rng() % 4);
        if (f.indices.signal_type == SIGNAL_TYPE_VOICED) {
            f.indices.lag_index = 40;
            f.indices.contour_index = 1;
            f.indices.ltp_scale_index = 1;
        }
        f.pulses.resize(static_cast<std::size_t>(st->config.frame_length));
        // The conversion to a signed type comes before the subtraction, so a draw of 0 gives -2
        // instead of wrapping in unsigned arithmetic. The pulses lie in -2 to 2.
        for (int8_t& p : f.pulses) p = static_cast<int8_t>(static_cast<int32_t>(rng() % 5) - 2);
        f.vad_flag = static_cast<int32_t>(rng() % 2);
        return f;
    }

    // Codes one described frame as encode_frame does after quantization.
    int32_t code(const test::PacketFrame& f, int16_t& n_bytes, const Bytes& redundant = {}, int32_t usage = 0) {
        // n_bytes carries the available space in and the packet size out, so callers must set it
        // again before each call. Pulses and the VAD flag travel through the state, because
        // finish_frame takes neither as an argument. With no redundant bytes given, the copy has
        // length 0.
        EncoderFrameControl control;
        control.indices = f.indices;
        // The values differ so that a test can tell which one is kept: the last, 80, is expected
        // as prev_lag afterwards.
        control.pitch_lags = {77, 78, 79, 80};
        std::copy(f.pulses.begin(), f.pulses.end(), st->packet.pulses.begin());
        st->dtx.voice_active = f.vad_flag;
        RedundantCopy copy;
        std::copy(redundant.begin(), redundant.end(), copy.packet.payload.begin());
        copy.packet.n_bytes = static_cast<int32_t>(redundant.size());
        copy.packet.usage = usage;
        return finish_frame(*st, control, copy, out.data(), n_bytes);
    }
    // Reads the shared output buffer, so a packet has to be taken before a later call writes over
    // it.
    Bytes packet(int16_t n) const { return Bytes(out.begin(), out.begin() + n); }
};

TEST(EncodeFrame, PacketsOfOneToFiveFramesMatchThePacketBuilder) {
    for (int32_t frames = 1; frames <= 5; ++frames) {
        SCOPED_TRACE(frames);
        Assembly a(20 * frames);
        // The second packet runs on the state the first one left behind, so a counter or coder
        // state that was not restarted between packets would show up as differing bytes.
        for (int32_t packet = 0; packet < 2; ++packet) {
            test::PacketDescription description;
            description.rate_khz = 12;
            for (int32_t f = 0; f < frames; ++f) {
                description.frames.push_back(a.random_frame());
                int16_t n_bytes = 1024;
                ASSERT_EQ(a.code(description.frames.back(), n_bytes), 0);
                if (f + 1 < frames) {
                    // Bytes come out with the last frame of a packet; until then the size is 0 and
                    // the frame counter grows. After the last frame the counter is back at 0,
                    // ready for the next packet.
                    EXPECT_EQ(n_bytes, 0);
                    EXPECT_EQ(a.st->packet.frames_in_packet, f + 1);
                } else {
                    EXPECT_EQ(a.st->packet.frames_in_packet, 0);
                    EXPECT_EQ(a.packet(n_bytes), test::build_packet(description).bytes) << "packet " << packet;
                }
            }
        }
        EXPECT_EQ(a.st->history.prev_lag, 80);
        EXPECT_EQ(a.st->history.after_reset, 0);
    }
}

// Stores a copy with packet k, then codes packet k + 1 three times from the same saved state with
// less and less space. The space decides first whether the copy fits and then whether the packet
// itself does.
TEST(EncodeFrame, MarkedRedundantCopyIsAppendedWhenItFits) {
    Assembly a;
    const Bytes copy_k = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
    // Packet k stores its copy, marked for sending with the next packet.
    const test::PacketFrame frame_k = a.random_frame();
    int16_t n_bytes = 250;
    ASSERT_EQ(a.code(frame_k, n_bytes, copy_k, 1), 0);
    test::PacketDescription plain;
    plain.rate_khz = 12;
    plain.frames = {frame_k};
    EXPECT_EQ(a.packet(n_bytes), test::build_packet(plain).bytes);  // nothing to append yet
    // The copy went into slot 0 and the index moved on to slot 1, which is where the next packet's
    // copy would go.
    EXPECT_EQ(a.st->packet.redundancy_oldest, 1);
    EXPECT_EQ(a.st->packet.redundancy_buffer[0].n_bytes, 7);
    EXPECT_EQ(a.st->packet.redundancy_buffer[0].usage, 1);

    // Packet k + 1: terminator 2 and packet k's copy behind the coded bytes.
    const test::PacketFrame frame_k1 = a.random_frame();
    test::PacketDescription with_copy;
    with_copy.rate_khz = 12;
    with_copy.frames = {frame_k1};
    with_copy.redundant = copy_k;
    const Bytes expected = test::build_packet(with_copy).bytes;
    // The whole state is saved before packet k + 1, because coding it changes the stored copies
    // and counters. Each of the later attempts restores it first.
    auto trial = std::make_unique<EncoderState>(*a.st);
    n_bytes = 250;
    ASSERT_EQ(a.code(frame_k1, n_bytes, {}, 0), 0);
    EXPECT_EQ(a.packet(n_bytes), expected);

    // With room for the packet but not the copy: the same coded bytes,
    // still with terminator 2, and no copy.
    *a.st = *trial;
    // One byte short of packet plus copy. If the coded part were 40 bytes, the expected packet
    // would be 47 and the space 46: enough for the 40, not for the seven behind them.
    n_bytes = static_cast<int16_t>(expected.size() - 1);
    ASSERT_EQ(a.code(frame_k1, n_bytes, {}, 0), 0);
    EXPECT_EQ(a.packet(n_bytes), Bytes(expected.begin(), expected.end() - 7));

    // Room below the coded bytes: the packet is lost and nothing advances.
    *a.st = *trial;
    // The copy takes 7 bytes, so subtracting 8 leaves one byte less than the coded part needs. In
    // the same example that is 39 bytes for 40.
    n_bytes = static_cast<int16_t>(expected.size() - 8);
    EXPECT_EQ(a.code(frame_k1, n_bytes, {0x55}, 1), ENC_ERR_PAYLOAD_SPACE);
    EXPECT_EQ(n_bytes, 0);
    EXPECT_EQ(a.st->packet.frames_in_packet, 0);
    // The failed call brought a one-byte copy of its own. Slot 1 staying empty and the index
    // staying at 1 show that it was not stored.
    EXPECT_EQ(a.st->packet.redundancy_oldest, 1);
    EXPECT_EQ(a.st->packet.redundancy_buffer[1].n_bytes, 0);
    EXPECT_EQ(a.st->packet.bytes_in_packet, 0);
}

TEST(EncodeFrame, CopyMarkedForThePacketAfterNextWinsWithTerminator3) {
    Assembly a;
    // Two copies compete here, filled in by hand with different lengths. Slot 0 has waited for the
    // packet after next and must be chosen over slot 1, which is meant for the next packet.
    a.st->packet.redundancy_buffer[0].usage = REDUNDANCY_SECOND_NEXT;
    a.st->packet.redundancy_buffer[0].n_bytes = 2;
    a.st->packet.redundancy_buffer[0].payload[0] = 0x11;
    a.st->packet.redundancy_buffer[0].payload[1] = 0x22;
    a.st->packet.redundancy_buffer[1].usage = REDUNDANCY_NEXT_PACKET;
    a.st->packet.redundancy_buffer[1].n_bytes = 3;
    // Starts at a value that is no slot number, so the check below fails if choose_terminator
    // leaves the entry unset.
    int32_t entry = -1;
    EXPECT_EQ(choose_terminator(a.st->packet, entry), TERMINATOR_LAST_FEC2);
    EXPECT_EQ(entry, 0);

    const test::PacketFrame frame = a.random_frame();
    test::PacketDescription description;
    description.rate_khz = 12;
    description.frames = {frame};
    description.frames[0].terminator = TERMINATOR_LAST_FEC2;
    description.redundant = {0x11, 0x22};
    int16_t n_bytes = 250;
    ASSERT_EQ(a.code(frame, n_bytes), 0);
    EXPECT_EQ(a.packet(n_bytes), test::build_packet(description).bytes);

    a.st->packet.redundancy_buffer = {};
    EXPECT_EQ(choose_terminator(a.st->packet, entry), TERMINATOR_LAST);
}

// A 40 ms packet holds two frames, so the error strikes with one frame already coded, and that
// frame has to be dropped along with the failing one.
TEST(EncodeFrame, RangeCoderOverflowAbandonsThePacketWithAnInternalError) {
    Assembly a(40);
    int16_t n_bytes = 250;
    ASSERT_EQ(a.code(a.random_frame(), n_bytes), 0);
    ASSERT_EQ(a.st->packet.frames_in_packet, 1);
    a.st->packet.range_enc.limit = a.st->packet.range_enc.position;  // no room for another byte
    // The payload space is ample, so the expected error can come from the range coder's limit and
    // not from the space check.
    n_bytes = 250;
    EXPECT_EQ(a.code(a.random_frame(), n_bytes), ENC_ERR_INTERNAL);
    EXPECT_EQ(n_bytes, 0);
    EXPECT_EQ(a.st->packet.frames_in_packet, 0);
    // The next frames start a new packet of their own.
    test::PacketDescription description;
    description.rate_khz = 12;
    for (int32_t f = 0; f < 2; ++f) {
        description.frames.push_back(a.random_frame());
        n_bytes = 250;
        ASSERT_EQ(a.code(description.frames.back(), n_bytes), 0);
    }
    // The expected packet is built from the two new frames alone, so any remainder of the
    // abandoned packet would make the bytes differ.
    EXPECT_EQ(a.packet(n_bytes), test::build_packet(description).bytes);
}

TEST(EncodeFrame, ChannelBufferFollowsBytesAgainstTheTargetRate) {
    Assembly a;  // 12500 bit/s: 20 ms are 31.25 bytes
    a.st->rate_control.channel_buffer_ms = 50;
    int16_t n_bytes = 250;
    ASSERT_EQ(a.code(a.random_frame(), n_bytes), 0);
    ASSERT_GT(n_bytes, 0);
    // The buffer gains the sending time of the packet at the target rate and loses the 20 ms of
    // the frame. A 40-byte packet takes 25.6 ms, counted as 25 whole milliseconds, so 50 would
    // become 55.
    EXPECT_EQ(a.st->rate_control.channel_buffer_ms, std::clamp(50 + n_bytes * 8000 / 12500 - 20, -1000, 100));
    EXPECT_EQ(a.st->packet.bytes_in_packet, n_bytes);
    // A frame of zero pulses is far below the rate: the buffer drains into
    // its credit, at most 1000 ms.
    test::PacketFrame quiet = a.random_frame();
    std::fill(quiet.pulses.begin(), quiet.pulses.end(), 0);
    // A frame drains at most 20 ms, so falling from at most 100 to -1000 takes 55 frames or more.
    // The 300 leave plenty for frames that still cost some bytes.
    for (int32_t k = 0; k < 300; ++k) {
        n_bytes = 250;
        ASSERT_EQ(a.code(quiet, n_bytes), 0);
    }
    EXPECT_EQ(a.st->rate_control.channel_buffer_ms, -1000);
    // Large pulses run ahead of the rate: the buffer fills up to 100.
    test::PacketFrame loud = a.random_frame();
    // Climbing from -1000 to 100 within ten frames needs 110 ms net per frame on average, or 130
    // ms of sending time. At 12500 bit/s that is just over 203 bytes a frame, hence the larger
    // space below.
    for (int8_t& p : loud.pulses) p = 12;
    for (int32_t k = 0; k < 10; ++k) {
        n_bytes = 1024;
        ASSERT_EQ(a.code(loud, n_bytes), 0);
    }
    EXPECT_EQ(a.st->rate_control.channel_buffer_ms, 100);
}

TEST(EncodeFrame, ChannelBufferCarriesThePartsOfAMillisecond) {
    // At 12500 bit/s a byte is 0.64 ms: over several frames the buffer counts
    // the exact total, not the sum of truncated per-frame values.
    Assembly a;
    const test::PacketFrame frame = a.random_frame();
    int32_t total_bytes = 0;
    for (int32_t k = 1; k <= 5; ++k) {
        int16_t n_bytes = 250;
        ASSERT_EQ(a.code(frame, n_bytes), 0);
        total_bytes += n_bytes;
        // Suppose each frame took 41 bytes, or 26.24 ms. Truncating per frame would count 5 * 26 =
        // 130 ms after five frames, while the running total gives 131.
        EXPECT_EQ(a.st->rate_control.channel_buffer_ms, std::clamp(total_bytes * 8000 / 12500 - 20 * k, -1000, 100))
            << k;
        // The remainder is kept in units of 1/12500 ms. With the same 41-byte frames it is 3000
        // after the first and 2500 after the fifth, where it has passed 12500 once.
        EXPECT_EQ(a.st->rate_control.channel_buffer_rest, total_bytes * 8000 % 12500) << k;
    }
}

TEST(EncodeFrame, AnalysisBufferMovesOnAndSpeechTimeCountsActiveFrames) {
    Assembly a;
    // Each sample holds its own index, so a value read after the move tells where it came from.
    for (std::size_t i = 0; i < a.st->frames.analysis_buffer.size(); ++i)
        a.st->frames.analysis_buffer[i] = static_cast<int16_t>(i);
    a.st->history.activity_q8 = 180;
    int16_t n_bytes = 250;
    ASSERT_EQ(a.code(a.random_frame(), n_bytes), 0);
    // 12 kHz: the last 240 + 60 samples of the 540 move to the start.
    EXPECT_EQ(a.st->frames.analysis_buffer[0], 240);
    EXPECT_EQ(a.st->frames.analysis_buffer[299], 539);
    EXPECT_EQ(a.st->conditioning.band_detector.speech_time_ms, 20);
    // Speech time counts from an activity of 180 upwards, a far higher bar than the 26 that counts
    // as voice for DTX. At 179 the total must stay at 20.
    a.st->history.activity_q8 = 179;
    n_bytes = 250;
    ASSERT_EQ(a.code(a.random_frame(), n_bytes), 0);
    EXPECT_EQ(a.st->conditioning.band_detector.speech_time_ms, 20);
    a.st->history.activity_q8 = 255;
    // Only 7 below the largest int32_t, so adding 20 ms would overflow; the total has to stop at
    // the maximum instead.
    a.st->conditioning.band_detector.speech_time_ms = 2147483640;
    n_bytes = 250;
    ASSERT_EQ(a.code(a.random_frame(), n_bytes), 0);
    EXPECT_EQ(a.st->conditioning.band_detector.speech_time_ms, 2147483647);
}

// Splits a packet into its range-coded frame and the bytes behind it.
struct SplitPacket {
    FrameIndices indices;
    std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
    FrameEnd end;
    int32_t coded_bytes = 0;
};

// Decodes one frame with a fresh context, so data must point at the start of a packet. The decoder
// reports how many bytes lie behind the coded frame, and subtracting them from n gives the offset
// at which an appended copy begins.
SplitPacket split(const uint8_t* data, int32_t n) {
    SplitPacket s;
    RangeCoderState rc;
    range_decoder_start(rc, data, n);
    FrameDecodeContext ctx;
    EXPECT_EQ(decode_frame_indices(rc, ctx, s.indices, s.pulses.data(), s.end), 0);
    s.coded_bytes = n - s.end.bytes_left;
    return s;
}

// Speech with redundancy on; returns the packets.
std::vector<Bytes> encode_with_redundancy(int32_t complexity, int32_t bit_rate, int32_t frames) {
    test::SpeechLikeParams p;
    p.length = 320 * frames;
    p.pitch_period = 90;
    const std::vector<int16_t> pcm = test::speech_like_signal(p);
    auto state = std::make_unique<EncoderState>();
    EncoderControl control;
    encoder_init(*state, control);
    // The fields are assigned after encoder_init, which also receives control, so nothing it
    // writes there can replace them.
    control.caller_rate_hz = 16000;
    control.internal_rate_cap_hz = 16000;
    control.packet_samples = 320;
    control.target_bit_rate = bit_rate;
    control.complexity = complexity;
    control.redundancy_switch = 1;
    control.expected_loss_percent = 10;
    std::vector<Bytes> packets;
    std::array<uint8_t, 1024> out{};
    for (int32_t k = 0; k < frames; ++k) {
        int16_t n_bytes = 1024;
        EXPECT_EQ(encode_packet(*state, control, pcm.data() + 320 * k, 320, out.data(), n_bytes), 0);
        // Confirms that the encoder really turned redundancy on for this rate and loss; otherwise
        // the packets would carry no copies for the caller to examine.
        EXPECT_EQ(state->config.redundancy_enabled, 1);
        packets.emplace_back(out.begin(), out.begin() + n_bytes);
    }
    return packets;
}

TEST(EncodeFrame, RedundantCopyOfAPacketRidesOnTheNextOne) {
    struct Case {
        int32_t complexity, bit_rate;
        bool excitation;
    };
    // Excitation needs complexity above 0 and more than 17500 bit/s at 16 kHz.
    const Case cases[] = {{0, 20000, false}, {1, 17500, false}, {1, 20000, true}, {2, 24000, true}};
    // The first case fails the complexity condition and the second sits exactly on the bit-rate
    // limit, which does not yet count. Both must yield copies with parameters but no pulses.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "complexity " << c.complexity << " at " << c.bit_rate);
        const std::vector<Bytes> packets = encode_with_redundancy(c.complexity, c.bit_rate, 25);
        int32_t carried = 0;
        // Packet 0 has no predecessor whose copy it could carry, so the comparison starts at 1.
        for (std::size_t k = 1; k < packets.size(); ++k) {
            const SplitPacket main = split(packets[k].data(), static_cast<int32_t>(packets[k].size()));
            // A packet without a copy must end with the plain terminator and have nothing behind
            // its coded frame.
            if (main.end.terminator != TERMINATOR_LAST_FEC1) {
                EXPECT_EQ(main.end.terminator, TERMINATOR_LAST);
                EXPECT_EQ(main.end.bytes_left, 0);
                continue;
            }
            ++carried;
            ASSERT_GT(main.end.bytes_left, 0);
            // The copy is a whole packet of its own coding packet k - 1's frame.
            const SplitPacket copy = split(packets[k].data() + main.coded_bytes, main.end.bytes_left);
            const SplitPacket previous = split(packets[k - 1].data(), static_cast<int32_t>(packets[k - 1].size()));
            EXPECT_EQ(copy.end.terminator, TERMINATOR_LAST);
            EXPECT_EQ(copy.end.bytes_left, 0);
            // Signal type, spectral indices and lag come from the shared analysis, so they must be
            // equal even where the copy has its own gains and pulses.
            EXPECT_EQ(copy.indices.signal_type, previous.indices.signal_type);
            EXPECT_EQ(copy.indices.nlsf_indices, previous.indices.nlsf_indices);
            EXPECT_EQ(copy.indices.lag_index, previous.indices.lag_index);
            const bool any_pulse =
                std::any_of(copy.pulses.begin(), copy.pulses.begin() + 240, [](int32_t v) { return v != 0; });
            if (c.excitation) {
                // First gain raised by 8 - loss / 2 = 3 steps.
                EXPECT_EQ(copy.indices.gain_indices[0], std::min(previous.indices.gain_indices[0] + 3, 63));
                EXPECT_TRUE(any_pulse);
            } else {
                // Without excitation the gains are carried over as they are, and a voiced copy
                // must use scale index 0.
                EXPECT_EQ(copy.indices.gain_indices, previous.indices.gain_indices);
                EXPECT_FALSE(any_pulse);
                if (copy.indices.signal_type == SIGNAL_TYPE_VOICED) {
                    EXPECT_EQ(copy.indices.ltp_scale_index, 0);
                }
            }
        }
        // Guards against a run in which no packet carries a copy, since the checks above would
        // then be skipped and pass without testing anything.
        EXPECT_GT(carried, 10);  // the speech is active in most frames
    }
}

TEST(EncodeFrame, RedundantCodingLeavesTheMainCodingUntouched) {
    // Parameters-only redundancy must not change the main packet bytes.
    test::SpeechLikeParams p;
    p.length = 320 * 12;
    const std::vector<int16_t> pcm = test::speech_like_signal(p);
    std::vector<Bytes> main_only;
    std::vector<Bytes> with_copy;
    // Both passes code the same samples from a fresh state, so the redundancy switch is the one
    // setting that differs between them.
    for (int32_t fec : {0, 1}) {
        auto state = std::make_unique<EncoderState>();
        EncoderControl control;
        encoder_init(*state, control);
        control.caller_rate_hz = 16000;
        control.internal_rate_cap_hz = 16000;
        control.packet_samples = 320;
        control.target_bit_rate = 20000;
        control.redundancy_switch = fec;
        control.expected_loss_percent = 1;  // redundancy coded but never marked for sending
        std::array<uint8_t, 1024> out{};
        for (int32_t k = 0; k < 12; ++k) {
            int16_t n_bytes = 1024;
            ASSERT_EQ(encode_packet(*state, control, pcm.data() + 320 * k, 320, out.data(), n_bytes), 0);
            (fec != 0 ? with_copy : main_only).emplace_back(out.begin(), out.begin() + n_bytes);
        }
    }
    // Whole packets are compared, sizes included, so a changed terminator or an appended byte
    // would fail as surely as a change in the coded parameters.
    EXPECT_EQ(main_only, with_copy);
}

}  // namespace
}  // namespace brindle
