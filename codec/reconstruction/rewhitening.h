// When the long-term history is rebuilt from the past output: the history is
// re-whitened with the current short-term predictor on subframe 0 always, and
// on subframe 2 as well when the first half of the frame interpolates its
// predictor (the second half then has a predictor of its own).
#pragma once

#include <cstdint>

namespace brindle {

// nlsf_interp_q2 below 4 means the first half interpolates.
constexpr bool rewhitens_subframe(int32_t subframe, int32_t nlsf_interp_q2) {
    const int32_t interpolates = nlsf_interp_q2 < 4 ? 1 : 0;
    return (subframe & (3 - 2 * interpolates)) == 0;
}

}  // namespace brindle
