// The shared codec through the public interface: one opening for several
// objects, settings fixed by the first opening, histories that continue
// while it stays open and restart after the last closing. Cases that depend
// on nothing having been opened before run in a fresh process.
#include "api/brindle_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace brindle::test {
namespace {

class SharedCodec : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(shared_codec_produces_packets()) << "a case left the shared codec open"; }
};

// The payloads of a stream's records.
std::vector<Bytes> records_of(const Bytes& stream) {
    std::vector<Bytes> packets;
    for (size_t pos = 0; pos + 2 <= stream.size();) {
        const size_t n = static_cast<size_t>(stream[pos] | (stream[pos + 1] << 8));
        packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                             stream.begin() + static_cast<std::ptrdiff_t>(pos + 2 + n));
        pos += 2 + n;
    }
    return packets;
}

TEST_F(SharedCodec, TwoObjectsShareOneOpeningUntilBothHaveClosed) {
    Codec a;
    Codec b;
    a.open(16000);
    b.open(16000);
    a.close();
    EXPECT_TRUE(shared_codec_produces_packets());
    b.close();
    EXPECT_FALSE(shared_codec_produces_packets());
    // Closing again while closed changes nothing; the next opening works.
    a->Uninit();
    b.open(16000);
    EXPECT_TRUE(shared_codec_produces_packets());
    b.close();
}

TEST_F(SharedCodec, LaterOpeningsKeepTheRateOfTheFirst) {
    const Bytes pcm = speech_pcm(16000, 20);
    Bytes stream;
    {
        Codec first;
        first.open(8000);
        Codec second;
        second.open(16000);  // ignored: frames stay 160 samples, PCM stays at 8000 Hz
        stream = encode_once(second.get(), pcm, 16000);
        EXPECT_EQ(second->GetFrameCount(), 1);
        ASSERT_EQ(records_of(stream).size(), 1u);
        second->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
        EXPECT_EQ(decode_rest(second.get()).size(), 320u);
    }
    Codec fresh;
    fresh.open(16000);
    fresh->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(decode_rest(fresh.get()).size(), 640u);
}

class OpeningRate : public SharedCodec, public ::testing::WithParamInterface<int32_t> {};

TEST_P(OpeningRate, OneRecordPerTwentyMillisecondsAndBack) {
    const int32_t rate = GetParam();
    const int32_t frame_bytes = 2 * (rate / 50);
    const Bytes pcm = speech_pcm(rate, 200);
    Codec c;
    c.open(rate);
    const Bytes stream = encode_once(c.get(), pcm, rate);
    const std::vector<Bytes> packets = records_of(stream);
    EXPECT_EQ(packets.size(), 10u);
    for (const Bytes& p : packets) {
        EXPECT_GE(p.size(), 1u);
        EXPECT_LE(p.size(), 250u);
    }
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(decode_rest(c.get()).size(), packets.size() * static_cast<size_t>(frame_bytes));
}

INSTANTIATE_TEST_SUITE_P(Rates, OpeningRate, ::testing::Values(8000, 16000, 24000, 32000, 44100, 48000));

TEST_F(SharedCodec, HistoriesContinueWhileOpenAndRestartAfterTheLastClose) {
    const Bytes pcm = speech_pcm(16000, 400);
    Bytes first_stream;
    Bytes first_pcm;
    {
        Codec holder;
        holder.open(16000);
        first_stream = encode_once(holder.get(), pcm, 16000);
        ASSERT_FALSE(first_stream.empty());
        holder->SetDecodeData(first_stream.data(), static_cast<int32_t>(first_stream.size()));
        first_pcm = decode_rest(holder.get());
        // The shared decoder is the packet API's decoder, fed record by record.
        EXPECT_EQ(first_pcm, reference_decode(records_of(first_stream), 16000));

        // Another object while the first still holds the codec: the encoder
        // and decoder go on from where they were.
        Codec other;
        other.open(16000);
        EXPECT_NE(encode_once(other.get(), pcm, 16000), first_stream);
        other->SetDecodeData(first_stream.data(), static_cast<int32_t>(first_stream.size()));
        EXPECT_NE(decode_rest(other.get()), first_pcm);
    }
    Codec again;
    again.open(16000);
    EXPECT_EQ(encode_once(again.get(), pcm, 16000), first_stream);
    again->SetDecodeData(first_stream.data(), static_cast<int32_t>(first_stream.size()));
    EXPECT_EQ(decode_rest(again.get()), first_pcm);
}

// A first opening at 12000 Hz, with no earlier choice in the process, codes
// at 12 kHz (it must not lose the message); the stream is the one a cycle at
// 16000 Hz before would give, since 12 kHz is the most 12000 Hz input allows.
TEST(SharedCodecFreshProcess, FirstOpeningAt12kHzCodesAt12kHz) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        const Bytes pcm = speech_pcm(12000, 200);
        Bytes first;
        {
            Codec c;
            c.open(12000);
            first = encode_once(c.get(), pcm, 12000);
            if (first.empty()) return "12000 Hz coded nothing at a first opening";
            if (c->GetFrameCount() != 10) return "chunks were not counted";
            c->SetDecodeData(first.data(), static_cast<int32_t>(first.size()));
            if (decode_rest(c.get()).size() != 10u * 480u) return "12000 Hz records do not decode to 20 ms each";
        }
        {
            Codec c;
            c.open(16000);
        }
        Codec c;
        c.open(12000);
        if (encode_once(c.get(), pcm, 12000) != first) return "12000 Hz after a cycle at 16000 Hz codes differently";
        return "";
    });
}

// The rate chosen at 8000 Hz survives the closing: a first opening at 12000
// Hz afterwards codes at most 8 kHz, which a 12 kHz decoder would show as a
// different stream than after a cycle at 16000 Hz.
TEST(SharedCodecFreshProcess, MaximumInternalRateSurvivesClosing) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        const Bytes pcm = speech_pcm(12000, 200);
        auto stream_after = [&](int32_t earlier_rate) {
            {
                Codec c;
                c.open(earlier_rate);
            }
            Codec c;
            c.open(12000);
            return encode_once(c.get(), pcm, 12000);
        };
        const Bytes after_8k = stream_after(8000);
        const Bytes after_16k = stream_after(16000);
        if (after_8k.empty() || after_16k.empty()) return "no packets at 12000 Hz after a chosen rate";
        if (after_8k == after_16k) return "the maximum internal rate of the earlier opening made no difference";
        return "";
    });
}

}  // namespace
}  // namespace brindle::test
