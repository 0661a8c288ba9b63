// Delayed-decision noise-shaping quantizer: the job of shaping_quantize with
// several survivors (trellis paths), each with its own short-term prediction
// and shaping states and its own dither seed. For every survivor and sample it
// weighs two candidate levels by rate and distortion, and commits a sample
// only when the decision is D samples old, from the best survivor at that
// time. Its short-term shaping filter is frequency-warped. The frame is coded
// with the starting seed of the survivor that wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace brindle {

inline constexpr int32_t MAX_DECISION_SURVIVORS = 4;
inline constexpr int32_t DECISION_HISTORY = 32;  // circular decision window
// Added to the cost of a survivor that is no longer a candidate.
inline constexpr int32_t DECISION_PENALTY_Q10 = 134217727;

// One survivor's scalar state (its filter states are lanes of
// DecisionSurvivors). The 32-entry histories are circular; the newest entry is at
// sample_buf_idx, older ones follow at increasing positions (mod 32).
struct DecisionState {
    std::array<int32_t, DECISION_HISTORY> seed_history{};    // seed after each decision
    std::array<int32_t, DECISION_HISTORY> level_q10{};       // pulse * 1024
    std::array<int32_t, DECISION_HISTORY> recon_q10{};       // gain-normalised reconstruction
    std::array<int32_t, DECISION_HISTORY> prediction_q16{};  // LTP excitation (excitation plus LTP prediction)
    std::array<int32_t, DECISION_HISTORY> shaped_q10{};      // shaping filter output
    std::array<int32_t, DECISION_HISTORY> gain_q16{};        // subframe gain at each decision
    int32_t lowfreq_ar_q12 = 0;
    int32_t state_seed = 0;  // running dither seed
    int32_t start_seed = 0;  // seed at the start of the frame (0..3)
    int32_t cost_q10 = 0;    // accumulated rate-distortion
};

// One candidate decision of one survivor for the current sample.
struct SampleState {
    int32_t level_q10 = 0;
    int32_t cost_q10 = 0;
    int32_t recon_q14 = 0;
    int32_t lowfreq_ar_q12 = 0;
    int32_t shaped_q10 = 0;
    int32_t lpc_exc_q16 = 0;
};

// All survivors. The filter states every sample runs through are kept one
// lane per survivor, [position][survivor], so that the survivors' short-term
// prediction and warped shaping run side by side.
struct DecisionSurvivors {
    std::array<DecisionState, MAX_DECISION_SURVIVORS> state{};
    // Short-term prediction history, Q14: 32 of history, then one subframe.
    alignas(16) std::array<std::array<int32_t, MAX_DECISION_SURVIVORS>, SHAPING_LPC_HIST_LENGTH> lpc_hist_q14{};
    // Warped shaping filter state, Q14.
    alignas(16) std::array<std::array<int32_t, MAX_DECISION_SURVIVORS>, MAX_SHAPING_ORDER> shaping_filter_state_q14{};

    DecisionState& operator[](std::size_t s) { return state[s]; }
    const DecisionState& operator[](std::size_t s) const { return state[s]; }
};

// The two candidate levels of one residual r (Q10, offset removed, within
// +-65536) with their rate-distortion costs, the cheaper first; on equal
// costs the candidate further from r rounded comes first.
struct DecisionCandidates {
    std::array<int32_t, 2> level_q10;
    std::array<int32_t, 2> rd_q10;
};
DecisionCandidates decision_candidates(int32_t r_q10, int32_t offset_q10, int32_t lambda_q10);
// The same, one case after the other (the plain form).
DecisionCandidates decision_candidates_reference(int32_t r_q10, int32_t offset_q10, int32_t lambda_q10);

// Quantizes one frame as shaping_quantize does, with config.decision_survivors
// survivors (1..4) and config.warping_q16, and writes the winner's starting seed
// into control.indices.seed.
// IN input[0, frame_length)   OUT pulses[0, frame_length)
void delayed_decision_quantize(const EncoderConfig& config, EncoderFrameControl& control, ShapingQuantizerState& nsq,
                               const int16_t* input, int8_t* pulses);

// The delayed-decision settings of one subframe: the warping of the shaping
// filter, the survivor count, the decision delay D and the number of
// subframes since decisions were last committed in full.
struct DecisionSubframe {
    int32_t warping_q16 = 0;
    int32_t n_survivors = 1;
    int32_t decision_delay = 0;
    int32_t subframe_counter = 0;
};

// Per-subframe preparation as shaping_quantizer_rescale, with the survivor
// states scaled in place of the single-path ones.
// IN input[0, subframe_length)   OUT work.x_scaled_q10[0, subframe_length)
void delayed_decision_rescale(ShapingQuantizerState& nsq, DecisionSurvivors& survivors, int32_t n_survivors,
                              const EncoderFrameControl& control, int32_t k, const int16_t* input,
                              int32_t subframe_length, QuantizerWorkBuffers& work);

// Per-sample loop of one subframe. Decisions are emitted D samples late into
// pulses[i - D] and recon[i - D] (so up to D entries before the subframe's
// own pointers); in the first D samples only when subframe_counter > 0.
// With three or four survivors their prediction, shaping and candidate terms
// run side by side in lanes; with two, both in one pass (with AVX2 one
// survivor per 64-bit lane, and the next sample's shaping run for the four
// outcomes of the selection before it is made); with one, the plain loop.
void delayed_decision_quantize_subframe(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                        const int32_t* x_scaled_q10, int32_t* ltp_exc_q16, ShapingQuantizerState& nsq,
                                        DecisionSurvivors& survivors, int32_t& sample_buf_idx, int8_t* pulses,
                                        int16_t* recon);
// The same loop with each survivor's prediction and shaping computed one
// survivor after the other (the plain form).
void delayed_decision_quantize_subframe_reference(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                  const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                  ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                  int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon);

// The same loop as delayed_decision_quantize_subframe without the AVX2
// forms (what CPUs without AVX2 and the other targets run).
void delayed_decision_quantize_subframe_baseline(const QuantizerSubframe& sf, const DecisionSubframe& dd_in,
                                                 const int32_t* x_scaled_q10, int32_t* ltp_exc_q16,
                                                 ShapingQuantizerState& nsq, DecisionSurvivors& survivors,
                                                 int32_t& sample_buf_idx, int8_t* pulses, int16_t* recon);

// Copies survivor `src` into `dst` at sample i of the subframe: the circular
// histories (not gain_q16, which all survivors share), the shaping state,
// lpc_hist_q14[i, i + 32), the low-frequency state, both seeds and the cost.
void copy_decision_state(DecisionSurvivors& survivors, int32_t src, int32_t dst, int32_t i);

}  // namespace brindle
