#include "codec/dsp/sine_taper.h"

#include "codec/dsp/fixed_point.h"
#include "codec/tables/sine_window_tables.h"

namespace brindle {

namespace {

// The product of a window value (at most 1.0 in Q16) and a sample, stored as its low 16 bits.
inline int16_t taper(int32_t w_q16, int16_t x) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(mul_wb(w_q16, x))));
}

}  // namespace

void sine_taper(int16_t* y, const int16_t* x, SineWindow type, int32_t length) {
    // sin(n w) = 2 cos(w) sin((n - 1) w) - sin((n - 2) w), with c ~= 2 cos(w) - 2 ~= -w^2.
    const int32_t f = sine_window_freq_table[static_cast<uint32_t>((length >> 2) - 4)];
    const int32_t c = mul_wb(f, -f);

    // S0 and S1 leapfrog each other, each advanced once per two samples; the
    // samples in between take the mean of both.
    int32_t s0 = 0;
    int32_t s1 = 0;
    if (type == SineWindow::rising) {
        s0 = 0;
        s1 = f + (length >> 3);
    } else {
        s0 = 65536;
        s1 = 65536 + (c >> 1) + (length >> 4);
    }

    for (int32_t k = 0; k < length; k += 4) {
        y[k] = taper((s0 + s1) >> 1, x[k]);
        y[k + 1] = taper(s1, x[k + 1]);
        s0 = min32(mul_wb(s1, c) + 2 * s1 - s0 + 1, 65536);
        y[k + 2] = taper((s0 + s1) >> 1, x[k + 2]);
        y[k + 3] = taper(s0, x[k + 3]);
        s1 = min32(mul_wb(s0, c) + 2 * s0 - s1, 65536);
    }
}

}  // namespace brindle
