// Real speech for the benchmarks: the corpus files at one rate (raw s16le
// mono, fetched by scripts/fetch-corpus into ~/.cache/brindle/corpus or
// $BRINDLE_CORPUS), in name order, one after another up to a length. When
// the corpus is missing, a synthetic voiced signal stands in; callers that
// report figures say which one they used.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace brindle::bench {

inline std::filesystem::path corpus_dir(int32_t rate_hz) {
    const char* dir = std::getenv("BRINDLE_CORPUS");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root =
        dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                       : std::filesystem::path(home != nullptr ? home : ".") / ".cache/brindle/corpus";
    return root / std::to_string(rate_hz);
}

// Up to `seconds` of corpus speech at rate_hz; empty when the corpus holds
// less than a second at that rate.
inline std::vector<int16_t> corpus_speech(int32_t rate_hz, int32_t seconds) {
    std::vector<int16_t> pcm;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(corpus_dir(rate_hz), ec)) {
        if (e.path().extension() == ".s16") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    const std::size_t limit = static_cast<std::size_t>(seconds) * static_cast<std::size_t>(rate_hz);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < b.size() && pcm.size() < limit; i += 2) {
            pcm.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8))));
        }
        if (pcm.size() >= limit) break;
    }
    if (pcm.size() < static_cast<std::size_t>(rate_hz)) pcm.clear();
    return pcm;
}

// Four seconds of a 120 Hz pulse train through a decaying resonance.
inline std::vector<int16_t> synthetic_speech(int32_t rate_hz) {
    std::vector<int16_t> pcm(static_cast<std::size_t>(4 * rate_hz), 0);
    double y1 = 0.0, y2 = 0.0;
    const double c = 2.0 * 0.97 * std::cos(2.0 * 3.14159265358979 * 700.0 / rate_hz);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double e = i % static_cast<std::size_t>(rate_hz / 120) == 0 ? 3000.0 : 0.0;
        const double y = e + c * y1 - 0.9409 * y2;
        y2 = y1;
        y1 = y;
        pcm[i] = static_cast<int16_t>(std::lround(std::max(-32000.0, std::min(32000.0, y))));
    }
    return pcm;
}

// Corpus speech, or the synthetic signal when the corpus is missing.
inline std::vector<int16_t> speech(int32_t rate_hz, int32_t seconds = 20) {
    std::vector<int16_t> pcm = corpus_speech(rate_hz, seconds);
    return pcm.empty() ? synthetic_speech(rate_hz) : pcm;
}

}  // namespace brindle::bench
