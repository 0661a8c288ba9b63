// The encoder's analysis kernels beside their plain forms, on predictors and
// correlations of real speech (Burg over 20 ms frames of the corpus, orders
// 10 at 8 kHz and 16 at 16 kHz; correlations of 5 ms subframes at orders 12
// and 16), cycling through 250 frames so that the branches see speech rather
// than one repeated vector; the speed-ups follow the usual output.
//   taskset -c 5 build/release/bench/analysis_kernels_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/speech_corpus.h"
#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/schur.h"
#include "codec/encoder/nlsf_quantizer.h"

namespace {

using namespace brindle;

constexpr int32_t FRAMES = 250;

struct Predictor {
    std::array<int32_t, 16> a_q16{};
    std::array<int32_t, 16> a_q24{};
    std::array<int32_t, 17> correlations{};  // of the frame's first subframe, at most 2^30 at lag 0
};

// Burg predictors of consecutive 20 ms frames of speech at the rate.
const std::vector<Predictor>& predictors(int32_t order) {
    static std::vector<Predictor> cache[2];
    std::vector<Predictor>& out = cache[order == 16 ? 1 : 0];
    if (!out.empty()) return out;
    const int32_t rate = order == 16 ? 16000 : 8000;
    const std::vector<int16_t> pcm = bench::speech(rate, 6);
    const int32_t frame = rate / 50;
    for (int32_t f = 0; f < FRAMES && (f + 1) * frame <= static_cast<int32_t>(pcm.size()); ++f) {
        Predictor p;
        // Blocks of a quarter frame, as the encoder's analysis takes them.
        (void)burg_analysis(p.a_q16.data(), pcm.data() + f * frame, f * frame, frame / 4, 4, order);
        for (int32_t k = 0; k < order; ++k) p.a_q24[static_cast<uint32_t>(k)] = p.a_q16[static_cast<uint32_t>(k)] * 256;
        const int16_t* x = pcm.data() + f * frame;
        std::array<int64_t, 17> c{};
        for (int32_t k = 0; k <= 16; ++k) {
            for (int32_t i = k; i < frame / 4; ++i) c[static_cast<uint32_t>(k)] += x[i] * x[i - k];
        }
        int32_t shift = 0;
        while ((c[0] >> shift) >= (int64_t{1} << 30)) ++shift;
        for (int32_t k = 0; k <= 16; ++k) {
            p.correlations[static_cast<uint32_t>(k)] = static_cast<int32_t>(c[static_cast<uint32_t>(k)] >> shift);
        }
        out.push_back(p);
    }
    return out;
}

enum class Form { Fast, Reference };

template <Form F>
void lpc_to_nlsf_bench(benchmark::State& st) {
    const auto order = static_cast<int32_t>(st.range(0));
    const std::vector<Predictor>& set = predictors(order);
    std::array<int32_t, 16> a{};
    std::array<int32_t, 16> nlsf{};
    std::size_t i = 0;
    for (auto _ : st) {
        a = set[i].a_q16;
        i = i + 1 == set.size() ? 0 : i + 1;
        if (F == Form::Fast) lpc_to_nlsf(nlsf.data(), a.data(), order);
        if (F == Form::Reference) lpc_to_nlsf_reference(nlsf.data(), a.data(), order);
        benchmark::DoNotOptimize(nlsf.data());
    }
}
void BM_LpcToNlsf(benchmark::State& st) { lpc_to_nlsf_bench<Form::Fast>(st); }
void BM_LpcToNlsfReference(benchmark::State& st) { lpc_to_nlsf_bench<Form::Reference>(st); }
BENCHMARK(BM_LpcToNlsf)->Arg(10)->Arg(16);
BENCHMARK(BM_LpcToNlsfReference)->Arg(10)->Arg(16);

template <bool Fast>
void inverse_gain_bench(benchmark::State& st) {
    const auto order = static_cast<int32_t>(st.range(0));
    const std::vector<Predictor>& set = predictors(order);
    std::size_t i = 0;
    for (auto _ : st) {
        int32_t gain = 0;
        int32_t unstable = 0;
        if (Fast) {
            unstable = inverse_prediction_gain_q24(&gain, set[i].a_q24.data(), order);
        } else {
            unstable = inverse_prediction_gain_q16_reference(&gain, set[i].a_q16.data(), order);
        }
        i = i + 1 == set.size() ? 0 : i + 1;
        benchmark::DoNotOptimize(gain);
        benchmark::DoNotOptimize(unstable);
    }
}
void BM_InversePredictionGain(benchmark::State& st) { inverse_gain_bench<true>(st); }
void BM_InversePredictionGainReference(benchmark::State& st) { inverse_gain_bench<false>(st); }
BENCHMARK(BM_InversePredictionGain)->Arg(10)->Arg(16);
BENCHMARK(BM_InversePredictionGainReference)->Arg(10)->Arg(16);

// The orders in turn, as an encoder runs them (the predictor's, then the
// shaping filters'): the loop exits of one order do not repeat at the next.
// One iteration is three calls: orders 10, 16 and 12 (the first twelve
// coefficients of the 16th-order predictors).
template <bool Fast>
void inverse_gain_mixed_bench(benchmark::State& st) {
    const std::vector<Predictor>& set10 = predictors(10);
    const std::vector<Predictor>& set16 = predictors(16);
    std::size_t i = 0;
    std::size_t j = 0;
    for (auto _ : st) {
        int32_t gain = 0;
        int32_t unstable = 0;
        for (const int32_t order : {10, 16, 12}) {
            const Predictor& p = order == 10 ? set10[i] : set16[j];
            if (Fast) {
                unstable += inverse_prediction_gain_q24(&gain, p.a_q24.data(), order);
            } else {
                unstable += inverse_prediction_gain_q16_reference(&gain, p.a_q16.data(), order);
            }
            benchmark::DoNotOptimize(gain);
        }
        i = i + 1 == set10.size() ? 0 : i + 1;
        j = j + 1 == set16.size() ? 0 : j + 1;
        benchmark::DoNotOptimize(unstable);
    }
}
void BM_InversePredictionGainMixed(benchmark::State& st) { inverse_gain_mixed_bench<true>(st); }
void BM_InversePredictionGainMixedReference(benchmark::State& st) { inverse_gain_mixed_bench<false>(st); }
BENCHMARK(BM_InversePredictionGainMixed);
BENCHMARK(BM_InversePredictionGainMixedReference);

template <bool Fast>
void schur_bench(benchmark::State& st) {
    const auto order = static_cast<int32_t>(st.range(0));
    const std::vector<Predictor>& set = predictors(order == 16 ? 16 : 10);
    std::array<int32_t, 16> rc{};
    std::size_t i = 0;
    for (auto _ : st) {
        const int32_t* c = set[i].correlations.data();
        i = i + 1 == set.size() ? 0 : i + 1;
        const int32_t e = Fast ? schur_wide(rc.data(), c, order) : schur_wide_reference(rc.data(), c, order);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(rc.data());
    }
}
void BM_SchurWide(benchmark::State& st) { schur_bench<true>(st); }
void BM_SchurWideReference(benchmark::State& st) { schur_bench<false>(st); }
BENCHMARK(BM_SchurWide)->Arg(12)->Arg(16);
BENCHMARK(BM_SchurWideReference)->Arg(12)->Arg(16);

// The NLSF search's stage errors: the dispatched form (AVX2 where the CPU
// has it) against the SSE2 baseline build, first stage (1 residual x 128
// vectors) and a later stage at complexity 2 (16 x 16), orders 10 and 16.
template <bool Dispatched>
void stage_errors_bench(benchmark::State& st) {
    const auto order = static_cast<int32_t>(st.range(0));
    const auto n = static_cast<int32_t>(st.range(1));
    const int32_t k = n == 1 ? 128 : 16;
    std::mt19937 rng(1519);
    std::vector<int32_t> residuals(static_cast<std::size_t>(n * order));
    std::vector<int32_t> w(static_cast<std::size_t>(order));
    std::vector<int16_t> vectors(static_cast<std::size_t>(k * order));
    for (int32_t& v : residuals) v = static_cast<int32_t>(rng() % 4001) - 2000;
    for (int32_t& v : w) v = static_cast<int32_t>(rng() % 3000) + 500;
    for (int16_t& v : vectors) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
    std::vector<int32_t> err(static_cast<std::size_t>(n * k));
    for (auto _ : st) {
        if (Dispatched) {
            nlsf_stage_errors(err.data(), residuals.data(), w.data(), vectors.data(), n, k, order);
        } else {
            nlsf_stage_errors_baseline(err.data(), residuals.data(), w.data(), vectors.data(), n, k, order);
        }
        benchmark::DoNotOptimize(err.data());
    }
}
// The speed-up report reads the baseline build as the reference.
void BM_NlsfStageErrors(benchmark::State& st) { stage_errors_bench<true>(st); }
void BM_NlsfStageErrorsReference(benchmark::State& st) { stage_errors_bench<false>(st); }
BENCHMARK(BM_NlsfStageErrors)->Args({10, 1})->Args({16, 1})->Args({16, 16});
BENCHMARK(BM_NlsfStageErrorsReference)->Args({10, 1})->Args({16, 1})->Args({16, 16});

}  // namespace
