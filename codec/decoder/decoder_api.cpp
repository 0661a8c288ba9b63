#include "codec/decoder/decoder_api.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "codec/decoder/cng.h"
#include "codec/decoder/decode_frame.h"
#include "codec/decoder/plc.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler.h"
#include "codec/entropy/frame_indices.h"
#include "codec/tables/decoder_highpass_tables.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace brindle {

namespace {

constexpr int32_t INITIAL_RATE_KHZ = 24;
constexpr int32_t RESET_PREV_LAG = 100;
constexpr int32_t RESET_PREV_GAIN_INDEX = 1;
constexpr int32_t UNITY_INVERSE_GAIN_Q16 = 65536;
constexpr int32_t CLEARED_LPC_MEMORY = 16;
// After this many completed active packets without a redundant copy, the
// redundancy offset reported to the caller falls back to 0.
constexpr int32_t REDUNDANCY_MEMORY_PACKETS = 10;

const int16_t* highpass_denominator(int32_t rate_khz) {
    switch (rate_khz) {
        case 24: return DECODER_HIGHPASS_A_24KHZ_Q13.data();
        case 16: return DECODER_HIGHPASS_A_16KHZ_Q13.data();
        case 12: return DECODER_HIGHPASS_A_12KHZ_Q13.data();
        case 8: return DECODER_HIGHPASS_A_8KHZ_Q13.data();
        default: return nullptr;
    }
}

// Bookkeeping once a packet's last frame has been read.
void finish_packet(DecoderState& st) {
    st.frames_pending = 0;
    st.frames_in_packet = st.frames_decoded;
    if (st.vad_flag != 1) return;
    switch (st.terminator) {
        case TERMINATOR_LAST:
            ++st.frames_without_redundancy;
            if (st.frames_without_redundancy > REDUNDANCY_MEMORY_PACKETS) st.redundancy_offset = 0;
            break;
        case TERMINATOR_LAST_FEC1:
            st.redundancy_offset = 1;
            st.frames_without_redundancy = 0;
            break;
        case TERMINATOR_LAST_FEC2:
            st.redundancy_offset = 2;
            st.frames_without_redundancy = 0;
            break;
        default: break;
    }
}

}  // namespace

int32_t decoder_state_size() { return static_cast<int32_t>(sizeof(DecoderState)); }

int32_t decoder_init(DecoderState& st) {
    st = DecoderState{};
    decoder_set_rate(st, INITIAL_RATE_KHZ);
    st.first_after_reset = 1;
    st.last_inverse_gain_q16 = UNITY_INVERSE_GAIN_Q16;
    comfort_noise_reset(st);
    concealment_reset(st);
    return 0;
}

void decoder_set_rate(DecoderState& st, int32_t rate_khz) {
    if (rate_khz == st.internal_rate_khz) return;
    st.internal_rate_khz = rate_khz;
    st.frame_length = 20 * rate_khz;
    st.subframe_length = 5 * rate_khz;
    st.lpc_order = rate_khz == 8 ? 10 : 16;
    st.nlsf_codebooks[0] = &nlsf_codebook(st.lpc_order, SIGNAL_TYPE_VOICED);
    st.nlsf_codebooks[1] = &nlsf_codebook(st.lpc_order, SIGNAL_TYPE_UNVOICED);

    for (int32_t i = 0; i < CLEARED_LPC_MEMORY; ++i) st.lpc_state_q14[ix(i)] = 0;
    for (int32_t i = 0; i < DECODER_FRAME_BUFFER; ++i) st.out_history[ix(i)] = 0;
    st.prev_nlsf_q15 = {};

    st.prev_lag = RESET_PREV_LAG;
    st.prev_gain_index = RESET_PREV_GAIN_INDEX;
    st.prev_signal_type = SIGNAL_TYPE_VOICED;
    st.first_after_reset = 1;

    if (const int16_t* a = highpass_denominator(rate_khz); a != nullptr) {
        st.highpass_a = a;
        st.highpass_b = DECODER_HIGHPASS_B_Q13.data();
    }
}

namespace {

// A new packet starts a new frame count; an over-long one is concealed.
// Returns whether the payload counts as lost.
bool start_packet(DecoderState& st, int32_t payload_length) {
    if (st.frames_pending != 0) return false;
    st.frames_decoded = 0;
    return payload_length > RANGE_BUFFER_BYTES;
}

// After a frame that read payload bytes: does the packet continue?
void advance_packet(DecoderState& st, int32_t bytes_used) {
    if (bytes_used <= 0) return;
    if (st.bytes_left > 0 && st.terminator == TERMINATOR_MORE && st.frames_decoded < MAX_FRAMES_PER_PACKET) {
        st.frames_pending = 1;
    } else {
        finish_packet(st);
    }
}

// Delivers the decoded frame at the caller's rate into `output` and returns
// the sample count written. `decoded` is where the frame was decoded (the
// output itself, or `frame`); a failed converter sets resampler_failed.
int32_t deliver_at_caller_rate(DecoderState& st, int32_t caller_rate_hz, int32_t rate_at_entry, const int16_t* decoded,
                               std::array<int16_t, DECODER_FRAME_BUFFER>& frame, int32_t samples, int16_t* output,
                               bool& resampler_failed) {
    const int32_t internal_hz = st.internal_rate_khz * 1000;
    if (internal_hz == caller_rate_hz) {
        if (decoded != output) std::copy_n(frame.data(), samples, output);
        return samples;
    }
    // Besides a rate change in this call or a new caller rate, the converter
    // must follow the rates it was last set up for: a rate change made by an
    // earlier call that returned early at an unsupported caller rate, or
    // calls in between that needed no conversion, would otherwise leave it
    // converting with an old ratio: output of the wrong length at the wrong
    // rate.
    int32_t status = 0;
    if (st.internal_rate_khz != rate_at_entry || st.prev_caller_rate_hz != caller_rate_hz ||
        st.resampler_input_khz != st.internal_rate_khz || st.resampler_output_hz != caller_rate_hz) {
        status = setup_resampler(st.resampler, internal_hz, caller_rate_hz);
        st.resampler_input_khz = st.internal_rate_khz;
        st.resampler_output_hz = caller_rate_hz;
    }
    // The packet changed the internal rate: the frame went to the output.
    if (decoded == output) std::copy_n(output, samples, frame.data());
    // The count the converter writes: samples x caller / internal rate, or at
    // a caller rate that is not a multiple of 100 Hz one more or less from
    // frame to frame, so that no sample is lost.
    int32_t count = samples;
    const int32_t run_status = run_resampler(st.resampler, output, frame.data(), samples, &count);
    resampler_failed = status != 0 || run_status != 0;
    return count;
}

void report_results(DecoderState& st, DecoderControl& ctl) {
    st.prev_caller_rate_hz = ctl.caller_rate_hz;
    ctl.output_frame_samples = static_cast<int32_t>(static_cast<uint16_t>(ctl.caller_rate_hz / 50));
    ctl.packet_frame_count = st.frames_in_packet;
    ctl.frames_pending = st.frames_pending;
    ctl.redundancy_offset = st.redundancy_offset;
}

}  // namespace

int32_t decode_packet(DecoderState& st, DecoderControl& ctl, const uint8_t* payload, int32_t payload_length,
                      int16_t* output, int16_t& sample_count) {
    // The frame is decoded straight into the caller's output when no rate
    // conversion is expected, otherwise into the converter's input.
    const int32_t rate_at_entry = st.internal_rate_khz;
    std::array<int16_t, DECODER_FRAME_BUFFER> frame;
    int16_t* const decoded = ctl.caller_rate_hz == rate_at_entry * 1000 ? output : frame.data();

    const bool lost = start_packet(st, payload_length);
    int32_t status = lost ? DEC_ERR_PAYLOAD_SIZE : 0;
    int16_t samples = 0;
    int32_t bytes_used = 0;
    status += decode_one_frame(st, payload, payload_length, lost ? 1 : 0, decoded, samples, bytes_used);
    advance_packet(st, bytes_used);

    // No output at an unsupported caller rate; the state has moved on.
    if (ctl.caller_rate_hz > DECODER_MAX_CALLER_RATE_HZ || ctl.caller_rate_hz < DECODER_MIN_CALLER_RATE_HZ) {
        sample_count = 0;
        return status + DEC_ERR_CALLER_RATE;
    }

    bool resampler_failed = false;
    sample_count = static_cast<int16_t>(deliver_at_caller_rate(st, ctl.caller_rate_hz, rate_at_entry, decoded, frame,
                                                               samples, output, resampler_failed));
    if (resampler_failed) status += DEC_ERR_RESAMPLER;
    report_results(st, ctl);
    return status;
}

}  // namespace brindle
