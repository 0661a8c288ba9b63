// What the delayed-decision kernel tests run the survivors on: one run's
// quantizer state, survivors and outputs, and the subframe they quantize.
#pragma once

#include <array>
#include <cstdint>

#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace brindle::test {

struct DecisionRun {
    static constexpr int32_t FRAME = 320;
    static constexpr int32_t MARGIN = 32;  // decisions land up to D samples before the subframe
    ShapingQuantizerState nsq;
    DecisionSurvivors survivors;
    std::array<int32_t, SHAPING_QUANTIZER_HISTORY_LENGTH> ltp_exc_q16{};
    std::array<int8_t, MARGIN + MAX_SUBFRAME_LENGTH> pulses{};
    std::array<int16_t, MARGIN + MAX_SUBFRAME_LENGTH> recon{};
    int32_t sample_buf_idx = 0;
};

// A subframe with the given filters, signal type, lag and sizes, and fixed
// harmonic and low-frequency shaping, tilt, gain, rate weight and offset.
inline QuantizerSubframe decision_kernel_subframe(const int16_t* a_q12, const int16_t* b_q14,
                                                  const int16_t* shaping_q13, bool voiced, int32_t lag,
                                                  int32_t subframe_length, int32_t shaping_order,
                                                  int32_t prediction_order) {
    QuantizerSubframe sf;
    sf.a_q12 = a_q12;
    sf.b_q14 = b_q14;
    sf.shaping_q13 = shaping_q13;
    sf.voiced = voiced;
    sf.lag = lag;
    sf.harmonic_packed_q14 = pack_harmonic_shaping(3000);
    sf.tilt_q14 = -4000;
    sf.lowfreq_packed_q14 = static_cast<int32_t>(0x3A001200);
    sf.gain_q16 = 3 << 16;
    sf.lambda_q10 = 1500;
    sf.offset_q10 = 100;
    sf.subframe_length = subframe_length;
    sf.shaping_order = shaping_order;
    sf.prediction_order = prediction_order;
    return sf;
}

using DecisionSubframeForm = void (*)(const QuantizerSubframe&, const DecisionSubframe&, const int32_t*, int32_t*,
                                      ShapingQuantizerState&, DecisionSurvivors&, int32_t&, int8_t*, int16_t*);

// Quantizes one subframe of x_scaled_q10 with one form of the kernel on run
// r, which it first sets up as a frame's start: outputs cleared, both
// history positions at the frame's end.
inline void quantize_decision_run(DecisionSubframeForm form, const QuantizerSubframe& sf, const DecisionSubframe& dd,
                                  const int32_t* x_scaled_q10, DecisionRun& r) {
    r.pulses.fill(0);
    r.recon.fill(0);
    r.nsq.shape_buf_idx = DecisionRun::FRAME;
    r.nsq.ltp_buf_idx = DecisionRun::FRAME;
    form(sf, dd, x_scaled_q10, r.ltp_exc_q16.data(), r.nsq, r.survivors, r.sample_buf_idx,
         r.pulses.data() + DecisionRun::MARGIN, r.recon.data() + DecisionRun::MARGIN);
}

}  // namespace brindle::test
