// Run-time choice of a wider instruction set for kernels that the compiler
// vectorises from plain C++. Such a kernel is compiled twice from the same
// source, once for the build's baseline and once for AVX2, and calls the
// second where the CPU has it. Integer lane arithmetic is exact, so both
// builds give the same results; the kernel harness runs both.
//
// Only x86-64 with GCC or Clang has the second build; every other target
// (the 32-bit DLL, wasm, other architectures) runs the baseline alone, and
// so does a build with BRINDLE_NO_WIDE_PATH defined (to time or profile the
// baseline on a CPU that has AVX2).
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(BRINDLE_NO_WIDE_PATH)
#define BRINDLE_WIDE_PATH 1
#define BRINDLE_TARGET_WIDE __attribute__((target("avx2")))
#define BRINDLE_FLATTEN __attribute__((flatten))
#else
#define BRINDLE_WIDE_PATH 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define BRINDLE_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define BRINDLE_ALWAYS_INLINE inline
#endif

namespace brindle {

// True where the CPU runs the wide builds (AVX2); false on every target
// without them.
bool wide_path_available();

}  // namespace brindle
