// Voice messages through the public interface: Encode and Decode of speech
// via CreateBrindleCodec, as a host calls them, per caller rate. The
// "x_realtime" counter is seconds of audio per second of CPU time. The input
// is the corpus' c2-speech_orig_16k at that rate when present, else a
// synthetic voiced signal (reported by the "corpus" counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/brindle_codec.h"

namespace {

std::vector<uint8_t> speech_pcm(int32_t rate, bool& from_corpus) {
    const char* env = std::getenv("BRINDLE_CORPUS");
    const char* home = std::getenv("HOME");
    const std::string root =
        env != nullptr ? env : std::string(home != nullptr ? home : ".") + "/.cache/brindle/corpus";
    // A file that cannot be opened reads as empty, so a missing corpus and an empty file both lead
    // to the synthetic signal.
    std::ifstream f(root + "/" + std::to_string(rate) + "/c2-speech_orig_16k.s16", std::ios::binary);
    std::vector<uint8_t> pcm{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    from_corpus = !pcm.empty();
    if (from_corpus) return pcm;
    // Five seconds of a pulse train through one resonance.
    double y1 = 0.0, y2 = 0.0;
    // Integer division rounds the period down: 66 samples at 8000 Hz (about 121 Hz), 133 at 16000
    // Hz and 400 at 48000 Hz.
    const int32_t period = rate / 120;
    for (int32_t n = 0; n < 5 * rate; ++n) {
        const double x = (n % period == 0) ? 3000.0 : 0.0;
        // The coefficients are the same at every rate, so the resonance moves with it: about 720
        // Hz at 8000 Hz but 4300 Hz at 48000 Hz. Synthetic results at different rates are
        // therefore not for the same sound.
        const double y = x + 1.6 * y1 - 0.9 * y2;
        y2 = y1;
        y1 = y;
        // Clamping comes before the cast because the resonance can raise peaks above the pulse
        // height.
        const auto s = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, y))));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return pcm;
}

std::vector<uint8_t> encode(IBrindleCodec* codec, const std::vector<uint8_t>& pcm, int32_t rate) {
    // Encode is not told the capacity, so this size must cover the whole stream: 160000 bytes of
    // PCM get 81024 bytes of room.
    std::vector<uint8_t> out(pcm.size() / 2 + 1024);
    int32_t n = 0;
    codec->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), &n, rate, 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

void BM_Encode(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    bool corpus = false;
    const std::vector<uint8_t> pcm = speech_pcm(rate, corpus);
    size_t bytes = 0;
    for (auto _ : state) {
        // Creation, Init, Uninit and Release are timed too, and each pass starts with a new codec
        // object.
        IBrindleCodec* codec = CreateBrindleCodec();
        codec->Init(rate);
        bytes = encode(codec, pcm, rate).size();
        codec->Uninit();
        codec->Release();
    }
    // Two bytes per mono sample: 160000 bytes at 16000 Hz are 5 seconds.
    const double seconds = static_cast<double>(pcm.size()) / (2.0 * rate);
    // kIsRate divides the total seconds of audio by the elapsed time.
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8.0 / seconds / 1000.0;
    state.counters["corpus"] = corpus ? 1 : 0;
}

void BM_Decode(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    bool corpus = false;
    const std::vector<uint8_t> pcm = speech_pcm(rate, corpus);
    std::vector<uint8_t> stream;
    {
        // The stream is encoded once, before the timed loop, so only decoding is measured.
        IBrindleCodec* codec = CreateBrindleCodec();
        codec->Init(rate);
        stream = encode(codec, pcm, rate);
        codec->Uninit();
        codec->Release();
    }
    // Holds the 64000 bytes requested per call plus 9600 spare.
    std::vector<uint8_t> out(64000 + 9600);
    for (auto _ : state) {
        IBrindleCodec* codec = CreateBrindleCodec();
        codec->Init(rate);
        codec->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
        // n carries the request in and is passed by pointer, so it is set back to 64000 before
        // every further call; the loop ends when Decode returns false.
        int32_t n = 64000;
        while (codec->Decode(&n, out.data())) n = 64000;
        codec->Uninit();
        codec->Release();
    }
    // The duration comes from the PCM that was encoded, not from a count of decoded bytes.
    const double seconds = static_cast<double>(pcm.size()) / (2.0 * rate);
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["corpus"] = corpus ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(8000)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);
