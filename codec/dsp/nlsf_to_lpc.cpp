#include "codec/dsp/nlsf_to_lpc.h"

#include <array>

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_inverse_gain.h"
#include "codec/dsp/lpc_order.h"
#include "codec/tables/lsf_cosine_table.h"

namespace brindle {

namespace {

constexpr int32_t MAX_LIMITING_ITERATIONS = 10;
constexpr int32_t MAX_STABILITY_ITERATIONS = 20;

// Polynomial of degree dd <= 8 in z^-1 (symmetric half), coefficients in Q20.
using Polynomial = std::array<int32_t, LPC_MAX_ORDER / 2 + 1>;

// f * x in Q20, rounded: the 64-bit product shifted right by 20 with rounding,
// truncated to 32 bits.
constexpr int32_t mul_round_q20(int32_t f, int32_t x) {
    const int64_t prod = static_cast<int64_t>(f) * x;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((prod + (int64_t{1} << 19)) >> 20)));
}

// Product of the second-order sections (1 - c_k z^-1 + z^-2) for the dd
// values c_k = 2*cos(w_k) in Q20, taken from every second entry of c.
void section_product(Polynomial& out, const int32_t* c, int32_t dd) {
    out[0] = 1 << 20;
    out[1] = neg_wrap(c[0]);
    for (int32_t k = 1; k < dd; ++k) {
        const int32_t f = c[2 * k];
        const auto uk = static_cast<uint32_t>(k);
        out[uk + 1] = sub_wrap(lshift_wrap(out[uk - 1], 1), mul_round_q20(f, out[uk]));
        for (auto n = uk; n > 1; --n) {
            out[n] = sub_wrap(add_wrap(out[n], out[n - 2]), mul_round_q20(f, out[n - 1]));
        }
        out[1] = sub_wrap(out[1], f);
    }
}

}  // namespace

void nlsf_to_lpc(int16_t* a_q12, const int32_t* nlsf, int32_t d) {
    const int32_t dd = d / 2;
    const auto& t = nlsf_cosine_table;

    // 2*cos(w_k) in Q20 by linear interpolation in the cosine grid.
    std::array<int32_t, LPC_MAX_ORDER> c{};
    for (int32_t k = 0; k < d; ++k) {
        // Values outside 0 .. 32767 are outside the domain; limiting them keeps
        // the table lookup in bounds.
        const int32_t f = limit_between(nlsf[k], 0, 32767);
        const int32_t f_int = f >> 8;
        const int32_t f_frac = f - f_int * 256;
        const auto i = static_cast<uint32_t>(f_int);
        c[static_cast<uint32_t>(k)] = t[i] * 256 + (t[i + 1] - t[i]) * f_frac;
    }

    Polynomial p{};
    Polynomial q{};
    section_product(p, &c[0], dd);
    section_product(q, &c[1], dd);

    // Restore the trivial roots (z = -1 for P, z = 1 for Q) and combine.
    std::array<int32_t, LPC_MAX_ORDER> a32{};
    for (int32_t k = 0; k < dd; ++k) {
        const auto uk = static_cast<uint32_t>(k);
        const int32_t ps = add_wrap(p[uk + 1], p[uk]);
        const int32_t qd = sub_wrap(q[uk + 1], q[uk]);
        a32[uk] = neg_wrap(round_shift(add_wrap(qd, ps), 9));
        a32[static_cast<uint32_t>(d - 1 - k)] = round_shift(sub_wrap(qd, ps), 9);
    }

    // Bring coefficients beyond 16 bits into range by bandwidth expansion,
    // the stronger the further out the largest one lies.
    int32_t iteration = 0;
    for (; iteration < MAX_LIMITING_ITERATIONS; ++iteration) {
        int32_t maxabs = 0;
        int32_t idx = 0;
        for (int32_t k = 0; k < d; ++k) {
            const int32_t v = abs32(a32[static_cast<uint32_t>(k)]);
            if (v > maxabs) {
                maxabs = v;
                idx = k;
            }
        }
        if (maxabs <= 32767) break;
        maxabs = min32(maxabs, 98369);
        const int32_t sc_q16 = 65470 - ((maxabs - 32767) * 16367) / ((maxabs * (idx + 1)) >> 2);
        bandwidth_expand_32(a32.data(), d, sc_q16);
    }
    if (iteration == MAX_LIMITING_ITERATIONS) {
        for (int32_t k = 0; k < d; ++k) a32[static_cast<uint32_t>(k)] = sat16(a32[static_cast<uint32_t>(k)]);
    }
    for (int32_t k = 0; k < d; ++k) a_q12[k] = static_cast<int16_t>(a32[static_cast<uint32_t>(k)]);
}

void nlsf_to_lpc_stable(const int32_t* nlsf, int16_t* a_q12, int32_t d) {
    nlsf_to_lpc(a_q12, nlsf, d);
    for (int32_t i = 0; i < MAX_STABILITY_ITERATIONS; ++i) {
        int32_t inv_gain_q30 = 0;
        if (inverse_prediction_gain(&inv_gain_q30, a_q12, d) == 0) return;
        // Iteration 0 uses 65536, which leaves the predictor unchanged.
        bandwidth_expand(a_q12, d, 65536 - (10 + i) * i);
    }
    for (int32_t k = 0; k < d; ++k) a_q12[k] = 0;
}

}  // namespace brindle
