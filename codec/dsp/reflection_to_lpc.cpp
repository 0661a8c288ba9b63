#include "codec/dsp/reflection_to_lpc.h"

#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_order.h"

namespace brindle {

void reflection_to_lpc(int32_t* a_q24, const int16_t* rc_q15, int32_t d) {
    std::array<int32_t, LPC_MAX_ORDER> t{};
    for (int32_t k = 0; k < d; ++k) {
        for (int32_t n = 0; n < k; ++n) t[static_cast<uint32_t>(n)] = a_q24[n];
        for (int32_t n = 0; n < k; ++n) {
            a_q24[n] = add_wrap(a_q24[n], mul_wb(lshift_wrap(t[static_cast<uint32_t>(k - 1 - n)], 1), rc_q15[k]));
        }
        a_q24[k] = -rc_q15[k] * 512;
    }
}

// Each order updates the coefficients in mirrored pairs, a[n] and
// a[k-1-n] from their two old values, in place (the middle one of an odd
// count is its own mirror); the plain form below copies the old predictor
// first.
void reflection_to_lpc_q16(int32_t* a_q24, const int32_t* rc_q16, int32_t d) {
    for (int32_t k = 0; k < d; ++k) {
        const int32_t rc = rc_q16[k];
        for (int32_t n = 0; n < k / 2; ++n) {
            const int32_t u = a_q24[n];
            const int32_t v = a_q24[k - 1 - n];
            a_q24[n] = mla_ww(u, v, rc);
            a_q24[k - 1 - n] = mla_ww(v, u, rc);
        }
        if ((k & 1) != 0) {
            const int32_t u = a_q24[k / 2];
            a_q24[k / 2] = mla_ww(u, u, rc);
        }
        a_q24[k] = mul_wrap(neg_wrap(rc), 256);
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
