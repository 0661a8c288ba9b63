#include "codec/dsp/sorting.h"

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

void sort_increasing_partial(int32_t* v, int32_t* idx, int32_t n, int32_t k) {
    for (int32_t i = 0; i < k; ++i) idx[i] = i;
    for (int32_t i = 1; i < k; ++i) {
        const int32_t value = v[i];
        int32_t j = i - 1;
        for (; j >= 0 && value < v[j]; --j) {
            v[j + 1] = v[j];
            idx[j + 1] = idx[j];
        }
        v[j + 1] = value;
        idx[j + 1] = i;
    }
    // The remaining values only enter when they beat the current k-th; the
    // former k-th drops out.
    for (int32_t i = k; i < n; ++i) {
        const int32_t value = v[i];
        if (value >= v[k - 1]) continue;
        int32_t j = k - 2;
        for (; j >= 0 && value < v[j]; --j) {
            v[j + 1] = v[j];
            idx[j + 1] = idx[j];
        }
        v[j + 1] = value;
        idx[j + 1] = i;
    }
}

void sort_decreasing_partial_16(int16_t* v, int32_t* idx, int32_t n, int32_t k) {
    for (int32_t i = 0; i < k; ++i) idx[i] = i;

    // Insertion sort of the first k entries.
    for (int32_t i = 1; i < k; ++i) {
        const int16_t value = v[i];
        int32_t j = i - 1;
        for (; j >= 0 && value > v[j]; --j) {
            v[j + 1] = v[j];
            idx[j + 1] = idx[j];
        }
        v[j + 1] = value;
        idx[j + 1] = i;
    }

    // Every later value larger than the current k-th replaces it and moves up.
    for (int32_t i = k; i < n; ++i) {
        const int16_t value = v[i];
        if (value <= v[k - 1]) continue;
        int32_t j = k - 2;
        for (; j >= 0 && value > v[j]; --j) {
            v[j + 1] = v[j];
            idx[j + 1] = idx[j];
        }
        v[j + 1] = value;
        idx[j + 1] = i;
    }
}

}  // namespace brindle
