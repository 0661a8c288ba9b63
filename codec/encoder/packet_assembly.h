// Packet assembly of the frame encoder: after a frame has been analysed and
// quantized, its symbols go into the packet's range coder; the frame that
// completes a packet ends it with a terminator, flushes it and appends the
// previous packet's redundant copy when that copy is marked for sending.
// Alongside run the per-frame voice-activity/DTX counters and the
// channel-buffer model that the settings logic and noise shaping read.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook.h"

namespace brindle {

// Speech activity (Q8) below which a frame counts as silent: 0.1.
inline constexpr int32_t DTX_ACTIVITY_THRESHOLD_Q8 = 26;
// Silent frames after which DTX starts suppressing packets, and after which
// one packet is sent again (the counter then restarts at 5).
inline constexpr int32_t DTX_SILENT_FRAMES_START = 5;
inline constexpr int32_t DTX_SILENT_FRAMES_RESEND = 25;
// Lowest value of the channel-buffer model (ms): the credit that frames
// coded below the target rate (pauses, above all) leave for the frames after
// them. The noise shaping raises the SNR for at most 100 ms of it, so a
// large credit is spent over a longer stretch rather than in a burst.
inline constexpr int32_t CHANNEL_BUFFER_CREDIT_MS = 1000;

// RedundantPacket.usage
inline constexpr int32_t REDUNDANCY_UNUSED = 0;       // not to be sent
inline constexpr int32_t REDUNDANCY_NEXT_PACKET = 1;  // sent after the next packet
inline constexpr int32_t REDUNDANCY_SECOND_NEXT = 2;  // sent after the packet after next

// A low-rate copy of a packet, kept until it is appended to a later packet.
struct RedundantPacket {
    std::array<uint8_t, RANGE_BUFFER_BYTES> payload{};
    int32_t n_bytes = 0;
    int32_t usage = REDUNDANCY_UNUSED;
};

// What the redundant coding of a frame hands to packet assembly (and the
// one value it hands back to the main coding).
struct RedundantCopy {
    RedundantPacket packet;  // this frame's copy: bytes when it completed one, and how it is to be sent
    int32_t seed = 0;        // dither seed the main coding starts from
};

// `packet`: packet assembly of the main coding, the packet being written and
// where it stands, the frame's quantized excitation, and the redundant copies
// of the last two packets waiting to be appended to a later one.
struct PacketAssemblyState {
    RangeCoderState range_enc{};                         // the packet being written
    int32_t frames_in_packet = 0;                        // frames already coded into range_enc
    int32_t bytes_in_packet = 0;                         // packet length after the previous frame
    int32_t prev_type_offset = 0;                        // type/offset symbol of the previous frame (coding context)
    std::array<int8_t, MAX_FRAME_LENGTH> pulses{};       // quantized excitation of the frame
    std::array<RedundantPacket, 2> redundancy_buffer{};  // redundant codings of the last two packets
    int32_t redundancy_oldest = 0;                       // entry written next
};

// `dtx`: the voice-activity counters that decide when packets are suppressed.
struct DtxState {
    int32_t silent_frames = 0;  // consecutive frames of low speech activity
    int32_t in_dtx = 0;         // 1 while DTX suppresses packets
    int32_t voice_active = 0;   // last frame reached the speech threshold
};

// `rate_control`: the shortfall that drives the switch to a lower internal
// rate, and the channel-buffer model that steers the frame SNR.
struct RateControlState {
    int32_t rate_deficit = 0;         // bit/s x ms below rate_down_threshold; <= 0
    int32_t channel_buffer_ms = 0;    // modelled channel buffer, -1000..100 ms
    int32_t channel_buffer_rest = 0;  // what the ms count has not yet taken, bytes x 8000 mod the bit rate
};

// What the frame syntax of a packet depends on besides the packet's progress.
struct PacketSyntax {
    int32_t rate_khz = 0;                                 // internal rate
    int32_t frame_length = 0;                             // samples
    std::array<const NlsfCodebook*, 2> nlsf_codebooks{};  // by signal type: voiced, unvoiced
    int32_t vad_flag = 0;                                 // voice-activity flag coded with the frame
    int32_t packet_ms = 0;                                // frames * 20 that complete a packet
};

// What packet assembly reads for one frame; the frame's pulses are the
// state's `pulses`.
struct PacketInput {
    PacketSyntax syntax;
    const FrameIndices& indices;  // the frame's quantization indices
    const RedundantCopy& copy;    // this frame's redundant copy, kept for a later packet
};

// Where the packet goes. n_bytes: in, room in data; out, the packet length,
// 0 when no packet was completed. coded_bytes: the range-coded length of the
// packet so far (of the dropped packet: 0), for the channel-buffer model.
struct PacketOutput {
    uint8_t* data = nullptr;
    int16_t n_bytes = 0;
    int32_t coded_bytes = 0;
};

// Voice activity and DTX bookkeeping from the frame's speech activity.
void update_voice_activity(int32_t activity_q8, DtxState& dtx);

// The frame-syntax context of the next frame of a packet that already holds
// frames_in_packet frames, after a frame whose type/offset symbol was
// prev_type_offset.
FrameSyntaxContext frame_syntax_context(const PacketSyntax& syntax, int32_t frames_in_packet, int32_t prev_type_offset);

// Terminator of a completing packet and the redundancy_buffer entry whose
// copy it announces: TERMINATOR_LAST, TERMINATOR_LAST_FEC1 (the previous
// packet's copy is marked for the next packet) or TERMINATOR_LAST_FEC2 (the
// copy of the packet before is marked for the packet after next).
int32_t choose_terminator(const PacketAssemblyState& state, int32_t& entry);

// Codes the frame's parameters and `pulses` into range_enc (resetting it on
// the first frame of a packet); then finishes the packet when it is complete,
// or codes TERMINATOR_MORE. A completed packet stores the frame's redundant
// copy for a later packet. Returns 0, ENC_ERR_PAYLOAD_SPACE (the packet does
// not fit the room and is lost) or ENC_ERR_INTERNAL (range coder error).
// OUT out.data[0, out.n_bytes-1]
int32_t code_frame_into_packet(const PacketInput& in, PacketAssemblyState& state, PacketOutput& out);

// Channel-buffer model after a frame whose packet holds coded_bytes so far
// (bytes_in_packet: what it held after the previous frame, 0 at a packet's
// start; updated to coded_bytes).
void update_channel_buffer(int32_t coded_bytes, int32_t target_bit_rate, int32_t& bytes_in_packet,
                           RateControlState& rate);

}  // namespace brindle
