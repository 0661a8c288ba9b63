// NLSF quantization: weights, rate weights and the partial sort on exact
// cases; the survivor tree search against exhaustive search on small
// codebooks; the quantized vector and both predictors against the decoder's
// own reconstruction of the coded indices; survivors against weighted error;
// and the spectral distortion of the four codebooks on real speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decode_parameters.h"
#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/nlsf_to_lpc.h"
#include "codec/dsp/sorting.h"
#include "codec/encoder/lpc_analysis.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/nlsf_weights.h"
#include "codec/entropy/nlsf_path_decode.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook_select.h"
#include "support/packet_builder.h"

namespace brindle {
namespace {

using Nlsf = std::array<int32_t, MAX_LPC_ORDER>;

// ---------------------------------------------------------------------------
// Weights, rate weights, partial sort.

TEST(NlsfWeights, InverseDistancesWithTheFloorAndTheCap) {
    struct Case {
        const char* name;
        std::vector<int32_t> nlsf;
        std::vector<int32_t> w;
    };
    // q = 2^21 / max(d, 3): 10000 -> 209, 12768 -> 164, 3 -> 699050.
    const Case cases[] = {
        {"two lines", {10000, 20000}, {418, 373}},
        {"distance below 3 counts as 3, capped", {10000, 10001}, {32767, 32767}},
        {"equal lines", {16000, 16000}, {32767, 32767}},
        {"crossed lines count as 3", {20000, 10000}, {32767, 32767}},
        {"lines at the edges", {1, 32767}, {32767, 32767}},
        // gaps 8192, 8192, 8192, 4096, 4096: q = 256, 256, 256, 512, 512
        {"four lines", {8192, 16384, 24576, 28672}, {512, 512, 768, 1024}},
    };
    for (const Case& c : cases) {
        const auto order = static_cast<int32_t>(c.nlsf.size());
        std::vector<int32_t> w(c.nlsf.size());
        nlsf_vq_weights(w.data(), c.nlsf.data(), order);
        EXPECT_EQ(w, c.w) << c.name;
    }
}

// The real-term forms: the two ways of writing each weight agree for every
// activity and sparseness, and activity 0 gives 0.002 / 0.1 voiced, 0.005 / 0.2 unvoiced.
TEST(NlsfRateWeights, FollowActivityAndSparseness) {
    for (int32_t act = 0; act <= 255; ++act) {
        const NlsfRateWeights v = nlsf_rate_weights(SIGNAL_TYPE_VOICED, act, 200);
        EXPECT_EQ(v.mu_q15, 66 - act + ((57148 * act) >> 16)) << act;
        EXPECT_EQ(v.fluc_red_q16, 6554 - 13 * act + ((13120 * act) >> 16)) << act;
        for (int32_t sp = 0; sp <= 255; sp += 15) {
            const NlsfRateWeights u = nlsf_rate_weights(SIGNAL_TYPE_UNVOICED, act, sp);
            const int32_t s = act + sp;
            EXPECT_EQ(u.mu_q15, 164 - act + ((31982 * act) >> 16)) << act;
            EXPECT_EQ(u.fluc_red_q16, 13107 - 26 * s + ((26240 * s) >> 16)) << act << " " << sp;
            EXPECT_GE(u.mu_q15, 1);
            EXPECT_GT(u.fluc_red_q16, 0);
        }
    }
    EXPECT_EQ(nlsf_rate_weights(SIGNAL_TYPE_VOICED, 0, 0).mu_q15, 66);
    EXPECT_EQ(nlsf_rate_weights(SIGNAL_TYPE_VOICED, 0, 0).fluc_red_q16, 6554);
    EXPECT_EQ(nlsf_rate_weights(SIGNAL_TYPE_UNVOICED, 0, 0).mu_q15, 164);
    EXPECT_EQ(nlsf_rate_weights(SIGNAL_TYPE_UNVOICED, 0, 0).fluc_red_q16, 13107);
}

// The k smallest in order with their input positions; among equal values the
// earlier input position comes first (a stable sort's prefix).
TEST(SortIncreasingPartial, KeepsTheSmallestStablyWithTheirPositions) {
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    for (int32_t trial = 0; trial < 400; ++trial) {
        const auto n = static_cast<int32_t>(1 + rng() % 256);
        const auto k = static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(std::min(n, 16)));
        const auto range = trial % 2 == 0 ? 8u : 1u << 30;  // many ties, or few
        std::vector<int32_t> v(static_cast<size_t>(n));
        for (int32_t& x : v) x = static_cast<int32_t>(rng() % range) - static_cast<int32_t>(range / 2);
        std::vector<int32_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return v[static_cast<size_t>(a)] < v[static_cast<size_t>(b)]; });
        std::vector<int32_t> sorted = v;
        std::vector<int32_t> idx(static_cast<size_t>(k), -1);
        sort_increasing_partial(sorted.data(), idx.data(), n, k);
        for (int32_t i = 0; i < k; ++i) {
            ASSERT_EQ(idx[static_cast<size_t>(i)], order[static_cast<size_t>(i)])
                << "seed " << seed << " trial " << trial;
            ASSERT_EQ(sorted[static_cast<size_t>(i)], v[static_cast<size_t>(order[static_cast<size_t>(i)])]);
        }
    }
}

// ---------------------------------------------------------------------------
// Tree search on small codebooks, where enough survivors make it exhaustive.

struct SmallCodebook {
    int32_t order = 4;
    std::vector<std::vector<int16_t>> vectors;
    std::vector<std::vector<int16_t>> rates;
    std::vector<NlsfStage> stages;
    std::vector<int32_t> spacing;
    NlsfCodebook book{};

    SmallCodebook(const std::vector<int32_t>& counts, uint32_t seed) {
        std::mt19937 rng(seed);
        for (size_t s = 0; s < counts.size(); ++s) {
            std::vector<int16_t> v;
            std::vector<int16_t> r;
            for (int32_t i = 0; i < counts[s]; ++i) {
                for (int32_t m = 0; m < order; ++m) {
                    const int32_t value = s == 0 ? (m + 1) * 6000 + static_cast<int32_t>(rng() % 4000) - 2000
                                                 : static_cast<int32_t>(rng() % 1200) - 600;
                    v.push_back(static_cast<int16_t>(value));
                }
                r.push_back(static_cast<int16_t>(32 + rng() % 160));
            }
            vectors.push_back(v);
            rates.push_back(r);
        }
        for (size_t s = 0; s < counts.size(); ++s) stages.push_back({counts[s], vectors[s].data(), rates[s].data()});
        spacing.assign(static_cast<size_t>(order + 1), 50);
        book.stage_count = static_cast<int32_t>(counts.size());
        book.stages = stages.data();
        book.min_spacing_q15 = spacing.data();
        book.order = order;
    }
};

// Cost of one path as the search defines it: weighted error of the final
// residual plus mu times the total rate.
int32_t path_cost(const SmallCodebook& cb, const int32_t* nlsf, const int32_t* w, const std::vector<int32_t>& path,
                  int32_t mu) {
    std::array<int32_t, 4> residual{};
    int32_t rate = 0;
    for (int32_t m = 0; m < 4; ++m) residual[static_cast<size_t>(m)] = nlsf[m];
    for (size_t s = 0; s < path.size(); ++s) {
        const int16_t* v = cb.stages[s].vectors + path[s] * cb.order;
        for (int32_t m = 0; m < 4; ++m) residual[static_cast<size_t>(m)] -= v[m];
        rate += cb.stages[s].rates_q5[path[s]];
    }
    int64_t err = 0;
    for (int32_t m = 0; m < 4; ++m) {
        const int64_t d = residual[static_cast<size_t>(m)];
        err += (d * d * w[m]) >> 16;  // per-term floor as mul_wb
    }
    return static_cast<int32_t>(err) + rate * mu;
}

TEST(NlsfVqSearch, EnoughSurvivorsFindTheBestPathOfAllCombinations) {
    struct Case {
        const char* name;
        std::vector<int32_t> counts;  // at most 16 paths and 8 first-stage vectors: nothing is pruned early
    };
    const Case cases[] = {
        {"4 x 2 x 2", {4, 2, 2}},
        {"2 x 8 (index split by shift and mask)", {2, 8}},
        {"8 x 2", {8, 2}},
    };
    const uint32_t seed = 5;
    std::mt19937 rng(seed);
    for (const Case& c : cases) {
        for (int32_t trial = 0; trial < 60; ++trial) {
            const SmallCodebook cb(c.counts, seed + static_cast<uint32_t>(trial));
            std::array<int32_t, 4> nlsf{};
            for (int32_t m = 0; m < 4; ++m)
                nlsf[static_cast<size_t>(m)] = (m + 1) * 6000 + static_cast<int32_t>(rng() % 5000) - 2500;
            std::array<int32_t, 4> w{};
            nlsf_vq_weights(w.data(), nlsf.data(), 4);
            const int32_t mu = static_cast<int32_t>(1 + rng() % 200);

            // All paths, best first (the first of equal costs in path order).
            std::vector<int32_t> best_path;
            int32_t best_cost = INT32_MAX;
            std::vector<int32_t> path(c.counts.size(), 0);
            while (true) {
                const int32_t cost = path_cost(cb, nlsf.data(), w.data(), path, mu);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_path = path;
                }
                size_t s = path.size();
                while (s > 0 && ++path[s - 1] == c.counts[s - 1]) path[--s] = 0;
                if (s == 0) break;
            }

            std::array<int32_t, MAX_NLSF_STAGES> indices{};
            std::array<int32_t, 4> q = nlsf;
            nlsf_vq_search(indices.data(), q.data(), cb.book, nlsf.data(), w.data(), mu, 0, 16, 4, 1);
            const std::vector<int32_t> got(indices.begin(), indices.begin() + static_cast<long>(c.counts.size()));
            EXPECT_EQ(path_cost(cb, nlsf.data(), w.data(), got, mu), best_cost) << c.name << " trial " << trial;

            std::array<int32_t, 4> decoded{};
            decode_nlsf_path(decoded.data(), cb.book, indices.data(), 4);
            EXPECT_EQ(q, decoded) << c.name << " trial " << trial;
        }
    }
}

// With a strong fluctuation weight the final choice moves to the runner-up
// path when the previous frame's vector is the runner-up's own decoding and
// its cost lead is smaller than the penalty; without the reduction (first
// frame after a reset) the least cost wins regardless.
TEST(NlsfVqSearch, FluctuationReductionPrefersThePreviousVectorUnlessAfterAReset) {
    const uint32_t seed = 17;
    std::mt19937 rng(seed);
    const int32_t mu = 20;
    const int32_t fluc_q16 = 32767;
    int32_t checked = 0;
    for (int32_t trial = 0; trial < 200 && checked < 10; ++trial) {
        const SmallCodebook cb({4, 2, 2}, seed + static_cast<uint32_t>(trial));
        std::array<int32_t, 4> nlsf{};
        for (int32_t m = 0; m < 4; ++m)
            nlsf[static_cast<size_t>(m)] = (m + 1) * 6000 + static_cast<int32_t>(rng() % 5000) - 2500;
        std::array<int32_t, 4> w{};
        nlsf_vq_weights(w.data(), nlsf.data(), 4);

        // Best and runner-up of all 16 paths (all of them survive the search).
        std::vector<std::pair<int32_t, std::vector<int32_t>>> paths;
        for (int32_t i = 0; i < 16; ++i) {
            const std::vector<int32_t> p = {i >> 2, (i >> 1) & 1, i & 1};
            paths.emplace_back(path_cost(cb, nlsf.data(), w.data(), p, mu), p);
        }
        std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::array<int32_t, MAX_NLSF_STAGES> best{}, second{};
        for (size_t s = 0; s < 3; ++s) {
            best[s] = paths[0].second[s];
            second[s] = paths[1].second[s];
        }
        std::array<int32_t, 4> prev{}, best_vector{};
        decode_nlsf_path(prev.data(), cb.book, second.data(), 4);
        decode_nlsf_path(best_vector.data(), cb.book, best.data(), 4);
        int32_t distance = 0;
        for (size_t m = 0; m < 4; ++m) {
            const int32_t d = best_vector[m] - prev[m];
            distance += mul_wb(d * d, w[m]);
        }
        if (paths[1].first - paths[0].first >= mul_wb(distance, fluc_q16) || paths[1].first == paths[0].first) continue;
        ++checked;

        std::array<int32_t, MAX_NLSF_STAGES> with{};
        std::array<int32_t, 4> q = nlsf;
        nlsf_vq_search(with.data(), q.data(), cb.book, prev.data(), w.data(), mu, fluc_q16, 16, 4, 0);
        EXPECT_EQ(with, second) << "trial " << trial;
        EXPECT_EQ(q, prev) << "trial " << trial;

        std::array<int32_t, MAX_NLSF_STAGES> after_reset{};
        q = nlsf;
        nlsf_vq_search(after_reset.data(), q.data(), cb.book, prev.data(), w.data(), mu, fluc_q16, 16, 4, 1);
        EXPECT_EQ(after_reset, best) << "trial " << trial;
    }
    EXPECT_EQ(checked, 10);
}

// ---------------------------------------------------------------------------
// Real speech.

std::filesystem::path corpus_dir() {
    const char* env = std::getenv("BRINDLE_CORPUS");
    if (env != nullptr && *env != '\0') return env;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".cache/brindle/corpus";
}

// Skips (or, under CI, fails) when the corpus is missing.
#define REQUIRE_CORPUS(frames, rate)                                                                     \
    do {                                                                                                 \
        if ((frames).empty()) {                                                                          \
            if (std::getenv("CI") != nullptr) FAIL() << "speech corpus missing for " << (rate) << " Hz"; \
            GTEST_SKIP() << "speech corpus not found at " << corpus_dir() << "/" << (rate)               \
                         << " (run scripts/fetch-corpus, or set BRINDLE_CORPUS)";                        \
        }                                                                                                \
    } while (0)

struct SpeechFrame {
    std::vector<int16_t> blocks;  // four analysis blocks of order + subframe samples
    int32_t signal_type;          // by a plain normalised-autocorrelation voicing test
    bool active;                  // loud enough to count in the distortion figures
    bool run_start;               // first frame of a run of consecutive frames
};

struct SpeechSet {
    int32_t order = 0;
    int32_t block_length = 0;
    std::vector<SpeechFrame> frames;
    std::vector<Nlsf> whole_frame_nlsf;  // estimate_lpc without interpolation, per frame
};

constexpr int32_t FRAMES_PER_FILE = 40;

// Runs of 40 consecutive 20 ms frames (0.8 s, from 1 s into each file) of
// every corpus file at `rate_hz`: DC removed, scaled by 1/4 (the level of the
// gain-normalised signal the codec analyses), cut into analysis blocks.
const SpeechSet& speech(int32_t rate_hz) {
    static std::vector<std::pair<int32_t, SpeechSet>> cache;
    for (const auto& [rate, set] : cache) {
        if (rate == rate_hz) return set;
    }
    SpeechSet set;
    const int32_t khz = rate_hz / 1000;
    set.order = khz == 8 ? 10 : 16;
    const int32_t subframe = 5 * khz;
    const int32_t frame = 20 * khz;
    set.block_length = set.order + subframe;
    const std::filesystem::path dir = corpus_dir() / std::to_string(rate_hz);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().extension() == ".s16") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        // Only the part that is used: 1 s of lead-in, the run and a frame more.
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes(static_cast<size_t>(2 * (rate_hz + (FRAMES_PER_FILE + 1) * frame)));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const size_t count = static_cast<size_t>(in.gcount()) / 2;
        std::vector<double> s(count);
        double y = 0.0, x1 = 0.0;
        for (size_t n = 0; n < count; ++n) {
            const auto lo = static_cast<uint8_t>(bytes[2 * n]);
            const auto hi = static_cast<uint8_t>(bytes[2 * n + 1]);
            const double x = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
            y = x - x1 + 0.99 * y;  // DC blocker
            x1 = x;
            s[n] = y / 4.0;
        }
        const int32_t first = rate_hz;  // 1 s in
        for (int32_t f = 0; f < FRAMES_PER_FILE; ++f) {
            const int32_t start = first + f * frame;
            if (static_cast<size_t>(start + frame) > count) break;
            SpeechFrame sf;
            sf.run_start = f == 0;
            for (int32_t k = 0; k < 4; ++k) {
                for (int32_t i = 0; i < set.block_length; ++i) {
                    const double v = s[static_cast<size_t>(start + k * subframe - set.order + i)];
                    sf.blocks.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
                }
            }
            double energy = 0.0;
            for (int32_t i = 0; i < frame; ++i)
                energy += s[static_cast<size_t>(start + i)] * s[static_cast<size_t>(start + i)];
            sf.active = std::sqrt(energy / frame) > 40.0;  // about -52 dBFS before the scaling
            double best = 0.0;
            for (int32_t lag = 5 * khz / 2; lag <= 16 * khz; ++lag) {
                double xy = 0.0, xx = 0.0, yy = 0.0;
                for (int32_t i = 0; i < frame; ++i) {
                    const double a = s[static_cast<size_t>(start + i)];
                    const double b = s[static_cast<size_t>(start + i - lag)];
                    xy += a * b;
                    xx += a * a;
                    yy += b * b;
                }
                if (xx > 0.0 && yy > 0.0) best = std::max(best, xy / std::sqrt(xx * yy));
            }
            sf.signal_type = best > 0.6 ? SIGNAL_TYPE_VOICED : SIGNAL_TYPE_UNVOICED;
            std::array<int16_t, 4 * LPC_MAX_BLOCK_LENGTH> x{};
            std::copy(sf.blocks.begin(), sf.blocks.end(), x.begin());
            const Nlsf none{};
            Nlsf nlsf{};
            int32_t interp = 0;
            estimate_lpc(nlsf.data(), &interp, none.data(), 0, set.order, x.data(), set.block_length);
            set.whole_frame_nlsf.push_back(nlsf);
            set.frames.push_back(std::move(sf));
        }
    }
    cache.emplace_back(rate_hz, std::move(set));
    return cache.back().second;
}

// Power spectrum 1 / |A|^2 of a Q12 predictor, in dB, at 128 frequencies over (0, pi).
std::vector<double> envelope_db(const int16_t* a_q12, int32_t order) {
    std::vector<double> out(128);
    for (int32_t i = 0; i < 128; ++i) {
        const double w = std::numbers::pi * (i + 0.5) / 128.0;
        std::complex<double> a = 1.0;
        for (int32_t k = 0; k < order; ++k) a -= a_q12[k] / 4096.0 * std::polar(1.0, -w * (k + 1));
        out[static_cast<size_t>(i)] = -10.0 * std::log10(std::norm(a));
    }
    return out;
}

double spectral_distortion_db(const int16_t* a, const int16_t* b, int32_t order) {
    const std::vector<double> x = envelope_db(a, order);
    const std::vector<double> y = envelope_db(b, order);
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) sum += (x[i] - y[i]) * (x[i] - y[i]);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// The encoder's per-frame steps of this stage over a run of frames, as
// estimate_predictors drives them: analysis, quantization, previous vector.
struct Encoded {
    Nlsf unquantized{};
    Nlsf quantized{};
    FrameIndices indices{};
    PredictorPair pred{};
    int32_t after_reset = 0;
};

struct Settings {
    int32_t survivors;
    int32_t interpolation;
    int32_t activity_q8;
};

// Only the first frames_per_run frames of each run when given.
std::vector<Encoded> encode_speech(const SpeechSet& set, const Settings& cfg,
                                   int32_t frames_per_run = FRAMES_PER_FILE) {
    std::vector<Encoded> out;
    Nlsf prev{};
    int32_t after_reset = 1;
    int32_t in_run = 0;
    for (size_t i = 0; i < set.frames.size(); ++i) {
        const SpeechFrame& f = set.frames[i];
        if (f.run_start) {
            prev = {};
            after_reset = 1;
            in_run = 0;
        }
        if (in_run++ >= frames_per_run) continue;
        std::array<int16_t, 4 * LPC_MAX_BLOCK_LENGTH> x{};
        std::copy(f.blocks.begin(), f.blocks.end(), x.begin());
        Encoded e;
        e.after_reset = after_reset;
        e.indices.signal_type = f.signal_type;
        const int32_t interpolate = cfg.interpolation * (1 - after_reset);
        if (interpolate == 1) {
            estimate_lpc(e.unquantized.data(), &e.indices.nlsf_interp_q2, prev.data(), 1, set.order, x.data(),
                         set.block_length);
        } else {
            e.unquantized = set.whole_frame_nlsf[i];
            e.indices.nlsf_interp_q2 = 4;
        }
        NlsfQuantizerSettings s;
        s.codebook = &nlsf_codebook(set.order, e.indices.signal_type);
        s.prev_nlsf_q15 = prev.data();
        s.order = set.order;
        s.signal_type = e.indices.signal_type;
        s.nlsf_interp_q2 = e.indices.nlsf_interp_q2;
        s.nlsf_interpolation = cfg.interpolation;
        s.after_reset = after_reset;
        s.survivors = cfg.survivors;
        s.activity_q8 = cfg.activity_q8;
        s.residual_sparseness_q8 = 100;
        e.quantized = e.unquantized;
        quantize_nlsfs(e.quantized.data(), e.indices.nlsf_indices.data(), e.pred, s);
        prev = e.quantized;
        after_reset = 0;
        out.push_back(e);
    }
    return out;
}

// The decoder, given the coded indices of every frame, ends each frame with
// the encoder's quantized vector as its previous NLSFs and with the
// encoder's two predictors, interpolated first half included.
TEST(QuantizeNlsfs, DecoderReconstructsTheEncodersVectorAndPredictorsFromTheIndices) {
    for (const int32_t rate : {8000, 12000, 16000}) {
        const SpeechSet& set = speech(rate);
        REQUIRE_CORPUS(set.frames, rate);
        for (const Settings cfg : {Settings{16, 1, 200}, Settings{2, 0, 50}}) {
            const std::vector<Encoded> enc = encode_speech(set, cfg, 15);
            auto dec = std::make_unique<DecoderState>();
            int32_t interpolated = 0;
            for (size_t i = 0; i < enc.size(); ++i) {
                if (enc[i].after_reset == 1) {
                    decoder_init(*dec);  // a new run: both sides start from zeros
                }
                test::PacketDescription d;
                d.rate_khz = rate / 1000;
                test::PacketFrame pf;
                pf.indices = enc[i].indices;
                d.frames.push_back(pf);
                const std::vector<uint8_t> bytes = test::build_packet(d).bytes;
                range_decoder_start(dec->range_dec, bytes.data(), static_cast<int32_t>(bytes.size()));
                dec->frames_decoded = 0;
                DecoderFrameControl ctrl;
                std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
                decode_frame_parameters(*dec, ctrl, pulses.data());
                ASSERT_EQ(dec->range_dec.error, 0);
                dec->first_after_reset = 0;  // as frame decoding does after a good frame
                ASSERT_EQ(dec->prev_nlsf_q15, enc[i].quantized) << rate << " Hz frame " << i;
                ASSERT_EQ(ctrl.pred_coef_q12, enc[i].pred) << rate << " Hz frame " << i;
                if (enc[i].indices.nlsf_interp_q2 < 4) ++interpolated;
            }
            if (cfg.interpolation == 1) {
                EXPECT_GT(interpolated, 0) << rate << " Hz: interpolation never chosen";
            } else {
                EXPECT_EQ(interpolated, 0);
            }
        }
    }
}

// The search objective of a path: weighted error of the final residual plus
// mu times its rate, in 64 bits.
int64_t search_objective(const NlsfCodebook& cb, const Nlsf& x, const int32_t* w, const int32_t* idx, int32_t mu,
                         int32_t order) {
    std::array<int64_t, MAX_LPC_ORDER> r{};
    int64_t rate = 0;
    for (int32_t i = 0; i < order; ++i) r[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
    for (int32_t s = 0; s < cb.stage_count; ++s) {
        for (int32_t i = 0; i < order; ++i) r[static_cast<size_t>(i)] -= cb.stages[s].vectors[idx[s] * order + i];
        rate += cb.stages[s].rates_q5[idx[s]];
    }
    int64_t err = 0;
    for (int32_t i = 0; i < order; ++i) err += (r[static_cast<size_t>(i)] * r[static_cast<size_t>(i)] * w[i]) >> 16;
    return err + rate * mu;
}

// More survivors search a larger part of the tree: over real speech the mean
// of the search objective (weighted error plus rate) and the mean weighted
// error of the result fall with every step of the survivor count. Per frame
// the objective can rise slightly (a path that leads early may be pruned by
// the survivors that displace it), but only rarely.
TEST(NlsfVqSearch, MoreSurvivorsDoNotIncreaseTheWeightedError) {
    for (const int32_t rate : {8000, 12000}) {
        const SpeechSet& set = speech(rate);
        REQUIRE_CORPUS(set.frames, rate);
        for (const int32_t type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
            const NlsfCodebook& cb = nlsf_codebook(set.order, type);
            const int32_t mu = nlsf_rate_weights(type, 128, 100).mu_q15;
            const std::array<int32_t, 5> counts = {1, 2, 4, 8, 16};
            std::array<double, 5> objective{}, error{};
            int32_t frames = 0, worse = 0;
            for (size_t f = 0; f < set.whole_frame_nlsf.size(); f += 2) {
                const Nlsf& x = set.whole_frame_nlsf[f];
                std::array<int32_t, MAX_LPC_ORDER> w{};
                nlsf_vq_weights(w.data(), x.data(), set.order);
                std::array<int64_t, 5> obj{};
                for (size_t c = 0; c < counts.size(); ++c) {
                    Nlsf q = x;
                    std::array<int32_t, MAX_NLSF_STAGES> idx{};
                    nlsf_vq_search(idx.data(), q.data(), cb, x.data(), w.data(), mu, 0, counts[c], set.order, 1);
                    obj[c] = search_objective(cb, x, w.data(), idx.data(), mu, set.order);
                    objective[c] += static_cast<double>(obj[c]);
                    for (int32_t i = 0; i < set.order; ++i) {
                        const double d = x[static_cast<size_t>(i)] - q[static_cast<size_t>(i)];
                        error[c] += w[static_cast<size_t>(i)] * d * d / 65536.0;
                    }
                }
                ++frames;
                worse += obj[4] > obj[1] ? 1 : 0;
            }
            for (size_t c = 1; c < counts.size(); ++c) {
                EXPECT_LT(objective[c], objective[c - 1]) << rate << " Hz type " << type << " survivors " << counts[c];
                EXPECT_LT(error[c], error[c - 1]) << rate << " Hz type " << type << " survivors " << counts[c];
            }
            const double share = 100.0 * worse / frames;
            std::printf(
                "[ survivors ] order %d %s: mean weighted error (Q20) with 1/2/4/8/16 survivors = "
                "%.0f %.0f %.0f %.0f %.0f; objective higher with 16 than with 2 in %.2f %% of %d frames\n",
                set.order, type == 0 ? "voiced" : "unvoiced", error[0] / frames, error[1] / frames, error[2] / frames,
                error[3] / frames, error[4] / frames, share, frames);
            EXPECT_LT(share, 2.0) << rate << " Hz type " << type;
        }
    }
}

// Spectral distortion between the unquantized and the quantized predictor of
// every active frame, per codebook and survivor count: the team's key quality
// figure. Order 10 is measured at 8 kHz, order 16 at 12 kHz (the rate the
// library codes wideband input at) and 16 kHz. The bounds are sanity limits
// that catch a broken search or codebook, not quality targets; more
// survivors must lower the mean.
TEST(QuantizeNlsfs, SpectralDistortionOnSpeechPerCodebook) {
    for (const int32_t rate : {8000, 12000, 16000}) {
        const SpeechSet& set = speech(rate);
        REQUIRE_CORPUS(set.frames, rate);
        std::array<std::array<double, 3>, 2> means{};
        const std::array<int32_t, 3> counts = {2, 4, 16};
        for (size_t c = 0; c < counts.size(); ++c) {
            const std::vector<Encoded> enc = encode_speech(set, {counts[c], 0, 128});
            for (const int32_t type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
                double sum = 0.0;
                int32_t frames = 0, above2 = 0, above4 = 0;
                for (size_t i = 0; i < enc.size(); ++i) {
                    if (!set.frames[i].active || enc[i].indices.signal_type != type) continue;
                    std::array<int16_t, MAX_LPC_ORDER> a{};
                    nlsf_to_lpc_stable(enc[i].unquantized.data(), a.data(), set.order);
                    const double sd = spectral_distortion_db(a.data(), enc[i].pred[1].data(), set.order);
                    sum += sd;
                    ++frames;
                    above2 += sd > 2.0 ? 1 : 0;
                    above4 += sd > 4.0 ? 1 : 0;
                }
                ASSERT_GT(frames, 100) << rate << " Hz type " << type;
                const double mean = sum / frames;
                const double p2 = 100.0 * above2 / frames;
                const double p4 = 100.0 * above4 / frames;
                means[static_cast<size_t>(type)][c] = mean;
                std::printf(
                    "[ spectral distortion ] order %d %s at %5d Hz, %2d survivors: %4d frames, mean %.2f dB, "
                    "> 2 dB %5.1f %%, > 4 dB %5.1f %%\n",
                    set.order, type == 0 ? "voiced  " : "unvoiced", rate, counts[c], frames, mean, p2, p4);
                RecordProperty("sd_o" + std::to_string(set.order) + (type == 0 ? "_voiced_" : "_unvoiced_") +
                                   std::to_string(rate) + "_s" + std::to_string(counts[c]),
                               std::to_string(mean));
                EXPECT_LT(mean, 5.0) << rate << " Hz type " << type << " survivors " << counts[c];
                EXPECT_LT(p4, 70.0) << rate << " Hz type " << type << " survivors " << counts[c];
            }
        }
        for (size_t t = 0; t < 2; ++t) EXPECT_LT(means[t][2], means[t][0]) << rate << " Hz type " << t;
    }
}

// Extreme vectors (collapsed, reversed, at the edges) and extreme previous
// vectors: no overflow traps, indices within their stages, and the result is
// the decoding of the indices, with the codebook's minimum spacing.
TEST(QuantizeNlsfs, ExtremeVectorsGiveAValidSpacedDecodableResult) {
    const uint32_t seed = 31;
    std::mt19937 rng(seed);
    for (const int32_t order : {10, 16}) {
        for (int32_t kind = 0; kind < 6; ++kind) {
            Nlsf x{};
            Nlsf prev{};
            for (int32_t i = 0; i < order; ++i) {
                const auto u = static_cast<size_t>(i);
                if (kind == 0) x[u] = 0;
                if (kind == 1) x[u] = 32767;
                if (kind == 2) x[u] = 30000 - 1800 * i;
                if (kind == 3) x[u] = 16384;
                if (kind == 4) x[u] = static_cast<int32_t>(rng() % 32768);
                if (kind == 5) x[u] = (i + 1) * 32768 / (order + 1);
                prev[u] = kind % 2 == 0 ? 32767 : 0;
            }
            for (const int32_t type : {SIGNAL_TYPE_VOICED, SIGNAL_TYPE_UNVOICED}) {
                for (const int32_t interp : {0, 2, 4}) {
                    NlsfQuantizerSettings s;
                    s.codebook = &nlsf_codebook(order, type);
                    s.prev_nlsf_q15 = prev.data();
                    s.order = order;
                    s.signal_type = type;
                    s.nlsf_interp_q2 = interp;
                    s.nlsf_interpolation = 1;
                    s.survivors = 16;
                    s.activity_q8 = 255;
                    s.residual_sparseness_q8 = 255;
                    Nlsf q = x;
                    std::array<int32_t, MAX_NLSF_STAGES> idx{};
                    PredictorPair pred{};
                    quantize_nlsfs(q.data(), idx.data(), pred, s);
                    const NlsfCodebook& book = *s.codebook;
                    for (int32_t st = 0; st < book.stage_count; ++st) {
                        ASSERT_GE(idx[static_cast<size_t>(st)], 0);
                        ASSERT_LT(idx[static_cast<size_t>(st)], book.stages[st].vector_count);
                    }
                    Nlsf decoded{};
                    decode_nlsf_path(decoded.data(), book, idx.data(), order);
                    EXPECT_EQ(q, decoded) << "order " << order << " kind " << kind;
                    int32_t below = 0;
                    for (int32_t i = 0; i < order; ++i) {
                        EXPECT_GE(q[static_cast<size_t>(i)] - below, book.min_spacing_q15[i])
                            << "order " << order << " kind " << kind;
                        below = q[static_cast<size_t>(i)];
                    }
                    EXPECT_GE(32768 - below, book.min_spacing_q15[order]);
                    if (interp == 4) {
                        EXPECT_EQ(pred[0], pred[1]);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace brindle
