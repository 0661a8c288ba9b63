// Five-tap long-term (pitch) prediction on the gain-normalised excitation
// history, shared by the decoder's synthesis and the encoder's quantizers.
#pragma once

#include <cstdint>

#include "codec/dsp/fixed_point.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

// Q14 prediction from history h (Q16) with taps b (Q14): h[0] is the sample
// lag - 2 back, h[-4] the one lag + 2 back. Sums wrap.
// IN h[-4, 0], b_q14[0, LTP_TAPS-1]
constexpr int32_t ltp_prediction_q14(const int32_t* h, const int16_t* b_q14) {
    int32_t p = mul_wb(h[0], b_q14[0]);
    p = mla_wb(p, h[-1], b_q14[1]);
    p = mla_wb(p, h[-2], b_q14[2]);
    p = mla_wb(p, h[-3], b_q14[3]);
    p = mla_wb(p, h[-4], b_q14[4]);
    return p;
}

// The same sum as a plain loop, for the differential tests.
constexpr int32_t ltp_prediction_q14_reference(const int32_t* h, const int16_t* b_q14) {
    int32_t p = 0;
    for (int32_t i = 0; i < LTP_TAPS; ++i) p = mla_wb(p, h[-i], b_q14[i]);
    return p;
}

}  // namespace brindle
