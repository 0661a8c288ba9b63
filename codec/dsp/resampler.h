// Sample-rate converter between the caller's rate and the codec's internal
// rate, for any pair of rates from 8000 to 192000 Hz.
//
// The main mode is chosen from the ratio: a copy, the high-quality 2x
// up-sampler, an IIR stage followed by the fractional FIR interpolator, or
// an AR2 pre-filter followed by a polyphase FIR decimator. Input rates above
// 48 kHz are first decimated 2:1 or 4:1, output rates above 48 kHz are
// interpolated 1:2 or 1:4 after the main mode. Everything runs in fixed point
// on 32-bit states, and every output sample is rounded and saturated to 16
// bits. The converter allocates nothing; the state belongs to its caller.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t RESAMPLER_MIN_RATE_HZ = 8000;
inline constexpr int32_t RESAMPLER_MAX_RATE_HZ = 192000;
// Largest block of input samples the main mode processes at once.
inline constexpr int32_t RESAMPLER_MAX_BATCH = 480;
// Status of setup_resampler for an unsupported rate, and of run_resampler for
// a state that setup_resampler never accepted. The encoder and the decoder
// report either as a code of their own family (ENC_ERR_RESAMPLER,
// DEC_ERR_RESAMPLER), never by adding these into their sums.
inline constexpr int32_t RESAMPLER_ERR_RATE = -1;
inline constexpr int32_t RESAMPLER_ERR_NOT_INITIALISED = -2;

enum class ResamplerMode : int32_t {
    copy,
    up2_hq,    // 1:2 exactly, high-quality all-pass interpolator
    iir_fir,   // IIR stage (2x up or ARMA4) then fractional interpolation
    down_fir,  // optional 2:1, AR2 pre-filter, polyphase FIR decimation
};

enum class ResamplerUp2Mode : int32_t { none, up2, up2_fine };
enum class ResamplerPreMode : int32_t { none, down2, down4 };
enum class ResamplerPostMode : int32_t { none, up2, up4 };

struct ResamplerState {
    std::array<int32_t, 6> iir_state;    // AR2 (2), ARMA4 (4), up2 (2) or up2_fine (6)
    std::array<int32_t, 16> fir_state;   // 12 Q8 values (down-FIR) or 6 samples (interpolator)
    std::array<int32_t, 2> down2_state;  // 2:1 stage inside the down-FIR mode
    ResamplerMode mode;
    ResamplerUp2Mode up2_mode;
    int32_t batch_size;      // input samples per block of the main mode (<= 480)
    int32_t input_step_q16;  // input advance per output sample, Q16
    int32_t fir_phases;      // 1, 2 or 3 (down-FIR)
    int32_t double_first;    // 1: a 2x stage runs first (up in IIR-FIR, down in down-FIR)
    const int16_t* coefs;    // coefficient table of the main mode (not owned)
    std::array<int32_t, 2> down_pre_state;
    std::array<int32_t, 2> up_post_state;
    ResamplerPreMode down_pre_mode;
    ResamplerPostMode up_post_mode;
    int32_t pre_post_batch;   // input samples per block with a pre or post stage (10 ms)
    int32_t out_per_in_q16;   // output/input ratio, Q16
    int32_t pre_down_stages;  // 0, 1 (2:1) or 2 (4:1)
    int32_t post_up_stages;   // 0, 1 (1:2) or 2 (1:4)
    int32_t init_marker;      // RESAMPLER_INIT_MARKER once set up
    // IIR-FIR blocks that are not a whole number of ratio cycles (output
    // rates that are not a multiple of 100 Hz): the interpolator's position
    // is kept as an exact fraction, in units of 1/carry_den filtered sample,
    // and carries over from block to block instead of restarting at 0, so
    // the output count follows the exact ratio (220 or 221 samples per 20 ms
    // at 11025 Hz) and no output position is skipped or repeated.
    int32_t carry_den;       // 0: exact blocks, the position restarts; else the main output rate
    int32_t carry_step;      // position advance per output sample, in those units
    int32_t carry_position;  // position in the next block, in those units (< carry_step)
};

inline constexpr int32_t RESAMPLER_INIT_MARKER = 0x52534D50;

// Clears the state and configures it for in_rate_hz -> out_rate_hz. Returns
// 0, or RESAMPLER_ERR_RATE (-1) when a rate lies outside 8000 ... 192000; the
// state is then all zeros and unusable. Re-initialising clears all memories.
int32_t setup_resampler(ResamplerState& s, int32_t in_rate_hz, int32_t out_rate_hz);

// Converts n_in input samples; writes n_in * out / in samples when n_in is a
// whole number of 10 ms blocks (the count is exact per block of the main mode
// and per 10 ms block of the pre/post path). When a block is not a whole
// number of ratio cycles (carry_den), the count varies by one from call to
// call and its running total is the exact count rounded up. The filter
// memories carry over, so consecutive calls of whole blocks equal one call
// over their concatenation. out must not overlap in. n_out, when given,
// receives the number of samples written. Returns 0, or
// RESAMPLER_ERR_NOT_INITIALISED (-2), writing nothing, for a state that
// setup_resampler has not accepted.
int32_t run_resampler(ResamplerState& s, int16_t* out, const int16_t* in, int32_t n_in, int32_t* n_out = nullptr);

}  // namespace brindle
