// Packet assembly of the frame encoder: after a frame has been analysed and
// quantized, its symbols go into the packet's range coder; the frame that
// completes a packet ends it with a terminator, flushes it and appends the
// previous packet's redundant copy when that copy is marked for sending.
// Alongside run the per-frame voice-activity/DTX counters and the
// channel-buffer model that the settings logic and noise shaping read.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/entropy/frame_syntax.h"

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

// Voice activity and DTX bookkeeping from activity_q8: voice_active,
// silent_frames and in_dtx.
void update_voice_activity(EncoderState& state);

// The frame-syntax context of the next frame of the packet being written.
FrameSyntaxContext frame_syntax_context(const EncoderState& state);

// Terminator of a completing packet and the redundancy_buffer entry whose
// copy it announces: TERMINATOR_LAST, TERMINATOR_LAST_FEC1 (the previous
// packet's copy is marked for the next packet) or TERMINATOR_LAST_FEC2 (the
// copy of the packet before is marked for the packet after next).
int32_t choose_terminator(const EncoderState& state, int32_t& entry);

// Codes the frame's parameters and `pulses` into range_enc (resetting it on
// the first frame of a packet), moves the analysis buffer on by one frame and
// updates the frame history; then finishes the packet when it is complete,
// or codes TERMINATOR_MORE. redundant_payload[0, redundant_bytes) is this
// frame's redundant copy from encode_frame_redundant; it is stored for the
// next packet together with control.redundancy_usage. n_bytes: in, room in
// output; out, the packet length, 0 when no packet was completed. Returns
// `result`, or ENC_ERR_PAYLOAD_SPACE / ENC_ERR_INTERNAL. Also advances the
// channel-buffer model and the detector's active-speech time.
// OUT output[0, n_bytes-1]
int32_t code_frame_into_packet(EncoderState& state, const EncoderFrameControl& control,
                               const uint8_t* redundant_payload, int32_t redundant_bytes, uint8_t* output,
                               int16_t& n_bytes, int32_t result);

}  // namespace brindle
