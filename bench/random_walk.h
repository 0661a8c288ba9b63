// Speech-like input for the kernel benchmarks: a random walk (correlated,
// mid-scale samples), each step uniform in [-step, step].
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace brindle::bench {

inline std::vector<int16_t> random_walk(std::size_t n, std::mt19937& rng, int32_t step = 2000) {
    std::vector<int16_t> x(n);
    int32_t v = 0;
    for (int16_t& s : x) {
        v = (v * 7) / 8 + static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * step + 1)) - step;
        s = static_cast<int16_t>(v);
    }
    return x;
}

inline std::vector<int16_t> random_walk(std::size_t n, uint32_t seed, int32_t step = 2000) {
    std::mt19937 rng(seed);
    return random_walk(n, rng, step);
}

}  // namespace brindle::bench
