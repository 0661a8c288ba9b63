#include "codec/dsp/autocorrelation.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/wide_path.h"

namespace brindle {

namespace {

BRINDLE_ALWAYS_INLINE void autocorrelation_body(int32_t* r, int32_t& scale, const int16_t* x, int32_t n,
                                                int32_t count) {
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

}  // namespace

void autocorrelation_baseline(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count) {
    autocorrelation_body(r, scale, x, n, count);
}

#if BRINDLE_WIDE_PATH
BRINDLE_TARGET_WIDE void autocorrelation_wide(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count) {
    autocorrelation_body(r, scale, x, n, count);
}
#endif

void autocorrelation(int32_t* r, int32_t& scale, const int16_t* x, int32_t n, int32_t count) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) {
        autocorrelation_wide(r, scale, x, n, count);
        return;
    }
#endif
    autocorrelation_baseline(r, scale, x, n, count);
}

}  // namespace brindle
