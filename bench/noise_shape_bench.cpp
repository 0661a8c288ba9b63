// Noise-shaping analysis and prefilter. Each iteration processes one 20 ms
// frame, so the "realtime_x" counter says how many times faster than real
// time the stage runs. Arguments: internal rate (kHz), complexity (0: plain
// autocorrelation, order 8; 2: warped, order 16).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/stage_inputs.h"

namespace {

using namespace brindle;

// Times the noise-shaping analysis and the prefilter over a looped synthetic signal. Setup derives
// the configuration from rate and complexity, fills in the control values the stages read, and
// generates the signal. Each benchmark then steps through the frames while shaping or prefilter
// state carries over between iterations, as in a continuous stream. The prefilter run first needs
// one analysis pass, which fills its control.
constexpr double kFrameSeconds = 0.020;
constexpr int32_t kFramesInSignal = 50;

// Pulse-excited resonant signal with noise: voiced-like frames.
std::vector<int16_t> test_signal(int32_t length, int32_t period) {
    std::vector<int16_t> x(static_cast<size_t>(length));
    int32_t seed = 3;
    int32_t y1 = 0;
    int32_t y2 = 0;
    for (int32_t i = 0; i < length; ++i) {
        seed = rand_next(seed);
        // The noise lies in -512..511, and a pulse of 6000 starts each period, the first at sample
        // 0. Without noise, the first two values of y would be 6000 and 10799.
        int32_t e = (seed >> 22) + (i % period == 0 ? 6000 : 0);
        // y = e + 1.8 y1 - 0.9 y2 (Q14 coefficients)
        const int32_t y = e + ((29491 * y1 - 14746 * y2) >> 14);
        y2 = y1;
        // Clamping the filter memory keeps the next step within 32 bits: (29491 + 14746) * 32768
        // is about 1.45e9, below 2^31. The halved output then fits int16_t.
        y1 = max32(min32(y, 32767), -32768);
        x[static_cast<size_t>(i)] = static_cast<int16_t>(y1 >> 1);
    }
    return x;
}

struct Setup {
    std::unique_ptr<EncoderState> state = std::make_unique<EncoderState>();
    EncoderFrameControl control{};
    std::vector<int16_t> signal;
    std::vector<int16_t> residual;
    std::vector<int16_t> weighted;
    int32_t frame_length;

    Setup(int32_t rate, int32_t cx) {
        EncoderState& s = *state;
        s.config.internal_rate_khz = rate;
        s.config.frame_length = frame_length = 20 * rate;
        s.config.subframe_length = 5 * rate;
        s.config.shaping_order = cx == 0 ? 8 : (cx == 1 ? 12 : 16);
        s.config.shape_lookahead = (cx == 0 ? 3 : 5) * rate;
        // The subframe plus lookahead on both sides: at 16 kHz, 80 + 2 * 48 = 176 samples for
        // complexity 0 and 80 + 2 * 80 = 240 for the others. Needs shape_lookahead set first.
        s.config.shape_window_length = 5 * rate + 2 * s.config.shape_lookahead;
        // Zero selects the unwarped analysis. Otherwise the warping grows with the rate: 983 * 16
        // = 15728, about 0.24 in Q16.
        s.config.warping_q16 = cx == 0 ? 0 : 983 * rate;
        s.config.target_snr_db_q7 = 2304;
        s.history.activity_q8 = 220;
        s.pitch.pitch_correlation_q15 = 24000;
        prefilter_state_reset(s.prefilter_state);
        control.indices.signal_type = SIGNAL_TYPE_VOICED;
        // Equals the pulse period passed to test_signal below, so the lags agree with the signal.
        control.pitch_lags = {8 * rate, 8 * rate, 8 * rate, 8 * rate};
        control.band_quality_q15 = {26000, 24000, 20000, 16000};
        control.spectral_tilt_q15 = 3000;
        control.whitening_gain_q16 = 4 << 16;
        // Two frames more than are visited, giving one frame of history before the first and one
        // after the last for lookahead.
        signal = test_signal(frame_length * (kFramesInSignal + 2), 8 * rate);
        residual.assign(static_cast<size_t>(frame_length), 0);
        weighted.assign(static_cast<size_t>(frame_length), 0);
    }
    // Valid for f from 0 to kFramesInSignal - 1; frame 0 starts one frame into the signal.
    const int16_t* frame(int32_t f) const { return signal.data() + (f + 1) * frame_length; }
};

void set_realtime(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AnalyzeNoiseShape(benchmark::State& state) {
    Setup s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    int32_t f = 0;
    for (auto _ : state) {
        analyze_noise_shape(noise_shape_input(*s.state, s.frame(f), s.frame(f)), s.state->shape_state, s.control);
        benchmark::DoNotOptimize(s.control.gains_q16);
        // Wraps after frame 49 without resetting the shaping state or the control.
        f = (f + 1) % kFramesInSignal;
    }
    set_realtime(state);
}
BENCHMARK(BM_AnalyzeNoiseShape)->ArgsProduct({{8, 12, 16, 24}, {0, 2}});

void BM_Prefilter(benchmark::State& state) {
    Setup s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    // Runs once outside the timing to fill the control fields that prefilter_input takes; all
    // iterations reuse this result, though the input frame changes.
    analyze_noise_shape(noise_shape_input(*s.state, s.frame(0), s.frame(0)), s.state->shape_state, s.control);
    int32_t f = 0;
    for (auto _ : state) {
        prefilter(prefilter_input(*s.state, s.control, s.frame(f)), s.state->prefilter_state, s.weighted.data());
        benchmark::DoNotOptimize(s.weighted.data());
        f = (f + 1) % kFramesInSignal;
    }
    set_realtime(state);
}
BENCHMARK(BM_Prefilter)->ArgsProduct({{8, 12, 16, 24}, {0, 2}});

}  // namespace
