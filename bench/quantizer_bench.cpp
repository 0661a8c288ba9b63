// The noise-shaping quantizers on one 20 ms frame at 16 kHz, for each form the
// complexity presets use: one survivor (shaping order 8), two warped
// survivors (order 12) and four warped survivors (order 16). Each iteration
// quantizes the next of 16 prepared frames (voiced and unvoiced speech-like
// input with fitted predictors and gains), the state running on from frame
// to frame; "realtime_x" says how many times faster than real time it runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/support/quantizer_frames.h"

namespace {

using namespace brindle;

constexpr double kFrameSeconds = 0.020;
constexpr int32_t kRateKhz = 16;

void run(benchmark::State& state, const test::QuantizerForm& form) {
    test::QuantizerFrameSource source(kRateKhz, form.shaping_order, 4);
    std::vector<test::QuantizerFrame> frames;
    for (int32_t f = 0; f < 16; ++f) frames.push_back(source.next());
    test::QuantizerMirror mirror(kRateKhz, form);
    size_t next = 0;
    for (auto _ : state) {
        auto pulses = mirror.quantize(frames[next]);
        benchmark::DoNotOptimize(pulses.data());
        next = (next + 1) % frames.size();
    }
    state.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ShapingQuantizeSingleSurvivor(benchmark::State& state) { run(state, {"single", 1, 8, false}); }
void BM_DelayedDecisionTwoSurvivors(benchmark::State& state) { run(state, {"two", 2, 12, true}); }
void BM_DelayedDecisionFourSurvivors(benchmark::State& state) { run(state, {"four", 4, 16, true}); }

BENCHMARK(BM_ShapingQuantizeSingleSurvivor);
BENCHMARK(BM_DelayedDecisionTwoSurvivors);
BENCHMARK(BM_DelayedDecisionFourSurvivors);

}  // namespace
