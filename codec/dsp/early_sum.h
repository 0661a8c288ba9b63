// Keeping the early part of a sum apart from its late term.
#pragma once

#include <cstdint>

namespace brindle {

// Returns x unchanged, but the compiler can no longer see how it was formed.
// A recursion whose next value is early + late, with early known long before
// late (the product on the previous output), wants that one addition after
// the product; wrapping sums are free to regroup, and the compiler sometimes
// adds the product first and the early terms after it, which lengthens the
// loop-carried chain by an addition or two. Passing the early part through
// here keeps it a finished value. On targets other than x86 with GCC or Clang
// it is the identity.
inline int32_t early_sum(int32_t x) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __asm__("" : "+r"(x));
#endif
    return x;
}

}  // namespace brindle
