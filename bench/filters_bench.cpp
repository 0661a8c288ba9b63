// Filters, windows and correlations at 16 kHz internal rate. Each iteration
// does the work one 20 ms frame needs from the routine (as many calls, of the
// sizes its callers use), so the "realtime_x" counter is how many times faster
// than real time that share of the codec runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/autocorrelation_warped.h"
#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/max_abs.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/dsp/schur.h"
#include "codec/dsp/sine_taper.h"

namespace {

using namespace brindle;

constexpr double kFrameSeconds = 0.020;
constexpr int32_t kFrame = 320;  // 20 ms at 16 kHz

std::vector<int16_t> noise(int32_t n, int32_t amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    std::vector<int16_t> x(static_cast<size_t>(n));
    int32_t prev = 0;
    for (auto& v : x) {
        prev = (prev * 3 + d(rng)) / 4;  // mildly low-pass, like speech
        v = static_cast<int16_t>(prev);
    }
    return x;
}

void set_realtime(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Noise shaping: rising and falling slopes of 4 subframe windows.
void BM_SineTaper(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    auto x = noise(length, 20000, 1);
    std::vector<int16_t> y(x.size());
    for (auto _ : state) {
        for (int32_t k = 0; k < 4; ++k) {
            sine_taper(y.data(), x.data(), SineWindow::rising, length);
            sine_taper(y.data(), x.data(), SineWindow::falling, length);
            benchmark::DoNotOptimize(y.data());
        }
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_SineTaper)->Arg(32)->Arg(120);

// Pitch analysis: one whitening window per frame; shaping at complexity 0: four.
void BM_Autocorrelation(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto calls = static_cast<int32_t>(state.range(1));
    const auto amplitude = static_cast<int32_t>(state.range(2));
    const auto x = noise(n, amplitude, 2);
    std::array<int32_t, 17> r{};
    int32_t scale = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < calls; ++k) {
            autocorrelation(r.data(), scale, x.data(), n, 17);
            benchmark::DoNotOptimize(r.data());
        }
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
// (samples, calls per frame, amplitude): quiet blocks take the 32-bit path.
BENCHMARK(BM_Autocorrelation)->Args({384, 1, 30000})->Args({384, 1, 50})->Args({240, 4, 30000});

// Noise shaping: four warped analyses per frame.
void BM_AutocorrelationWarped(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    const auto x = noise(240, 20000, 3);
    std::array<int32_t, 17> r{};
    int32_t scale = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < 4; ++k) {
            autocorrelation_warped(r.data(), scale, x.data(), 9830, 240, order);
            benchmark::DoNotOptimize(r.data());
        }
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_AutocorrelationWarped)->Arg(16);

std::array<int32_t, 17> correlations() {
    const auto x = noise(384, 20000, 4);
    std::array<int32_t, 17> r{};
    int32_t scale = 0;
    autocorrelation(r.data(), scale, x.data(), 384, 17);
    return r;
}

void BM_Schur(benchmark::State& state) {
    const auto r = correlations();
    std::array<int16_t, 16> rc{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(schur(rc.data(), r.data(), 16));
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_Schur);

void BM_SchurWide(benchmark::State& state) {
    const auto r = correlations();
    std::array<int32_t, 16> rc{};
    for (auto _ : state) {
        for (int32_t k = 0; k < 4; ++k) {
            benchmark::DoNotOptimize(schur_wide(rc.data(), r.data(), 16));
            benchmark::ClobberMemory();
        }
    }
    set_realtime(state);
}
BENCHMARK(BM_SchurWide);

// Decoder output high-pass over one frame.
void BM_BiquadFilter(benchmark::State& state) {
    auto x = noise(kFrame, 20000, 5);
    const std::array<int16_t, 3> b = {8000, -16000, 8000};
    const std::array<int16_t, 2> a = {-16127, 7940};
    std::array<int32_t, 2> s{};
    for (auto _ : state) {
        biquad_filter(x.data(), b.data(), a.data(), s.data(), x.data(), kFrame);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_BiquadFilter);

// Encoder input high-pass over one frame.
void BM_BiquadFilterQ28(benchmark::State& state) {
    const auto x = noise(kFrame, 20000, 6);
    std::vector<int16_t> y(x.size());
    const std::array<int32_t, 3> b = {264945346, -529890692, 264945346};
    const std::array<int32_t, 2> a = {-529837817, 261500609};
    std::array<int32_t, 2> s{};
    for (auto _ : state) {
        biquad_filter_q28(x.data(), b.data(), a.data(), s.data(), y.data(), kFrame);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_BiquadFilterQ28);

const std::array<int16_t, 16> kPredictor = {6881, -4522, 1510, 1003, -1622, 730, 385, -612,
                                            249,  56,    -120, 90,   -40,   30,  -10, 5};

// Re-whitening one frame of output history (order 16).
void BM_PredictionErrorAcc(benchmark::State& state) {
    const auto x = noise(kFrame, 20000, 7);
    std::vector<int16_t> y(x.size());
    for (auto _ : state) {
        std::array<int32_t, 16> s{};
        prediction_error_acc(x.data(), kPredictor.data(), s.data(), y.data(), kFrame, 16);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_PredictionErrorAcc);

// LPC analysis: the interpolation search filters half a frame plus the order
// ahead, four times; residual energies twice more.
void BM_PredictionErrorFir(benchmark::State& state) {
    constexpr int32_t kHalf = 2 * (kFrame / 4 + 16);
    const auto x = noise(kHalf, 20000, 8);
    std::vector<int16_t> y(x.size());
    for (auto _ : state) {
        for (int32_t k = 0; k < 6; ++k) {
            std::array<int16_t, 16> s{};
            prediction_error_fir(x.data(), kPredictor.data(), s.data(), y.data(), kHalf, 16);
            benchmark::DoNotOptimize(y.data());
        }
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_PredictionErrorFir);

void BM_MaxAbs16(benchmark::State& state) {
    const auto x = noise(kFrame, 20000, 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(max_abs_16(x.data(), kFrame));
        benchmark::ClobberMemory();
    }
    set_realtime(state);
}
BENCHMARK(BM_MaxAbs16);

}  // namespace
