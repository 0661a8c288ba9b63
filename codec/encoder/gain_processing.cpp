/*
 * Takes a frame's gains from analysis values to the ones the excitation quantizers work with.
 * adjust_gains runs the steps in a fixed order: the voiced reduction and the floor rewrite the
 * gains in place, then quantization replaces them and moves the gain index history in the state.
 * The offset type is settled next, because the Lambda computed last depends on the table entry it
 * picks.
 */
#include "codec/encoder/gain_processing.h"

#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/entropy/gain_quantizer.h"
#include "codec/tables/quant_offset_tables.h"

namespace brindle {
namespace {

constexpr int32_t HALF_REDUCTION_GAIN_Q7 = 1536;  // 12 dB
constexpr int32_t FLOOR_REFERENCE_SNR_Q7 = 8960;  // 70 dB
constexpr int32_t FLOOR_SLOPE_Q16 = 21627;        // 0.33 octave per dB
constexpr int32_t PRECISE_ROOT_LIMIT = 32767;
constexpr int32_t OFFSET_TYPE_THRESHOLD_Q7 = 128;  // 1.0
constexpr int32_t LAMBDA_BASE_Q10 = 1229;          // 1.2
constexpr int32_t LAMBDA_PER_SURVIVOR_Q10 = -50;
constexpr int32_t LAMBDA_ACTIVITY_Q18 = -78642;      // -0.3
constexpr int32_t LAMBDA_INPUT_QUALITY_Q12 = -818;   // -0.2
constexpr int32_t LAMBDA_CODING_QUALITY_Q12 = -409;  // -0.1
constexpr int32_t LAMBDA_OFFSET_Q16 = 98304;         // 1.5

// x * 2^-q brought to Q0: rounded right shifts (nothing left from 32 on),
// saturating left shifts.
int32_t to_q0(int32_t x, int32_t q) {
    if (q > 0) return q < 32 ? round_shift(x, q) : 0;
    if (q < 0) {
        const int32_t n = -q;
        // Largest x that survives the shift: for n = 4 it is 2^27 - 1, so x = 2^27 already returns
        // INT32_MAX.
        const int32_t limit = n > 30 ? 0 : INT32_MAX >> n;
        if (x > limit) return INT32_MAX;
        return n > 31 ? 0 : lshift_wrap(x, n);
    }
    return x;
}

}  // namespace

void reduce_voiced_gains(SubframeGainValues& gains_q16, int32_t ltp_coding_gain_q7) {
    // The Q15 sigmoid is applied below as a Q16 factor and so counts half. At 12 dB it is 1/2 and
    // the gain keeps 3/4; for very strong prediction the gain falls to about 1/2, not lower.
    const int32_t s = sigmoid_q15(round_shift(ltp_coding_gain_q7 - HALF_REDUCTION_GAIN_Q7, 4));
    for (int32_t& g : gains_q16) g = mla_wb(g, g, -s);
}

void apply_gain_floor(SubframeGainValues& gains_q16, const SubframeGainValues& res_energy,
                      const SubframeGainValues& res_energy_q, int32_t frame_snr_db_q7, int32_t subframe_length) {
    // Exponent in Q7 octaves. An SNR target of 20 dB gives 6400 * 0.33 = 2112, or 2^16.5, about
    // 92,700; with 80 samples per subframe inv_max is then about 1158.
    const int32_t e = mul_wb(sub_wrap(FLOOR_REFERENCE_SNR_Q7, frame_snr_db_q7), FLOOR_SLOPE_Q16);
    // A negative exponent means a target above 70 dB and switches the floor off. subframe_length
    // must not be zero.
    const int32_t inv_max = e < 0 ? 0 : log2_to_lin(e) / subframe_length;

    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto sk = ix(k);
        const int32_t part = to_q0(mul_ww(res_energy[sk], inv_max), res_energy_q[sk]);
        const int32_t g = gains_q16[sk];
        // The high word of the Q16 gain's square is the square in Q0, the same scale as part.
        int32_t sq = add_sat32(part, mul_hi32(g, g));
        // Below this limit the sum also fits 32 bits in Q16, and a Q0 root would be too coarse.
        if (sq < PRECISE_ROOT_LIMIT) {
            // Small gain: redo the sum in Q16 and take a Q8 root.
            sq = mla_ww(lshift_wrap(part, 16), g, g);
            // A gain of 4 with no floor gives 16 in Q0, 16 * 65536 in Q16, root 1024 in Q8, and
            // 262144 in Q16 again.
            gains_q16[sk] = lshift_sat32(sqrt_approx(sq), 8);
        } else {
            // The root can reach about 46340, which does not fit Q16 in 32 bits, so the shift has
            // to saturate from 32768 on.
            gains_q16[sk] = lshift_sat32(sqrt_approx(sq), 16);
        }
    }
}

int32_t excitation_lambda_q10(int32_t decision_survivors, int32_t activity_q8, int32_t low_band_quality_q14,
                              int32_t snr_quality_q14, int32_t offset_q10) {
    // Each product lands in Q10: the Q numbers of its factors add up to 26 and mul_wb drops 16.
    // Four survivors, full activity, both qualities at 1.0 and an offset of 100 give about 1229 -
    // 200 - 307 - 205 - 102 + 150 = 565.
    int32_t lambda = LAMBDA_BASE_Q10;
    lambda = add_wrap(lambda, mul_bb(LAMBDA_PER_SURVIVOR_Q10, decision_survivors));
    lambda = add_wrap(lambda, mul_wb(LAMBDA_ACTIVITY_Q18, activity_q8));
    lambda = add_wrap(lambda, mul_wb(LAMBDA_INPUT_QUALITY_Q12, low_band_quality_q14));
    lambda = add_wrap(lambda, mul_wb(LAMBDA_CODING_QUALITY_Q12, snr_quality_q14));
    lambda = add_wrap(lambda, mul_wb(LAMBDA_OFFSET_Q16, offset_q10));
    return lambda;
}

void adjust_gains(const GainInput& in, GainState& state, EncoderFrameControl& ctrl) {
    FrameIndices& idx = ctrl.indices;
    const bool voiced = idx.signal_type == SIGNAL_TYPE_VOICED;

    if (voiced) reduce_voiced_gains(ctrl.gains_q16, ctrl.ltp_coding_gain_q7);
    // Runs after the reduction, so a gain lowered there is still lifted by the floor.
    apply_gain_floor(ctrl.gains_q16, ctrl.res_energy, ctrl.res_energy_q, ctrl.frame_snr_db_q7, in.subframe_length);

    // From here on the gains are the quantized ones the decoder will use.
    quantize_gains(ctrl.gains_q16, idx.gain_indices, state.prev_gain_index, in.conditional);

    // The tilt is brought from Q15 to the gain's Q7 before adding: 0.5 dB (64) and a tilt of 0.25
    // (32) sum to 96, which selects type 1.
    if (voiced) {
        // A weak long-term prediction selects the larger offset.
        idx.quant_offset_type =
            add_wrap(ctrl.ltp_coding_gain_q7, ctrl.spectral_tilt_q15 >> 8) <= OFFSET_TYPE_THRESHOLD_Q7 ? 1 : 0;
    }

    const int32_t type = voiced ? 0 : 1;
    // Must follow the choice above; any nonzero type reads column 1.
    const int32_t offset_q10 = quant_offset_table_q10[ix(type)][ix(idx.quant_offset_type != 0 ? 1 : 0)];
    ctrl.lambda_q10 = excitation_lambda_q10(in.decision_survivors, in.activity_q8, ctrl.low_band_quality_q14,
                                            ctrl.snr_quality_q14, offset_q10);
}

}  // namespace brindle
