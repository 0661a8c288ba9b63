// The two-survivor delayed-decision quantizer (complexity 1: warped shaping
// order 12; at 8 kHz 40 samples a subframe and prediction order 10, at
// 16 kHz 80 samples and order 16, the benchmark's two arguments) in its
// three forms: the one the encoder runs (AVX2 filters where the CPU has
// them), the baseline without AVX2, and the plain survivor loop. Each pass
// quantizes the four subframes of one 20 ms frame from the same state, on
// a random walk of speech-like size with a voiced lag.
//   taskset -c 5 build/release/bench/delayed_decision_pair_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/random_walk.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace {

using namespace brindle;

// Picks the kernel at compile time, so the three benchmarks share one setup and differ only in the
// call they time.
enum class Form { Fast, Baseline, Reference };

template <Form F>
void pair_frame(benchmark::State& state) {
    const auto prediction_order = static_cast<int32_t>(state.range(0));
    const auto length = static_cast<int32_t>(state.range(1));
    constexpr int32_t SUBFRAMES = 4;
    // The 32 leading entries give room for output written behind the current subframe, as a
    // delayed decision settles samples late. With 80 samples a subframe, 32 + 320 of the 512
    // entries are in use.
    constexpr std::size_t MAX_PULSES = 32 + 120 * SUBFRAMES;
    const auto x = bench::random_walk(static_cast<std::size_t>(SHAPING_QUANTIZER_HISTORY_LENGTH), 31);
    ShapingQuantizerState nsq0;
    // The names ending in 0 hold the starting state. It is built once and copied into the working
    // state at each pass, so every pass does the same work.
    DecisionSurvivors survivors0{};
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc0{};
    for (std::size_t i = 0; i < ltp_exc0.size(); ++i) {
        ltp_exc0[i] = x[i] * 64;
        nsq0.shape_hist_q10[i] = x[i] / 4;
    }
    // The two survivors get histories one sample apart (at m = 10, x[10] and x[11], both times
    // 16), so they do not start as duplicates of each other.
    for (std::size_t m = 0; m < survivors0.lpc_hist_q14.size(); ++m) {
        for (std::size_t s = 0; s < 2; ++s) survivors0.lpc_hist_q14[m][s] = x[m + s] * 16;
    }
    survivors0[1].start_seed = 1;
    survivors0[1].state_seed = 1;
    std::array<int16_t, 16> a_q12{};
    std::array<int16_t, 16> shaping_q13{};
    const std::array<int16_t, 5> b_q14 = {800, 2000, 9000, 2000, 800};
    // Decaying taps of alternating sign: a_q12 starts 1800, -450, 600, -225 and shaping_q13 starts
    // 3000, -750, 1000, -375. All 16 are filled, so either prediction order finds its taps.
    for (std::size_t j = 0; j < 16; ++j) {
        const auto d = static_cast<int32_t>(j) + 1;
        a_q12[j] = static_cast<int16_t>(j % 2 == 0 ? 1800 / d : -900 / d);
        shaping_q13[j] = static_cast<int16_t>(j % 2 == 0 ? 3000 / d : -1500 / d);
    }
    std::vector<int32_t> x_scaled(static_cast<std::size_t>(length * SUBFRAMES));
    // Reads x from sample 300 on, so the walk must hold at least 300 + 4 * length samples: 620 at
    // length 80.
    for (std::size_t i = 0; i < x_scaled.size(); ++i) x_scaled[i] = x[i + 300] * 8;
    // The subframe description only points to the coefficient arrays, which must therefore outlive
    // the timed loop.
    QuantizerSubframe sf;
    sf.a_q12 = a_q12.data();
    sf.b_q14 = b_q14.data();
    sf.shaping_q13 = shaping_q13.data();
    sf.voiced = true;
    sf.lag = 60;
    sf.harmonic_packed_q14 = pack_harmonic_shaping(3000);
    sf.tilt_q14 = -4000;
    sf.lowfreq_packed_q14 = 0x3A001200;
    sf.gain_q16 = 8 << 16;
    sf.lambda_q10 = 1500;
    sf.offset_q10 = 100;
    sf.subframe_length = length;
    sf.shaping_order = 12;
    sf.prediction_order = prediction_order;
    std::array<int8_t, MAX_PULSES> pulses{};
    std::array<int16_t, MAX_PULSES> recon{};
    ShapingQuantizerState nsq = nsq0;
    DecisionSurvivors survivors = survivors0;
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc = ltp_exc0;
    for (auto _ : state) {
        nsq = nsq0;
        // The indices are set after the copy, which would otherwise overwrite them. At 160, the
        // lag of 60 reaches back to around entry 100, within the filled history.
        nsq.shape_buf_idx = 160;
        nsq.ltp_buf_idx = 160;
        survivors = survivors0;
        ltp_exc = ltp_exc0;
        // Declared outside the subframe loop because idx, like nsq, survivors and ltp_exc, is
        // handed from one call to the next; the subframes must run in order.
        int32_t idx = 0;
        for (int32_t k = 0; k < SUBFRAMES; ++k) {
            const DecisionSubframe dd{7864, 2, 32, k};
            // Input and output advance together, the outputs keeping their lead of 32: for k = 2
            // at length 80, the input starts at 160 and the pulses at 192.
            const int32_t* xk = x_scaled.data() + k * length;
            int8_t* pk = pulses.data() + 32 + k * length;
            int16_t* rk = recon.data() + 32 + k * length;
            if (F == Form::Fast) {
                delayed_decision_quantize_subframe(sf, dd, xk, ltp_exc.data(), nsq, survivors, idx, pk, rk);
            } else if (F == Form::Baseline) {
                delayed_decision_quantize_subframe_baseline(sf, dd, xk, ltp_exc.data(), nsq, survivors, idx, pk, rk);
            } else {
                delayed_decision_quantize_subframe_reference(sf, dd, xk, ltp_exc.data(), nsq, survivors, idx, pk, rk);
            }
        }
        benchmark::DoNotOptimize(pulses.data());
        benchmark::ClobberMemory();
    }
    // The rate flag divides the sample count by the time and the invert flag turns that into time
    // per sample: a pass of 320 samples in 16 microseconds shows as 50n.
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * length * SUBFRAMES,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_PairFrame(benchmark::State& state) { pair_frame<Form::Fast>(state); }
void BM_PairFrameBaseline(benchmark::State& state) { pair_frame<Form::Baseline>(state); }
void BM_PairFrameReference(benchmark::State& state) { pair_frame<Form::Reference>(state); }
// The arguments are prediction order and subframe length. The coefficient arrays limit the order
// to 16, and the pulse buffers limit the length to 120.
BENCHMARK(BM_PairFrame)->Args({10, 40})->Args({16, 80});
BENCHMARK(BM_PairFrameBaseline)->Args({10, 40})->Args({16, 80});
BENCHMARK(BM_PairFrameReference)->Args({10, 40})->Args({16, 80});

}  // namespace
