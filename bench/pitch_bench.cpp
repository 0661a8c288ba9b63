// Pitch analysis of one 20 ms frame (whitening, threshold and the three-stage
// search) at each internal rate and complexity, on a voiced signal (the
// search runs through all three stages) and on noise (it usually leaves
// after stage 1 or 2). "realtime_x" says how many times faster than real
// time the analysis runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/stage_inputs.h"

namespace {

using namespace brindle;

constexpr double kFrameSeconds = 0.020;
constexpr int32_t kFrames = 25;

// A buzz with a slowly moving period through a two-pole resonance, or
// noise: integer arithmetic only, so the figures do not depend on libm.
std::vector<int16_t> test_signal(int32_t rate_khz, bool voiced) {
    const auto n = static_cast<size_t>((kFrames + 3) * 20 * rate_khz);
    std::vector<int16_t> x(n);
    int32_t seed = 12345;
    int32_t y1 = 0;
    int32_t y2 = 0;
    int32_t next_pulse = 0;
    for (size_t i = 0; i < n; ++i) {
        seed = rand_next(seed);
        int32_t e = (seed >> 22);  // small noise, +-512
        if (voiced) {
            if (static_cast<int32_t>(i) == next_pulse) {
                e += 20000;
                // Period between 5 and 7 ms.
                next_pulse +=
                    rate_khz * 5 + static_cast<int32_t>((i / static_cast<size_t>(rate_khz * 40)) % 3) * rate_khz;
            }
        } else {
            e = seed >> 18;
        }
        // y = e + 1.6 y1 - 0.8 y2 (Q14 coefficients)
        const int32_t y = e + static_cast<int32_t>((int64_t{26214} * y1 - int64_t{13107} * y2) >> 14);
        y2 = y1;
        y1 = std::clamp(y, -200000, 200000);
        x[i] = sat16(y1 >> 3);
    }
    return x;
}

void configure(EncoderState& s, int32_t rate_khz, int32_t complexity) {
    constexpr std::array<int32_t, 3> order = {6, 12, 16};
    constexpr std::array<int32_t, 3> threshold = {52429, 49152, 45875};
    s.config.internal_rate_khz = rate_khz;
    s.config.frame_length = 20 * rate_khz;
    s.config.subframe_length = 5 * rate_khz;
    s.config.pitch_lookahead = 2 * rate_khz;
    s.config.prediction_order = rate_khz == 8 ? 10 : 16;
    s.config.pitch_lpc_window_length = 24 * rate_khz;
    s.config.pitch_complexity = complexity;
    s.config.pitch_whitening_order = std::min(order[static_cast<size_t>(complexity)], s.config.prediction_order);
    s.config.pitch_threshold_q16 = threshold[static_cast<size_t>(complexity)];
    s.history.prev_lag = 100;
    s.history.prev_signal_type = SIGNAL_TYPE_UNVOICED;
    s.history.activity_q8 = 200;
}

void run(benchmark::State& bench, bool voiced) {
    const auto rate = static_cast<int32_t>(bench.range(0));
    const auto complexity = static_cast<int32_t>(bench.range(1));
    const std::vector<int16_t> x = test_signal(rate, voiced);
    auto state = std::make_unique<EncoderState>();
    configure(*state, rate, complexity);
    const int32_t fl = 20 * rate;
    const auto span = static_cast<std::ptrdiff_t>(2 * fl + 2 * rate);
    std::array<int16_t, PITCH_RESIDUAL_MAX_LENGTH> residual{};
    int32_t frame = 0;
    int64_t voiced_frames = 0;
    for (auto _ : bench) {
        const auto start = x.begin() + static_cast<std::ptrdiff_t>(frame * fl);
        std::copy(start, start + span, state->frames.analysis_buffer.begin());
        EncoderFrameControl control{};
        analyze_pitch(pitch_analysis_input(*state, state->frames.analysis_buffer.data() + fl), state->pitch, control,
                      residual.data());
        state->history.prev_signal_type = control.indices.signal_type;
        state->history.prev_lag = control.pitch_lags[3];
        voiced_frames += control.indices.signal_type == SIGNAL_TYPE_VOICED;
        benchmark::DoNotOptimize(residual.data());
        frame = (frame + 1) % kFrames;
    }
    bench.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
    bench.counters["voiced_share"] =
        static_cast<double>(voiced_frames) / static_cast<double>(std::max<int64_t>(bench.iterations(), 1));
}

void BM_AnalyzePitchVoiced(benchmark::State& bench) { run(bench, true); }
void BM_AnalyzePitchNoise(benchmark::State& bench) { run(bench, false); }

void rates_and_complexities(benchmark::internal::Benchmark* b) {
    for (const int32_t rate : {8, 12, 16, 24}) {
        for (const int32_t complexity : {0, 1, 2}) b->Args({rate, complexity});
    }
}
BENCHMARK(BM_AnalyzePitchVoiced)->Apply(rates_and_complexities);
BENCHMARK(BM_AnalyzePitchNoise)->Apply(rates_and_complexities);

}  // namespace
