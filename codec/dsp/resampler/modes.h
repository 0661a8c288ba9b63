// The main modes of the sample-rate converter, run by run_resampler on a
// state prepared by setup_resampler. Each processes any number of input
// samples in blocks of at most batch_size and returns the number of output
// samples it wrote. out must not overlap in.
#pragma once

#include <cstdint>

#include "codec/dsp/resampler.h"

namespace brindle {

// IIR stage (2x up-sampler or ARMA4 filter) followed by the 144-phase
// fractional interpolator.
int32_t resample_iir_fir(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n);
// The same with every output's phase found from its own position (no
// two-phase form), for the differential tests.
int32_t resample_iir_fir_reference(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n);

// Optional 2:1 stage, AR2 pre-filter and the 12-tap polyphase decimator.
int32_t resample_down_fir(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n);
// The same with every FIR tap a scalar mla_wb (the plain reference).
int32_t resample_down_fir_reference(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n);

// Dispatches on s.mode (copy, up2-HQ, IIR-FIR, down-FIR).
int32_t resample_main_mode(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n);

}  // namespace brindle
