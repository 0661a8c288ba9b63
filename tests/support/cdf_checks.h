// Structural checks shared by the table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brindle::test {

// A cumulative table of `entries` values: starts at 0, ends at 65535, never
// decreases, and has a start index inside its symbol range.
inline ::testing::AssertionResult is_valid_cdf(const uint16_t* cdf, int32_t entries, int32_t start) {
    if (entries < 2) return ::testing::AssertionFailure() << "fewer than two entries";
    if (cdf[0] != 0) return ::testing::AssertionFailure() << "first entry " << cdf[0] << " is not 0";
    if (cdf[entries - 1] != 65535)
        return ::testing::AssertionFailure() << "last entry " << cdf[entries - 1] << " is not 65535";
    for (int32_t i = 1; i < entries; ++i) {
        if (cdf[i] < cdf[i - 1]) return ::testing::AssertionFailure() << "entry " << i << " decreases";
    }
    if (start < 0 || start > entries - 2)
        return ::testing::AssertionFailure() << "start index " << start << " outside 0.." << entries - 2;
    return ::testing::AssertionSuccess();
}

// Every symbol in [first, last] has a slot of non-zero width.
inline ::testing::AssertionResult has_nonempty_slots(const uint16_t* cdf, int32_t first, int32_t last) {
    for (int32_t s = first; s <= last; ++s) {
        if (cdf[s + 1] <= cdf[s]) return ::testing::AssertionFailure() << "symbol " << s << " has an empty slot";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brindle::test
