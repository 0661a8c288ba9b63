// The Q28 biquad (the encoder's input high-pass) beside its plain form, on
// one 20 ms frame at 16 kHz of a random walk, in place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/biquad_filter.h"

namespace brindle {
namespace {

template <bool Reference>
void q28_biquad(benchmark::State& state) {
    constexpr int32_t n = 320;
    const std::vector<int16_t> x = bench::random_walk(n, 29);
    // A second-order high-pass near 80 Hz at 16 kHz, in Q28.
    const std::array<int32_t, 3> b = {263000000, -526000000, 263000000};
    const std::array<int32_t, 2> a = {-525000000, 256800000};
    std::array<int32_t, 2> s{};
    std::vector<int16_t> y(n);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), y.begin());
        if (Reference) {
            biquad_filter_q28_reference(y.data(), b.data(), a.data(), s.data(), y.data(), n);
        } else {
            biquad_filter_q28(y.data(), b.data(), a.data(), s.data(), y.data(), n);
        }
        benchmark::DoNotOptimize(y.data());
    }
}

void BM_Q28Biquad(benchmark::State& state) { q28_biquad<false>(state); }
void BM_Q28BiquadReference(benchmark::State& state) { q28_biquad<true>(state); }
BENCHMARK(BM_Q28Biquad);
BENCHMARK(BM_Q28BiquadReference);

}  // namespace
}  // namespace brindle
