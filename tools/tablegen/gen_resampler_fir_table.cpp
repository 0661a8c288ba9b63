// Generates codec/tables/resampler_fir_table.h: the 144-phase, 3-taps-per-row
// half filter of the fractional interpolator of the sample-rate converter.
//
// Usage: gen_resampler_fir_table <output dir>
//
// Geometry. The interpolator reads six samples p[0..5] of the 2x-upsampled
// signal and produces the value at position 2 + t between p[2] and p[3].
// Phase p covers t in [p/144, (p+1)/144) and is designed for its centre
// t_p = (2p + 1) / 288, so that t_(143-p) = 1 - t_p: row p holds the weights
// of p[0], p[1], p[2] and, read backwards, row 143 - p holds those of p[3],
// p[4], p[5].
//
// Method. Every column k (0, 1, 2) of the table is a polynomial in t:
//   c_k(t) = 32768 * L_k(2 + t) + e_k(t),
// where L_k is the 6-point Lagrange weight of node k (a maximally flat
// fractional-delay interpolator) and e_k is the cubic in t that passes
// through the differences between the four fixed anchor rows (phases 0, 1,
// 72 and 143) and the Lagrange weights at those phases. The sum is a
// degree-5 polynomial per column, so the rows vary smoothly with the phase,
// and it equals the anchor rows exactly at the anchor phases. Values are
// rounded to the nearest integer.
//
// Determinism. Only +, -, * and / on doubles (no libm), and every value is
// checked to lie at least 1e-6 away from a rounding boundary, far beyond any
// difference between IEEE double and x87 extended evaluation; the generator
// fails instead of writing a table whose rounding could depend on the machine.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kPhases = 144;
constexpr int kHalfTaps = 3;
constexpr double kOne = 32768.0;

struct Anchor {
    int phase;
    std::array<int32_t, kHalfTaps> row;
};

// The rows the interpolator is built around. The third tap of row 72 is
// 19277: with it every phase has a DC gain within 1.1% of one. The value
// 16277 (one digit off) that is sometimes quoted for it would leave the
// middle phases at a DC gain of 0.83, which costs 1 dB in the passband and
// adds phase-modulation products at -22 dB to every converted tone.
constexpr std::array<Anchor, 4> kAnchors = {{
    {0, {-647, 1884, 30078}},
    {1, {-625, 1736, 30044}},
    {72, {373, -3208, 19277}},
    {143, {73, -851, 2207}},
}};

double phase_centre(int p) { return static_cast<double>(2 * p + 1) / (2.0 * kPhases); }

// 6-point Lagrange weight of node k (nodes 0..5) at position x.
double lagrange_weight(int k, double x) {
    double w = 1.0;
    for (int m = 0; m < 6; ++m) {
        if (m != k) w *= (x - m) / static_cast<double>(k - m);
    }
    return w;
}

double base(int k, double t) { return kOne * lagrange_weight(k, 2.0 + t); }

// Cubic through the anchor residuals of column k, evaluated at t.
double correction(int k, double t) {
    double sum = 0.0;
    for (size_t i = 0; i < kAnchors.size(); ++i) {
        const double ti = phase_centre(kAnchors[i].phase);
        const double residual = static_cast<double>(kAnchors[i].row[static_cast<size_t>(k)]) - base(k, ti);
        double w = 1.0;
        for (size_t j = 0; j < kAnchors.size(); ++j) {
            if (j == i) continue;
            const double tj = phase_centre(kAnchors[j].phase);
            w *= (t - tj) / (ti - tj);
        }
        sum += residual * w;
    }
    return sum;
}

bool round_robust(double v, int32_t& out) {
    const double r = std::floor(v + 0.5);
    const double distance_to_boundary = 0.5 - std::fabs(v - r);
    if (distance_to_boundary < 1e-6) return false;
    out = static_cast<int32_t>(r);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
        return 2;
    }
    std::array<std::array<int32_t, kHalfTaps>, kPhases> table{};
    for (int p = 0; p < kPhases; ++p) {
        const double t = phase_centre(p);
        for (int k = 0; k < kHalfTaps; ++k) {
            const double v = base(k, t) + correction(k, t);
            if (!round_robust(v, table[static_cast<size_t>(p)][static_cast<size_t>(k)])) {
                std::fprintf(stderr, "phase %d tap %d: %.9f is too close to a rounding boundary\n", p, k, v);
                return 1;
            }
        }
    }
    for (const Anchor& a : kAnchors) {
        if (table[static_cast<size_t>(a.phase)] != a.row) {
            std::fprintf(stderr, "anchor row %d not reproduced\n", a.phase);
            return 1;
        }
    }
    // The interpolator sums six 16 x 16-bit products in 32 bits: the absolute
    // tap sum of every phase must stay below 2^16 so no input can wrap it.
    for (int p = 0; p < kPhases; ++p) {
        int32_t abs_sum = 0;
        for (int k = 0; k < kHalfTaps; ++k) {
            abs_sum += std::abs(table[static_cast<size_t>(p)][static_cast<size_t>(k)]);
            abs_sum += std::abs(table[static_cast<size_t>(kPhases - 1 - p)][static_cast<size_t>(k)]);
        }
        if (abs_sum >= 65536) {
            std::fprintf(stderr, "phase %d: absolute tap sum %d too large\n", p, abs_sum);
            return 1;
        }
    }

    std::ostringstream os;
    os << "// Generated by tools/tablegen/gen_resampler_fir_table.cpp; do not edit.\n"
          "// Regenerate from the repository root with: build/release/tools/gen_resampler_fir_table .\n"
          "//\n"
          "// Fractional interpolation filter of the sample-rate converter: 144 phases,\n"
          "// three Q15 taps per row. The interpolator reads p[0..5] of the 2x signal; for\n"
          "// phase f (fraction t in [f/144, (f+1)/144) past p[2]) it weights p[0], p[1],\n"
          "// p[2] with row f and p[3], p[4], p[5] with row 143 - f read backwards.\n"
          "//\n"
          "// Method: phase p is designed for t_p = (2p + 1) / 288. Column k of the table is\n"
          "// 32768 * L_k(2 + t) + e_k(t), with L_k the 6-point Lagrange weight of node k and\n"
          "// e_k the cubic in t through the differences between the anchor rows (phases 0,\n"
          "// 1, 72, 143) and the Lagrange weights there: a degree-5 polynomial per column,\n"
          "// smooth in the phase and equal to the anchor rows at the anchor phases. Computed\n"
          "// with +, -, *, / in double precision and rounded to nearest; every value is\n"
          "// checked to lie at least 1e-6 from a rounding boundary, so the output does not\n"
          "// depend on the machine.\n"
          "#pragma once\n"
          "\n"
          "#include <array>\n"
          "#include <cstdint>\n"
          "\n"
          "namespace brindle {\n"
          "\n"
          "inline constexpr int32_t RESAMPLER_FRAC_PHASES = "
       << kPhases
       << ";\n"
          "\n"
          "inline constexpr std::array<std::array<int16_t, 3>, RESAMPLER_FRAC_PHASES> resampler_frac_fir_table = {{\n";
    for (int p = 0; p < kPhases; ++p) {
        const auto& row = table[static_cast<size_t>(p)];
        char line[96];
        std::snprintf(line, sizeof line, "    {%6d, %6d, %6d},  // %d\n", row[0], row[1], row[2], p);
        os << line;
    }
    os << "}};\n"
          "\n"
          "}  // namespace brindle\n";

    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "codec" / "tables";
    std::filesystem::create_directories(dir);
    std::ofstream f(dir / "resampler_fir_table.h", std::ios::binary);
    f << os.str();
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", (dir / "resampler_fir_table.h").string().c_str());
        return 1;
    }
    return 0;
}
