// The codec object through the public interface: chunking and carry-over of
// Encode, argument checks, the walk over stored records in Decode, and the
// codec type.
#include "api/brindle_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace brindle::test {
namespace {

// Drives codec objects through chunked encoding, record-by-record decoding, opening and closing,
// and checks byte counts, frame counts and PCM along the way. Encode cuts its input into chunks of
// rate / 50 * factor samples, carries the remainder to the next call and writes records of a
// two-byte length and a payload. Decode walks such records from the data given to SetDecodeData;
// its count goes in as a threshold and comes out as bytes written. The objects share one codec
// that Init opens and Uninit or Release gives back, so a case must leave it closed.
constexpr int32_t kFrameBytes16k = 640;

class CodecObject : public ::testing::Test {
protected:
    // Runs after the test body's local objects are gone. The shared codec outlives them, so an
    // opening left behind would change the results of the next test.
    void TearDown() override { EXPECT_FALSE(shared_codec_produces_packets()) << "a case left the shared codec open"; }
};

// The length is stored low byte first: 0x4C, 0x04 gives 0x4C + 4 * 256 = 1100. The result runs
// from 0 to 65535, so a length the codec takes as negative shows up here as a large one. The
// caller must make sure that at + 1 is inside the stream.
int32_t record_length(const Bytes& stream, size_t at) { return stream[at] | (stream[at + 1] << 8); }

// ---- Encode -------------------------------------------------------------------

TEST_F(CodecObject, OneFrameOfPcmBecomesOneRecordAndNothingIsCarried) {
    Codec c;
    c.open(16000);
    const Bytes pcm = speech_pcm(16000, 20);
    Bytes out(252);
    int32_t n = -1;
    // 20 ms at 16000 Hz is 320 samples of 2 bytes, exactly the 640 bytes of one chunk. The 252
    // bytes of output hold one record: 2 for the length and up to 250 of payload.
    ASSERT_TRUE(c->Encode(pcm.data(), kFrameBytes16k, out.data(), &n, 16000, 1));
    EXPECT_EQ(c->GetFrameCount(), 1);
    ASSERT_GE(n, 3);
    const int32_t payload = record_length(out, 0);
    EXPECT_GE(payload, 1);
    EXPECT_LE(payload, 250);
    EXPECT_EQ(n, 2 + payload);
    // Had anything been carried over, 639 more bytes would complete a chunk.
    EXPECT_FALSE(c->Encode(pcm.data(), kFrameBytes16k - 1, out.data(), &n, 16000, 1));
    // The count describes the latest call alone: it falls back to 0 when a call completes no
    // chunk.
    EXPECT_EQ(c->GetFrameCount(), 0);
}

TEST_F(CodecObject, IncompleteChunksWaitForTheNextCall) {
    Codec c;
    c.open(16000);
    const Bytes pcm = speech_pcm(16000, 100);
    Bytes out(4 * 252);
    int32_t n = -1;
    // n starts at -1 to show that an accepted call without a full chunk still writes the count, as
    // 0, although it returns false.
    EXPECT_FALSE(c->Encode(pcm.data(), 100, out.data(), &n, 16000, 1));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c->GetFrameCount(), 0);
    // 100 carried + 540 new complete one chunk; 60 bytes are carried on.
    EXPECT_TRUE(c->Encode(pcm.data() + 100, 600, out.data(), &n, 16000, 1));
    EXPECT_EQ(c->GetFrameCount(), 1);
    // 60 carried bytes and 579 new ones make 639, one short of a chunk, so the single byte of the
    // next call is what completes it.
    EXPECT_FALSE(c->Encode(pcm.data() + 700, 579, out.data(), &n, 16000, 1));
    EXPECT_EQ(c->GetFrameCount(), 0);
    EXPECT_TRUE(c->Encode(pcm.data() + 1279, 1, out.data(), &n, 16000, 1));
    EXPECT_EQ(c->GetFrameCount(), 1);
}

// Derives from CodecObject and takes the parameter through WithParamInterface, so the check in
// TearDown runs for the parameterized cases too.
class SplitInput : public CodecObject, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SplitInput, StreamIsTheSameHoweverThePcmIsCut) {
    const int32_t rate = GetParam();
    const Bytes pcm = speech_pcm(rate, 1000);
    Bytes whole;
    {
        Codec c;
        c.open(rate);
        whole = encode_once(c.get(), pcm, rate);
        // One second holds 50 chunks of 20 ms at each rate: 320 bytes a chunk at 8000 Hz, 640 at
        // 16000 Hz and 1764 at 44100 Hz.
        EXPECT_EQ(c->GetFrameCount(), 50);
    }
    // Without this, two runs that both wrote nothing would pass the comparison at the end.
    ASSERT_FALSE(whole.empty());
    // The codec closed in between, so the second run starts afresh too.
    Bytes pieces;
    int32_t frames = 0;
    {
        Codec c;
        c.open(rate);
        // Odd lengths cut a 16-bit sample in two, and 639, 641 and 1279 land one byte beside a
        // chunk border at 16000 Hz. The list is repeated until the input runs out.
        const size_t cuts[] = {1, 100, 639, 641, 1279, 2000, 7, 3333};
        Bytes out(8 * 252);
        size_t pos = 0;
        for (size_t i = 0; pos < pcm.size(); ++i) {
            const size_t len = std::min(cuts[i % std::size(cuts)], pcm.size() - pos);
            int32_t n = 0;
            // The result is not checked because false is the normal answer for a piece that
            // completes no chunk; n is then 0 and nothing is appended.
            c->Encode(pcm.data() + pos, static_cast<int32_t>(len), out.data(), &n, rate, 1);
            pieces.insert(pieces.end(), out.begin(), out.begin() + n);
            // Summing the per-call counts shows that no chunk is lost or counted twice across the
            // cuts.
            frames += c->GetFrameCount();
            pos += len;
        }
    }
    EXPECT_EQ(frames, 50);
    EXPECT_EQ(pieces, whole);
}

INSTANTIATE_TEST_SUITE_P(Rates, SplitInput, ::testing::Values(8000, 16000, 44100));

// One Encode call that must be refused. The null_ flags replace the matching pointer argument with
// nullptr; the other fields are passed as they stand.
struct BadEncodeCall {
    const char* name;
    bool null_pcm;
    int32_t bytes;
    bool null_out;
    bool null_count;
    int32_t rate;
    int32_t chunk_factor;
};

TEST_F(CodecObject, RefusedEncodeCallsChangeNothing) {
    // A chunk takes rate / 50 * factor * 2 bytes. At 49 Hz the division gives 0; at -16000 Hz with
    // factor -1 the signs cancel to a plausible 640, so checking the product alone would let it
    // through. 64050 Hz gives 1281 samples or 2562 bytes, just over the 2560 that are accepted,
    // and three frames at 48000 Hz give 5760.
    const BadEncodeCall cases[] = {
        {"null input", true, 640, false, false, 16000, 1},
        {"no bytes", false, 0, false, false, 16000, 1},
        {"negative length", false, -640, false, false, 16000, 1},
        {"null output", false, 640, true, false, 16000, 1},
        {"null output count", false, 640, false, true, 16000, 1},
        {"chunk factor 0", false, 640, false, false, 16000, 0},
        {"negative chunk factor", false, 640, false, false, 16000, -1},
        {"rate below 50 Hz: empty chunk", false, 640, false, false, 49, 1},
        {"negative rate", false, 640, false, false, -16000, 1},
        {"negative rate and negative chunk factor: a 640-byte chunk by sign", false, 640, false, false, -16000, -1},
        {"negative rate and negative factor of two", false, 640, false, false, -8000, -2},
        {"chunk just above the encoder input buffer", false, 2562, false, false, 64050, 1},
        {"three frames at 48000 Hz", false, 5760, false, false, 48000, 3},
        {"factor that overflows 32 bits", false, 640, false, false, 16000, INT32_MAX},
        {"largest rate", false, 640, false, false, INT32_MAX, 1},
    };
    // 80 ms at 48000 Hz is 7680 bytes, which covers the longest call in the table, 5760 bytes.
    const Bytes pcm = speech_pcm(48000, 80);
    for (const BadEncodeCall& k : cases) {
        SCOPED_TRACE(k.name);
        Codec c;
        c.open(16000);
        Bytes out(8 * 252);
        int32_t n = 0;
        // One chunk and 100 bytes carried over.
        c->Encode(pcm.data(), 740, out.data(), &n, 16000, 1);
        // The checks after the refused call rely on this state: a frame count of 1 and 740 - 640 =
        // 100 bytes carried.
        ASSERT_EQ(c->GetFrameCount(), 1);
        int32_t count = 4321;
        EXPECT_FALSE(c->Encode(k.null_pcm ? nullptr : pcm.data(), k.bytes, k.null_out ? nullptr : out.data(),
                               k.null_count ? nullptr : &count, k.rate, k.chunk_factor));
        // A refused call does not touch the output count, whereas an accepted call that completes
        // no chunk sets it to 0.
        EXPECT_EQ(count, 4321);
        // The frame count is still that of the setup call, so a refusal does not reset it either.
        EXPECT_EQ(c->GetFrameCount(), 1);
        // The 100 carried bytes are still there: 540 more complete a chunk.
        c->Encode(pcm.data() + 740, 540, out.data(), &n, 16000, 1);
        // Had the refused call dropped the carry, 540 bytes alone would complete no chunk and the
        // count would be 0.
        EXPECT_EQ(c->GetFrameCount(), 1);
    }
}

TEST_F(CodecObject, ChunkFillingTheWholeInputBufferIsAccepted) {
    Codec c;
    c.open(32000);
    const Bytes pcm = speech_pcm(32000, 40);
    Bytes out(252);
    int32_t n = 0;
    // 32000 / 50 = 640 samples, times 2 for the factor and 2 bytes each, gives 2560 bytes: the
    // largest chunk taken. The refused case of 2562 bytes is the other side of this limit.
    c->Encode(pcm.data(), 2560, out.data(), &n, 32000, 2);
    EXPECT_EQ(c->GetFrameCount(), 1);
    EXPECT_GT(n, 0);
}

// With a chunk factor k the encoder codes the first frame of every chunk
// and the rest of the chunk is consumed unheard; this pins that behaviour.
TEST_F(CodecObject, ChunkFactorAboveOneCodesTheFirstFrameOfEachChunk) {
    const Bytes pcm = speech_pcm(16000, 80);
    Bytes factor_two;
    {
        Codec c;
        c.open(16000);
        factor_two = encode_once(c.get(), pcm, 16000, 2);
        // 80 ms at 16000 Hz is 2560 bytes, and a factor of two makes chunks of 1280, so two are
        // counted although the input holds four frames.
        EXPECT_EQ(c->GetFrameCount(), 2);
    }
    Bytes first_frames;
    {
        Codec c;
        c.open(16000);
        Bytes frames(pcm.begin(), pcm.begin() + kFrameBytes16k);
        // The chunks start at bytes 0 and 1280, so their first frames are bytes 0 to 639 and 1280
        // to 1919. Coding just these at factor 1 must give the same stream.
        frames.insert(frames.end(), pcm.begin() + 2 * kFrameBytes16k, pcm.begin() + 3 * kFrameBytes16k);
        first_frames = encode_once(c.get(), frames, 16000, 1);
    }
    ASSERT_FALSE(first_frames.empty());
    EXPECT_EQ(factor_two, first_frames);
}

TEST_F(CodecObject, CarryLargerThanTheNextChunkIsUsedInOrder) {
    const Bytes pcm = speech_pcm(16000, 40);
    Bytes mixed;
    {
        Codec c;
        c.open(16000);
        Bytes out(4 * 252);
        int32_t n = 0;
        EXPECT_FALSE(c->Encode(pcm.data(), 1000, out.data(), &n, 16000, 2));  // chunk 1280: all carried
        EXPECT_EQ(c->GetFrameCount(), 0);
        // 1001 bytes are now on hand. The oldest 640 form the chunk and 361 stay behind, so the
        // carry has to be consumed from its front.
        c->Encode(pcm.data() + 1000, 1, out.data(), &n, 16000, 1);  // chunk 640, taken from the carry
        EXPECT_EQ(c->GetFrameCount(), 1);
        mixed.insert(mixed.end(), out.begin(), out.begin() + n);
        c->Encode(pcm.data() + 1001, 279, out.data(), &n, 16000, 1);  // 361 carried + 279
        EXPECT_EQ(c->GetFrameCount(), 1);
        mixed.insert(mixed.end(), out.begin(), out.begin() + n);
    }
    Bytes plain;
    {
        Codec c;
        c.open(16000);
        plain = encode_once(c.get(), pcm, 16000, 1);
    }
    ASSERT_FALSE(plain.empty());
    // The three calls together fed the same 1280 bytes in the same order, so they must give the
    // two records of a plain run.
    EXPECT_EQ(mixed, plain);
}

// A chunk shorter than a frame at the opening's rate (Encode at 8000 Hz on
// a 48000 Hz opening) is coded followed by silence: the encoder must never
// hear what an earlier chunk or message left in the shared input buffer.
TEST_F(CodecObject, ShortChunkIsFollowedBySilenceNeverByEarlierAudio) {
    const Bytes speech = speech_pcm(48000, 200);
    // Both silences last ten frames, but a chunk has 160 samples at 8000 Hz and 960 at 48000 Hz.
    // The short chunks leave most of a 48000 Hz frame unfilled, and that is where earlier audio
    // could slip in.
    const Bytes silence_8k(2 * 160 * 10, 0);
    const Bytes silence_48k(2 * 960 * 10, 0);
    // Codes the speech and then the tail within one opening, so that the tail meets an input
    // buffer the speech has just filled.
    auto message = [&](const Bytes& tail, int32_t tail_rate) {
        Codec c;
        c.open(48000);
        Bytes s = encode_once(c.get(), speech, 48000);
        const Bytes t = encode_once(c.get(), tail, tail_rate);
        // Counts the tail's chunks alone, since the figure belongs to the latest Encode.
        EXPECT_EQ(c->GetFrameCount(), 10);
        s.insert(s.end(), t.begin(), t.end());
        return s;
    };
    const Bytes padded = message(silence_8k, 8000);
    // 200 ms of speech give 10 records and the tail 10 more. This confirms that the short chunks
    // were coded at all before the two streams are compared.
    ASSERT_EQ(records_of(padded).size(), 20u);
    EXPECT_EQ(padded, message(silence_48k, 48000));
}

TEST_F(CodecObject, SilenceAfterAClosedMessageDecodesSilent) {
    {
        // This message fills the shared buffer with speech and closes. The next one uses a new
        // object, so anything heard from here would have survived in the shared codec.
        Codec c;
        c.open(48000);
        ASSERT_FALSE(encode_once(c.get(), speech_pcm(48000, 200), 48000).empty());
    }
    Codec c;
    c.open(48000);
    const Bytes stream = encode_once(c.get(), Bytes(2 * 160 * 10, 0), 8000);
    const std::vector<Bytes> packets = records_of(stream);
    ASSERT_EQ(packets.size(), 10u);
    const double rms = pcm_rms(reference_decode(packets, 48000));
    // Puts the measured level into the test report even when the check below passes.
    RecordProperty("silence_rms", std::to_string(rms));
    // The level is in 16-bit sample units, so the decoded silence must average less than one step.
    EXPECT_LT(rms, 1.0) << "silence decoded at RMS " << rms;
}

// ---- Codec type ----------------------------------------------------------------

TEST_F(CodecObject, OnlyTypeFiveOpensTheSharedCodec) {
    Codec c;
    c->SetCodecType(0);
    c->SetCodecType(8);  // both ignored: the type stays 5
    c.open(16000);
    EXPECT_TRUE(shared_codec_produces_packets());
    c.close();
    EXPECT_FALSE(shared_codec_produces_packets());
    // These types are accepted, unlike 0 and 8 above, but Init then takes no opening of the shared
    // codec.
    for (const uint8_t type : {uint8_t{1}, uint8_t{4}, uint8_t{6}, uint8_t{7}}) {
        Codec other;
        other->SetCodecType(type);
        other->Init(16000);
        EXPECT_FALSE(shared_codec_produces_packets()) << int{type};
        other->Uninit();
    }
}

// Each object gives back only the opening it holds, however the host pairs
// its calls. `steps` run on objects a, b (raw, never through Codec's count);
// then `open_after` says whether the shared codec must still be open.
struct OwnershipCase {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so a case can work on
    // nothing but a and b.
    void (*steps)(IBrindleCodec* a, IBrindleCodec* b);
    bool open_after;
};

TEST_F(CodecObject, AnObjectGivesBackOnlyItsOwnOpening) {
    const OwnershipCase cases[] = {
        {"Uninit on an object that never opened",
         [](IBrindleCodec* a, IBrindleCodec* b) {
             a->Init(16000);
             b->Uninit();
         },
         true},
        {"second Uninit on one object",
         [](IBrindleCodec* a, IBrindleCodec* b) {
             a->Init(16000);
             b->Init(16000);
             b->Uninit();
             // The first Uninit gave back b's opening. If this one counted again, it would take
             // the opening that a still holds.
             b->Uninit();
         },
         true},
        {"second Init on one object holds one opening",
         [](IBrindleCodec* a, IBrindleCodec*) {
             a->Init(16000);
             a->Init(16000);
             // The second Init added nothing, so one Uninit is enough to close the shared codec.
             a->Uninit();
         },
         false},
        {"type changed after Init: Uninit still gives the opening back",
         [](IBrindleCodec* a, IBrindleCodec*) {
             a->Init(8000);
             a->SetCodecType(1);
             // What counts is the opening the object holds, not its type at the time of the call;
             // otherwise the opening would leak here.
             a->Uninit();
         },
         false},
        {"type changed to 5 after a type-7 Init: Uninit closes nothing",
         [](IBrindleCodec* a, IBrindleCodec* b) {
             a->Init(16000);
             b->SetCodecType(7);
             b->Init(16000);
             // The type is 5 by the time of Uninit, but b took no opening while it was 7 and so
             // has none to give back.
             b->SetCodecType(5);
             b->Uninit();
         },
         true},
        {"Init at type 7 while holding keeps the opening",
         [](IBrindleCodec* a, IBrindleCodec*) {
             a->Init(16000);
             a->SetCodecType(7);
             // An Init that opens nothing must not drop the opening already held either.
             a->Init(16000);
         },
         true},
    };
    for (const OwnershipCase& k : cases) {
        SCOPED_TRACE(k.name);
        IBrindleCodec* a = CreateBrindleCodec();
        IBrindleCodec* b = CreateBrindleCodec();
        k.steps(a, b);
        EXPECT_EQ(shared_codec_produces_packets(), k.open_after);
        // Some cases end with an opening still held and others with none. Uninit on both objects
        // must close the shared codec either way, and the check comes before Release because
        // Release would also give openings back.
        a->Uninit();
        b->Uninit();
        EXPECT_FALSE(shared_codec_produces_packets());
        a->Release();
        b->Release();
    }
}

TEST_F(CodecObject, ReleaseGivesBackTheOpeningOfAHostThatForgotUninit) {
    IBrindleCodec* forgetful = CreateBrindleCodec();
    forgetful->Init(16000);
    Codec other;
    other.open(16000);
    // Two openings are held at this point. Release must return exactly one: returning none would
    // leave the codec open after other.close(), and returning both would close it under the other
    // object.
    forgetful->Release();
    EXPECT_TRUE(shared_codec_produces_packets());
    other.close();
    EXPECT_FALSE(shared_codec_produces_packets());
}

TEST_F(CodecObject, InitRefusesRatesNoSideCanServe) {
    // 7999 and 48001 lie just outside the accepted range, whose ends, 8000 and 48000, are opened
    // in the second loop.
    for (const int32_t rate : {-16000, -1, 0, 49, 7999, 48001, 96000, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(rate);
        Codec c;
        const Bytes pcm = speech_pcm(16000, 20);
        Bytes out(252);
        int32_t n = 0;
        // Carrying works before Init has succeeded, so these 100 bytes can show whether the
        // refused Init cleared the object.
        c->Encode(pcm.data(), 100, out.data(), &n, 16000, 1);  // 100 bytes carried over
        EXPECT_EQ(c->Init(rate), IBrindleCodec::INIT_ERR_RATE);
        EXPECT_FALSE(shared_codec_produces_packets());
        // Nothing changed: the carried bytes are still there.
        c->Encode(pcm.data(), 540, out.data(), &n, 16000, 1);
        // 100 + 540 = 640 completes a chunk. It is counted even though no codec is open to code
        // it.
        EXPECT_EQ(c->GetFrameCount(), 1);
        c->Uninit();
    }
    for (const int32_t rate : {8000, 12345, 48000}) {
        Codec c;
        EXPECT_EQ(c->Init(rate), 0) << rate;
        // 12345 Hz decodes but does not encode: open, yet no packets.
        EXPECT_EQ(shared_codec_produces_packets(), rate != 12345) << rate;
        c->Uninit();
    }
}

// The message after Init(8000), SetCodecType(1), Uninit is framed at its own
// rate: the 8000 Hz opening was given back.
TEST_F(CodecObject, MessageAfterATypeChangeIsFramedAtItsOwnRate) {
    {
        IBrindleCodec* a = CreateBrindleCodec();
        a->Init(8000);
        a->SetCodecType(1);
        a->Uninit();
        a->Release();
    }
    Codec c;
    c.open(48000);
    const Bytes stream = encode_once(c.get(), speech_pcm(48000, 40), 48000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    // 40 ms at 48000 Hz is two frames of 960 samples, 1920 bytes each. Had the 8000 Hz opening
    // survived, the PCM would come at that rate, with 320 bytes a frame.
    EXPECT_EQ(decode_rest(c.get()).size(), 2u * 1920u);
}

TEST_F(CodecObject, ClosedCodecCountsChunksAndConsumesRecordsButWritesNothing) {
    Codec c;
    // Init at type 7 takes no opening, which gives an object that works with the shared codec
    // closed.
    c->SetCodecType(7);
    c->Init(16000);
    const Bytes pcm = speech_pcm(16000, 60);
    Bytes out(4 * 252);
    int32_t n = -1;
    EXPECT_FALSE(c->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), &n, 16000, 1));
    EXPECT_EQ(n, 0);
    // 60 ms is three chunks. They are consumed and counted as usual, while the false result and n
    // = 0 show that no record was written.
    EXPECT_EQ(c->GetFrameCount(), 3);

    const Bytes stream = stream_of(random_packets(2, 16));
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_TRUE(decode_rest(c.get()).empty());
    // The records were walked: opening now leaves nothing to decode.
    Codec opener;
    // Opens the shared codec through another object, so the empty result below comes from c's read
    // position and not from a closed codec.
    opener.open(16000);
    EXPECT_TRUE(decode_rest(c.get()).empty());
    c->Uninit();
}

// ---- Decode --------------------------------------------------------------------

TEST_F(CodecObject, AllRecordsComeInOneCallUnderALargeThreshold) {
    const std::vector<Bytes> packets = random_packets(3, 16);
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(1 << 16);
    // Goes in as the threshold and comes back as the bytes written. The buffer is twice as large
    // because a record that starts below the threshold is written whole, even past it.
    int32_t n = 1 << 15;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    ASSERT_EQ(n, 3 * kFrameBytes16k);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, reference_decode(packets, 16000));
    n = 1 << 15;
    EXPECT_FALSE(c->Decode(&n, out.data()));
    EXPECT_EQ(n, 0);
}

TEST_F(CodecObject, WithoutAStreamDecodeLeavesTheCountAlone) {
    Codec c;
    c.open(16000);
    const Bytes stream = stream_of(random_packets(1, 16));
    // A null pointer, a zero length and a negative length are each refused, so the object still
    // has no stream.
    c->SetDecodeData(nullptr, 10);
    c->SetDecodeData(stream.data(), 0);
    c->SetDecodeData(stream.data(), -1);
    Bytes out(9600);
    int32_t n = 1234;
    EXPECT_FALSE(c->Decode(&n, out.data()));
    // With no stream the count is left alone; at the end of a stream it is set to 0. A caller can
    // tell the two apart by this.
    EXPECT_EQ(n, 1234);
}

// The expected bytes of each successful Decode call when three one-frame records of 640 bytes are
// read under the given threshold.
struct ThresholdCase {
    int32_t threshold;
    std::vector<int32_t> bytes_per_call;  // until Decode returns false
};

class DecodeThreshold : public CodecObject, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(DecodeThreshold, ThresholdDecidesWhereARecordMayStart) {
    const std::vector<Bytes> packets = random_packets(3, 16);
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes all;
    std::vector<int32_t> calls;
    // A record may start one byte below the threshold and still be written whole. The 9600 bytes
    // of extra room cover five frames at 48000 Hz.
    Bytes out(static_cast<size_t>(GetParam().threshold) + 9600);
    // The limit of ten calls makes a walk that does not end fail the comparison instead of hanging
    // the test.
    for (int32_t guard = 0; guard < 10; ++guard) {
        int32_t n = GetParam().threshold;
        if (!c->Decode(&n, out.data())) break;
        calls.push_back(n);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    EXPECT_EQ(calls, GetParam().bytes_per_call);
    EXPECT_EQ(all, reference_decode(packets, 16000));
}

// A record starts while the bytes written so far are below the threshold. With 640, one record
// reaches it and the call ends. With 641, 640 is still below, so a second record follows and the
// last one is left for the next call. With 1281, 1280 is still below and all three come at once.
INSTANTIATE_TEST_SUITE_P(Thresholds, DecodeThreshold,
                         ::testing::Values(ThresholdCase{1, {640, 640, 640}}, ThresholdCase{640, {640, 640, 640}},
                                           ThresholdCase{641, {1280, 640}}, ThresholdCase{1281, {1920}}));

TEST_F(CodecObject, ThresholdOfZeroDecodesNothingAndKeepsThePosition) {
    const std::vector<Bytes> packets = random_packets(2, 16);
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(9600);
    // Not even the first record may start, because 0 bytes written is not below 0. The answer
    // looks like the end of the stream, but both records are still there to read.
    int32_t n = 0;
    EXPECT_FALSE(c->Decode(&n, out.data()));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(decode_rest(c.get()), reference_decode(packets, 16000));
}

struct BadTail {
    const char* name;
    Bytes tail;
};

TEST_F(CodecObject, WalkEndsAtARecordThatCannotBeTaken) {
    const std::vector<Bytes> packets = random_packets(2, 16);
    const Bytes expected = reference_decode(packets, 16000);
    // A full payload for the 1100-byte length below: all its bytes are present, so the record
    // fails by its size and not by the end of the data.
    Bytes big(1100, 0x5A);
    const BadTail cases[] = {
        {"length runs past the end", {100, 0, 1, 2, 3, 4, 5}},
        {"a single byte after the last record", {5}},
        {"negative length",
         [] {
             // 0xFFFF is -1 as a signed 16-bit length.
             Bytes b{0xFF, 0xFF};
             b.resize(400, 0x33);
             return b;
         }()},
        {"length above the largest packet",
         [&] {
             Bytes b{0x4C, 0x04};  // 1100
             b.insert(b.end(), big.begin(), big.end());
             return b;
         }()},
    };
    for (const BadTail& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes stream = stream_of(packets);
        stream.insert(stream.end(), k.tail.begin(), k.tail.end());
        // A good record after the bad one must not be reached either.
        const Bytes after = stream_of(random_packets(1, 16, 99));
        stream.insert(stream.end(), after.begin(), after.end());
        Codec c;
        c.open(16000);
        c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
        // The PCM must stop with the two good records, with no concealed frame added for the bad
        // one.
        EXPECT_EQ(decode_rest(c.get()), expected);
        c.close();
    }
}

struct BadStream {
    const char* name;
    Bytes stream;
};

// After a bad record the walk is over, whatever follows it: the payload of a
// bad record must not be read as records (zero-length ones would decode as
// concealed frames). One record per call, so every later call is seen.
TEST_F(CodecObject, BadRecordEndsTheWalkForGood) {
    // Each stream starts with a zero-length record: one concealed frame.
    Bytes over_long{0, 0, 0x4C, 0x04};  // 1100
    // The payload is complete, so the length alone makes the record bad. Its zeros would read as
    // 550 zero-length records if the walk went on inside it.
    over_long.resize(4 + 1100, 0);
    const BadStream cases[] = {
        {"negative length, zeros behind it", {0, 0, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"length above the largest packet, zeros behind it", over_long},
        {"length past the end, zeros behind it", {0, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
        {"a single byte", {0, 0, 0}},
    };
    const Bytes good = stream_of(random_packets(2, 16));
    for (const BadStream& k : cases) {
        SCOPED_TRACE(k.name);
        Codec c;
        c.open(16000);
        c->SetDecodeData(k.stream.data(), static_cast<int32_t>(k.stream.size()));
        Bytes out(1 + 9600);
        int32_t frames = 0;
        int32_t call = 0;
        // The limit keeps the loop finite if the walk resumes; extra frames then show up in the
        // count below.
        for (; call < 64; ++call) {
            // A threshold of 1 is reached by any decoded record, so each call yields one at most.
            int32_t n = 1;
            if (!c->Decode(&n, out.data())) {
                EXPECT_EQ(n, 0);
                break;
            }
            EXPECT_EQ(n, kFrameBytes16k);
            ++frames;
        }
        // The one frame is the leading zero-length record, concealed; nothing behind the bad
        // length may add another.
        EXPECT_EQ(frames, 1);
        for (int32_t later = 0; later < 3; ++later) {
            // Even a threshold with room for many records must not restart the walk at the bad
            // record or behind it.
            int32_t n = 1 << 15;
            EXPECT_FALSE(c->Decode(&n, out.data()));
            EXPECT_EQ(n, 0);
        }
        // New data starts a new walk.
        c->SetDecodeData(good.data(), static_cast<int32_t>(good.size()));
        EXPECT_EQ(decode_rest(c.get(), 1).size(), 2u * kFrameBytes16k);
        c.close();
    }
}

TEST_F(CodecObject, RecordOfLengthZeroDecodesAsAConcealedFrame) {
    const Bytes stream{0, 0};
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), 2);
    // The two zero bytes are a complete record without payload. It fills one frame of time, 640
    // bytes, and is neither skipped nor taken as the end.
    EXPECT_EQ(decode_rest(c.get()).size(), static_cast<size_t>(kFrameBytes16k));
}

// Records longer than 200 bytes: our own encoder may write up to 250, and
// the decoder takes packets up to 1024 bytes.
TEST_F(CodecObject, LongRecordsDecodeLikeTheDecoderItself) {
    for (const size_t padding : {size_t{200}, size_t{600}}) {
        SCOPED_TRACE(padding);
        std::mt19937 rng(3);
        PacketDescription d;
        d.rate_khz = 16;
        d.frames.push_back(random_frame(rng, 16, 0, true));
        // The redundant part makes the packet long without adding frames. With 600 bytes it also
        // exceeds the 250 the encoder writes at most, so such a record can only come from
        // elsewhere.
        d.redundant.assign(padding, 0x21);
        // The ordinary packet behind the long one shows that the walk finds the next record and
        // that decoding carries on as in the reference.
        const std::vector<Bytes> packets{build_packet(d).bytes, random_packets(1, 16, 4)[0]};
        ASSERT_GT(packets[0].size(), 200u);
        const Bytes stream = stream_of(packets);
        Codec c;
        c.open(16000);
        c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
        EXPECT_EQ(decode_rest(c.get()), reference_decode(packets, 16000));
        c.close();
    }
}

// Five frames at 48000 Hz are 9600 bytes: more than one frame's scratch.
TEST_F(CodecObject, PacketOfFiveFramesAt48kHzComesWholeInOneRecord) {
    std::mt19937 rng(11);
    // Elements of a braced list are evaluated from left to right, so the two calls draw from rng
    // in a fixed order.
    const std::vector<Bytes> packets{random_packet(rng, 24, 5), random_packet(rng, 24, 1)};
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(48000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(1 + 9600);
    int32_t n = 1;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    // The threshold of 1 does not split the packet: five frames of 960 samples, 2 bytes each,
    // arrive in one call.
    EXPECT_EQ(n, 5 * 1920);
    Bytes all(out.begin(), out.begin() + n);
    const Bytes rest = decode_rest(c.get());
    EXPECT_EQ(rest.size(), 1920u);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, reference_decode(packets, 48000));
}

// The two rates are in different units: the coded one in kHz, the one passed to Init in Hz.
struct RateCase {
    int32_t coded_khz;
    int32_t caller_hz;
};

class DecodeRates : public CodecObject, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DecodeRates, OutputAtTheOpeningRateMatchesTheDecoder) {
    const std::vector<Bytes> packets = random_packets(4, GetParam().coded_khz);
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(GetParam().caller_hz);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    const Bytes pcm = decode_rest(c.get(), 1);
    // Four packets of one 20 ms frame each, with 2 bytes a sample. At 44100 Hz a frame has 882
    // samples, so the total is 4 * 1764 = 7056 bytes, whatever the coded rate.
    EXPECT_EQ(pcm.size(), static_cast<size_t>(4 * 2 * (GetParam().caller_hz / 50)));
    EXPECT_EQ(pcm, reference_decode(packets, GetParam().caller_hz));
}

INSTANTIATE_TEST_SUITE_P(Rates, DecodeRates,
                         ::testing::Values(RateCase{16, 16000}, RateCase{16, 44100}, RateCase{24, 8000},
                                           RateCase{8, 48000}, RateCase{12, 12000}));

TEST_F(CodecObject, InitKeepsTheStoredStreamAndUninitDropsIt) {
    const std::vector<Bytes> packets = random_packets(3, 16);
    const Bytes expected = reference_decode(packets, 16000);
    const Bytes stream = stream_of(packets);
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(9600 + 1);
    int32_t n = 1;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    c.open(16000);  // a second use; the read position stays
    n = 1;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    ASSERT_EQ(n, kFrameBytes16k);
    // The second record must match bytes 640 to 1279 of one continuous reference decode. That
    // holds only if the second Init kept the decoder's state as well as the read position.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, expected.begin() + kFrameBytes16k));
    // The object holds one opening however often Init ran, so this first close already ends its
    // use and drops the stream.
    c.close();
    n = 77;
    EXPECT_FALSE(c->Decode(&n, out.data()));
    // The untouched 77 shows that no stream is stored any more; a stream read to its end would
    // have set 0.
    EXPECT_EQ(n, 77);
    c.close();
}

TEST_F(CodecObject, NewDecodeDataRewindsToItsFirstRecord) {
    const Bytes a = stream_of(random_packets(3, 16, 1));
    const Bytes b = stream_of(random_packets(2, 16, 2));
    Codec c;
    c.open(16000);
    c->SetDecodeData(a.data(), static_cast<int32_t>(a.size()));
    Bytes out(9600 + 1);
    int32_t n = 1;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    // One of the three records of a has been read. If the position were kept, the walk would start
    // inside b and not at its first record.
    c->SetDecodeData(b.data(), static_cast<int32_t>(b.size()));
    // The size is compared and not the PCM: the decoder has already played a record of a, so its
    // output for b need not equal a fresh decode.
    EXPECT_EQ(decode_rest(c.get(), 1).size(), static_cast<size_t>(2 * kFrameBytes16k));
}

}  // namespace
}  // namespace brindle::test
