// The step-up recursion in mirrored pairs beside its copying form (orders 12
// and 16, stable coefficients), and Burg on quiet 8 kHz frames (four blocks of
// 50 samples, order 10, amplitude about 100, which takes the 32-bit products)
// in lanes beside the scalar recursion.
//   taskset -c 5 build/release/bench/pitch_lpc_kernels_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/reflection_to_lpc.h"
#include "codec/dsp/wide_path.h"

namespace {

using namespace brindle;

// Times two pitch analysis kernels against their alternative forms on inputs built before the
// clock starts. Each benchmark body is a template whose parameter picks the kernel at compile
// time, so the forms share the same loop and, through a fixed seed, the same data. An index walks
// round the SETS prepared inputs, so that successive iterations do not work on a single repeated
// one.
constexpr int32_t SETS = 64;

template <bool Pairs>
void step_up_bench(benchmark::State& st) {
    const auto order = static_cast<int32_t>(st.range(0));
    std::mt19937 rng(7);
    std::vector<std::array<int32_t, 16>> rc(SETS);
    for (auto& r : rc) {
        // The remainder is unsigned, so it is cast before the subtraction to let values go
        // negative. The range is -60000 to 60000, inside 65536 (1.0 in Q16), which keeps every
        // reflection coefficient below one in magnitude and the filter stable.
        for (int32_t& v : r) v = static_cast<int32_t>(rng() % 120001) - 60000;
    }
    std::array<int32_t, 16> a{};
    size_t i = 0;
    for (auto _ : st) {
        if (Pairs) {
            reflection_to_lpc_q16(a.data(), rc[i].data(), order);
        } else {
            reflection_to_lpc_q16_reference(a.data(), rc[i].data(), order);
        }
        benchmark::DoNotOptimize(a);
        i = (i + 1) % SETS;
    }
}
void BM_StepUpQ16(benchmark::State& st) { step_up_bench<true>(st); }
void BM_StepUpQ16Reference(benchmark::State& st) { step_up_bench<false>(st); }
BENCHMARK(BM_StepUpQ16)->Arg(12)->Arg(16);
BENCHMARK(BM_StepUpQ16Reference)->Arg(12)->Arg(16);

enum class BurgForm { Baseline, Wide, Reference };

template <BurgForm F>
void burg_quiet_bench(benchmark::State& st) {
    constexpr int32_t L = 50;
    constexpr int32_t BLOCKS = 4;
    std::mt19937 rng(9);
    std::vector<std::vector<int16_t>> frames(SETS, std::vector<int16_t>(L * BLOCKS));
    for (auto& f : frames) {
        int32_t y = 0;
        for (int16_t& v : f) {
            // The walk cannot leave int16_t: with steps of at most 30, the bound settles where 7/8
            // of it plus 30 gives it back, and 240 * 7 / 8 + 30 = 240.
            y = (y * 7) / 8 + static_cast<int32_t>(rng() % 61) - 30;  // low-passed, about +-100
            v = static_cast<int16_t>(y);
        }
    }
    std::array<int32_t, 16> a{};
    size_t i = 0;
    for (auto _ : st) {
        BurgResult r{};
        if constexpr (F == BurgForm::Reference) {
            r = burg_analysis_reference(a.data(), frames[i].data(), 0, L, BLOCKS, 10);
        } else if constexpr (F == BurgForm::Baseline) {
            r = burg_analysis_baseline(a.data(), frames[i].data(), 0, L, BLOCKS, 10);
        } else {
            // The Wide form is the ordinary entry point, burg_analysis; the other two branches
            // name their variant explicitly.
            r = burg_analysis(a.data(), frames[i].data(), 0, L, BLOCKS, 10);
        }
        // Both outputs, the result struct and the coefficients, are kept alive so that no part of
        // the analysis can be dropped as unused.
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(a);
        i = (i + 1) % SETS;
    }
}
void BM_BurgQuiet(benchmark::State& st) { burg_quiet_bench<BurgForm::Wide>(st); }
void BM_BurgQuietBaseline(benchmark::State& st) { burg_quiet_bench<BurgForm::Baseline>(st); }
void BM_BurgQuietReference(benchmark::State& st) { burg_quiet_bench<BurgForm::Reference>(st); }
BENCHMARK(BM_BurgQuiet);
BENCHMARK(BM_BurgQuietBaseline);
BENCHMARK(BM_BurgQuietReference);

}  // namespace
