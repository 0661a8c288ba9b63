#include "codec/dsp/lpc_to_nlsf.h"

#include <array>
#include <bit>
#include <cstddef>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_order.h"
#include "codec/dsp/wide_path.h"
#include "codec/tables/lsf_cosine_table.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

namespace {

constexpr int32_t MAX_EXPANSION_RETRIES = 30;
constexpr int32_t GRID_INTERVALS = NLSF_COSINE_TABLE_SIZE - 1;  // 128
constexpr int32_t BISECTION_STEPS = 3;

// A polynomial in 2*cos(w) of degree dd <= 8, coefficients in Q16.
using Polynomial = std::array<int32_t, LPC_MAX_ORDER / 2 + 1>;

// Rewrites a series in cos(n*w) as a polynomial in x = 2*cos(w), in place.
void to_cosine_polynomial(Polynomial& c, int32_t dd) {
    for (int32_t k = 2; k <= dd; ++k) {
        for (int32_t n = dd; n > k; --n) {
            const auto i = static_cast<uint32_t>(n);
            c[i - 2] = sub_wrap(c[i - 2], c[i]);
        }
        const auto i = static_cast<uint32_t>(k);
        c[i - 2] = sub_wrap(c[i - 2], lshift_wrap(c[i], 1));
    }
}

// Sum (P) and difference (Q) polynomials of the predictor with their trivial
// roots at z = -1 and z = 1 removed, rewritten from series in cos(n*w) to
// polynomials in x = 2*cos(w).
void build_polynomials(Polynomial& p, Polynomial& q, const int32_t* a_q16, int32_t dd) {
    p[static_cast<uint32_t>(dd)] = 65536;
    q[static_cast<uint32_t>(dd)] = 65536;
    for (int32_t k = 0; k < dd; ++k) {
        const int32_t lo = a_q16[dd - 1 - k];
        const int32_t hi = a_q16[dd + k];
        p[static_cast<uint32_t>(k)] = sub_wrap(neg_wrap(lo), hi);
        q[static_cast<uint32_t>(k)] = sub_wrap(hi, lo);
    }
    for (int32_t k = dd; k >= 1; --k) {
        const auto i = static_cast<uint32_t>(k);
        p[i - 1] = sub_wrap(p[i - 1], p[i]);
        q[i - 1] = add_wrap(q[i - 1], q[i]);
    }
    to_cosine_polynomial(p, dd);
    to_cosine_polynomial(q, dd);
}

// Horner value at x = 2*cos(w) in Q12 (nlsf_polynomial_value); a
// compile-time degree DD (the 5 and 8 of orders 10 and 16) unrolls the chain.
// mul_ww(y, 16 x) is floor(y * 16 x / 2^16) modulo 2^32 for every operand,
// which is floor(y * x / 2^12): one 64-bit product and a shift.
template <int32_t DD>
int32_t horner_value(const int32_t* c, int32_t x_q12, int32_t dd) {
    const int32_t degree = DD > 0 ? DD : dd;
    int32_t y = c[degree];
    for (int32_t n = degree - 1; n >= 0; --n) {
        y = add_wrap(c[n], static_cast<int32_t>((static_cast<int64_t>(y) * x_q12) >> 12));
    }
    return y;
}

template <int32_t DD>
int32_t evaluate(const Polynomial& c, int32_t x_q12, int32_t dd) {
    return horner_value<DD>(c.data(), x_q12, dd);
}

#if BRINDLE_WIDE_PATH
// Horner values at eight points x[0..7] at once, four per AVX2 register in
// 64-bit lanes: vpmuldq multiplies the low 32 bits of each lane as signed
// values, the logical shift leaves the same low 32 bits as horner_value's
// arithmetic one, and the 32-bit add fills them with c[n] plus those bits
// (the upper halves carry garbage that the next multiply does not read).
template <int32_t DD>
BRINDLE_TARGET_WIDE void horner_values8(int32_t* y, const int32_t* x, const Polynomial& c, int32_t dd) {
    const int32_t degree = DD > 0 ? DD : dd;
    const __m256i x0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
    const __m256i x1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 4)));
    __m256i y0 = _mm256_set1_epi32(c[static_cast<uint32_t>(degree)]);
    __m256i y1 = y0;
    for (int32_t n = degree - 1; n >= 0; --n) {
        const __m256i cn = _mm256_set1_epi32(c[static_cast<uint32_t>(n)]);
        y0 = _mm256_add_epi32(cn, _mm256_srli_epi64(_mm256_mul_epi32(y0, x0), 12));
        y1 = _mm256_add_epi32(cn, _mm256_srli_epi64(_mm256_mul_epi32(y1, x1), 12));
    }
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    y0 = _mm256_permutevar8x32_epi32(y0, low_halves);
    y1 = _mm256_permutevar8x32_epi32(y1, low_halves);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(y0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 4), _mm256_castsi256_si128(y1));
}

// The grid padded to whole groups of eight with its last point.
constexpr int32_t GRID_GROUPS = (NLSF_COSINE_TABLE_SIZE + 7) / 8;
using PaddedGrid = std::array<int32_t, static_cast<std::size_t>(GRID_GROUPS) * 8>;
constexpr PaddedGrid padded_grid() {
    PaddedGrid g{};
    for (std::size_t i = 0; i < g.size(); ++i) {
        g[i] = nlsf_cosine_table[i < nlsf_cosine_table.size() ? i : nlsf_cosine_table.size() - 1];
    }
    return g;
}
constexpr PaddedGrid PADDED_GRID = padded_grid();

// The polynomial's values at every grid point, eight at a time.
template <int32_t DD>
BRINDLE_TARGET_WIDE void grid_values_wide(PaddedGrid& y, const Polynomial& c, int32_t dd) {
    for (std::size_t g = 0; g < y.size(); g += 8) horner_values8<DD>(y.data() + g, PADDED_GRID.data() + g, c, dd);
}

// Bit k - 1 is set where sign_change(y[k - 1], y[k]), for the grid
// intervals k = 1..128: (a <= 0 && b >= 0) || (a >= 0 && b <= 0) is
// !((a > 0 || b < 0) && (a < 0 || b > 0)).
using ChangeMask = std::array<uint64_t, 2>;
BRINDLE_TARGET_WIDE ChangeMask sign_changes_wide(const PaddedGrid& y) {
    ChangeMask m{};
    const __m256i zero = _mm256_setzero_si256();
    for (uint32_t g = 0; g < static_cast<uint32_t>(GRID_INTERVALS) / 8; ++g) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y.data() + 8 * g));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y.data() + 8 * g + 1));
        const __m256i a_pos_or_b_neg = _mm256_or_si256(_mm256_cmpgt_epi32(a, zero), _mm256_cmpgt_epi32(zero, b));
        const __m256i a_neg_or_b_pos = _mm256_or_si256(_mm256_cmpgt_epi32(zero, a), _mm256_cmpgt_epi32(b, zero));
        const auto no_change = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(a_pos_or_b_neg, a_neg_or_b_pos))));
        m[g / 8] |= static_cast<uint64_t>(~no_change & 0xFFu) << (8 * (g % 8));
    }
    return m;
}

// The first interval k >= from with its bit set, or 0 for none.
int32_t first_change(const ChangeMask& m, int32_t from) {
    if (from > GRID_INTERVALS) return 0;
    const auto b = static_cast<uint32_t>(from - 1);
    uint32_t w = b >> 6;
    uint64_t bits = m[w] & (~uint64_t{0} << (b & 63));
    if (bits == 0 && w == 0) {
        w = 1;
        bits = m[1];
    }
    if (bits == 0) return 0;
    return static_cast<int32_t>(64 * w) + std::countr_zero(bits) + 1;
}
#endif

constexpr bool sign_change(int32_t ylo, int32_t y) { return (ylo <= 0 && y >= 0) || (ylo >= 0 && y <= 0); }
#if BRINDLE_WIDE_PATH
// sign_change as one expression, which the compiler selects without a branch.
constexpr bool sign_change_select(int32_t ylo, int32_t y) {
    return ((static_cast<int32_t>(ylo <= 0) & static_cast<int32_t>(y >= 0)) |
            (static_cast<int32_t>(ylo >= 0) & static_cast<int32_t>(y <= 0))) != 0;
}
#endif

// Truncating division; the one quotient without a 32-bit result wraps.
constexpr int32_t divide_trunc(int32_t a, int32_t b) { return b == -1 ? neg_wrap(a) : a / b; }

// Searches all d roots, alternating between P (even indices) and Q (odd
// indices). Returns false when the grid runs out before the last root.
// Lanes (the wide build only): the values of both polynomials on the whole
// grid are computed first, eight points at a time, and the three bisection
// steps select among the seven midpoints they may visit, evaluated at once;
// the results are those of the point-by-point search.
template <int32_t DD, bool Lanes>
bool search_roots(int32_t* nlsf, const Polynomial& p, const Polynomial& q, int32_t d) {
    const int32_t dd = d / 2;
    const auto& t = nlsf_cosine_table;
#if BRINDLE_WIDE_PATH
    PaddedGrid p_values;
    PaddedGrid q_values;
    ChangeMask p_changes{};
    ChangeMask q_changes{};
    if constexpr (Lanes) {
        grid_values_wide<DD>(p_values, p, dd);
        grid_values_wide<DD>(q_values, q, dd);
        p_changes = sign_changes_wide(p_values);
        q_changes = sign_changes_wide(q_values);
    }
#endif
    // The value of the polynomial searched for root r at grid point k.
    const auto grid_value = [&](int32_t r, int32_t k) {
#if BRINDLE_WIDE_PATH
        if constexpr (Lanes) return ((r & 1) == 0 ? p_values : q_values)[static_cast<uint32_t>(k)];
#endif
        return evaluate<DD>((r & 1) == 0 ? p : q, t[static_cast<uint32_t>(k)], dd);
    };

    const Polynomial* poly = &p;
    int32_t xlo = t[0];
    int32_t ylo = grid_value(0, 0);
    int32_t root = 0;
    if (ylo < 0) {
        // P already negative at 0 Hz: its first root is taken to be there.
        nlsf[0] = 0;
        poly = &q;
        ylo = grid_value(1, 0);
        root = 1;
    }

    int32_t k = 1;
    for (;;) {
        int32_t xhi = t[static_cast<uint32_t>(k)];
        int32_t yhi = grid_value(root, k);
        if (!sign_change(ylo, yhi)) {
#if BRINDLE_WIDE_PATH
            if constexpr (Lanes) {
                // Straight to the next interval whose ends differ in sign.
                k = first_change((root & 1) == 0 ? p_changes : q_changes, k + 1);
                if (k == 0) return false;
                xlo = t[static_cast<uint32_t>(k - 1)];
                ylo = grid_value(root, k - 1);
                continue;
            }
#endif
            xlo = xhi;
            ylo = yhi;
            if (++k > GRID_INTERVALS) return false;
            continue;
        }

        // Interval [t[k-1], t[k]] holds the root: bisect three times, then
        // interpolate linearly inside the remaining eighth. ffrac is the
        // offset below k * 256, in 1/256 of a grid interval.
        int32_t ffrac = -256;
#if BRINDLE_WIDE_PATH
        if constexpr (Lanes) {
            // Points 0..8 of the interval: its ends and the midpoints of the
            // steps, each rounded from its two neighbours one level up as
            // the steps round them.
            std::array<int32_t, 9> xs{};
            std::array<int32_t, 9> ys{};
            xs[0] = xlo;
            xs[8] = xhi;
            for (uint32_t step = 4; step >= 1; step /= 2) {
                for (uint32_t i = step; i < 8; i += 2 * step) xs[i] = round_shift(xs[i - step] + xs[i + step], 1);
            }
            horner_values8<DD>(ys.data() + 1, xs.data() + 1, *poly, dd);
            ys[0] = ylo;
            ys[8] = yhi;
            // Selections by mask, not branches: the decisions follow the
            // signal (the compiler turned plain selects into a branch). Each
            // step's midpoint is chosen among the candidates by the earlier
            // decisions, not loaded from an index they compute.
            const auto pick = [](int32_t mask, int32_t a, int32_t b) { return (a & mask) | (b & ~mask); };
            const int32_t left4 = -static_cast<int32_t>(sign_change_select(ylo, ys[4]));
            yhi = pick(left4, ys[4], yhi);
            ylo = pick(left4, ylo, ys[4]);
            const int32_t mid2 = pick(left4, ys[2], ys[6]);
            const int32_t left2 = -static_cast<int32_t>(sign_change_select(ylo, mid2));
            yhi = pick(left2, mid2, yhi);
            ylo = pick(left2, ylo, mid2);
            const int32_t mid1 = pick(left4, pick(left2, ys[1], ys[3]), pick(left2, ys[5], ys[7]));
            const int32_t left1 = -static_cast<int32_t>(sign_change_select(ylo, mid1));
            yhi = pick(left1, mid1, yhi);
            ylo = pick(left1, ylo, mid1);
            const uint32_t lo = (4u & ~static_cast<uint32_t>(left4)) + (2u & ~static_cast<uint32_t>(left2)) +
                                (1u & ~static_cast<uint32_t>(left1));
            ffrac += 32 * static_cast<int32_t>(lo);
        } else
#endif
            for (int32_t m = 0; m < BISECTION_STEPS; ++m) {
                const int32_t xmid = round_shift(xlo + xhi, 1);
                const int32_t ymid = evaluate<DD>(*poly, xmid, dd);
                if (sign_change(ylo, ymid)) {
                    xhi = xmid;
                    yhi = ymid;
                } else {
                    xlo = xmid;
                    ylo = ymid;
                    ffrac += 128 >> m;
                }
            }
        if (abs32(ylo) < 65536) {
            const int32_t den = sub_wrap(ylo, yhi);
            if (den != 0) ffrac = add_wrap(ffrac, divide_trunc(add_wrap(mul_wrap(ylo, 32), den >> 1), den));
        } else {
            // Large values: scale the denominator down instead of the numerator up.
            const int32_t den = sub_wrap(ylo, yhi) >> 5;
            if (den != 0) ffrac = add_wrap(ffrac, divide_trunc(ylo, den));
        }
        nlsf[root] = min32(add_wrap(k * 256, ffrac), 32767);

        if (++root >= d) return true;

        // The next root is searched from the interval where the last one lay,
        // with the sign the other polynomial has there.
        poly = (root & 1) != 0 ? &q : &p;
        xlo = t[static_cast<uint32_t>(k - 1)];
        ylo = (root & 2) == 0 ? 4096 : -4096;
    }
}

}  // namespace

int32_t nlsf_polynomial_value(const int32_t* c, int32_t x_q12, int32_t dd) {
    if (dd == 8) return horner_value<8>(c, x_q12, dd);
    if (dd == 5) return horner_value<5>(c, x_q12, dd);
    return horner_value<0>(c, x_q12, dd);
}

int32_t nlsf_polynomial_value_reference(const int32_t* c, int32_t x_q12, int32_t dd) {
    const int32_t x_q16 = x_q12 * 16;
    int32_t y = c[dd];
    for (int32_t n = dd - 1; n >= 0; --n) y = mla_ww(c[n], y, x_q16);
    return y;
}

namespace {

template <bool Lanes>
void convert(int32_t* nlsf, int32_t* a_q16, int32_t d) {
    const int32_t dd = d / 2;
    Polynomial p{};
    Polynomial q{};
    build_polynomials(p, q, a_q16, dd);
    for (int32_t retry = 1;; ++retry) {
        const bool found = d == 16   ? search_roots<8, Lanes>(nlsf, p, q, d)
                           : d == 10 ? search_roots<5, Lanes>(nlsf, p, q, d)
                                     : search_roots<0, Lanes>(nlsf, p, q, d);
        if (found) return;
        if (retry > MAX_EXPANSION_RETRIES) break;
        // Pull the poles inwards a little more on every retry.
        bandwidth_expand_32(a_q16, d, 65536 - (10 + retry) * retry);
        build_polynomials(p, q, a_q16, dd);
    }

    // No usable root set: fall back to equally spaced frequencies.
    nlsf[0] = 32768 / (d + 1);
    for (int32_t k = 1; k < d; ++k) nlsf[k] = mul_bb(k + 1, nlsf[0]);
}

}  // namespace

#if BRINDLE_WIDE_PATH
void lpc_to_nlsf_wide(int32_t* nlsf, int32_t* a_q16, int32_t d) { convert<true>(nlsf, a_q16, d); }
#endif

void lpc_to_nlsf(int32_t* nlsf, int32_t* a_q16, int32_t d) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        lpc_to_nlsf_wide(nlsf, a_q16, d);
        return;
    }
#endif
    convert<false>(nlsf, a_q16, d);
}

void lpc_to_nlsf_reference(int32_t* nlsf, int32_t* a_q16, int32_t d) { convert<false>(nlsf, a_q16, d); }

}  // namespace brindle
