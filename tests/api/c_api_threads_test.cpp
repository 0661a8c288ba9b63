// Independent objects on different threads at the same time: each thread
// encodes, decodes and writes and reads a message with objects of its own,
// and must get the very bytes and PCM that the same work gives on one
// thread. Run under ThreadSanitizer by the tsan preset.
#include <algorithm>
#include <thread>

#include "c_api_test_support.h"

namespace brindle::test {
namespace {

// Runs eight encode and decode jobs one after another, then the same eight on a thread each, and
// compares the results field by field. run() turns a Work into a Result using codec objects it
// creates itself, and each thread writes a slot of its own. An early return from run() leaves the
// later fields empty, so the test first asserts that the sequential results hold data; otherwise
// two failed runs would compare equal.
struct Work {
    int32_t rate;
    int32_t complexity;
    int32_t packet_ms;
};

struct Result {
    std::vector<Packet> packets;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> message;
    std::vector<int16_t> message_pcm;
};

Result run(const Work& w) {
    Result r;
    BrindleEncoderSettings s = default_settings();
    s.complexity = w.complexity;
    s.packet_ms = w.packet_ms;
    const std::vector<int16_t> in = speech_at(w.rate, 400, static_cast<uint32_t>(w.rate));
    Encoder e(brindle_encoder_create(w.rate, &s, nullptr));
    Decoder d(brindle_decoder_create(w.rate, nullptr));
    if (!e || !d) return r;
    r.packets = encode_all(e.get(), in);
    r.pcm = decode_all(d.get(), w.rate, r.packets);

    Writer writer(brindle_message_writer_create(w.rate, &s, nullptr));
    Reader reader(brindle_message_reader_create(w.rate, nullptr));
    if (!writer || !reader) return r;
    // The bound may be a negative error code. Raising it to at least 1 before the cast keeps it
    // from becoming a huge size_t and keeps out.data() usable.
    std::vector<uint8_t> out(
        static_cast<size_t>(std::max(brindle_message_write_bound(writer.get(), static_cast<int32_t>(in.size())), 1)));
    int32_t n = brindle_message_write(writer.get(), in.data(), static_cast<int32_t>(in.size()), out.data(),
                                      static_cast<int32_t>(out.size()));
    if (n < 0) return r;
    r.message.assign(out.begin(), out.begin() + n);
    // After the last write, the bound for zero further samples is what finish needs for the
    // samples still held and the flush.
    out.assign(static_cast<size_t>(std::max(brindle_message_write_bound(writer.get(), 0), 1)), 0);
    n = brindle_message_finish(writer.get(), out.data(), static_cast<int32_t>(out.size()));
    if (n < 0) return r;
    r.message.insert(r.message.end(), out.begin(), out.begin() + n);
    std::vector<int16_t> pcm(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(w.rate)) * 4);
    size_t at = 0;
    // Records have different lengths, so the position moves by what the reader reports as
    // consumed, not by a fixed step.
    while (at < r.message.size()) {
        int32_t consumed = 0;
        const int32_t got =
            brindle_message_read(reader.get(), r.message.data() + at, static_cast<int32_t>(r.message.size() - at),
                                 &consumed, pcm.data(), static_cast<int32_t>(pcm.size()));
        if (got < 0) break;
        r.message_pcm.insert(r.message_pcm.end(), pcm.begin(), pcm.begin() + got);
        at += static_cast<size_t>(consumed);
    }
    return r;
}

TEST(CThreads, ObjectsOnDifferentThreadsGiveTheSameResultsAsAlone) {
    const Work work[] = {{48000, 2, 20},  {16000, 0, 40}, {8000, 1, 20},  {44100, 2, 60},
                         {24000, 0, 100}, {12000, 2, 20}, {32000, 1, 80}, {16000, 2, 20}};
    constexpr size_t N = std::size(work);
    Result alone[N];
    for (size_t i = 0; i < N; ++i) alone[i] = run(work[i]);
    Result together[N];
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while the threads run. The arrays are
    // captured by reference and outlive the threads, which are joined below.
    for (size_t i = 0; i < N; ++i) threads.emplace_back([&, i] { together[i] = run(work[i]); });
    // Joining makes each thread's writes visible to the comparisons, and destroying a joinable
    // std::thread would terminate the program.
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(work[i].rate);
        ASSERT_FALSE(alone[i].packets.empty());
        ASSERT_FALSE(alone[i].message_pcm.empty());
        EXPECT_EQ(together[i].packets, alone[i].packets);
        EXPECT_EQ(together[i].pcm, alone[i].pcm);
        EXPECT_EQ(together[i].message, alone[i].message);
        EXPECT_EQ(together[i].message_pcm, alone[i].message_pcm);
    }
}

}  // namespace
}  // namespace brindle::test
