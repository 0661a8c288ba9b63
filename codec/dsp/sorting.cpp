#include "codec/dsp/sorting.h"

#include <cstddef>
#include <cstdint>

namespace brindle {

namespace {

// The K least keys of n, increasing, through a network of K minimum and
// maximum steps a value: each kept slot takes the median of its lower
// neighbour, the new key and itself. No step depends on where the new key
// lands, so nothing branches on the data. A key is a value mapped to an
// unsigned rank in its upper half and its position in the lower one: the
// position breaks ties, so equal values keep their input order as in the
// insertion sorts.
template <std::size_t K, typename KeyOf>
void least_keys(uint64_t (&keys)[K], int32_t n, KeyOf key_of) {
    for (uint64_t& key : keys) key = UINT64_MAX;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t x = key_of(i);
        for (std::size_t j = K - 1; j > 0; --j) {
            const uint64_t lower = keys[j - 1];
            const uint64_t low = x < keys[j] ? x : keys[j];
            keys[j] = low > lower ? low : lower;
        }
        keys[0] = x < keys[0] ? x : keys[0];
    }
}

constexpr uint64_t position_key(uint32_t rank, int32_t i) {
    return (static_cast<uint64_t>(rank) << 32) | static_cast<uint32_t>(i);
}

template <std::size_t K>
void least_increasing(int32_t* v, int32_t* idx, int32_t n) {
    uint64_t keys[K];
    // Flipping the sign bit orders signed values as unsigned ranks.
    least_keys<K>(keys, n, [v](int32_t i) { return position_key(static_cast<uint32_t>(v[i]) ^ 0x80000000u, i); });
    for (std::size_t j = 0; j < K; ++j) {
        v[j] = static_cast<int32_t>(static_cast<uint32_t>(keys[j] >> 32) ^ 0x80000000u);
        idx[j] = static_cast<int32_t>(static_cast<uint32_t>(keys[j]));
    }
}

template <std::size_t K>
void greatest_decreasing_16(int16_t* v, int32_t* idx, int32_t n) {
    uint64_t keys[K];
    // 32767 - value ranks larger values first, in 0..65535.
    least_keys<K>(keys, n, [v](int32_t i) { return position_key(static_cast<uint32_t>(32767 - v[i]), i); });
    for (std::size_t j = 0; j < K; ++j) {
        v[j] = static_cast<int16_t>(32767 - static_cast<int32_t>(keys[j] >> 32));
        idx[j] = static_cast<int32_t>(static_cast<uint32_t>(keys[j]));
    }
}

}  // namespace

void sort_increasing_partial(int32_t* v, int32_t* idx, int32_t n, int32_t k) {
    switch (k) {
        case 1: return least_increasing<1>(v, idx, n);
        case 2: return least_increasing<2>(v, idx, n);
        case 3: return least_increasing<3>(v, idx, n);
        case 4: return least_increasing<4>(v, idx, n);
        // More kept values make the network cost more than the insertion
        // loop's mispredicted exits.
        default: return sort_increasing_partial_reference(v, idx, n, k);
    }
}

void sort_decreasing_partial_16(int16_t* v, int32_t* idx, int32_t n, int32_t k) {
    switch (k) {
        case 1: return greatest_decreasing_16<1>(v, idx, n);
        case 2: return greatest_decreasing_16<2>(v, idx, n);
        case 3: return greatest_decreasing_16<3>(v, idx, n);
        case 4: return greatest_decreasing_16<4>(v, idx, n);
        case 5: return greatest_decreasing_16<5>(v, idx, n);
        case 6: return greatest_decreasing_16<6>(v, idx, n);
        case 7: return greatest_decreasing_16<7>(v, idx, n);
        case 8: return greatest_decreasing_16<8>(v, idx, n);
        default: return sort_decreasing_partial_16_reference(v, idx, n, k);
    }
}

void sort_increasing(int32_t* v, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        const int32_t value = v[i];
        int32_t j = i - 1;
        // Moves only past strictly greater values, which keeps the sort stable.
        for (; j >= 0 && value < v[j]; --j) v[j + 1] = v[j];
        v[j + 1] = value;
    }
}

void sort_increasing_partial_reference(int32_t* v, int32_t* idx, int32_t n, int32_t k) {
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

void sort_decreasing_partial_16_reference(int16_t* v, int32_t* idx, int32_t n, int32_t k) {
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
