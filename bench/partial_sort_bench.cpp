// The partial sorts beside their insertion forms, in the shapes the encoder
// uses: the NLSF search's k least of 32 rate-distortion costs (k = 2 at
// complexity 0, 4 at 1) and the pitch search's k largest of 65 stage-1
// correlations (k = 4, 8). Inputs are random (more sets than a predictor can learn), so every kept slot changes
// often early in a run and the insertion loops' exits are hard to predict.
//   taskset -c 5 build/release/bench/partial_sort_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/sorting.h"

namespace {

using namespace brindle;

// Enough sets that the branch predictor cannot learn their outcomes.
constexpr int32_t SETS = 4096;

template <typename T, bool Fast>
void partial_sort_bench(benchmark::State& st) {
    const auto n = static_cast<int32_t>(st.range(0));
    const auto k = static_cast<int32_t>(st.range(1));
    std::mt19937 rng(15);
    std::vector<std::vector<T>> sets(SETS, std::vector<T>(static_cast<size_t>(n)));
    for (auto& s : sets) {
        for (T& v : s) v = static_cast<T>(rng() % 20001);
    }
    std::vector<T> v(static_cast<size_t>(n));
    std::vector<int32_t> idx(static_cast<size_t>(k));
    size_t i = 0;
    for (auto _ : st) {
        v = sets[i];
        if constexpr (sizeof(T) == 4) {
            (Fast ? sort_increasing_partial : sort_increasing_partial_reference)(v.data(), idx.data(), n, k);
        } else {
            (Fast ? sort_decreasing_partial_16 : sort_decreasing_partial_16_reference)(v.data(), idx.data(), n, k);
        }
        benchmark::DoNotOptimize(v.data());
        benchmark::DoNotOptimize(idx.data());
        i = (i + 1) % SETS;
    }
}

BENCHMARK(partial_sort_bench<int32_t, true>)->Name("least/network")->Args({32, 2})->Args({32, 4});
BENCHMARK(partial_sort_bench<int32_t, false>)->Name("least/insertion")->Args({32, 2})->Args({32, 4});
BENCHMARK(partial_sort_bench<int16_t, true>)->Name("greatest16/network")->Args({65, 4})->Args({65, 8});
BENCHMARK(partial_sort_bench<int16_t, false>)->Name("greatest16/insertion")->Args({65, 4})->Args({65, 8});

}  // namespace
