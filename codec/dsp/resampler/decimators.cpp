#include "codec/dsp/resampler/decimators.h"

#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/serial_multiply.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {

namespace {

// The two outputs of the 3:2 FIR that read the pre-filtered values q[0..4]
// (four taps each, the second pair mirrored); returns the position after them.
inline int16_t* fir_pair_3_2(int16_t* out, const int32_t* q, const int16_t* c) {
    int32_t r = mul_wb(q[0], c[2]);
    r = mla_wb(r, q[1], c[3]);
    r = mla_wb(r, q[2], c[5]);
    r = mla_wb(r, q[3], c[4]);
    out[0] = sat16(round_shift(r, 6));
    r = mul_wb(q[1], c[4]);
    r = mla_wb(r, q[2], c[5]);
    r = mla_wb(r, q[3], c[3]);
    r = mla_wb(r, q[4], c[2]);
    out[1] = sat16(round_shift(r, 6));
    return out + 2;
}

}  // namespace

// The AR2 pre-filter (ar2_filter's recursion) runs three values at a time,
// each three followed by the output pair they complete, so that the FIR
// fills the time the recursion's chain leaves idle.
void down2_3(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    constexpr int32_t HISTORY = 4;
    const int16_t* c = resampler_down2_3_coefs.data();
    std::array<int32_t, HISTORY + RESAMPLER_MAX_BATCH> buf;
    std::copy_n(state, HISTORY, buf.begin());
    int32_t s0 = state[HISTORY];
    int32_t s1 = state[HISTORY + 1];
    const int32_t a0 = c[0];
    const int32_t a1 = c[1];
    const auto prefilter = [&](int32_t* y, int16_t x) {
        const int32_t x8 = lshift_wrap(x, 8);
        *y = add_wrap(s0, x8);
        const int32_t y4 = add_wrap(lshift_wrap(s0, 2), lshift_wrap(x8, 2));
        s0 = add_wrap(s1, mul_wb_serial(y4, a0));
        s1 = mul_wb(y4, a1);
    };
    while (n > 0) {
        const int32_t k = std::min(n, RESAMPLER_MAX_BATCH);
        int32_t* const p = buf.data() + HISTORY;
        int32_t j = 0;
        for (; j + 3 <= k; j += 3) {
            prefilter(p + j, in[j]);
            prefilter(p + j + 1, in[j + 1]);
            prefilter(p + j + 2, in[j + 2]);
            // The pair of the group read q[0..4], the last the second new value.
            out = fir_pair_3_2(out, buf.data() + j, c);
        }
        for (; j < k; ++j) prefilter(p + j, in[j]);
        in += k;
        n -= k;
        // The last values of the block are the history of the next one.
        std::copy_n(buf.begin() + k, HISTORY, buf.begin());
    }
    std::copy_n(buf.begin(), HISTORY, state);
    state[HISTORY] = s0;
    state[HISTORY + 1] = s1;
}

// The plain form: the whole block pre-filtered, then its FIR.
void down2_3_reference(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    constexpr int32_t HISTORY = 4;
    const int16_t* c = resampler_down2_3_coefs.data();
    std::array<int32_t, HISTORY + RESAMPLER_MAX_BATCH> buf;
    std::copy_n(state, HISTORY, buf.begin());
    while (n > 0) {
        const int32_t k = std::min(n, RESAMPLER_MAX_BATCH);
        ar2_filter_reference(state + HISTORY, buf.data() + HISTORY, in, c, k);
        const int32_t* q = buf.data();
        for (int32_t left = k; left > 2; left -= 3, q += 3) out = fir_pair_3_2(out, q, c);
        in += k;
        n -= k;
        std::copy_n(buf.begin() + k, HISTORY, buf.begin());
    }
    std::copy_n(buf.begin(), HISTORY, state);
}

void down3(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    constexpr int32_t HISTORY = 6;
    const int16_t* c = resampler_down3_coefs.data();
    std::array<int32_t, HISTORY + RESAMPLER_MAX_BATCH> buf;
    std::copy_n(state, HISTORY, buf.begin());
    while (n > 0) {
        const int32_t k = std::min(n, RESAMPLER_MAX_BATCH);
        ar2_filter(state + HISTORY, buf.data() + HISTORY, in, c, k);
        const int32_t* q = buf.data();
        for (int32_t left = k; left > 2; left -= 3, q += 3) {
            int32_t r = mul_wb(add_wrap(q[0], q[5]), c[2]);
            r = mla_wb(r, add_wrap(q[1], q[4]), c[3]);
            r = mla_wb(r, add_wrap(q[2], q[3]), c[4]);
            *out++ = sat16(round_shift(r, 6));
        }
        in += k;
        n -= k;
        std::copy_n(buf.begin() + k, HISTORY, buf.begin());
    }
    std::copy_n(buf.begin(), HISTORY, state);
}

}  // namespace brindle
