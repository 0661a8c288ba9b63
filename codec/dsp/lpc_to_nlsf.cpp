#include "codec/dsp/lpc_to_nlsf.h"

#include <array>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_order.h"
#include "codec/tables/lsf_cosine_table.h"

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

constexpr bool sign_change(int32_t ylo, int32_t y) { return (ylo <= 0 && y >= 0) || (ylo >= 0 && y <= 0); }

// Truncating division; the one quotient without a 32-bit result wraps.
constexpr int32_t divide_trunc(int32_t a, int32_t b) { return b == -1 ? neg_wrap(a) : a / b; }

// Searches all d roots, alternating between P (even indices) and Q (odd
// indices). Returns false when the grid runs out before the last root.
template <int32_t DD>
bool search_roots(int32_t* nlsf, const Polynomial& p, const Polynomial& q, int32_t d) {
    const int32_t dd = d / 2;
    const auto& t = nlsf_cosine_table;

    const Polynomial* poly = &p;
    int32_t xlo = t[0];
    int32_t ylo = evaluate<DD>(p, xlo, dd);
    int32_t root = 0;
    if (ylo < 0) {
        // P already negative at 0 Hz: its first root is taken to be there.
        nlsf[0] = 0;
        poly = &q;
        ylo = evaluate<DD>(q, xlo, dd);
        root = 1;
    }

    int32_t k = 1;
    for (;;) {
        int32_t xhi = t[static_cast<uint32_t>(k)];
        int32_t yhi = evaluate<DD>(*poly, xhi, dd);
        if (!sign_change(ylo, yhi)) {
            xlo = xhi;
            ylo = yhi;
            if (++k > GRID_INTERVALS) return false;
            continue;
        }

        // Interval [t[k-1], t[k]] holds the root: bisect three times, then
        // interpolate linearly inside the remaining eighth. ffrac is the
        // offset below k * 256, in 1/256 of a grid interval.
        int32_t ffrac = -256;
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

void lpc_to_nlsf(int32_t* nlsf, int32_t* a_q16, int32_t d) {
    const int32_t dd = d / 2;
    Polynomial p{};
    Polynomial q{};
    build_polynomials(p, q, a_q16, dd);
    for (int32_t retry = 1;; ++retry) {
        const bool found = d == 16   ? search_roots<8>(nlsf, p, q, d)
                           : d == 10 ? search_roots<5>(nlsf, p, q, d)
                                     : search_roots<0>(nlsf, p, q, d);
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

}  // namespace brindle
