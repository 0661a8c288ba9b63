// Quantization of the LTP filters: a rate-distortion search over the three
// LTP codebooks (one periodicity class per frame, one row per subframe), and
// the choice of the LTP state scaling applied at the start of a packet.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/ltp_analysis.h"

namespace brindle {

// Total rate-distortion below which the fast search stops after a class (Q14).
inline constexpr int32_t LTP_FAST_SEARCH_STOP_Q14 = 11010;

struct LtpRowChoice {
    int32_t index = 0;           // best row
    int32_t rd_q14 = INT32_MAX;  // its weighted squared error plus mu times its rate
};

// Best row of one codebook for the taps b_q14: the smallest d'Wd + mu * rate
// with d = b - row (16-bit differences), using the upper triangle of w. The
// lower row wins a tie. rows_q14 holds row_count rows of five taps; rates_q6
// the row rates; mu_q8 the rate weight.
LtpRowChoice ltp_vq_search(const LtpSubframeTaps& b_q14, const LtpMatrix& w, const int16_t* rows_q14,
                           const int16_t* rates_q6, int32_t mu_q8, int32_t row_count);

// Chooses the periodicity class and the four rows with the smallest total
// rate-distortion (the lower class wins a tie) and replaces the taps by the
// chosen rows. With search_fast = 1 the search ends after the first class
// whose total is below LTP_FAST_SEARCH_STOP_Q14.
void quantize_ltp_taps(LtpFrameTaps& taps_q14, SubframeValues& ltp_indices, int32_t& periodicity_index,
                       const LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast);

// What the LTP state scaling reads besides the frame's coding gain.
struct LtpScaleInput {
    int32_t frames_in_packet = 0;  // only the first frame of a packet may scale down
    int32_t packet_ms = 0;
    int32_t expected_loss_percent = 0;
};

// `ltp_gain`: the LTP prediction gain history of the voiced frames.
struct LtpGainHistory {
    int32_t prev_ltp_gain_q7 = 0;  // coding gain of the last voiced frame
    int32_t hp_ltp_gain_q7 = 0;    // its high-passed rise
};

// LTP state scaling of a voiced frame from its coding gain and the gain's
// recent rise (updates `history`). Only the first frame of a packet may
// scale down (index 1 or 2); sets ltp_scale_index and ltp_scale_q14.
void choose_ltp_scale(const LtpScaleInput& in, LtpGainHistory& history, EncoderFrameControl& ctrl);

}  // namespace brindle
