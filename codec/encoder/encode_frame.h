// Frame encoder: one 20 ms frame at the internal rate through voice
// activity detection, input filtering, pitch analysis, noise shaping and
// prefilter, predictor estimation, gain processing, the optional redundant
// coding (redundant_coding.h) and the quantizer, then into the packet
// (packet_assembly.h).
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/packet_assembly.h"

namespace brindle {

// Codes `frame` (frame_length samples at the internal rate) into the current
// packet. n_bytes: in, the room in output; out, the packet length when this
// frame completed a packet, else 0. Returns 0, ENC_ERR_PAYLOAD_SPACE or
// ENC_ERR_INTERNAL (or the voice detector's status).
// IN frame[0, frame_length-1]   OUT output[0, n_bytes-1]
int32_t encode_frame(EncoderState& state, const int16_t* frame, uint8_t* output, int16_t& n_bytes);

// The quantizer of a frame, for the main and the redundant coding: delayed
// decision with several survivors or warped shaping, the single-survivor
// quantizer otherwise.
// IN weighted[0, frame_length-1]   OUT pulses[0, frame_length-1]
void quantize_frame(const EncoderConfig& config, EncoderFrameControl& control, ShapingQuantizerState& quantizer,
                    const int16_t* weighted, int8_t* pulses);

// The end of a quantized frame: its symbols and `packet.pulses` into the
// packet (with the VAD flag of `dtx.voice_active`), then the analysis buffer
// moves on by one frame, the frame becomes the previous frame, and the
// channel-buffer model and the band detector's speech time advance. `copy`
// is the frame's redundant copy. n_bytes as for encode_frame. Returns 0,
// ENC_ERR_PAYLOAD_SPACE or ENC_ERR_INTERNAL.
// OUT output[0, n_bytes-1]
int32_t finish_frame(EncoderState& state, const EncoderFrameControl& control, const RedundantCopy& copy,
                     uint8_t* output, int16_t& n_bytes);

}  // namespace brindle
