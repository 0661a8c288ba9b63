#include "codec/dsp/fixed_point.h"

namespace brindle {

EnergyShift sum_of_squares_shift(const int16_t* x, int32_t n, int32_t x_position) {
    expects(n >= 0, "sum_of_squares_shift: negative length");
    // Where the whole sum stays below 2^31 no running sum reaches it (the
    // squares are not negative), so no pair is ever scaled and the pairing
    // does not matter: the exact sum, which vectorises, is the result.
    if (n <= 65536) {
        const int64_t total = inner_product16_64(x, x, n);
        if (total < 0x80000000LL) {
            const auto energy = static_cast<int32_t>(total);
            if (energy >= 0x40000000) return {energy >> 2, 2};
            return {energy, 0};
        }
    }
    return sum_of_squares_shift_reference(x, n, x_position);
}

EnergyShift sum_of_squares_shift_reference(const int16_t* x, int32_t n, int32_t x_position) {
    expects(n >= 0, "sum_of_squares_shift: negative length");
    const bool starts_mid_pair = (x_position & 1) != 0;
    uint32_t energy = 0;
    int32_t shift = 0;
    int32_t i = 0;
    const auto square = [](int16_t v) { return static_cast<uint32_t>(v * v); };
    if (starts_mid_pair && n > 0) {
        energy = square(x[0]);
        i = 1;
    }
    // Unscaled phase: two squares are at most 2^31, so the unsigned sum
    // cannot wrap before the check.
    for (; i < n - 1 && shift == 0; i += 2) {
        energy += square(x[i]) + square(x[i + 1]);
        if (energy >= 0x80000000u) {
            energy >>= 2;
            shift = 2;
        }
    }
    for (; i < n - 1; i += 2) {
        energy += (square(x[i]) + square(x[i + 1])) >> shift;
        if (energy >= 0x80000000u) {
            energy >>= 2;
            shift += 2;
        }
    }
    if (i == n - 1) energy += square(x[n - 1]) >> shift;
    if (energy >= 0x40000000u) {
        energy >>= 2;
        shift += 2;
    }
    return {static_cast<int32_t>(energy), shift};
}

}  // namespace brindle
