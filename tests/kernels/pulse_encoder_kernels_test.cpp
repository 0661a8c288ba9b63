// The pulse encoder's gathered split tree and signs against its plain form
// (a test per tree node and per sample): the same rate level, bytes and
// encoder state, on frames of one pulse at each position, on blocks filled
// up to and past what the tree holds (halvings, escapes and low bits, -128
// included), on random frames of every density, and with buffers that fill
// up part way through the pulses.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

struct Frame {
    std::vector<int8_t> pulses;
    int32_t signal_type;
    int32_t offset_type;
};

std::vector<Frame> frames(std::mt19937& rng) {
    std::vector<Frame> out;
    for (int32_t n = 0; n < 32; ++n) {
        Frame f{std::vector<int8_t>(32, 0), n % 2, (n / 2) % 2};
        f.pulses[ix(n)] = static_cast<int8_t>(n % 3 == 0 ? -1 : 1);
        out.push_back(f);
    }
    for (const int32_t length : {16, 80, 160, 240, 320, 480}) {
        for (int32_t trial = 0; trial < 24; ++trial) {
            Frame f{std::vector<int8_t>(ix(length), 0), trial % 2, (trial / 2) % 2};
            const uint32_t density = 1u + static_cast<uint32_t>(trial % 8);
            const int32_t largest = trial % 8 == 7 ? 128 : 1 + 3 * (trial % 8);
            for (auto& v : f.pulses) {
                if (rng() % 8 >= density) continue;
                const auto span = static_cast<uint32_t>(2 * largest);
                const int32_t x = static_cast<int32_t>(rng() % span) - largest;
                v = static_cast<int8_t>(x);
            }
            out.push_back(f);
        }
    }
    return out;
}

void compare(const RangeCoderState& r, const RangeCoderState& f, test::FieldDiff& diff) {
    diff.value("limit", r.limit, f.limit);
    diff.value("position", r.position, f.position);
    diff.value("low", r.low, f.low);
    diff.value("range", r.range, f.range);
    diff.value("error", r.error, f.error);
    diff.array("data", r.data.data(), f.data.data(), ix(r.position));
}

TEST(PulseEncoderKernels, GatheredTreeAndSignsMatchPlainForm) {
    std::mt19937 rng(4242);
    const std::vector<Frame> all = frames(rng);
    for (std::size_t c = 0; c < all.size(); ++c) {
        const Frame& f = all[c];
        const auto length = static_cast<int32_t>(f.pulses.size());
        for (const int32_t limit : {RANGE_BUFFER_BYTES, 3, 11, 40}) {
            RangeCoderState ref;
            range_encoder_reset(ref);
            ref.limit = limit;
            RangeCoderState got = ref;
            const int32_t ref_level =
                encode_excitation_pulses_reference(ref, f.signal_type, f.offset_type, f.pulses.data(), length);
            const int32_t got_level =
                encode_excitation_pulses(got, f.signal_type, f.offset_type, f.pulses.data(), length);
            test::FieldDiff diff;
            diff.value("rate level", ref_level, got_level);
            compare(ref, got, diff);
            ASSERT_EQ(diff.report(), "") << "frame " << c << " length " << length << " limit " << limit;
        }
    }
}

}  // namespace
}  // namespace brindle
