#include "codec/encoder/ltp_analysis.h"

#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"

namespace brindle {
namespace {

constexpr int32_t N = LTP_TAPS;

constexpr std::size_t at(int32_t i, int32_t j) { return ix(i * N + j); }

// Arithmetic right shift that stays defined for counts of 32 and more (the
// result is then the sign, 0 or -1, as an infinitely wide shift would give).
constexpr int32_t shr(int32_t x, int32_t n) { return x >> (n > 31 ? 31 : n); }

constexpr int32_t square(int16_t v) { return int32_t{v} * v; }

// Constants of the least-squares fit and the tap smoothing.
constexpr int32_t REGULARISATION_Q16 = 218;  // 0.01 / 3
constexpr int32_t ENERGY_FLOOR_Q16 = 655;    // 0.01 per sample
constexpr int32_t PIVOT_FACTOR_Q31 = 21475;  // 1e-5
constexpr int32_t PIVOT_FLOOR = 512;
constexpr int32_t SMOOTHING_Q26 = 6710887;  // 0.1
constexpr int32_t SMOOTHING_BIAS = 6553;    // 0.1 in Q26 >> 10
constexpr int32_t TAP_FLOOR_Q14 = 1638;     // 0.1
constexpr int32_t TAP_MIN_Q14 = -16000;
constexpr int32_t TAP_MAX_Q14 = 28000;
constexpr int32_t MEAN_PRIOR_Q18 = 262;  // 0.001
constexpr int32_t LDL_ATTEMPTS = 5;

}  // namespace

void correlation_matrix(const int16_t* x, int32_t x_position, int32_t L, LtpMatrix& xx, int32_t& rshifts) {
    const EnergyShift es = sum_of_squares_shift(x, L + 4, x_position);
    int32_t s = es.shift;
    const int32_t head = max32(2 - clz32(es.energy), 0);
    int32_t e = es.energy >> head;
    s += head;
    // Energy of column 0: drop the four oldest samples.
    for (int32_t i = 0; i < 4; ++i) e = sub_wrap(e, shr(square(x[i]), s));
    if (s < rshifts) {
        e = shr(e, rshifts - s);
        s = rshifts;
    }

    const int16_t* c0 = x + 4;
    xx[at(0, 0)] = e;
    for (int32_t j = 1; j < N; ++j) {
        e = add_wrap(sub_wrap(e, shr(square(c0[L - j]), s)), shr(square(c0[-j]), s));
        xx[at(j, j)] = e;
    }
    for (int32_t lag = 1; lag < N; ++lag) {
        const int16_t* c = x + 4 - lag;
        if (s > 0) {
            e = 0;
            for (int32_t i = 0; i < L; ++i) e = add_wrap(e, shr(int32_t{c0[i]} * c[i], s));
        } else {
            e = inner_product16(c0, c, L);
        }
        xx[at(lag, 0)] = e;
        xx[at(0, lag)] = e;
        // Slide both columns one sample back: one product leaves, one enters.
        for (int32_t j = 1; j < N - lag; ++j) {
            e = add_wrap(sub_wrap(e, shr(int32_t{c0[L - j]} * c[L - j], s)), shr(int32_t{c0[-j]} * c[-j], s));
            xx[at(lag + j, j)] = e;
            xx[at(j, lag + j)] = e;
        }
    }
    rshifts = s;
}

void correlation_vector(const int16_t* x, const int16_t* t, int32_t L, LtpVector& xt, int32_t rshifts) {
    const int16_t* c0 = x + 4;
    for (int32_t lag = 0; lag < N; ++lag) {
        const int16_t* c = c0 - lag;
        int32_t e = 0;
        if (rshifts > 0) {
            for (int32_t i = 0; i < L; ++i) e = add_wrap(e, shr(int32_t{c[i]} * t[i], rshifts));
        } else {
            e = inner_product16(c, t, L);
        }
        xt[ix(lag)] = e;
    }
}

void ldl_solve(LtpMatrix& a, const LtpVector& b, LtpVector& x_q16) {
    LtpMatrix l{};
    LtpVector d{};
    LtpVector q36{};
    LtpVector q48{};
    const int32_t dmin = max32(mul_hi32(add_sat32(a[at(0, 0)], a[at(N - 1, N - 1)]), PIVOT_FACTOR_Q31), PIVOT_FLOOR);

    for (int32_t attempt = 0; attempt < LDL_ATTEMPTS; ++attempt) {
        l = {};
        d = {};
        q36 = {};
        q48 = {};
        bool complete = true;
        for (int32_t j = 0; j < N; ++j) {
            LtpVector v{};
            int32_t t = a[at(j, j)];
            for (int32_t i = 0; i < j; ++i) {
                v[ix(i)] = mul_ww(d[ix(i)], l[at(j, i)]);
                t = sub_wrap(t, mul_ww(v[ix(i)], l[at(j, i)]));
            }
            if (t < dmin) {
                // Load the diagonal so that this pivot reaches (attempt + 1) * dmin.
                const int32_t load = sub_wrap(mul_bb(attempt + 1, dmin), t);
                for (int32_t i = 0; i < N; ++i) a[at(i, i)] = add_wrap(a[at(i, i)], load);
                complete = false;
                break;
            }
            d[ix(j)] = t;
            q36[ix(j)] = reciprocal_q(t, 36);
            const int32_t q40 = lshift_wrap(q36[ix(j)], 4);
            const int32_t err = sub_wrap(1 << 24, mul_ww(t, q40));
            q48[ix(j)] = mul_ww(err, q40);
            l[at(j, j)] = 65536;
            for (int32_t i = j + 1; i < N; ++i) {
                int32_t u = a[at(j, i)];
                for (int32_t k = 0; k < j; ++k) u = sub_wrap(u, mul_ww(v[ix(k)], l[at(i, k)]));
                l[at(i, j)] = add_wrap(mul_hi32(u, q48[ix(j)]), mul_ww(u, q36[ix(j)]) >> 4);
            }
        }
        if (complete) break;
    }

    LtpVector y{};
    for (int32_t i = 0; i < N; ++i) {
        int32_t v = b[ix(i)];
        for (int32_t j = 0; j < i; ++j) v = sub_wrap(v, mul_ww(l[at(i, j)], y[ix(j)]));
        y[ix(i)] = v;
    }
    for (int32_t i = 0; i < N; ++i) {
        y[ix(i)] = add_wrap(mul_hi32(y[ix(i)], q48[ix(i)]), mul_ww(y[ix(i)], q36[ix(i)]) >> 4);
    }
    for (int32_t i = N - 1; i >= 0; --i) {
        int32_t v = y[ix(i)];
        for (int32_t j = i + 1; j < N; ++j) v = sub_wrap(v, mul_ww(l[at(j, i)], x_q16[ix(j)]));
        x_q16[ix(i)] = v;
    }
}

int32_t tap_residual_energy(const LtpSubframeTaps& c_q14, const LtpMatrix& w, const LtpVector& xt, int32_t energy) {
    // Scale the taps up by qx bits where the products leave room.
    int32_t lsh = 16 - 14;
    int32_t cmax = 0;
    for (int16_t c : c_q14) cmax = max32(cmax, abs32(c));
    int32_t qx = min32(2, clz32(cmax) - 17);
    const int32_t wmax = max32(w[at(0, 0)], w[at(N - 1, N - 1)]);
    qx = min32(qx, clz32(mul_wrap(5, mul_wb(wmax, cmax) >> 4)) - 5);
    qx = max32(qx, 0);

    LtpVector cn{};
    for (int32_t i = 0; i < N; ++i) cn[ix(i)] = low_half(lshift_wrap(c_q14[ix(i)], qx));
    lsh -= qx;

    int32_t nrg = energy >> (1 + lsh);
    for (int32_t i = 0; i < N; ++i) nrg = sub_wrap(nrg, mul_wb(xt[ix(i)], cn[ix(i)]));

    int32_t q = 0;
    for (int32_t i = 0; i < N; ++i) {
        int32_t u = 0;
        for (int32_t j = i + 1; j < N; ++j) u = add_wrap(u, mul_wb(w[at(i, j)], cn[ix(j)]));
        u = add_wrap(u, mul_wb(w[at(i, i)] >> 1, cn[ix(i)]));
        q = add_wrap(q, mul_wb(u, cn[ix(i)]));
    }
    nrg = add_wrap(nrg, lshift_wrap(q, lsh));

    if (nrg < 1) return 1;
    if (nrg > (INT32_MAX >> (lsh + 2))) return 1073741823;
    return nrg << (lsh + 1);
}

namespace {

// Energy of the target with two bits of head room, and its scale.
EnergyShift target_energy_with_headroom(const int16_t* t, int32_t L, int32_t t_position) {
    EnergyShift es = sum_of_squares_shift(t, L, t_position);
    if (clz32(es.energy) < 2) {
        const int32_t n = 2 - clz32(es.energy);
        es.energy = round_shift(es.energy, n);
        es.shift += n;
    }
    return es;
}

// Regularisation of the normal equations and of the target energy; returns
// the regularised target energy.
int32_t regularise(LtpMatrix& wk, int32_t r) {
    const int32_t regu =
        add_wrap(add_wrap(add_wrap(1, mul_wb(r, REGULARISATION_Q16)), mul_wb(wk[at(0, 0)], REGULARISATION_Q16)),
                 mul_wb(wk[at(N - 1, N - 1)], REGULARISATION_Q16));
    for (int32_t i = 0; i < N; ++i) wk[at(i, i)] = add_wrap(wk[at(i, i)], regu);
    return add_wrap(r, regu);
}

// Error weighting of the codebook search: the subframe's gain weight over its
// residual energy (with a floor per sample), as a Q26 factor on the
// correlation matrix. The factor is about 2^26 / nrg in the correlation
// scale, so for a loud pitch residual (nrg above about 2^26) it is below one
// unit: rounded to an integer first, it would vanish and leave the search and
// the tap smoothing without any distortion measure. The factor is therefore
// kept as the fraction num / (denom * 2^shift) and applied to the matrix in
// 64 bits; where it is at least one unit the integer form is used.
void weight_for_search(LtpMatrix& wk, int32_t nrg, int32_t weight_q15, int32_t L, int32_t rs) {
    const int32_t extra = min32(rs, 2);
    int32_t denom =
        add_wrap(lshift_sat32(mul_wb(nrg, weight_q15), 1 + extra), shr(mul_wb(L, ENERGY_FLOOR_Q16), rs - extra));
    denom = max32(denom, 1);
    const int64_t num = int64_t{weight_q15} * 65536;
    const int32_t scale_shift = rs - extra + 5;
    int32_t scale = shr(static_cast<int32_t>(num / denom), scale_shift);

    // Keep the rescaled matrix inside 32 bits.
    int32_t wmax = 0;
    for (int32_t v : wk) wmax = max32(wmax, v);
    const int32_t n = clz32(wmax) + 4;
    if (n < 31) scale = min32(scale, 1 << n);

    if (scale > 0) {
        for (int32_t& v : wk) {
            v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((int64_t{v} * scale) >> 8)));
        }
    } else {
        // |v| < 2^31 and num <= 2^31, so the product fits in 64 bits; the
        // true factor is below one unit, so the result stays below |v|.
        for (int32_t& v : wk) {
            const int64_t scaled = (int64_t{v} * num) / denom;
            v = static_cast<int32_t>(scaled >> (scale_shift + 8 > 62 ? 62 : scale_shift + 8));
        }
    }
}

// What the per-subframe fit leaves for the frame-level steps.
struct SubframeFits {
    SubframeValues target_energy{};    // regularised, in the subframe's correlation scale
    SubframeValues residual_energy{};  // left by the taps
    SubframeValues centre_weight{};    // centre entry of the weighted matrix
};

// Coding gain over the frame, in the scale of the least scaled subframe:
// about 10 log10 of target over residual energy, dB in Q7.
int32_t frame_coding_gain_q7(const SubframeFits& fits, const SubframeValues& weight_q15,
                             const SubframeValues& corr_rshifts, int32_t max_rshifts) {
    int32_t target = 0;
    int32_t residual = 0;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int32_t sh = 1 + max_rshifts - corr_rshifts[sk];
        target = add_wrap(target, shr(add_wrap(mul_wb(fits.target_energy[sk], weight_q15[sk]), 1), sh));
        residual = add_wrap(residual, shr(add_wrap(mul_wb(fits.residual_energy[sk], weight_q15[sk]), 1), sh));
    }
    residual = max32(residual, 1);
    const int32_t ratio_q16 = divide_q(target, residual, 16);
    return 3 * low_half(lin_to_log2_q7(ratio_q16) - 2048);
}

// Pulls the tap sums of the subframes towards their weighted mean.
void smooth_tap_sums(LtpFrameTaps& taps_q14, const SubframeValues& centre, const SubframeValues& corr_rshifts,
                     int32_t max_rshifts) {
    SubframeValues sums{};
    int32_t dmax = 0;
    int32_t wbits = 0;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        int32_t sum = 0;
        for (int16_t tap : taps_q14[sk]) sum += tap;
        sums[sk] = sum;
        dmax = max32(dmax, abs32(sum));
        wbits = max32(wbits, 32 - clz32(centre[sk]) + corr_rshifts[sk] - max_rshifts);
    }
    const int32_t extra = max32(0, wbits - clz32(dmax) - max_rshifts - 11);
    const int32_t m = max_rshifts + extra;

    int32_t den = add_wrap(shr(MEAN_PRIOR_Q18, m), 1);
    int32_t num = 0;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int32_t v = shr(centre[sk], m - corr_rshifts[sk]);
        den = add_wrap(den, v);
        num = add_wrap(num, lshift_wrap(mul_ww(v, sums[sk]), 2));
    }
    const int32_t mean_q12 = divide_q(num, den, 12);

    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int32_t rs = corr_rshifts[sk];
        const int32_t wk = rs < 2 ? shr(centre[sk], 2 - rs) : lshift_sat32(centre[sk], rs - 2);
        // The centre weights are non-negative, so the divisor stays positive
        // unless the saturated weight wraps it; a zero divisor cannot occur.
        const int32_t divisor = add_wrap(SMOOTHING_BIAS, wk);
        const int32_t pull = divisor != 0 ? SMOOTHING_Q26 / divisor : 0;
        const int32_t g = mul_wrap(pull, lshift_sat32(sub_sat32(mean_q12, sums[sk] >> 2), 4));

        LtpVector delta{};
        int32_t delta_sum = 0;
        for (int32_t i = 0; i < N; ++i) {
            delta[ix(i)] = max32(taps_q14[sk][ix(i)], TAP_FLOOR_Q14);
            delta_sum += delta[ix(i)];
        }
        const int32_t t = g / delta_sum;
        for (int32_t i = 0; i < N; ++i) {
            const int32_t moved = add_wrap(taps_q14[sk][ix(i)], mul_wb(lshift_sat32(t, 4), delta[ix(i)]));
            taps_q14[sk][ix(i)] = static_cast<int16_t>(limit_between(moved, TAP_MIN_Q14, TAP_MAX_Q14));
        }
    }
}

}  // namespace

void estimate_ltp(LtpFrameTaps& taps_q14, LtpFrameMatrices& w, int32_t& coding_gain_q7, const int16_t* pitch_residual,
                  const SubframeValues& lags, const SubframeValues& weight_q15, int32_t subframe_length,
                  int32_t frame_length, SubframeValues& corr_rshifts) {
    const int32_t L = subframe_length;
    SubframeFits fits;
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        LtpMatrix& wk = w[sk];
        const int32_t t_position = frame_length + k * L;
        const int32_t x_position = t_position - (lags[sk] + 2);
        const int16_t* t = pitch_residual + t_position;
        const int16_t* x = pitch_residual + x_position;

        // Correlations in a common scale, at least the target energy's.
        const EnergyShift target = target_energy_with_headroom(t, L, t_position);
        int32_t r = target.energy;
        corr_rshifts[sk] = target.shift;
        LtpVector rx{};
        correlation_matrix(x, x_position, L, wk, corr_rshifts[sk]);
        correlation_vector(x, t, L, rx, corr_rshifts[sk]);
        if (corr_rshifts[sk] > target.shift) r = shr(r, corr_rshifts[sk] - target.shift);
        r = regularise(wk, r);
        fits.target_energy[sk] = r;

        // Least-squares taps and the energy they leave.
        LtpVector b_q16{};
        ldl_solve(wk, rx, b_q16);
        for (int32_t i = 0; i < N; ++i) taps_q14[sk][ix(i)] = sat16(round_shift(b_q16[ix(i)], 2));
        fits.residual_energy[sk] = tap_residual_energy(taps_q14[sk], wk, rx, r);

        weight_for_search(wk, fits.residual_energy[sk], weight_q15[sk], L, corr_rshifts[sk]);
        fits.centre_weight[sk] = wk[at(2, 2)];
    }

    int32_t max_rshifts = 0;
    for (int32_t rs : corr_rshifts) max_rshifts = max32(max_rshifts, rs);
    coding_gain_q7 = frame_coding_gain_q7(fits, weight_q15, corr_rshifts, max_rshifts);
    smooth_tap_sums(taps_q14, fits.centre_weight, corr_rshifts, max_rshifts);
}

}  // namespace brindle
