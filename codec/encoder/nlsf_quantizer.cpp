#include "codec/encoder/nlsf_quantizer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lanes4.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/dsp/sorting.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/nlsf_weights.h"
#include "codec/entropy/nlsf_path_decode.h"

#if BRINDLE_WIDE_PATH
#include <immintrin.h>
#endif

namespace brindle {

namespace {

constexpr int32_t NO_INTERPOLATION_Q2 = 4;
// Best costs from here on would overflow the pruning threshold.
constexpr int32_t PRUNING_COST_LIMIT_Q20 = 134217727;  // 2^27 - 1
constexpr int32_t PRUNING_STEP_Q16 = 6554;             // 10 % per allowed survivor

// Weighted squared error of one residual against one vector.
int32_t weighted_error(const int32_t* residual, const int16_t* vector, const int32_t* w_q6, int32_t order) {
    int32_t err = 0;
    for (int32_t m = 0; m < order; ++m) {
        const int32_t d = low_half(sub_wrap(residual[m], vector[m]));
        err = mla_wb(err, d * d, w_q6[m]);
    }
    return err;
}

// Weighted squared distance between two NLSF vectors (fluctuation measure).
int32_t weighted_distance(const int32_t* a, const int32_t* b, const int32_t* w_q6, int32_t order) {
    int32_t e = 0;
    for (int32_t i = 0; i < order; ++i) {
        const int32_t d = low_half(sub_wrap(a[i], b[i]));
        e = mla_wb(e, d * d, w_q6[i]);
    }
    return e;
}

#if defined(BRINDLE_LANES4_SSE2)

// Weighted errors of one residual against k vectors of order 10 or 16, eight
// coefficients per register. Only the low 16 bits of each difference count,
// so the differences are 16-bit. For d^2 = h * 2^16 + l (h = d^2 >> 16, l the
// low half read as unsigned) each term floor(d^2 w / 2^16) is h w plus
// floor(l w / 2^16); the latter is the signed high product of l and w plus w
// where l reads negative, and fits in 16 bits, so eight of them are summed in
// pairs by one multiply-add with ones. The terms summed modulo 2^32 in any
// order give the serial sum.
void residual_errors(int32_t* err_q20, const int32_t* residual, const int32_t* w_q6, const int16_t* vectors, int32_t k,
                     int32_t order) {
    alignas(16) int16_t r16[16] = {};
    alignas(16) int16_t w16[16] = {};
    for (int32_t m = 0; m < order; ++m) {
        r16[m] = static_cast<int16_t>(low_half(residual[m]));
        w16[m] = static_cast<int16_t>(low_half(w_q6[m]));
    }
    const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(r16));
    const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(r16 + 8));
    const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w16));
    const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w16 + 8));
    const __m128i ones = _mm_set1_epi16(1);
    const auto terms = [ones](__m128i d, __m128i w) {
        const __m128i h = _mm_mulhi_epi16(d, d);
        const __m128i l = _mm_mullo_epi16(d, d);
        const __m128i lw = _mm_add_epi16(_mm_mulhi_epi16(l, w), _mm_and_si128(_mm_srai_epi16(l, 15), w));
        return _mm_add_epi32(_mm_madd_epi16(h, w), _mm_madd_epi16(lw, ones));
    };
    for (int32_t i = 0; i < k; ++i) {
        const int16_t* v = vectors + i * order;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        __m128i v1;
        if (order == 16) {
            v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8));
        } else {
            int32_t last2 = 0;  // coefficients 8 and 9
            std::memcpy(&last2, v + 8, sizeof last2);
            v1 = _mm_cvtsi32_si128(last2);
        }
        __m128i sum = _mm_add_epi32(terms(_mm_sub_epi16(r0, v0), w0), terms(_mm_sub_epi16(r1, v1), w1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        err_q20[i] = _mm_cvtsi128_si32(sum);
    }
}

#endif

#if BRINDLE_WIDE_PATH
// residual_errors with all sixteen coefficients in one AVX2 register, and the
// horizontal sums of four vectors' errors shared: each register's halves are
// added, then four such sums are transposed and added into one register of
// four results. At order 10 each vector is read sixteen coefficients wide,
// into the next vector; the residual and the weights are zero past the
// order, so those lanes add nothing (a zero weight zeroes both partial
// products). The last vector, which has no successor to read into, is read
// exactly.
// The eight partial sums of one vector's error (the terms of
// residual_errors), added to four.
BRINDLE_ALWAYS_INLINE BRINDLE_TARGET_WIDE __m128i error_sums_wide(__m256i r, __m256i w, __m256i v) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i d = _mm256_sub_epi16(r, v);
    const __m256i h = _mm256_mulhi_epi16(d, d);
    const __m256i l = _mm256_mullo_epi16(d, d);
    const __m256i lw = _mm256_add_epi16(_mm256_mulhi_epi16(l, w), _mm256_and_si256(_mm256_srai_epi16(l, 15), w));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(h, w), _mm256_madd_epi16(lw, ones));
    return _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

BRINDLE_ALWAYS_INLINE BRINDLE_TARGET_WIDE int32_t horizontal_sum_wide(__m128i sum) {
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
}

BRINDLE_TARGET_WIDE void residual_errors_wide(int32_t* err_q20, const int32_t* residual, const int32_t* w_q6,
                                              const int16_t* vectors, int32_t k, int32_t order) {
    alignas(32) int16_t r16[16] = {};
    alignas(32) int16_t w16[16] = {};
    for (int32_t m = 0; m < order; ++m) {
        r16[m] = static_cast<int16_t>(low_half(residual[m]));
        w16[m] = static_cast<int16_t>(low_half(w_q6[m]));
    }
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(r16));
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(w16));
    const int32_t wide_reads = order == 16 ? k : k - 1;
    int32_t i = 0;
    for (; i + 4 <= wide_reads; i += 4) {
        const int16_t* v = vectors + i * order;
        const __m128i s0 = error_sums_wide(r, w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)));
        const __m128i s1 = error_sums_wide(r, w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + order)));
        const __m128i s2 = error_sums_wide(r, w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * order)));
        const __m128i s3 = error_sums_wide(r, w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 3 * order)));
        const __m128i u0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
        const __m128i u1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
        const __m128i all = _mm_add_epi32(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(err_q20 + i), all);
    }
    for (; i < wide_reads; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vectors + i * order));
        err_q20[i] = horizontal_sum_wide(error_sums_wide(r, w, v));
    }
    for (; i < k; ++i) {
        alignas(32) int16_t last[16] = {};
        std::memcpy(last, vectors + i * order, sizeof(int16_t) * static_cast<std::size_t>(order));
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        err_q20[i] = horizontal_sum_wide(error_sums_wide(r, w, v));
    }
}
#endif

// Survivor records of the tree search, current and next. Residual j is
// stored at residual_q15[j * order] (the stage cost routines take the
// residuals back to back).
struct Survivors {
    int32_t residual_q15[NLSF_MAX_SURVIVORS * MAX_LPC_ORDER];
    int32_t rate_q5[NLSF_MAX_SURVIVORS];
    int32_t path[NLSF_MAX_SURVIVORS][MAX_NLSF_STAGES];
};

}  // namespace

NlsfRateWeights nlsf_rate_weights(int32_t signal_type, int32_t activity_q8, int32_t residual_sparseness_q8) {
    NlsfRateWeights r{};
    if (signal_type == SIGNAL_TYPE_VOICED) {
        r.mu_q15 = 66 + mul_wb(-8388, activity_q8);
        r.fluc_red_q16 = 6554 + mul_wb(-838848, activity_q8);
    } else {
        r.mu_q15 = 164 + mul_wb(-33554, activity_q8);
        // mul_wb takes the low 16 bits of the sum.
        r.fluc_red_q16 = 13107 + mul_wb(-1677696, add_wrap(activity_q8, residual_sparseness_q8));
    }
    r.mu_q15 = max32(r.mu_q15, 1);
    return r;
}

void nlsf_stage_errors(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6, const int16_t* vectors_q15,
                       int32_t n, int32_t k, int32_t order) {
#if BRINDLE_WIDE_PATH
    if ((order == 10 || order == 16) && wide_path_available()) {
        nlsf_stage_errors_wide(err_q20, residuals_q15, w_q6, vectors_q15, n, k, order);
        return;
    }
#endif
    nlsf_stage_errors_baseline(err_q20, residuals_q15, w_q6, vectors_q15, n, k, order);
}

#if BRINDLE_WIDE_PATH
void nlsf_stage_errors_wide(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                            const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order) {
    if (order == 10 || order == 16) {
        for (int32_t r = 0; r < n; ++r) {
            residual_errors_wide(err_q20 + r * k, residuals_q15 + r * order, w_q6, vectors_q15, k, order);
        }
        return;
    }
    nlsf_stage_errors_baseline(err_q20, residuals_q15, w_q6, vectors_q15, n, k, order);
}
#endif

void nlsf_stage_errors_baseline(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                                const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order) {
#if defined(BRINDLE_LANES4_SSE2)
    if (order == 10 || order == 16) {
        for (int32_t r = 0; r < n; ++r) {
            residual_errors(err_q20 + r * k, residuals_q15 + r * order, w_q6, vectors_q15, k, order);
        }
        return;
    }
#endif
    nlsf_stage_errors_reference(err_q20, residuals_q15, w_q6, vectors_q15, n, k, order);
}

void nlsf_stage_errors_reference(int32_t* err_q20, const int32_t* residuals_q15, const int32_t* w_q6,
                                 const int16_t* vectors_q15, int32_t n, int32_t k, int32_t order) {
    for (int32_t r = 0; r < n; ++r) {
        const int32_t* residual = residuals_q15 + r * order;
        for (int32_t i = 0; i < k; ++i) {
            err_q20[r * k + i] = weighted_error(residual, vectors_q15 + i * order, w_q6, order);
        }
    }
}

void nlsf_stage_rd_costs(int32_t* rd_q20, const NlsfStage& stage, const int32_t* residuals_q15, const int32_t* w_q6,
                         const int32_t* rate_q5, int32_t mu_q15, int32_t n, int32_t order) {
    const int32_t k = stage.vector_count;
    nlsf_stage_errors(rd_q20, residuals_q15, w_q6, stage.vectors, n, k, order);
    for (int32_t r = 0; r < n; ++r) {
        for (int32_t i = 0; i < k; ++i) {
            const int32_t rate = low_half(add_wrap(rate_q5[r], stage.rates_q5[i]));
            rd_q20[r * k + i] = add_wrap(rd_q20[r * k + i], mul_wrap(rate, mu_q15));
        }
    }
}

void nlsf_vq_search(int32_t* indices, int32_t* nlsf_q15, const NlsfCodebook& codebook, const int32_t* prev_nlsf_q15,
                    const int32_t* w_q6, int32_t mu_q15, int32_t fluc_red_q16, int32_t survivors, int32_t order,
                    int32_t no_fluctuation_reduction) {
    survivors = limit_between(survivors, 1, NLSF_MAX_SURVIVORS);
    // Pruning never empties the list (matters only for a single survivor).
    const int32_t min_survivors = max32(survivors / 2, 1);

    Survivors banks[2];
    Survivors* cur_bank = &banks[0];
    Survivors* next_bank = &banks[1];
    int32_t rd_q20[NLSF_MAX_STAGE_PAIRS] = {};
    int32_t pair[NLSF_MAX_SURVIVORS];

    cur_bank->rate_q5[0] = 0;
    // Whole path rows are copied from survivor to survivor, so the first one
    // starts defined.
    std::fill(std::begin(cur_bank->path[0]), std::end(cur_bank->path[0]), 0);
    for (int32_t m = 0; m < order; ++m) cur_bank->residual_q15[m] = nlsf_q15[m];
    int32_t prev = 1;
    int32_t cur = 1;

    for (int32_t s = 0; s < codebook.stage_count; ++s) {
        const NlsfStage& stage = codebook.stages[s];
        const int32_t k = stage.vector_count;
        const int32_t pairs = prev * k;
        cur = min32(survivors, pairs);

        nlsf_stage_rd_costs(rd_q20, stage, cur_bank->residual_q15, w_q6, cur_bank->rate_q5, mu_q15, prev, order);
        sort_increasing_partial(rd_q20, pair, pairs, cur);

        if (rd_q20[0] < PRUNING_COST_LIMIT_Q20) {
            const int32_t threshold = add_wrap(rd_q20[0], mul_wb(mul_wrap(survivors, rd_q20[0]), PRUNING_STEP_Q16));
            while (cur > min_survivors && rd_q20[cur - 1] > threshold) --cur;
        }

        for (int32_t j = 0; j < cur; ++j) {
            const int32_t p = pair[j] / k;
            const int32_t v = pair[j] - p * k;
            const int16_t* vector = stage.vectors + v * order;
            const int32_t* from = cur_bank->residual_q15 + p * order;
            int32_t* to = next_bank->residual_q15 + j * order;
            for (int32_t m = 0; m < order; ++m) to[m] = sub_wrap(from[m], vector[m]);
            next_bank->rate_q5[j] = add_wrap(cur_bank->rate_q5[p], stage.rates_q5[v]);
            // The whole row, a fixed count: the stages after s are stale but
            // each is written at its own stage before it is read.
            std::copy(std::begin(cur_bank->path[p]), std::end(cur_bank->path[p]), next_bank->path[j]);
            next_bank->path[j][s] = v;
        }
        Survivors* const done = cur_bank;
        cur_bank = next_bank;
        next_bank = done;
        prev = cur;
    }

    // Final choice: least cost, or least cost plus the fluctuation penalty;
    // the first of equal candidates wins.
    int32_t best = 0;
    if (no_fluctuation_reduction != 1) {
        int32_t best_cost = INT32_MAX;
        int32_t candidate[MAX_LPC_ORDER];
        for (int32_t j = 0; j < cur; ++j) {
            decode_nlsf_path(candidate, codebook, cur_bank->path[j], order);
            const int32_t e = weighted_distance(candidate, prev_nlsf_q15, w_q6, order);
            const int32_t cost = add_pos_sat32(rd_q20[j], mul_wb(e, fluc_red_q16));
            if (cost < best_cost) {
                best_cost = cost;
                best = j;
            }
        }
    }
    for (int32_t s = 0; s < codebook.stage_count; ++s) indices[s] = cur_bank->path[best][s];
    decode_nlsf_path(nlsf_q15, codebook, indices, order);
}

void quantize_nlsfs(int32_t* nlsf_q15, int32_t* nlsf_indices, PredictorPair& pred_coef_q12,
                    const NlsfQuantizerSettings& settings) {
    const int32_t order = settings.order;
    const NlsfRateWeights weights =
        nlsf_rate_weights(settings.signal_type, settings.activity_q8, settings.residual_sparseness_q8);

    int32_t w_q6[MAX_LPC_ORDER];
    nlsf_vq_weights(w_q6, nlsf_q15, order);

    const bool interpolated = settings.nlsf_interpolation == 1 && settings.nlsf_interp_q2 < NO_INTERPOLATION_Q2;
    if (interpolated) {
        // The first half's error counts too, in proportion to the square of
        // the share of the current vector in it.
        int32_t first_half[MAX_LPC_ORDER];
        int32_t w0_q6[MAX_LPC_ORDER];
        interpolate_nlsf(first_half, settings.prev_nlsf_q15, nlsf_q15, settings.nlsf_interp_q2, order);
        nlsf_vq_weights(w0_q6, first_half, order);
        const int32_t share_q15 = lshift_wrap(settings.nlsf_interp_q2 * settings.nlsf_interp_q2, 11);
        for (int32_t i = 0; i < order; ++i) w_q6[i] = add_wrap(w_q6[i] >> 1, mul_wb(w0_q6[i], share_q15));
    }

    nlsf_vq_search(nlsf_indices, nlsf_q15, *settings.codebook, settings.prev_nlsf_q15, w_q6, weights.mu_q15,
                   weights.fluc_red_q16, settings.survivors, order, settings.after_reset);

    pred_coef_q12 = {};
    nlsf_to_lpc_stable(nlsf_q15, pred_coef_q12[1].data(), order);
    if (interpolated) {
        int32_t first_half[MAX_LPC_ORDER];
        interpolate_nlsf(first_half, settings.prev_nlsf_q15, nlsf_q15, settings.nlsf_interp_q2, order);
        nlsf_to_lpc_stable(first_half, pred_coef_q12[0].data(), order);
    } else {
        pred_coef_q12[0] = pred_coef_q12[1];
    }
}

void quantize_nlsfs(const PredictorInput& in, const PredictorState& state, EncoderFrameControl& control,
                    int32_t* nlsf_q15) {
    NlsfQuantizerSettings settings;
    const int32_t type = control.indices.signal_type == SIGNAL_TYPE_VOICED ? 0 : 1;
    settings.codebook = in.config.nlsf_codebooks[ix(type)];
    settings.prev_nlsf_q15 = state.prev_nlsf_q15.data();
    settings.order = in.config.prediction_order;
    settings.signal_type = control.indices.signal_type;
    settings.nlsf_interp_q2 = control.indices.nlsf_interp_q2;
    settings.nlsf_interpolation = in.config.nlsf_interpolation;
    settings.after_reset = in.history.after_reset;
    settings.survivors = in.config.nlsf_survivors;
    settings.activity_q8 = in.history.activity_q8;
    settings.residual_sparseness_q8 = control.residual_sparseness_q8;
    quantize_nlsfs(nlsf_q15, control.indices.nlsf_indices.data(), control.pred_coef_q12, settings);
}

}  // namespace brindle
