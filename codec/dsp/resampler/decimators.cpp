#include "codec/dsp/resampler/decimators.h"

#include <algorithm>
#include <array>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {

// The AR2 pre-filter runs a few values at a time, each run followed by the
// output pairs it completes, so that the FIR fills the time the recursion's
// chain leaves idle.
void down2_3(int32_t* state, int16_t* out, const int16_t* in, int32_t n) {
    constexpr int32_t HISTORY = 4;
    constexpr int32_t RUN = 12;  // pre-filtered values per run, four output pairs
    const int16_t* c = resampler_down2_3_coefs.data();
    std::array<int32_t, HISTORY + RESAMPLER_MAX_BATCH> buf;
    std::copy_n(state, HISTORY, buf.begin());
    while (n > 0) {
        const int32_t k = std::min(n, RESAMPLER_MAX_BATCH);
        const int32_t* q = buf.data();
        for (int32_t done = 0; done < k;) {
            const int32_t m = std::min(k, done + RUN);
            ar2_filter(state + HISTORY, buf.data() + HISTORY + done, in + done, c, m - done);
            done = m;
            // Each pair reads q[0..4]; the pairs of whole groups of three.
            for (; q + 3 <= buf.data() + m; q += 3) {
                int32_t r = mul_wb(q[0], c[2]);
                r = mla_wb(r, q[1], c[3]);
                r = mla_wb(r, q[2], c[5]);
                r = mla_wb(r, q[3], c[4]);
                *out++ = sat16(round_shift(r, 6));
                r = mul_wb(q[1], c[4]);
                r = mla_wb(r, q[2], c[5]);
                r = mla_wb(r, q[3], c[3]);
                r = mla_wb(r, q[4], c[2]);
                *out++ = sat16(round_shift(r, 6));
            }
        }
        in += k;
        n -= k;
        // The last values of the block are the history of the next one.
        std::copy_n(buf.begin() + k, HISTORY, buf.begin());
    }
    std::copy_n(buf.begin(), HISTORY, state);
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
        for (int32_t left = k; left > 2; left -= 3, q += 3) {
            int32_t r = mul_wb(q[0], c[2]);
            r = mla_wb(r, q[1], c[3]);
            r = mla_wb(r, q[2], c[5]);
            r = mla_wb(r, q[3], c[4]);
            *out++ = sat16(round_shift(r, 6));
            r = mul_wb(q[1], c[4]);
            r = mla_wb(r, q[2], c[5]);
            r = mla_wb(r, q[3], c[3]);
            r = mla_wb(r, q[4], c[2]);
            *out++ = sat16(round_shift(r, 6));
        }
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
