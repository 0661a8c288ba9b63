// Code lengths of 16-bit CDF slots in integer arithmetic, shared by the
// table generators and the trainer so that both give a slot the same rate.
#pragma once

#include <cstdint>

namespace brindle::code_length {

// Total of every codec CDF.
inline constexpr int64_t CDF_TOTAL = 65535;

// log2(num / den) in Q20 for num >= den > 0, bit by bit.
inline int64_t log2_ratio_q20(int64_t num, int64_t den) {
    int64_t result = 0;
    while (num >= 2 * den) {
        den *= 2;
        result += int64_t{1} << 20;
    }
    int64_t z = (num << 30) / den;  // [1, 2) in Q30
    for (int b = 19; b >= 0; --b) {
        z = (z * z) >> 30;
        if (z >= (int64_t{2} << 30)) {
            result += int64_t{1} << b;
            z >>= 1;
        }
    }
    return result;
}

// rates_q5 = round(32 log2(65535 / slot)).
inline int32_t rate_q5_of_slot(int64_t slot) {
    return static_cast<int32_t>((32 * log2_ratio_q20(CDF_TOTAL, slot) + (int64_t{1} << 19)) >> 20);
}

}  // namespace brindle::code_length
