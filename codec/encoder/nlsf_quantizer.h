// Quantization of the frame's NLSF vector with the multi-stage codebook of
// its signal type: a survivor tree search over the stages in a weighted
// squared error plus rate, a final choice that also penalises a jump from the
// previous frame's vector, and the two half-frame predictors of the result.
#pragma once

#include <array>
#include <cstdint>

#include "codec/entropy/frame_indices.h"
#include "codec/tables/nlsf_codebook.h"

namespace brindle {

struct PredictorInput;
struct PredictorState;
struct EncoderFrameControl;

inline constexpr int32_t NLSF_MAX_SURVIVORS = 16;
inline constexpr int32_t NLSF_MAX_STAGE_VECTORS = 128;  // largest first stage
inline constexpr int32_t NLSF_MAX_STAGE_PAIRS = 256;    // survivors x vectors of a later stage

using PredictorPair = std::array<std::array<int16_t, MAX_LPC_ORDER>, 2>;

struct NlsfRateWeights {
    int32_t mu_q15;        // weight of the rate against the weighted error
    int32_t fluc_red_q16;  // weight of the distance from the previous frame's vector
};

// Rate and fluctuation weights from the speech activity (0..255) and, in
// unvoiced frames, the residual sparseness: real values 0.002 - 0.001 act and
// 0.1 - 0.05 act voiced, 0.005 - 0.004 act and 0.2 - 0.1 (act + sparseness)
// unvoiced. mu_q15 is at least 1.
NlsfRateWeights nlsf_rate_weights(int32_t signal_type, int32_t activity_q8, int32_t residual_sparseness_q8);

// err_q20[n*k + i] = sum_m w_q6[m] * d_m^2 (Q30 x Q6 -> Q20), with d_m the low
// 16 bits of residuals[n][m] - vectors[i][m]. Sums wrap modulo 2^32.
// IN residuals_q15[0, n*order-1], vectors_q15[0, k*order-1]   OUT err_q20[0, n*k-1]
void nlsf_stage_errors(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6, const int16_t* vectors_q15,
                       int32_t n, int32_t k, int32_t order);
// The builds nlsf_stage_errors chooses from (codec/dsp/wide_path.h): SSE2
// lanes where the target has them (the plain form otherwise), and AVX2 at
// orders 10 and 16, which exists where BRINDLE_WIDE_PATH is 1 and runs only
// where wide_path_available(). Same results.
void nlsf_stage_errors_baseline(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                                const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order);
void nlsf_stage_errors_wide(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                            const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order);
// The same, term by term (the plain form).
void nlsf_stage_errors_reference(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                                 const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order);

// Rate-distortion cost of every (residual, vector) pair of one stage:
// error + low 16 bits of (rate_q5[n] + stage rate) x mu_q15, pair index
// n * vector_count + vector.
// IN residuals_q15[0, n*order-1], rate_q5[0, n-1]   OUT rd_q20[0, n*stage.vector_count-1]
void nlsf_stage_rd_costs(int32_t* rd_q20, const NlsfStage& stage, const int32_t* residuals_q15, const int32_t* w_q6,
                         const int32_t* rate_q5, int32_t mu_q15, int32_t n, int32_t order);

// Survivor tree search: at most `survivors` (1..16; the codec uses 2, 4, 16)
// partial paths are kept per stage, and those beyond the best cost plus 10 %
// per allowed survivor are dropped down to half the count. The final path has
// the least rate-distortion cost plus fluc_red_q16 times the weighted distance
// of its decoded vector from prev_nlsf_q15; with no_fluctuation_reduction = 1
// (first frame after a reset) the cost alone decides. On return nlsf_q15
// holds decode_nlsf_path(indices): exactly the decoder's vector.
// IN/OUT nlsf_q15[0, order-1]   IN prev_nlsf_q15, w_q6[0, order-1]   OUT indices[0, stage_count-1]
void nlsf_vq_search(int32_t* indices, int32_t* nlsf_q15, const NlsfCodebook& codebook, const int32_t* prev_nlsf_q15,
                    const int32_t* w_q6, int32_t mu_q15, int32_t fluc_red_q16, int32_t survivors, int32_t order,
                    int32_t no_fluctuation_reduction);

// Everything quantize_nlsfs reads, as plain values.
struct NlsfQuantizerSettings {
    const NlsfCodebook* codebook = nullptr;  // of the frame's order and signal type
    const int32_t* prev_nlsf_q15 = nullptr;  // previous frame's quantized vector
    int32_t order = 16;
    int32_t signal_type = SIGNAL_TYPE_UNVOICED;
    int32_t nlsf_interp_q2 = 4;      // from estimate_lpc; 4 = no interpolation
    int32_t nlsf_interpolation = 0;  // 1 at complexity 2
    int32_t after_reset = 0;
    int32_t survivors = 2;
    int32_t activity_q8 = 0;
    int32_t residual_sparseness_q8 = 0;
};

// Weights (blended with those of the interpolated first half when
// interpolation is in use), the tree search, and the predictors: set 1 from
// the quantized vector, set 0 from its interpolation with the previous vector
// (or a copy of set 1). nlsf_q15 is replaced by the quantized vector.
// IN/OUT nlsf_q15[0, order-1]   OUT nlsf_indices[0, stage_count-1]
void quantize_nlsfs(int32_t* nlsf_q15, int32_t* nlsf_indices, PredictorPair& pred_coef_q12,
                    const NlsfQuantizerSettings& settings);

// The same on the predictor step's records: reads prediction_order,
// nlsf_codebooks, nlsf_interpolation and nlsf_survivors from the
// configuration, after_reset and activity_q8 from the history, prev_nlsf_q15
// from state, and signal_type, nlsf_interp_q2 and residual_sparseness_q8 from
// control; writes control.indices.nlsf_indices and control.pred_coef_q12. The
// caller stores the result as prev_nlsf_q15. (The table trainer intercepts
// this call at link time to search and code with the books under training.)
void quantize_nlsfs(const PredictorInput& in, const PredictorState& state, EncoderFrameControl& control,
                    int32_t* nlsf_q15);

}  // namespace brindle
