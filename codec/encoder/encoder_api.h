// Packet API of the encoder: state size, initialisation, the settings
// report, and encode_packet, which takes PCM at the caller's rate, applies
// the settings once per frame, converts the PCM to the internal rate,
// collects it into 20 ms frames and codes every complete frame.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_control.h"
#include "codec/encoder/encoder_state.h"

namespace brindle {

// Size of EncoderState in bytes, for the caller's allocation.
int32_t encoder_state_size();

// Resets the state (all zeros, high-pass smoothers at 70 Hz, voice detector
// and quantizer inverse gains initialised, after_reset set) and writes the
// current settings into control. Returns 0.
int32_t encoder_init(EncoderState& state, EncoderControl& control);

// Writes the current settings into control: API rate, maximum internal rate
// (Hz), packet size in samples at the API rate, bit rate, loss, complexity,
// redundancy and DTX switches. Returns 0.
int32_t encoder_query(const EncoderState& state, EncoderControl& control);

// Encodes n_samples samples (whole 10 ms blocks at control.caller_rate_hz,
// at most one packet). On entry n_bytes is the room in output; on return the
// packet length, 0 when no packet was completed (or DTX suppressed it).
// Returns 0 or an ENC_ERR_* code (of several bad settings, the last one
// checked; codes never add up into another). An unsupported API rate or
// maximum internal rate leaves the state untouched; a failed configuration
// consumes no input. Calls refused before any frame is coded (rate, input
// length, configuration) leave n_bytes as it was on entry, so read it only
// after checking the status.
// IN input[0, n_samples-1]   OUT output[0, n_bytes-1]
int32_t encode_packet(EncoderState& state, const EncoderControl& control, const int16_t* input, int16_t n_samples,
                      uint8_t* output, int16_t& n_bytes);

}  // namespace brindle
