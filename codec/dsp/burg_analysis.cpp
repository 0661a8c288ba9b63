#include "codec/dsp/burg_analysis.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

namespace {

constexpr int32_t WHITE_NOISE_Q32 = 107374;  // 2.5e-5: conditioning added to the energy
constexpr int32_t MAX_RSHIFTS = 7;
constexpr int32_t MIN_RSHIFTS = -16;
constexpr int32_t HEAD_ROOM_BITS = 2;

// Lag-`lag` correlation of one block, in the common scale 2^-rshifts.
int32_t scaled_correlation(const int16_t* b, int32_t lag, int32_t length, int32_t rshifts) {
    if (rshifts > 0) {
        return static_cast<int32_t>(static_cast<uint32_t>(
            static_cast<uint64_t>(inner_product16_64(b, b + lag, length - lag) >> rshifts)));
    }
    return lshift_wrap(inner_product16(b, b + lag, length - lag), -rshifts);
}

}  // namespace

BurgResult burg_analysis(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                         int32_t block_count, int32_t order) {
    expects(order >= 1 && order <= BURG_MAX_ORDER, "burg_analysis: order 1..16");
    expects(block_count >= 1 && block_count <= 4 && block_length > order, "burg_analysis: 1..4 blocks longer than the order");
    const int32_t L = block_length;
    int32_t c_first[BURG_MAX_ORDER] = {};
    int32_t c_last[BURG_MAX_ORDER] = {};
    int32_t af_q25[BURG_MAX_ORDER] = {};      // forward predictor, Q25
    int32_t caf[BURG_MAX_ORDER + 1] = {};     // correlations times the forward predictor
    int32_t cab[BURG_MAX_ORDER + 1] = {};     // correlations times the backward predictor

    // Energy and the common scale of all correlations: C0 gets 3 leading
    // zeros where the shift limits allow.
    const EnergyShift energy = sum_of_squares_shift(x, block_count * L, x_position);
    int32_t c0 = energy.energy;
    int32_t rshifts = 0;
    if (energy.shift > MAX_RSHIFTS) {
        c0 = lshift_wrap(c0, energy.shift - MAX_RSHIFTS);
        rshifts = MAX_RSHIFTS;
    } else {
        int32_t extra = 1 + HEAD_ROOM_BITS - clz32(c0);
        if (extra > 0) {
            extra = min32(extra, MAX_RSHIFTS - energy.shift);
            c0 >>= extra;
        } else {
            extra = max32(extra, MIN_RSHIFTS - energy.shift);
            c0 = lshift_wrap(c0, -extra);
        }
        rshifts = energy.shift + extra;
    }

    for (int32_t blk = 0; blk < block_count; ++blk) {
        const int16_t* b = x + blk * L;
        for (int32_t k = 0; k < order; ++k) {
            c_first[k] = add_wrap(c_first[k], scaled_correlation(b, k + 1, L, rshifts));
        }
    }
    for (int32_t k = 0; k < order; ++k) c_last[k] = c_first[k];

    caf[0] = add_wrap(add_wrap(c0, mul_hi32(WHITE_NOISE_Q32, c0)), 1);
    cab[0] = caf[0];

    for (int32_t n = 0; n < order; ++n) {
        // Extend the correlation rows by the samples that enter at this order
        // and accumulate the correlations with the current predictors.
        for (int32_t blk = 0; blk < block_count; ++blk) {
            const int16_t* b = x + blk * L;
            const int32_t head = b[n];
            const int32_t tail = b[L - n - 1];
            if (rshifts > -2) {
                const int32_t x1 = neg_wrap(lshift_wrap(head, 16 - rshifts));
                const int32_t x2 = neg_wrap(lshift_wrap(tail, 16 - rshifts));
                int32_t t1 = lshift_wrap(head, 9);
                int32_t t2 = lshift_wrap(tail, 9);
                for (int32_t k = 0; k < n; ++k) {
                    c_first[k] = mla_wb(c_first[k], x1, b[n - k - 1]);
                    c_last[k] = mla_wb(c_last[k], x2, b[L - n + k]);
                    t1 = mla_wb(t1, af_q25[k], b[n - k - 1]);
                    t2 = mla_wb(t2, af_q25[k], b[L - n + k]);
                }
                t1 = lshift_wrap(neg_wrap(t1), 7 - rshifts);
                t2 = lshift_wrap(neg_wrap(t2), 7 - rshifts);
                for (int32_t k = 0; k <= n; ++k) {
                    caf[k] = mla_wb(caf[k], t1, b[n - k]);
                    cab[k] = mla_wb(cab[k], t2, b[L - n + k - 1]);
                }
            } else {
                const int32_t x1 = neg_wrap(lshift_wrap(head, -rshifts));
                const int32_t x2 = neg_wrap(lshift_wrap(tail, -rshifts));
                int32_t t1 = lshift_wrap(head, 17);
                int32_t t2 = lshift_wrap(tail, 17);
                for (int32_t k = 0; k < n; ++k) {
                    c_first[k] = add_wrap(c_first[k], mul_wrap(x1, b[n - k - 1]));
                    c_last[k] = add_wrap(c_last[k], mul_wrap(x2, b[L - n + k]));
                    const int32_t a_q17 = round_shift(af_q25[k], 8);
                    t1 = add_wrap(t1, mul_wrap(b[n - k - 1], a_q17));
                    t2 = add_wrap(t2, mul_wrap(b[L - n + k], a_q17));
                }
                t1 = neg_wrap(t1);
                t2 = neg_wrap(t2);
                for (int32_t k = 0; k <= n; ++k) {
                    caf[k] = mla_ww(caf[k], t1, lshift_wrap(b[n - k], -rshifts - 1));
                    cab[k] = mla_ww(cab[k], t2, lshift_wrap(b[L - n + k - 1], -rshifts - 1));
                }
            }
        }

        // Numerator and energy of the next reflection coefficient.
        int32_t t1 = c_first[n];
        int32_t t2 = c_last[n];
        int32_t num = 0;
        int32_t nrg = add_wrap(cab[0], caf[0]);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = af_q25[k];
            // Normalise a to at most 7 extra bits; only a = -2^31 has no
            // headroom and is halved instead.
            const int32_t lz = min32(clz32(abs32(a)) - 1, 7);
            const int32_t a1 = normalize_by_headroom(a, lz);
            const int32_t sh = 7 - lz;
            t1 = add_wrap(t1, lshift_wrap(mul_hi32(c_last[n - k - 1], a1), sh));
            t2 = add_wrap(t2, lshift_wrap(mul_hi32(c_first[n - k - 1], a1), sh));
            num = add_wrap(num, lshift_wrap(mul_hi32(cab[n - k], a1), sh));
            nrg = add_wrap(nrg, lshift_wrap(mul_hi32(add_wrap(cab[k + 1], caf[k + 1]), a1), sh));
        }
        caf[n + 1] = t1;
        cab[n + 1] = t2;
        num = mul_wrap(-2, add_wrap(num, t2));

        // Negative energy or a reflection coefficient of magnitude >= 1.
        const int64_t num_magnitude = num < 0 ? -static_cast<int64_t>(num) : num;
        if (num_magnitude >= nrg) {
            for (int32_t k = n; k < order; ++k) af_q25[k] = 0;
            break;
        }
        const int32_t rc_q31 = divide_q(num, nrg, 31);

        for (int32_t k = 0; k < (n + 1) / 2; ++k) {
            const int32_t u = af_q25[k];
            const int32_t v = af_q25[n - k - 1];
            af_q25[k] = add_wrap(u, lshift_wrap(mul_hi32(v, rc_q31), 1));
            af_q25[n - k - 1] = add_wrap(v, lshift_wrap(mul_hi32(u, rc_q31), 1));
        }
        af_q25[n] = rc_q31 >> 6;

        for (int32_t k = 0; k <= n + 1; ++k) {
            const int32_t u = caf[k];
            const int32_t v = cab[n - k + 1];
            caf[k] = add_wrap(u, lshift_wrap(mul_hi32(v, rc_q31), 1));
            cab[n - k + 1] = add_wrap(v, lshift_wrap(mul_hi32(u, rc_q31), 1));
        }
    }

    // Residual energy: forward error energy minus the conditioning noise
    // that the predictor's gain (1 + sum a^2) would pass.
    int32_t nrg = caf[0];
    int32_t gain_q16 = 65536;
    for (int32_t k = 0; k < order; ++k) {
        const int32_t a = round_shift(af_q25[k], 9);
        nrg = mla_ww(nrg, caf[k + 1], a);
        gain_q16 = mla_ww(gain_q16, a, a);
        a_q16[k] = neg_wrap(a);
    }
    const int32_t residual = mla_ww(nrg, mul_hi32(WHITE_NOISE_Q32, c0), neg_wrap(gain_q16));
    return {residual, -rshifts};
}

}  // namespace brindle
