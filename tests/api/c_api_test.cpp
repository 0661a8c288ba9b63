// The C interface's encoder and decoder: every sample rate and setting,
// the automatic internal rate, lost and damaged packets, and bad arguments
// that must be refused with their own error and leave the object as it was.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "c_api_test_support.h"

namespace brindle::test {
namespace {

// These tests drive the encoder and decoder through their C functions, using owning handles so
// that each object is destroyed when its test ends. The parameterized round trip runs each table
// row through encode_all, brindle_packet_info and decode_all, then compares the PCM with the
// input. Tests of refused calls run two objects side by side: one also gets bad calls, its twin
// doesn't, and equal output afterwards shows that no state moved. Reset tests compare a second
// pass with the first in the same way. Encoders and decoders carry state between packets, so
// packets must be fed in order.
constexpr int32_t ENCODER_RATES[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};

// One row of the table below. Rows are filled by position, so the fields must stay in this order.
// All but the last go into the encoder or its settings; the last is only compared with what the
// encoder and its packets report.
struct RoundTripCase {
    int32_t rate;
    int32_t bit_rate;
    int32_t complexity;
    // 0 leaves the choice to the encoder. Any other value fixes the rate, though the sample rate
    // can still lower it: the row with 12000 Hz input and 16000 here expects 12000.
    int32_t internal_rate;
    // Upper limit for the automatic choice: at 48000 Hz, 30000 bit/s and complexity 2, a limit of
    // 16000 gives 16000.
    int32_t max_internal_rate;
    // A multiple of 20, because the packet is expected to hold packet_ms / 20 frames.
    int32_t packet_ms;
    // Expected loss in percent, a hint to the encoder. The round trip itself drops no packets.
    int32_t loss;
    int32_t fec;
    // 1 permits empty packets; with 0 the test insists that there are none.
    int32_t dtx;
    int32_t expected_internal_rate;
};

// Every encoder rate with the defaults, then every value of every setting.
constexpr RoundTripCase ROUND_TRIPS[] = {
    {8000, 12500, 2, 0, 24000, 20, 0, 0, 0, 8000},
    {12000, 12500, 2, 0, 24000, 20, 0, 0, 0, 12000},
    {16000, 12500, 2, 0, 24000, 20, 0, 0, 0, 16000},
    {24000, 12500, 2, 0, 24000, 20, 0, 0, 0, 16000},
    {32000, 12500, 2, 0, 24000, 20, 0, 0, 0, 16000},
    {44100, 12500, 2, 0, 24000, 20, 0, 0, 0, 16000},
    {48000, 12500, 2, 0, 24000, 20, 0, 0, 0, 16000},
    // Automatic rate: the band that scores best at the bit rate, per
    // complexity (16 kHz from 15000 bit/s at 0, 10000 at 1, 9000 at 2).
    {16000, 12500, 0, 0, 24000, 40, 0, 0, 0, 8000},
    {16000, 15000, 0, 0, 24000, 20, 0, 0, 0, 16000},
    {48000, 12500, 1, 0, 24000, 60, 0, 0, 0, 16000},
    {48000, 9500, 1, 0, 24000, 20, 0, 0, 0, 8000},
    {48000, 30000, 0, 0, 24000, 80, 0, 0, 0, 24000},
    {48000, 30000, 2, 0, 16000, 100, 0, 0, 0, 16000},
    {48000, 9000, 2, 0, 24000, 20, 0, 0, 0, 16000},
    {48000, 8500, 2, 0, 24000, 20, 0, 0, 0, 8000},
    {44100, 5000, 0, 0, 24000, 20, 0, 0, 0, 8000},
    {32000, 100000, 2, 0, 24000, 20, 0, 0, 0, 24000},
    // Fixed rates, including one the sample rate limits.
    {48000, 20000, 1, 8000, 24000, 20, 0, 0, 0, 8000},
    {48000, 12500, 0, 24000, 24000, 40, 0, 0, 0, 24000},
    {24000, 16000, 2, 12000, 16000, 20, 0, 0, 0, 12000},
    {12000, 12500, 2, 16000, 24000, 20, 0, 0, 0, 12000},
    // Loss protection, FEC and DTX.
    {16000, 24000, 2, 0, 24000, 20, 20, 1, 0, 16000},
    {16000, 24000, 1, 0, 16000, 60, 100, 1, 0, 16000},
    {8000, 12500, 0, 0, 24000, 20, 5, 0, 1, 8000},
    {48000, 40000, 2, 0, 24000, 100, 10, 1, 1, 24000},
};

// Holds no state of its own; each row gets a fresh encoder and decoder inside the test body.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Encodes speech followed by silence, checks what each packet says about itself, then decodes the
// stream and looks for the speech in the output. Rows pass only if the encoder, the packet headers
// and the decoder agree on frame count and duration.
TEST_P(RoundTrip, PacketsHoldTheirFramesAtTheChosenRateAndDecodeToTheInput) {
    const RoundTripCase& c = GetParam();
    BrindleEncoderSettings s = default_settings();
    s.bit_rate = c.bit_rate;
    s.complexity = c.complexity;
    s.internal_rate = c.internal_rate;
    s.max_internal_rate = c.max_internal_rate;
    s.packet_ms = c.packet_ms;
    s.expected_loss_percent = c.loss;
    s.fec = c.fec;
    s.dtx = c.dtx;
    Encoder e = make_encoder(c.rate, s);
    // Stops here on a null handle, since all the calls below use it.
    ASSERT_TRUE(e);
    // For example, 20 ms at 44100 Hz is 20 * 44100 / 1000 = 882 samples.
    ASSERT_EQ(brindle_encoder_packet_samples(e.get()), c.packet_ms * c.rate / 1000);
    EXPECT_EQ(brindle_encoder_internal_rate(e.get()), c.expected_internal_rate);

    // Speech, then 600 ms of silence for DTX to act on.
    std::vector<int16_t> pcm = speech_at(c.rate, 600);
    // Doubles the length with zeros, to 1200 ms. That is a whole number of packets for each packet
    // length in the table (12 of 100 ms, 15 of 80 ms), so encode_all drops no tail.
    pcm.resize(pcm.size() * 2, 0);
    const std::vector<Packet> packets = encode_all(e.get(), pcm);
    int32_t empty = 0;
    for (const Packet& p : packets) {
        // An empty packet has no header to read: brindle_packet_info reports a length of 0 as a
        // damaged stream. Such packets are counted here and later decoded as lost.
        if (p.empty()) {
            ++empty;
            continue;
        }
        BrindlePacketInfo info{};
        ASSERT_EQ(brindle_packet_info(p.data(), static_cast<int32_t>(p.size()), &info), BRINDLE_OK);
        // A frame lasts 20 ms, so a 100 ms packet must report 5.
        EXPECT_EQ(info.frames, c.packet_ms / 20);
        EXPECT_EQ(info.internal_rate, c.expected_internal_rate);
    }
    if (c.dtx == 0) {
        EXPECT_EQ(empty, 0);
    }

    // Decoded at the same rate: one packet of PCM per packet, and the
    // speech comes back (a few ms late).
    Decoder d = make_decoder(c.rate);
    const std::vector<int16_t> out = decode_all(d.get(), c.rate, packets);
    // Holds with DTX too: an empty packet is concealed with as many frames as the packet before
    // it, so the output has no gaps.
    ASSERT_EQ(out.size(), packets.size() * static_cast<size_t>(brindle_encoder_packet_samples(e.get())));
    // The first half of pcm is the speech, because the resize above doubled the length.
    const std::vector<int16_t> speech(pcm.begin(), pcm.begin() + static_cast<long>(pcm.size() / 2));
    // Tries delays up to 10 ms (480 samples at 48000 Hz) and leaves out the first 100 ms. The
    // measure is normalized, so 1 would be a perfect match and loudness doesn't matter.
    EXPECT_GT(best_correlation(speech, out, c.rate / 100, static_cast<size_t>(c.rate / 10)), 0.4);
}

INSTANTIATE_TEST_SUITE_P(EverySetting, RoundTrip, ::testing::ValuesIn(ROUND_TRIPS));

TEST(CEncoder, DefaultsAreTheDocumentedOnes) {
    BrindleEncoderSettings s;
    // Fills the struct with a pattern that matches none of the expected values, so a field the
    // init function forgot would show.
    std::memset(&s, 0x55, sizeof s);
    brindle_encoder_settings_init(nullptr);  // does nothing
    brindle_encoder_settings_init(&s);
    EXPECT_EQ(s.bit_rate, 12500);
    EXPECT_EQ(s.complexity, 2);
    EXPECT_EQ(s.internal_rate, 0);
    EXPECT_EQ(s.max_internal_rate, 24000);
    EXPECT_EQ(s.packet_ms, 20);
    EXPECT_EQ(s.expected_loss_percent, 0);
    EXPECT_EQ(s.fec, 0);
    EXPECT_EQ(s.dtx, 0);
    // A null settings pointer at creation means these defaults.
    int error = 1;
    Encoder e(brindle_encoder_create(16000, nullptr, &error));
    // error started at 1, which is not BRINDLE_OK, so this also proves that a successful creation
    // writes the code.
    ASSERT_EQ(error, BRINDLE_OK);
    BrindleEncoderSettings got;
    ASSERT_EQ(brindle_encoder_get(e.get(), &got), BRINDLE_OK);
    // Compares the whole struct, so a field added later is covered even if no line above names it.
    EXPECT_EQ(std::memcmp(&got, &s, sizeof s), 0);
}

// One settings field set to a bad value, and the error that names it.
struct BadSetting {
    // Printed by SCOPED_TRACE, to tell which row failed.
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*spoil)(BrindleEncoderSettings&);
    int error;
};

// Each row starts from the defaults. Several values sit one step outside the accepted range: 4999
// and 100001 bit/s, for instance, where the round trips use 5000 and 100000.
const BadSetting BAD_SETTINGS[] = {
    {"bit rate 4999", [](BrindleEncoderSettings& s) { s.bit_rate = 4999; }, BRINDLE_ERR_BIT_RATE},
    {"bit rate 100001", [](BrindleEncoderSettings& s) { s.bit_rate = 100001; }, BRINDLE_ERR_BIT_RATE},
    {"complexity -1", [](BrindleEncoderSettings& s) { s.complexity = -1; }, BRINDLE_ERR_COMPLEXITY},
    {"complexity 3", [](BrindleEncoderSettings& s) { s.complexity = 3; }, BRINDLE_ERR_COMPLEXITY},
    {"internal rate 11025", [](BrindleEncoderSettings& s) { s.internal_rate = 11025; }, BRINDLE_ERR_INTERNAL_RATE},
    {"internal rate above the maximum",
     [](BrindleEncoderSettings& s) {
         // Each rate is accepted alone; only the pair is wrong. The maximum must come down as
         // well, because the default of 24000 would allow an internal rate of 24000.
         s.internal_rate = 24000;
         s.max_internal_rate = 16000;
     },
     BRINDLE_ERR_INTERNAL_RATE},
    {"maximum internal rate 0", [](BrindleEncoderSettings& s) { s.max_internal_rate = 0; }, BRINDLE_ERR_INTERNAL_RATE},
    {"maximum internal rate 48000", [](BrindleEncoderSettings& s) { s.max_internal_rate = 48000; },
     BRINDLE_ERR_INTERNAL_RATE},
    {"packet 10 ms", [](BrindleEncoderSettings& s) { s.packet_ms = 10; }, BRINDLE_ERR_PACKET_MS},
    {"packet 120 ms", [](BrindleEncoderSettings& s) { s.packet_ms = 120; }, BRINDLE_ERR_PACKET_MS},
    {"loss -1", [](BrindleEncoderSettings& s) { s.expected_loss_percent = -1; }, BRINDLE_ERR_LOSS},
    {"loss 101", [](BrindleEncoderSettings& s) { s.expected_loss_percent = 101; }, BRINDLE_ERR_LOSS},
    {"fec 2", [](BrindleEncoderSettings& s) { s.fec = 2; }, BRINDLE_ERR_FEC},
    {"dtx -1", [](BrindleEncoderSettings& s) { s.dtx = -1; }, BRINDLE_ERR_DTX},
};

// Tries each bad setting in the three places that take settings: creating an encoder, creating a
// message writer, and changing an encoder in mid-stream.
TEST(CEncoder, EachBadSettingIsRefusedWithItsErrorAndChangesNothing) {
    const std::vector<int16_t> pcm = speech_at(16000, 400);
    for (const BadSetting& bad : BAD_SETTINGS) {
        SCOPED_TRACE(bad.what);
        BrindleEncoderSettings s = default_settings();
        bad.spoil(s);
        int error = 0;
        EXPECT_EQ(brindle_encoder_create(16000, &s, &error), nullptr);
        EXPECT_EQ(error, bad.error);
        EXPECT_EQ(brindle_message_writer_create(16000, &s, &error), nullptr);
        EXPECT_EQ(error, bad.error);

        // Refused by an encoder in use: its settings and its packets stay
        // those of a twin that never saw the call.
        BrindleEncoderSettings good = default_settings();
        // Differs from the default of 12500, so an encoder that fell back to the defaults after a
        // refusal would be caught by the memcmp below.
        good.bit_rate = 20000;
        Encoder e = make_encoder(16000, good);
        Encoder twin = make_encoder(16000, good);
        // 1600 samples are 100 ms, or five packets, so both encoders have history behind them when
        // the bad call arrives.
        const std::vector<int16_t> first(pcm.begin(), pcm.begin() + 1600);
        encode_all(e.get(), first);
        encode_all(twin.get(), first);
        EXPECT_EQ(brindle_encoder_set(e.get(), &s), bad.error);
        BrindleEncoderSettings got;
        brindle_encoder_get(e.get(), &got);
        EXPECT_EQ(std::memcmp(&got, &good, sizeof good), 0);
        const std::vector<int16_t> rest(pcm.begin() + 1600, pcm.end());
        // Equal settings aren't enough: equal packets show that the signal history survived the
        // refused call too.
        EXPECT_EQ(encode_all(e.get(), rest), encode_all(twin.get(), rest));
    }
}

// Each round makes every kind of bad call, then codes the same good packet with both encoders.
// Three rounds are run so that refusals hit a fresh encoder and ones already in use.
TEST(CEncoder, RefusedCallsLeaveTheEncoderAsTwinThatNeverSawThem) {
    const std::vector<int16_t> pcm = speech_at(48000, 300);
    BrindleEncoderSettings s = default_settings();
    s.bit_rate = 40000;
    Encoder e = make_encoder(48000, s);
    Encoder twin = make_encoder(48000, s);
    const int32_t n = brindle_encoder_packet_samples(e.get());
    // The sample offsets k * n and the 2 * n call below must stay inside the 14400 samples of pcm.
    ASSERT_EQ(n, 960);
    std::vector<uint8_t> packet(BRINDLE_MAX_PACKET_BYTES);
    const int32_t cap = static_cast<int32_t>(packet.size());
    for (int32_t k = 0; k < 3; ++k) {
        // Wrong sample counts, negative counts, null pointers, a packet
        // buffer of one byte: all refused.
        EXPECT_EQ(brindle_encode(e.get(), pcm.data(), n - 1, packet.data(), cap), BRINDLE_ERR_FRAME_SIZE);
        // A call takes exactly one packet of samples; two packets' worth is refused, not split.
        EXPECT_EQ(brindle_encode(e.get(), pcm.data(), 2 * n, packet.data(), cap), BRINDLE_ERR_FRAME_SIZE);
        EXPECT_EQ(brindle_encode(e.get(), pcm.data(), -1, packet.data(), cap), BRINDLE_ERR_BAD_LENGTH);
        EXPECT_EQ(brindle_encode(e.get(), pcm.data(), n, packet.data(), -1), BRINDLE_ERR_BAD_LENGTH);
        EXPECT_EQ(brindle_encode(e.get(), nullptr, n, packet.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
        EXPECT_EQ(brindle_encode(e.get(), pcm.data(), n, nullptr, cap), BRINDLE_ERR_NULL_ARGUMENT);
        EXPECT_EQ(brindle_encode(nullptr, pcm.data(), n, packet.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
        // Everything but the room is right here, with the very samples that are coded next. If
        // this call moved the encoder on, the next packet would differ from the twin's.
        EXPECT_EQ(brindle_encode(e.get(), pcm.data() + k * n, n, packet.data(), 1), BRINDLE_ERR_BUFFER_TOO_SMALL);
        const int32_t a = brindle_encode(e.get(), pcm.data() + k * n, n, packet.data(), cap);
        std::vector<uint8_t> other(BRINDLE_MAX_PACKET_BYTES);
        const int32_t b = brindle_encode(twin.get(), pcm.data() + k * n, n, other.data(), cap);
        // More than one byte, so the refusal above really was for lack of room.
        ASSERT_GT(a, 1);
        ASSERT_EQ(a, b);
        EXPECT_EQ(std::memcmp(packet.data(), other.data(), static_cast<size_t>(a)), 0);
        // Exactly the packet's length is room enough.
        Encoder probe = make_encoder(48000, s);
        // Replays the k packets before this one so that the probe reaches the same state; e and
        // twin have already moved past it. At k = 0 the range is empty and nothing is coded.
        encode_all(probe.get(), std::vector<int16_t>(pcm.begin(), pcm.begin() + k * n));
        EXPECT_EQ(brindle_encode(probe.get(), pcm.data() + k * n, n, other.data(), a), a);
    }
    EXPECT_EQ(brindle_encoder_set(e.get(), nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_encoder_get(e.get(), nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_encoder_packet_samples(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_encoder_internal_rate(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_encoder_reset(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    brindle_encoder_destroy(nullptr);
}

// 100 ms packets at 100 kbit/s of full-scale noise ask for more than the
// largest packet: such packets are coded again at a lower bit rate instead
// of failing, and the stream still decodes.
TEST(CEncoder, PacketsThatWouldOutgrowTheLargestAreCodedSmallerNotDropped) {
    BrindleEncoderSettings s = default_settings();
    s.bit_rate = 100000;
    s.packet_ms = 100;
    Encoder e = make_encoder(48000, s);
    // A fixed seed gives the same noise on each run; failures print it.
    const uint32_t seed = 1;
    std::mt19937 rng(seed);
    std::vector<int16_t> noise(48000 * 2);
    // Maps 0..65535 to -32768..32767, the full range of int16_t.
    for (int16_t& v : noise) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
    const std::vector<Packet> packets = encode_all(e.get(), noise);
    // 96000 samples at 4800 per packet.
    ASSERT_EQ(packets.size(), 20u);
    size_t largest = 0;
    for (const Packet& p : packets) {
        EXPECT_FALSE(p.empty()) << "seed " << seed;
        largest = std::max(largest, p.size());
    }
    // At 100000 bit/s, 100 ms comes to 10000 bits, or 1250 bytes. Without packets near the limit,
    // this test would pass without exercising the recoding.
    EXPECT_GT(largest, 900u) << "the case must press against the limit";
    Decoder d = make_decoder(48000);
    EXPECT_EQ(decode_all(d.get(), 48000, packets).size(), noise.size());
}

TEST(CEncoder, OnlyTheEncoderRatesAreAccepted) {
    // Includes close neighbours of valid rates, and 11025 and 22050, which the decoder does
    // accept.
    for (const int32_t rate : {0, -16000, 7999, 11025, 22050, 16001, 64000, 96000}) {
        int error = 0;
        EXPECT_EQ(brindle_encoder_create(rate, nullptr, &error), nullptr) << rate;
        EXPECT_EQ(error, BRINDLE_ERR_SAMPLE_RATE) << rate;
    }
    for (const int32_t rate : ENCODER_RATES) {
        // The error pointer may be null.
        Encoder e(brindle_encoder_create(rate, nullptr, nullptr));
        EXPECT_TRUE(e) << rate;
    }
}

TEST(CEncoder, ResetCodesTheSamePacketsAsAFreshEncoder) {
    const std::vector<int16_t> pcm = speech_at(32000, 400);
    BrindleEncoderSettings s = default_settings();
    s.internal_rate = 24000;
    s.bit_rate = 28000;
    Encoder e = make_encoder(32000, s);
    const std::vector<Packet> first = encode_all(e.get(), pcm);
    // Reset must clear the signal history but keep the settings: both settings above differ from
    // the defaults, so losing them would change the packets.
    ASSERT_EQ(brindle_encoder_reset(e.get()), BRINDLE_OK);
    EXPECT_EQ(encode_all(e.get(), pcm), first);
}

TEST(CEncoder, NewSettingsApplyFromTheNextPacket) {
    const std::vector<int16_t> pcm = speech_at(48000, 400);
    BrindleEncoderSettings s = default_settings();
    s.internal_rate = 24000;
    Encoder e = make_encoder(48000, s);
    Decoder d = make_decoder(48000);
    // 9600 samples are 200 ms: ten packets at the old settings.
    std::vector<Packet> packets = encode_all(e.get(), std::vector<int16_t>(pcm.begin(), pcm.begin() + 9600));
    s.internal_rate = 8000;
    s.packet_ms = 40;
    ASSERT_EQ(brindle_encoder_set(e.get(), &s), BRINDLE_OK);
    // The getters report the new settings at once, before another packet is coded.
    EXPECT_EQ(brindle_encoder_internal_rate(e.get()), 8000);
    EXPECT_EQ(brindle_encoder_packet_samples(e.get()), 1920);
    // encode_all asks for the packet size again, so it now steps by 1920 samples and gets five
    // packets from the remaining 9600.
    const std::vector<Packet> later = encode_all(e.get(), std::vector<int16_t>(pcm.begin() + 9600, pcm.end()));
    ASSERT_FALSE(later.empty());
    for (const Packet& p : later) {
        BrindlePacketInfo info{};
        ASSERT_EQ(brindle_packet_info(p.data(), static_cast<int32_t>(p.size()), &info), BRINDLE_OK);
        EXPECT_EQ(info.internal_rate, 8000);
        EXPECT_EQ(info.frames, 2);
    }
    packets.insert(packets.end(), later.begin(), later.end());
    const std::vector<int16_t> out = decode_all(d.get(), 48000, packets);
    // One decoder crosses the change of rate and packet length without losing a sample: 10 * 960 +
    // 5 * 1920 = 19200.
    EXPECT_EQ(out.size(), pcm.size());
}

TEST(CDecoder, AcceptsEveryRateFrom8000To48000Only) {
    for (const int32_t rate : {0, 7999, 48001, -8000}) {
        int error = 0;
        EXPECT_EQ(brindle_decoder_create(rate, &error), nullptr) << rate;
        EXPECT_EQ(error, BRINDLE_ERR_SAMPLE_RATE) << rate;
        // The message reader is held to the same limits as the decoder.
        EXPECT_EQ(brindle_message_reader_create(rate, &error), nullptr) << rate;
        EXPECT_EQ(error, BRINDLE_ERR_SAMPLE_RATE) << rate;
    }
}

TEST(CDecoder, RatesOffTheGridKeepTheExactDurationWithinOneSample) {
    BrindleEncoderSettings s = default_settings();
    s.packet_ms = 100;
    Encoder e = make_encoder(16000, s);
    const std::vector<Packet> packets = encode_all(e.get(), speech_at(16000, 2000));
    for (const int32_t rate : {8000, 8001, 11025, 22050, 44100, 47999, 48000}) {
        SCOPED_TRACE(rate);
        Decoder d = make_decoder(rate);
        std::vector<int16_t> buf(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(rate)));
        int64_t total = 0;
        for (const Packet& p : packets) {
            const int32_t n = brindle_decode(d.get(), p.data(), static_cast<int32_t>(p.size()), buf.data(),
                                             static_cast<int32_t>(buf.size()));
            ASSERT_GT(n, 0);
            total += n;
        }
        const double exact = static_cast<double>(packets.size()) * 0.1 * rate;
        EXPECT_LE(std::abs(static_cast<double>(total) - exact), 1.0);
    }
}

TEST(CDecoder, ALostPacketConcealsAsManyFramesAsTheLastPacketGave) {
    Decoder d = make_decoder(16000);
    std::vector<int16_t> pcm(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(16000)));
    const auto cap = static_cast<int32_t>(pcm.size());
    // Before any packet: one frame.
    EXPECT_EQ(brindle_decode(d.get(), nullptr, 0, pcm.data(), cap), 320);
    // The lengths go down and then up while the decoder stays the same, so the remembered length
    // must follow each packet and not just the longest or the first.
    for (const int32_t ms : {60, 20, 100}) {
        BrindleEncoderSettings s = default_settings();
        s.packet_ms = ms;
        Encoder e = make_encoder(16000, s);
        // The signal lasts exactly one packet.
        const std::vector<Packet> packets = encode_all(e.get(), speech_at(16000, ms));
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(brindle_decode(d.get(), packets[0].data(), static_cast<int32_t>(packets[0].size()), pcm.data(), cap),
                  ms * 16);
        // With null data the byte count is ignored, even a negative one. The second loss in a row
        // gives the same length, so concealing doesn't alter what is remembered.
        EXPECT_EQ(brindle_decode(d.get(), nullptr, 123, pcm.data(), cap), ms * 16);
        EXPECT_EQ(brindle_decode(d.get(), nullptr, -5, pcm.data(), cap), ms * 16);
    }
}

TEST(CDecoder, TooSmallABufferOrBadArgumentsLeaveTheDecoderAsTwinThatNeverSawThem) {
    BrindleEncoderSettings s = default_settings();
    s.packet_ms = 60;
    Encoder e = make_encoder(48000, s);
    const std::vector<Packet> packets = encode_all(e.get(), speech_at(48000, 600));
    Decoder d = make_decoder(48000);
    Decoder twin = make_decoder(48000);
    std::vector<int16_t> a(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(48000)));
    std::vector<int16_t> b(a.size());
    const auto cap = static_cast<int32_t>(a.size());
    for (size_t k = 0; k < packets.size(); ++k) {
        const Packet& p = packets[k];
        const auto bytes = static_cast<int32_t>(p.size());
        // 60 ms at 48000 Hz is 2880 samples; this is one short.
        EXPECT_EQ(brindle_decode(d.get(), p.data(), bytes, a.data(), 2879), BRINDLE_ERR_BUFFER_TOO_SMALL);
        // A lost packet needs room too. 100 is too little even before the first packet, when only
        // one frame of 960 samples is due.
        EXPECT_EQ(brindle_decode(d.get(), nullptr, 0, a.data(), 100), BRINDLE_ERR_BUFFER_TOO_SMALL);
        // A negative length is an error only with real data; with null data it just means a loss.
        EXPECT_EQ(brindle_decode(d.get(), p.data(), -1, a.data(), cap), BRINDLE_ERR_BAD_LENGTH);
        EXPECT_EQ(brindle_decode(d.get(), p.data(), bytes, a.data(), -1), BRINDLE_ERR_BAD_LENGTH);
        EXPECT_EQ(brindle_decode(d.get(), p.data(), bytes, nullptr, cap), BRINDLE_ERR_NULL_ARGUMENT);
        EXPECT_EQ(brindle_decode(nullptr, p.data(), bytes, a.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
        // Every third packet lost, the others decoded into exactly their room.
        const bool lost = k % 3 == 2;
        // One decoder gets exactly the room it needs and the other the largest buffer; the output
        // must not depend on that.
        const int32_t n = brindle_decode(d.get(), lost ? nullptr : p.data(), bytes, a.data(), 2880);
        const int32_t m = brindle_decode(twin.get(), lost ? nullptr : p.data(), bytes, b.data(), cap);
        ASSERT_EQ(n, 2880);
        ASSERT_EQ(m, 2880);
        // Lost packets are compared as well, so a refused call that disturbed the concealment
        // would show.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin())) << "packet " << k;
    }
    EXPECT_EQ(brindle_decoder_reset(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    brindle_decoder_destroy(nullptr);
}

TEST(CDecoder, ResetDecodesLikeAFreshDecoder) {
    Encoder e = make_encoder(24000, default_settings());
    const std::vector<Packet> packets = encode_all(e.get(), speech_at(24000, 300));
    Decoder d = make_decoder(16000);
    const std::vector<int16_t> first = decode_all(d.get(), 16000, packets);
    // After this, the same packets must give the same samples, so nothing of the first pass may
    // linger in the decoder.
    ASSERT_EQ(brindle_decoder_reset(d.get()), BRINDLE_OK);
    EXPECT_EQ(decode_all(d.get(), 16000, packets), first);
}

// Hostile input: random bytes, and every cut of real packets, in buffers of
// exactly their length (the sanitizer build catches any read beyond). The
// decoder gives a frame for each frame that brindle_packet_info counts, or
// conceals, and never fails.
TEST(CDecoder, DamagedAndHostilePacketsAreConcealedAndReadOnlyWithinTheirBytes) {
    BrindleEncoderSettings s = default_settings();
    s.packet_ms = 60;
    s.bit_rate = 30000;
    s.fec = 1;
    s.expected_loss_percent = 20;
    Encoder e = make_encoder(24000, s);
    const std::vector<Packet> good = encode_all(e.get(), speech_at(24000, 600));
    std::vector<Packet> hostile;
    for (const Packet& p : good) {
        // Starts at 0, so the empty packet is among the cuts.
        for (size_t cut = 0; cut < p.size(); cut += 7)
            hostile.emplace_back(p.begin(), p.begin() + static_cast<long>(cut));
        Packet flipped = p;
        // Flips four bits of the middle byte and leaves the length alone.
        flipped[flipped.size() / 2] ^= 0x5A;
        hostile.push_back(flipped);
    }
    const uint32_t seed = 20261224;
    std::mt19937 rng(seed);
    for (int32_t k = 0; k < 300; ++k) {
        // Lengths from 0 to 1099 bytes.
        Packet p(rng() % 1100);
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
        hostile.push_back(p);
    }
    // One decoder takes all the packets in turn, so each one meets whatever state the damaged ones
    // before it left.
    Decoder d = make_decoder(44100);
    std::vector<int16_t> pcm(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(44100)));
    for (const Packet& p : hostile) {
        // Its own heap block, exactly as long as the packet.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(p.size(), 1)]);
        std::copy(p.begin(), p.end(), exact.get());
        const auto bytes = static_cast<int32_t>(p.size());
        // The -1 values show below whether a failed call wrote to info.
        BrindlePacketInfo info{-1, -1};
        const int status = brindle_packet_info(exact.get(), bytes, &info);
        const int32_t n = brindle_decode(d.get(), exact.get(), bytes, pcm.data(), static_cast<int32_t>(pcm.size()));
        ASSERT_GT(n, 0) << "seed " << seed;
        // Rounds to whole frames of 882 samples (20 ms at 44100 Hz). For example, 2646 samples
        // give 3087 / 882 = 3, and a sample more or less doesn't change the result.
        const int32_t frames = (n + 441) / 882;
        if (status == BRINDLE_OK) {
            EXPECT_EQ(frames, info.frames) << "seed " << seed;
        } else {
            EXPECT_EQ(status, BRINDLE_ERR_DAMAGED_STREAM);
            EXPECT_EQ(info.frames, -1);
            // A concealed packet's length depends on the packets before it, so only the minimum of
            // one frame is checked.
            EXPECT_GE(frames, 1);
        }
    }
    // Null and negative arguments.
    BrindlePacketInfo info{};
    EXPECT_EQ(brindle_packet_info(nullptr, 10, &info), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_packet_info(good[0].data(), 10, nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_packet_info(good[0].data(), -1, &info), BRINDLE_ERR_BAD_LENGTH);
    // Zero is a valid length argument but too short for a packet, so the stream is blamed and not
    // the caller.
    EXPECT_EQ(brindle_packet_info(good[0].data(), 0, &info), BRINDLE_ERR_DAMAGED_STREAM);
}

TEST(CErrors, EveryCodeHasItsOwnMessage) {
    std::set<std::string> messages;
    // The text for codes that don't exist, used as the yardstick for the real ones.
    const std::string unknown = brindle_strerror(12345);
    // Codes run downward without gaps from BRINDLE_OK to BRINDLE_ERR_INTERNAL. A new code must lie
    // between the two to be covered here.
    for (int code = BRINDLE_OK; code >= BRINDLE_ERR_INTERNAL; --code) {
        const std::string m = brindle_strerror(code);
        EXPECT_NE(m, unknown) << code;
        // insert reports false in second when the text is already in the set, which catches two
        // codes sharing a message.
        EXPECT_TRUE(messages.insert(m).second) << code << ": " << m;
    }
    // One step past each end of the range must give the unknown text.
    EXPECT_EQ(std::string(brindle_strerror(BRINDLE_ERR_INTERNAL - 1)), unknown);
    EXPECT_EQ(std::string(brindle_strerror(1)), unknown);
}

// Compares the characters, not the pointers.
TEST(CErrors, VersionIsTheProjectVersion) { EXPECT_STREQ(brindle_version(), BRINDLE_EXPECTED_VERSION); }

}  // namespace
}  // namespace brindle::test
