// Coding of the excitation pulses of one frame: per 16-sample block a
// magnitude total (with halvings for large blocks), the positions by
// recursive splitting, the bits shifted out by the halvings, and the signs.
#pragma once

#include <cstdint>

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/range_coder.h"

namespace brindle {

// Writes the pulse block; returns the rate level it chose (and wrote first).
// frame_length is a multiple of 16, at most MAX_FRAME_LENGTH.
int32_t encode_excitation_pulses(RangeCoderState& rc, int32_t signal_type, int32_t quant_offset_type,
                                 const int8_t* pulses, int32_t frame_length);

// Reads the pulse block into pulses[0, frame_length); uses the signal type and
// quantization offset type of `indices` and stores the rate level there.
void decode_excitation_pulses(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses,
                              int32_t frame_length);

}  // namespace brindle
