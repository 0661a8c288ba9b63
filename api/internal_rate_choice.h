// The internal rate that the C interface codes at when the caller leaves it
// to the library (internal_rate 0).
#pragma once

#include <cstdint>

namespace brindle {

// Internal rate in Hz (8000, 12000, 16000 or 24000) for a bit rate and
// complexity, never above max_internal_rate_hz nor above sample_rate_hz.
// Arguments are valid settings.
int32_t choose_api_internal_rate(int32_t bit_rate, int32_t complexity, int32_t max_internal_rate_hz,
                                 int32_t sample_rate_hz);

}  // namespace brindle
