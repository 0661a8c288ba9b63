/*
 * Fits the frame's short-term predictor and decides whether its first half can use NLSFs
 * interpolated from the previous frame. Burg analysis of all four blocks gives the fallback
 * predictor; a second analysis covers only the last two. Interpolated candidates then filter the
 * first two blocks, and their residual energy competes with what the fallback leaves there.
 * Energies travel as a value and a Q, which must be aligned before they are combined or compared.
 */
#include "codec/encoder/lpc_analysis.h"

#include "codec/dsp/bandwidth_expansion.h"
#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

namespace {

// Four quarters of the way from the previous NLSFs to the current ones, that is, the current ones
// alone.
constexpr int32_t NO_INTERPOLATION_Q2 = 4;

// x >> n for n >= 0, where shifts of 32 or more leave only the sign.
constexpr int32_t shift_right(int32_t x, int32_t n) { return x >> min32(n, 31); }

}  // namespace

void estimate_lpc(int32_t* nlsf_q15, int32_t* interp_q2, const int32_t* prev_nlsf_q15, int32_t interpolate,
                  int32_t order, const int16_t* x, int32_t block_length) {
    const int32_t L = block_length;
    *interp_q2 = NO_INTERPOLATION_Q2;

    int32_t a_q16[MAX_LPC_ORDER];
    const BurgResult whole = burg_analysis(a_q16, x, 0, L, SUBFRAMES_PER_FRAME, order);
    bandwidth_expand_32(a_q16, order, LPC_ANALYSIS_CHIRP_Q16);
    int32_t energy = whole.residual_energy;
    int32_t energy_q = whole.residual_energy_q;

    if (interpolate == 1) {
        int32_t a2_q16[MAX_LPC_ORDER];
        const BurgResult second = burg_analysis(a2_q16, x + 2 * L, 2 * L, L, 2, order);
        bandwidth_expand_32(a2_q16, order, LPC_ANALYSIS_CHIRP_Q16);

        // First half's residual energy: the whole frame's minus the second half's.
        const int32_t sh = second.residual_energy_q - energy_q;
        // Subtract in the coarser Q of the two. With 1000 in Q-2 and 400 in Q0, sh is 2 and the
        // result is 1000 - 100 = 900 in Q-2, meaning 3600.
        if (sh >= 0) {
            if (sh < 32) energy = sub_wrap(energy, second.residual_energy >> sh);
        } else {
            energy = sub_wrap(shift_right(energy, -sh), second.residual_energy);
            energy_q = second.residual_energy_q;
        }

        // The trials need the second half's NLSFs as their interpolation end point, so the output
        // holds them provisionally.
        lpc_to_nlsf(nlsf_q15, a2_q16, order);

        // Try the factors 3, 2, 1, 0 on the first half; a later one must be
        // strictly better.
        int16_t residual[2 * LPC_MAX_BLOCK_LENGTH];
        // Ties keep the larger factor, and factor 0 reuses the previous NLSFs unchanged.
        for (int32_t k = 3; k >= 0; --k) {
            int32_t first_half[MAX_LPC_ORDER];
            int16_t a_q12[MAX_LPC_ORDER];
            int16_t state[MAX_LPC_ORDER] = {};
            interpolate_nlsf(first_half, prev_nlsf_q15, nlsf_q15, k, order);
            nlsf_to_lpc_stable(first_half, a_q12, order);
            prediction_error_fir(x, a_q12, state, residual, 2 * L, order);

            // The first order outputs of each block only warm up the filter, starting from zeros
            // or from the preceding block, so they are left out. With L = 136 and order 16, 120
            // residuals count per subframe.
            EnergyShift r0 = sum_of_squares_shift(residual + order, L - order, order);
            EnergyShift r1 = sum_of_squares_shift(residual + L + order, L - order, L + order);
            int32_t trial_q = 0;
            // Bring both energies to the larger shift before adding; the sum's Q is minus that
            // shift.
            if (r0.shift >= r1.shift) {
                r1.energy >>= r0.shift - r1.shift;
                trial_q = -r0.shift;
            } else {
                r0.energy >>= r1.shift - r0.shift;
                trial_q = -r1.shift;
            }
            const int32_t trial = r0.energy + r1.energy;  // each below 2^30

            const int32_t cmp = trial_q - energy_q;
            // Compares in the coarser Q: a trial of 500 in Q0 against 100 in Q-2 becomes 125 < 100
            // and loses. If energy would be shifted by 32 or more, nothing of it remains to
            // undercut.
            const bool lower = cmp >= 0 ? shift_right(trial, cmp) < energy : (-cmp < 32 && trial < (energy >> -cmp));
            if (lower) {
                // The winner becomes the mark that the remaining factors have to beat.
                energy = trial;
                energy_q = trial_q;
                *interp_q2 = k;
            }
        }
    }

    // No factor won, so the whole frame's predictor overwrites any second-half NLSFs stored for
    // the search.
    if (*interp_q2 == NO_INTERPOLATION_Q2) lpc_to_nlsf(nlsf_q15, a_q16, order);
}

}  // namespace brindle
