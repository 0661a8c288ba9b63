#include "codec/dsp/max_abs.h"

#include "codec/dsp/fixed_point.h"

namespace brindle {

int32_t max_abs_16(const int16_t* x, int32_t len) {
    // Only the magnitude is returned, so which of several equal-magnitude
    // samples is "the" largest does not matter.
    int32_t largest = 0;
    for (int32_t n = 0; n < len; ++n) largest = max32(largest, abs32(x[n]));
    return min32(largest, 32767);
}

}  // namespace brindle
