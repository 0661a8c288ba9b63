// Frame encoder: one 20 ms frame at the internal rate through voice
// activity detection, input filtering, pitch analysis, noise shaping and
// prefilter, predictor estimation, gain processing, the optional redundant
// coding and the quantizer, then into the packet (packet_assembly.h).
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"

namespace brindle {

// Codes `frame` (frame_length samples at the internal rate) into the current
// packet. n_bytes: in, the room in output; out, the packet length when this
// frame completed a packet, else 0. Returns 0, ENC_ERR_PAYLOAD_SPACE or
// ENC_ERR_INTERNAL (or the voice detector's status).
// IN frame[0, frame_length-1]   OUT output[0, n_bytes-1]
int32_t encode_frame(EncoderState& state, const int16_t* frame, uint8_t* output, int16_t& n_bytes);

// Redundant low-rate coding of the frame from the main analysis: sets
// control.redundancy_usage; when redundancy is enabled, codes the frame with
// raised gains (and excitation from quantizer_redundant when the complexity
// and bit rate allow, else none) into range_enc_redundant. n_bytes: in, the
// room in payload (1024); out, the length of the copy when this frame
// completed it, else 0. The frame's gain indices, gains, LTP scale index and
// prev_type_offset are left as they were.
// IN weighted[0, frame_length-1]   OUT payload[0, n_bytes-1]
void encode_frame_redundant(EncoderState& state, EncoderFrameControl& control, uint8_t* payload, int16_t& n_bytes,
                            const int16_t* weighted);

}  // namespace brindle
