#include "codec/dsp/autocorrelation_warped.h"

#include <array>
#include <cstddef>

#include "codec/dsp/fixed_point.h"

namespace brindle {

namespace {

constexpr std::size_t LANES = WARPED_CORRELATION_MAX_ORDER;

// Scales the 64-bit sums to the 32-bit output and its scale.
void normalise_correlations(int32_t* r, int32_t& scale, const int64_t* acc, int32_t order) {
    const int32_t lsh = limit_between(clz64(acc[0]) - 35, -22, 20);
    scale = -(10 + lsh);
    for (int32_t i = 0; i <= order; ++i) {
        const int64_t a = acc[static_cast<uint32_t>(i)];
        const int64_t shifted =
            lsh >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(a) << lsh) : a >> -lsh;
        r[i] = static_cast<int32_t>(shifted);  // low 32 bits
    }
}

// mul_wb(d, w) for a 16-bit w, as two products that fit in 32 bits:
// (d >> 16) * w + ((d & 0xFFFF) * w >> 16). The sum is the exact result,
// which lies within +-2^30.
inline int32_t mul_w16_split(int32_t d, int32_t w) {
    const int32_t hi = d >> 16;
    const auto lo = static_cast<int32_t>(static_cast<uint32_t>(d) & 0xFFFFu);
    return add_wrap(hi * w, (lo * w) >> 16);
}

// (v * x) >> 4 in 64 bits for a 16-bit x, as the same two products:
// (v >> 16) * x * 2^12 + ((v & 0xFFFF) * x >> 4).
inline int64_t correlation_term(int32_t v, int32_t x) {
    const int32_t hi = v >> 16;
    const auto lo = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFu);
    return static_cast<int64_t>(hi * x) * 4096 + ((lo * x) >> 4);
}

}  // namespace

// The all-pass chain y_{i+1}(k) = y_i(k-1) + w (y_{i+1}(k-1) - y_i(k)) with
// y_0(k) = x(k) << 14 runs as a skewed wavefront: step t computes y_i(t - i)
// for every section i at once, each from the two previous steps only
//   y_i(t - i) = y_{i-1}(t - i - 1) + w (y_i(t - i - 1) - y_{i-1}(t - i)),
// so the sections are independent lanes. Samples outside 0..n-1 are zeros,
// which keeps the states before the start at zero and adds nothing after the
// end; all 16 lanes run whatever the order, the ones beyond it unused.
void autocorrelation_warped(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
                            int32_t order) {
    const int32_t w = low_half(warping_q16);
    // Index 0 is section 0 (the input), 1..16 the all-pass outputs.
    std::array<int32_t, LANES + 1> prev2{};  // step t - 2
    std::array<int32_t, LANES + 1> prev1{};  // step t - 1
    std::array<int32_t, LANES + 1> cur{};
    std::array<int32_t, LANES> xs{};         // xs[i - 1] = x(t - i)
    std::array<int64_t, LANES> acc{};        // correlations of lanes 1..16, Q10

    int64_t energy = 0;
    for (int32_t k = 0; k < n; ++k) energy += static_cast<int64_t>(x[k]) * x[k];

    const int32_t steps = n + order;
    for (int32_t t = 0; t < steps; ++t) {
        // Skew the input by one more sample per lane.
        for (std::size_t i = LANES - 1; i > 0; --i) xs[i] = xs[i - 1];
        xs[0] = t >= 1 && t - 1 < n ? x[t - 1] : 0;
        cur[0] = t < n ? static_cast<int32_t>(x[t]) * 16384 : 0;
        for (std::size_t i = 1; i <= LANES; ++i) {
            cur[i] = add_wrap(prev2[i - 1], mul_w16_split(sub_wrap(prev1[i], prev1[i - 1]), w));
        }
        for (std::size_t i = 0; i < LANES; ++i) acc[i] += correlation_term(cur[i + 1], xs[i]);
        prev2 = prev1;
        prev1 = cur;
    }

    std::array<int64_t, WARPED_CORRELATION_MAX_ORDER + 1> all{};
    all[0] = energy * 1024;
    for (std::size_t i = 0; i < LANES; ++i) all[i + 1] = acc[i];
    normalise_correlations(r, scale, all.data(), order);
}

void autocorrelation_warped_reference(int32_t* r, int32_t& scale, const int16_t* x, int32_t warping_q16, int32_t n,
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
    normalise_correlations(r, scale, acc.data(), order);
}

}  // namespace brindle
