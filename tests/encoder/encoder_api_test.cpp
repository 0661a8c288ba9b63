// The encoder's packet API: rate and length checks, input collection in
// 10 ms blocks, packet sizes, payload space, DTX, seed cycling, real speech
// at every API rate decoded by the decoder (with the encoder's reconstruction
// equal to the decoder's synthesis), and a randomized run over settings.
#include "codec/encoder/encoder_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_state.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/pulse_coding.h"
#include "support/corpus.h"
#include "support/speech_like_signal.h"

namespace brindle {
namespace {

using Bytes = std::vector<uint8_t>;

// Settings the shared codec writes for an opening rate.
EncoderControl library_settings(int32_t api_hz, int32_t cap_khz) {
    EncoderControl c;
    c.caller_rate_hz = api_hz;
    c.internal_rate_cap_hz = cap_khz * 1000;
    // A fiftieth of a second is one 20 ms frame: 320 samples at 16000 Hz, 882 at 44100 Hz.
    c.packet_samples = api_hz / 50;
    // The bit-rate check in encode_and_decode repeats these two targets, so both places must
    // change together.
    c.target_bit_rate = api_hz == 8000 ? 8000 : 12500;
    c.complexity = api_hz == 8000 ? 1 : 0;
    return c;
}

// The cap is in kHz: 8 for 8000 Hz, 16 for 12000 and 16000 Hz, and 24 from 24000 Hz up, which
// includes 44100 Hz.
int32_t cap_for(int32_t api_hz) { return api_hz >= 24000 ? 24 : (api_hz == 8000 ? 8 : 16); }

// Holds the state, settings and output buffer of one stream, so that several encoders can run side
// by side in a test. The buffer is reused by each call; a packet has to be copied out with
// packet() before the next one.
struct Encoder {
    std::unique_ptr<EncoderState> st = std::make_unique<EncoderState>();
    EncoderControl ctl;
    std::array<uint8_t, 2048> out{};
    int16_t n_bytes = 0;

    // encoder_init fills a control of its own with the values it reports, which are zeros on a
    // fresh state. They go to a throwaway object, so the settings under test reach encode_packet
    // unchanged.
    explicit Encoder(const EncoderControl& settings) {
        EncoderControl reported;
        encoder_init(*st, reported);
        ctl = settings;
    }
    // n_bytes carries the room in and the packet size out, so it is set again before each call.
    // Without that, the 0 left by an unfinished packet would be the room offered to the next call.
    int32_t call(const int16_t* pcm, int32_t n, int16_t room = 250) {
        n_bytes = room;
        return encode_packet(*st, ctl, pcm, static_cast<int16_t>(n), out.data(), n_bytes);
    }
    // Copies just the bytes the last call reported; the vector is empty while a packet is still
    // being collected.
    Bytes packet() const { return Bytes(out.begin(), out.begin() + n_bytes); }
};

// The receiving side of a stream. Its control persists between calls because decode_packet reports
// there whether the packet holds further frames.
struct Decoder {
    std::unique_ptr<DecoderState> st = std::make_unique<DecoderState>();
    DecoderControl ctl;
    std::array<int16_t, DECODER_OUTPUT_CAPACITY> pcm{};
    int16_t count = 0;
    explicit Decoder(int32_t api_hz) {
        decoder_init(*st);
        ctl.caller_rate_hz = api_hz;
    }
    int32_t call(const Bytes& payload) {
        return decode_packet(*st, ctl, payload.data(), static_cast<int32_t>(payload.size()), pcm.data(), count);
    }
    // A null payload of length 0 asks for the next frame of the packet passed to the last call().
    // The tests use it while frames_pending is 1.
    int32_t follow_up() { return decode_packet(*st, ctl, nullptr, 0, pcm.data(), count); }
};

// The pitch parameter stays at 97 whichever API rate the samples are later passed off as, so one
// signal shape serves all rates.
std::vector<int16_t> speech(int32_t samples, uint32_t seed = 3) {
    test::SpeechLikeParams p;
    p.length = samples;
    p.pitch_period = 97;
    p.seed = seed;
    return test::speech_like_signal(p);
}

// Compares raw memory, padding included, so the reference has to be made with memcpy. A
// member-wise copy need not preserve the padding and could differ without any change of value.
bool same_bytes(const EncoderState& a, const EncoderState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(EncoderApi, UnsupportedRatesLeaveTheStateUntouched) {
    struct Case {
        int32_t api_hz, cap_hz;
    };
    // The first three rows pair a bad API rate with a good cap, the last three a good API rate
    // with a bad cap. 32000 and 44100 are accepted as API rates elsewhere in these tests but not
    // as a cap.
    const Case cases[] = {{11025, 16000}, {96000, 16000}, {0, 16000}, {16000, 0}, {16000, 32000}, {16000, 44100}};
    const std::vector<int16_t> pcm(320, 100);
    for (const Case& c : cases) {
        EncoderControl settings = library_settings(16000, 16);
        settings.caller_rate_hz = c.api_hz;
        settings.internal_rate_cap_hz = c.cap_hz;
        Encoder enc(settings);
        auto before = std::make_unique<EncoderState>();
        std::memcpy(before.get(), enc.st.get(), sizeof(EncoderState));
        EXPECT_EQ(enc.call(pcm.data(), 320), ENC_ERR_SAMPLE_RATE) << c.api_hz << " / " << c.cap_hz;
        EXPECT_EQ(enc.n_bytes, 250);  // not written either
        // Covers the settings too: the caller's values may not be stored before the rates have
        // passed the check.
        EXPECT_TRUE(same_bytes(*before, *enc.st));
    }
}

TEST(EncoderApi, InputThatIsNotWholeBlocksOrOverOnePacketIsRefused) {
    const std::vector<int16_t> pcm = speech(2000);
    {
        Encoder enc(library_settings(16000, 16));
        // A block at 16000 Hz is 160 samples, so 150 is not a multiple. The -160 below is one,
        // which makes the sign a condition of its own.
        EXPECT_EQ(enc.call(pcm.data(), 150), ENC_ERR_INPUT_LENGTH);  // 9.375 ms
        EXPECT_EQ(enc.call(pcm.data(), -160), ENC_ERR_INPUT_LENGTH);
        EXPECT_EQ(enc.st->frames.input_fill, 0);
        EXPECT_EQ(enc.st->config.internal_rate_khz, 0);  // refused before configuration
        // The API rate has been stored although the call was refused: the length check comes after
        // the settings are taken over but before they are applied.
        EXPECT_EQ(enc.st->settings.caller_rate_hz, 16000);
        // 30 ms is whole blocks but more than a 20 ms packet: configured, nothing consumed.
        EXPECT_EQ(enc.call(pcm.data(), 480), ENC_ERR_INPUT_LENGTH);
        // This call got as far as configuration, where 12500 bit/s selects 12 kHz. 480 samples
        // pass the block check and fail on the packet limit of 320.
        EXPECT_EQ(enc.st->config.internal_rate_khz, 12);
        EXPECT_EQ(enc.st->frames.input_fill, 0);
        EXPECT_EQ(enc.st->history.frame_counter, 0);
        // 441 samples are one 10 ms block only at 44100 Hz.
        EXPECT_EQ(enc.call(pcm.data(), 441), ENC_ERR_INPUT_LENGTH);
        // The earlier refusals leave nothing behind, so one full frame now gives the first packet.
        EXPECT_EQ(enc.call(pcm.data(), 320), 0);
        EXPECT_EQ(enc.st->history.frame_counter, 1);
        EXPECT_GT(enc.n_bytes, 0);
    }
    {
        Encoder enc(library_settings(44100, 24));
        // 441 samples are half a frame here: accepted with status 0 and no bytes. The second half
        // completes the packet.
        EXPECT_EQ(enc.call(pcm.data(), 441), 0);
        EXPECT_EQ(enc.n_bytes, 0);
        EXPECT_EQ(enc.call(pcm.data() + 441, 441), 0);
        EXPECT_GT(enc.n_bytes, 0);
        EXPECT_EQ(enc.call(pcm.data() + 882, 882), 0);
        EXPECT_GT(enc.n_bytes, 0);
        // Three calls but two frames: the counter moves per 20 ms coded, not per call.
        EXPECT_EQ(enc.st->history.frame_counter, 2);
    }
}

TEST(EncoderApi, FrameCollectedInTwoCallsCodesTheSameAsInOne) {
    for (int32_t api_hz : {16000, 48000, 44100, 8000}) {
        SCOPED_TRACE(api_hz);
        const int32_t frame = api_hz / 50;
        const std::vector<int16_t> pcm = speech(10 * frame);
        Encoder whole(library_settings(api_hz, cap_for(api_hz)));
        Encoder halves(library_settings(api_hz, cap_for(api_hz)));
        // Ten frames in a row give a difference in the carried state a chance to show up in a
        // later packet, even if the first ones agree.
        for (int32_t k = 0; k < 10; ++k) {
            const int16_t* p = pcm.data() + k * frame;
            ASSERT_EQ(whole.call(p, frame), 0);
            // Half a frame is one 10 ms block at each of these rates, 441 samples at 44100 Hz, so
            // the split passes the length check.
            ASSERT_EQ(halves.call(p, frame / 2), 0);
            ASSERT_EQ(halves.n_bytes, 0);
            ASSERT_EQ(halves.call(p + frame / 2, frame / 2), 0);
            ASSERT_GT(whole.n_bytes, 0);
            ASSERT_EQ(whole.packet(), halves.packet()) << "frame " << k;
        }
    }
}

TEST(EncoderApi, PacketSizesFrom20To100Milliseconds) {
    const std::vector<int16_t> pcm = speech(16000 * 2);
    for (int32_t ms : {20, 40, 60, 80, 100}) {
        SCOPED_TRACE(ms);
        EncoderControl settings = library_settings(16000, 16);
        // 16 samples per millisecond: a 60 ms packet is 960 samples, collected in three calls of
        // 320.
        settings.packet_samples = 16 * ms;
        Encoder enc(settings);
        Decoder dec(16000);
        const int32_t frames_per_packet = ms / 20;
        int32_t offset = 0;
        for (int32_t packet = 0; packet < 3; ++packet) {
            for (int32_t f = 0; f < frames_per_packet; ++f) {
                ASSERT_EQ(enc.call(pcm.data() + offset, 320), 0);
                offset += 320;
                if (f + 1 < frames_per_packet) {
                    ASSERT_EQ(enc.n_bytes, 0) << "frame " << f;  // terminator 1, packet continues
                    ASSERT_GT(enc.st->packet.frames_in_packet, 0);
                }
            }
            ASSERT_GT(enc.n_bytes, 0);
            // The count returns to 0 with the finished packet, ready for the first frame of the
            // next one.
            EXPECT_EQ(enc.st->packet.frames_in_packet, 0);
            ASSERT_EQ(dec.call(enc.packet()), 0);
            for (int32_t f = 1; f < frames_per_packet; ++f) {
                // frames_pending is a flag, not a count. For 100 ms it reads 1 before each of the
                // four follow-ups and 0 after the last.
                ASSERT_EQ(dec.ctl.frames_pending, 1);
                ASSERT_EQ(dec.follow_up(), 0);
            }
            EXPECT_EQ(dec.ctl.frames_pending, 0);
            EXPECT_EQ(dec.ctl.packet_frame_count, frames_per_packet);
        }
        // With a whole packet per call, the 40 ms packet comes back on the call that completes it.
        if (ms >= 40) {
            Encoder one_call(settings);
            // One call may bring as much as a whole packet, here 640 to 1600 samples. 20 ms is
            // left out because the loop above already feeds it that way.
            ASSERT_EQ(one_call.call(pcm.data(), 16 * ms), 0);
            EXPECT_GT(one_call.n_bytes, 0);
        }
    }
}

TEST(EncoderApi, PacketLargerThanTheRoomIsDroppedAndTheNextStandsAlone) {
    const std::vector<int16_t> pcm = speech(3200);
    Encoder enc(library_settings(16000, 16));
    Decoder dec(16000);
    ASSERT_EQ(enc.call(pcm.data(), 320), 0);
    // Makes sure a room of 3 bytes is too small for this signal before the next call relies on it.
    ASSERT_GT(enc.n_bytes, 3);
    ASSERT_EQ(dec.call(enc.packet()), 0);
    // The failed packet is discarded, not kept for a later call with more room: no bytes are
    // reported and the packet's frame count is back at 0.
    EXPECT_EQ(enc.call(pcm.data() + 320, 320, 3), ENC_ERR_PAYLOAD_SPACE);
    EXPECT_EQ(enc.n_bytes, 0);
    EXPECT_EQ(enc.st->packet.frames_in_packet, 0);
    // Starts at 2 because frame 1 was lost with its packet. The decoder is not told of the gap and
    // must still accept what follows.
    for (int32_t k = 2; k < 10; ++k) {
        ASSERT_EQ(enc.call(pcm.data() + 320 * k, 320), 0);
        ASSERT_GT(enc.n_bytes, 0);
        EXPECT_EQ(dec.call(enc.packet()), 0) << "frame " << k;
        EXPECT_EQ(dec.ctl.frames_pending, 0);
    }
}

// A converter that fails mid-stream is reported as ENC_ERR_RESAMPLER, also
// when the frame it fed fails on its own: the two codes are never added.
TEST(EncoderApi, ConverterFailureIsReportedAsItsOwnCodeNotAddedToTheFrameStatus) {
    struct Case {
        bool break_converter;
        int16_t room;
        int32_t expected;
    };
    // The third row makes both failures happen in one call; the converter's code is the one
    // expected.
    const Case cases[] = {
        {false, 3, ENC_ERR_PAYLOAD_SPACE}, {true, 250, ENC_ERR_RESAMPLER}, {true, 3, ENC_ERR_RESAMPLER}};
    const std::vector<int16_t> pcm = speech(640);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        Encoder enc(library_settings(16000, 16));  // 16000 Hz coded at 12 kHz: converted
        ASSERT_EQ(enc.call(pcm.data(), 320), 0);
        // Done after the first frame because that call sets the converter up. From here on
        // conversion fails, while the rest of the state is as a normal frame left it.
        if (c.break_converter) enc.st->resampler.init_marker = 0;
        EXPECT_EQ(enc.call(pcm.data() + 320, 320, c.room), c.expected);
    }
}

TEST(EncoderApi, DtxSuppressesCodedFramesWhileInDtx) {
    EncoderControl settings = library_settings(16000, 16);
    settings.dtx_switch = 1;
    Encoder enc(settings);
    const std::vector<int16_t> silence(320, 0);
    int32_t suppressed = 0;
    for (int32_t k = 0; k < 60; ++k) {
        ASSERT_EQ(enc.call(silence.data(), 320), 0);
        EXPECT_EQ(enc.st->history.frame_counter, k + 1);  // coded in any case
        // Ties the two together in both directions: an empty packet exactly when the state says it
        // is in DTX.
        EXPECT_EQ(enc.n_bytes == 0, enc.st->dtx.in_dtx != 0) << "frame " << k;
        suppressed += enc.n_bytes == 0 ? 1 : 0;
    }
    // 55 frames remain after the first 5. Two whole cycles of 21 already suppress 40 of them, and
    // 13 frames are left over as margin.
    EXPECT_GE(suppressed, 40);  // long silence: 20 of every 21 frames after the first 5
}

TEST(EncoderApi, SeedCyclesThroughFourValuesWithTheSingleSurvivorQuantizer) {
    const std::vector<int16_t> pcm = speech(320 * 9);
    // These settings use complexity 0 at 16000 Hz, the preset with one decision survivor; the
    // others keep two or four.
    Encoder enc(library_settings(16000, 16));
    for (int32_t k = 0; k < 9; ++k) {
        ASSERT_EQ(enc.call(pcm.data() + 320 * k, 320), 0);
        RangeCoderState rc;
        // Each packet is read with a fresh range decoder and a fresh context, which works because
        // it holds a single 20 ms frame and depends on no earlier packet.
        range_decoder_start(rc, enc.out.data(), enc.n_bytes);
        FrameDecodeContext ctx;
        FrameIndices indices;
        std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
        FrameEnd end;
        ASSERT_EQ(decode_frame_indices(rc, ctx, indices, pulses.data(), end), 0);
        // Nine frames run through 0, 1, 2, 3 twice and return to 0, so the wrap is covered as
        // well.
        EXPECT_EQ(indices.seed, k & 3) << "frame " << k;
        EXPECT_EQ(ctx.rate_khz, 12);
        EXPECT_EQ(end.terminator, TERMINATOR_LAST);
    }
}

// Encodes up to `seconds` of a corpus file with the library's settings and
// decodes every packet; the encoder's reconstruction must equal the
// decoder's synthesis of the frame.
void encode_and_decode(const std::vector<int16_t>& pcm, int32_t api_hz, int32_t seconds) {
    Encoder enc(library_settings(api_hz, cap_for(api_hz)));
    Decoder dec(api_hz);
    const int32_t frame = api_hz / 50;
    // An incomplete frame at the end of the file is left out. Three seconds are at most 150
    // frames, and at least one whole frame is needed for the rate computed below.
    const int32_t frames = std::min<int32_t>(static_cast<int32_t>(pcm.size()) / frame, 50 * seconds);
    int64_t total_bytes = 0;
    for (int32_t k = 0; k < frames; ++k) {
        ASSERT_EQ(enc.call(pcm.data() + k * frame, frame), 0) << "frame " << k;
        ASSERT_GT(enc.n_bytes, 0) << "frame " << k;
        total_bytes += enc.n_bytes;
        ASSERT_EQ(dec.call(enc.packet()), 0) << "frame " << k;
        ASSERT_EQ(dec.count, frame);
        const int32_t n = enc.st->config.frame_length;
        ASSERT_EQ(dec.st->frame_length, n);
        // Compared at the internal rate, before the decoder's output is converted: 240 samples at
        // 12 kHz. The match must be exact, since both sides predict later frames from this signal
        // and a small difference would grow.
        ASSERT_TRUE(std::equal(enc.st->quantizer.recon.begin(), enc.st->quantizer.recon.begin() + n,
                               dec.st->out_history.begin()))
            << "reconstruction differs in frame " << k;
    }
    // The bit rate lands near the target (12500 or 8000 bit/s).
    const double rate = 8.0 * static_cast<double>(total_bytes) * 50.0 / frames;
    const double target = api_hz == 8000 ? 8000.0 : 12500.0;
    EXPECT_GT(rate, 0.5 * target);
    EXPECT_LT(rate, 1.5 * target);
}

TEST(EncoderApi, RealSpeechAtEveryApiRateDecodesAndMatchesTheDecoder) {
    for (int32_t api_hz : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
        SCOPED_TRACE(api_hz);
        BRINDLE_CORPUS_FILES_OR_SKIP(files, api_hz);
        for (std::size_t i = 0; i < std::min<std::size_t>(files.size(), 2); ++i) {
            SCOPED_TRACE(files[i].string());
            // A failed ASSERT inside the helper ends only the helper, so the loop goes on with the
            // next file.
            encode_and_decode(test::load_s16(files[i]), api_hz, 3);
        }
    }
}

TEST(EncoderApi, RandomSettingsAndPcmNeverBreakTheEncoder) {
    // A fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw other values with another one.
    const uint32_t seed = 20240611;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto pick = [&](std::initializer_list<int32_t> values) {
        return *(values.begin() +
                 std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(values.size()) - 1)(rng));
    };
    auto state = std::make_unique<EncoderState>();
    EncoderControl control;
    encoder_init(*state, control);
    // Large enough for the longest input below: ten 10 ms blocks at 48000 Hz.
    std::vector<int16_t> pcm(4800);
    std::array<uint8_t, 1024> out{};
    for (int32_t call = 0; call < 1500; ++call) {
        // Settings change without a new encoder_init, so a change can also fall in the middle of a
        // packet.
        if (call % 100 == 0) {
            control.caller_rate_hz = pick({8000, 12000, 16000, 24000, 32000, 44100, 48000});
            control.internal_rate_cap_hz = pick({8000, 12000, 16000, 24000});
            control.complexity = pick({0, 1, 2});
            control.redundancy_switch = pick({0, 1});
            control.dtx_switch = pick({0, 1});
            control.expected_loss_percent = pick({0, 5, 20, 100});
            // The division comes first and is in whole numbers: 44100 Hz gives 44, so 20 ms
            // becomes 880 samples and not 882.
            control.packet_samples = control.caller_rate_hz / 1000 * pick({20, 40, 60, 80, 100});
        }
        if (call % 17 == 0)
            control.target_bit_rate = pick({0, 6000, 9000, 13000, 16000, 20000, 30000, 40000, 100000, 200000});
        if (call % 211 == 0) {
            // Now and then an invalid setting; it must be refused cleanly.
            control.complexity = pick({-1, 3, 1});
            control.expected_loss_percent = pick({101, 5});
        }
        const int32_t style = pick({0, 1, 2, 3});
        for (int16_t& s : pcm) {
            switch (style) {
                case 0: s = static_cast<int16_t>(std::uniform_int_distribution<int32_t>(-32768, 32767)(rng)); break;
                case 1: s = static_cast<int16_t>(std::uniform_int_distribution<int32_t>(-300, 300)(rng)); break;
                case 2: s = 0; break;
                default: s = static_cast<int16_t>((rng() & 1) != 0 ? 32767 : -32768); break;
            }
        }
        // 0 blocks is an empty input, and 10 blocks are 100 ms, more than the shorter packet
        // settings accept.
        const int32_t blocks = pick({0, 1, 2, 3, 4, 10});
        const int32_t n = control.caller_rate_hz / 100 * blocks;
        // Rooms of 20 and 0 bytes provoke the payload-space failure among ordinary calls.
        int16_t n_bytes = static_cast<int16_t>(pick({250, 1024, 20, 0}));
        const int16_t room = n_bytes;
        const int32_t status = encode_packet(*state, control, pcm.data(), static_cast<int16_t>(n), out.data(), n_bytes);
        // Errors are allowed here; the test is about the bounds that hold after success and
        // refusal alike.
        ASSERT_LE(status, 0) << "call " << call;
        ASSERT_GE(n_bytes, 0);
        ASSERT_LE(n_bytes, room) << "call " << call;
        ASSERT_GE(state->rate_control.channel_buffer_ms, -1000);
        ASSERT_LE(state->rate_control.channel_buffer_ms, 100);
    }
}

}  // namespace
}  // namespace brindle
