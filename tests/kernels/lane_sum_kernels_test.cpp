// The encoder's lane-sum kernels against their plain references: the split
// mul_wb sum on the extremes of both operands, the down-sampler on
// speech-like, random and full-scale input with its state compared after
// every block, the NLSF root search's polynomial values, and the kernels
// with a wide (AVX2) build against their baseline build and a plain form.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/split_multiply.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/pitch_estimator.h"
#include "codec/tables/lsf_cosine_table.h"
#include "support/state_diff.h"

namespace brindle {
namespace {

// Values that stress the split: both ends of the range, the values next to
// a change of the high half, and random ones.
int32_t edge_value32(std::mt19937& rng) {
    constexpr std::array<int32_t, 10> edges = {INT32_MIN, INT32_MIN + 1, -65537, -65536,   -32769, -1,
                                               0,         32768,         65535,  INT32_MAX};
    return rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<int32_t>(rng());
}
int16_t edge_value16(std::mt19937& rng) {
    constexpr std::array<int16_t, 6> edges = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX};
    return rng() % 3 == 0 ? edges[rng() % edges.size()] : static_cast<int16_t>(rng());
}

TEST(EncoderKernels, SplitLaneSumMatchesTheMlaChain) {
    constexpr uint32_t SEED = 1510;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const int32_t n = trial % 2 == 0 ? 8 : 16;
        std::array<int32_t, 16> x{};
        std::array<int16_t, 16> high{}, low{}, c{};
        int32_t expected = 0;
        for (int32_t t = 0; t < n; ++t) {
            const auto u = ix(t);
            x[u] = edge_value32(rng);
            c[u] = edge_value16(rng);
            const SplitHalves v = split_halves(x[u]);
            high[u] = v.high;
            low[u] = v.low;
            ASSERT_EQ(join_halves(v.high, v.low), x[u]);
            ASSERT_EQ(mul_wb_split(v.high, v.low, c[u]), mul_wb(x[u], c[u])) << "x " << x[u] << ", c " << c[u];
            expected = mla_wb(expected, x[u], c[u]);
        }
        ASSERT_EQ(dot_wb_split(high.data(), low.data(), c.data(), n), expected) << "trial " << trial;
        ASSERT_EQ(dot_wb_split_portable(high.data(), low.data(), c.data(), n), expected) << "trial " << trial;
        // The same x for every lane, added to accumulators of any value.
        std::array<int32_t, 16> acc{}, acc_portable{}, acc_chain{};
        for (int32_t t = 0; t < n; ++t) {
            acc[ix(t)] = edge_value32(rng);
            acc_portable[ix(t)] = acc[ix(t)];
            acc_chain[ix(t)] = mla_wb(acc[ix(t)], x[0], c[ix(t)]);
        }
        add_mul_wb_scalar(acc.data(), x[0], c.data(), n);
        add_mul_wb_scalar_portable(acc_portable.data(), x[0], c.data(), n);
        ASSERT_EQ(acc, acc_chain) << "trial " << trial;
        ASSERT_EQ(acc_portable, acc_chain) << "trial " << trial;
    }
}

enum class Input { Speech, Random, FullScale, AlternatingFullScale };

std::vector<int16_t> input_of(Input kind, int32_t n, std::mt19937& rng) {
    std::vector<int16_t> v(ix(n));
    int32_t phase = 0;
    for (int32_t i = 0; i < n; ++i) {
        switch (kind) {
            case Input::Speech:
                // A slow sweep with noise: what the decimator sees most.
                phase = add_wrap(phase, 300 + i % 700);
                v[ix(i)] = static_cast<int16_t>(((phase >> 4) & 0x3FFF) - 8192 + static_cast<int32_t>(rng() % 512));
                break;
            case Input::Random: v[ix(i)] = static_cast<int16_t>(rng()); break;
            case Input::FullScale: v[ix(i)] = (i / 37) % 2 == 0 ? INT16_MAX : INT16_MIN; break;
            case Input::AlternatingFullScale: v[ix(i)] = i % 2 == 0 ? INT16_MAX : INT16_MIN; break;
        }
    }
    return v;
}

// Every down-FIR ratio of the table kind (two and three phases, the
// symmetric filter with and without the 2:1 stage), blocks of 10 ms, of a
// whole batch and of odd lengths, with the whole state compared after each.
TEST(EncoderKernels, DownSamplerMatchesTheScalarFir) {
    constexpr uint32_t SEED = 1511;
    std::mt19937 rng(SEED);
    struct Ratio {
        int32_t in_hz, out_hz, phases;
    };
    for (const Ratio r : {Ratio{16000, 12000, 3}, Ratio{24000, 16000, 2}, Ratio{32000, 12000, 3}, Ratio{16000, 8000, 1},
                          Ratio{48000, 12000, 1}}) {
        for (const Input kind : {Input::Speech, Input::Random, Input::FullScale, Input::AlternatingFullScale}) {
            ResamplerState ref{};
            ASSERT_EQ(setup_resampler(ref, r.in_hz, r.out_hz), 0);
            ASSERT_EQ(ref.mode, ResamplerMode::down_fir);
            ASSERT_EQ(ref.fir_phases, r.phases);
            ResamplerState fast = ref;
            const int32_t block = r.in_hz / 100;
            for (const int32_t n : {block, 3 * block, 7, 1, 2 * block + 13}) {
                const std::vector<int16_t> x = input_of(kind, n, rng);
                std::vector<int16_t> y_ref(ix(n)), y_fast(ix(n));
                const int32_t m_ref = resample_down_fir_reference(ref, y_ref.data(), x.data(), n);
                const int32_t m_fast = resample_down_fir(fast, y_fast.data(), x.data(), n);
                test::FieldDiff diff;
                diff.value("count", m_ref, m_fast);
                diff.field("out", y_ref, y_fast);
                diff.field("iir_state", ref.iir_state, fast.iir_state);
                diff.field("fir_state", ref.fir_state, fast.fir_state);
                diff.field("down2_state", ref.down2_state, fast.down2_state);
                ASSERT_EQ(diff.report(), "") << r.in_hz << " -> " << r.out_hz << ", n " << n << ", input "
                                             << static_cast<int>(kind) << ", seed " << SEED;
            }
        }
    }
}

// Every grid point and the points between them, at every degree, for
// coefficients of either sign at full scale and random ones.
TEST(EncoderKernels, PolynomialValueMatchesTheQ16Horner) {
    constexpr uint32_t SEED = 1512;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 200; ++trial) {
        std::array<int32_t, 9> c{};
        for (int32_t& v : c) v = edge_value32(rng);
        if (trial % 4 == 1) c.fill(INT32_MAX);
        if (trial % 4 == 2) c.fill(INT32_MIN);
        for (int32_t dd = 1; dd <= 8; ++dd) {
            for (int32_t k = 0; k < NLSF_COSINE_TABLE_SIZE; ++k) {
                const int32_t x = nlsf_cosine_table[ix(k)];
                const int32_t mid =
                    k + 1 < NLSF_COSINE_TABLE_SIZE ? round_shift(x + nlsf_cosine_table[ix(k + 1)], 1) : x;
                for (const int32_t at : {x, mid, 8192, -8192}) {
                    ASSERT_EQ(nlsf_polynomial_value(c.data(), at, dd),
                              nlsf_polynomial_value_reference(c.data(), at, dd))
                        << "dd " << dd << ", x " << at << ", trial " << trial;
                }
            }
        }
    }
}

std::vector<int16_t> signal_of(Input kind, int32_t n, std::mt19937& rng) {
    if (kind != Input::Speech) return input_of(kind, n, rng);
    // A pulse train with noise: the voiced case of the pitch search.
    std::vector<int16_t> v(ix(n));
    const int32_t period = 30 + static_cast<int32_t>(rng() % 200);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t pulse = i % period < 3 ? 12000 : 0;
        v[ix(i)] = static_cast<int16_t>(pulse + static_cast<int32_t>(rng() % 1024) - 512);
    }
    return v;
}

// The delay-line filter with one shift of the line per sample.
void prediction_error_fir_plain(const int16_t* x, const int16_t* b, int16_t* state, int16_t* y, int32_t len,
                                int32_t order) {
    for (int32_t k = 0; k < len; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) acc += static_cast<uint32_t>(b[j] * state[j]);
        for (int32_t j = order - 1; j > 0; --j) state[j] = state[j - 1];
        y[k] = sat16(round_shift(sub_sat32(x[k] * 4096, static_cast<int32_t>(acc)), 12));
        state[0] = x[k];
    }
}

// The wide builds against the baseline builds (and the autocorrelation
// and the delay-line filter against their plain forms) on the lengths and
// orders the codec uses; edge coefficients on full-scale input drive the
// filter's subtraction into saturation.
// Without the wide build only the plain comparison runs.
TEST(EncoderKernels, WideBuildsMatchTheBaseline) {
    constexpr uint32_t SEED = 1513;
    std::mt19937 rng(SEED);
    [[maybe_unused]] const bool wide = wide_path_available();
    int32_t voiced = 0;  // the later stages of the search run on these
    for (const Input kind : {Input::Speech, Input::Random, Input::FullScale, Input::AlternatingFullScale}) {
        for (const int32_t n : {1, 17, 240, 384, 480, 960}) {
            const std::vector<int16_t> x = signal_of(kind, n, rng);
            for (const int32_t count : {1, 11, 17}) {
                std::array<int32_t, 17> r_base{}, r_plain{};
                [[maybe_unused]] std::array<int32_t, 17> r_wide{};
                int32_t s_base = 0;
                [[maybe_unused]] int32_t s_wide = 0;
                autocorrelation_baseline(r_base.data(), s_base, x.data(), n, count);
                int64_t energy = 1;
                for (int32_t i = 0; i < n; ++i) energy += x[ix(i)] * x[ix(i)];
                const int32_t shift = 35 - clz64(energy);
                for (int32_t i = 0; i < std::min(n, count); ++i) {
                    int64_t sum = i == 0 ? energy : 0;
                    for (int32_t j = 0; i > 0 && j + i < n; ++j) sum += x[ix(j)] * x[ix(j + i)];
                    r_plain[ix(i)] =
                        shift > 0 ? static_cast<int32_t>(sum >> shift) : lshift_wrap(static_cast<int32_t>(sum), -shift);
                }
                test::FieldDiff diff;
                diff.value("scale", shift, s_base);
                diff.field("r", r_plain, r_base);
#if BRINDLE_WIDE_PATH
                if (wide) {
                    autocorrelation_wide(r_wide.data(), s_wide, x.data(), n, count);
                    diff.value("wide scale", s_base, s_wide);
                    diff.field("wide r", r_base, r_wide);
                }
#endif
                ASSERT_EQ(diff.report(), "")
                    << "n " << n << ", count " << count << ", input " << static_cast<int>(kind);
            }
            for (const int32_t order : {2, 6, 10, 12, 16}) {
                std::vector<int16_t> b(16);
                for (int16_t& v : b) v = edge_value16(rng);
                std::vector<int16_t> st_base(16);
                for (int16_t& v : st_base) v = edge_value16(rng);
                std::vector<int16_t> st_wide = st_base;
                std::vector<int16_t> st_plain = st_base;
                std::vector<int16_t> y_base(ix(n)), y_wide(ix(n)), y_plain(ix(n));
                prediction_error_fir_baseline(x.data(), b.data(), st_base.data(), y_base.data(), n, order);
                prediction_error_fir_plain(x.data(), b.data(), st_plain.data(), y_plain.data(), n, order);
                {
                    test::FieldDiff diff;
                    diff.field("y", y_plain, y_base);
                    diff.array("state", st_plain.data(), st_base.data(), ix(order));
                    ASSERT_EQ(diff.report(), "")
                        << "plain, n " << n << ", order " << order << ", input " << static_cast<int>(kind);
                }
#if BRINDLE_WIDE_PATH
                if (wide) {
                    prediction_error_fir_wide(x.data(), b.data(), st_wide.data(), y_wide.data(), n, order);
                    test::FieldDiff diff;
                    diff.field("y", y_base, y_wide);
                    diff.field("state", st_base, st_wide);
                    ASSERT_EQ(diff.report(), "")
                        << "n " << n << ", order " << order << ", input " << static_cast<int>(kind);
                }
#endif
            }
        }
        for (const int32_t rate : {8, 12, 16, 24}) {
            for (int32_t complexity = 0; complexity <= 2; ++complexity) {
                const std::vector<int16_t> x = signal_of(kind, PITCH_SEARCH_MS * rate, rng);
                PitchSearchInput in;
                in.signal = x.data();
                in.prev_lag = rng() % 2 == 0 ? 0 : static_cast<int32_t>(rng() % 18) * rate;
                in.prev_correlation_q15 = static_cast<int32_t>(rng() % 32768);
                in.thr1_q16 = 52429 - 3277 * complexity;
                in.thr2_q15 = static_cast<int16_t>(rng() % 16384);
                in.rate_khz = rate;
                in.complexity = complexity;
                const PitchEstimate base = estimate_pitch_baseline(in);
#if BRINDLE_WIDE_PATH
                if (wide) {
                    const PitchEstimate fast = estimate_pitch_wide(in);
                    test::FieldDiff diff;
                    diff.value("signal_type", base.signal_type, fast.signal_type);
                    diff.field("pitch_lags", base.pitch_lags, fast.pitch_lags);
                    diff.value("lag_index", base.lag_index, fast.lag_index);
                    diff.value("contour_index", base.contour_index, fast.contour_index);
                    diff.value("correlation_q15", base.correlation_q15, fast.correlation_q15);
                    ASSERT_EQ(diff.report(), "")
                        << "rate " << rate << ", complexity " << complexity << ", input " << static_cast<int>(kind);
                }
#endif
                voiced += base.signal_type == SIGNAL_TYPE_VOICED ? 1 : 0;
            }
        }
    }
    EXPECT_GE(voiced, 8);
}

// Burg's recursion with its correlation updates in lanes (baseline and wide
// builds) against the scalar chains: every order, one to four blocks, the shortest block, the codec's
// lengths and one past the lanes' copies; loud, random, full-scale and quiet
// input (quiet blocks scale the correlations up and take the 32-bit products).
TEST(EncoderKernels, BurgLanesMatchTheScalarRecursion) {
    constexpr uint32_t SEED = 1514;
    std::mt19937 rng(SEED);
    for (int32_t order = 1; order <= BURG_MAX_ORDER; ++order) {
        for (int32_t blocks = 1; blocks <= BURG_MAX_BLOCKS; ++blocks) {
            for (const int32_t extra : {1, 40, 60, 120, 300}) {
                const int32_t L = order + extra;
                for (int32_t variant = 0; variant < 5; ++variant) {
                    std::vector<int16_t> x(ix(L * blocks));
                    for (size_t i = 0; i < x.size(); ++i) {
                        switch (variant) {
                            case 0: x[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 16385) - 8192); break;
                            case 1: x[i] = static_cast<int16_t>(rng()); break;
                            case 2: x[i] = (i / 5) % 2 == 0 ? INT16_MAX : INT16_MIN; break;
                            case 3: x[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 7) - 3); break;
                            default: x[i] = static_cast<int16_t>(((i * 7919u) % 601u) * 20u); break;
                        }
                    }
                    const int32_t position = static_cast<int32_t>(rng() % 2);
                    std::array<int32_t, BURG_MAX_ORDER> a_ref{}, a_fast{};
                    [[maybe_unused]] std::array<int32_t, BURG_MAX_ORDER> a_wide{};
                    const BurgResult ref = burg_analysis_reference(a_ref.data(), x.data(), position, L, blocks, order);
                    const BurgResult fast = burg_analysis_baseline(a_fast.data(), x.data(), position, L, blocks, order);
                    test::FieldDiff diff;
                    diff.field("a_q16", a_ref, a_fast);
                    diff.value("residual_energy", ref.residual_energy, fast.residual_energy);
                    diff.value("residual_energy_q", ref.residual_energy_q, fast.residual_energy_q);
#if BRINDLE_WIDE_PATH
                    if (wide_path_available()) {
                        const BurgResult wide = burg_analysis_wide(a_wide.data(), x.data(), position, L, blocks, order);
                        diff.field("wide a_q16", a_ref, a_wide);
                        diff.value("wide residual_energy", ref.residual_energy, wide.residual_energy);
                        diff.value("wide residual_energy_q", ref.residual_energy_q, wide.residual_energy_q);
                    }
#endif
                    ASSERT_EQ(diff.report(), "") << "order " << order << ", blocks " << blocks << ", length " << L
                                                 << ", variant " << variant << ", seed " << SEED;
                }
            }
        }
    }
}

// The exact-sum shortcut of the scaled energy against the running sum of
// pairs: totals on either side of 2^30 and 2^31 (where the shortcut ends),
// both pair phases, odd and even lengths, full scale and silence.
TEST(EncoderKernels, EnergyShortcutMatchesTheRunningSum) {
    constexpr uint32_t SEED = 1515;
    std::mt19937 rng(SEED);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t n = static_cast<int32_t>(rng() % 400);
        std::vector<int16_t> x(ix(n + 1));
        // Amplitudes that put n squares around 2^30 and 2^31.
        const int32_t amplitude = trial % 3 == 0 ? 32767 : static_cast<int32_t>(rng() % 4000) + 1;
        for (int16_t& v : x) {
            v = trial % 7 == 0
                    ? static_cast<int16_t>(amplitude)
                    : static_cast<int16_t>(static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * amplitude + 1)) -
                                           amplitude);
        }
        if (trial % 11 == 0) x.assign(x.size(), INT16_MIN);
        if (trial % 13 == 0) x.assign(x.size(), 0);
        for (const int32_t position : {0, 1}) {
            const EnergyShift ref = sum_of_squares_shift_reference(x.data(), n, position);
            const EnergyShift fast = sum_of_squares_shift(x.data(), n, position);
            ASSERT_EQ(ref.energy, fast.energy) << "n " << n << ", position " << position << ", trial " << trial;
            ASSERT_EQ(ref.shift, fast.shift) << "n " << n << ", position " << position << ", trial " << trial;
        }
    }
}

// The one-product mul_ww against its definition by halves, on every pair of
// edge values (both ends of the range, the halves' boundaries) and random
// operands.
TEST(EncoderKernels, WideMultiplyMatchesItsDefinitionByHalves) {
    constexpr uint32_t SEED = 1516;
    std::mt19937 rng(SEED);
    constexpr std::array<int32_t, 16> edges = {
        INT32_MIN, INT32_MIN + 1, -65537, -65536, -65535, -32769, -32768,   -1, 0,
        1,         32767,         32768,  65535,  65536,  65537,  INT32_MAX};
    for (const int32_t a : edges) {
        for (const int32_t b : edges) ASSERT_EQ(mul_ww(a, b), mul_ww_reference(a, b)) << a << " * " << b;
    }
    for (int32_t trial = 0; trial < 200000; ++trial) {
        const int32_t a = edge_value32(rng);
        const int32_t b = trial % 2 == 0 ? edge_value32(rng) : static_cast<int32_t>(rng()) >> (rng() % 31);
        ASSERT_EQ(mul_ww(a, b), mul_ww_reference(a, b)) << a << " * " << b;
    }
}

}  // namespace
}  // namespace brindle
