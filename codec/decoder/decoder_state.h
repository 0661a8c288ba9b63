// The complete decoder state: one caller-owned record, prepared by
// decoder_init and advanced by decode_packet. The decoder allocates nothing.
#pragma once

#include <array>
#include <cstdint>

#include "codec/decoder/cng_state.h"
#include "codec/decoder/plc_state.h"
#include "codec/dsp/resampler.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook.h"

namespace brindle {

inline constexpr int32_t DECODER_LTP_STATE_LENGTH = 960;    // two frames at 24 kHz
inline constexpr int32_t DECODER_LPC_STATE_LENGTH = 136;    // 16 past values + one 120-sample subframe
inline constexpr int32_t DECODER_FRAME_BUFFER = 480;        // one frame at 24 kHz
inline constexpr int32_t DECODER_OUT_HISTORY_LENGTH = 960;  // previous and current frame

struct DecoderState {
    RangeCoderState range_dec{};                                    // range decoder of the current packet
    int32_t last_inverse_gain_q16 = 0;                              // inverse gain of the last synthesized subframe
    std::array<int32_t, DECODER_LTP_STATE_LENGTH> ltp_state_q16{};  // re-whitened past excitation
    std::array<int32_t, DECODER_LPC_STATE_LENGTH> lpc_state_q14{};  // short-term synthesis memory
    std::array<int32_t, DECODER_FRAME_BUFFER> excitation_q10{};     // excitation of the current frame
    std::array<int32_t, DECODER_FRAME_BUFFER> residual_q10{};       // excitation plus long-term prediction
    std::array<int16_t, DECODER_OUT_HISTORY_LENGTH> out_history{};  // previous frame, then current frame
    int32_t prev_lag = 0;                                           // pitch lag of the previous frame's last subframe
    int32_t prev_gain_index = 0;                                    // gain index of the last decoded subframe
    int32_t prev_type_offset = 0;                                   // type/offset symbol of the previous frame
    std::array<int32_t, 2> hp_state{};                              // output high-pass state
    const int16_t* highpass_a = nullptr;                            // 2 denominator coefficients, Q13 (not owned)
    const int16_t* highpass_b = nullptr;                            // 3 numerator coefficients, Q13 (not owned)
    int32_t internal_rate_khz = 0;                                  // 8, 12, 16 or 24; 0 before initialisation
    int32_t prev_caller_rate_hz = 0;                                // API rate of the previous call
    int32_t frame_length = 0;                                       // 20 * internal_rate_khz
    int32_t subframe_length = 0;                                    // 5 * internal_rate_khz
    int32_t lpc_order = 0;                                          // 10 at 8 kHz, 16 otherwise
    std::array<int32_t, 16> prev_nlsf_q15{};                        // NLSF vector of the previous frame
    int32_t first_after_reset = 0;                        // 1 until a frame decodes without error after a reset
    int32_t bytes_left = 0;                               // payload bytes after the range-coded part
    int32_t frames_decoded = 0;                           // frames decoded from the current packet
    int32_t frames_in_packet = 0;                         // frames of the last completed packet
    int32_t frames_pending = 0;                           // 1 while the current packet continues
    int32_t terminator = 0;                               // terminator of the last decoded frame
    ResamplerState resampler{};                           // internal-to-API rate converter
    int32_t resampler_input_khz = 0;                      // internal rate `resampler` was set up for
    int32_t resampler_output_hz = 0;                      // and the caller rate
    std::array<const NlsfCodebook*, 2> nlsf_codebooks{};  // current order: voiced, unvoiced (not owned)
    int32_t vad_flag = 0;                                 // vad_flag of the last decoded frame
    int32_t frames_without_redundancy = 0;                // active packets without redundant copies since the last one
    int32_t redundancy_offset = 0;                        // 0, 1 or 2
    CngState cng{};                                       // comfort noise
    int32_t loss_count = 0;                               // consecutive concealed frames
    int32_t prev_signal_type = 0;                         // signal type of the last good frame
    PlcState plc{};                                       // packet-loss concealment
};

}  // namespace brindle
