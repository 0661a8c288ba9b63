// Multiplies for the products on a serial recursion.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"

namespace brindle {

// mul_wb(a, bl) for a 16-bit bl, as the high half of the signed 32 x 32-bit
// product of a and bl * 2^16: floor(a * bl * 2^16 / 2^32) = floor(a * bl /
// 2^16), and bl * 2^16 fits in 32 bits. On x86 that is one multiply whose
// high half lands in a 32-bit register, where the 64-bit form sign-extends a,
// multiplies and shifts: two steps fewer on a recursion's chain. The compiler
// cannot see through the instruction (no vectorising, no folding), so it
// serves the products on a loop-carried dependency only.
inline int32_t mul_wb_serial(int32_t a, int32_t bl) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(low_half(bl)) << 16);
    int32_t high;
    int32_t low = a;
    __asm__("imull %2" : "=d"(high), "+a"(low) : "rm"(scaled) : "cc");
    return high;
#else
    return mul_wb(a, bl);
#endif
}

// mul_hi32(a, b) as one 32 x 32-bit multiply whose high half is the
// result, for the same loops.
inline int32_t mul_hi32_serial(int32_t a, int32_t b) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    int32_t high;
    int32_t low = a;
    __asm__("imull %2" : "=d"(high), "+a"(low) : "rm"(b) : "cc");
    return high;
#else
    return mul_hi32(a, b);
#endif
}

}  // namespace brindle
