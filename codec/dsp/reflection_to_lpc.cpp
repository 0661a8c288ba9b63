#include "codec/dsp/reflection_to_lpc.h"

#include <array>
#include <type_traits>
#include <utility>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_order.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

namespace {

// Order k + 1 of the step-up recursion for an order fixed at compile time:
// a[n] += 2 * a[k-1-n] * rc from the old values (a copy of the predictor),
// then the new top coefficient; the loops have fixed lengths and unroll.
BRINDLE_ALWAYS_INLINE void step_up_q15(int32_t* a_q24, const int16_t* rc_q15, int32_t k) {
    std::array<int32_t, LPC_MAX_ORDER> t{};
#pragma GCC unroll 16
    for (int32_t n = 0; n < k; ++n) t[static_cast<uint32_t>(n)] = a_q24[n];
#pragma GCC unroll 16
    for (int32_t n = 0; n < k; ++n) {
        a_q24[n] = add_wrap(a_q24[n], mul_wb(lshift_wrap(t[static_cast<uint32_t>(k - 1 - n)], 1), rc_q15[k]));
    }
    a_q24[k] = -rc_q15[k] * 512;
}

// Order k + 1 of the step-up recursion on 32-bit coefficients: the
// coefficients in mirrored pairs, a[n] and a[k-1-n] from their two old
// values, in place (the middle one of an odd count is its own mirror).
template <bool Fixed>
BRINDLE_ALWAYS_INLINE void step_up_q16(int32_t* a_q24, const int32_t* rc_q16, int32_t k) {
    const int32_t rc = rc_q16[k];
    const auto pair = [&](int32_t n) {
        const int32_t u = a_q24[n];
        const int32_t v = a_q24[k - 1 - n];
        a_q24[n] = mla_ww(u, v, rc);
        a_q24[k - 1 - n] = mla_ww(v, u, rc);
    };
    if constexpr (Fixed) {
#pragma GCC unroll 8
        for (int32_t n = 0; 2 * n + 1 < k; ++n) pair(n);
    } else {
        for (int32_t n = 0; 2 * n + 1 < k; ++n) pair(n);
    }
    if ((k & 1) != 0) {
        const int32_t u = a_q24[k / 2];
        a_q24[k / 2] = mla_ww(u, u, rc);
    }
    a_q24[k] = mul_wrap(neg_wrap(rc), 256);
}

// The orders the codec runs take every order's step inlined with its loops
// unrolled (fixed lengths, no loop exit that changes from one order to the
// next); other orders loop over the orders at run time.
template <int32_t Order, typename Coefficient>
void step_up_fixed(int32_t* a_q24, const Coefficient* rc) {
    [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
        if constexpr (std::is_same_v<Coefficient, int16_t>) {
            (step_up_q15(a_q24, rc, K), ...);
        } else {
            (step_up_q16<true>(a_q24, rc, K), ...);
        }
    }(std::make_integer_sequence<int32_t, Order>{});
}

}  // namespace

void reflection_to_lpc(int32_t* a_q24, const int16_t* rc_q15, int32_t d) {
    switch (d) {
        case 6: return step_up_fixed<6>(a_q24, rc_q15);
        case 10: return step_up_fixed<10>(a_q24, rc_q15);
        case 12: return step_up_fixed<12>(a_q24, rc_q15);
        case 16: return step_up_fixed<16>(a_q24, rc_q15);
        default: return reflection_to_lpc_reference(a_q24, rc_q15, d);
    }
}

void reflection_to_lpc_q16(int32_t* a_q24, const int32_t* rc_q16, int32_t d) {
    switch (d) {
        case 8: return step_up_fixed<8>(a_q24, rc_q16);
        case 12: return step_up_fixed<12>(a_q24, rc_q16);
        case 16: return step_up_fixed<16>(a_q24, rc_q16);
        default: break;
    }
    for (int32_t k = 0; k < d; ++k) step_up_q16<false>(a_q24, rc_q16, k);
}

// The plain form of reflection_to_lpc(), which the other orders run: a copy
// of the old predictor per order, run-time loop bounds.
void reflection_to_lpc_reference(int32_t* a_q24, const int16_t* rc_q15, int32_t d) {
    std::array<int32_t, LPC_MAX_ORDER> t{};
    for (int32_t k = 0; k < d; ++k) {
        for (int32_t n = 0; n < k; ++n) t[static_cast<uint32_t>(n)] = a_q24[n];
        for (int32_t n = 0; n < k; ++n) {
            a_q24[n] = add_wrap(a_q24[n], mul_wb(lshift_wrap(t[static_cast<uint32_t>(k - 1 - n)], 1), rc_q15[k]));
        }
        a_q24[k] = -rc_q15[k] * 512;
    }
}

void reflection_to_lpc_q16_reference(int32_t* a_q24, const int32_t* rc_q16, int32_t d) {
    std::array<int32_t, LPC_MAX_ORDER> t{};
    for (int32_t k = 0; k < d; ++k) {
        for (int32_t n = 0; n < k; ++n) t[static_cast<uint32_t>(n)] = a_q24[n];
        for (int32_t n = 0; n < k; ++n) a_q24[n] = mla_ww(a_q24[n], t[static_cast<uint32_t>(k - 1 - n)], rc_q16[k]);
        a_q24[k] = mul_wrap(neg_wrap(rc_q16[k]), 256);
    }
}

}  // namespace brindle
