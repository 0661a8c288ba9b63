// Whole messages through the C interface: the writer's records are the
// voice-message interface's, a finished message keeps its tail and has
// exactly the documented length, and the reader walks any split of a
// stream, decodes every record before damage and says where it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "api/brindle_codec.h"
#include "c_api_test_support.h"

namespace brindle::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes pcm in pieces of `piece` samples, then finishes.
Bytes write_message(BrindleMessageWriter* w, const std::vector<int16_t>& pcm, size_t piece) {
    Bytes stream;
    for (size_t at = 0; at <= pcm.size(); at += piece) {
        const auto n = static_cast<int32_t>(std::min(piece, pcm.size() - at));
        const int32_t bound = brindle_message_write_bound(w, n);
        EXPECT_GE(bound, 0);
        Bytes out(static_cast<size_t>(bound) + 1);
        const int32_t got = brindle_message_write(w, n > 0 ? pcm.data() + at : nullptr, n, out.data(), bound);
        EXPECT_GE(got, 0) << brindle_strerror(got);
        EXPECT_LE(got, bound);
        stream.insert(stream.end(), out.begin(), out.begin() + std::max(got, 0));
        if (n == 0) break;
    }
    const int32_t bound = brindle_message_write_bound(w, 0);
    Bytes out(static_cast<size_t>(bound) + 1);
    const int32_t got = brindle_message_finish(w, out.data(), bound);
    EXPECT_GE(got, 0) << brindle_strerror(got);
    stream.insert(stream.end(), out.begin(), out.begin() + std::max(got, 0));
    return stream;
}

struct ReadResult {
    std::vector<int16_t> pcm;
    int finish = BRINDLE_OK;
    int64_t damage_offset = -1;
    int64_t records = 0;
};

// Reads the stream in pieces of `piece` bytes into a buffer of `room`
// samples per call.
ReadResult read_message(int32_t rate, const Bytes& stream, size_t piece, int32_t room = 0) {
    ReadResult result;
    Reader r(brindle_message_reader_create(rate, nullptr));
    EXPECT_TRUE(r);
    if (room == 0) room = BRINDLE_MAX_PACKET_SAMPLES(rate);
    std::vector<int16_t> pcm(static_cast<size_t>(room));
    size_t at = 0;
    while (at < stream.size()) {
        const auto n = static_cast<int32_t>(std::min(piece, stream.size() - at));
        int32_t consumed = -1;
        const int32_t got = brindle_message_read(r.get(), stream.data() + at, n, &consumed, pcm.data(), room);
        if (got == BRINDLE_ERR_DAMAGED_STREAM) break;
        EXPECT_GE(got, 0) << brindle_strerror(got);
        EXPECT_GE(consumed, 0);
        if (got < 0 || (consumed == 0 && got == 0)) break;
        result.pcm.insert(result.pcm.end(), pcm.begin(), pcm.begin() + got);
        at += static_cast<size_t>(consumed);
    }
    result.finish = brindle_message_reader_finish(r.get());
    EXPECT_EQ(brindle_message_reader_finish(r.get()), result.finish);
    result.damage_offset = brindle_message_reader_damage_offset(r.get());
    result.records = brindle_message_reader_records(r.get());
    return result;
}

// A 1 kHz tone burst of burst_ms at the very end of ms of silence.
std::vector<int16_t> tone_at_end(int32_t rate, int32_t ms, int32_t burst_ms) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate * ms / 1000), 0);
    const size_t burst = static_cast<size_t>(rate * burst_ms / 1000);
    for (size_t i = pcm.size() - burst; i < pcm.size(); ++i) {
        pcm[i] =
            static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
    }
    return pcm;
}

// Offsets of the records of a stream (lengths taken as unsigned).
std::vector<size_t> record_starts(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 1 < stream.size();) {
        starts.push_back(at);
        at += 2 + static_cast<size_t>(stream[at] | (stream[at + 1] << 8));
    }
    return starts;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    double e = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(e / static_cast<double>(to - from)) : 0.0;
}

struct TailCase {
    int32_t write_rate;
    int32_t read_rate;
    int32_t packet_ms;
    int32_t internal_rate;
    int32_t complexity;
    int32_t input_ms;  // a whole number of packets, or not
};

constexpr TailCase TAIL_CASES[] = {
    {8000, 8000, 20, 0, 2, 1000},        {12000, 48000, 20, 0, 0, 1000},     {16000, 16000, 20, 16000, 2, 1000},
    {16000, 8000, 40, 8000, 1, 1000},    {24000, 24000, 20, 24000, 2, 990},  {32000, 44100, 60, 0, 2, 1020},
    {44100, 22050, 100, 24000, 0, 1000}, {48000, 48000, 20, 24000, 2, 1000}, {48000, 16000, 80, 12000, 2, 1010},
};

class MessageTail : public ::testing::TestWithParam<TailCase> {};

// Without the flush the last few ms of a message would stay inside the
// codec: a tone that runs to the last sample must come out whole, and the
// message must have exactly the documented number of packets.
TEST_P(MessageTail, AToneBurstAtTheVeryEndComesBackAndTheLengthIsExact) {
    const TailCase& c = GetParam();
    BrindleEncoderSettings s = default_settings();
    s.packet_ms = c.packet_ms;
    s.internal_rate = c.internal_rate;
    s.complexity = c.complexity;
    s.bit_rate = 24000;
    Writer w(brindle_message_writer_create(c.write_rate, &s, nullptr));
    ASSERT_TRUE(w);
    const std::vector<int16_t> pcm = tone_at_end(c.write_rate, c.input_ms, 100);
    const Bytes stream = write_message(w.get(), pcm, 1234);

    const int64_t n = static_cast<int64_t>(pcm.size());
    const int64_t p = c.packet_ms * c.write_rate / 1000;
    const int64_t f = BRINDLE_MESSAGE_FLUSH_MS * c.write_rate / 1000;
    const int64_t packets = (n + f + p - 1) / p;
    const ReadResult r = read_message(c.read_rate, stream, 777);
    EXPECT_EQ(r.finish, BRINDLE_OK);
    EXPECT_EQ(r.records, packets);
    EXPECT_EQ(static_cast<int64_t>(r.pcm.size()), packets * c.packet_ms * c.read_rate / 1000);

    // The burst's last 4 ms come out 4.9 to 5.9 ms late: just after the
    // input's end they must be as loud as the middle of the burst.
    const auto end = static_cast<size_t>(c.input_ms * c.read_rate / 1000);
    const auto ms = static_cast<size_t>(c.read_rate / 1000);
    const double middle = rms(r.pcm, end - 60 * ms, end - 20 * ms);
    const double tail = rms(r.pcm, end + 2 * ms, end + 5 * ms);
    EXPECT_GT(middle, 2000.0);
    EXPECT_GT(tail, 0.5 * middle) << "middle " << middle << " tail " << tail;
    // And nothing but the codec's delay precedes the burst.
    const size_t onset = end - 100 * ms;
    EXPECT_LT(rms(r.pcm, onset - 100 * ms, onset), 0.05 * middle);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, MessageTail, ::testing::ValuesIn(TAIL_CASES));

// The codec's delay, encoder and decoder together, measured on speech at
// each rate pair: the flush must exceed it everywhere.
TEST(MessageFlush, ExceedsTheCodecDelayAtEveryRatePair) {
    for (const int32_t rate : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
        for (const int32_t internal : {8000, 12000, 16000, 24000}) {
            if (internal > rate) continue;
            BrindleEncoderSettings s = default_settings();
            s.internal_rate = internal;
            s.bit_rate = 32000;
            s.complexity = 0;
            Encoder e = make_encoder(rate, s);
            const std::vector<int16_t> in = speech_at(rate, 400);
            const std::vector<Packet> packets = encode_all(e.get(), in);
            Decoder d = make_decoder(rate);
            const std::vector<int16_t> out = decode_all(d.get(), rate, packets);
            int32_t lag = -1;
            const double c = best_correlation(in, out, rate * 2 * BRINDLE_MESSAGE_FLUSH_MS / 1000,
                                              static_cast<size_t>(rate / 10), &lag);
            EXPECT_GT(c, 0.4) << rate << " via " << internal;
            EXPECT_LT(lag * 1000, BRINDLE_MESSAGE_FLUSH_MS * rate) << rate << " via " << internal << ": lag " << lag;
        }
    }
}

TEST(MessageWriter, EmptyMessageWritesNothingAndFinishIsFinal) {
    Writer w(brindle_message_writer_create(16000, nullptr, nullptr));
    Bytes out(4096);
    EXPECT_EQ(brindle_message_write_bound(w.get(), 0), 0);
    EXPECT_EQ(brindle_message_write(w.get(), nullptr, 0, out.data(), 0), 0);
    EXPECT_EQ(brindle_message_finish(w.get(), out.data(), 0), 0);
    EXPECT_EQ(brindle_message_finish(w.get(), out.data(), 4096), BRINDLE_ERR_FINISHED);
    const int16_t one = 5;
    EXPECT_EQ(brindle_message_write(w.get(), &one, 1, out.data(), 4096), BRINDLE_ERR_FINISHED);
    EXPECT_EQ(brindle_message_write_bound(w.get(), 100), 0);
}

TEST(MessageWriter, RefusedWritesConsumeNothing) {
    const std::vector<int16_t> pcm = speech_at(16000, 500);
    Writer w(brindle_message_writer_create(16000, nullptr, nullptr));
    Writer twin(brindle_message_writer_create(16000, nullptr, nullptr));
    Bytes out(1 << 16);
    const auto cap = static_cast<int32_t>(out.size());
    // 100 samples wait inside; 700 more complete two packets: 2 x (2 +
    // 1024) bytes of bound.
    ASSERT_EQ(brindle_message_write(w.get(), pcm.data(), 100, out.data(), 0), 0);
    ASSERT_EQ(brindle_message_write(twin.get(), pcm.data(), 100, out.data(), 0), 0);
    EXPECT_EQ(brindle_message_write_bound(w.get(), 540), 2 * (2 + BRINDLE_MAX_PACKET_BYTES));
    EXPECT_EQ(brindle_message_write_bound(w.get(), 539), 2 + BRINDLE_MAX_PACKET_BYTES);
    EXPECT_EQ(brindle_message_write(w.get(), pcm.data() + 100, 540, out.data(), 2051), BRINDLE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(brindle_message_finish(w.get(), out.data(), 1), BRINDLE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(brindle_message_write(w.get(), pcm.data(), -1, out.data(), cap), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_write(w.get(), pcm.data(), 10, out.data(), -1), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_finish(w.get(), out.data(), -1), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_write(w.get(), nullptr, 10, out.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_write(w.get(), pcm.data(), 10, nullptr, cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_finish(w.get(), nullptr, cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_write(nullptr, pcm.data(), 10, out.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_finish(nullptr, out.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_write_bound(w.get(), -1), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_write_bound(w.get(), INT32_MAX), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_write_bound(nullptr, 1), BRINDLE_ERR_NULL_ARGUMENT);
    const std::vector<int16_t> rest(pcm.begin() + 100, pcm.end());
    EXPECT_EQ(write_message(w.get(), rest, 540), write_message(twin.get(), rest, 540));
}

// The writer at the voice-message interface's settings writes its very
// records, and the reader plays the interface's stream to its very PCM.
TEST(MessageWriter, WritesAndPlaysTheVoiceMessageInterfacesStream) {
    const std::vector<int16_t> pcm = speech_at(16000, 1000, 3);
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(16000);
    Bytes interface_stream(80 * 252);
    int32_t interface_bytes = 0;
    ASSERT_TRUE(codec->Encode(pcm.data(), static_cast<int32_t>(2 * pcm.size()), interface_stream.data(),
                              &interface_bytes, 16000, 1));
    interface_stream.resize(static_cast<size_t>(interface_bytes));

    BrindleEncoderSettings s = default_settings();
    s.complexity = 0;
    s.internal_rate = 12000;  // the interface's band at 12500 bit/s
    s.max_internal_rate = 16000;
    Writer w(brindle_message_writer_create(16000, &s, nullptr));
    Bytes ours = write_message(w.get(), pcm, 320);
    ASSERT_GT(ours.size(), interface_stream.size());
    // The same records; ours end with the flush.
    EXPECT_TRUE(std::equal(interface_stream.begin(), interface_stream.end(), ours.begin()));

    codec->SetDecodeData(interface_stream.data(), static_cast<int32_t>(interface_stream.size()));
    std::vector<int16_t> played(pcm.size() + 2000);
    int32_t bytes = static_cast<int32_t>(2 * pcm.size());
    codec->Decode(&bytes, played.data());
    played.resize(static_cast<size_t>(bytes / 2));
    codec->Uninit();
    codec->Release();
    const ReadResult r = read_message(16000, interface_stream, 100);
    EXPECT_EQ(r.pcm, played);
}

// Any split of the stream into pieces reads to the same PCM; a stream cut
// inside a record, or holding an impossible length, reads to the PCM of the
// records before it and reports where the bad record starts.
TEST(MessageReader, AnySplitReadsTheSameAndDamageIsLocated) {
    BrindleEncoderSettings s = default_settings();
    s.packet_ms = 40;
    Writer w(brindle_message_writer_create(24000, &s, nullptr));
    const Bytes stream = write_message(w.get(), speech_at(24000, 600), 999);
    const ReadResult whole = read_message(16000, stream, stream.size());
    ASSERT_EQ(whole.finish, BRINDLE_OK);
    ASSERT_EQ(whole.damage_offset, -1);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{50}, size_t{1000}}) {
        const ReadResult r = read_message(16000, stream, piece);
        EXPECT_EQ(r.pcm, whole.pcm) << piece;
        EXPECT_EQ(r.records, whole.records);
    }
    // A buffer of exactly one record's room still reads it all.
    EXPECT_EQ(read_message(16000, stream, 5000, BRINDLE_MAX_PACKET_SAMPLES(16000)).pcm, whole.pcm);

    // Offsets of the records.
    const std::vector<size_t> starts = record_starts(stream);
    ASSERT_EQ(starts.size(), static_cast<size_t>(whole.records));
    const size_t k = starts.size() / 2;
    const size_t per_record = whole.pcm.size() / starts.size();
    // Cut inside record k (in its length field, then in its payload).
    for (const size_t into : {size_t{1}, size_t{2}, size_t{5}}) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(starts[k] + into));
        for (const size_t piece : {size_t{1}, size_t{64}, cut.size()}) {
            const ReadResult r = read_message(16000, cut, piece);
            EXPECT_EQ(r.finish, BRINDLE_ERR_DAMAGED_STREAM);
            EXPECT_EQ(r.damage_offset, static_cast<int64_t>(starts[k]));
            EXPECT_EQ(r.records, static_cast<int64_t>(k));
            ASSERT_EQ(r.pcm.size(), k * per_record);
            EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.end(), whole.pcm.begin()));
        }
    }
    // Impossible lengths: negative, and one above the largest packet.
    for (const uint16_t length : {uint16_t{0xFFFF}, uint16_t{BRINDLE_MAX_PACKET_BYTES + 1}}) {
        Bytes bad = stream;
        bad[starts[k]] = static_cast<uint8_t>(length & 0xFF);
        bad[starts[k] + 1] = static_cast<uint8_t>(length >> 8);
        for (const size_t piece : {size_t{1}, bad.size()}) {
            const ReadResult r = read_message(16000, bad, piece);
            EXPECT_EQ(r.finish, BRINDLE_ERR_DAMAGED_STREAM);
            EXPECT_EQ(r.damage_offset, static_cast<int64_t>(starts[k]));
            EXPECT_EQ(r.records, static_cast<int64_t>(k));
            EXPECT_EQ(r.pcm.size(), k * per_record);
        }
    }
}

TEST(MessageReader, ARecordOfLengthZeroPlaysAsOneConcealedFrameLikeTheInterface) {
    Writer w(brindle_message_writer_create(16000, nullptr, nullptr));
    Bytes stream = write_message(w.get(), speech_at(16000, 200), 320);
    stream.insert(stream.begin() + 0, {0, 0});
    const ReadResult r = read_message(16000, stream, 7);
    EXPECT_EQ(r.finish, BRINDLE_OK);
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(16000);
    codec->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    std::vector<int16_t> played(20000);
    int32_t bytes = 30000;
    codec->Decode(&bytes, played.data());
    played.resize(static_cast<size_t>(bytes / 2));
    codec->Uninit();
    codec->Release();
    EXPECT_EQ(r.pcm.size(), 320u * static_cast<size_t>(r.records));
    EXPECT_EQ(r.pcm, played);
}

TEST(MessageWriter, DtxKeepsTheMessageLengthWithEmptyRecords) {
    BrindleEncoderSettings s = default_settings();
    s.dtx = 1;
    s.packet_ms = 40;
    Writer w(brindle_message_writer_create(16000, &s, nullptr));
    std::vector<int16_t> pcm = speech_at(16000, 400);
    pcm.resize(pcm.size() * 5, 0);  // 1.6 s of silence after the speech
    const Bytes stream = write_message(w.get(), pcm, 1000);
    size_t empty = 0;
    for (const size_t at : record_starts(stream)) {
        if (stream[at] == 0 && stream[at + 1] == 0) ++empty;
    }
    EXPECT_GT(empty, 10u);
    const ReadResult r = read_message(16000, stream, 4096);
    const size_t packets = (pcm.size() + 160 + 639) / 640;
    EXPECT_EQ(r.pcm.size(), packets * 640);
}

TEST(MessageReader, BadArgumentsAreRefusedAndTakeNothing) {
    Reader r(brindle_message_reader_create(48000, nullptr));
    std::vector<int16_t> pcm(static_cast<size_t>(BRINDLE_MAX_PACKET_SAMPLES(48000)));
    const auto cap = static_cast<int32_t>(pcm.size());
    const uint8_t data[4] = {1, 0, 7, 9};
    int32_t consumed = 99;
    EXPECT_EQ(brindle_message_read(r.get(), data, 4, &consumed, pcm.data(), cap - 1), BRINDLE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(brindle_message_read(r.get(), data, -1, &consumed, pcm.data(), cap), BRINDLE_ERR_BAD_LENGTH);
    EXPECT_EQ(brindle_message_read(r.get(), nullptr, 4, &consumed, pcm.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_read(r.get(), data, 4, nullptr, pcm.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_read(r.get(), data, 4, &consumed, nullptr, cap), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_read(nullptr, data, 4, &consumed, pcm.data(), cap), BRINDLE_ERR_NULL_ARGUMENT);
    // Nothing was taken: the record 01 00 07 reads now, then 09 starts a
    // record that the end cuts short.
    // With room for one record only, the call stops after it.
    EXPECT_EQ(brindle_message_read(r.get(), data, 4, &consumed, pcm.data(), cap), 960);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(brindle_message_reader_records(r.get()), 1);
    EXPECT_EQ(brindle_message_read(r.get(), data + 3, 1, &consumed, pcm.data(), cap), 0);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(brindle_message_reader_finish(r.get()), BRINDLE_ERR_DAMAGED_STREAM);
    EXPECT_EQ(brindle_message_reader_damage_offset(r.get()), 3);
    EXPECT_EQ(brindle_message_read(r.get(), data, 4, &consumed, pcm.data(), cap), BRINDLE_ERR_FINISHED);
    EXPECT_EQ(brindle_message_reader_finish(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_reader_records(nullptr), BRINDLE_ERR_NULL_ARGUMENT);
    EXPECT_EQ(brindle_message_reader_damage_offset(nullptr), -1);
    brindle_message_reader_destroy(nullptr);
    brindle_message_writer_destroy(nullptr);
}

}  // namespace
}  // namespace brindle::test
