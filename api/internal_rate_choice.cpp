// The automatic internal rate of the C interface: a small table of bit-rate
// thresholds per complexity, widest band first. The voice-message interface
// keeps the encoder's own choice.
#include "api/internal_rate_choice.h"

#include <algorithm>
#include <array>

namespace brindle {

namespace {

struct RateStep {
    int32_t min_bit_rate;      // from this bit rate up ...
    int32_t internal_rate_hz;  // ... this band is coded
};

// Where each band starts to win on the perceptual score, per complexity,
// measured on held-out 16 kHz speech with a bit-rate sweep (docs/quality.md,
// scripts/quality-sweep): the 16 kHz band overtakes the 8 kHz band between
// 14000 and 15000 bit/s at complexity 0, between 9000 and 10000 at 1 and
// between 8000 and 9000 at 2. The 12 kHz band was never the best of the
// three, so it is coded only where the sample rate or max_internal_rate
// caps a wider choice. The score covers 8 and 16 kHz only: 24 kHz keeps the
// encoder's own threshold.
constexpr std::array<std::array<RateStep, 3>, 3> STEPS_BY_COMPLEXITY{{
    {{{25000, 24000}, {15000, 16000}, {0, 8000}}},
    {{{25000, 24000}, {10000, 16000}, {0, 8000}}},
    {{{25000, 24000}, {9000, 16000}, {0, 8000}}},
}};

const std::array<RateStep, 3>& steps_for(int32_t complexity) {
    return STEPS_BY_COMPLEXITY[static_cast<size_t>(std::clamp(complexity, 0, 2))];
}

// Internal rates in Hz, for the cap by the sample rate.
constexpr std::array<int32_t, 4> INTERNAL_RATES_HZ{24000, 16000, 12000, 8000};

}  // namespace

int32_t choose_api_internal_rate(int32_t bit_rate, int32_t complexity, int32_t max_internal_rate_hz,
                                 int32_t sample_rate_hz) {
    int32_t rate = 8000;
    for (const RateStep& step : steps_for(complexity)) {
        if (bit_rate >= step.min_bit_rate) {
            rate = step.internal_rate_hz;
            break;
        }
    }
    rate = std::min(rate, max_internal_rate_hz);
    // The widest internal rate the sample rate carries (every encoder rate
    // is at least 8000 Hz).
    for (const int32_t r : INTERNAL_RATES_HZ) {
        if (r <= sample_rate_hz) return std::min(rate, r);
    }
    return 8000;
}

}  // namespace brindle
