// Final subframe gains of a frame: a reduction for strongly periodic voiced
// frames, a floor tied to the residual energy and the frame's SNR target, and
// quantization with the gain quantizer; then the quantization offset type of
// voiced frames and Lambda, the rate-distortion factor of the excitation
// quantizers.
#pragma once

#include <array>
#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"

namespace brindle {

using SubframeGainValues = std::array<int32_t, SUBFRAMES_PER_FRAME>;

// Multiplies every gain by 1 - sigmoid(0.25 (coding gain - 12 dB)): about 1
// for a weak and 1/2 for a strong long-term prediction. Voiced frames only.
void reduce_voiced_gains(SubframeGainValues& gains_q16, int32_t ltp_coding_gain_q7);

// Raises each gain to about sqrt(g^2 + E 2^(0.33 (70 - SNR)) / (2^16 L)), E
// being the subframe's residual energy res_energy * 2^-res_energy_q; with an
// SNR target of 70 dB or more the gains are only re-rooted.
void apply_gain_floor(SubframeGainValues& gains_q16, const SubframeGainValues& res_energy,
                      const SubframeGainValues& res_energy_q, int32_t frame_snr_db_q7, int32_t subframe_length);

// Lambda (Q10) from the survivor count, speech activity, the two quality
// measures and the frame's quantization offset (Q10).
int32_t excitation_lambda_q10(int32_t decision_survivors, int32_t activity_q8, int32_t low_band_quality_q14,
                              int32_t snr_quality_q14, int32_t offset_q10);

// What the gain step reads besides the frame control.
struct GainInput {
    int32_t subframe_length = 0;     // samples per subframe
    int32_t decision_survivors = 0;  // survivors of the quantizer that follows
    int32_t activity_q8 = 0;         // speech activity of the frame
    int32_t conditional = 0;         // frames already in the packet: 0 codes the first gain index on its own
};

// `gain_state`: the gain-index history of the main coding.
struct GainState {
    int32_t prev_gain_index = 0;
};

// The whole step on the frame: gains (quantized, with their indices and
// prev_gain_index updated), quant_offset_type of voiced frames (unvoiced
// frames keep theirs) and lambda_q10. Reads the frame control's signal type,
// LTP coding gain, residual energies, SNR target, input tilt and qualities.
void adjust_gains(const GainInput& in, GainState& state, EncoderFrameControl& ctrl);

}  // namespace brindle
