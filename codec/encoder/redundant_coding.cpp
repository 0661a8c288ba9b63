// Redundant coding: its own copy of the frame control, gains, quantizer and
// range coder.
#include "codec/encoder/redundant_coding.h"

#include <algorithm>

#include "codec/encoder/encode_frame.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/entropy/range_coder.h"

namespace brindle {

namespace {

// Minimum bit rate at which the redundant copy carries excitation.
int32_t redundant_excitation_min_rate(int32_t rate_khz) {
    switch (rate_khz) {
        case 8: return 13500;
        case 12: return 15500;
        case 16: return 17500;
        default: return 19500;
    }
}

// The frame's excitation at the raised gains, or none: returns the dither
// seed the quantizer settled on.
int32_t quantize_redundant(const RedundancyInput& in, RedundancyState& state, EncoderFrameControl& redundant) {
    const EncoderConfig& config = in.config;
    if (config.complexity == 0 || in.target_bit_rate <= redundant_excitation_min_rate(config.internal_rate_khz)) {
        state.pulses_redundant.fill(0);
        redundant.indices.ltp_scale_index = 0;
        return in.control.indices.seed;
    }
    if (in.frames_in_packet == 0) {
        state.quantizer_redundant = in.quantizer;
        state.redundant_prev_gain_index = in.prev_gain_index;
        redundant.indices.gain_indices[0] =
            std::clamp(redundant.indices.gain_indices[0] + config.redundancy_gain_increase, int32_t{0}, int32_t{63});
    }
    dequantize_gains(redundant.indices.gain_indices, redundant.gains_q16, state.redundant_prev_gain_index,
                     in.frames_in_packet);
    quantize_frame(config, redundant, state.quantizer_redundant, in.weighted, state.pulses_redundant.data());
    return redundant.indices.seed;
}

}  // namespace

void encode_frame_redundant(const RedundancyInput& in, RedundancyState& state, RedundantCopy& copy) {
    const EncoderConfig& config = in.config;
    copy.seed = in.control.indices.seed;
    copy.packet.n_bytes = 0;
    copy.packet.usage =
        (config.redundancy_enabled != 0 && in.activity_q8 > 128 && in.expected_loss_percent > 1) ? 1 : 0;
    if (config.redundancy_enabled == 0) return;

    // The redundant coding works on its own copy of the frame control: its
    // gains and LTP scale index never reach the main coding. The one value
    // that flows back is the seed.
    EncoderFrameControl redundant = in.control;
    copy.seed = quantize_redundant(in, state, redundant);

    if (in.frames_in_packet == 0) range_encoder_reset(state.range_enc_redundant);
    // The type/offset context advances only in the main stream.
    FrameSyntaxContext ctx = frame_syntax_context(in.syntax, in.frames_in_packet, in.prev_type_offset);
    encode_frame_parameters(state.range_enc_redundant, redundant.indices, state.pulses_redundant.data(), ctx);

    const int32_t frames = state.range_enc_redundant.error != 0 ? 0 : in.frames_in_packet + 1;
    if (frames * 20 < in.syntax.packet_ms) {
        encode_frame_terminator(state.range_enc_redundant, TERMINATOR_MORE);
        return;
    }
    encode_frame_terminator(state.range_enc_redundant, TERMINATOR_LAST);
    int32_t n = 0;
    range_coded_length(state.range_enc_redundant, n);
    if (n <= RANGE_BUFFER_BYTES) {
        range_encoder_flush(state.range_enc_redundant);
        std::copy_n(state.range_enc_redundant.data.begin(), n, copy.packet.payload.begin());
        copy.packet.n_bytes = n;
    }
}

}  // namespace brindle
