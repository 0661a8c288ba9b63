// Generates tools/train/pulse_split_model_tables.h: model group-of-eight and
// block split tables of the pulse coder, in the namespace
// brindle::pulse_split_model. The codec's tables
// (codec/tables/pulse_split_tables.h) are trained from speech by tools/train,
// which takes the fixed rows from here and reports the model's code lengths
// beside the trained ones.
//
// Usage: gen_pulse_split_tables <output dir>   (writes <dir>/tools/train/pulse_split_model_tables.h)
//
// Model. A split divides a parent total p between two halves; the coded
// symbol is the first half's total c. The halves are modelled as independent
// counts with weights lambda_i^k / (k!)^nu (a Conway-Maxwell-Poisson family:
// nu = 1 is Poisson, nu > 1 is more regular, nu < 1 burstier). Conditioned on
// the sum this gives
//     P(c | p)  proportional to  C(p, c)^nu(p) * rho^c,     rho = lambda_1 / lambda_2,
// restricted to the children that the next tree level can hold
// (max(0, p - L) <= c <= min(p, L), L = 8 for groups of eight, 12 for blocks);
// every other child gets an empty slot.
//
// Per table, the three rows that are fixed data of the format (p = 1, 2 and
// pmax) are copied as they are and also fix the model: one rho for the table
// and nu at p = 2 and at p = pmax, chosen on the grids rho = r/1024 and
// nu = n/256 to minimise the summed cross-entropy of the three fixed rows
// against the model (their coding cost under it). Between p = 2 and pmax,
// nu(p) is interpolated linearly in p.
//
// Quantisation: the model weights are scaled so that the largest is 2^20 and
// rounded to integers; from there everything is integer: entry k of the CDF is
// round(65535 * (sum of the weights of children below k) / (sum of all)), and a
// child that may be coded never gets an empty slot (raised to width 1 if it
// would; the program fails if that cannot be done).
//
// Determinism: exp and log are computed here from IEEE double basic operations
// only (no libm), the fit is a grid search, and the printed output is
// integers; a platform can change the output only if a weight lies within
// rounding error of a half-integer at the 2^-20 scale.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// ---- exp and log from basic double operations --------------------------------

constexpr double LN2 = 0.69314718055994530942;

// ln(x) for x > 0: x = m * 2^e with m in [0.75, 1.5), ln m = 2 atanh((m-1)/(m+1)).
double det_log(double x) {
    int32_t e = 0;
    while (x >= 1.5) {
        x *= 0.5;
        ++e;
    }
    while (x < 0.75) {
        x *= 2.0;
        --e;
    }
    const double t = (x - 1.0) / (x + 1.0);
    const double t2 = t * t;
    double term = t;
    double sum = 0.0;
    for (int32_t k = 1; k < 60; k += 2) {
        sum += term / static_cast<double>(k);
        term *= t2;
    }
    return 2.0 * sum + static_cast<double>(e) * LN2;
}

// exp(x) for moderate x: x = k ln2 + r with |r| <= ln2 / 2, Taylor series for exp(r).
double det_exp(double x) {
    int32_t k = 0;
    while (x > 0.5 * LN2) {
        x -= LN2;
        ++k;
    }
    while (x < -0.5 * LN2) {
        x += LN2;
        --k;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int32_t n = 1; n < 30; ++n) {
        term *= x / static_cast<double>(n);
        sum += term;
    }
    for (; k > 0; --k) sum *= 2.0;
    for (; k < 0; ++k) sum *= 0.5;
    return sum;
}

int64_t binomial(int32_t n, int32_t k) {
    int64_t c = 1;
    for (int32_t i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
}

// ---- the model ----------------------------------------------------------------

struct SplitTable {
    const char* name;          // C++ name of the table
    const char* level;         // what is split, for comments
    int32_t pmax;              // largest parent total
    int32_t child_limit;       // largest total the next level holds
    std::vector<std::vector<uint16_t>> fixed;  // fixed rows for p = 1, 2, pmax
};

bool child_allowed(int32_t p, int32_t c, int32_t limit) { return c <= limit && p - c <= limit; }

// Natural-log weight of child c under (nu, rho); the caller skips children not allowed.
double log_weight(int32_t p, int32_t c, double nu, double log_rho) {
    return nu * det_log(static_cast<double>(binomial(p, c))) + static_cast<double>(c) * log_rho;
}

// Cross-entropy (nats) of a fixed CDF row against the model row for p.
double cross_entropy(const std::vector<uint16_t>& row, int32_t p, int32_t limit, double nu, double log_rho) {
    double max_lw = -1e300;
    for (int32_t c = 0; c <= p; ++c) {
        if (child_allowed(p, c, limit)) {
            const double lw = log_weight(p, c, nu, log_rho);
            if (lw > max_lw) max_lw = lw;
        }
    }
    double z = 0.0;
    for (int32_t c = 0; c <= p; ++c) {
        if (child_allowed(p, c, limit)) z += det_exp(log_weight(p, c, nu, log_rho) - max_lw);
    }
    const double log_z = det_log(z) + max_lw;
    double h = 0.0;
    for (int32_t c = 0; c <= p; ++c) {
        const int32_t width = static_cast<int32_t>(row[static_cast<size_t>(c) + 1]) - row[static_cast<size_t>(c)];
        if (width == 0) continue;
        const double q = static_cast<double>(width) / 65535.0;
        h -= q * (log_weight(p, c, nu, log_rho) - log_z);
    }
    return h;
}

struct Fit {
    int32_t rho_1024;  // rho = rho_1024 / 1024
    int32_t nu2_256;   // nu(2) = nu2_256 / 256
    int32_t numax_256; // nu(pmax) = numax_256 / 256
};

constexpr int32_t RHO_MIN = 896, RHO_MAX = 1152;  // rho in [0.875, 1.125]
constexpr int32_t NU_MIN = 64, NU_MAX = 768;      // nu in [0.25, 3]

Fit fit_model(const SplitTable& t) {
    Fit best{};
    double best_cost = 1e300;
    for (int32_t r = RHO_MIN; r <= RHO_MAX; ++r) {
        const double log_rho = det_log(static_cast<double>(r) / 1024.0);
        // p = 1 depends on rho only; given rho, nu(2) and nu(pmax) separate.
        double cost = cross_entropy(t.fixed[0], 1, t.child_limit, 1.0, log_rho);
        int32_t nu_at[2] = {0, 0};
        const int32_t rows[2] = {2, t.pmax};
        for (int32_t i = 0; i < 2; ++i) {
            double row_best = 1e300;
            for (int32_t n = NU_MIN; n <= NU_MAX; ++n) {
                const double h = cross_entropy(t.fixed[static_cast<size_t>(i) + 1], rows[i], t.child_limit,
                                               static_cast<double>(n) / 256.0, log_rho);
                if (h < row_best) {
                    row_best = h;
                    nu_at[i] = n;
                }
            }
            cost += row_best;
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = Fit{r, nu_at[0], nu_at[1]};
        }
    }
    return best;
}

// nu(p) in units of 1/256, as an exact rational: numerator over 256 * (pmax - 2).
double nu_of(const Fit& f, int32_t p, int32_t pmax) {
    const int32_t span = pmax - 2;
    const int32_t num = f.nu2_256 * (pmax - p) + f.numax_256 * (p - 2);
    return static_cast<double>(num) / static_cast<double>(256 * span);
}

std::vector<uint16_t> model_row(const Fit& f, int32_t p, int32_t pmax, int32_t limit, bool& ok) {
    const double nu = nu_of(f, p, pmax);
    const double log_rho = det_log(static_cast<double>(f.rho_1024) / 1024.0);
    double max_lw = -1e300;
    for (int32_t c = 0; c <= p; ++c) {
        if (child_allowed(p, c, limit)) {
            const double lw = log_weight(p, c, nu, log_rho);
            if (lw > max_lw) max_lw = lw;
        }
    }
    std::vector<int64_t> weight(static_cast<size_t>(p) + 1, 0);
    int64_t total = 0;
    for (int32_t c = 0; c <= p; ++c) {
        if (!child_allowed(p, c, limit)) continue;
        const double w = det_exp(log_weight(p, c, nu, log_rho) - max_lw) * 1048576.0;  // largest = 2^20
        weight[static_cast<size_t>(c)] = static_cast<int64_t>(w + 0.5);
        total += weight[static_cast<size_t>(c)];
    }
    std::vector<uint16_t> cdf(static_cast<size_t>(p) + 2, 0);
    int64_t below = 0;
    for (int32_t c = 0; c <= p; ++c) {
        below += weight[static_cast<size_t>(c)];
        int64_t v = (65535 * below + total / 2) / total;
        const int64_t prev = cdf[static_cast<size_t>(c)];
        if (child_allowed(p, c, limit) && v <= prev) v = prev + 1;  // keep codable slots non-empty
        cdf[static_cast<size_t>(c) + 1] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
        if (v > 65535) ok = false;
    }
    if (cdf.back() != 65535) ok = false;
    for (int32_t c = 0; c <= p; ++c) {
        const bool empty = cdf[static_cast<size_t>(c) + 1] == cdf[static_cast<size_t>(c)];
        if (empty == child_allowed(p, c, limit)) ok = false;
    }
    return cdf;
}

std::string decimal_256(int32_t n) {  // n / 256 with three decimals, integer arithmetic
    const int32_t milli = (n * 1000 + 128) / 256;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%03d", milli / 1000, milli % 1000);
    return buf;
}

std::string decimal_1024(int32_t n) {
    const int32_t milli = (n * 1000 + 512) / 1024;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%03d", milli / 1000, milli % 1000);
    return buf;
}

bool emit_table(std::FILE* out, const SplitTable& t) {
    const Fit f = fit_model(t);
    std::vector<std::vector<uint16_t>> rows;
    bool ok = true;
    for (int32_t p = 1; p <= t.pmax; ++p) {
        if (p == 1) rows.push_back(t.fixed[0]);
        else if (p == 2) rows.push_back(t.fixed[1]);
        else if (p == t.pmax) rows.push_back(t.fixed[2]);
        else rows.push_back(model_row(f, p, t.pmax, t.child_limit, ok));
    }
    size_t entries = 0;
    for (const auto& r : rows) entries += r.size();
    std::fprintf(out, "// %s (p = 1..%d); children above %d have empty slots.\n", t.level, t.pmax, t.child_limit);
    std::fprintf(out, "// Fitted: rho = %d/1024 (%s), nu(2) = %d/256 (%s), nu(%d) = %d/256 (%s).\n", f.rho_1024,
                 decimal_1024(f.rho_1024).c_str(), f.nu2_256, decimal_256(f.nu2_256).c_str(), t.pmax, f.numax_256,
                 decimal_256(f.numax_256).c_str());
    std::fprintf(out, "inline constexpr std::array<uint16_t, %zu> %s = {\n", entries, t.name);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string line = "    ";
        for (size_t k = 0; k < rows[i].size(); ++k) {
            line += std::to_string(rows[i][k]);
            line += ", ";
        }
        const int32_t p = static_cast<int32_t>(i) + 1;
        const bool fixed = p == 1 || p == 2 || p == t.pmax;
        std::fprintf(out, "%s // p = %d%s\n", line.c_str(), p, fixed ? " (fixed row)" : "");
    }
    std::fprintf(out, "};\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
        return 2;
    }
    const SplitTable group8{
        "pulse_split_group8_cdf",
        "Group-of-eight level: first group of four of the group of eight",
        12,
        8,
        {{0, 32615, 65535},
         {0, 14447, 50912, 65535},
         {0, 0, 0, 0, 0, 10093, 22963, 38779, 54426, 65535, 65535, 65535, 65535, 65535}},
    };
    const SplitTable block{
        "pulse_split_block_cdf",
        "Block level: first group of eight of the block",
        18,
        12,
        {{0, 32324, 65535},
         {0, 15328, 49505, 65535},
         {0, 0, 0, 0, 0, 0, 0, 4879, 13091, 23376, 36061, 49395, 59315, 65535, 65535, 65535, 65535, 65535, 65535,
          65535}},
    };

    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "tools" / "train";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / "pulse_split_model_tables.h";
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Generated by tools/tablegen/gen_pulse_split_tables.cpp; do not edit.\n"
                 "// Regenerate from the repository root: build/release/tools/gen_pulse_split_tables .\n"
                 "//\n"
                 "// Model split tables of the pulse coder (the codec's are trained by tools/train) for the group-of-eight and block levels,\n"
                 "// laid out like the pair and group-of-four tables (pulse_tables.h): the CDFs\n"
                 "// of parent totals p = 1..pmax one after another, parent p at\n"
                 "// pulse_split_offset[p], p + 2 entries, symbol = total of the first half.\n"
                 "//\n"
                 "// Rows p = 1, 2 and pmax are fixed data of the format. The others come from a\n"
                 "// model of the two halves as independent Conway-Maxwell-Poisson counts:\n"
                 "//     P(c | p) ~ C(p, c)^nu(p) * rho^c   over the children the next level holds,\n"
                 "// with rho and nu(2), nu(pmax) fitted to the fixed rows (least cross-entropy on a\n"
                 "// grid), nu(p) linear in p between them, weights rounded at 2^-20 of the largest\n"
                 "// and the CDF formed in integers; codable children never get empty slots.\n"
                 "#pragma once\n"
                 "\n"
                 "#include <array>\n"
                 "#include <cstdint>\n"
                 "\n"
                 "namespace brindle::pulse_split_model {\n"
                 "\n");
    bool ok = emit_table(out, group8);
    std::fprintf(out, "\n");
    ok = emit_table(out, block) && ok;
    std::fprintf(out, "\n}  // namespace brindle::pulse_split_model\n");
    std::fclose(out);
    if (!ok) {
        std::fprintf(stderr, "a generated row is not a valid CDF with the required empty slots\n");
        return 1;
    }
    return 0;
}
