// Decoding of one 20 ms frame at the internal rate: read and reconstruct the
// parameters and synthesize, or conceal a lost or damaged frame; then the
// steps common to both: output history, fade-in after a loss, comfort noise
// and the output high-pass.
#pragma once

#include <cstdint>

namespace brindle {

struct DecoderState;

// lost = 0 decodes the next frame of the packet (the payload is loaded into
// the range decoder only for the packet's first frame); lost = 1 conceals.
// samples receives the frame length; bytes_used the packet bytes consumed
// through this frame (its whole length after a range-coder error; 0 for a
// concealed frame that was not read). Returns 0, DEC_ERR_PAYLOAD_SIZE (-11)
// or DEC_ERR_RANGE (-12); in both error cases the frame is concealed, the
// internal rate is the one before the frame, and bytes_left is 0.
// OUT output[0, samples-1] (at most 480)
int32_t decode_one_frame(DecoderState& state, const uint8_t* payload, int32_t payload_length, int32_t lost,
                         int16_t* output, int16_t& samples, int32_t& bytes_used);

}  // namespace brindle
