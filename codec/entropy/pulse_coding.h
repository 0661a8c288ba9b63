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
// The same symbols with a test per tree node and per sample (the plain form,
// for the differential tests).
int32_t encode_excitation_pulses_reference(RangeCoderState& rc, int32_t signal_type, int32_t quant_offset_type,
                                           const int8_t* pulses, int32_t frame_length);

// Reads the pulse block into pulses[0, frame_length); uses the signal type and
// quantization offset type of `indices` and stores the rate level there.
// Damaged input never makes it write outside pulses[0, frame_length).
void decode_excitation_pulses(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses, int32_t frame_length);
// The same with a test per sample for the signs and the table walk for signs
// and low bits (the plain form, for the differential tests).
void decode_excitation_pulses_reference(RangeCoderState& rc, FrameIndices& indices, int32_t* pulses,
                                        int32_t frame_length);

// Encoder steps, exposed for tests.
//
// Halves each block's magnitudes until its pairs, groups of four, groups of
// eight and the block total are within 6, 8, 12 and 18. Writes the scaled
// magnitudes (frame_length values), and per block (frame_length / 16 values)
// the scaled total and the number of halvings.
void scale_pulse_blocks(const int8_t* pulses, int32_t frame_length, int32_t* scaled_magnitudes, int32_t* block_totals,
                        int32_t* scale_counts);

// The rate level with the smallest table cost for these block totals (an
// escape stands for every halved block); the lowest level wins a tie.
int32_t choose_pulse_rate_level(int32_t signal_type, const int32_t* block_totals, const int32_t* scale_counts,
                                int32_t blocks);

}  // namespace brindle
