// The encoder's lane-sum kernels against their plain references: the split
// mul_wb sum on the extremes of both operands, and the down-sampler on
// speech-like, random and full-scale input with its state compared after
// every block.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/split_multiply.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

// Values that stress the split: both ends of the range, the values next to
// a change of the high half, and random ones.
int32_t edge_value32(std::mt19937& rng) {
    constexpr std::array<int32_t, 10> edges = {INT32_MIN, INT32_MIN + 1, -65537, -65536, -32769, -1,
                                               0,         32768,         65535,  INT32_MAX};
    return rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<int32_t>(rng());
}
int16_t edge_value16(std::mt19937& rng) {
    constexpr std::array<int16_t, 6> edges = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX};
    return rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<int16_t>(rng());
}

TEST(EncoderKernels, SplitLaneSumMatchesTheMlaChain) {
    constexpr uint32_t SEED = 1510;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const int32_t n = trial % 2 == 0 ? 8 : 16;
        std::array<int32_t, 16> x{};
        std::array<int16_t, 16> high{}, low{}, c{};
        int32_t expected = 0;
        for (int32_t t = 0; t < n; ++t) {
            const auto u = ix(t);
            x[u] = edge_value32(rng);
            c[u] = edge_value16(rng);
            const SplitHalves v = split_halves(x[u]);
            high[u] = v.high;
            low[u] = v.low;
            ASSERT_EQ(join_halves(v.high, v.low), x[u]);
            ASSERT_EQ(mul_wb_split(v.high, v.low, c[u]), mul_wb(x[u], c[u])) << "x " << x[u] << ", c " << c[u];
            expected = mla_wb(expected, x[u], c[u]);
        }
        ASSERT_EQ(dot_wb_split(high.data(), low.data(), c.data(), n), expected) << "trial " << trial;
        ASSERT_EQ(dot_wb_split_portable(high.data(), low.data(), c.data(), n), expected) << "trial " << trial;
    }
}

enum class Input { Speech, Random, FullScale, AlternatingFullScale };

std::vector<int16_t> input_of(Input kind, int32_t n, std::mt19937& rng) {
    std::vector<int16_t> v(ix(n));
    int32_t phase = 0;
    for (int32_t i = 0; i < n; ++i) {
        switch (kind) {
            case Input::Speech:
                // A slow sweep with noise: what the decimator sees most.
                phase = add_wrap(phase, 300 + i % 700);
                v[ix(i)] = static_cast<int16_t>(((phase >> 4) & 0x3FFF) - 8192 + static_cast<int32_t>(rng() % 512));
                break;
            case Input::Random: v[ix(i)] = static_cast<int16_t>(rng()); break;
            case Input::FullScale: v[ix(i)] = (i / 37) % 2 == 0 ? INT16_MAX : INT16_MIN; break;
            case Input::AlternatingFullScale: v[ix(i)] = i % 2 == 0 ? INT16_MAX : INT16_MIN; break;
        }
    }
    return v;
}

// Every down-FIR ratio of the table kind (two and three phases, the
// symmetric filter with and without the 2:1 stage), blocks of 10 ms, of a
// whole batch and of odd lengths, with the whole state compared after each.
TEST(EncoderKernels, DownSamplerMatchesTheScalarFir) {
    constexpr uint32_t SEED = 1511;
    std::mt19937 rng(SEED);
    struct Ratio {
        int32_t in_hz, out_hz, phases;
    };
    for (const Ratio r : {Ratio{16000, 12000, 3}, Ratio{24000, 16000, 2}, Ratio{32000, 12000, 3},
                          Ratio{16000, 8000, 1}, Ratio{48000, 12000, 1}}) {
        for (const Input kind : {Input::Speech, Input::Random, Input::FullScale, Input::AlternatingFullScale}) {
            ResamplerState ref{};
            ASSERT_EQ(setup_resampler(ref, r.in_hz, r.out_hz), 0);
            ASSERT_EQ(ref.mode, ResamplerMode::down_fir);
            ASSERT_EQ(ref.fir_phases, r.phases);
            ResamplerState fast = ref;
            const int32_t block = r.in_hz / 100;
            for (const int32_t n : {block, 3 * block, 7, 1, 2 * block + 13}) {
                const std::vector<int16_t> x = input_of(kind, n, rng);
                std::vector<int16_t> y_ref(ix(n)), y_fast(ix(n));
                const int32_t m_ref = resample_down_fir_reference(ref, y_ref.data(), x.data(), n);
                const int32_t m_fast = resample_down_fir(fast, y_fast.data(), x.data(), n);
                test::FieldDiff diff;
                diff.value("count", m_ref, m_fast);
                diff.field("out", y_ref, y_fast);
                diff.field("iir_state", ref.iir_state, fast.iir_state);
                diff.field("fir_state", ref.fir_state, fast.fir_state);
                diff.field("down2_state", ref.down2_state, fast.down2_state);
                ASSERT_EQ(diff.report(), "") << r.in_hz << " -> " << r.out_hz << ", n " << n << ", input "
                                             << static_cast<int>(kind) << ", seed " << SEED;
            }
        }
    }
}

}  // namespace
}  // namespace brindle
