/*
 * Replaces the taps of a frame's subframes by codebook rows, and turns the frame's coding gain
 * into a scaling index and factor. For each class the quantizer searches one row per subframe and
 * adds up the costs; the taps are overwritten only after the last class, so each search sees the
 * unquantized values. The scaling step needs the coding gain already set in the control record and
 * carries its history from call to call.
 */
#include "codec/encoder/ltp_quantizer.h"

#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_codebooks.h"
#include "codec/tables/ltp_search_tables.h"

namespace brindle {
namespace {

constexpr std::size_t at(int32_t i, int32_t j) { return ix(i * LTP_TAPS + j); }

}  // namespace

LtpRowChoice ltp_vq_search(const LtpSubframeTaps& b_q14, const LtpMatrix& w, const int16_t* rows_q14,
                           const int16_t* rates_q6, int32_t mu_q8, int32_t row_count) {
    LtpRowChoice best{};
    for (int32_t r = 0; r < row_count; ++r) {
        const int16_t* row = rows_q14 + r * LTP_TAPS;
        int32_t d[LTP_TAPS];
        for (int32_t i = 0; i < LTP_TAPS; ++i) d[i] = low_half(b_q14[ix(i)] - row[i]);

        // d'Wd from the upper triangle, one row of W at a time; the rate term first.
        int32_t s = mul_bb(mu_q8, rates_q6[r]);
        // W is taken as symmetric, so each product off the diagonal counts twice. The doubling has
        // to come before the diagonal term is added, which counts once.
        int32_t u = lshift_wrap(add_wrap(add_wrap(mul_wb(w[at(0, 1)], d[1]), mul_wb(w[at(0, 2)], d[2])),
                                         add_wrap(mul_wb(w[at(0, 3)], d[3]), mul_wb(w[at(0, 4)], d[4]))),
                                1);
        u = add_wrap(u, mul_wb(w[at(0, 0)], d[0]));
        s = add_wrap(s, mul_wb(u, d[0]));

        u = lshift_wrap(
            add_wrap(add_wrap(mul_wb(w[at(1, 2)], d[2]), mul_wb(w[at(1, 3)], d[3])), mul_wb(w[at(1, 4)], d[4])), 1);
        u = add_wrap(u, mul_wb(w[at(1, 1)], d[1]));
        s = add_wrap(s, mul_wb(u, d[1]));

        u = lshift_wrap(add_wrap(mul_wb(w[at(2, 3)], d[3]), mul_wb(w[at(2, 4)], d[4])), 1);
        u = add_wrap(u, mul_wb(w[at(2, 2)], d[2]));
        s = add_wrap(s, mul_wb(u, d[2]));

        u = lshift_wrap(mul_wb(w[at(3, 4)], d[4]), 1);
        u = add_wrap(u, mul_wb(w[at(3, 3)], d[3]));
        s = add_wrap(s, mul_wb(u, d[3]));

        u = mul_wb(w[at(4, 4)], d[4]);
        s = add_wrap(s, mul_wb(u, d[4]));

        if (s < best.rd_q14) {
            best.rd_q14 = s;
            best.index = r;
        }
    }
    return best;
}

void quantize_ltp_taps(LtpFrameTaps& taps_q14, SubframeValues& ltp_indices, int32_t& periodicity_index,
                       const LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast) {
    int32_t best = INT32_MAX;
    for (int32_t p = 0; p < static_cast<int32_t>(ltp_codebook_rows.size()); ++p) {
        const int32_t rows = ltp_codebook_rows[ix(p)];
        SubframeValues indices{};
        int32_t rd = 0;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const LtpRowChoice c =
                ltp_vq_search(taps_q14[ix(k)], w[ix(k)], ltp_codebooks[ix(p)], ltp_rates_q6[ix(p)], mu_q8, rows);
            indices[ix(k)] = c.index;
            // Saturation keeps a sum of large costs from wrapping negative and passing for the
            // best class.
            rd = add_pos_sat32(rd, c.rd_q14);
        }
        // Capped below the initial best, so the first class is always taken.
        rd = min32(rd, INT32_MAX - 1);
        if (rd < best) {
            best = rd;
            ltp_indices = indices;
            periodicity_index = p;
        }
        // In a fast search the earlier classes all missed the limit, so the class that ends the
        // loop is also the cheapest so far.
        if (search_fast == 1 && rd < LTP_FAST_SEARCH_STOP_Q14) break;
    }
    const int16_t* rows = ltp_codebooks[ix(periodicity_index)];
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const int16_t* row = rows + ltp_indices[ix(k)] * LTP_TAPS;
        for (int32_t i = 0; i < LTP_TAPS; ++i) taps_q14[ix(k)][ix(i)] = row[i];
    }
}

void choose_ltp_scale(const LtpScaleInput& in, LtpGainHistory& history, EncoderFrameControl& ctrl) {
    const int32_t gain_q7 = ctrl.ltp_coding_gain_q7;
    // High-passed gain: the rise since the last voiced frame plus half the
    // previous high-passed value.
    const int32_t hp =
        add_wrap(max32(sub_wrap(gain_q7, history.prev_ltp_gain_q7), 0), round_shift(history.hp_ltp_gain_q7, 1));
    // Updated before the packet position is tested, so later frames of a packet advance the
    // history too.
    history.hp_ltp_gain_q7 = hp;
    history.prev_ltp_gain_q7 = gain_q7;

    // With gain 1024, previous gain 512 and no earlier rise, hp is 512; 512 + 256 = 768, shifted
    // by 3 is 96, and the sigmoid's argument is 0.
    const int32_t g_q15 = sigmoid_q15(round_shift(add_wrap(gain_q7 >> 1, hp >> 1), 3) - 96);

    int32_t index = 0;
    if (in.frames_in_packet == 0) {
        constexpr int32_t last = static_cast<int32_t>(ltp_scale_thresholds_q15.size()) - 1;
        // Longer packets and higher loss move n up the table: 40 ms at 1 % gives 2 + 1 - 1 = 2, if
        // the table reaches that far.
        const int32_t n = limit_between(in.packet_ms / 20 + in.expected_loss_percent - 1, 0, last);
        const int32_t t1 = ltp_scale_thresholds_q15[ix(n)];
        const int32_t t2 = ltp_scale_thresholds_q15[ix(min32(n + 1, last))];
        // At the last entry both thresholds are equal, so the index is then 0 or 2, never 1.
        if (g_q15 > t1) {
            index = 2;
        } else if (g_q15 > t2) {
            index = 1;
        }
    }
    ctrl.indices.ltp_scale_index = index;
    ctrl.ltp_scale_q14 = ltp_scale_q14_table[ix(index)];
}

}  // namespace brindle
