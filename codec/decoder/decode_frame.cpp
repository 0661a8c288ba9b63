/*
 * Runs one frame through either decoding or concealment and then through a shared tail. A good
 * frame goes from the range decoder through its parameters and synthesis to the output and
 * refreshes the concealment model; a lost or damaged one is generated from that model. loss_count
 * links the steps: it is settled before the tail, where fade-in and comfort noise use it to tell
 * the two cases apart.
 */
#include "codec/decoder/decode_frame.h"

#include <array>
#include <cstddef>

#include "codec/decoder/cng.h"
#include "codec/decoder/decode_parameters.h"
#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/decoder/plc.h"
#include "codec/decoder/synthesis.h"
#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/index_cast.h"

namespace brindle {

namespace {

// Concealment keeps its own record of the rate it was set up for.
void follow_rate(DecoderState& st) {
    if (st.plc.rate_khz != st.internal_rate_khz) {
        concealment_reset(st);
        st.plc.rate_khz = st.internal_rate_khz;
    }
}

}  // namespace

int32_t decode_one_frame(DecoderState& st, const uint8_t* payload, int32_t payload_length, int32_t lost,
                         int16_t* output, int16_t& samples, int32_t& bytes_used) {
    int32_t status = 0;
    int32_t length = st.frame_length;
    DecoderFrameControl ctrl{};
    ctrl.ltp_scale_q14 = 0;
    bytes_used = 0;

    bool conceal = lost != 0;
    if (!conceal) {
        const int32_t rate_before = st.internal_rate_khz;
        if (st.frames_decoded == 0) range_decoder_start(st.range_dec, payload, payload_length);

        std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
        decode_frame_parameters(st, ctrl, pulses.data());

        // On follow-up frames the payload argument is not read: the packet's
        // length is the one the range decoder was started with.
        const int32_t packet_length = st.range_dec.limit;
        if (st.range_dec.error != 0) {
            st.bytes_left = 0;
            // Restoring the entry rate keeps `length`, taken before the packet was read, valid for
            // the concealed frame. If the packet had switched the rate, the filter memories stay
            // cleared.
            decoder_set_rate(st, rate_before);
            bytes_used = packet_length;
            status = st.range_dec.error == RANGE_ERR_INPUT_TOO_LONG ? DEC_ERR_PAYLOAD_SIZE : DEC_ERR_RANGE;
            conceal = true;
        } else {
            // Cumulative over the packet: with 100 bytes and 40 left, 60 is reported, whichever
            // frame this is.
            bytes_used = packet_length - st.bytes_left;
            ++st.frames_decoded;
            length = st.frame_length;
            synthesize_frame(st, ctrl, output, pulses.data());
            follow_rate(st);
            concealment_update(st, ctrl);
            st.loss_count = 0;
            st.first_after_reset = 0;
            st.prev_signal_type = ctrl.signal_type;
        }
    }
    if (conceal) {
        follow_rate(st);
        concealment_generate(st, ctrl, output);
        // Raised only after generation, which picks its first-loss attenuation at 0, and before
        // the tail, which needs a nonzero count.
        ++st.loss_count;
    }

    // The history keeps the frame before fade-in, comfort noise and high-pass.
    for (int32_t n = 0; n < length; ++n) st.out_history[ix(n)] = output[n];

    // Precedes comfort noise so that the energies compared across a loss exclude the added noise.
    concealment_fade_in(st, output, length);
    comfort_noise(st, ctrl, output, length);
    biquad_filter(output, st.highpass_b, st.highpass_a, st.hp_state.data(), output, length);

    samples = static_cast<int16_t>(length);
    st.prev_lag = ctrl.pitch_lags[3];
    return status;
}

}  // namespace brindle
