#include "codec/dsp/lpc_inverse_gain.h"

#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_order.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

namespace {

// A reflection coefficient beyond +-65520/65536 counts as unstable.
constexpr int32_t RC_LIMIT_Q16 = 65520;

using WorkVector = std::array<int32_t, LPC_MAX_ORDER>;

// reciprocal_q(m1_q30, 46) for the m1_q30 of step_down, which lies in
// [2^30 - 1 - 65520^2 / 4, 2^30 - 1]: the headroom is 1..12, so the general
// form's zero, sign and saturation cases never arise and the final shift is
// a plain right shift by 3..14. The divisor (m1 normalised, upper half) lies
// in [2^14, 2^15), so the quotient fits 16 bits as it stands.
int32_t reciprocal_of_step(int32_t m1_q30) {
    const int32_t hb = clz32(m1_q30) - 1;
    const int32_t bn = lshift_wrap(m1_q30, hb);
    const int32_t binv = ((1 << 29) - 1) / (bn >> 16);  // NOLINT(clang-analyzer-core.DivideZero): bn >> 16 >= 2^14
    const int32_t err = lshift_wrap(neg_wrap(mul_w16(bn, binv)), 3);
    const int32_t r = mla_ww(lshift_wrap(binv, 16), err, binv);
    return r >> (15 - hb);
}

// Step-down recursion on the Q16 working predictor a[0..d-1] (consumed): peel
// off one reflection coefficient per order, highest order first. The
// recursion's chain runs from one order's top coefficient to the next one's
// through the reciprocal; the next top coefficient is computed first and
// carried in a register, not read back from the vector.
//
// step_down_order<K> is order K + 1 of it with the top coefficient ak, and
// goes on to the orders below: with K fixed, every order's pair loop has a
// fixed length and unrolls, so the recursion runs without the loop branches
// whose trip counts change from one order to the next (mispredicted at their
// exits). It returns 1 where a coefficient is out of range.
template <int32_t K>
BRINDLE_ALWAYS_INLINE int32_t step_down_order(int32_t* inv_gain_q30, WorkVector& a, int32_t ak, int32_t inv_gain) {
    if (ak > RC_LIMIT_Q16 || ak < -RC_LIMIT_Q16) return 1;

    const int32_t rc_q31 = -ak * 32768;
    // mul_hi32(rc, rc) is floor(ak^2 / 4), and ak^2 < 2^32.
    const auto ak_squared = static_cast<uint32_t>(ak) * static_cast<uint32_t>(ak);
    const int32_t m1_q30 = ((1 << 30) - 1) - static_cast<int32_t>(ak_squared >> 2);
    inv_gain = mul_hi32(inv_gain, m1_q30) * 4;
    *inv_gain_q30 = inv_gain;
    if constexpr (K == 0) {
        return 0;
    } else {
        // Divide by (1 - k^2) through a reciprocal normalised to 31 bits; the
        // lower-order coefficients are computed from the old values only.
        const int32_t m2_q16 = reciprocal_of_step(m1_q30);
        const int32_t h = clz32(m2_q16) - 1;
        const int32_t m2n = lshift_wrap(m2_q16, h);
        // The reflected terms depend on rc alone and run beside the reciprocal.
        const auto reduced = [&](int32_t own, int32_t mirrored) {
            return sub_wrap(own, lshift_wrap(mul_hi32(mirrored, rc_q31), 1));
        };
        const auto scaled = [&](int32_t t) { return lshift_wrap(mul_hi32_serial(t, m2n), 16 - h); };
        // The next order's top coefficient first: entry K - 1, mirrored by 0.
        constexpr int32_t top = K - 1;
        const int32_t a_top = a[top];
        const int32_t a_zero = a[0];
        const int32_t next = scaled(reduced(a_top, a_zero));
        // Entries n and K - 1 - n are updated together from their old values,
        // in place.
#pragma GCC unroll 8
        for (int32_t n = 1; n <= (top - 1) / 2; ++n) {
            const int32_t m = top - n;
            const int32_t an = a[static_cast<uint32_t>(n)];
            const int32_t am = a[static_cast<uint32_t>(m)];
            a[static_cast<uint32_t>(n)] = scaled(reduced(an, am));
            a[static_cast<uint32_t>(m)] = scaled(reduced(am, an));
        }
        if constexpr (top > 1 && top % 2 == 0) {
            // The middle entry of an odd count is its own mirror.
            constexpr int32_t mid = top / 2;
            a[mid] = scaled(reduced(a[mid], a[mid]));
        }
        if constexpr (top > 0) a[0] = scaled(reduced(a_zero, a_top));
        a[top] = next;
        return step_down_order<K - 1>(inv_gain_q30, a, next, inv_gain);
    }
}

// step_down for any order d: the same recursion with run-time loop bounds.
int32_t step_down_any(int32_t* inv_gain_q30, WorkVector& a, int32_t d) {
    int32_t inv_gain = 1 << 30;
    *inv_gain_q30 = inv_gain;
    int32_t ak = a[static_cast<uint32_t>(d - 1)];
    for (int32_t k = d - 1; k >= 0; --k) {
        if (ak > RC_LIMIT_Q16 || ak < -RC_LIMIT_Q16) return 1;

        const int32_t rc_q31 = -ak * 32768;
        const auto ak_squared = static_cast<uint32_t>(ak) * static_cast<uint32_t>(ak);
        const int32_t m1_q30 = ((1 << 30) - 1) - static_cast<int32_t>(ak_squared >> 2);
        inv_gain = mul_hi32(inv_gain, m1_q30) * 4;
        *inv_gain_q30 = inv_gain;
        if (k == 0) break;

        const int32_t m2_q16 = reciprocal_of_step(m1_q30);
        const int32_t h = clz32(m2_q16) - 1;
        const int32_t m2n = lshift_wrap(m2_q16, h);
        const auto reduced = [&](int32_t own, int32_t mirrored) {
            return sub_wrap(own, lshift_wrap(mul_hi32(mirrored, rc_q31), 1));
        };
        const auto scaled = [&](int32_t t) { return lshift_wrap(mul_hi32_serial(t, m2n), 16 - h); };
        const int32_t top = k - 1;
        const int32_t a_top = a[static_cast<uint32_t>(top)];
        const int32_t a_zero = a[0];
        const int32_t next = scaled(reduced(a_top, a_zero));
        for (int32_t n = 1, m = top - 1; n <= m; ++n, --m) {
            const int32_t an = a[static_cast<uint32_t>(n)];
            const int32_t am = a[static_cast<uint32_t>(m)];
            a[static_cast<uint32_t>(n)] = scaled(reduced(an, am));
            a[static_cast<uint32_t>(m)] = scaled(reduced(am, an));
        }
        if (top > 0) a[0] = scaled(reduced(a_zero, a_top));
        a[static_cast<uint32_t>(top)] = next;
        ak = next;
    }
    return 0;
}

// The orders the codec runs (the predictors of both rates, the shaping
// filters of every complexity) take the fixed-order form.
int32_t step_down(int32_t* inv_gain_q30, WorkVector& a, int32_t d) {
    *inv_gain_q30 = 1 << 30;
    switch (d) {
        case 8: return step_down_order<7>(inv_gain_q30, a, a[7], 1 << 30);
        case 10: return step_down_order<9>(inv_gain_q30, a, a[9], 1 << 30);
        case 12: return step_down_order<11>(inv_gain_q30, a, a[11], 1 << 30);
        case 16: return step_down_order<15>(inv_gain_q30, a, a[15], 1 << 30);
        default: return step_down_any(inv_gain_q30, a, d);
    }
}

// The plain form of step_down: the lower-order coefficients from a copy of
// the old ones.
int32_t step_down_reference(int32_t* inv_gain_q30, WorkVector& a, int32_t d) {
    int32_t inv_gain = 1 << 30;
    *inv_gain_q30 = inv_gain;
    for (int32_t k = d - 1; k >= 0; --k) {
        const int32_t ak = a[static_cast<uint32_t>(k)];
        if (ak > RC_LIMIT_Q16 || ak < -RC_LIMIT_Q16) return 1;

        const int32_t rc_q31 = -ak * 32768;
        const int32_t m1_q30 = ((1 << 30) - 1) - mul_hi32(rc_q31, rc_q31);
        inv_gain = mul_hi32(inv_gain, m1_q30) * 4;
        *inv_gain_q30 = inv_gain;
        if (k == 0) break;

        const int32_t m2_q16 = reciprocal_q(m1_q30, 46);
        const int32_t h = clz32(m2_q16) - 1;
        const int32_t m2n = lshift_wrap(m2_q16, h);
        const WorkVector old = a;
        for (int32_t n = 0; n < k; ++n) {
            const int32_t reflected = lshift_wrap(mul_hi32(old[static_cast<uint32_t>(k - 1 - n)], rc_q31), 1);
            const int32_t t = sub_wrap(old[static_cast<uint32_t>(n)], reflected);
            a[static_cast<uint32_t>(n)] = lshift_wrap(mul_hi32(t, m2n), 16 - h);
        }
    }
    return 0;
}

}  // namespace

int32_t inverse_prediction_gain(int32_t* inv_gain_q30, const int16_t* a_q12, int32_t d) {
    WorkVector a{};
    for (int32_t k = 0; k < d; ++k) a[static_cast<uint32_t>(k)] = a_q12[k] * 16;
    return step_down(inv_gain_q30, a, d);
}

int32_t inverse_prediction_gain_q24(int32_t* inv_gain_q30, const int32_t* a_q24, int32_t d) {
    WorkVector a{};
    for (int32_t k = 0; k < d; ++k) a[static_cast<uint32_t>(k)] = round_shift(a_q24[k], 8);
    return step_down(inv_gain_q30, a, d);
}

int32_t inverse_prediction_gain_q16_reference(int32_t* inv_gain_q30, const int32_t* a_q16, int32_t d) {
    WorkVector a{};
    for (int32_t k = 0; k < d; ++k) a[static_cast<uint32_t>(k)] = a_q16[k];
    return step_down_reference(inv_gain_q30, a, d);
}

}  // namespace brindle
