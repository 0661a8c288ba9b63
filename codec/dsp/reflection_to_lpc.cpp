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

void reflection_to_lpc_q16(int32_t* a_q24, const int32_t* rc_q16, int32_t d) {
    std::array<int32_t, LPC_MAX_ORDER> t{};
    for (int32_t k = 0; k < d; ++k) {
        for (int32_t n = 0; n < k; ++n) t[static_cast<uint32_t>(n)] = a_q24[n];
        for (int32_t n = 0; n < k; ++n) a_q24[n] = mla_ww(a_q24[n], t[static_cast<uint32_t>(k - 1 - n)], rc_q16[k]);
        a_q24[k] = mul_wrap(neg_wrap(rc_q16[k]), 256);
    }
}

}  // namespace brindle
