// The one conversion from the codec's signed 32-bit indices to the unsigned
// index of std::array, checked for a negative index in debug and checked
// builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/dsp/contract.h"

namespace brindle {

constexpr std::size_t ix(int32_t i, CallSite site = CallSite::current()) {
    expects(i >= 0, "negative array index", site);
    return static_cast<std::size_t>(i);
}

}  // namespace brindle
