// Cost of a concealed frame: concealment_generate, the fade-in bookkeeping
// and comfort noise, per internal rate, on a state that has learnt from good
// voiced or unvoiced frames and an inactive background. The "x_realtime"
// counter is seconds of audio concealed per second of CPU time.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "codec/decoder/cng.h"
#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/plc.h"

namespace {

void BM_ConcealedFrame(benchmark::State& state) {
    const auto rate_khz = static_cast<int32_t>(state.range(0));
    const auto signal_type = static_cast<int32_t>(state.range(1));
    auto st = std::make_unique<brindle::DecoderState>();
    brindle::decoder_init(*st);
    brindle::decoder_set_rate(*st, rate_khz);
    st->plc.rate_khz = rate_khz;
    brindle::concealment_reset(*st);

    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> exc(-300000, 300000);
    for (int32_t n = 0; n < st->frame_length; ++n) st->excitation_q10[static_cast<size_t>(n)] = exc(rng);
    for (int32_t i = 0; i < st->lpc_order; ++i) st->prev_nlsf_q15[static_cast<size_t>(i)] = 1800 * (i + 1);
    brindle::DecoderFrameControl good{};
    good.signal_type = signal_type;
    good.gains_q16 = {80000, 90000, 70000, 85000};
    if (signal_type == brindle::SIGNAL_TYPE_VOICED) {
        good.pitch_lags.fill(8 * rate_khz);
        for (size_t k = 0; k < 4; ++k) good.ltp_coef_q14[5 * k + 2] = 12000;
        good.ltp_scale_q14 = 15565;
    }
    good.pred_coef_q12[1][0] = 2000;
    good.pred_coef_q12[1][1] = -800;
    brindle::concealment_update(*st, good);
    st->vad_flag = 0;
    std::array<int16_t, 480> out{};
    brindle::comfort_noise(*st, good, out.data(), st->frame_length);  // learn the background

    for (auto _ : state) {
        // A loss of eight frames, so the first-frame and later-frame paths both run.
        if (st->loss_count == 8) st->loss_count = 0;
        brindle::DecoderFrameControl ctrl{};
        brindle::concealment_generate(*st, ctrl, out.data());
        ++st->loss_count;
        brindle::concealment_fade_in(*st, out.data(), st->frame_length);
        brindle::comfort_noise(*st, ctrl, out.data(), st->frame_length);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.020 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcealedFrame)->ArgsProduct({{8, 12, 16, 24}, {0, 1}})->ArgNames({"khz", "unvoiced"});

}  // namespace
