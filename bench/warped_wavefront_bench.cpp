// The warped autocorrelation and the warped prediction-error filter in each
// form: the plain recursion, the four-lane baseline (SSE2) and the
// two-register AVX2 wavefront (where the CPU has AVX2), at the window,
// subframe and order of complexity 1 at 8 kHz (120 and 40 samples, order 12)
// and of complexity 2 at 16 kHz (240 and 80 samples, order 16).
//   taskset -c 5 build/release/bench/warped_wavefront_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/autocorrelation_warped.h"
#include "codec/encoder/prefilter.h"

namespace {

using namespace brindle;

// The form is a template argument, so each benchmark instance holds at most one kernel call and
// makes no run-time choice inside the timed loop.
enum class Form { Reference, Baseline, Wide };

// The codec's warping at the rate whose 5 ms subframe has n samples.
int32_t warping_for_subframe(int32_t subframe) { return 983 * subframe / 5; }

template <Form F>
void BM_WarpedAutocorrelation(benchmark::State& st) {
    const auto n = static_cast<int32_t>(st.range(0));
    const auto order = static_cast<int32_t>(st.range(1));
    // The window spans three subframes: 120 samples give a subframe of 40 and a warping of 983 *
    // 40 / 5 = 7864, 240 samples give 80 and 15728.
    const int32_t w = warping_for_subframe(n / 3);
    // The fixed seed gives every form the same input, so their times can be compared.
    std::mt19937 rng(2211);
    const std::vector<int16_t> x = bench::random_walk(static_cast<std::size_t>(n), rng);
    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r{};
    int32_t scale = 0;
#if BRINDLE_WIDE_PATH
    // The wide form may be compiled in and still not be runnable on this CPU; returning here keeps
    // its kernel from being called.
    if (F == Form::Wide && !wide_path_available()) {
        st.SkipWithError("no AVX2");
        return;
    }
#endif
    for (auto _ : st) {
        if constexpr (F == Form::Reference) {
            autocorrelation_warped_reference(r.data(), scale, x.data(), w, n, order);
        } else if constexpr (F == Form::Baseline) {
            autocorrelation_warped_baseline(r.data(), scale, x.data(), w, n, order);
        } else {
#if BRINDLE_WIDE_PATH
            // Builds without the wide path leave this branch empty, and they do not register the
            // form either, so the empty loop is not timed.
            autocorrelation_warped_wide(r.data(), scale, x.data(), w, n, order);
#endif
        }
        // Marks the result as used, so that the compiler cannot drop the kernel's work as dead.
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpedAutocorrelation<Form::Reference>)->Args({120, 12})->Args({240, 16});
BENCHMARK(BM_WarpedAutocorrelation<Form::Baseline>)->Args({120, 12})->Args({240, 16});
#if BRINDLE_WIDE_PATH
BENCHMARK(BM_WarpedAutocorrelation<Form::Wide>)->Args({120, 12})->Args({240, 16});
#endif

template <Form F>
void BM_WarpedFilter(benchmark::State& st) {
    const auto n = static_cast<int32_t>(st.range(0));
    const auto order = static_cast<int32_t>(st.range(1));
    // Here n is already the subframe, so 40 and 80 samples get the same 7864 and 15728 as the
    // windows above.
    const int32_t lambda_q16 = warping_for_subframe(n);
    std::mt19937 rng(2213);
    const std::vector<int16_t> x = bench::random_walk(static_cast<std::size_t>(n), rng);
    std::array<int16_t, 16> coef{};
    // The remainder is taken while the value is unsigned, so it lies in 0..8000 and the
    // coefficient in -4000..4000.
    for (int16_t& c : coef) c = static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
    // One entry more than the highest order, 16. It is not cleared between iterations, so each
    // pass starts from whatever the last one left.
    std::array<int32_t, 17> state{};
    std::vector<int16_t> res(x.size());
#if BRINDLE_WIDE_PATH
    if (F == Form::Wide && !wide_path_available()) {
        st.SkipWithError("no AVX2");
        return;
    }
#endif
    for (auto _ : st) {
        if constexpr (F == Form::Reference) {
            warped_prediction_error_reference(state.data(), res.data(), coef.data(), x.data(), lambda_q16, n, order);
        } else if constexpr (F == Form::Baseline) {
            warped_prediction_error_baseline(state.data(), res.data(), coef.data(), x.data(), lambda_q16, n, order);
        } else {
#if BRINDLE_WIDE_PATH
            warped_prediction_error_wide(state.data(), res.data(), coef.data(), x.data(), lambda_q16, n, order);
#endif
        }
        benchmark::DoNotOptimize(res.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpedFilter<Form::Reference>)->Args({40, 12})->Args({80, 16});
BENCHMARK(BM_WarpedFilter<Form::Baseline>)->Args({40, 12})->Args({80, 16});
#if BRINDLE_WIDE_PATH
BENCHMARK(BM_WarpedFilter<Form::Wide>)->Args({40, 12})->Args({80, 16});
#endif

}  // namespace
