// Packet API of the decoder: state size and initialisation, the switch of
// internal rate, and decode_packet, which decodes one frame of a packet per
// call and delivers it at the caller's rate.
#pragma once

#include <cstdint>

#include "codec/decoder/decoder_control.h"
#include "codec/decoder/decoder_state.h"

namespace brindle {

inline constexpr int32_t DEC_ERR_CALLER_RATE = -10;   // caller_rate_hz outside 8000..48000
inline constexpr int32_t DEC_ERR_PAYLOAD_SIZE = -11;  // payload longer than 1024 bytes: frame concealed
inline constexpr int32_t DEC_ERR_RANGE = -12;         // any other range-decoder error: frame concealed
inline constexpr int32_t DEC_ERR_RESAMPLER = -13;     // the output rate converter refused to set up or run

inline constexpr int32_t DECODER_MIN_CALLER_RATE_HZ = 8000;
inline constexpr int32_t DECODER_MAX_CALLER_RATE_HZ = 48000;
// decode_packet's output must hold this many samples.
inline constexpr int32_t DECODER_OUTPUT_CAPACITY = 960;

// Size of DecoderState in bytes, for the caller's allocation.
int32_t decoder_state_size();

// Prepares a state: everything zero, internal rate 24 kHz, first-frame flag
// set, inverse gain 1.0, comfort noise and concealment reset. Returns 0.
int32_t decoder_init(DecoderState& state);

// Switches the internal rate to rate_khz (8, 12, 16 or 24): frame lengths,
// LPC order and NLSF codebooks, the short-term memory, the previous frame's
// output and NLSF vector, prev_lag (100), prev_gain_index (1),
// prev_signal_type (voiced), the first-frame flag and the output high-pass.
// Nothing happens when rate_khz is the current rate.
void decoder_set_rate(DecoderState& state, int32_t rate_khz);

// Decodes one frame. A new packet (frames_pending 0) passes its payload;
// while control.frames_pending is 1 the caller calls again and payload and
// length are ignored. Every call writes one 20 ms frame at
// control.caller_rate_hz into output (which holds DECODER_OUTPUT_CAPACITY
// samples) and its length into sample_count: caller_rate_hz / 50, or at a
// caller rate that is not a multiple of 100 Hz (11025, 22050) one more or
// less from frame to frame around the exact share (the running total stays
// within a sample of the exact count); damaged, empty and over-long
// payloads give a concealed frame and a negative status. Returns 0 or the sum
// of the DEC_ERR_* codes that occurred (each at most once, so no sum reads as
// another code). For a caller
// rate outside 8000..48000 the frame is decoded into the state only:
// sample_count is 0 and control is left unchanged.
// IN payload[0, payload_length-1]   OUT output[0, sample_count-1]
int32_t decode_packet(DecoderState& state, DecoderControl& control, const uint8_t* payload, int32_t payload_length,
                      int16_t* output, int16_t& sample_count);

}  // namespace brindle
