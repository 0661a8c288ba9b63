// LTP analysis and quantization, the frame's predictor estimation (with the
// LPC and NLSF steps) and gain processing. Each iteration processes one
// 20 ms frame, so the "realtime_x" counter says how many times faster than
// real time that stage runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/gain_processing.h"
#include "codec/encoder/ltp_analysis.h"
#include "codec/encoder/ltp_quantizer.h"
#include "codec/encoder/stage_inputs.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace {

using namespace brindle;

// Times four encoder stages on fixed synthetic input, so that every run does the same work.
// voiced_residual builds a periodic signal, Frame places it in an encoder state and control filled
// by hand for one rate, and the benchmarks pass those fields to a stage directly or through
// run_predictor_step. The gain benchmark needs no signal and fills its own state. Inputs are built
// before the timed loop, and what a stage may change is created or copied inside it, except the
// gain state, which carries over between iterations.
constexpr double kFrameSeconds = 0.020;

// The encoder's predictor step on a whole encoder state, as the frame
// pipeline calls it: the current frame sits one frame into the analysis buffer.
void run_predictor_step(EncoderState& state, EncoderFrameControl& ctrl, const int16_t* pitch_residual) {
    // Leaves one whole frame of earlier samples readable before the pointer: at 16 kHz it points
    // at sample 320. frame_length must therefore be set before this call.
    const int16_t* frame = state.frames.analysis_buffer.data() + state.config.frame_length;
    estimate_predictors(predictor_input(state, frame, pitch_residual), state.predictor_state, ctrl);
}

void set_realtime(benchmark::State& state) {
    // The library multiplies the value by the iteration count and divides by the elapsed time: 20
    // us per iteration gives 0.020 / 0.00002 = 1000.
    state.counters["realtime_x"] = benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Two frames of a voiced-like residual: pseudo-random noise through a
// long-term predictor of gain 0.85 at a lag of 7 ms.
struct alignas(4) Residual {
    std::array<int16_t, ENCODER_ANALYSIS_BUFFER_LENGTH> s{};
};
Residual voiced_residual(int32_t rate_khz) {
    Residual r;
    const int32_t lag = 7 * rate_khz;
    int32_t seed = 7;
    std::array<int32_t, 2 * MAX_FRAME_LENGTH> y{};
    // Covers 40 ms, 960 samples at 24 kHz. A higher rate must still fit the 2 * MAX_FRAME_LENGTH
    // entries of y.
    for (int32_t n = 0; n < 40 * rate_khz; ++n) {
        seed = rand_next(seed);
        int32_t v = seed >> 22;  // about +-512
        // The feedback uses the values before doubling, so they stay below 512 / (1 - 0.85), about
        // 3413, and the doubled output below 6830, where sat16 does not clip. The first lag
        // samples are noise alone.
        if (n >= lag) v += (y[static_cast<size_t>(n - lag)] * 85) / 100;
        y[static_cast<size_t>(n)] = v;
        r.s[static_cast<size_t>(n)] = sat16(v * 2);
    }
    return r;
}

// Copyable as a plain value, so a benchmark can keep one const instance and give each iteration
// its own copy.
struct Frame {
    EncoderState state{};
    EncoderFrameControl ctrl{};
    Residual residual;
    explicit Frame(int32_t rate_khz) : residual(voiced_residual(rate_khz)) {
        state.config.frame_length = 20 * rate_khz;
        state.config.subframe_length = 5 * rate_khz;
        state.config.prediction_order = rate_khz == 8 ? 10 : 16;
        // Indexed by signal type, 0 then 1. Both entries depend on the order, so prediction_order
        // has to be assigned first.
        state.config.nlsf_codebooks = {&nlsf_codebook(state.config.prediction_order, 0),
                                       &nlsf_codebook(state.config.prediction_order, 1)};
        state.config.nlsf_survivors = 4;
        state.config.ltp_rate_weight_q8 = rate_khz == 8 ? 8 : rate_khz == 12 ? 6 : rate_khz == 16 ? 5 : 4;
        state.settings.packet_ms = 20;
        state.history.activity_q8 = 200;
        // Spreads the previous NLSFs evenly and in rising order over the Q15 range, both ends
        // excluded: order 10 gives 2978 for the first and 29789 for the last.
        for (int32_t i = 0; i < state.config.prediction_order; ++i)
            state.predictor_state.prev_nlsf_q15[static_cast<size_t>(i)] =
                (i + 1) * 32768 / (state.config.prediction_order + 1);
        // Fills both frames, exactly the samples voiced_residual wrote, because the predictor step
        // reads its current frame from the second half.
        for (int32_t i = 0; i < 2 * state.config.frame_length; ++i)
            state.frames.analysis_buffer[static_cast<size_t>(i)] = residual.s[static_cast<size_t>(i)];
        ctrl.indices.signal_type = SIGNAL_TYPE_VOICED;
        // Must equal the lag in voiced_residual (112 samples at 16 kHz), or the long-term
        // predictor would look where the signal does not repeat.
        const int32_t lag = 7 * rate_khz;
        ctrl.pitch_lags = {lag, lag, lag, lag};
        // In Q16 these are gains of 64, 64, 96 and 64.
        ctrl.gains_q16 = {1 << 22, 1 << 22, 3 << 21, 1 << 22};
    }
};

void BM_EstimateLtp(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    const Frame f(rate);
    for (auto _ : state) {
        LtpFrameTaps taps{};
        LtpFrameMatrices w{};
        SubframeValues rshifts{};
        int32_t gain = 0;
        estimate_ltp(taps, w, gain, f.residual.s.data(), f.ctrl.pitch_lags, {2047, 2047, 2047, 2047},
                     f.state.config.subframe_length, f.state.config.frame_length, rshifts);
        benchmark::DoNotOptimize(taps);
        benchmark::DoNotOptimize(w);
    }
    set_realtime(state);
}
BENCHMARK(BM_EstimateLtp)->Arg(8)->Arg(12)->Arg(16)->Arg(24);

void BM_QuantizeLtpTaps(benchmark::State& state) {
    const auto fast = static_cast<int32_t>(state.range(0));
    const Frame f(16);
    LtpFrameTaps taps{};
    LtpFrameMatrices w{};
    SubframeValues rshifts{};
    int32_t gain = 0;
    estimate_ltp(taps, w, gain, f.residual.s.data(), f.ctrl.pitch_lags, {2047, 2047, 2047, 2047},
                 f.state.config.subframe_length, f.state.config.frame_length, rshifts);
    for (auto _ : state) {
        // A copy, so that each iteration starts from the same unquantized taps whatever the call
        // writes into them.
        LtpFrameTaps q = taps;
        SubframeValues indices{};
        int32_t periodicity = 0;
        // The 5 matches the rate weight that Frame sets for 16 kHz, the rate used here.
        quantize_ltp_taps(q, indices, periodicity, w, 5, fast);
        benchmark::DoNotOptimize(q);
    }
    set_realtime(state);
}
BENCHMARK(BM_QuantizeLtpTaps)->Arg(0)->Arg(1);

// The whole step on a voiced frame: LTP, LPC, NLSF quantization, energies.
void BM_EstimatePredictors(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    const Frame f(rate);
    for (auto _ : state) {
        // The step receives the predictor state and control to modify, so a fresh copy keeps
        // iterations identical. The copying is inside the timed loop and counts in the result.
        Frame g = f;
        run_predictor_step(g.state, g.ctrl, g.residual.s.data());
        benchmark::DoNotOptimize(g.ctrl.res_energy);
    }
    set_realtime(state);
}
BENCHMARK(BM_EstimatePredictors)->Arg(8)->Arg(16)->Arg(24);

void BM_AdjustGains(benchmark::State& state) {
    EncoderState s{};
    s.config.subframe_length = 80;
    s.config.decision_survivors = 1;
    EncoderFrameControl c{};
    c.indices.signal_type = SIGNAL_TYPE_VOICED;
    c.ltp_coding_gain_q7 = 900;
    // In Q7, 2400 is 18.75 dB, and the coding gain of 900 above is about 7 dB.
    c.frame_snr_db_q7 = 2400;
    c.res_energy = {1 << 26, 1 << 25, 1 << 27, 1 << 26};
    // Pairs with res_energy by index: 1 << 26 in Q-4 stands for 2^30, and 1 << 26 in Q-5 for 2^31.
    c.res_energy_q = {-4, -4, -3, -5};
    for (auto _ : state) {
        EncoderFrameControl g = c;
        // Set again each time because adjust_gains works on these gains in place; otherwise one
        // iteration's output would be the next one's input.
        g.gains_q16 = {1 << 22, 1 << 21, 1 << 23, 1 << 22};
        adjust_gains(gain_input(s), s.gain_state, g);
        benchmark::DoNotOptimize(g.gains_q16);
    }
    set_realtime(state);
}
BENCHMARK(BM_AdjustGains);

}  // namespace
