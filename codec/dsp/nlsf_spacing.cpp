#include "codec/dsp/nlsf_spacing.h"

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/sorting.h"

namespace brindle {

namespace {

constexpr int32_t MAX_SPACING_ITERATIONS = 20;
constexpr int32_t NLSF_AXIS_END_Q15 = 32768;

// Last resort: sort, push each value up to its lower limit, then pull each
// value down to its upper limit from the top.
void sort_and_clamp(int32_t* nlsf, const int32_t* delta_min, int32_t d) {
    sort_increasing(nlsf, d);
    nlsf[0] = max32(nlsf[0], delta_min[0]);
    for (int32_t i = 1; i < d; ++i) nlsf[i] = max32(nlsf[i], add_wrap(nlsf[i - 1], delta_min[i]));
    nlsf[d - 1] = min32(nlsf[d - 1], NLSF_AXIS_END_Q15 - delta_min[d]);
    for (int32_t i = d - 2; i >= 0; --i) nlsf[i] = min32(nlsf[i], sub_wrap(nlsf[i + 1], delta_min[i + 1]));
}

}  // namespace

void nlsf_enforce_spacing(int32_t* nlsf, const int32_t* delta_min, int32_t d) {
    for (int32_t iteration = 0; iteration < MAX_SPACING_ITERATIONS; ++iteration) {
        // Smallest margin; the first one wins among equals.
        int32_t min_margin = sub_wrap(nlsf[0], delta_min[0]);
        int32_t at = 0;
        for (int32_t i = 1; i < d; ++i) {
            const int32_t margin = sub_wrap(sub_wrap(nlsf[i], nlsf[i - 1]), delta_min[i]);
            if (margin < min_margin) {
                min_margin = margin;
                at = i;
            }
        }
        const int32_t last_margin = sub_wrap(sub_wrap(NLSF_AXIS_END_Q15, nlsf[d - 1]), delta_min[d]);
        if (last_margin < min_margin) {
            min_margin = last_margin;
            at = d;
        }
        if (min_margin >= 0) return;

        if (at == 0) {
            nlsf[0] = delta_min[0];
        } else if (at == d) {
            nlsf[d - 1] = NLSF_AXIS_END_Q15 - delta_min[d];
        } else {
            // Move the pair apart around its centre, keeping room for all the
            // distances below and above it.
            const int32_t half_low = delta_min[at] >> 1;
            int32_t min_centre = half_low;
            for (int32_t k = 0; k < at; ++k) min_centre = add_wrap(min_centre, delta_min[k]);
            int32_t max_centre = NLSF_AXIS_END_Q15 - (delta_min[at] - half_low);
            for (int32_t k = at + 1; k <= d; ++k) max_centre = sub_wrap(max_centre, delta_min[k]);

            // limit_between accepts the bounds in either order, which is the
            // rule for crowded distance sets where min_centre > max_centre.
            const int32_t centre =
                limit_between(round_shift(add_wrap(nlsf[at - 1], nlsf[at]), 1), min_centre, max_centre);
            nlsf[at - 1] = centre - half_low;
            nlsf[at] = nlsf[at - 1] + delta_min[at];
        }
    }
    sort_and_clamp(nlsf, delta_min, d);
}

}  // namespace brindle
