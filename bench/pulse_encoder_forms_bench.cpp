// The pulse encoder with its split tree and signs gathered without branches,
// against the plain form (a test per tree node and per sample): 4096
// different 20 ms frames at 8 kHz (160 pulses) of sparse random pulses,
// mostly of magnitude one, as the quantizer leaves them at low rates. A few
// dozen frames repeated would let the branch predictor learn them, which
// flatters the plain form (0.8x with 64 frames).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"

namespace brindle {
namespace {

constexpr int32_t kFrames = 4096;
constexpr int32_t kLength = 160;

const std::vector<int8_t>& frames() {
    static const std::vector<int8_t> f = [] {
        std::vector<int8_t> out(static_cast<std::size_t>(kFrames * kLength), 0);
        std::mt19937 rng(77);
        for (auto& v : out) {
            const uint32_t u = rng() % 16;
            if (u >= 2) continue;  // one sample in eight carries a pulse
            const int32_t m = u == 0 ? 2 : 1;
            v = static_cast<int8_t>(rng() % 2 == 0 ? m : -m);
        }
        return out;
    }();
    return f;
}

template <int32_t (*Encode)(RangeCoderState&, int32_t, int32_t, const int8_t*, int32_t)>
void BM_Encode(benchmark::State& state) {
    const std::vector<int8_t>& f = frames();
    RangeCoderState rc;
    for (auto _ : state) {
        for (int32_t i = 0; i < kFrames; ++i) {
            range_encoder_reset(rc);
            benchmark::DoNotOptimize(Encode(rc, i % 2, (i / 2) % 2, f.data() + i * kLength, kLength));
        }
        benchmark::DoNotOptimize(rc.data.data());
        benchmark::ClobberMemory();
    }
    if (rc.error != 0) state.SkipWithError("encoder fault");
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_Encode<encode_excitation_pulses>)->Name("BM_PulseEncoding");
BENCHMARK(BM_Encode<encode_excitation_pulses_reference>)->Name("BM_PulseEncodingReference");

}  // namespace
}  // namespace brindle
