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

int32_t decode_packet(DecoderState& st, DecoderControl& ctl, const uint8_t* payload, int32_t payload_length,
                      int16_t* output, int16_t& sample_count) {
    int32_t status = 0;

    // The frame is decoded straight into the caller's output when no rate
    // conversion is expected, otherwise into the converter's input.
    const int32_t rate_at_entry = st.internal_rate_khz;
    std::array<int16_t, DECODER_FRAME_BUFFER> frame;
    int16_t* const decoded = ctl.caller_rate_hz == rate_at_entry * 1000 ? output : frame.data();

    // 2. A new packet; an over-long one is concealed.
    int32_t lost = 0;
    if (st.frames_pending == 0) {
        st.frames_decoded = 0;
        if (payload_length > RANGE_BUFFER_BYTES) {
            lost = 1;
            status = DEC_ERR_PAYLOAD_SIZE;
        }
    }

    // 3. One frame at the internal rate.
    int16_t samples = 0;
    int32_t bytes_used = 0;
    status += decode_one_frame(st, payload, payload_length, lost, decoded, samples, bytes_used);

    // 4. Does the packet continue?
    if (bytes_used > 0) {
        if (st.bytes_left > 0 && st.terminator == TERMINATOR_MORE && st.frames_decoded < MAX_FRAMES_PER_PACKET) {
            st.frames_pending = 1;
        } else {
            finish_packet(st);
        }
    }

    // 5. No output at an unsupported caller rate; the state has moved on.
    if (ctl.caller_rate_hz > DECODER_MAX_CALLER_RATE_HZ || ctl.caller_rate_hz < DECODER_MIN_CALLER_RATE_HZ) {
        sample_count = 0;
        return status + DEC_ERR_CALLER_RATE;
    }

    // 6. Conversion to the caller's rate.
    const int32_t internal_hz = st.internal_rate_khz * 1000;
    int32_t count = samples;
    int32_t resampler_status = 0;
    if (internal_hz != ctl.caller_rate_hz) {
        // Besides a rate change in this call or a new caller rate, the
        // converter must follow a rate change made by an earlier call that
        // returned early at an unsupported caller rate: it would otherwise
        // convert the new rate with the old ratio and overrun the output.
        if (st.internal_rate_khz != rate_at_entry || st.prev_caller_rate_hz != ctl.caller_rate_hz ||
            st.resampler_input_khz != st.internal_rate_khz) {
            resampler_status = setup_resampler(st.resampler, internal_hz, ctl.caller_rate_hz);
            st.resampler_input_khz = st.internal_rate_khz;
        }
        // The count the converter wrote: samples x caller / internal rate,
        // or at a caller rate that is not a multiple of 100 Hz one more or
        // less from frame to frame, so that no sample is lost.
        // The packet changed the internal rate: the frame went to the output.
        if (decoded == output) std::copy_n(output, samples, frame.data());
        const int32_t run_status = run_resampler(st.resampler, output, frame.data(), samples, &count);
        if (resampler_status == 0) resampler_status = run_status;
    } else if (decoded != output) {
        std::copy_n(frame.data(), samples, output);
    }
    sample_count = static_cast<int16_t>(count);
    if (resampler_status != 0) status += DEC_ERR_RESAMPLER;

    // 7. Results.
    st.prev_caller_rate_hz = ctl.caller_rate_hz;
    ctl.output_frame_samples = static_cast<int32_t>(static_cast<uint16_t>(ctl.caller_rate_hz / 50));
    ctl.packet_frame_count = st.frames_in_packet;
    ctl.frames_pending = st.frames_pending;
    ctl.redundancy_offset = st.redundancy_offset;
    return status;
}

}  // namespace brindle
