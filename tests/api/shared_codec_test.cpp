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

// A first opening at 12000 Hz codes at 12 kHz (it must not lose the
// message), and so does every first opening at 12000 Hz after it: a cycle at
// 16000 Hz in between leaves no choice of rate behind.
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

// After the last closing nothing of the earlier message is left: a message
// at `later` Hz after a closed message at `earlier` Hz (encoded and decoded,
// several objects) gives the very bytes, stream and decoded PCM, that the
// first message of a fresh process gives. A 12000 Hz message after a closed
// 8000 Hz one must not stay at an 8 kHz internal rate.
struct AfterClosedCase {
    int32_t earlier;
    int32_t later;
};

class AfterClosedMessage : public ::testing::TestWithParam<AfterClosedCase> {};

TEST_P(AfterClosedMessage, CodesAsInAFreshProcess) {
    const AfterClosedCase k = GetParam();
    EXPECT_IN_FRESH_PROCESS([k]() -> std::string {
        const Bytes pcm = speech_pcm(k.later, 200, 3);
        const Bytes foreign = stream_of(random_packets(4, 16, 5));
        auto message = [&](int32_t rate, const Bytes& input) {
            Codec c;
            c.open(rate);
            Bytes s = encode_once(c.get(), input, rate);
            c->SetDecodeData(foreign.data(), static_cast<int32_t>(foreign.size()));
            const Bytes decoded = decode_rest(c.get());
            s.insert(s.end(), decoded.begin(), decoded.end());
            return s;
        };
        const Bytes fresh = message(k.later, pcm);
        if (fresh.size() <= 4u * 2u * static_cast<size_t>(k.later / 50)) return "the fresh message coded nothing";
        {
            Codec a;
            a.open(k.earlier);
            Codec b;
            b.open(k.earlier);
            encode_once(b.get(), speech_pcm(k.earlier, 300, 9), k.earlier);
            a->SetDecodeData(foreign.data(), static_cast<int32_t>(foreign.size()));
            decode_rest(a.get(), 1);
        }
        if (message(k.later, pcm) != fresh) return "the message after a closed one differs from a fresh process's";
        return "";
    });
}

INSTANTIATE_TEST_SUITE_P(Rates, AfterClosedMessage,
                         ::testing::Values(AfterClosedCase{8000, 12000}, AfterClosedCase{16000, 12000},
                                           AfterClosedCase{48000, 16000}, AfterClosedCase{8000, 44100},
                                           AfterClosedCase{44100, 8000}));

}  // namespace
}  // namespace brindle::test
