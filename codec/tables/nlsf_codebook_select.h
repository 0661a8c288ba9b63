// Selection of the NLSF codebook by prediction order and signal type.
#pragma once

#include <cstdint>

#include "codec/tables/nlsf_codebook.h"

namespace brindle {

// The codebook for LPC order 10 or 16 and signal type 0 (voiced) or 1
// (unvoiced). Any order other than 10 selects an order-16 codebook and any
// signal type other than 0 the unvoiced one, so a bad argument still yields a
// usable codebook.
const NlsfCodebook& nlsf_codebook(int32_t order, int32_t signal_type);

}  // namespace brindle
