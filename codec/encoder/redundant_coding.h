// Redundant low-rate coding of a frame: the same analysis coded again with
// raised gains (and, when the complexity and the bit rate allow, its own
// excitation) into a packet of its own, which packet assembly appends to a
// later packet.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace brindle {

// What the redundant coding reads.
struct RedundancyInput {
    const EncoderConfig& config;             // the quantizer's configuration and the redundancy parameters
    const EncoderFrameControl& control;      // the main coding's frame control after gain processing
    const ShapingQuantizerState& quantizer;  // the main coding's quantizer, copied at a packet's start
    PacketSyntax syntax;                     // of the packet being written (VAD flag of the previous frame)
    int32_t frames_in_packet;                // frames the packet already holds
    int32_t prev_type_offset;                // type/offset symbol of the main coding's previous frame
    int32_t prev_gain_index;                 // the main coding's gain-index history
    int32_t target_bit_rate;
    int32_t expected_loss_percent;
    int32_t activity_q8;  // speech activity of the frame
    // IN weighted[0, frame_length-1]
    const int16_t* weighted;
};

// Sets copy.packet.usage (1: to be sent after the next packet) and
// copy.seed (the main coding's dither seed: the redundant quantizer's when it
// ran, else the frame's own). When redundancy is enabled, codes the frame
// into range_enc_redundant; copy.packet receives the copy when this frame
// completed it, else n_bytes 0.
void encode_frame_redundant(const RedundancyInput& in, RedundancyState& state, RedundantCopy& copy);

}  // namespace brindle
