// Settings logic of the encoder, applied once per collected frame: the
// internal rate chosen from the bit rate (with gradual switching while
// nothing is spoken), the resampler and the analysis buffer carried over to
// a new rate, the rate-dependent sizes and codebooks, the complexity
// presets, the target SNR of the bit rate and the in-band redundancy.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_state.h"

namespace brindle {

inline constexpr int32_t ENCODER_MIN_BIT_RATE = 5000;
inline constexpr int32_t ENCODER_MAX_BIT_RATE = 100000;
// rate_deficit that starts the narrowing before a switch down.
inline constexpr int32_t RATE_DEFICIT_SWITCH_DOWN = -30000000;

// Runs the steps below in order. With settings_applied set, only a change of
// API rate is handled (the resampler is prepared again). Of several failing
// steps the last one's code is reported, never a sum. Sets settings_applied
// only when the configuration succeeded (see encoder_config.cpp).
int32_t configure_encoder(EncoderState& state, int32_t packet_ms, int32_t target_bit_rate,
                          int32_t expected_loss_percent, int32_t dtx_switch, int32_t complexity);

// Internal rate in kHz for this frame: from the bit rate on the first
// configuration, else the current rate stepped down or up when a band
// transition completes or starts during silence. Advances rate_deficit and
// the transition's mode and frame number. With fixed_internal_rate_khz set,
// that rate limited by the API rate and the cap, and nothing else changes.
int32_t choose_internal_rate(EncoderState& state, int32_t target_bit_rate);

// Sets up `resampler` for API rate -> rate_khz when either rate changes and
// carries the analysis buffer over to the new internal rate. Returns 0, or
// ENC_ERR_RESAMPLER when any converter step failed.
int32_t prepare_resampler(EncoderState& state, int32_t rate_khz);

// Resets the rate-dependent memories and sizes for a new internal rate
// (nothing when rate_khz is current). Returns 0.
int32_t set_internal_rate(EncoderState& state, int32_t rate_khz);

// Complexity presets 0, 1, 2; ENC_ERR_COMPLEXITY for any other value, which
// leaves the presets as they were. Always limits the whitening order and sets
// the shaping window length.
int32_t set_complexity(EncoderState& state, int32_t complexity);

// Stores the bit rate and interpolates target_snr_db_q7 for the internal
// rate (nothing when the bit rate is unchanged). Returns 0.
int32_t set_bit_rate(EncoderState& state, int32_t target_bit_rate);

// In-band redundancy from redundancy_switch, the bit rate and the expected
// loss: redundancy_enabled, redundancy_gain_increase, redundancy_snr_comp_q8.
// ENC_ERR_INBAND_FEC for a switch other than 0/1.
int32_t setup_redundancy(EncoderState& state);

}  // namespace brindle
