// Cost per 20 ms frame of the short-term predictor stage: Burg analysis with
// and without the interpolation search (estimate_lpc) and the NLSF
// quantization at the survivor counts of complexity 0, 1 and 2
// (quantize_nlsfs). x_realtime is the multiple of real time at one call per
// frame, so figures compare across machines.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/encoder/lpc_analysis.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/entropy/frame_indices.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace {

void set_realtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
}

// A run of frames of a resonant noise-excited signal at the level of the
// codec's gain-normalised analysis signal, cut into the four analysis blocks.
struct Frames {
    int32_t order;
    int32_t block_length;
    std::vector<std::array<int16_t, 4 * brindle::LPC_MAX_BLOCK_LENGTH>> blocks;
};

Frames make_frames(int32_t rate_khz, int32_t count) {
    Frames f{rate_khz == 8 ? 10 : 16, 0, {}};
    const int32_t subframe = 5 * rate_khz;
    f.block_length = f.order + subframe;
    const int32_t length = (count + 1) * 20 * rate_khz;
    std::vector<double> y(static_cast<size_t>(length), 0.0);
    uint32_t seed = 12345;
    double y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    for (int32_t n = 0; n < length; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const double e = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) + (n % (6 * rate_khz) == 0 ? 8.0 : 0.0);
        // Two resonances whose frequencies drift slowly.
        const double w1 = 0.25 + 0.1 * std::sin(n * 0.0007), w2 = 1.2 + 0.3 * std::sin(n * 0.0003);
        const double v = e + 2 * 0.95 * std::cos(w1) * y1 - 0.9025 * y2;
        const double u = v + 2 * 0.85 * std::cos(w2) * y3 - 0.7225 * y4;
        y2 = y1;
        y1 = v;
        y4 = y3;
        y3 = u;
        y[static_cast<size_t>(n)] = u * 60.0;
    }
    for (int32_t k = 0; k < count; ++k) {
        std::array<int16_t, 4 * brindle::LPC_MAX_BLOCK_LENGTH> b{};
        const int32_t start = (k + 1) * 20 * rate_khz;
        for (int32_t s = 0; s < 4; ++s) {
            for (int32_t i = 0; i < f.block_length; ++i) {
                const double v = y[static_cast<size_t>(start + s * subframe - f.order + i)];
                b[static_cast<size_t>(s * f.block_length + i)] =
                    static_cast<int16_t>(std::lround(std::fmax(-8192.0, std::fmin(8192.0, v))));
            }
        }
        f.blocks.push_back(b);
    }
    return f;
}

const Frames& frames_for(int32_t rate_khz) {
    static const Frames f8 = make_frames(8, 64);
    static const Frames f12 = make_frames(12, 64);
    static const Frames f24 = make_frames(24, 64);
    return rate_khz == 8 ? f8 : rate_khz == 12 ? f12 : f24;
}

// Args: internal rate (kHz), interpolation search (0/1).
void BM_estimate_lpc(benchmark::State& state) {
    const Frames& f = frames_for(static_cast<int32_t>(state.range(0)));
    const auto interpolate = static_cast<int32_t>(state.range(1));
    std::array<int32_t, 16> prev{};
    for (int32_t i = 0; i < f.order; ++i) prev[static_cast<size_t>(i)] = (i + 1) * 32768 / (f.order + 1);
    std::array<int32_t, 16> nlsf{};
    int32_t interp = 0;
    size_t k = 0;
    for (auto _ : state) {
        alignas(4) const auto x = f.blocks[k];
        brindle::estimate_lpc(nlsf.data(), &interp, prev.data(), interpolate, f.order, x.data(), f.block_length);
        benchmark::DoNotOptimize(nlsf.data());
        prev = nlsf;
        k = (k + 1) % f.blocks.size();
    }
    set_realtime(state);
}
BENCHMARK(BM_estimate_lpc)->Args({8, 0})->Args({12, 0})->Args({24, 0})->Args({8, 1})->Args({12, 1})->Args({24, 1});

// Args: internal rate (kHz), survivors, signal type. NLSFs come from the
// analysis of the frames, computed once.
void BM_quantize_nlsfs(benchmark::State& state) {
    const Frames& f = frames_for(static_cast<int32_t>(state.range(0)));
    const auto survivors = static_cast<int32_t>(state.range(1));
    const auto type = static_cast<int32_t>(state.range(2));
    std::vector<std::array<int32_t, 16>> input;
    std::array<int32_t, 16> none{};
    for (const auto& b : f.blocks) {
        alignas(4) const auto x = b;
        std::array<int32_t, 16> nlsf{};
        int32_t interp = 0;
        brindle::estimate_lpc(nlsf.data(), &interp, none.data(), 0, f.order, x.data(), f.block_length);
        input.push_back(nlsf);
    }
    std::array<int32_t, 16> prev = input.back();
    brindle::NlsfQuantizerSettings s;
    s.codebook = &brindle::nlsf_codebook(f.order, type);
    s.order = f.order;
    s.signal_type = type;
    s.survivors = survivors;
    s.activity_q8 = 200;
    s.residual_sparseness_q8 = 100;
    std::array<int32_t, brindle::MAX_NLSF_STAGES> indices{};
    brindle::PredictorPair pred{};
    size_t k = 0;
    for (auto _ : state) {
        std::array<int32_t, 16> nlsf = input[k];
        s.prev_nlsf_q15 = prev.data();
        brindle::quantize_nlsfs(nlsf.data(), indices.data(), pred, s);
        benchmark::DoNotOptimize(pred.data());
        prev = nlsf;
        k = (k + 1) % input.size();
    }
    set_realtime(state);
}
BENCHMARK(BM_quantize_nlsfs)
    ->Args({8, 4, 0})
    ->Args({8, 4, 1})
    ->Args({12, 2, 0})
    ->Args({12, 2, 1})
    ->Args({12, 16, 0})
    ->Args({12, 16, 1})
    ->Args({24, 16, 0});

}  // namespace
