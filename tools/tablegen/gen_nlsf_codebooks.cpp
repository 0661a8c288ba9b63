// Generates tools/train/nlsf_model_codebooks.h: four model multi-stage NLSF
// codebooks (order 10 and 16, voiced and unvoiced) with their vectors, code
// lengths (rates, Q5), cumulative tables and decoder start indices, in the
// namespace brindle::nlsf_model.
//
// These are model codebooks, built from a documented model rather than
// trained; they fix the structure (stage and vector counts, minimum spacings,
// start indices, the fixed rows of the format). The codec does not use them:
// its codebooks (codec/tables/nlsf_codebooks.h) are trained from speech by
// tools/train, which encodes its first round with these model codebooks so
// that its output does not depend on the codebooks compiled into the codec.
//
// Model.
//
// Probabilities (one model per stage, listed order = index k):
//   * Stage 0: vectors are listed from the mean envelope outwards, so their
//     probability falls geometrically with the index, p(k) ~ r^k. r is fitted
//     (bisection over Q30 values) so that the cumulative probability crosses
//     1/2 at the stage's decoder start index, i.e. the start index is the
//     median symbol and the decoder's linear search is as short as it gets.
//     For order 10 voiced, whose first eight code lengths are fixed data
//     (148, 167, 169, 170, 170, 173, 173, 175 in Q5), those eight
//     probabilities are p(k) = 2^(-rate/32) exactly and the tail continues
//     geometrically from p(7), p(k) = p(7) r^(k-7), with r fitted so that all
//     64 probabilities add up to 1 (the median then lands next to the start
//     index 23 by itself).
//   * Correction stages: the most likely corrections are the small ones
//     around the decoder's start index i. p(k) ~ (7/8)^|2k - (2i - 1)|, a
//     two-sided geometric law centred between symbols i - 1 and i (a factor
//     7/8 per half step, 0.766 per step).
//   The probabilities are quantized to CDF slots with the largest-remainder
//   method (total 65535, every slot at least 1). The rates are the code
//   lengths of those slots, rates_q5 = round(-32 log2(slot / 65535)), so the
//   encoder's rate estimates and the coded lengths agree to 1/64 bit.
//
// Stage 0 vectors (absolute NLSFs). Vector 0 is the fixed mean envelope of
// the codebook. Vector k >= 1 is that envelope bent by three smooth, monotone
// warps of the frequency axis applied one after the other, so line order is
// kept by construction:
//     tilt:     x -> x + t x (L - x) / L,                      L = 32768
//     formant:  x -> x + w (a phi(u) + b psi(u)),  u = (x - c) / w,
//     psi(u) = (1 - u^2)^2, phi(u) = u psi(u) for |u| < 1, 0 outside,
//   first with the tilt, then with two formant terms. t tilts the spectrum
//   (lines bunch towards one end); a < 0 pulls the lines near c together (a
//   sharper formant), a > 0 pushes them apart (a broader one or a valley), b
//   moves the lines near c up or down (a formant that moves). The formant
//   terms cycle through these four families (sharpen, broaden, move up, move
//   down); the second term of a vector uses the family after the first's.
//   Centres c follow two low-discrepancy sequences (golden-ratio and
//   silver-ratio steps) across the band of the mean envelope's lines; widths
//   grow smoothly with the centre frequency, w = W (3/4 + c / (2L)), with W =
//   7/2 times the mean line spacing L / (order + 1) (formants are broader at
//   high frequencies). The strength grows with the index,
//   g = S sqrt((4k + N) / (5N - 4)) (from about 0.45 S for k = 1 to S for the
//   last vector): |a| = 3g/5, |b| = 2g/5, |t| = 7g/20, the sign of t
//   alternating every two vectors. S = 1, except 0.6 for order 16 voiced
//   (whose speech NLSFs spread less about their mean). Each step's derivative
//   stays above 0.38, so no two lines come closer than about 1/11 of their
//   distance in the mean envelope. Near the band edges a warp can push the
//   outer lines past their minimum distance from 0 or 32768; the vector's
//   displacement is then scaled back in steps of 1/8 until every minimum
//   spacing of the codebook holds.
//
// Correction stages s = 1 .. S-1 (N vectors, N/2 pattern pairs). Vectors come
// in pairs +v / -v, so every stage is exactly zero-mean. Pair q (q = 0 is the
// most likely) holds the two symbols of ranks 2q and 2q + 1 when the symbols
// are ranked by the probability above (ties: lower index first); the + vector
// takes the lower rank. Its pattern is a smooth shape over the line index m:
// a bump psi((m - mu) / sigma) for even q (a group of lines moves together)
// or a dipole 7/2 phi((m - mu) / sigma) for odd q (lines move apart or
// together: a bandwidth change), times the amplitude A_s (q + 1) / (N/2),
// so rarer corrections are larger. Centres mu are spread evenly over the lines
// (spacing D = order / (N/2), slot (3q + s) mod N/2, shifted per stage by a
// golden-ratio offset), widths sigma_s = max(order/2 * (3/4)^(s-1), D + 1/2)
// lines shrink stage by stage but always reach every line. Amplitudes fall
// stage by stage, A_{s+1} = A_s * f: order 10 A_1 = 1168 (the peak of the
// fixed stage-1 row), f = 0.72; order 16 A_1 = 900, f = 0.8. Order 10 voiced
// keeps its fixed stage-1 row as vector 0 (it is the largest, least likely
// pair there, q = 7) and its negation as vector 15.
//
// The scales were checked against NLSFs of the speech corpus (autocorrelation
// LPC of 30 ms frames): the stage-0 spread per line is of the order of the
// speech data's, and an 8-survivor search over all stages gives a mean
// spectral distortion of about 2.4 dB (order 10) and 2.0 dB (order 16) on
// voiced frames, 3.1 and 2.2 dB on the others: usable, but well short of
// what trained codebooks reach.
//
// All arithmetic is exact 64-bit integer arithmetic (Q15 / Q30 fixed point,
// integer square roots, a bit-by-bit integer logarithm), so the output is the
// same on every machine.
//
// Usage: gen_nlsf_codebooks <output directory>; writes
// <dir>/tools/train/nlsf_model_codebooks.h. Regenerate from the repository root
// with `build/release/tools/gen_nlsf_codebooks .`.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/code_length.h"

namespace {

constexpr int64_t ONE_Q30 = int64_t{1} << 30;
constexpr int64_t ONE_Q15 = int64_t{1} << 15;
constexpr int64_t NLSF_END = 32768;
using brindle::code_length::CDF_TOTAL;

using Vec = std::vector<int64_t>;

struct BookSpec {
    const char* name;  // e.g. "o10_voiced"
    const char* title;
    int32_t order;
    std::vector<int32_t> stage_sizes;
    std::vector<int32_t> start_indices;
    std::vector<int32_t> min_spacing_q15;
    Vec stage0_vector0;
    Vec stage1_vector0;                 // empty when the stage-1 rows are all model rows
    std::vector<int32_t> stage0_rates;  // fixed leading rates of stage 0 (may be empty)
    int64_t stage0_strength_pct;        // scale of the stage-0 warps
    int64_t amplitude_q0;               // A_1, Q15 NLSF units
    int64_t amplitude_decay_q15;        // f
};

// Rounds n / d to nearest for d > 0 (ties away from zero).
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }

int64_t mul_q30(int64_t a, int64_t b) { return (a * b + (ONE_Q30 >> 1)) >> 30; }

int64_t isqrt(int64_t v) {
    int64_t r = 0;
    for (int64_t bit = int64_t{1} << 62; bit > 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// 2^(-n/32) in Q30.
int64_t exp2_neg_q30(int32_t n) {
    int64_t step = ONE_Q30 >> 1;  // 2^(-1), then five square roots: 2^(-1/32)
    for (int i = 0; i < 5; ++i) step = isqrt(step << 30);
    int64_t v = ONE_Q30 >> (n / 32);
    for (int32_t i = 0; i < n % 32; ++i) v = mul_q30(v, step);
    return v;
}

using brindle::code_length::rate_q5_of_slot;

// Geometric weights r^k, k = 0..n-1, Q30.
Vec geometric(int64_t r_q30, int32_t n, int64_t first) {
    Vec w(static_cast<size_t>(n));
    int64_t v = first;
    for (auto& x : w) {
        x = v;
        v = mul_q30(v, r_q30);
    }
    return w;
}

int64_t sum(const Vec& v, size_t from = 0, size_t to = SIZE_MAX) {
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(std::min(from, v.size()));
    const auto last = v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size()));
    return first < last ? std::accumulate(first, last, int64_t{0}) : 0;
}

// Stage 0 without fixed rates: r such that the mass below the start index is
// (just above) one half.
Vec stage0_weights(int32_t n, int32_t start) {
    int64_t lo = 1, hi = ONE_Q30 - 1;  // head / total falls as r grows
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        const Vec w = geometric(mid, n, ONE_Q30);
        if (2 * sum(w, 0, static_cast<size_t>(start)) >= sum(w)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return geometric(lo, n, ONE_Q30);
}

// Stage 0 with fixed leading rates: the fixed probabilities, then a geometric
// tail from the last of them, with r such that the total is 1.
Vec stage0_weights_fixed(int32_t n, const std::vector<int32_t>& rates) {
    Vec w;
    for (int32_t rate : rates) w.push_back(exp2_neg_q30(rate));
    const int64_t rest = ONE_Q30 - sum(w);
    const int32_t tail = n - static_cast<int32_t>(rates.size());
    const int64_t last = w.back();
    auto tail_weights = [&](int64_t r) { return geometric(r, tail, mul_q30(last, r)); };
    int64_t lo = 1, hi = ONE_Q30 - 1;  // tail mass rises with r
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (sum(tail_weights(mid)) <= rest) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const Vec t = tail_weights(lo);
    w.insert(w.end(), t.begin(), t.end());
    return w;
}

Vec correction_weights(int32_t n, int32_t start) {
    Vec w(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t d = std::abs(2 * k - (2 * start - 1));
        int64_t v = ONE_Q30;
        for (int32_t i = 0; i < d; ++i) v = div_round(v * 7, 8);
        w[static_cast<size_t>(k)] = v;
    }
    return w;
}

// Largest-remainder quantization of weights to slots adding up to 65535,
// every slot at least 1.
std::vector<int64_t> quantize_slots(const Vec& w) {
    const int64_t total = sum(w);
    const size_t n = w.size();
    std::vector<int64_t> slot(n), rem(n);
    int64_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        slot[i] = std::max<int64_t>(1, w[i] * CDF_TOTAL / total);
        rem[i] = w[i] * CDF_TOTAL % total;
        used += slot[i];
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rem[a] > rem[b]; });
    for (size_t j = 0; used < CDF_TOTAL; j = (j + 1) % n) {
        slot[order[j]] += 1;
        used += 1;
    }
    // Raising empty slots to 1 can overshoot: take it back from the slots with
    // the smallest remainders that can spare a unit.
    for (size_t j = 0; used > CDF_TOTAL; j = (j + 1) % n) {
        const size_t i = order[n - 1 - j];
        if (slot[i] > 1) {
            slot[i] -= 1;
            used -= 1;
        }
    }
    return slot;
}

// psi(u) = (1 - u^2)^2 and phi(u) = u psi(u) for u in Q15, 0 for |u| >= 1.
int64_t psi_q15(int64_t u) {
    if (u <= -ONE_Q15 || u >= ONE_Q15) return 0;
    const int64_t a = ONE_Q15 - ((u * u) >> 15);
    return (a * a) >> 15;
}
int64_t phi_q15(int64_t u) { return (u * psi_q15(u)) >> 15; }

// Low-discrepancy fractions (Q16) for the formant centres.
int64_t golden_q16(int64_t k) { return (k * 40503 + 0x4000) & 0xFFFF; }  // 0.6180 per step
int64_t silver_q16(int64_t k) { return (k * 27146 + 0xC000) & 0xFFFF; }  // 0.4142 per step

struct FormantTerm {
    int64_t centre;  // Q15 frequency
    int64_t width;   // Q15 frequency
    int64_t a_q15;
    int64_t b_q15;
};

FormantTerm formant_term(int64_t family, int64_t frac_q16, int64_t strength_q15, int64_t lo, int64_t hi,
                         int64_t base_width) {
    FormantTerm f{};
    f.centre = lo + (((hi - lo) * frac_q16) >> 16);
    f.width = base_width * 3 / 4 + (base_width * f.centre) / (2 * NLSF_END);
    const int64_t a = div_round(strength_q15 * 3, 5);
    const int64_t b = div_round(strength_q15 * 2, 5);
    switch (family % 4) {
        case 0: f.a_q15 = -a; break;   // sharpen
        case 1: f.a_q15 = a; break;    // broaden
        case 2: f.b_q15 = b; break;    // move up
        default: f.b_q15 = -b; break;  // move down
    }
    return f;
}

int64_t apply_term(const FormantTerm& f, int64_t x) {
    const int64_t u = div_round((x - f.centre) * ONE_Q15, f.width);
    return div_round(f.width * (f.a_q15 * phi_q15(u) + f.b_q15 * psi_q15(u)), ONE_Q15 * ONE_Q15);
}

bool keeps_min_spacing(const Vec& x, const std::vector<int32_t>& dmin) {
    int64_t prev = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] - prev < dmin[i]) return false;
        prev = x[i];
    }
    return NLSF_END - prev >= dmin[x.size()];
}

bool build_stage0(const BookSpec& model, std::vector<Vec>& out) {
    const int32_t n = model.stage_sizes[0];
    const Vec& base = model.stage0_vector0;
    const int64_t lo = base.front(), hi = base.back();
    const int64_t base_width = (7 * NLSF_END) / (2 * (model.order + 1));
    out.assign(static_cast<size_t>(n), base);
    for (int32_t k = 1; k < n; ++k) {
        const int64_t g_q15 = isqrt((int64_t{4 * k + n} << 30) / (4 * (n - 1) + n)) * model.stage0_strength_pct / 100;
        const FormantTerm f1 = formant_term(k - 1, golden_q16(k), g_q15, lo, hi, base_width);
        const FormantTerm f2 = formant_term(k, silver_q16(k), g_q15, lo, hi, base_width);
        const int64_t tilt_q15 = ((k & 2) != 0 ? -g_q15 : g_q15) * 7 / 20;
        Vec warped(base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            // Tilt, then the two formant terms, applied one after the other:
            // each step is monotone, so their composition is too.
            int64_t x = base[i];
            x += div_round(tilt_q15 * x * (NLSF_END - x), NLSF_END * ONE_Q15);
            x += apply_term(f1, x);
            x += apply_term(f2, x);
            warped[i] = x;
        }
        for (size_t i = 1; i < warped.size(); ++i) {
            if (warped[i] <= warped[i - 1]) return false;  // the warp must keep the line order
        }
        // Near the band edges a warp can push a line past its minimum
        // distance; back the whole displacement off in steps of 1/8 until it
        // fits (a blend of two rising vectors is rising).
        Vec& v = out[static_cast<size_t>(k)];
        for (int64_t eighths = 8; eighths > 0; --eighths) {
            for (size_t i = 0; i < v.size(); ++i) v[i] = base[i] + div_round((warped[i] - base[i]) * eighths, 8);
            if (keeps_min_spacing(v, model.min_spacing_q15)) break;
        }
        if (!keeps_min_spacing(v, model.min_spacing_q15) || v == base) return false;
    }
    return out[0] == base;
}

bool build_correction_stage(const BookSpec& model, int32_t s, int64_t amplitude, std::vector<Vec>& out) {
    const int32_t n = model.stage_sizes[static_cast<size_t>(s)];
    const int32_t start = model.start_indices[static_cast<size_t>(s)];
    const int32_t pairs = n / 2;
    const int64_t order = model.order;
    // Symbols ranked by probability: distance from the centre, then index.
    std::vector<int32_t> ranked(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) ranked[static_cast<size_t>(k)] = k;
    std::stable_sort(ranked.begin(), ranked.end(), [&](int32_t a, int32_t b) {
        return std::abs(2 * a - (2 * start - 1)) < std::abs(2 * b - (2 * start - 1));
    });
    // Widths and centres in Q8 line units.
    int64_t sigma_q8 = order * 128;  // order / 2
    for (int32_t i = 1; i < s; ++i) sigma_q8 = sigma_q8 * 3 / 4;
    const int64_t spacing_q8 = order * 256 / pairs;
    sigma_q8 = std::max(sigma_q8, spacing_q8 + 128);
    const int64_t shift_q8 = ((golden_q16(s) - 0x8000) * spacing_q8) >> 16;

    out.assign(static_cast<size_t>(n), Vec(static_cast<size_t>(order), 0));
    for (int32_t q = 0; q < pairs; ++q) {
        const int64_t slot = (int64_t{q} * 3 + s) % pairs;
        const int64_t mu_q8 = spacing_q8 * slot + spacing_q8 / 2 - 128 + shift_q8;
        const int64_t amp = div_round(amplitude * (q + 1), pairs);
        Vec v(static_cast<size_t>(order));
        for (int64_t m = 0; m < order; ++m) {
            const int64_t u = div_round((m * 256 - mu_q8) * ONE_Q15, sigma_q8);
            const int64_t shape = (q % 2 == 0) ? psi_q15(u) : div_round(phi_q15(u) * 7, 2);
            v[static_cast<size_t>(m)] = div_round(amp * shape, ONE_Q15);
        }
        const size_t plus = static_cast<size_t>(ranked[static_cast<size_t>(2 * q)]);
        const size_t minus = static_cast<size_t>(ranked[static_cast<size_t>(2 * q + 1)]);
        if (s == 1 && !model.stage1_vector0.empty() && q == pairs - 1) {
            if (plus != 0) return false;  // the fixed row must be the rarest pair's + vector
            v = model.stage1_vector0;
        }
        out[plus] = v;
        for (size_t m = 0; m < v.size(); ++m) out[minus][m] = -v[m];
    }
    return model.stage1_vector0.empty() || s != 1 || out[0] == model.stage1_vector0;
}

struct Stage {
    std::vector<Vec> vectors;
    std::vector<int32_t> rates;
    std::vector<int64_t> cdf;
};

bool build_book(const BookSpec& model, std::vector<Stage>& stages) {
    const size_t count = model.stage_sizes.size();
    stages.assign(count, Stage{});
    int64_t amplitude = model.amplitude_q0;
    for (size_t s = 0; s < count; ++s) {
        const int32_t n = model.stage_sizes[s];
        Stage& st = stages[s];
        Vec w;
        if (s == 0) {
            if (!build_stage0(model, st.vectors)) return false;
            w = model.stage0_rates.empty() ? stage0_weights(n, model.start_indices[0])
                                           : stage0_weights_fixed(n, model.stage0_rates);
        } else {
            if (!build_correction_stage(model, static_cast<int32_t>(s), amplitude, st.vectors)) return false;
            amplitude = div_round(amplitude * model.amplitude_decay_q15, ONE_Q15);
            w = correction_weights(n, model.start_indices[s]);
        }
        const std::vector<int64_t> slots = quantize_slots(w);
        st.cdf.push_back(0);
        for (int64_t slot : slots) {
            st.cdf.push_back(st.cdf.back() + slot);
            st.rates.push_back(rate_q5_of_slot(slot));
        }
        if (st.cdf.back() != CDF_TOTAL) return false;
    }
    for (size_t i = 0; i < model.stage0_rates.size(); ++i) {
        if (stages[0].rates[i] != model.stage0_rates[i]) return false;
    }
    for (const Stage& st : stages) {
        for (const Vec& v : st.vectors) {
            for (int64_t x : v) {
                if (x < -32768 || x > 32767) return false;
            }
        }
    }
    return true;
}

void write_list(std::ostringstream& out, const std::vector<int64_t>& values, size_t per_line) {
    for (size_t i = 0; i < values.size(); ++i) {
        out << (i % per_line == 0 ? "\n   " : "") << ' ' << values[i] << ',';
    }
    out << '\n';
}

template <typename T>
std::vector<int64_t> widen(const std::vector<T>& v) {
    return std::vector<int64_t>(v.begin(), v.end());
}

void write_book(std::ostringstream& out, const BookSpec& model, const std::vector<Stage>& stages) {
    const std::string p = std::string("nlsf_") + model.name;
    const size_t order = static_cast<size_t>(model.order);
    out << "\n// " << model.title << ".\n";
    for (size_t s = 0; s < stages.size(); ++s) {
        const Stage& st = stages[s];
        out << "\ninline constexpr std::array<int16_t, " << st.vectors.size() * order << "> " << p << "_vectors_s" << s
            << " = {\n";
        for (size_t k = 0; k < st.vectors.size(); ++k) {
            out << "   ";
            for (int64_t x : st.vectors[k]) out << ' ' << x << ',';
            out << "  // " << k << '\n';
        }
        out << "};\n";
        out << "inline constexpr std::array<int16_t, " << st.rates.size() << "> " << p << "_rates_q5_s" << s << " = {";
        write_list(out, widen(st.rates), 16);
        out << "};\n";
    }
    size_t cdf_size = 0;
    for (const Stage& st : stages) cdf_size += st.cdf.size();
    out << "\ninline constexpr std::array<uint16_t, " << cdf_size << "> " << p << "_cdf = {";
    for (size_t s = 0; s < stages.size(); ++s) {
        out << "\n    // stage " << s;
        write_list(out, stages[s].cdf, 12);
    }
    out << "};\n";
    out << "inline constexpr std::array<const uint16_t*, " << stages.size() << "> " << p << "_stage_cdfs = {\n";
    size_t offset = 0;
    for (const Stage& st : stages) {
        out << "    " << p << "_cdf.data() + " << offset << ",\n";
        offset += st.cdf.size();
    }
    out << "};\n";
    out << "inline constexpr std::array<NlsfStage, " << stages.size() << "> " << p << "_stages = {{\n";
    for (size_t s = 0; s < stages.size(); ++s) {
        out << "    {" << stages[s].vectors.size() << ", " << p << "_vectors_s" << s << ".data(), " << p
            << "_rates_q5_s" << s << ".data()},\n";
    }
    out << "}};\n";
    out << "inline constexpr std::array<int32_t, " << order + 1 << "> " << p << "_min_spacing_q15 = {";
    write_list(out, widen(model.min_spacing_q15), 17);
    out << "};\n";
    out << "inline constexpr std::array<int32_t, " << stages.size() << "> " << p << "_start_indices = {";
    write_list(out, widen(model.start_indices), 10);
    out << "};\n";
    out << "inline constexpr NlsfCodebook " << p << "_codebook = {\n"
        << "    " << stages.size() << ", " << p << "_stages.data(), " << p << "_min_spacing_q15.data(), " << p
        << "_cdf.data(),\n    " << p << "_stage_cdfs.data(), " << p << "_start_indices.data(), " << model.order
        << ",\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::vector<BookSpec> books = {
        {"o10_voiced",
         "Order 10, voiced",
         10,
         {64, 16, 8, 8, 8, 16},
         {23, 8, 5, 5, 5, 9},
         {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964},
         {2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142},
         {397, 335, 651, 1168, 640, 765, 465, 331, 214, -194},
         {148, 167, 169, 170, 170, 173, 173, 175},
         100,
         1168,
         23593},
        {"o10_unvoiced",
         "Order 10, unvoiced",
         10,
         {32, 8, 8, 8, 8, 8},
         {5, 3, 4, 4, 5, 5},
         {462, 3, 64, 74, 98, 50, 97, 68, 120, 53, 639},
         {1877, 4646, 7712, 10745, 13964, 17028, 20239, 23182, 26471, 29287},
         {},
         {},
         100,
         1168,
         23593},
        {"o16_voiced",
         "Order 16, voiced",
         16,
         {128, 16, 8, 8, 8, 8, 8, 8, 8, 16},
         {42, 8, 4, 5, 5, 5, 5, 5, 5, 9},
         {266, 3, 40, 3, 3, 16, 78, 89, 107, 141, 188, 146, 272, 240, 235, 215, 632},
         {1170, 2278, 3658, 5374, 7666, 9113, 11298, 13304, 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201},
         {},
         {},
         60,
         900,
         26214},
        {"o16_unvoiced",
         "Order 16, unvoiced",
         16,
         {32, 8, 8, 8, 8, 8, 8, 8, 8, 8},
         {5, 2, 2, 2, 2, 2, 2, 3, 3, 4},
         {148, 3, 60, 68, 117, 86, 121, 124, 152, 153, 207, 151, 225, 239, 126, 183, 792},
         {1309, 3060, 5071, 6996, 9028, 10938, 12934, 14891, 16933, 18854, 20792, 22764, 24753, 26659, 28626, 30501},
         {},
         {},
         100,
         900,
         26214},
    };

    std::ostringstream out;
    out << "// Generated by tools/tablegen/gen_nlsf_codebooks.cpp; do not edit.\n"
           "// Regenerate from the repository root: build/release/tools/gen_nlsf_codebooks .\n"
           "//\n"
           "// Model NLSF codebooks (order 10 and 16, voiced and unvoiced): the starting point of\n"
           "// tools/train, which encodes its first round with them; the codec itself uses the\n"
           "// trained codebooks of codec/tables/nlsf_codebooks.h. Fixed rows of the format are kept (stage-0\n"
           "// vector 0 of every codebook, stage-1 vector 0 of order 10 voiced and its first eight\n"
           "// stage-0 rates); everything else follows the model documented in the generator:\n"
           "//  - stage 0: the mean envelope bent by smooth monotone warps of the frequency axis\n"
           "//    (spectral tilt, then two formant terms: sharpen, broaden, move up, move down, at\n"
           "//    golden/silver-ratio centres, widths growing with frequency), stronger with the\n"
           "//    index; scaled back near the band edges to keep the minimum spacings;\n"
           "//  - correction stages: +v / -v pairs (zero-mean) of smooth bumps and dipoles over the\n"
           "//    line index, amplitudes growing with rarity and falling stage by stage (order 10:\n"
           "//    1168 x 0.72^(s-1), order 16: 900 x 0.8^(s-1)), widths narrowing stage by stage;\n"
           "//  - probabilities: stage 0 geometric in the index with the median at the start index\n"
           "//    (order 10 voiced: the fixed rates, then a geometric tail adding up to 1); later\n"
           "//    stages (7/8)^|2k - (2i - 1)| around the start index i. CDF slots by largest\n"
           "//    remainder (every slot at least 1); rates_q5 = round(-32 log2(slot / 65535)).\n"
           "#pragma once\n\n"
           "#include <array>\n"
           "#include <cstdint>\n\n"
           "#include \"codec/tables/nlsf_codebook.h\"\n\n"
           "namespace brindle::nlsf_model {\n";
    for (const BookSpec& model : books) {
        std::vector<Stage> stages;
        if (!build_book(model, stages)) {
            std::fprintf(stderr, "%s: model violates a codebook constraint\n", model.name);
            return 1;
        }
        write_book(out, model, stages);
    }
    out << "\n}  // namespace brindle::nlsf_model\n";

    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "tools" / "train";
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / "nlsf_model_codebooks.h", std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
