// Encoder speed with the library's own settings: 16000 Hz input at
// complexity 0 and 12500 bit/s (coded at 12 kHz), and 8000 Hz input at
// complexity 1 and 8000 bit/s. Each iteration encodes one 20 ms packet of
// real speech from the corpus (a synthetic voiced signal when the corpus is
// missing), so "realtime_x" is how many times faster than real time the
// encoder runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/speech_corpus.h"
#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_state.h"

namespace {

using namespace brindle;

void BM_EncodePacket(benchmark::State& state) {
    const auto rate_hz = static_cast<int32_t>(state.range(0));
    const auto complexity = static_cast<int32_t>(state.range(1));
    const auto bit_rate = static_cast<int32_t>(state.range(2));
    const std::vector<int16_t> pcm = bench::speech(rate_hz);
    const int32_t frame = rate_hz / 50;
    const int32_t frames = static_cast<int32_t>(pcm.size()) / frame;

    auto enc = std::make_unique<EncoderState>();
    EncoderControl control;
    encoder_init(*enc, control);
    control.caller_rate_hz = rate_hz;
    control.internal_rate_cap_hz = rate_hz == 8000 ? 8000 : 16000;
    control.packet_samples = frame;
    control.target_bit_rate = bit_rate;
    control.complexity = complexity;
    std::array<uint8_t, 250> out{};
    int32_t k = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        int16_t n_bytes = 250;
        const int32_t status =
            encode_packet(*enc, control, pcm.data() + k * frame, static_cast<int16_t>(frame), out.data(), n_bytes);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
        bytes += n_bytes;
        k = k + 1 < frames ? k + 1 : 0;
    }
    state.counters["realtime_x"] = benchmark::Counter(0.020, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bit_rate"] =
        benchmark::Counter(static_cast<double>(bytes) * 8.0 * 50.0 / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_EncodePacket)->Args({16000, 0, 12500})->Args({8000, 1, 8000})->ArgNames({"rate", "complexity", "bps"});

}  // namespace
