#include "codec/reconstruction/excitation.h"

namespace brindle {

void excitation_from_pulses(const int32_t* pulses, int32_t length, int32_t offset_q10, int32_t seed,
                            int32_t* excitation_q10_out) {
    for (int32_t n = 0; n < length; ++n) {
        seed = rand_next(seed);
        excitation_q10_out[n] = excitation_q10(lshift_wrap(pulses[n], 10), offset_q10, dither_sign_mask(seed));
        seed = dither_seed_after(seed, pulses[n]);
    }
}

}  // namespace brindle
