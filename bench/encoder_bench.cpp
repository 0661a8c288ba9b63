// Encoder speed with the library's own settings: 16000 Hz input at
// complexity 0 and 12500 bit/s (coded at 12 kHz), and 8000 Hz input at
// complexity 1 and 8000 bit/s. Each iteration encodes one 20 ms packet of
// real speech from the corpus (a synthetic voiced signal when the corpus is
// missing), so "realtime_x" is how many times faster than real time the
// encoder runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_state.h"

namespace {

using namespace brindle;

std::filesystem::path corpus_dir(int32_t rate_hz) {
    const char* dir = std::getenv("BRINDLE_CORPUS");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root = dir != nullptr && *dir != '\0'
                                           ? std::filesystem::path(dir)
                                           : std::filesystem::path(home != nullptr ? home : ".") / ".cache/brindle/corpus";
    return root / std::to_string(rate_hz);
}

// Up to 20 s of speech at rate_hz: the corpus files one after another.
std::vector<int16_t> speech(int32_t rate_hz) {
    std::vector<int16_t> pcm;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(corpus_dir(rate_hz), ec)) {
        if (e.path().extension() == ".s16") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    const std::size_t limit = static_cast<std::size_t>(20 * rate_hz);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < b.size() && pcm.size() < limit; i += 2) {
            pcm.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8))));
        }
        if (pcm.size() >= limit) break;
    }
    if (pcm.size() < static_cast<std::size_t>(rate_hz)) {
        // Fallback: a 120 Hz pulse train through a decaying resonance.
        pcm.assign(static_cast<std::size_t>(4 * rate_hz), 0);
        double y1 = 0.0, y2 = 0.0;
        const double c = 2.0 * 0.97 * std::cos(2.0 * 3.14159265358979 * 700.0 / rate_hz);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const double e = i % static_cast<std::size_t>(rate_hz / 120) == 0 ? 3000.0 : 0.0;
            const double y = e + c * y1 - 0.9409 * y2;
            y2 = y1;
            y1 = y;
            pcm[i] = static_cast<int16_t>(std::lround(std::max(-32000.0, std::min(32000.0, y))));
        }
    }
    return pcm;
}

void BM_EncodePacket(benchmark::State& state) {
    const auto rate_hz = static_cast<int32_t>(state.range(0));
    const auto complexity = static_cast<int32_t>(state.range(1));
    const auto bit_rate = static_cast<int32_t>(state.range(2));
    const std::vector<int16_t> pcm = speech(rate_hz);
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
