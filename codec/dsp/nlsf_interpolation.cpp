/*
 * Blends two vectors element by element, keeping no state.
 */
#include "codec/dsp/nlsf_interpolation.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

void interpolate_nlsf(int32_t* x, const int32_t* x0, const int32_t* x1, int32_t factor_q2, int32_t d) {
    for (int32_t i = 0; i < d; ++i) {
        // The shift rounds down: difference -3 at factor 1 adds -1, not 0.
        x[i] = add_wrap(x0[i], mul_wrap(sub_wrap(x1[i], x0[i]), factor_q2) >> 2);
    }
}

}  // namespace brindle
