// Sample-rate converter throughput on 20 ms frames of noise. The "x_realtime"
// counter is seconds of audio converted per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/resampler.h"

namespace {

void BM_Resample(benchmark::State& state) {
    const auto in_rate = static_cast<int32_t>(state.range(0));
    const auto out_rate = static_cast<int32_t>(state.range(1));
    const int32_t frame = in_rate / 50;
    std::vector<int16_t> in(static_cast<size_t>(frame));
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> d(-20000, 20000);
    for (auto& v : in) v = static_cast<int16_t>(d(rng));
    std::vector<int16_t> out(static_cast<size_t>(out_rate / 50 + 16));
    brindle::ResamplerState s;
    if (brindle::setup_resampler(s, in_rate, out_rate) != 0) {
        state.SkipWithError("unsupported rates");
        return;
    }
    for (auto _ : state) {
        brindle::run_resampler(s, out.data(), in.data(), frame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Resample)
    ->ArgNames({"in", "out"})
    ->Args({48000, 16000})   // encoder: down-FIR 1:3
    ->Args({48000, 12000})   // encoder: 2:1 then down-FIR 1:2
    ->Args({44100, 12000})   // encoder: ARMA4 + fractional interpolator
    ->Args({16000, 48000})   // decoder: IIR-FIR, high-quality 2x stage
    ->Args({12000, 16000})   // decoder: IIR-FIR, high-quality 2x stage
    ->Args({12000, 48000})   // decoder
    ->Args({8000, 16000})    // up2-HQ
    ->Args({12000, 44100})   // decoder, 44.1 kHz output
    ->Args({192000, 16000})  // 4:1 pre-decimation
    ->Args({8000, 192000});  // 1:4 post-interpolation

}  // namespace
