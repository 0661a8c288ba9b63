// The perceptual score of tools/eval against the reference implementation
// of the measure (a NumPy/SciPy script kept outside the repository): the
// expected values below are what that script printed for the same fixture
// files. To regenerate them, run this suite with BRINDLE_NSIM_FIXTURE_DIR
// set to a directory: it writes every fixture there as <name>.ref.s16 and
// <name>.deg.s16, which the script scores as `nsim.py RATE ref deg`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/eval/nsim.h"

namespace {

using brindle::eval::similarity_score;

// Uniform in [-1, 1) from a 32-bit LCG: the same on every platform.
struct Noise {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// Voiced syllables with pauses: a glottal pulse train whose period glides,
// plus breath noise, through three resonances that move with the syllable.
std::vector<int16_t> syllables(int32_t rate_hz, double seconds, uint32_t seed) {
    const auto n = static_cast<int32_t>(seconds * rate_hz);
    std::vector<int16_t> out(static_cast<size_t>(n));
    Noise noise{seed};
    double y1[3] = {0, 0, 0};
    double y2[3] = {0, 0, 0};
    double phase = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        const double syl = std::fmod(t, 0.45) / 0.45;  // position in a 450 ms syllable
        const double env = syl < 0.7 ? std::sin(3.14159265358979 * syl / 0.7) : 0.0;
        const double f0 = 110.0 + 40.0 * std::sin(2.0 * 3.14159265358979 * t * 0.7);
        phase += f0 / rate_hz;
        double e = 0.15 * noise.next();
        if (phase >= 1.0) {
            phase -= 1.0;
            e += 4.0;
        }
        e *= env;
        const double formants[3] = {500.0 + 300.0 * syl, 1500.0 - 400.0 * syl, 2500.0 + 200.0 * syl};
        double v = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double r = 0.96;
            const double c = 2.0 * r * std::cos(2.0 * 3.14159265358979 * formants[k] / rate_hz);
            const double y = e + c * y1[k] - r * r * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            v += y * (k == 0 ? 1.0 : 0.5);
        }
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(v * 300.0, -32768.0, 32767.0)));
    }
    return out;
}

struct Fixture {
    const char* name;
    int32_t rate_hz;
    std::vector<int16_t> ref;
    std::vector<int16_t> deg;
    double expected;  // printed by the reference script (4 decimals)
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> f;
    // Noise at about 15 dB below the speech, output 37 samples late.
    {
        std::vector<int16_t> ref = syllables(16000, 2.0, 1);
        std::vector<int16_t> deg(37, 0);
        Noise noise{7};
        for (const int16_t v : ref) deg.push_back(static_cast<int16_t>(std::lround(v + 600.0 * noise.next())));
        f.push_back({"noisy_late_16k", 16000, ref, deg, 0.0});
    }
    // Low-passed by a one-pole filter and coarsely requantized, output
    // 50 samples early (the reference has a lead-in the output lacks).
    for (const int32_t rate : {16000, 8000}) {
        std::vector<int16_t> ref = syllables(rate, 2.5, 3);
        std::vector<int16_t> deg;
        double s = 0.0;
        for (size_t i = 50; i < ref.size(); ++i) {
            s = 0.6 * s + 0.4 * ref[i];
            deg.push_back(static_cast<int16_t>(std::lround(s / 256.0) * 256));
        }
        f.push_back({rate == 16000 ? "lowpass_early_16k" : "lowpass_early_8k", rate, ref, deg, 0.0});
    }
    // Every other syllable dropped to silence, half the level elsewhere.
    {
        std::vector<int16_t> ref = syllables(8000, 2.0, 5);
        std::vector<int16_t> deg(ref.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            const bool dropped = (i / 3600) % 2 == 1;
            deg[i] = dropped ? int16_t{0} : static_cast<int16_t>(ref[i] / 2);
        }
        f.push_back({"dropped_8k", 8000, ref, deg, 0.0});
    }
    const double expected[] = {0.5321, 0.9341, 0.9140, 0.4729};
    for (size_t i = 0; i < f.size(); ++i) f[i].expected = expected[i];
    return f;
}

void write_s16(const std::filesystem::path& file, const std::vector<int16_t>& v) {
    std::ofstream out(file, std::ios::binary);
    for (const int16_t s : v) {
        const auto u = static_cast<uint16_t>(s);
        out.put(static_cast<char>(u & 0xff));
        out.put(static_cast<char>(u >> 8));
    }
}

TEST(SimilarityScore, MatchesTheReferenceImplementationOnFixtures) {
    const std::vector<Fixture> all = fixtures();
    if (const char* dir = std::getenv("BRINDLE_NSIM_FIXTURE_DIR"); dir != nullptr && *dir != '\0') {
        std::filesystem::create_directories(dir);
        for (const Fixture& f : all) {
            write_s16(std::filesystem::path(dir) / (std::string(f.name) + ".ref.s16"), f.ref);
            write_s16(std::filesystem::path(dir) / (std::string(f.name) + ".deg.s16"), f.deg);
        }
    }
    for (const Fixture& f : all) {
        const brindle::eval::SimilarityScore s = similarity_score(f.ref, f.deg, f.rate_hz);
        EXPECT_NEAR(s.score, f.expected, 0.001) << f.name;
        EXPECT_GT(s.patches, 0) << f.name;
    }
}

TEST(SimilarityScore, FindsTheDelayAndScoresAnIdenticalSignalOne) {
    const std::vector<int16_t> ref = syllables(16000, 1.5, 9);
    std::vector<int16_t> late(123, 0);
    late.insert(late.end(), ref.begin(), ref.end());
    const brindle::eval::SimilarityScore same = similarity_score(ref, ref, 16000);
    EXPECT_DOUBLE_EQ(same.score, 1.0);
    const brindle::eval::SimilarityScore shifted = similarity_score(ref, late, 16000);
    EXPECT_EQ(shifted.lag, 123);
    EXPECT_DOUBLE_EQ(shifted.score, 1.0);
    const brindle::eval::SimilarityScore early = similarity_score(late, ref, 16000);
    EXPECT_EQ(early.lag, -123);
}

TEST(SimilarityScore, UndefinedWithoutActiveSpeechOrAtOtherRates) {
    const std::vector<int16_t> ref = syllables(8000, 1.0, 11);
    EXPECT_TRUE(std::isnan(similarity_score(ref, ref, 12000).score));
    EXPECT_TRUE(std::isnan(similarity_score(std::vector<int16_t>(100, 5), std::vector<int16_t>(100, 5), 8000).score));
}

}  // namespace
