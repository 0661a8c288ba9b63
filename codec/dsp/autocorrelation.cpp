#include "codec/dsp/autocorrelation.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

void autocorrelation(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count) {
    const int32_t lags = min32(n, count);

    const int64_t energy = inner_product16_64(x, x, n) + 1;
    // Leaves r[0] with 29 significant bits; every |r[i]| is at most r[0].
    const int32_t shift = 35 - clz64(energy);
    scale = shift;
    if (count <= 0) return;

    if (shift <= 0) {
        // The block is quiet enough for exact 32-bit sums: the energy is
        // below 2^29, and so is every lagged product sum.
        r[0] = lshift_wrap(static_cast<int32_t>(energy), -shift);
        for (int32_t i = 1; i < lags; ++i) {
            r[i] = lshift_wrap(inner_product16(x, x + i, n - i), -shift);
        }
    } else {
        r[0] = static_cast<int32_t>(energy >> shift);
        for (int32_t i = 1; i < lags; ++i) {
            r[i] = static_cast<int32_t>(inner_product16_64(x, x + i, n - i) >> shift);
        }
    }
}

}  // namespace brindle
