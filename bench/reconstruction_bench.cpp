// The shared reconstruction kernels, each fast form beside its plain
// reference: the wrapping short-term synthesis of one 5 ms subframe at
// 16 kHz (order 16) and at 8 kHz (order 10), the short-term prediction of
// one sample and the five-tap long-term prediction. Inputs are fixed random
// values; "realtime_x" says how many times faster than real time one
// subframe (5 ms) runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "codec/reconstruction/long_term_prediction.h"
#include "codec/reconstruction/short_term_synthesis.h"

namespace {

using namespace brindle;

// Times three reconstruction kernels, each through a template whose bool chooses the fast or the
// reference form. Every run builds its own SubframeInput from a fixed seed, so both forms of a
// kernel start from identical values. The synthesis benchmark processes a whole subframe per
// iteration and reports a real-time factor, while the two prediction benchmarks make one call per
// iteration at a moving position in the history.
constexpr double kSubframeSeconds = 0.005;

// Buffers for one subframe of up to 120 samples, with mem holding SHORT_TERM_MEMORY elements more
// than that for the filter's past. The constructor fills everything but out, drawing in a fixed
// order, so a seed determines all the contents.
struct SubframeInput {
    std::array<int32_t, SHORT_TERM_MEMORY + 120> mem{};
    std::array<int32_t, 120> residual{};
    std::array<int16_t, 16> a{};
    std::array<int16_t, 120> out{};
    explicit SubframeInput(uint32_t seed) {
        std::mt19937 rng(seed);
        // The cast to signed comes before the shift, so the shift keeps the sign and leaves values
        // from -524288 to 524287.
        for (int32_t& v : mem) v = static_cast<int32_t>(rng()) >> 12;
        for (int32_t& v : residual) v = static_cast<int32_t>(rng()) >> 12;
        for (int16_t& c : a) c = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000);
    }
};

template <bool Reference>
void synthesis(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    // 5 ms is 40 samples at 8 kHz, where order 10 is used, and 80 at 16 kHz. Any order other than
    // 10 gets 80, and both lengths fit the 120-element buffers.
    const int32_t length = order == 10 ? 40 : 80;
    SubframeInput in(7);
    for (auto _ : state) {
        if (Reference) {
            short_term_synthesis_subframe_reference(in.mem.data(), in.residual.data(), in.a.data(), 65536,
                                                    in.out.data(), length, order);
        } else {
            short_term_synthesis_subframe(in.mem.data(), in.residual.data(), in.a.data(), 65536, in.out.data(), length,
                                          order);
        }
        benchmark::DoNotOptimize(in.out.data());
        benchmark::ClobberMemory();
    }
    // This counter kind multiplies by the iteration count and divides by the elapsed time, so it
    // comes to 0.005 s over the time of one iteration: at 50 ns per subframe it reads 100000.
    state.counters["realtime_x"] = benchmark::Counter(kSubframeSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ShortTermSynthesisSubframe(benchmark::State& state) { synthesis<false>(state); }
void BM_ShortTermSynthesisSubframeReference(benchmark::State& state) { synthesis<true>(state); }
BENCHMARK(BM_ShortTermSynthesisSubframe)->Arg(10)->Arg(16);
BENCHMARK(BM_ShortTermSynthesisSubframeReference)->Arg(10)->Arg(16);

template <bool Reference>
void prediction(benchmark::State& state) {
    SubframeInput in(11);
    int32_t i = 0;
    for (auto _ : state) {
        // Starting at 15 leaves 15 elements before the pointer, which with the current one make
        // the 16 samples an order 16 prediction needs. The mask moves the position through 15 to
        // 78 and back, staying inside mem while the input changes from call to call.
        const int32_t* c = in.mem.data() + 15 + (i++ & 63);
        // Reference is a template constant, so the choice is settled at compile time and adds no
        // branch to the timed loop.
        const int32_t p = Reference ? short_term_prediction_q10_reference(c, in.a.data(), 16)
                                    : short_term_prediction_q10(c, in.a.data(), 16);
        benchmark::DoNotOptimize(p);
    }
}
void BM_ShortTermPrediction(benchmark::State& state) { prediction<false>(state); }
void BM_ShortTermPredictionReference(benchmark::State& state) { prediction<true>(state); }
BENCHMARK(BM_ShortTermPrediction);
BENCHMARK(BM_ShortTermPredictionReference);

template <bool Reference>
void long_term(benchmark::State& state) {
    SubframeInput in(13);
    // The taps are constants, so the seeded input supplies only the history here.
    const std::array<int16_t, 5> b = {1000, 3000, 9000, 3000, 1000};
    int32_t i = 0;
    for (auto _ : state) {
        // The same stepping as in the short-term case, but five taps need just four elements
        // before the pointer, so positions run from 4 to 67.
        const int32_t* h = in.mem.data() + 4 + (i++ & 63);
        const int32_t p = Reference ? ltp_prediction_q14_reference(h, b.data()) : ltp_prediction_q14(h, b.data());
        benchmark::DoNotOptimize(p);
    }
}
void BM_LongTermPrediction(benchmark::State& state) { long_term<false>(state); }
void BM_LongTermPredictionReference(benchmark::State& state) { long_term<true>(state); }
BENCHMARK(BM_LongTermPrediction);
BENCHMARK(BM_LongTermPredictionReference);

}  // namespace
