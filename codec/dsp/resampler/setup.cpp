// Mode selection of the sample-rate converter.
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/resampler.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

struct DecimatorChoice {
    int32_t out_part;  // out:in = out_part:in_part
    int32_t in_part;
    int32_t phases;
    const int16_t* coefs;
    int32_t down;  // 1: a 2:1 stage runs first
};

// Tested in this order; the first exact ratio wins.
constexpr DecimatorChoice DECIMATORS[] = {
    {3, 4, 3, resampler_down_3_4_coefs.data(), 0}, {2, 3, 2, resampler_down_2_3_coefs.data(), 0},
    {1, 2, 1, resampler_down_1_2_coefs.data(), 0}, {3, 8, 3, resampler_down_3_8_coefs.data(), 0},
    {1, 3, 1, resampler_down_1_3_coefs.data(), 0}, {1, 4, 1, resampler_down_1_2_coefs.data(), 1},
    {1, 6, 1, resampler_down_1_3_coefs.data(), 1},
};

struct Arma4Choice {
    int32_t out_per_441;  // out * 441 = in * out_per_441
    const int16_t* coefs;
};

constexpr Arma4Choice ARMA4_SETUPS[] = {
    {80, resampler_arma4_80_441_coefs.data()},   {120, resampler_arma4_120_441_coefs.data()},
    {160, resampler_arma4_160_441_coefs.data()}, {240, resampler_arma4_240_441_coefs.data()},
    {320, resampler_arma4_320_441_coefs.data()},
};

// The plain 2x stage serves inputs above 24 kHz, the high-quality one below.
ResamplerUp2Mode up2_mode_for(int32_t in) { return in > 24000 ? ResamplerUp2Mode::up2 : ResamplerUp2Mode::up2_fine; }

// Smallest step >= the exact ratio: the ceiling of a truncated Q16 quotient,
// found by stepping up until step * of reaches target.
int32_t ratio_q16_at_least(int32_t step, int32_t of, int32_t target) {
    while (mul_ww(step, of) < target) ++step;
    return step;
}

}  // namespace

namespace {

// Decimation before, interpolation after the main mode for rates above
// 48 kHz, and the ratio and batch of that outer path.
void choose_outer_stages(ResamplerState& s, int32_t in_rate_hz, int32_t out_rate_hz) {
    if (in_rate_hz > 96000) {
        s.pre_down_stages = 2;
        s.down_pre_mode = ResamplerPreMode::down4;
    } else if (in_rate_hz > 48000) {
        s.pre_down_stages = 1;
        s.down_pre_mode = ResamplerPreMode::down2;
    }
    if (out_rate_hz > 96000) {
        s.post_up_stages = 2;
        s.up_post_mode = ResamplerPostMode::up4;
    } else if (out_rate_hz > 48000) {
        s.post_up_stages = 1;
        s.up_post_mode = ResamplerPostMode::up2;
    }
    if (s.pre_down_stages != 0 || s.post_up_stages != 0) {
        s.out_per_in_q16 = ratio_q16_at_least(((out_rate_hz * 8192) / in_rate_hz) * 8, in_rate_hz, out_rate_hz);
        s.pre_post_batch = in_rate_hz / 100;
    }
}

// The main mode for in -> out (after the outer stages). Returns whether the
// first stage doubles the rate (`up`) or a 2:1 stage runs first (`down`).
struct MainModeStages {
    int32_t up = 0;
    int32_t down = 0;
};
MainModeStages choose_main_mode(ResamplerState& s, int32_t in, int32_t out) {
    MainModeStages st;
    if (out == in) {
        s.mode = ResamplerMode::copy;
        return st;
    }
    if (out == 2 * in) {
        s.mode = ResamplerMode::up2_hq;
        return st;
    }
    if (out < in) {
        for (const DecimatorChoice& d : DECIMATORS) {
            if (out * d.in_part == in * d.out_part) {
                s.mode = ResamplerMode::down_fir;
                s.fir_phases = d.phases;
                s.coefs = d.coefs;
                st.down = d.down;
                return st;
            }
        }
        for (const Arma4Choice& a : ARMA4_SETUPS) {
            if (out * 441 == in * a.out_per_441) {
                s.mode = ResamplerMode::iir_fir;
                s.coefs = a.coefs;
                return st;
            }
        }
    }
    // Upsampling by another ratio, and every other downsampling ratio.
    s.mode = ResamplerMode::iir_fir;
    st.up = 1;
    s.up2_mode = up2_mode_for(in);
    return st;
}

}  // namespace

int32_t setup_resampler(ResamplerState& s, int32_t in_rate_hz, int32_t out_rate_hz) {
    s = ResamplerState{};
    if (in_rate_hz < RESAMPLER_MIN_RATE_HZ || in_rate_hz > RESAMPLER_MAX_RATE_HZ ||
        out_rate_hz < RESAMPLER_MIN_RATE_HZ || out_rate_hz > RESAMPLER_MAX_RATE_HZ) {
        return RESAMPLER_ERR_RATE;
    }
    choose_outer_stages(s, in_rate_hz, out_rate_hz);
    const int32_t in = in_rate_hz >> s.pre_down_stages;
    const int32_t out = out_rate_hz >> s.post_up_stages;

    s.batch_size = in / 100;
    if (in % 100 != 0) {
        // Blocks of whole cycles of the ratio keep the output count exact.
        const int32_t cycle = in / gcd(in, out);
        const int32_t cycles = RESAMPLER_MAX_BATCH / cycle;
        s.batch_size = cycles > 0 ? cycles * cycle : RESAMPLER_MAX_BATCH;
    }

    const MainModeStages st = choose_main_mode(s, in, out);
    const int32_t up = st.up;
    const int32_t down = st.down;
    s.double_first = up | down;
    s.input_step_q16 = ratio_q16_at_least(((in << (14 + up - down)) / out) * 4, out << down, in << up);
    // A block that is not a whole number of ratio cycles would gain a sample
    // at every restart of the interpolator position (e.g. 111 instead of
    // 110.25 per 10 ms from 8000 to 11025 Hz): carry the position instead.
    // (Not with a pre or post stage, whose 10 ms blocks take a fixed count
    // from the main mode.)
    const int64_t block_out = int64_t{s.batch_size} * out;
    const bool plain = s.pre_down_stages == 0 && s.post_up_stages == 0;
    if (plain && s.mode == ResamplerMode::iir_fir && block_out % in != 0) {
        s.carry_den = out;
        s.carry_step = in << up;
    }
    s.init_marker = RESAMPLER_INIT_MARKER;
    return 0;
}

}  // namespace brindle
