#include "codec/dsp/schur.h"

#include <array>
#include <utility>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

namespace {

// Column 0 holds the forward, column 1 the backward prediction-error correlations.
using SchurTable = std::array<std::array<int32_t, 2>, SCHUR_MAX_ORDER + 1>;

}  // namespace

namespace {

// Order k of the recursion on the normalised table, for an order fixed at
// compile time: the update loop has a fixed length and unrolls.
BRINDLE_ALWAYS_INLINE void schur_step(int16_t* rc_q15, SchurTable& t, int32_t k, int32_t order) {
    // Wider than 32 bits: the quotient of -2^31 by 1 has no 32-bit negation.
    const int32_t divisor = max32(t[0][1] >> 15, 1);
    const int64_t quotient = t[static_cast<uint32_t>(k + 1)][0] / divisor;
    const int64_t negated = -quotient;
    const int32_t rc = negated > 32767 ? 32767 : (negated < -32768 ? -32768 : static_cast<int32_t>(negated));
    rc_q15[k] = static_cast<int16_t>(rc);
#pragma GCC unroll 16
    for (int32_t n = 0; n < order - k; ++n) {
        auto& fwd = t[static_cast<uint32_t>(n + k + 1)][0];
        auto& bwd = t[static_cast<uint32_t>(n)][1];
        const int32_t t1 = fwd;
        const int32_t t2 = bwd;
        fwd = add_wrap(t1, mul_wb(lshift_wrap(t2, 1), rc));
        bwd = add_wrap(t2, mul_wb(lshift_wrap(t1, 1), rc));
    }
}

void schur_load(SchurTable& t, const int32_t* c, int32_t order) {
    const int32_t lz = clz32(c[0]);
    for (int32_t k = 0; k <= order; ++k) {
        int32_t v = c[k];
        if (lz < 2) {
            v = c[k] >> 1;
        } else if (lz > 2) {
            v = lshift_wrap(c[k], lz - 2);
        }
        t[static_cast<uint32_t>(k)] = {v, v};
    }
}

// The orders the pitch analysis runs: every order's step inlined with its
// loop unrolled.
template <int32_t Order>
int32_t schur_fixed(int16_t* rc_q15, const int32_t* c) {
    SchurTable t{};
    schur_load(t, c, Order);
    [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
        (schur_step(rc_q15, t, K, Order), ...);
    }(std::make_integer_sequence<int32_t, Order>{});
    return t[0][1];
}

}  // namespace

int32_t schur(int16_t* rc_q15, const int32_t* c, int32_t order) {
    switch (order) {
        case 6: return schur_fixed<6>(rc_q15, c);
        case 10: return schur_fixed<10>(rc_q15, c);
        case 12: return schur_fixed<12>(rc_q15, c);
        case 16: return schur_fixed<16>(rc_q15, c);
        default: return schur_reference(rc_q15, c, order);
    }
}

// The plain form of schur(), which the other orders run: the table updated
// order by order with run-time loop bounds.
int32_t schur_reference(int16_t* rc_q15, const int32_t* c, int32_t order) {
    SchurTable t{};
    const int32_t lz = clz32(c[0]);
    for (int32_t k = 0; k <= order; ++k) {
        int32_t v = c[k];
        if (lz < 2) {
            v = c[k] >> 1;
        } else if (lz > 2) {
            v = lshift_wrap(c[k], lz - 2);
        }
        t[static_cast<uint32_t>(k)] = {v, v};
    }

    for (int32_t k = 0; k < order; ++k) {
        const int32_t divisor = max32(t[0][1] >> 15, 1);
        const int64_t quotient = t[static_cast<uint32_t>(k + 1)][0] / divisor;
        const int64_t negated = -quotient;
        const int32_t rc = negated > 32767 ? 32767 : (negated < -32768 ? -32768 : static_cast<int32_t>(negated));
        rc_q15[k] = static_cast<int16_t>(rc);

        for (int32_t n = 0; n < order - k; ++n) {
            auto& fwd = t[static_cast<uint32_t>(n + k + 1)][0];
            auto& bwd = t[static_cast<uint32_t>(n)][1];
            const int32_t t1 = fwd;
            const int32_t t2 = bwd;
            fwd = add_wrap(t1, mul_wb(lshift_wrap(t2, 1), rc));
            bwd = add_wrap(t2, mul_wb(lshift_wrap(t1, 1), rc));
        }
    }
    return t[0][1];
}

namespace {

struct SchurWideColumns {
    std::array<int32_t, SCHUR_MAX_ORDER + 1> fwd;
    std::array<int32_t, SCHUR_MAX_ORDER + 1> bwd;
    int32_t num;  // fwd[k + 1] at order k
    int32_t den;  // bwd[0]
};

BRINDLE_ALWAYS_INLINE int32_t schur_wide_reflect(int32_t own, int32_t other, int32_t rc_q31) {
    return add_wrap(own, mul_hi32(lshift_wrap(other, 1), rc_q31));
}

// Order k of the recursion for `order` correlations; with both fixed at
// compile time (Fixed), the update loop has a fixed length and unrolls.
template <bool Fixed>
BRINDLE_ALWAYS_INLINE void schur_wide_step(int32_t* rc_q16, SchurWideColumns& s, int32_t k, int32_t order) {
    const int32_t rc_q31 = divide_q(neg_wrap(s.num), s.den, 31);
    rc_q16[k] = round_shift(rc_q31, 15);
    const int32_t next_den = schur_wide_reflect(s.den, s.num, rc_q31);
    s.fwd[static_cast<uint32_t>(k + 1)] = schur_wide_reflect(s.num, s.den, rc_q31);
    if (k + 1 < order) {
        const int32_t f1 = s.fwd[static_cast<uint32_t>(k + 2)];
        const int32_t b1 = s.bwd[1];
        s.num = schur_wide_reflect(f1, b1, rc_q31);
        s.fwd[static_cast<uint32_t>(k + 2)] = s.num;
        s.bwd[1] = schur_wide_reflect(b1, f1, rc_q31);
    }
    s.bwd[0] = next_den;
    s.den = next_den;
    const auto update = [&](int32_t n) {
        const int32_t t1 = s.fwd[static_cast<uint32_t>(n + k + 1)];
        const int32_t t2 = s.bwd[static_cast<uint32_t>(n)];
        s.fwd[static_cast<uint32_t>(n + k + 1)] = schur_wide_reflect(t1, t2, rc_q31);
        s.bwd[static_cast<uint32_t>(n)] = schur_wide_reflect(t2, t1, rc_q31);
    };
    if constexpr (Fixed) {
#pragma GCC unroll 16
        for (int32_t n = 2; n < order - k; ++n) update(n);
    } else {
        for (int32_t n = 2; n < order - k; ++n) update(n);
    }
}

void schur_wide_load(SchurWideColumns& s, const int32_t* c, int32_t order) {
    for (int32_t k = 0; k <= order; ++k) {
        s.fwd[static_cast<uint32_t>(k)] = c[k];
        s.bwd[static_cast<uint32_t>(k)] = c[k];
    }
    s.num = c[1];
    s.den = c[0];
}

// The orders the shaping analysis runs: every order's step inlined with its
// loop unrolled, so that no loop exit changes from one order to the next.
template <int32_t Order>
int32_t schur_wide_fixed(int32_t* rc_q16, const int32_t* c) {
    SchurWideColumns s{};
    schur_wide_load(s, c, Order);
    [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
        (schur_wide_step<true>(rc_q16, s, K, Order), ...);
    }(std::make_integer_sequence<int32_t, Order>{});
    return s.den;
}

}  // namespace

int32_t schur_wide(int32_t* rc_q16, const int32_t* c, int32_t order) {
    if (c[0] <= 0) {
        for (int32_t k = 0; k < order; ++k) rc_q16[k] = 0;
        return 0;
    }
    switch (order) {
        case 8: return schur_wide_fixed<8>(rc_q16, c);
        case 12: return schur_wide_fixed<12>(rc_q16, c);
        case 16: return schur_wide_fixed<16>(rc_q16, c);
        default: break;
    }
    SchurWideColumns s{};
    schur_wide_load(s, c, order);
    for (int32_t k = 0; k < order; ++k) schur_wide_step<false>(rc_q16, s, k, order);
    return s.den;
}

// The plain form: both columns updated in place, entry by entry.
int32_t schur_wide_reference(int32_t* rc_q16, const int32_t* c, int32_t order) {
    if (c[0] <= 0) {
        for (int32_t k = 0; k < order; ++k) rc_q16[k] = 0;
        return 0;
    }

    SchurTable t{};
    for (int32_t k = 0; k <= order; ++k) t[static_cast<uint32_t>(k)] = {c[k], c[k]};

    for (int32_t k = 0; k < order; ++k) {
        const int32_t rc_q31 = divide_q(neg_wrap(t[static_cast<uint32_t>(k + 1)][0]), t[0][1], 31);
        rc_q16[k] = round_shift(rc_q31, 15);

        for (int32_t n = 0; n < order - k; ++n) {
            auto& fwd = t[static_cast<uint32_t>(n + k + 1)][0];
            auto& bwd = t[static_cast<uint32_t>(n)][1];
            const int32_t t1 = fwd;
            const int32_t t2 = bwd;
            fwd = add_wrap(t1, mul_hi32(lshift_wrap(t2, 1), rc_q31));
            bwd = add_wrap(t2, mul_hi32(lshift_wrap(t1, 1), rc_q31));
        }
    }
    return t[0][1];
}

}  // namespace brindle
