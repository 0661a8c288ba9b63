#include "codec/dsp/sort_increasing.h"

namespace brindle {

void sort_increasing(int32_t* v, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        const int32_t value = v[i];
        int32_t j = i - 1;
        // Moves only past strictly greater values, which keeps the sort stable.
        for (; j >= 0 && value < v[j]; --j) v[j + 1] = v[j];
        v[j + 1] = value;
    }
}

}  // namespace brindle
