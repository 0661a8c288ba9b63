/*
 * Asks the CPU for AVX2 support once and reuses the answer afterwards.
 */
#include "codec/dsp/wide_path.h"

namespace brindle {

bool wide_path_available() {
#if BRINDLE_WIDE_PATH
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
#else
    return false;
#endif
}

}  // namespace brindle
