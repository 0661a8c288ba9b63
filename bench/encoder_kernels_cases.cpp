// The encoder's analysis and quantizer kernels of the higher complexities
// beside their plain references, registered into kernels_bench (which
// prints the speed-ups): BM_<Kernel> and BM_<Kernel>Reference take the same
// arguments.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/autocorrelation_warped.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace {

using namespace brindle;

// The noise-shaping analysis window: 15 ms at 8 kHz with order 12 (c1), 15 ms
// at 16 kHz with order 16 (c2); warping 0.06 per kHz.
template <bool Reference>
void warped_correlation(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto order = static_cast<int32_t>(state.range(1));
    // The limit of 200 only has to separate the two registered lengths: 120 samples take warping
    // 7864, and 240 samples take 15728, twice as much for twice the rate.
    const int32_t warping = n > 200 ? 15728 : 7864;
    const auto x = bench::random_walk(static_cast<std::size_t>(n), 23);
    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r{};
    int32_t scale = 0;
    for (auto _ : state) {
        // Reference is a template constant, so the choice is settled at compile time and adds no
        // branch to the timed loop.
        if (Reference) {
            autocorrelation_warped_reference(r.data(), scale, x.data(), warping, n, order);
        } else {
            autocorrelation_warped(r.data(), scale, x.data(), warping, n, order);
        }
        // Handing out the pointer makes the array observable, and the clobber then counts as a
        // read and write of it. Without the pair the compiler could drop the stores or reuse the
        // results of an earlier pass.
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
}
// BENCHMARK names a row after its function, so these plain wrappers give the two instantiations
// names that differ only by the Reference suffix.
void BM_WarpedAutocorrelation(benchmark::State& state) { warped_correlation<false>(state); }
void BM_WarpedAutocorrelationReference(benchmark::State& state) { warped_correlation<true>(state); }
BENCHMARK(BM_WarpedAutocorrelation)->Args({120, 12})->Args({240, 16});
BENCHMARK(BM_WarpedAutocorrelationReference)->Args({120, 12})->Args({240, 16});

// The weighted errors of one NLSF search stage: the first stage (one
// residual, 128 vectors) and a later one at 16 survivors (16 residuals, 16
// vectors), order 16; and the first stage at order 10.
template <bool Reference>
void nlsf_errors(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto k = static_cast<int32_t>(state.range(1));
    const auto order = static_cast<int32_t>(state.range(2));
    // The fixed seed gives the fast and the reference run identical data. Reordering the three
    // fills below would change the inputs, and with them comparability with earlier timings.
    std::mt19937 rng(31);
    std::vector<int32_t> residuals(static_cast<std::size_t>(n * order));
    std::vector<int16_t> vectors(static_cast<std::size_t>(k * order));
    std::vector<int32_t> w(static_cast<std::size_t>(order));
    // The remainder is 0 to 8000; casting it to signed before subtracting gives -4000 to 4000
    // instead of an unsigned wrap.
    for (int32_t& r : residuals) r = static_cast<int32_t>(rng() % 8001) - 4000;
    for (int16_t& v : vectors) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
    // Weights run from 100 to 3099, so none is zero or negative.
    for (int32_t& x : w) x = static_cast<int32_t>(rng() % 3000) + 100;
    // One error for each pairing of a residual with a vector: 1 x 128 = 128 in the first stage, 16
    // x 16 = 256 in the later one.
    std::vector<int32_t> err(static_cast<std::size_t>(n * k));
    for (auto _ : state) {
        if (Reference) {
            nlsf_stage_errors_reference(err.data(), residuals.data(), w.data(), vectors.data(), n, k, order);
        } else {
            nlsf_stage_errors(err.data(), residuals.data(), w.data(), vectors.data(), n, k, order);
        }
        benchmark::DoNotOptimize(err.data());
        benchmark::ClobberMemory();
    }
}
void BM_NlsfStageErrors(benchmark::State& state) { nlsf_errors<false>(state); }
void BM_NlsfStageErrorsReference(benchmark::State& state) { nlsf_errors<true>(state); }
BENCHMARK(BM_NlsfStageErrors)->Args({1, 128, 16})->Args({16, 16, 16})->Args({1, 128, 10});
BENCHMARK(BM_NlsfStageErrorsReference)->Args({1, 128, 16})->Args({16, 16, 16})->Args({1, 128, 10});

// One subframe of the delayed-decision quantizer from a speech-like state:
// 5 ms at 16 kHz, 4 survivors, orders 16 and 16 (c2; at two survivors, c1,
// the quantizer runs the survivor loop itself). The state is restored
// before each pass.
template <bool Reference>
void decision_subframe(benchmark::State& state) {
    const auto n_survivors = static_cast<int32_t>(state.range(0));
    // The survivor count picks the whole setting. Arg(4) gives 80 samples, both orders 16 and
    // warping 15728; two or fewer would give 40 samples, shaping order 12, prediction order 10 and
    // warping 7864.
    const bool wide = n_survivors > 2;
    const int32_t length = wide ? 80 : 40;
    // A single walk feeds the histories and the input. The input starts at sample 300, so at 80
    // samples it reads up to index 379, which the history length must cover.
    const auto x = bench::random_walk(static_cast<std::size_t>(SHAPING_QUANTIZER_HISTORY_LENGTH), 29);
    ShapingQuantizerState nsq0;
    DecisionSurvivors survivors0{};
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc0{};
    for (std::size_t i = 0; i < ltp_exc0.size(); ++i) {
        ltp_exc0[i] = x[i] * 64;
        nsq0.shape_hist_q10[i] = x[i] / 4;
    }
    // Survivor s gets the walk shifted by s samples, so the four start from different histories:
    // at m = 0 they hold x[0] to x[3], times 16.
    for (std::size_t m = 0; m < survivors0.lpc_hist_q14.size(); ++m) {
        for (std::size_t s = 0; s < 4; ++s) survivors0.lpc_hist_q14[m][s] = x[m + s] * 16;
    }
    for (int32_t s = 0; s < MAX_DECISION_SURVIVORS; ++s) survivors0[static_cast<std::size_t>(s)].start_seed = s;
    std::array<int16_t, 16> a_q12{};
    std::array<int16_t, 16> shaping_q13{};
    const std::array<int16_t, 5> b_q14 = {800, 2000, 9000, 2000, 800};
    // Signs alternate and sizes decay with the tap number, with division truncating toward zero:
    // a_q12 starts 1800, -450, 600, -225 and shaping_q13 starts 3000, -750, 1000, -375.
    for (std::size_t j = 0; j < 16; ++j) {
        const auto d = static_cast<int32_t>(j) + 1;
        a_q12[j] = static_cast<int16_t>(j % 2 == 0 ? 1800 / d : -900 / d);
        shaping_q13[j] = static_cast<int16_t>(j % 2 == 0 ? 3000 / d : -1500 / d);
    }
    std::vector<int32_t> x_scaled(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < x_scaled.size(); ++i) x_scaled[i] = x[i + 300] * 8;
    // The subframe keeps bare pointers to the coefficient arrays, which therefore have to stay
    // alive and unchanged until the loop ends.
    QuantizerSubframe sf;
    sf.a_q12 = a_q12.data();
    sf.b_q14 = b_q14.data();
    sf.shaping_q13 = shaping_q13.data();
    sf.voiced = true;
    sf.lag = 100;
    sf.harmonic_packed_q14 = pack_harmonic_shaping(3000);
    sf.tilt_q14 = -4000;
    sf.lowfreq_packed_q14 = 0x3A001200;
    sf.gain_q16 = 8 << 16;
    sf.lambda_q10 = 1500;
    sf.offset_q10 = 100;
    sf.subframe_length = length;
    sf.shaping_order = wide ? 16 : 12;
    sf.prediction_order = wide ? 16 : 10;
    const DecisionSubframe dd{wide ? 15728 : 7864, n_survivors, 32, 1};
    // The kernel is given pointers 32 entries into these buffers, the same 32 as in dd, which
    // leaves room for output at positions -32 to -1 relative to the subframe.
    std::array<int8_t, 32 + MAX_SUBFRAME_LENGTH> pulses{};
    std::array<int16_t, 32 + MAX_SUBFRAME_LENGTH> recon{};
    ShapingQuantizerState nsq = nsq0;
    DecisionSurvivors survivors = survivors0;
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc = ltp_exc0;
    for (auto _ : state) {
        // Restoring the state copies whole histories, so it is kept off the clock. Without it a
        // pass would continue from what the previous one left behind, and the two forms would no
        // longer be timed on a fixed input.
        state.PauseTiming();
        nsq = nsq0;
        // The buffer positions must be set after the copy from nsq0, which would otherwise
        // overwrite them.
        nsq.shape_buf_idx = 320;
        nsq.ltp_buf_idx = 320;
        survivors = survivors0;
        ltp_exc = ltp_exc0;
        int32_t idx = 0;
        state.ResumeTiming();
        if (Reference) {
            delayed_decision_quantize_subframe_reference(sf, dd, x_scaled.data(), ltp_exc.data(), nsq, survivors, idx,
                                                         pulses.data() + 32, recon.data() + 32);
        } else {
            delayed_decision_quantize_subframe(sf, dd, x_scaled.data(), ltp_exc.data(), nsq, survivors, idx,
                                               pulses.data() + 32, recon.data() + 32);
        }
        benchmark::DoNotOptimize(pulses.data());
        benchmark::ClobberMemory();
    }
}
void BM_DecisionSubframe(benchmark::State& state) { decision_subframe<false>(state); }
void BM_DecisionSubframeReference(benchmark::State& state) { decision_subframe<true>(state); }
BENCHMARK(BM_DecisionSubframe)->Arg(4);
BENCHMARK(BM_DecisionSubframeReference)->Arg(4);

}  // namespace
