#include "codec/encoder/pitch_estimator.h"

#include <array>
#include <cstddef>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/resampler/decimators.h"
#include "codec/dsp/resampler/down2.h"
#include "codec/dsp/sorting.h"
#include "codec/dsp/wide_path.h"
#include "codec/tables/pitch_search_tables.h"

namespace brindle {

namespace {

// 8 kHz and 4 kHz working signals.
constexpr int32_t LENGTH_8K = 320;
constexpr int32_t LENGTH_4K = 160;
constexpr int32_t SUBFRAME_8K = 40;
constexpr int32_t MIN_LAG_8K = 16;
constexpr int32_t MAX_LAG_8K = 144;
constexpr int32_t MIN_LAG_4K = 8;
constexpr int32_t MAX_LAG_4K = 72;
constexpr int32_t LAGS_4K = MAX_LAG_4K - MIN_LAG_4K + 1;  // 65
// Stage 2 computes correlations two lags below and three above each doubled
// candidate (enough for every narrow contour offset, -1 .. +2), within these
// limits; its contour sums may still read lag 146, which stays 0.
constexpr int32_t MIN_COMPUTED_LAG_8K = MIN_LAG_8K - 2;
constexpr int32_t MAX_COMPUTED_LAG_8K = MAX_LAG_8K + 1;
constexpr int32_t STAGE2_LAG_SLOTS = MAX_LAG_8K + 3;  // lags 0 .. 146
// Longest stage-3 lag range of one subframe (complexity 2, subframe 0).
constexpr int32_t STAGE3_MAX_RANGE = 22;
// Floor of the stage-1 basis energy: 4000 per sample of a 40-sample target.
constexpr int32_t STAGE1_ENERGY_FLOOR = 4000 * SUBFRAME_8K;
// Floor added to the energy of the stage-1 voicing test.
constexpr int32_t VOICING_ENERGY_FLOOR = 1000;
// Stage-2 short-lag bias, 0.2 per octave over four subframes (Q15), and the
// largest bias towards the previous lag (also Q15, scaled by the previous
// frame's correlation).
constexpr int32_t SHORT_LAG_BIAS_Q15 = 26216;
constexpr int32_t PREV_LAG_BIAS_Q15 = 26216;
// Stage-3 contour bias, 0.05 / lag in Q20, and the contour whose four
// offsets are all 0 (the bias grows with the distance from it).
constexpr int32_t CONTOUR_BIAS_Q20 = 52429;
constexpr int32_t FLAT_CONTOUR = 17;

constexpr bool stage3_ranges_match_the_codebook() {
    for (int32_t c = 0; c < PITCH_COMPLEXITY_LEVELS; ++c) {
        const auto cu = ix(c);
        const int32_t first = pitch_stage3_first_contour[cu];
        const int32_t count = pitch_stage3_contour_count[cu];
        if (first < 0 || first + count > WIDE_CONTOUR_COUNT) return false;
        for (size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            int32_t lo = 1000;
            int32_t hi = -1000;
            for (int32_t j = first; j < first + count; ++j) {
                const int32_t off = wide_contour_offsets[k][ix(j)];
                lo = off < lo ? off : lo;
                hi = off + PITCH_STAGE3_LAGS - 1 > hi ? off + PITCH_STAGE3_LAGS - 1 : hi;
            }
            if (pitch_stage3_lag_range[cu][k][0] != lo || pitch_stage3_lag_range[cu][k][1] != hi) return false;
            if (hi - lo + 1 > STAGE3_MAX_RANGE) return false;
        }
    }
    return true;
}
static_assert(stage3_ranges_match_the_codebook(),
              "stage-3 lag ranges must span the wide contour offsets of each complexity's window");

int32_t square16(int16_t v) { return v * v; }

// max_abs_16 in a loop the compiler runs in lanes (it inlines into the wide
// build of the search): the largest magnitude, at most 32767.
int32_t largest_magnitude(const int16_t* x, int32_t n) {
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = x[i] < 0 ? -x[i] : x[i];
        largest = v > largest ? v : largest;
    }
    return largest < 32767 ? largest : 32767;
}

void shift_right(int16_t* x, int32_t n, int32_t shift) {
    if (shift <= 0) return;
    for (int32_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] >> shift);
}

// Decimates the input to 8 kHz, each decimator from an all-zero state.
void to_8khz(int16_t* s8, const int16_t* signal, int32_t rate_khz) {
    switch (rate_khz) {
        case 12: {
            std::array<int32_t, DOWN2_3_STATE_SIZE> st{};
            down2_3(st.data(), s8, signal, PITCH_SEARCH_MS * 12);
            break;
        }
        case 16: {
            std::array<int32_t, 2> st{};
            down2(st.data(), s8, signal, PITCH_SEARCH_MS * 16);
            break;
        }
        case 24: {
            std::array<int32_t, DOWN3_STATE_SIZE> st{};
            down3(st.data(), s8, signal, PITCH_SEARCH_MS * 24);
            break;
        }
        default:
            for (int32_t i = 0; i < LENGTH_8K; ++i) s8[i] = signal[i];
            break;
    }
}

// Stage 1 for one 40-sample target at 4 kHz: normalized correlation with the
// signal delayed by every lag 8 .. 72, c[d - 8]. The basis energy carries a
// floor of 4000 per sample so that quiet stretches do not look periodic.
void stage1_correlations(int16_t* c, const int16_t* target) {
    const int16_t* basis = target - MIN_LAG_4K;
    int32_t norm = add_sat32(inner_product16(basis, basis, SUBFRAME_8K), STAGE1_ENERGY_FLOOR);
    for (int32_t d = MIN_LAG_4K; d <= MAX_LAG_4K; ++d) {
        basis = target - d;
        if (d > MIN_LAG_4K) {
            // The energy window slides one sample back; plain wrapping sums.
            norm = add_wrap(norm, square16(basis[0]));
            norm = sub_wrap(norm, square16(basis[SUBFRAME_8K]));
        }
        const int32_t cross = inner_product16(target, basis, SUBFRAME_8K);
        c[d - MIN_LAG_4K] = sat16(cross / (sqrt_approx(norm) + 1));
    }
}

// Squared normalized correlation in Q15, about cross^2 / (et * eb), for a
// positive cross-correlation; two normalized divisions keep it in 16 bits.
int16_t squared_normalized_correlation(int32_t cross, int32_t et, int32_t eb) {
    if (cross <= 0) return 0;
    const int32_t hi = max32(et, eb);
    int32_t ls = limit_between(clz32(cross) - 1, 0, 15);
    const auto q = static_cast<int16_t>(lshift_wrap(cross, ls) / ((hi >> (15 - ls)) + 1));
    const int32_t p = add_sat32(mul_wb(cross, q), mul_wb(cross, q));
    const int32_t lo = min32(et, eb);
    ls = limit_between(clz32(p) - 1, 0, 15);
    return static_cast<int16_t>(lshift_wrap(p, ls) / ((lo >> (15 - ls)) + 1));
}

// The previous frame's lag at 8 kHz (truncating divisions).
int32_t prev_lag_at_8khz(int32_t prev_lag, int32_t rate_khz) {
    switch (rate_khz) {
        case 12: return 2 * prev_lag / 3;
        case 16: return prev_lag >> 1;
        case 24: return prev_lag / 3;
        default: return prev_lag;
    }
}

int32_t lag_from_8khz(int32_t lag, int32_t rate_khz) {
    switch (rate_khz) {
        case 12: return (3 * lag) >> 1;
        case 16: return 2 * lag;
        case 24: return 3 * lag;
        default: return lag;
    }
}

}  // namespace

int32_t scaling_shift(const int16_t* x, int32_t n, int32_t len) {
    const int32_t m = largest_magnitude(x, n);
    int32_t bits = m < 32767 ? 32 - clz32(m * m) : 30;
    bits += 17 - clz16(len);
    return bits >= 31 ? bits - 30 : 0;
}

void pitch_stage3_correlations(PitchStage3Table& x, const int16_t* signal, int32_t start_lag, int32_t subframe_length,
                               int32_t complexity) {
    const auto cu = ix(complexity);
    const int32_t first = pitch_stage3_first_contour[cu];
    const int32_t count = pitch_stage3_contour_count[cu];
    std::array<int32_t, STAGE3_MAX_RANGE> t{};
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto ku = ix(k);
        const int16_t* target = signal + 4 * subframe_length + k * subframe_length;
        const int32_t lo = pitch_stage3_lag_range[cu][ku][0];
        const int32_t hi = pitch_stage3_lag_range[cu][ku][1];
        for (int32_t r = lo; r <= hi; ++r) {
            t[ix(r - lo)] = inner_product16(target, target - (start_lag + r), subframe_length);
        }
        for (int32_t j = first; j < first + count; ++j) {
            const auto ju = ix(j);
            const int32_t base = wide_contour_offsets[ku][ju] - lo;
            for (int32_t m = 0; m < PITCH_STAGE3_LAGS; ++m) {
                x[ku][ju][ix(m)] = t[ix(base + m)];
            }
        }
    }
}

void pitch_stage3_energies(PitchStage3Table& e, const int16_t* signal, int32_t start_lag, int32_t subframe_length,
                           int32_t complexity) {
    const auto cu = ix(complexity);
    const int32_t first = pitch_stage3_first_contour[cu];
    const int32_t count = pitch_stage3_contour_count[cu];
    const int32_t s = subframe_length;
    std::array<int32_t, STAGE3_MAX_RANGE> t{};
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const auto ku = ix(k);
        const int16_t* target = signal + 4 * s + k * s;
        const int32_t lo = pitch_stage3_lag_range[cu][ku][0];
        const int32_t hi = pitch_stage3_lag_range[cu][ku][1];
        const int16_t* b = target - (start_lag + lo);
        int32_t energy = inner_product16(b, b, s);
        t[0] = energy;
        for (int32_t i = 1; i <= hi - lo; ++i) {
            // One lag longer: the newest sample of the window leaves, one older enters.
            energy = add_sat32(sub_wrap(energy, square16(b[s - i])), square16(b[-i]));
            t[ix(i)] = energy;
        }
        for (int32_t j = first; j < first + count; ++j) {
            const auto ju = ix(j);
            const int32_t base = wide_contour_offsets[ku][ju] - lo;
            for (int32_t m = 0; m < PITCH_STAGE3_LAGS; ++m) {
                e[ku][ju][ix(m)] = t[ix(base + m)];
            }
        }
    }
}

namespace {

// The searches' working signals: the input at 8 kHz, and at 4 kHz tilted
// towards low frequencies and scaled for the stage-1 correlations.
struct SearchSignals {
    std::array<int16_t, LENGTH_8K> s8{};
    std::array<int16_t, LENGTH_4K> s4{};
};

SearchSignals downsample_for_search(const int16_t* signal, int32_t rate_khz) {
    SearchSignals d;
    to_8khz(d.s8.data(), signal, rate_khz);
    std::array<int32_t, 2> st{};
    down2(st.data(), d.s4.data(), d.s8.data(), LENGTH_8K);
    // A two-tap sum tilts the 4 kHz signal towards low frequencies.
    for (int32_t i = LENGTH_4K - 1; i > 0; --i) d.s4[ix(i)] = sat16(d.s4[ix(i)] + d.s4[ix(i - 1)]);
    shift_right(d.s4.data(), LENGTH_4K, scaling_shift(d.s4.data(), LENGTH_4K, LENGTH_4K / 2));
    return d;
}

// Stage 1's choice, as 8 kHz lags: the lags stage 2 searches (one around each
// surviving candidate) and those it computes correlations for (two below and
// three above).
struct Stage1Candidates {
    std::array<uint8_t, STAGE2_LAG_SLOTS> search{};
    std::array<uint8_t, STAGE2_LAG_SLOTS> computed{};
    bool voiced = false;
};

// Stage 1 at 4 kHz over two 10 ms targets; candidates within thr1 of the best
// survive. Too little correlation for the energy means aperiodic.
Stage1Candidates stage1_search(const std::array<int16_t, LENGTH_4K>& s4, int32_t thr1_q16, int32_t complexity) {
    Stage1Candidates out;
    std::array<int16_t, LAGS_4K> c0{};
    std::array<int16_t, LAGS_4K> c1{};
    stage1_correlations(c0.data(), s4.data() + LENGTH_4K / 2);
    stage1_correlations(c1.data(), s4.data() + LENGTH_4K / 2 + SUBFRAME_8K);
    std::array<int16_t, LAGS_4K> c{};
    for (int32_t d = MAX_LAG_4K; d >= MIN_LAG_4K; --d) {
        const auto i = ix(d - MIN_LAG_4K);
        const int32_t sum = (c0[i] + c1[i]) >> 1;
        // Short-lag bias: longer lags lose 16*d/65536 of their correlation.
        c[i] = static_cast<int16_t>(sum + mul_wb(sum, -16 * d));
    }
    const int32_t n_candidates = pitch_stage1_candidates[ix(complexity)];
    std::array<int32_t, 8> idx{};
    sort_decreasing_partial_16(c.data(), idx.data(), LAGS_4K, n_candidates);

    const int32_t energy = add_sat32(
        inner_product16(s4.data() + LENGTH_4K / 2, s4.data() + LENGTH_4K / 2, LENGTH_4K / 2), VOICING_ENERGY_FLOOR);
    const int32_t cmax = c[0];
    if ((energy >> 6) > cmax * cmax) return out;

    const int32_t thr = mul_wb(thr1_q16, cmax);
    for (int32_t i = 0; i < n_candidates && c[ix(i)] > thr; ++i) {
        const int32_t lag8 = 2 * (idx[ix(i)] + MIN_LAG_4K);
        for (int32_t l = lag8 - 1; l <= lag8 + 1; ++l) {
            if (l >= MIN_LAG_8K && l <= MAX_LAG_8K) {
                out.search[ix(l)] = 1;
                out.voiced = true;
            }
        }
        for (int32_t l = lag8 - 2; l <= lag8 + 3; ++l) {
            if (l >= MIN_COMPUTED_LAG_8K && l <= MAX_COMPUTED_LAG_8K) out.computed[ix(l)] = 1;
        }
    }
    return out;
}

using Stage2Correlations = std::array<std::array<int16_t, STAGE2_LAG_SLOTS>, SUBFRAMES_PER_FRAME>;

// Squared normalized correlations of the four 8 kHz subframe targets at the
// computed lags (s8 is scaled in place first).
Stage2Correlations stage2_correlations(std::array<int16_t, LENGTH_8K>& s8, const Stage1Candidates& candidates) {
    shift_right(s8.data(), LENGTH_8K, scaling_shift(s8.data(), LENGTH_8K, SUBFRAME_8K));
    Stage2Correlations c2{};
    // The computed lags once, in order, for all four subframes.
    std::array<int32_t, STAGE2_LAG_SLOTS> lags;
    int32_t n_lags = 0;
    for (int32_t l = MIN_COMPUTED_LAG_8K; l <= MAX_COMPUTED_LAG_8K; ++l) {
        lags[ix(n_lags)] = l;
        n_lags += candidates.computed[ix(l)] != 0 ? 1 : 0;
    }
    for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        const int16_t* target = s8.data() + LENGTH_8K / 2 + SUBFRAME_8K * k;
        const int32_t et = inner_product16(target, target, SUBFRAME_8K);
        for (int32_t m = 0; m < n_lags; ++m) {
            const int32_t l = lags[ix(m)];
            const int16_t* basis = target - l;
            const int32_t cross = inner_product16(target, basis, SUBFRAME_8K);
            const int32_t eb = inner_product16(basis, basis, SUBFRAME_8K);
            c2[ix(k)][ix(l)] = squared_normalized_correlation(cross, et, eb);
        }
    }
    return c2;
}

struct Stage2Choice {
    int32_t lag_8k = -1;  // -1: no lag passed the voicing threshold
    int32_t contour = 0;
    int32_t correlation = INT32_MIN;  // summed over the subframes
};

// Stage 2: the searched lag and narrow contour with the best summed
// correlation after the short-lag bias and the bias towards the previous lag.
Stage2Choice stage2_choose(const Stage2Correlations& c2, const Stage1Candidates& candidates,
                           const PitchSearchInput& in) {
    const auto cu = ix(in.complexity);
    const int32_t prev8 = prev_lag_at_8khz(in.prev_lag, in.rate_khz);
    const int32_t prev_log = in.prev_lag > 0 ? lin_to_log2_q7(prev8) : 0;
    const int32_t corr_thr = (in.thr2_q15 * in.thr2_q15) >> 13;
    const int32_t n_contours = in.rate_khz == 8 ? pitch_stage2_contours_8khz[cu] : pitch_stage2_contours_wideband[cu];
    const auto prev_corr = static_cast<int16_t>(in.prev_correlation_q15);
    Stage2Choice best;
    int32_t best_biased = INT32_MIN;
    for (int32_t l = MIN_LAG_8K; l <= MAX_LAG_8K; ++l) {
        if (candidates.search[ix(l)] == 0) continue;
        int32_t cc = INT32_MIN;
        int32_t j_best = 0;
        for (int32_t j = 0; j < n_contours; ++j) {
            int32_t sum = 0;
            for (size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) sum += c2[k][ix(l + narrow_contour_offsets[k][ix(j)])];
            // Selections, not a branch: which contour wins follows the signal.
            const bool better = sum > cc;
            cc = better ? sum : cc;
            j_best = better ? j : j_best;
        }
        const int32_t log_l = lin_to_log2_q7(l);
        int32_t biased = cc - ((SHORT_LAG_BIAS_Q15 * log_l) >> 7);
        if (in.prev_lag > 0) {
            // Bias towards the previous lag, in proportion to how periodic the
            // previous frame was.
            const auto delta = static_cast<int16_t>(log_l - prev_log);
            const int32_t delta2 = (delta * delta) >> 7;
            int32_t bias = (PREV_LAG_BIAS_Q15 * prev_corr) >> 15;
            // 64-bit product: identical for the lags that occur, safe for any prev_lag.
            bias = static_cast<int32_t>((static_cast<int64_t>(bias) * delta2) / (delta2 + 64));
            biased -= bias;
        }
        if (biased > best_biased && cc > corr_thr) {
            best_biased = biased;
            best = {l, j_best, cc};
        }
    }
    return best;
}

struct Stage3Choice {
    int32_t lag = 0;
    int32_t contour = 0;
};

// Stage 3 at the internal rate: five lags around the stage-2 lag times the
// complexity's window of wide contours, each weighed against its distance
// from the flat contour.
Stage3Choice stage3_refine(const PitchSearchInput& in, int32_t lag) {
    const int32_t f = in.rate_khz;
    const auto cu = ix(in.complexity);
    const int32_t n_input = PITCH_SEARCH_MS * f;
    const int32_t subframe = 5 * f;
    const int32_t max_lag = PITCH_MAX_LAG_MS * f;
    const int32_t start = max32(lag - 2, PITCH_MIN_LAG_MS * f);
    const int32_t end = min32(lag + 2, max_lag);

    std::array<int16_t, PITCH_MAX_SEARCH_LENGTH> scaled{};
    const int16_t* x = in.signal;
    const int32_t sh = scaling_shift(in.signal, n_input, subframe);
    if (sh > 0) {
        for (int32_t i = 0; i < n_input; ++i) scaled[ix(i)] = static_cast<int16_t>(in.signal[i] >> sh);
        x = scaled.data();
    }
    PitchStage3Table xc{};
    PitchStage3Table en{};
    pitch_stage3_correlations(xc, x, start, subframe, in.complexity);
    pitch_stage3_energies(en, x, start, subframe, in.complexity);

    const int32_t contour_bias = CONTOUR_BIAS_Q20 / lag;
    const int32_t first = pitch_stage3_first_contour[cu];
    const int32_t count = pitch_stage3_contour_count[cu];
    int32_t best3 = INT32_MIN;
    Stage3Choice choice{lag, 0};
    for (int32_t d = start; d <= end; ++d) {
        const auto m = ix(d - start);
        for (int32_t j = first; j < first + count; ++j) {
            const auto ju = ix(j);
            int32_t e = 0;
            int32_t xs = 0;
            for (size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
                e += en[k][ju][m] >> 2;
                xs += xc[k][ju][m] >> 2;
            }
            int32_t v = 0;
            if (xs > 0) {
                const int32_t ls = limit_between(clz32(xs) - 1, 0, 13);
                const int16_t ratio = sat16(lshift_wrap(xs, ls) / ((e >> (13 - ls)) + 1));
                v = mul_wb(xs, ratio);
                v = v > 268435455 ? INT32_MAX : 8 * v;
                const int32_t distance = j - FLAT_CONTOUR;
                const auto w = static_cast<int16_t>(32767 - ((contour_bias * distance * distance) >> 5));
                v = 2 * mul_wb(v, w);
            }
            if (v > best3 && d + wide_contour_offsets[0][ju] <= max_lag) {
                best3 = v;
                choice = {d, j};
            }
        }
    }
    return choice;
}

PitchEstimate search_pitch(const PitchSearchInput& in) {
    PitchEstimate out;  // unvoiced: zero lags, indices and correlation
    SearchSignals d = downsample_for_search(in.signal, in.rate_khz);
    const Stage1Candidates candidates = stage1_search(d.s4, in.thr1_q16, in.complexity);
    if (!candidates.voiced) return out;

    const Stage2Correlations c2 = stage2_correlations(d.s8, candidates);
    const Stage2Choice stage2 = stage2_choose(c2, candidates, in);
    if (stage2.lag_8k < 0) return out;

    out.signal_type = SIGNAL_TYPE_VOICED;
    if (in.rate_khz == 8) {
        out.correlation_q15 = sqrt_approx(lshift_wrap(max32(stage2.correlation, 0), 13));
        for (size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            out.pitch_lags[k] = stage2.lag_8k + narrow_contour_offsets[k][ix(stage2.contour)];
        }
        out.lag_index = stage2.lag_8k - MIN_LAG_8K;
        out.contour_index = stage2.contour;
        return out;
    }

    const int32_t min_lag = PITCH_MIN_LAG_MS * in.rate_khz;
    const int32_t lag =
        limit_between(lag_from_8khz(stage2.lag_8k, in.rate_khz), min_lag, PITCH_MAX_LAG_MS * in.rate_khz);
    out.correlation_q15 = sqrt_approx(lshift_wrap(stage2.correlation, 13));
    const Stage3Choice stage3 = stage3_refine(in, lag);
    for (size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        out.pitch_lags[k] = stage3.lag + wide_contour_offsets[k][ix(stage3.contour)];
    }
    out.lag_index = stage3.lag - min_lag;
    out.contour_index = stage3.contour;
    return out;
}

}  // namespace

PitchEstimate estimate_pitch_baseline(const PitchSearchInput& in) { return search_pitch(in); }

#if BRINDLE_WIDE_PATH
// Every stage inlined into the wide build, so that its correlations run in
// AVX2 lanes.
BRINDLE_TARGET_WIDE BRINDLE_FLATTEN PitchEstimate estimate_pitch_wide(const PitchSearchInput& in) {
    return search_pitch(in);
}
#endif

PitchEstimate estimate_pitch(const PitchSearchInput& in) {
#if BRINDLE_WIDE_PATH
    if (wide_path_available()) return estimate_pitch_wide(in);
#endif
    return estimate_pitch_baseline(in);
}

}  // namespace brindle
