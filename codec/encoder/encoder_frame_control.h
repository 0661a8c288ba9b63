// Per-frame parameter record of the encoder: filled stage by stage while one
// 20 ms frame runs through the pipeline (voice activity, pitch, noise shaping,
// predictors, gains) and read by the quantizers and the frame syntax. It
// lives only for the duration of one encode_frame call.
#pragma once

#include <array>
#include <cstdint>

#include "codec/encoder/vad.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

struct EncoderFrameControl {
    FrameIndices indices{};                                 // quantization indices of the frame
    std::array<int32_t, SUBFRAMES_PER_FRAME> pitch_lags{};  // pitch lag per subframe, samples
    int32_t redundancy_usage = 0;                           // 1: this frame's redundant copy is to be sent
    std::array<int32_t, SUBFRAMES_PER_FRAME> gains_q16{};   // subframe gains
    // Short-term predictors: set 0 for the first half-frame, set 1 for the second.
    std::array<std::array<int16_t, MAX_LPC_ORDER>, 2> pred_coef_q12{};
    std::array<std::array<int16_t, LTP_TAPS>, SUBFRAMES_PER_FRAME> ltp_coef_q14{};  // LTP taps per subframe
    int32_t ltp_scale_q14 = 0;                                                      // LTP state scaling
    // Shaping filters per subframe: analysis (prefilter) and synthesis (quantizers).
    std::array<std::array<int16_t, MAX_LPC_ORDER>, SUBFRAMES_PER_FRAME> analysis_shaping_q13{};
    std::array<std::array<int16_t, MAX_LPC_ORDER>, SUBFRAMES_PER_FRAME> synthesis_shaping_q13{};
    // Two 16-bit Q14 coefficients per value: high half AR term, low half MA term.
    std::array<int32_t, SUBFRAMES_PER_FRAME> lowfreq_shaping_q14{};
    std::array<int32_t, SUBFRAMES_PER_FRAME> prefilter_gains_q14{};
    std::array<int32_t, SUBFRAMES_PER_FRAME> harmonic_boost_q14{};
    std::array<int32_t, SUBFRAMES_PER_FRAME> tilt_q14{};
    std::array<int32_t, SUBFRAMES_PER_FRAME> harmonic_shaping_q14{};
    int32_t lambda_q10 = 0;                                   // rate-distortion trade-off of the quantizer
    int32_t low_band_quality_q14 = 0;                         // input quality
    int32_t snr_quality_q14 = 0;                              // coding quality
    int32_t highpass_cutoff_hz = 0;                           // cutoff of the adaptive input high-pass
    int32_t frame_snr_db_q7 = 0;                              // SNR target of the frame, dB
    int32_t residual_sparseness_q8 = 0;                       // sparseness of the pitch residual
    int32_t whitening_gain_q16 = 0;                           // prediction gain of the pitch whitening filter
    int32_t ltp_coding_gain_q7 = 0;                           // LTP coding gain, dB
    std::array<int32_t, VAD_BANDS> band_quality_q15{};        // per-band input quality
    int32_t spectral_tilt_q15 = 0;                            // input spectral tilt
    std::array<int32_t, SUBFRAMES_PER_FRAME> res_energy{};    // residual energy per subframe, mantissa
    std::array<int32_t, SUBFRAMES_PER_FRAME> res_energy_q{};  // Q format of each res_energy value
};

}  // namespace brindle
