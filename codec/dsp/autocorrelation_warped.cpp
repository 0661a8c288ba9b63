#include "codec/dsp/autocorrelation_warped.h"

#include <array>

#include "codec/dsp/fixed_point.h"

namespace brindle {

void autocorrelation_warped(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                            int32_t order) {
    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> state{};  // all-pass outputs, Q14
    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> acc{};    // correlations, Q10

    for (int32_t k = 0; k < n; ++k) {
        int32_t t1 = static_cast<int32_t>(x[k]) * 16384;
        int32_t t2 = 0;
        // Two sections per step; state[0] holds the current sample from the
        // first assignment on, so every product below is against x[k].
        for (int32_t i = 0; i < order; i += 2) {
            const auto u = static_cast<uint32_t>(i);
            t2 = add_wrap(state[u], mul_wb(sub_wrap(state[u + 1], t1), warping_q16));
            state[u] = t1;
            acc[u] += (static_cast<int64_t>(t1) * state[0]) >> 18;
            t1 = add_wrap(state[u + 1], mul_wb(sub_wrap(state[u + 2], t2), warping_q16));
            state[u + 1] = t2;
            acc[u + 1] += (static_cast<int64_t>(t2) * state[0]) >> 18;
        }
        const auto last = static_cast<uint32_t>(order);
        state[last] = t1;
        acc[last] += (static_cast<int64_t>(t1) * state[0]) >> 18;
    }

    const int32_t lsh = limit_between(clz64(acc[0]) - 35, -22, 20);
    scale = -(10 + lsh);
    for (int32_t i = 0; i <= order; ++i) {
        const int64_t a = acc[static_cast<uint32_t>(i)];
        const int64_t shifted =
            lsh >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(a) << lsh) : a >> -lsh;
        r[i] = static_cast<int32_t>(shifted);  // low 32 bits
    }
}

}  // namespace brindle
