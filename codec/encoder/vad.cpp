#include "codec/encoder/vad.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/serial_multiply.h"

namespace brindle {
namespace {

constexpr size_t BANDS = VAD_BANDS;

// Allpass coefficients of the two branches of the half-band splitter, Q16.
constexpr int32_t SPLIT_EVEN_COEF = -24290;  // used as 1 + c: 0.6294
constexpr int32_t SPLIT_ODD_COEF = 10788;    // 0.1646

// Weights of the band SNRs in the tilt sum: low bands count positive.
constexpr std::array<int32_t, VAD_BANDS> TILT_WEIGHTS = {30000, 6000, -12000, -12000};
constexpr std::array<int32_t, VAD_BANDS> NOISE_FLOOR_BIAS = {50, 25, 16, 12};

constexpr int32_t SNR_FACTOR_Q16 = 45000;
constexpr int32_t SIGMOID_OFFSET_Q5 = 128;
constexpr int32_t NOISE_SMOOTH_COEF_Q16 = 1024;
constexpr int32_t RATIO_SMOOTH_FACTOR_Q18 = 4096;

constexpr int32_t MAX_NOISE_LEVEL = 16777215;
// Frames after init during which the noise estimate adapts with a minimum
// coefficient (20 s of frames).
constexpr int32_t FAST_ADAPT_FRAMES = 1000;

}  // namespace

int32_t vad_init(VadState& state) {
    state = VadState{};
    for (size_t b = 0; b < BANDS; ++b) {
        state.noise_floor_bias[b] = NOISE_FLOOR_BIAS[b];
        state.noise_level[b] = 100 * NOISE_FLOOR_BIAS[b];
        state.noise_level_inverse[b] = INT32_MAX / state.noise_level[b];
        state.band_snr_smoothed_q8[b] = 100 * 256;
    }
    state.counter = 15;
    return 0;
}

void differentiate_low_band(int16_t* x, int32_t d, int16_t& history) {
    x[d - 1] = static_cast<int16_t>(x[d - 1] >> 1);
    const int16_t last = x[d - 1];
    for (int32_t i = d - 1; i > 0; --i) {
        x[i - 1] = static_cast<int16_t>(x[i - 1] >> 1);
        x[i] = static_cast<int16_t>(x[i] - x[i - 1]);
    }
    x[0] = static_cast<int16_t>(x[0] - history);
    history = last;
}

// Samples are pre-scaled by 1/8, so a sub-block of at most 60 samples
// sums below 2^30.
int32_t measure_band_energy(const int16_t* x, int32_t length, int32_t& tail_energy) {
    const int32_t block = length >> 2;
    int32_t energy = tail_energy;
    for (int32_t s = 0; s < 4; ++s) {
        int32_t q = 0;
        for (int32_t i = 0; i < block; ++i) {
            const int32_t v = x[s * block + i] >> 3;
            q += v * v;
        }
        if (s < 3) {
            energy = add_pos_sat32(energy, q);
        } else {
            energy = add_pos_sat32(energy, q >> 1);
            tail_energy = q;
        }
    }
    return energy;
}

void split_half_bands(const int16_t* input, std::array<int32_t, 2>& state, int16_t* low, int16_t* high, int32_t n) {
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    for (int32_t k = 0; k < n / 2; ++k) {
        const int32_t even = input[2 * k] * 1024;
        const int32_t odd = input[2 * k + 1] * 1024;

        int32_t y = sub_wrap(even, s0);
        int32_t x = add_wrap(y, mul_wb(y, SPLIT_EVEN_COEF));
        const int32_t a = add_wrap(s0, x);
        s0 = add_wrap(even, x);

        y = sub_wrap(odd, s1);
        x = mul_wb(y, SPLIT_ODD_COEF);
        const int32_t b = add_wrap(s1, x);
        s1 = add_wrap(odd, x);

        low[k] = sat16(round_shift(add_wrap(b, a), 11));
        high[k] = sat16(round_shift(sub_wrap(b, a), 11));
    }
    state[0] = s0;
    state[1] = s1;
}

namespace {

// One split in two passes: the two all-pass recursions alone, keeping each
// step's section outputs, then the band samples eight at a time, each
// sat16(round_shift(b +- a, 11)) (the saturating pack is sat16). The even
// section's new state even + x with x = y + mul_wb(y, c), y = even - s0, is
// 2 even - s0 + mul_wb(y, c) and its output s0 + x is even + mul_wb(y, c)
// (all modulo 2^32), so each recursion is a subtraction, one multiply and an
// addition long.
void split_pass(const int16_t* input, std::array<int32_t, 2>& state, int16_t* low, int16_t* high, int32_t n) {
    alignas(16) std::array<int32_t, VAD_MAX_FRAME_LENGTH / 2> a_out, b_out;
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    const int32_t steps = n / 2;
    for (int32_t k = 0; k < steps; ++k) {
        const int32_t even = input[2 * k] * 1024;
        const int32_t odd = input[2 * k + 1] * 1024;
        const int32_t me = mul_wb_serial(sub_wrap(even, s0), SPLIT_EVEN_COEF);
        a_out[static_cast<size_t>(k)] = add_wrap(even, me);
        s0 = add_wrap(sub_wrap(lshift_wrap(even, 1), s0), me);
        const int32_t mo = mul_wb_serial(sub_wrap(odd, s1), SPLIT_ODD_COEF);
        b_out[static_cast<size_t>(k)] = add_wrap(s1, mo);
        s1 = add_wrap(odd, mo);
    }
    state[0] = s0;
    state[1] = s1;
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    const auto rounded = [&](__m128i x) { return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(x, 10), one), 1); };
    for (; k + 8 <= steps; k += 8) {
        const auto* pa = reinterpret_cast<const __m128i*>(a_out.data() + k);
        const auto* pb = reinterpret_cast<const __m128i*>(b_out.data() + k);
        const __m128i a0 = _mm_load_si128(pa);
        const __m128i a1 = _mm_load_si128(pa + 1);
        const __m128i b0 = _mm_load_si128(pb);
        const __m128i b1 = _mm_load_si128(pb + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + k),
                         _mm_packs_epi32(rounded(_mm_add_epi32(b0, a0)), rounded(_mm_add_epi32(b1, a1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + k),
                         _mm_packs_epi32(rounded(_mm_sub_epi32(b0, a0)), rounded(_mm_sub_epi32(b1, a1))));
    }
#endif
    for (; k < steps; ++k) {
        const int32_t a = a_out[static_cast<size_t>(k)];
        const int32_t b = b_out[static_cast<size_t>(k)];
        low[k] = sat16(round_shift(add_wrap(b, a), 11));
        high[k] = sat16(round_shift(sub_wrap(b, a), 11));
    }
}

}  // namespace

void split_four_bands(const int16_t* input, std::array<std::array<int32_t, 2>, 3>& states, int16_t* band0,
                      int16_t* band1, int16_t* band2, int16_t* band3, int32_t n) {
    std::array<int16_t, VAD_MAX_FRAME_LENGTH / 2> low1;
    std::array<int16_t, VAD_MAX_FRAME_LENGTH / 4> low2;
    split_pass(input, states[0], low1.data(), band3, n);
    split_pass(low1.data(), states[1], low2.data(), band2, n / 2);
    split_pass(low2.data(), states[2], band0, band1, n / 4);
}

void update_noise_levels(const std::array<int32_t, VAD_BANDS>& band_energy, VadState& state) {
    const int32_t min_coef = state.counter < FAST_ADAPT_FRAMES ? 32767 / ((state.counter >> 4) + 1) : 0;

    for (size_t b = 0; b < BANDS; ++b) {
        const int32_t noise = state.noise_level[b];
        const int32_t n = add_pos_sat32(band_energy[b], state.noise_floor_bias[b]);
        const int32_t inv = INT32_MAX / n;

        int32_t coef;
        if (n > 8 * noise) {
            coef = 128;  // much louder than the noise: slow
        } else if (n < noise) {
            coef = NOISE_SMOOTH_COEF_Q16;  // quieter than the estimate: fast
        } else {
            coef = mul_wb(mul_ww(inv, noise), 2 * NOISE_SMOOTH_COEF_Q16);  // about 1024 * noise / n
        }
        coef = max32(coef, min_coef);

        state.noise_level_inverse[b] = mla_wb(state.noise_level_inverse[b], inv - state.noise_level_inverse[b], coef);
        state.noise_level[b] = min32(INT32_MAX / state.noise_level_inverse[b], MAX_NOISE_LEVEL);
    }
    // Saturates instead of wrapping after 2^31 frames (about 500 days).
    state.counter = add_sat32(state.counter, 1);
}

int32_t vad_detect(const VadInput& in, VadState& state, VadResult& result) {
    const int16_t* frame = in.frame;
    const int32_t len = in.frame_length;
    const std::array<int32_t, VAD_BANDS> band_length = {len >> 3, len >> 3, len >> 2, len >> 1};

    // Band split.
    int16_t band0[VAD_MAX_FRAME_LENGTH / 8];
    int16_t band1[VAD_MAX_FRAME_LENGTH / 8];
    int16_t band2[VAD_MAX_FRAME_LENGTH / 4];
    int16_t band3[VAD_MAX_FRAME_LENGTH / 2];
    split_four_bands(frame, state.split_state, band0, band1, band2, band3, len);

    differentiate_low_band(band0, band_length[0], state.lowband_hp_state);

    const std::array<const int16_t*, VAD_BANDS> bands = {band0, band1, band2, band3};
    std::array<int32_t, VAD_BANDS> energy{};
    for (size_t b = 0; b < BANDS; ++b) {
        energy[b] = measure_band_energy(bands[b], band_length[b], state.band_tail_energy[b]);
    }

    update_noise_levels(energy, state);

    // Band SNRs in log2 units (Q7): their squares give the frame SNR, their
    // weighted sum the tilt. Bands barely above the noise count less in the
    // tilt.
    std::array<int32_t, VAD_BANDS> ratio_q8{};
    int32_t snr_square_sum = 0;
    int32_t tilt_sum = 0;
    for (size_t b = 0; b < BANDS; ++b) {
        const int32_t excess = energy[b] - state.noise_level[b];
        if (excess > 0) {
            if (energy[b] < (1 << 23)) {
                ratio_q8[b] = (energy[b] * 256) / (state.noise_level[b] + 1);
            } else {
                ratio_q8[b] = energy[b] / ((state.noise_level[b] >> 8) + 1);
            }
            int32_t snr = lin_to_log2_q7(ratio_q8[b]) - 1024;
            snr_square_sum = mla_bb(snr_square_sum, snr, snr);
            if (excess < (1 << 20)) {
                snr = mul_wb(sqrt_approx(excess) * 64, snr);
            }
            tilt_sum = mla_wb(tilt_sum, TILT_WEIGHTS[b], snr);
        } else {
            ratio_q8[b] = 256;
        }
    }

    const int32_t snr_db_q7 = static_cast<int16_t>(3 * sqrt_approx(snr_square_sum / VAD_BANDS));
    int32_t speech_q15 = sigmoid_q15(mul_wb(SNR_FACTOR_Q16, snr_db_q7) - SIGMOID_OFFSET_Q5);

    result.spectral_tilt_q15 = 2 * sigmoid_q15(tilt_sum) - 32768;

    // Weak frames (little energy above the noise, higher bands weighted more)
    // get their speech probability scaled down.
    int32_t power = 0;
    for (size_t b = 0; b < BANDS; ++b) {
        power += (static_cast<int32_t>(b) + 1) * ((energy[b] - state.noise_level[b]) >> 4);
    }
    if (power <= 0) {
        speech_q15 >>= 1;
    } else if (power < 32768) {
        speech_q15 = mul_wb(32768 + sqrt_approx(power * 32768), speech_q15);
    }

    result.activity_q8 = min32(speech_q15 >> 7, 255);

    // Smooth the band ratios, faster the more likely the frame is speech,
    // and map each to a quality: sigmoid of (SNR in dB - 16) / 4.
    const int32_t smooth_coef = mul_wb(RATIO_SMOOTH_FACTOR_Q18, mul_wb(speech_q15, speech_q15));
    for (size_t b = 0; b < BANDS; ++b) {
        int32_t& smoothed = state.band_snr_smoothed_q8[b];
        smoothed = mla_wb(smoothed, ratio_q8[b] - smoothed, smooth_coef);
        const int32_t snr_db = 3 * (lin_to_log2_q7(smoothed) - 1024);
        result.band_quality_q15[b] = sigmoid_q15((snr_db - 2048) >> 4);
    }
    return 0;
}

}  // namespace brindle
