// Packet API of the encoder: settings validation, input collection at the
// internal rate in 10 ms blocks, and hand-over of complete frames.
#include "codec/encoder/encoder_api.h"

#include <algorithm>

#include "codec/dsp/resampler.h"
#include "codec/encoder/encode_frame.h"
#include "codec/encoder/encoder_config.h"
#include "codec/encoder/highband_detector.h"
#include "codec/encoder/pitch_adaptive_highpass.h"
#include "codec/encoder/vad.h"

namespace brindle {

namespace {

// 44100 is the one accepted rate that is not a whole number of kHz. Its 10 ms block is still
// whole, 441 samples, which the length check in encode_packet relies on.
bool is_api_rate(int32_t hz) {
    return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000 || hz == 32000 || hz == 44100 || hz == 48000;
}

bool is_internal_rate(int32_t hz) { return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000; }

}  // namespace

int32_t encoder_state_size() { return static_cast<int32_t>(sizeof(EncoderState)); }

// The assignment wipes the whole state, so each non-zero start value has to be set after it.
// encoder_query returns 0, so the returned sum is the voice detector's status.
int32_t encoder_init(EncoderState& state, EncoderControl& control) {
    state = EncoderState{};
    state.conditioning.highpass.hp_smooth1_q15 = HIGHPASS_SMOOTHER_INIT_Q15;
    state.conditioning.highpass.hp_smooth2_q15 = HIGHPASS_SMOOTHER_INIT_Q15;
    state.history.after_reset = 1;
    int32_t status = vad_init(state.vad);
    // 65536 is 1.0 in Q16. The main and the redundant coding have separate quantizer states, and
    // both need this start value.
    state.quantizer.last_inverse_gain_q16 = 65536;
    state.redundancy.quantizer_redundant.last_inverse_gain_q16 = 65536;
    status += encoder_query(state, control);
    return status;
}

int32_t encoder_query(const EncoderState& state, EncoderControl& control) {
    control.caller_rate_hz = state.settings.caller_rate_hz;
    control.internal_rate_cap_hz = state.settings.internal_rate_cap_khz * 1000;
    control.packet_samples = state.settings.packet_ms * state.settings.caller_rate_hz / 1000;
    control.target_bit_rate = state.settings.target_bit_rate;
    control.expected_loss_percent = state.settings.expected_loss_percent;
    control.complexity = state.config.complexity;
    control.redundancy_switch = state.settings.redundancy_switch;
    control.dtx_switch = state.settings.dtx_switch;
    return 0;
}

int32_t encode_packet(EncoderState& state, const EncoderControl& control, const int16_t* input, int16_t n_samples,
                      uint8_t* output, int16_t& n_bytes) {
    const int32_t api_hz = control.caller_rate_hz;
    // Checked before anything is stored, which keeps the state untouched on refusal and rules out
    // a zero divisor in the packet_ms division below.
    if (!is_api_rate(api_hz) || !is_internal_rate(control.internal_rate_cap_hz)) return ENC_ERR_SAMPLE_RATE;

    // 64-bit: packet_samples is the caller's unchecked 32-bit value.
    const int32_t packet_ms = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(control.packet_samples) * 1000 / api_hz, INT32_MIN, INT32_MAX));
    // configure_encoder reads these three from the state rather than from its arguments, so they
    // must be stored before it is called.
    state.settings.redundancy_switch = control.redundancy_switch;
    state.settings.caller_rate_hz = api_hz;
    state.settings.internal_rate_cap_khz = control.internal_rate_cap_hz / 1000;

    const int32_t n = n_samples;
    // Accepts whole 10 ms blocks, zero blocks included: 441 samples at 44100 Hz give 44100 % 44100
    // = 0, while 440 leave a remainder.
    if (n < 0 || (n * 100) % api_hz != 0) return ENC_ERR_INPUT_LENGTH;

    // The upper bound equals the last breakpoint of the rate tables in set_bit_rate, so the search
    // there finds a segment for any value passed on.
    const int32_t bit_rate = std::clamp(control.target_bit_rate, int32_t{5000}, int32_t{100000});
    const int32_t config_status = configure_encoder(state, packet_ms, bit_rate, control.expected_loss_percent,
                                                    control.dtx_switch, control.complexity);
    if (config_status != 0) return config_status;

    // This follows the configuration because settings.packet_ms is set there. While a frame is
    // being collected the size already applied counts, not a newly requested one. At 16000 Hz and
    // 20 ms the limit is 320 samples.
    if (static_cast<int64_t>(n) * 1000 > static_cast<int64_t>(api_hz) * state.settings.packet_ms)
        return ENC_ERR_INPUT_LENGTH;

    // True for callers at 24 kHz or more when the cap is 24 kHz. Once either verdict is in, the
    // detector is not called again.
    if (std::min(state.settings.internal_rate_cap_khz * 1000, api_hz) == 24000 &&
        state.conditioning.band_detector.high_band_found == 0 &&
        state.conditioning.band_detector.wideband_only_found == 0) {
        detect_high_band(state.conditioning.band_detector, input, n);
    }

    int32_t result = 0;
    int32_t resampler_status = 0;
    int16_t packet_bytes = 0;
    int32_t remaining = n;
    const int16_t* in = input;
    // Each pass tops up the frame buffer and codes it when full. Leftover samples stay in
    // input_buffer, counted by input_fill, for the next call.
    for (;;) {
        const int32_t room = state.config.frame_length - state.frames.input_fill;
        int16_t* dest = state.frames.input_buffer.data() + state.frames.input_fill;
        int32_t t = 0;
        if (api_hz == state.config.internal_rate_khz * 1000) {
            t = std::min(room, remaining);
            std::copy_n(in, t, dest);
            in += t;
            remaining -= t;
        } else {
            // Converts whole 10 ms blocks, at most what the frame still needs. With 960 samples at
            // 48 kHz and an internal rate of 16 kHz: 2 blocks, t = 320, consumed = 320 * 48000 /
            // 16000 = 960.
            t = std::min(room, 10 * state.config.internal_rate_khz * (remaining * 100 / api_hz));
            const int32_t consumed = t * api_hz / (state.config.internal_rate_khz * 1000);
            // A failure is only remembered here, so the buffer fill and the input position still
            // advance together.
            if (t > 0 && run_resampler(state.resampler, dest, in, consumed) != 0) resampler_status = ENC_ERR_RESAMPLER;
            in += consumed;
            remaining -= consumed;
        }
        state.frames.input_fill += t;
        if (state.frames.input_fill < state.config.frame_length) break;

        // A frame is complete. Only the first packet of the call is kept.
        if (packet_bytes == 0) {
            // encode_frame sets packet_bytes to 0 when its frame completes no packet, so the
            // caller's room is loaded again for each further frame.
            packet_bytes = n_bytes;
            result = encode_frame(state, state.frames.input_buffer.data(), output, packet_bytes);
        } else {
            result = encode_frame(state, state.frames.input_buffer.data(), output, n_bytes);
        }
        // Clearing settings_applied makes the next call configure in full. The remaining frames of
        // this call keep the present configuration.
        state.frames.input_fill = 0;
        state.settings.settings_applied = 0;
        if (remaining == 0) break;
    }

    n_bytes = packet_bytes;
    // The frame has still been coded and the state has moved on; only the reported length is
    // dropped.
    if (state.settings.dtx_switch != 0 && state.dtx.in_dtx != 0) n_bytes = 0;
    // A converter failure means the frames coded are not the caller's
    // samples: it is reported in place of the frame's own status, never
    // added to it.
    return resampler_status != 0 ? resampler_status : result;
}

}  // namespace brindle
