// Several threads, each with its own codec objects, at the same time: many
// whole lifecycles at different rates, and decoding while others encode.
// Every message must come out whole: one record per chunk, every record
// decoded to the same 20 ms frame size. Run under ThreadSanitizer by the
// tsan preset (these suites carry the tsan label) and plainly everywhere.
#include "api/brindle_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace brindle::test {
namespace {

// Frame sizes in bytes (20 ms of 16-bit PCM) an opening can have here.
bool is_frame_size(int32_t bytes) {
    for (const int32_t rate : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
        if (bytes == 2 * (rate / 50)) return true;
    }
    return false;
}

// What one thread saw go wrong; empty when nothing did.
struct ThreadReport {
    std::string failure;
    int32_t messages = 0;
};

// One recording and playback lifecycle on a new object; "" when whole.
std::string record_and_play(int32_t rate, const Bytes& pcm, int32_t chunks) {
    IBrindleCodec* c = CreateBrindleCodec();
    if (c == nullptr) return "no object";
    c->Init(rate);
    Bytes out(static_cast<size_t>(chunks) * 252);
    int32_t n = 0;
    c->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), &n, rate, 1);
    out.resize(static_cast<size_t>(n));
    std::string failure;
    if (c->GetFrameCount() != chunks) failure = "chunks were lost";
    if (records_of(out).size() != static_cast<size_t>(chunks)) failure = "a chunk gave no record";

    c->SetDecodeData(out.data(), static_cast<int32_t>(out.size()));
    Bytes pcm_out(1 + 9600);
    int32_t frame_bytes = 0;
    int32_t frames = 0;
    for (;;) {
        int32_t got = 1;
        if (!c->Decode(&got, pcm_out.data())) break;
        if (frame_bytes == 0) frame_bytes = got;
        if (got != frame_bytes || !is_frame_size(got)) failure = "a record decoded to a broken frame";
        ++frames;
    }
    if (frames != chunks) failure = "records were not decoded";
    c->Uninit();
    c->Release();
    return failure;
}

TEST(CodecThreads, ObjectsOnSeveralThreadsGiveWholeMessages) {
    constexpr int32_t kLifecycles = 40;
    constexpr int32_t kChunks = 5;
    const std::vector<int32_t> rates = {8000, 16000, 48000, 12000};
    std::vector<ThreadReport> reports(rates.size() + 1);
    std::atomic<bool> recording_done{false};

    // Playback of one stored message, over and over, while the others record.
    const Bytes stored = stream_of(random_packets(6, 16, 21));
    std::thread player([&] {
        ThreadReport& r = reports.back();
        Codec c;
        c.open(16000);
        Bytes out(1 + 9600);
        do {
            c->SetDecodeData(stored.data(), static_cast<int32_t>(stored.size()));
            int32_t frames = 0;
            for (;;) {
                int32_t got = 1;
                if (!c->Decode(&got, out.data())) break;
                if (!is_frame_size(got)) r.failure = "playback decoded a broken frame";
                ++frames;
            }
            if (frames != 6) r.failure = "playback lost records";
            ++r.messages;
        } while (!recording_done.load());
        c.close();
    });

    std::vector<std::thread> recorders;
    for (size_t t = 0; t < rates.size(); ++t) {
        recorders.emplace_back([&, t] {
            const int32_t rate = rates[t];
            const Bytes pcm = speech_pcm(rate, 20 * kChunks, static_cast<uint32_t>(t + 1));
            for (int32_t k = 0; k < kLifecycles && reports[t].failure.empty(); ++k) {
                reports[t].failure = record_and_play(rate, pcm, kChunks);
                ++reports[t].messages;
            }
        });
    }
    for (std::thread& t : recorders) t.join();
    recording_done = true;
    player.join();

    for (size_t t = 0; t < reports.size(); ++t) {
        EXPECT_EQ(reports[t].failure, "") << "thread " << t;
        EXPECT_GT(reports[t].messages, 0) << "thread " << t;
    }
    EXPECT_FALSE(shared_codec_produces_packets()) << "the shared codec was left open";
}

}  // namespace
}  // namespace brindle::test
