#include "codec/dsp/burg_analysis.h"

#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/split_multiply.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

namespace {

constexpr int32_t WHITE_NOISE_Q32 = 107374;  // 2.5e-5: conditioning added to the energy
constexpr int32_t MAX_RSHIFTS = 7;
constexpr int32_t MIN_RSHIFTS = -16;
constexpr int32_t HEAD_ROOM_BITS = 2;

// Lag-`lag` correlation of one block, the sum of b[i] * b[i + lag] over
// `terms` products, in the common scale 2^-rshifts.
int32_t scaled_correlation(const int16_t* b, int32_t lag, int32_t terms, int32_t rshifts) {
    if (rshifts > 0) {
        return static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint64_t>(inner_product16_64(b, b + lag, terms) >> rshifts)));
    }
    return lshift_wrap(inner_product16(b, b + lag, terms), -rshifts);
}

// The scaled zero-lag energy C0 and the common scale of all correlations:
// C0 gets 3 leading zeros where the shift limits allow.
struct CorrelationScale {
    int32_t c0;
    int32_t rshifts;
};
CorrelationScale correlation_scale(const EnergyShift& energy) {
    if (energy.shift > MAX_RSHIFTS) return {lshift_wrap(energy.energy, energy.shift - MAX_RSHIFTS), MAX_RSHIFTS};
    int32_t c0 = energy.energy;
    int32_t extra = 1 + HEAD_ROOM_BITS - clz32(c0);
    if (extra > 0) {
        extra = min32(extra, MAX_RSHIFTS - energy.shift);
        c0 >>= extra;
    } else {
        extra = max32(extra, MIN_RSHIFTS - energy.shift);
        c0 = lshift_wrap(c0, -extra);
    }
    return {c0, energy.shift + extra};
}

// The recursion's memories: correlation rows at the first and last samples
// of the blocks, the forward predictor, and the correlations times the
// forward and backward predictors.
struct BurgRecursion {
    int32_t c_first[BURG_MAX_ORDER] = {};
    int32_t c_last[BURG_MAX_ORDER] = {};
    int32_t af_q25[BURG_MAX_ORDER] = {};  // forward predictor, Q25
    int32_t caf[BURG_MAX_ORDER + 1] = {};
    int32_t cab[BURG_MAX_ORDER + 1] = {};
};

// Extends the correlation rows of one block by the samples that enter at
// order n and accumulates the correlations with the current predictors, in
// 16-bit products (rshifts > -2) or in full 32-bit products otherwise.
void extend_block_correlations(BurgRecursion& st, const int16_t* b, int32_t L, int32_t n, int32_t rshifts) {
    const int32_t head = b[n];
    const int32_t tail = b[L - n - 1];
    if (rshifts > -2) {
        const int32_t x1 = neg_wrap(lshift_wrap(head, 16 - rshifts));
        const int32_t x2 = neg_wrap(lshift_wrap(tail, 16 - rshifts));
        int32_t t1 = lshift_wrap(head, 9);
        int32_t t2 = lshift_wrap(tail, 9);
        for (int32_t k = 0; k < n; ++k) {
            st.c_first[k] = mla_wb(st.c_first[k], x1, b[n - k - 1]);
            st.c_last[k] = mla_wb(st.c_last[k], x2, b[L - n + k]);
            t1 = mla_wb(t1, st.af_q25[k], b[n - k - 1]);
            t2 = mla_wb(t2, st.af_q25[k], b[L - n + k]);
        }
        t1 = lshift_wrap(neg_wrap(t1), 7 - rshifts);
        t2 = lshift_wrap(neg_wrap(t2), 7 - rshifts);
        for (int32_t k = 0; k <= n; ++k) {
            st.caf[k] = mla_wb(st.caf[k], t1, b[n - k]);
            st.cab[k] = mla_wb(st.cab[k], t2, b[L - n + k - 1]);
        }
        return;
    }
    const int32_t x1 = neg_wrap(lshift_wrap(head, -rshifts));
    const int32_t x2 = neg_wrap(lshift_wrap(tail, -rshifts));
    int32_t t1 = lshift_wrap(head, 17);
    int32_t t2 = lshift_wrap(tail, 17);
    for (int32_t k = 0; k < n; ++k) {
        st.c_first[k] = add_wrap(st.c_first[k], mul_wrap(x1, b[n - k - 1]));
        st.c_last[k] = add_wrap(st.c_last[k], mul_wrap(x2, b[L - n + k]));
        const int32_t a_q17 = round_shift(st.af_q25[k], 8);
        t1 = add_wrap(t1, mul_wrap(b[n - k - 1], a_q17));
        t2 = add_wrap(t2, mul_wrap(b[L - n + k], a_q17));
    }
    t1 = neg_wrap(t1);
    t2 = neg_wrap(t2);
    for (int32_t k = 0; k <= n; ++k) {
        st.caf[k] = mla_ww(st.caf[k], t1, lshift_wrap(b[n - k], -rshifts - 1));
        st.cab[k] = mla_ww(st.cab[k], t2, lshift_wrap(b[L - n + k - 1], -rshifts - 1));
    }
}

// Longest block the lane form takes; longer ones run the scalar form.
constexpr int32_t SPLIT_MAX_BLOCK = 256;
constexpr int32_t LANES = BURG_MAX_ORDER;

// One block in the order the lane form reads it: the samples forward and
// reversed, each followed by LANES zeros, so that every operand row of the
// recursion (b[n-1-k], b[L-n+k] for k < n; b[n-k], b[L-n-1+k] for k <= n)
// is one window of LANES entries with zeros past its last term.
struct LaneBlock {
    std::array<int16_t, SPLIT_MAX_BLOCK + LANES> forward;
    std::array<int16_t, SPLIT_MAX_BLOCK + LANES> reversed;
};
void fill_lane_block(LaneBlock& lb, const int16_t* b, int32_t L) {
    for (int32_t i = 0; i < L; ++i) {
        lb.forward[ix(i)] = b[i];
        lb.reversed[ix(i)] = b[L - 1 - i];
    }
    std::fill_n(lb.forward.begin() + L, LANES, int16_t{0});
    std::fill_n(lb.reversed.begin() + L, LANES, int16_t{0});
}

// extend_block_correlations for rshifts > -2 over 8 lanes (n < 8: both rows
// fit) or all LANES at once: the zero operands past each row's end add
// nothing (mul_wb(x, 0) = 0), and the predictor enters as 16-bit halves
// (af_high, af_low).
void extend_block_correlations_lanes(BurgRecursion& st, const LaneBlock& lb, const int16_t* af_high,
                                     const int16_t* af_low, int32_t L, int32_t n, int32_t rshifts) {
    const int32_t head = lb.forward[ix(n)];
    const int32_t tail = lb.forward[ix(L - n - 1)];
    const int16_t* first_row = lb.reversed.data() + (L - n);       // b[n-1-k]
    const int16_t* last_row = lb.forward.data() + (L - n);         // b[L-n+k]
    const int16_t* first_row1 = lb.reversed.data() + (L - 1 - n);  // b[n-k]
    const int16_t* last_row1 = lb.forward.data() + (L - n - 1);    // b[L-n-1+k]
    const int32_t w = n < 8 ? 8 : LANES;
    add_mul_wb_scalar(st.c_first, neg_wrap(lshift_wrap(head, 16 - rshifts)), first_row, w);
    add_mul_wb_scalar(st.c_last, neg_wrap(lshift_wrap(tail, 16 - rshifts)), last_row, w);
    int32_t t1 = add_wrap(lshift_wrap(head, 9), dot_wb_split(af_high, af_low, first_row, w));
    int32_t t2 = add_wrap(lshift_wrap(tail, 9), dot_wb_split(af_high, af_low, last_row, w));
    t1 = lshift_wrap(neg_wrap(t1), 7 - rshifts);
    t2 = lshift_wrap(neg_wrap(t2), 7 - rshifts);
    add_mul_wb_scalar(st.caf, t1, first_row1, w);
    add_mul_wb_scalar(st.cab, t2, last_row1, w);
}

// extend_block_correlations for rshifts <= -2 (quiet blocks, full 32-bit
// products) over the same rows and lanes, with the predictor as a_q17 (zero
// past the order). The accumulation into caf and cab, t * (b << s) / 2^16
// with s = -rshifts - 1 in 1..15, is split at t's low 16 bits l (t = h * 2^16
// + l): (h * b) << s plus (l * b) >> (16 - s), both 32-bit products and the
// same floor modulo 2^32.
void extend_block_correlations_quiet_lanes(BurgRecursion& st, const LaneBlock& lb, const int32_t* a_q17, int32_t L,
                                           int32_t n, int32_t rshifts) {
    const int32_t head = lb.forward[ix(n)];
    const int32_t tail = lb.forward[ix(L - n - 1)];
    const int16_t* first_row = lb.reversed.data() + (L - n);       // b[n-1-k]
    const int16_t* last_row = lb.forward.data() + (L - n);         // b[L-n+k]
    const int16_t* first_row1 = lb.reversed.data() + (L - 1 - n);  // b[n-k]
    const int16_t* last_row1 = lb.forward.data() + (L - n - 1);    // b[L-n-1+k]
    const int32_t w = n < 8 ? 8 : LANES;
    const int32_t x1 = neg_wrap(lshift_wrap(head, -rshifts));
    const int32_t x2 = neg_wrap(lshift_wrap(tail, -rshifts));
    int32_t t1 = lshift_wrap(head, 17);
    int32_t t2 = lshift_wrap(tail, 17);
    for (int32_t k = 0; k < w; ++k) {
        st.c_first[k] = add_wrap(st.c_first[k], mul_wrap(x1, first_row[k]));
        st.c_last[k] = add_wrap(st.c_last[k], mul_wrap(x2, last_row[k]));
        t1 = add_wrap(t1, mul_wrap(first_row[k], a_q17[k]));
        t2 = add_wrap(t2, mul_wrap(last_row[k], a_q17[k]));
    }
    t1 = neg_wrap(t1);
    t2 = neg_wrap(t2);
    const int32_t s = -rshifts - 1;
    const int32_t h1 = t1 >> 16;
    const int32_t l1 = t1 & 0xFFFF;
    const int32_t h2 = t2 >> 16;
    const int32_t l2 = t2 & 0xFFFF;
    for (int32_t k = 0; k < w; ++k) {
        const int32_t b1 = first_row1[k];
        const int32_t b2 = last_row1[k];
        st.caf[k] = add_wrap(st.caf[k], add_wrap(lshift_wrap(h1 * b1, s), (l1 * b1) >> (16 - s)));
        st.cab[k] = add_wrap(st.cab[k], add_wrap(lshift_wrap(h2 * b2, s), (l2 * b2) >> (16 - s)));
    }
}

// Computes the reflection coefficient of order n + 1 and folds it into the
// predictor and the correlations. Returns false, with the remaining
// coefficients zeroed, where the energy is negative or the coefficient would
// reach magnitude 1.
bool apply_next_reflection(BurgRecursion& st, int32_t n, int32_t order) {
    int32_t t1 = st.c_first[n];
    int32_t t2 = st.c_last[n];
    int32_t num = 0;
    int32_t nrg = add_wrap(st.cab[0], st.caf[0]);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = st.af_q25[k];
        // Normalise a to at most 7 extra bits; only a = -2^31 has no
        // headroom and is halved instead.
        const int32_t lz = min32(clz32(abs32(a)) - 1, 7);
        const int32_t a1 = normalize_by_headroom(a, lz);
        const int32_t sh = 7 - lz;
        t1 = add_wrap(t1, lshift_wrap(mul_hi32(st.c_last[n - k - 1], a1), sh));
        t2 = add_wrap(t2, lshift_wrap(mul_hi32(st.c_first[n - k - 1], a1), sh));
        num = add_wrap(num, lshift_wrap(mul_hi32(st.cab[n - k], a1), sh));
        nrg = add_wrap(nrg, lshift_wrap(mul_hi32(add_wrap(st.cab[k + 1], st.caf[k + 1]), a1), sh));
    }
    st.caf[n + 1] = t1;
    st.cab[n + 1] = t2;
    num = mul_wrap(-2, add_wrap(num, t2));

    const int64_t num_magnitude = num < 0 ? -static_cast<int64_t>(num) : num;
    if (num_magnitude >= nrg) {
        for (int32_t k = n; k < order; ++k) st.af_q25[k] = 0;
        return false;
    }
    const int32_t rc_q31 = divide_q(num, nrg, 31);

    for (int32_t k = 0; k < (n + 1) / 2; ++k) {
        const int32_t u = st.af_q25[k];
        const int32_t v = st.af_q25[n - k - 1];
        st.af_q25[k] = add_wrap(u, lshift_wrap(mul_hi32(v, rc_q31), 1));
        st.af_q25[n - k - 1] = add_wrap(v, lshift_wrap(mul_hi32(u, rc_q31), 1));
    }
    st.af_q25[n] = rc_q31 >> 6;

    for (int32_t k = 0; k <= n + 1; ++k) {
        const int32_t u = st.caf[k];
        const int32_t v = st.cab[n - k + 1];
        st.caf[k] = add_wrap(u, lshift_wrap(mul_hi32(v, rc_q31), 1));
        st.cab[n - k + 1] = add_wrap(v, lshift_wrap(mul_hi32(u, rc_q31), 1));
    }
    return true;
}

// Lanes: the 16-bit correlation updates in lanes; QuietLanes: the 32-bit
// ones as well (only where the CPU multiplies 32-bit lanes in one
// instruction: SSE2 lacks it, and its emulation is slower than the scalar
// form).
template <bool Lanes, bool QuietLanes>
BurgResult burg_recursion(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                          int32_t block_count, int32_t order) {
    expects(order >= 1 && order <= BURG_MAX_ORDER, "burg_analysis: order 1..16");
    expects(block_count >= 1 && block_count <= 4 && block_length > order,
            "burg_analysis: 1..4 blocks longer than the order");
    const int32_t L = block_length;
    const CorrelationScale scale = correlation_scale(sum_of_squares_shift(x, block_count * L, x_position));
    const int32_t c0 = scale.c0;
    const int32_t rshifts = scale.rshifts;

    BurgRecursion st;
    [[maybe_unused]] std::array<LaneBlock, BURG_MAX_BLOCKS> blocks;
    if constexpr (Lanes) {
        for (int32_t blk = 0; blk < block_count; ++blk) fill_lane_block(blocks[ix(blk)], x + blk * L, L);
    }
    for (int32_t blk = 0; blk < block_count; ++blk) {
        for (int32_t k = 0; k < order; ++k) {
            int32_t c = 0;
            if constexpr (Lanes) {
                // The copy's zeros past the block's end add nothing: every
                // lag sums L products, one loop length for all lags, where
                // L - lag products would end each lag's loop elsewhere.
                c = scaled_correlation(blocks[ix(blk)].forward.data(), k + 1, L, rshifts);
            } else {
                c = scaled_correlation(x + blk * L, k + 1, L - (k + 1), rshifts);
            }
            st.c_first[k] = add_wrap(st.c_first[k], c);
        }
    }
    for (int32_t k = 0; k < order; ++k) st.c_last[k] = st.c_first[k];
    st.caf[0] = add_wrap(add_wrap(c0, mul_hi32(WHITE_NOISE_Q32, c0)), 1);
    st.cab[0] = st.caf[0];

    if constexpr (Lanes) {
        std::array<int16_t, LANES> af_high{}, af_low{};
        std::array<int32_t, LANES> a_q17{};
        const bool quiet = rshifts <= -2;
        const bool quiet_lanes = QuietLanes && quiet;
        for (int32_t n = 0; n < order; ++n) {
            if (quiet_lanes) {
                for (int32_t k = 0; k < n; ++k) a_q17[ix(k)] = round_shift(st.af_q25[k], 8);
                for (int32_t blk = 0; blk < block_count; ++blk) {
                    extend_block_correlations_quiet_lanes(st, blocks[ix(blk)], a_q17.data(), L, n, rshifts);
                }
            } else if (!quiet) {
                for (int32_t k = 0; k < n; ++k) {
                    const SplitHalves v = split_halves(st.af_q25[k]);
                    af_high[ix(k)] = v.high;
                    af_low[ix(k)] = v.low;
                }
                for (int32_t blk = 0; blk < block_count; ++blk) {
                    extend_block_correlations_lanes(st, blocks[ix(blk)], af_high.data(), af_low.data(), L, n, rshifts);
                }
            } else {
                for (int32_t blk = 0; blk < block_count; ++blk)
                    extend_block_correlations(st, x + blk * L, L, n, rshifts);
            }
            if (!apply_next_reflection(st, n, order)) break;
        }
    } else {
        for (int32_t n = 0; n < order; ++n) {
            for (int32_t blk = 0; blk < block_count; ++blk) extend_block_correlations(st, x + blk * L, L, n, rshifts);
            if (!apply_next_reflection(st, n, order)) break;
        }
    }

    // Residual energy: forward error energy minus the conditioning noise
    // that the predictor's gain (1 + sum a^2) would pass.
    int32_t nrg = st.caf[0];
    int32_t gain_q16 = 65536;
    for (int32_t k = 0; k < order; ++k) {
        const int32_t a = round_shift(st.af_q25[k], 9);
        nrg = mla_ww(nrg, st.caf[k + 1], a);
        gain_q16 = mla_ww(gain_q16, a, a);
        a_q16[k] = neg_wrap(a);
    }
    const int32_t residual = mla_ww(nrg, mul_hi32(WHITE_NOISE_Q32, c0), neg_wrap(gain_q16));
    return {residual, -rshifts};
}

}  // namespace

// The lane form needs 16-bit products (rshifts > -2) and blocks that fit
// its copies; anything else takes the scalar form.
BurgResult burg_analysis_baseline(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                                  int32_t block_count, int32_t order) {
    if (block_length <= SPLIT_MAX_BLOCK) {
        return burg_recursion<true, false>(a_q16, x, x_position, block_length, block_count, order);
    }
    return burg_recursion<false, false>(a_q16, x, x_position, block_length, block_count, order);
}

#if BRINDLE_WIDE_PATH
BRINDLE_TARGET_WIDE BRINDLE_FLATTEN BurgResult burg_analysis_wide(int32_t* a_q16, const int16_t* x, int32_t x_position,
                                                                  int32_t block_length, int32_t block_count,
                                                                  int32_t order) {
    if (block_length <= SPLIT_MAX_BLOCK) {
        return burg_recursion<true, true>(a_q16, x, x_position, block_length, block_count, order);
    }
    return burg_recursion<false, false>(a_q16, x, x_position, block_length, block_count, order);
}
#endif

BurgResult burg_analysis(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                         int32_t block_count, int32_t order) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) return burg_analysis_wide(a_q16, x, x_position, block_length, block_count, order);
#endif
    return burg_analysis_baseline(a_q16, x, x_position, block_length, block_count, order);
}

BurgResult burg_analysis_reference(int32_t* a_q16, const int16_t* x, int32_t x_position, int32_t block_length,
                                   int32_t block_count, int32_t order) {
    return burg_recursion<false, false>(a_q16, x, x_position, block_length, block_count, order);
}

}  // namespace brindle
