// Voice activity detection and the input conditioning filters. Each
// iteration processes one 20 ms frame (the detector: one 20 ms call at the
// caller's rate), so the "realtime_x" counter says how many times faster
// than real time that stage runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/bandwidth_transition.h"
#include "codec/encoder/highband_detector.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/encoder/vad.h"

namespace {

using namespace brindle;

constexpr double kFrameSeconds = 0.020;
constexpr int32_t kFramesInSignal = 50;

// One second of noise bursts over a low floor, so the detector sees both
// speech-like and silent frames.
std::vector<int16_t> test_signal(int32_t frame_length) {
    std::vector<int16_t> x(static_cast<size_t>(frame_length * kFramesInSignal));
    int32_t seed = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = rand_next(seed);
        const int32_t amp = (i / static_cast<size_t>(frame_length)) % 4 < 2 ? 12000 : 200;
        x[i] = static_cast<int16_t>((static_cast<int64_t>(seed >> 16) * amp) >> 15);
    }
    return x;
}

void set_realtime(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VadDetect(benchmark::State& state) {
    const auto len = static_cast<int32_t>(state.range(0)) * 20;
    const std::vector<int16_t> x = test_signal(len);
    VadState vad;
    vad_init(vad);
    VadResult result;
    int32_t f = 0;
    for (auto _ : state) {
        vad_detect(VadInput{x.data() + f * len, len}, vad, result);
        benchmark::DoNotOptimize(result);
        f = (f + 1) % kFramesInSignal;
    }
    set_realtime(state);
}
BENCHMARK(BM_VadDetect)->Arg(8)->Arg(12)->Arg(16)->Arg(24);

// High-pass and transition low-pass of one frame, the transition running.
void BM_InputFilters(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    const int32_t len = rate * 20;
    const std::vector<int16_t> x = test_signal(len);
    std::vector<int16_t> weighted(static_cast<size_t>(len)), out(static_cast<size_t>(len));
    HighPassState hp{{}, HIGHPASS_SMOOTHER_INIT_Q15, HIGHPASS_SMOOTHER_INIT_Q15};
    BandwidthTransitionState lp;
    lp.mode = TRANSITION_MODE_WIDENING;
    int32_t f = 0;
    for (auto _ : state) {
        const HighPassFrameInfo info{0, rate * 5, rate, 200, 12000};
        benchmark::DoNotOptimize(adaptive_high_pass({info, x.data() + f * len, len}, hp, weighted.data()));
        lp.frame_no = 1 + f;  // keep interpolating
        transition_lowpass(lp, out.data(), weighted.data(), len);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFramesInSignal;
    }
    set_realtime(state);
}
BENCHMARK(BM_InputFilters)->Arg(8)->Arg(16)->Arg(24);

void BM_DetectHighBand(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0)) / 50;
    const std::vector<int16_t> x = test_signal(n);
    HighBandDetectorState det;
    highband_detector_init(det);
    int32_t f = 0;
    for (auto _ : state) {
        detect_high_band(det, x.data() + f * n, n);
        det.high_band_found = 0;
        benchmark::DoNotOptimize(det.samples_over_threshold);
        f = (f + 1) % kFramesInSignal;
    }
    set_realtime(state);
}
BENCHMARK(BM_DetectHighBand)->Arg(24000)->Arg(48000);

}  // namespace
