// Excitation of the synthesis: quantized levels plus the quantization offset,
// with the sign flipped by the pseudo-random dither. The decoder rebuilds it
// from the decoded pulses; the encoder's quantizers build the same value for
// each candidate level, so both sides must use these functions.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"
#include "codec/entropy/frame_indices.h"
#include "codec/tables/quant_offset_tables.h"

namespace brindle {

// Quantization offset (Q10) of a frame's signal type and offset type.
constexpr int32_t quantization_offset_q10(int32_t signal_type, int32_t quant_offset_type) {
    return quant_offset_table_q10[signal_type != SIGNAL_TYPE_VOICED ? 1u : 0u][quant_offset_type != 0 ? 1u : 0u];
}

// All ones when the dither generator's sign bit flips this sample, else 0.
constexpr int32_t dither_sign_mask(int32_t seed) { return seed < 0 ? -1 : 0; }

// x, or -x (modulo 2^32) when mask is all ones.
constexpr int32_t apply_sign_mask(int32_t x, int32_t mask) { return sub_wrap(x ^ mask, mask); }

// Excitation (Q10) of one quantized level (pulse * 1024) under a sign mask.
constexpr int32_t excitation_q10(int32_t level_q10, int32_t offset_q10, int32_t mask) {
    return apply_sign_mask(add_wrap(level_q10, offset_q10), mask);
}

// The dither generator advanced past one sample that coded `pulse`: the
// generator steps before the sample and takes the pulse in after it.
constexpr int32_t dither_seed_after(int32_t stepped_seed, int32_t pulse) { return add_wrap(stepped_seed, pulse); }

// Excitation (Q10) of a whole frame from its pulses, starting the dither
// generator at `seed` (the frame's 0..3 seed index).
// IN pulses[0, length-1]   OUT excitation_q10[0, length-1]
void excitation_from_pulses(const int32_t* pulses, int32_t length, int32_t offset_q10, int32_t seed,
                            int32_t* excitation_q10_out);
// The same, stepping the generator sample by sample (the fast form steps it
// four samples at once).
void excitation_from_pulses_reference(const int32_t* pulses, int32_t length, int32_t offset_q10, int32_t seed,
                                      int32_t* excitation_q10_out);

}  // namespace brindle
