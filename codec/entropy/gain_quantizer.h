// Logarithmic quantizer of the four subframe gains (Q16) of a frame: an
// absolute index for the first gain of a packet, deltas of -4..+40 steps
// otherwise, with hysteresis towards the previous index.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"

namespace brindle {

using SubframeGains = std::array<int32_t, SUBFRAMES_PER_FRAME>;

// gains_q16 in: gains to quantize; out: their quantized values.
// conditional = 0 for the first frame of a packet (absolute first index).
void quantize_gains(SubframeGains& gains_q16, SubframeGains& indices, int32_t& prev_gain_index, int32_t conditional);

void dequantize_gains(const SubframeGains& indices, SubframeGains& gains_q16, int32_t& prev_gain_index,
                      int32_t conditional);

}  // namespace brindle
