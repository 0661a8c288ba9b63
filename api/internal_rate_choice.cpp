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

// The encoder's own thresholds (24 kHz from 25000 bit/s, 16 kHz from 14000,
// 12 kHz from 10000, else 8 kHz).
constexpr std::array<RateStep, 4> DEFAULT_STEPS{{{25000, 24000}, {14000, 16000}, {10000, 12000}, {0, 8000}}};
// Complexity 2 codes 16 kHz from 12000 bit/s, so the default settings
// (12500 bit/s) code wideband. A starting point: measurements of quality
// per band are to set these thresholds.
constexpr std::array<RateStep, 4> COMPLEXITY2_STEPS{{{25000, 24000}, {12000, 16000}, {10000, 12000}, {0, 8000}}};

const std::array<RateStep, 4>& steps_for(int32_t complexity) {
    return complexity == 2 ? COMPLEXITY2_STEPS : DEFAULT_STEPS;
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
