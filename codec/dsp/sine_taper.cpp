#include "codec/dsp/sine_taper.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/split_multiply.h"
#include "codec/tables/sine_window_tables.h"

namespace brindle {

namespace {

// The product of a window value (at most 1.0 in Q16) and a sample, stored as its low 16 bits.
constexpr int16_t taper(int32_t w_q16, int16_t x) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(mul_wb(w_q16, x))));
}

// The window of one type and length, value by value: S0 and S1 leapfrog each
// other, each advanced once per two samples; the samples in between take
// the mean of both. `put(k, w)` receives each value.
template <typename Put>
constexpr void sine_window(SineWindow type, int32_t length, Put&& put) {
    // sin(n w) = 2 cos(w) sin((n - 1) w) - sin((n - 2) w), with c ~= 2 cos(w) - 2 ~= -w^2.
    const int32_t f = sine_window_freq_table[static_cast<std::size_t>((length >> 2) - 4)];
    const int32_t c = mul_wb(f, -f);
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
        put(k, (s0 + s1) >> 1);
        put(k + 1, s1);
        s0 = min32(mul_wb(s1, c) + 2 * s1 - s0 + 1, 65536);
        put(k + 2, (s0 + s1) >> 1);
        put(k + 3, s0);
        s1 = min32(mul_wb(s0, c) + 2 * s0 - s1, 65536);
    }
}

// Every window the taper takes (lengths 16, 20, .. 120, both types), made
// at compile time by the same recursion and kept as 16-bit halves.
constexpr int32_t SHORTEST = 16;
constexpr int32_t LONGEST = 120;
// Start of the window of `length` within one type's values.
constexpr int32_t window_offset(int32_t length) {
    const int32_t m = (length - SHORTEST) / 4;
    return SHORTEST * m + 2 * m * (m - 1);
}
constexpr int32_t WINDOW_VALUES = window_offset(LONGEST + 4);

struct SineWindows {
    std::array<int16_t, 2 * WINDOW_VALUES> high{};
    std::array<int16_t, 2 * WINDOW_VALUES> low{};
};
constexpr SineWindows make_sine_windows() {
    SineWindows t;
    for (int32_t type = 0; type < 2; ++type) {
        for (int32_t length = SHORTEST; length <= LONGEST; length += 4) {
            const int32_t base = type * WINDOW_VALUES + window_offset(length);
            sine_window(type == 0 ? SineWindow::rising : SineWindow::falling, length, [&](int32_t k, int32_t w) {
                const SplitHalves v = split_halves(w);
                const auto at = static_cast<std::size_t>(base) + static_cast<std::size_t>(k);
                t.high[at] = v.high;
                t.low[at] = v.low;
            });
        }
    }
    return t;
}
constexpr SineWindows SINE_WINDOWS = make_sine_windows();

}  // namespace

void sine_taper_reference(int16_t* y, const int16_t* x, SineWindow type, int32_t length) {
    sine_window(type, length, [&](int32_t k, int32_t w) { y[k] = taper(w, x[k]); });
}

// The window from the table, then the products eight samples at a time:
// only the low 16 bits of mul_wb(w, x) are kept, so every term of its split
// form (split_multiply.h) is a 16-bit lane product.
void sine_taper(int16_t* y, const int16_t* x, SineWindow type, int32_t length) {
    expects(length >= SHORTEST && length <= LONGEST && length % 4 == 0,
            "sine_taper: length outside 16..120 or not a multiple of 4");
    const int32_t base = (type == SineWindow::rising ? 0 : WINDOW_VALUES) + window_offset(length);
    const int16_t* high = SINE_WINDOWS.high.data() + base;
    const int16_t* low = SINE_WINDOWS.low.data() + base;
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= length; k += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + k));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + k));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i low_terms = _mm_add_epi16(_mm_mulhi_epi16(l, v), _mm_and_si128(_mm_srai_epi16(l, 15), v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k), _mm_add_epi16(_mm_mullo_epi16(h, v), low_terms));
    }
#endif
    for (; k < length; ++k) {
        y[k] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(mul_wb_split(high[k], low[k], x[k]))));
    }
}

}  // namespace brindle
