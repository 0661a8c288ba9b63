// Voice activity detection.
//
// Each frame at the internal rate is split into four bands by a tree of
// half-band allpass filters (0..N/8, N/8..N/4, N/4..N/2, N/2..N with N the
// Nyquist frequency). The detector measures each band's energy, tracks a
// slowly adapting noise level per band and turns the band signal-to-noise
// ratios into the frame's speech activity (Q8), a smoothed quality per band
// (Q15) and the spectral tilt of the input (Q15).
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t VAD_BANDS = 4;
// Longest frame the detector accepts (20 ms at 24 kHz); frame lengths are
// multiples of 8 so that every band and sub-block has a whole length.
inline constexpr int32_t VAD_MAX_FRAME_LENGTH = 480;

// The `vad` field of the encoder state. Field order is part of the record
// layout of the encoder state.
struct VadState {
    // Half-band splitter states: first, second and third split.
    std::array<std::array<int32_t, 2>, 3> split_state{};
    // Energy of each band's last (look-ahead) sub-block of the previous frame.
    std::array<int32_t, VAD_BANDS> band_tail_energy{};
    // Smoothed energy-to-noise ratio per band, Q8.
    std::array<int32_t, VAD_BANDS> band_snr_smoothed_q8{};
    // Last input of the lowest band's differentiator.
    int16_t lowband_hp_state = 0;
    // Noise energy per band.
    std::array<int32_t, VAD_BANDS> noise_level{};
    // 2147483647 / noise energy; this is the quantity that is smoothed.
    std::array<int32_t, VAD_BANDS> noise_level_inverse{};
    // Bias added to the band energies before the noise update.
    std::array<int32_t, VAD_BANDS> noise_floor_bias{};
    // Frames since initialisation (speeds up early noise adaptation).
    int32_t counter = 0;
};

// Resets the detector: noise levels 100 x bias, smoothed ratios 100.0 (Q8),
// counter 15. Returns 0.
int32_t vad_init(VadState& state);

// One frame of input.
struct VadInput {
    // IN frame[0, frame_length-1]
    const int16_t* frame = nullptr;
    int32_t frame_length = 0;  // a multiple of 8, at most VAD_MAX_FRAME_LENGTH
};

// What the detector finds in a frame.
struct VadResult {
    int32_t activity_q8 = 0;                            // speech activity 0..255 (the encoder's `activity_q8`)
    std::array<int32_t, VAD_BANDS> band_quality_q15{};  // per-band input quality (frame control `band_quality_q15`)
    // Input tilt, positive for low-frequency content (frame control `spectral_tilt_q15`).
    int32_t spectral_tilt_q15 = 0;
};

// Analyses one frame. Returns 0.
int32_t vad_detect(const VadInput& in, VadState& state, VadResult& result);

// Moves the per-band noise estimates towards this frame's band energies:
// quickly when the band is quieter than the estimate, slowly when it is much
// louder, and fast for every band during the first frames after init.
void update_noise_levels(const std::array<int32_t, VAD_BANDS>& band_energy, VadState& state);

// Half-band splitter: a pair of first-order allpass sections on the even and
// odd input samples. Reads n input samples (n even) and writes n/2 samples
// to each of `low` and `high`. `low` may be the same array as `input`.
void split_half_bands(const int16_t* input, std::array<int32_t, 2>& state, int16_t* low, int16_t* high, int32_t n);

// The tree of three splits at once: what split_half_bands gives on `input`
// (n samples, a multiple of 8) with states[0], on its low half with
// states[1] and on that one's low half with states[2]: band0[0, n/8),
// band1[0, n/8), band2[0, n/4), band3[0, n/2). Each split runs its
// recursions first and forms its band samples in lanes afterwards.
void split_four_bands(const int16_t* input, std::array<std::array<int32_t, 2>, 3>& states, int16_t* band0,
                      int16_t* band1, int16_t* band2, int16_t* band3, int32_t n);

// First difference of the lowest band in 16-bit arithmetic: every sample is
// halved, then x[i] -= x[i - 1]; x[0] subtracts `history`, the halved last
// sample of the previous frame, which is then replaced by this frame's.
// Removes the DC that the splitter passes into band 0. d >= 1.
void differentiate_low_band(int16_t* x, int32_t d, int16_t& history);

// Energy of one band's samples in this frame: `tail_energy` (the previous
// frame's last sub-block), plus sub-blocks 0..2 of length/4 samples in full
// and sub-block 3 at half weight, each the sum of (x >> 3)^2, saturating.
// The full energy of sub-block 3 (the look-ahead) replaces `tail_energy`.
// length <= VAD_MAX_FRAME_LENGTH / 2.
int32_t measure_band_energy(const int16_t* x, int32_t length, int32_t& tail_energy);

}  // namespace brindle
