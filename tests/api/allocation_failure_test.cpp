// Running out of memory through the public interface: the factory returns
// null and an operation that needs memory reports failure with nothing
// changed; no exception reaches the host. This executable replaces the
// global operator new with one that can be made to fail, which the shared
// library's allocations go through too.
#include "api/brindle_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "api_test_support.h"

namespace {

// Allocations counted from arming on; the one numbered g_fail_from and all
// after it fail. Below 0: nothing fails.
std::atomic<int64_t> g_fail_from{-1};
std::atomic<int64_t> g_allocations{0};

void* allocate(std::size_t size) noexcept {
    const int64_t from = g_fail_from.load();
    if (from >= 0 && g_allocations.fetch_add(1) >= from) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// g++ sees free() meet memory from operator new; here both are ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brindle::test {
namespace {

// While alive, the allocation numbered `from` (0: the next one) and every
// later one fail.
class FailingAllocations {
public:
    explicit FailingAllocations(int64_t from) {
        g_allocations = 0;
        g_fail_from = from;
    }
    ~FailingAllocations() { g_fail_from = -1; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    static bool any_failed() { return g_allocations.load() > g_fail_from.load(); }
};

class AllocationFailure : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(shared_codec_produces_packets()) << "a case left the shared codec open"; }
};

TEST_F(AllocationFailure, FactoryReturnsNull) {
    IBrindleCodec* codec = nullptr;
    {
        const FailingAllocations fail(0);
        codec = CreateBrindleCodec();
    }
    EXPECT_EQ(codec, nullptr);
}

// Every allocation of the first opening in turn: Init reports it, nothing
// is counted, and the next Init opens as usual.
TEST_F(AllocationFailure, FailedOpeningCountsNothing) {
    const Bytes pcm = speech_pcm(16000, 100);
    Bytes fresh;
    {
        Codec c;
        c.open(16000);
        fresh = encode_once(c.get(), pcm, 16000);
    }
    ASSERT_FALSE(fresh.empty());
    for (int64_t from = 0;; ++from) {
        SCOPED_TRACE(from);
        Codec c;
        int32_t status = 0;
        bool failed = false;
        {
            const FailingAllocations fail(from);
            status = c->Init(16000);
            failed = FailingAllocations::any_failed();
        }
        if (!failed) {
            EXPECT_EQ(status, 0);
            c->Uninit();
            ASSERT_GE(from, 1) << "the first opening allocated nothing";
            break;
        }
        EXPECT_EQ(status, IBrindleCodec::INIT_ERR_NO_MEMORY);
        EXPECT_FALSE(shared_codec_produces_packets());
        c->Uninit();  // holds nothing: must not close another's opening
        Codec other;
        other.open(16000);
        c->Uninit();
        EXPECT_EQ(encode_once(other.get(), pcm, 16000), fresh);
    }
}

TEST_F(AllocationFailure, EncodeWithoutMemoryForItsCarryChangesNothing) {
    const Bytes pcm = speech_pcm(16000, 100);
    Bytes plain;
    {
        Codec c;
        c.open(16000);
        plain = encode_once(c.get(), pcm, 16000);
    }
    Codec c;
    c.open(16000);
    Bytes out(8 * 252);
    int32_t n = 4321;
    bool wrote = true;
    {
        const FailingAllocations fail(0);
        // One chunk and 100 bytes that would have to be carried.
        wrote = c->Encode(pcm.data(), 740, out.data(), &n, 16000, 1);
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(n, 4321);
    EXPECT_EQ(c->GetFrameCount(), 0);
    // Neither the encoder nor the carry-over saw those bytes.
    EXPECT_EQ(encode_once(c.get(), pcm, 16000), plain);
}

TEST_F(AllocationFailure, SetDecodeDataWithoutMemoryKeepsTheStoredStream) {
    const std::vector<Bytes> packets = random_packets(3, 16);
    const Bytes expected = reference_decode(packets, 16000);
    const Bytes stream = stream_of(packets);
    const Bytes other = stream_of(random_packets(5, 16, 8));
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(1 + 9600);
    int32_t n = 1;
    ASSERT_TRUE(c->Decode(&n, out.data()));
    {
        const FailingAllocations fail(0);
        c->SetDecodeData(other.data(), static_cast<int32_t>(other.size()));
    }
    // The walk goes on in the first stream, from its second record.
    EXPECT_EQ(decode_rest(c.get()), Bytes(expected.begin() + n, expected.end()));
}

// Whole chunks and the walk over records need no memory, so they go on
// while every allocation fails.
TEST_F(AllocationFailure, WholeChunksAndRecordsNeedNoMemory) {
    const Bytes pcm = speech_pcm(16000, 100);
    const Bytes stream = stream_of(random_packets(3, 16));
    Codec c;
    c.open(16000);
    c->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
    Bytes out(8 * 252 + 9600);
    int32_t encoded = 0;
    int32_t decoded = 1 << 15;
    {
        const FailingAllocations fail(0);
        c->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), &encoded, 16000, 1);
        c->Decode(&decoded, out.data());
    }
    EXPECT_EQ(c->GetFrameCount(), 5);
    EXPECT_GT(encoded, 0);
    EXPECT_EQ(decoded, 3 * 640);
}

}  // namespace
}  // namespace brindle::test
