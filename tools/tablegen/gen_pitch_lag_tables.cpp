// Generates tools/train/pitch_lag_model_tables.h: four model pitch-lag CDFs
// (16·F + 1 symbols for the internal rates F = 8, 12, 16, 24 kHz), in the
// namespace brindle::pitch_lag_model. The codec's CDFs
// (codec/tables/pitch_lag_tables.h) are trained from speech by tools/train,
// which takes the fixed head and tail from here and reports the model's code
// lengths beside the trained ones.
//
// Model. Each CDF keeps its fixed head (the first five slots) and tail (the
// last two slots). The slots in between, u = 1..C counted from the last head
// slot (u = 0) to the first tail slot (u = M = C + 1), get the probability
//
//     p(u) = ((M - u) * h + u * t) / M  +  beta * b(u),   b(u) = u^a (M - u)^b / M^(a+b-2)
//
// where h and t are the widths of the last head slot and of the first tail
// slot: a straight line joining the two fixed ends plus a smooth bump that is
// zero at both ends. beta is fitted so that the middle slots hold exactly the
// mass left between the fixed head and tail; the exponents (a = 1..3,
// b = 1..5, a + b <= 6) are fitted so that the distribution peaks as close as
// possible to the decoder's search start index (lags of about 7 ms). All
// arithmetic is exact 64-bit integer arithmetic (b(u) is floored); the
// cumulative sums are rounded to the nearest integer, so the last middle entry
// lands exactly on the fixed tail.
//
// Usage: gen_pitch_lag_tables <output directory>; writes
// <dir>/tools/train/pitch_lag_model_tables.h. Regenerate from the repository root
// with `build/release/tools/gen_pitch_lag_tables .`.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RateSpec {
    int32_t rate_khz;
    std::array<int64_t, 6> head;  // cdf[0..5]
    std::array<int64_t, 3> tail;  // cdf[N-2], cdf[N-1], cdf[N]
    int64_t start;                // decoder search start index
};

constexpr std::array<RateSpec, 4> kRates = {{
    {8, {0, 194, 395, 608, 841, 1099}, {65449, 65492, 65535}, 43},
    {12, {0, 132, 266, 402, 542, 686}, {65445, 65490, 65535}, 64},
    {16, {0, 106, 213, 321, 429, 539}, {65493, 65514, 65535}, 86},
    {24, {0, 253, 505, 757, 1008, 1258}, {65506, 65521, 65535}, 128},
}};

int64_t power(int64_t x, int64_t n) {
    int64_t r = 1;
    while (n-- > 0) r *= x;
    return r;
}

// Builds the CDF with bump exponents (a, b); false if the model cannot hold
// the mass or leaves an empty slot. peak = the most probable symbol.
bool build_cdf(const RateSpec& model, int64_t a, int64_t b, std::vector<int64_t>& cdf, int64_t& peak) {
    const int64_t symbols = 16 * model.rate_khz + 1;  // N
    const size_t n = static_cast<size_t>(symbols);
    cdf.assign(model.head.begin(), model.head.end());
    cdf.resize(n + 1, 0);
    cdf[n - 2] = model.tail[0];
    cdf[n - 1] = model.tail[1];
    cdf[n] = model.tail[2];

    const int64_t h = model.head[5] - model.head[4];
    const int64_t t = model.tail[1] - model.tail[0];
    const int64_t c = symbols - 7;  // middle slots 5 .. N-3
    const int64_t m = c + 1;
    const int64_t mass = model.tail[0] - model.head[5];
    const int64_t norm = power(m, a + b - 2);

    std::vector<int64_t> line(static_cast<size_t>(c + 1)), bump(static_cast<size_t>(c + 1));
    int64_t line_sum = 0, bump_sum = 0;
    for (int64_t u = 1; u <= c; ++u) {
        line[static_cast<size_t>(u)] = (m - u) * h + u * t;  // times M
        bump[static_cast<size_t>(u)] = power(u, a) * power(m - u, b) / norm;
        line_sum += line[static_cast<size_t>(u)];
        bump_sum += bump[static_cast<size_t>(u)];
    }
    // Scaled by M * bump_sum: P(u) = line(u) * bump_sum + (mass * M - line_sum) * bump(u).
    const int64_t bump_weight = mass * m - line_sum;
    if (bump_weight <= 0 || bump_sum <= 0) return false;
    const int64_t denom = m * bump_sum;
    int64_t cum = 0, best = -1;
    for (int64_t u = 1; u <= c; ++u) {
        const int64_t weight = line[static_cast<size_t>(u)] * bump_sum + bump_weight * bump[static_cast<size_t>(u)];
        if (weight > best) {
            best = weight;
            peak = 4 + u;
        }
        cum += weight;
        cdf[static_cast<size_t>(4 + u + 1)] = model.head[5] + (2 * cum + denom) / (2 * denom);
    }
    if (cdf[n - 2] != model.tail[0]) return false;
    for (size_t i = 0; i < n; ++i) {
        if (cdf[i + 1] <= cdf[i]) return false;  // every lag must stay codable
    }
    return true;
}

// Fits the bump exponents: of a = 1..3, b = 1..5 with a + b <= 6, the pair
// whose distribution peaks closest to the decoder's search start (the first
// such pair in that order on a tie).
bool fit_cdf(const RateSpec& model, std::vector<int64_t>& cdf, int64_t& best_a, int64_t& best_b) {
    int64_t best_distance = -1;
    for (int64_t a = 1; a <= 3; ++a) {
        for (int64_t b = 1; a + b <= 6; ++b) {
            std::vector<int64_t> trial;
            int64_t peak = 0;
            if (!build_cdf(model, a, b, trial, peak)) continue;
            const int64_t distance = peak > model.start ? peak - model.start : model.start - peak;
            if (best_distance < 0 || distance < best_distance) {
                best_distance = distance;
                best_a = a;
                best_b = b;
                cdf = trial;
            }
        }
    }
    return best_distance >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    std::ostringstream out;
    out << "// Generated by tools/tablegen/gen_pitch_lag_tables.cpp; do not edit.\n"
           "// Regenerate from the repository root: build/release/tools/gen_pitch_lag_tables .\n"
           "//\n"
           "// Model pitch-lag CDFs (the codec's are trained by tools/train), one per internal rate F (16 * F + 1 symbols: lag_index 0 .. 16 * F).\n"
           "// The first five and last two slots are fixed data of the format; the slots between\n"
           "// follow p(u) = ((M - u) * h + u * t) / M + beta * u^a (M - u)^b / M^(a+b-2), u = 1..M-1\n"
           "// from the last head slot (width h) to the first tail slot (width t): a line joining\n"
           "// the fixed ends plus a bump, beta fitted so the middle holds exactly the remaining\n"
           "// mass and (a, b) so the peak lies nearest the decoder's search start (exact integer\n"
           "// arithmetic).\n"
           "#pragma once\n\n"
           "#include <array>\n"
           "#include <cstdint>\n\n"
           "namespace brindle::pitch_lag_model {\n";
    std::vector<std::string> names;
    for (const RateSpec& model : kRates) {
        std::vector<int64_t> cdf;
        int64_t a = 0, b = 0;
        if (!fit_cdf(model, cdf, a, b)) {
            std::fprintf(stderr, "model failed for %d kHz\n", model.rate_khz);
            return 1;
        }
        const std::string name = "pitch_lag_cdf_" + std::to_string(model.rate_khz) + "khz";
        names.push_back(name);
        out << "\n// " << model.rate_khz << " kHz: a = " << a << ", b = " << b << ".\n";
        out << "inline constexpr std::array<uint16_t, " << cdf.size() << "> " << name << " = {\n";
        for (size_t i = 0; i < cdf.size(); ++i) {
            if (i % 12 == 0) out << "   ";
            out << ' ' << cdf[i] << ',';
            if (i % 12 == 11 || i + 1 == cdf.size()) out << '\n';
        }
        out << "};\n";
    }
    out << "\n// By internal-rate index (8, 12, 16, 24 kHz).\n"
           "inline constexpr std::array<const uint16_t*, 4> pitch_lag_cdfs = {\n   ";
    for (const std::string& name : names) out << ' ' << name << ".data(),";
    out << "\n};\n\n}  // namespace brindle::pitch_lag_model\n";

    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "tools" / "train";
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / "pitch_lag_model_tables.h", std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
