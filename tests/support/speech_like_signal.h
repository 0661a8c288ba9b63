// Deterministic speech-like test signals: a pulse train plus noise through a
// fixed all-pole "vocal tract" with three resonances, scaled to a chosen peak.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace brindle::test {

struct SpeechLikeParams {
    int32_t length = 480;
    int32_t peak = 12000;        // largest |sample|
    int32_t pitch_period = 100;  // samples between glottal pulses; 0 for noise only
    double noise_level = 0.05;   // excitation noise relative to the pulses
    uint32_t seed = 1;
};

inline std::vector<int16_t> speech_like_signal(const SpeechLikeParams& p) {
    // Resonances (fraction of the sampling rate, pole radius).
    constexpr double formants[3][2] = {{0.04, 0.97}, {0.11, 0.93}, {0.19, 0.90}};
    double a[7] = {1.0, 0, 0, 0, 0, 0, 0};  // denominator of the cascade
    int32_t order = 0;
    for (const auto& f : formants) {
        const double c1 = -2.0 * f[1] * std::cos(2.0 * std::numbers::pi * f[0]);
        const double c2 = f[1] * f[1];
        for (int32_t i = order + 2; i >= 2; --i) a[i] += c1 * a[i - 1] + c2 * a[i - 2];
        a[1] += c1;
        order += 2;
    }

    std::mt19937 rng(p.seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> y(static_cast<size_t>(p.length), 0.0);
    for (int32_t n = 0; n < p.length; ++n) {
        double e = p.noise_level * noise(rng);
        if (p.pitch_period > 0 && n % p.pitch_period == 0) e += 1.0;
        if (p.pitch_period == 0) e = noise(rng);
        double v = e;
        for (int32_t i = 1; i <= order && i <= n; ++i) v -= a[i] * y[static_cast<size_t>(n - i)];
        y[static_cast<size_t>(n)] = v;
    }
    double largest = 0.0;
    for (const double v : y) largest = std::max(largest, std::abs(v));
    std::vector<int16_t> out(y.size());
    for (size_t n = 0; n < y.size(); ++n) {
        out[n] = static_cast<int16_t>(std::lround(y[n] / largest * p.peak));
    }
    return out;
}

}  // namespace brindle::test
