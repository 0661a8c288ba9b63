// Throughput of the LPC and NLSF utilities on realistic order-10 and order-16
// vectors. The x_realtime counter is the multiple of real time at one call per
// 20 ms frame (seconds of audio per second of processing; encoder and decoder
// make one to six calls of each per frame), so figures compare across machines.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/nlsf_spacing.h"
#include "codec/dsp/nlsf_to_lpc.h"

namespace {

constexpr std::array<int32_t, 16> kNlsf16 = {1170,  2278,  3658,  5374,  7666,  9113,  11298, 13304,
                                             15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201};
constexpr std::array<int32_t, 16> kNlsf10 = {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142};
constexpr std::array<int32_t, 17> kDeltaMin16 = {266, 3,   40,  3,   3,   16,  78,  89, 107,
                                                 141, 188, 146, 272, 240, 235, 215, 632};
constexpr std::array<int32_t, 17> kDeltaMin10 = {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964};

const std::array<int32_t, 16>& nlsf_for(int32_t d) { return d == 16 ? kNlsf16 : kNlsf10; }

void set_realtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
}

void BM_lpc_to_nlsf(benchmark::State& state) {
    const auto d = static_cast<int32_t>(state.range(0));
    std::array<int16_t, 16> a_q12{};
    brindle::nlsf_to_lpc(a_q12.data(), nlsf_for(d).data(), d);
    std::array<int32_t, 16> a_q16{};
    std::array<int32_t, 16> nlsf{};
    for (auto _ : state) {
        for (int32_t k = 0; k < d; ++k) a_q16[static_cast<uint32_t>(k)] = a_q12[static_cast<uint32_t>(k)] * 16;
        brindle::lpc_to_nlsf(nlsf.data(), a_q16.data(), d);
        benchmark::DoNotOptimize(nlsf.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_lpc_to_nlsf)->Arg(10)->Arg(16);

// The same over 1024 predictors whose frequencies move by up to a third of
// their spacing, so that the root search's decisions vary from call to call
// as they do on speech (one repeated vector lets every branch be learnt).
void BM_lpc_to_nlsf_varied(benchmark::State& state) {
    const auto d = static_cast<int32_t>(state.range(0));
    constexpr uint32_t SETS = 1024;
    std::vector<std::array<int32_t, 16>> a_q16(SETS);
    uint32_t seed = 12345;
    for (auto& a : a_q16) {
        std::array<int32_t, 16> f = nlsf_for(d);
        for (int32_t k = 0; k < d; ++k) {
            const auto i = static_cast<uint32_t>(k);
            const int32_t below = k == 0 ? f[i] : f[i] - nlsf_for(d)[i - 1];
            seed = seed * 1664525u + 1013904223u;
            f[i] += static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * (below / 3) + 1)) - below / 3;
        }
        std::array<int16_t, 16> a_q12{};
        brindle::nlsf_to_lpc(a_q12.data(), f.data(), d);
        for (int32_t k = 0; k < d; ++k) a[static_cast<uint32_t>(k)] = a_q12[static_cast<uint32_t>(k)] * 16;
    }
    std::array<int32_t, 16> a{};
    std::array<int32_t, 16> nlsf{};
    uint32_t n = 0;
    for (auto _ : state) {
        a = a_q16[n];
        brindle::lpc_to_nlsf(nlsf.data(), a.data(), d);
        benchmark::DoNotOptimize(nlsf.data());
        n = (n + 1) % SETS;
    }
    set_realtime(state);
}
BENCHMARK(BM_lpc_to_nlsf_varied)->Arg(10)->Arg(16);

void BM_nlsf_to_lpc_stable(benchmark::State& state) {
    const auto d = static_cast<int32_t>(state.range(0));
    std::array<int16_t, 16> a{};
    for (auto _ : state) {
        brindle::nlsf_to_lpc_stable(nlsf_for(d).data(), a.data(), d);
        benchmark::DoNotOptimize(a.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_nlsf_to_lpc_stable)->Arg(10)->Arg(16);

// Worst case of the stable conversion: an out-of-domain vector that stays
// unstable through all twenty iterations.
void BM_nlsf_to_lpc_stable_hopeless(benchmark::State& state) {
    std::array<int32_t, 16> nlsf{};
    for (uint32_t i = 0; i < 16; ++i) nlsf[i] = 200 + static_cast<int32_t>(i) * 2;
    std::array<int16_t, 16> a{};
    for (auto _ : state) {
        brindle::nlsf_to_lpc_stable(nlsf.data(), a.data(), 16);
        benchmark::DoNotOptimize(a.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_nlsf_to_lpc_stable_hopeless);

void BM_inverse_prediction_gain(benchmark::State& state) {
    const auto d = static_cast<int32_t>(state.range(0));
    std::array<int16_t, 16> a{};
    brindle::nlsf_to_lpc(a.data(), nlsf_for(d).data(), d);
    int32_t gain = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(brindle::inverse_prediction_gain(&gain, a.data(), d));
        benchmark::DoNotOptimize(gain);
    }
    set_realtime(state);
}
BENCHMARK(BM_inverse_prediction_gain)->Arg(10)->Arg(16);

void BM_nlsf_enforce_spacing(benchmark::State& state) {
    // A vector with three violations, repaired in three iterations.
    const auto d = static_cast<int32_t>(state.range(0));
    const int32_t* delta_min = d == 16 ? kDeltaMin16.data() : kDeltaMin10.data();
    std::array<int32_t, 16> nlsf{};
    for (auto _ : state) {
        nlsf = nlsf_for(d);
        nlsf[0] = 10;
        nlsf[3] = nlsf[2];
        nlsf[static_cast<uint32_t>(d - 1)] = 32760;
        brindle::nlsf_enforce_spacing(nlsf.data(), delta_min, d);
        benchmark::DoNotOptimize(nlsf.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_nlsf_enforce_spacing)->Arg(10)->Arg(16);

void BM_bandwidth_expand(benchmark::State& state) {
    std::array<int16_t, 16> a{};
    brindle::nlsf_to_lpc(a.data(), kNlsf16.data(), 16);
    for (auto _ : state) {
        brindle::bandwidth_expand(a.data(), 16, 65535);
        benchmark::DoNotOptimize(a.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_bandwidth_expand);

}  // namespace
