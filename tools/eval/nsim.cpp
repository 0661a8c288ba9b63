/*
 * Scores how closely one PCM signal follows another by aligning them, turning both into band
 * spectrograms in dB and averaging a structural similarity over patches of frames.
 * similarity_score drives the chain: best_lag finds the offset by FFT correlation,
 * band_spectrogram runs on each aligned signal, and patch_similarity rates the patches whose
 * reference is loud enough. The level limits come from the reference alone, so the two signals are
 * not interchangeable. RealFft serves both the correlation and the spectrograms; its instances
 * live within one call, and calls share just the planner lock.
 */
#include "tools/eval/nsim.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace brindle::eval {

namespace {

constexpr double ALIGN_SECONDS = 0.2;
constexpr double FLOOR_DB = 60.0;
// Must not exceed FLOOR_DB: activity is tested on floored levels, so a limit beyond the floor
// would let every frame pass.
constexpr double ACTIVE_DB = 35.0;
constexpr int32_t PATCH_FRAMES = 30;
constexpr int32_t PATCH_HOP = 15;
constexpr double POWER_OFFSET = 1e-3;
constexpr double LOW_EDGE_HZ = 50.0;
constexpr double HIGH_EDGE_SHARE = 0.95;  // of Nyquist
constexpr double SSIM_L = 100.0;
// C1 comes to 1 and C2 to 4.5. They keep both quotients in patch_similarity defined where means or
// variances are zero.
constexpr double SSIM_C1 = (0.01 * SSIM_L) * (0.01 * SSIM_L);
constexpr double SSIM_C2 = (0.03 * SSIM_L) * (0.03 * SSIM_L) / 2.0;
constexpr double GAUSS_SIGMA = 0.5;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex g_planner;

// A real-to-complex transform of one size, with its buffers.
class RealFft {
public:
    // Both plans are bound to these two buffers, so callers fill time() or spectrum() in place and
    // then execute. A real input of size samples has size / 2 + 1 distinct bins, 257 for 512.
    explicit RealFft(int32_t size) : size_(size) {
        in_ = fftw_alloc_real(static_cast<size_t>(size));
        out_ = fftw_alloc_complex(static_cast<size_t>(size / 2 + 1));
        const std::lock_guard<std::mutex> lock(g_planner);
        forward_ = fftw_plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_1d(size, out_, in_, FFTW_ESTIMATE);
    }
    ~RealFft() {
        {
            const std::lock_guard<std::mutex> lock(g_planner);
            fftw_destroy_plan(forward_);
            fftw_destroy_plan(inverse_);
        }
        fftw_free(in_);
        fftw_free(out_);
    }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    double* time() { return in_; }
    fftw_complex* spectrum() { return out_; }
    int32_t size() const { return size_; }
    void forward() { fftw_execute(forward_); }
    // Execution may overwrite spectrum(), so its bins must not be read afterwards.
    void inverse() { fftw_execute(inverse_); }  // unnormalized

private:
    int32_t size_;
    double* in_ = nullptr;
    fftw_complex* out_ = nullptr;
    fftw_plan forward_ = nullptr;
    fftw_plan inverse_ = nullptr;
};

// Lag in -max_lag..max_lag of the largest sum_i ref[i] deg[i + lag] over the
// first n samples of both (the first lag on ties). Computed block by block
// of the reference, so that long files need no transform of their length.
int32_t best_lag(const std::vector<double>& ref, const std::vector<double>& deg, int64_t n, int32_t max_lag) {
    const int32_t span = 2 * max_lag + 1;
    int32_t size = 1024;
    while (size < 4 * span) size *= 2;
    // The farthest index a lag reaches is block - 1 + 2 max_lag = size - 1, so the circular
    // correlation does not wrap at the lags read below. At 16000 Hz a max_lag of 3200 gives span
    // 6401, size 32768 and block 26368.
    const int64_t block = size - 2 * max_lag;
    RealFft seg(size);
    RealFft blk(size);
    std::vector<double> corr(static_cast<size_t>(span), 0.0);
    std::vector<fftw_complex> seg_bins(static_cast<size_t>(size / 2 + 1));
    for (int64_t b = 0; b < n; b += block) {
        const int64_t len = std::min(block, n - b);
        for (int32_t j = 0; j < size; ++j) {
            // The segment starts max_lag samples before the block, which makes index 0 of the
            // correlation stand for lag -max_lag. Positions outside the first n samples read as
            // zero.
            const int64_t at = b - max_lag + j;
            seg.time()[j] = (at >= 0 && at < n) ? deg[static_cast<size_t>(at)] : 0.0;
            blk.time()[j] = j < len ? ref[static_cast<size_t>(b + j)] : 0.0;
        }
        seg.forward();
        blk.forward();
        for (int32_t k = 0; k <= size / 2; ++k) {
            const double sr = seg.spectrum()[k][0];
            const double si = seg.spectrum()[k][1];
            const double br = blk.spectrum()[k][0];
            const double bi = blk.spectrum()[k][1];
            // seg x conj(blk): circular correlation sum_t blk[t] seg[t + L].
            seg.spectrum()[k][0] = sr * br + si * bi;
            seg.spectrum()[k][1] = si * br - sr * bi;
        }
        seg.inverse();
        // Dividing by size undoes the scaling of the inverse transform. The blocks split the sum
        // over i, so their correlations add up to that of all n samples.
        for (int32_t l = 0; l < span; ++l) corr[static_cast<size_t>(l)] += seg.time()[l] / size;
    }
    int32_t best = 0;
    for (int32_t l = 1; l < span; ++l) {
        // The strict comparison keeps the most negative of tied lags; an all-zero signal ties
        // everywhere and yields -max_lag.
        if (corr[static_cast<size_t>(l)] > corr[static_cast<size_t>(best)]) best = l;
    }
    return best - max_lag;
}

// np.linspace(a, b, count) (count >= 2).
std::vector<double> linspace(double a, double b, int32_t count) {
    std::vector<double> v(static_cast<size_t>(count));
    const double step = (b - a) / (count - 1);
    for (int32_t i = 0; i < count; ++i) v[static_cast<size_t>(i)] = i * step + a;
    v.back() = b;
    return v;
}

double erb_rate(double f) { return 21.4 * std::log10(1.0 + 0.00437 * f); }
double erb_inverse(double e) { return (std::pow(10.0, e / 21.4) - 1.0) / 0.00437; }

// Triangular band weights, bands x (size / 2 + 1) bins.
std::vector<std::vector<double>> erb_bands(int32_t rate_hz, int32_t size, int32_t bands) {
    const double high = rate_hz / 2.0 * HIGH_EDGE_SHARE;
    // Band i rises from edge i to edge i + 1 and falls to edge i + 2, where band i + 1 peaks,
    // hence two edges more than bands. The top edge is 7600 Hz at a rate of 16000 and 3800 Hz at
    // 8000.
    std::vector<double> edges = linspace(erb_rate(LOW_EDGE_HZ), erb_rate(high), bands + 2);
    for (double& e : edges) e = erb_inverse(e);
    const std::vector<double> f = linspace(0.0, rate_hz / 2.0, size / 2 + 1);
    std::vector<std::vector<double>> w(static_cast<size_t>(bands), std::vector<double>(f.size(), 0.0));
    for (int32_t i = 0; i < bands; ++i) {
        const double a = edges[static_cast<size_t>(i)];
        const double c = edges[static_cast<size_t>(i) + 1];
        const double b = edges[static_cast<size_t>(i) + 2];
        for (size_t k = 0; k < f.size(); ++k) {
            // The smaller slope forms the triangle and goes negative outside it, where the clamp
            // takes over. With a = 100, c = 200 and b = 400, a bin at 300 Hz gets min(2, 0.5) =
            // 0.5.
            w[static_cast<size_t>(i)][k] = std::max(std::min((f[k] - a) / (c - a), (b - f[k]) / (b - c)), 0.0);
        }
    }
    return w;
}

// Band spectrogram in dB: [band][frame].
std::vector<std::vector<double>> band_spectrogram(const double* x, int64_t n, int32_t rate_hz, int32_t bands) {
    const int32_t size = rate_hz == 16000 ? 512 : 256;
    const int32_t hop = size / 2;
    // An incomplete last frame is dropped: 16000 samples at 16000 Hz give (16000 - 512) / 256 + 1
    // = 61 frames. Input shorter than one window gives empty rows.
    const int64_t frames = n >= size ? (n - size) / hop + 1 : 0;
    std::vector<double> window(static_cast<size_t>(size));
    double window_sum = 0.0;
    for (int32_t i = 0; i < size; ++i) {
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size);
        window_sum += window[static_cast<size_t>(i)];
    }
    const std::vector<std::vector<double>> w = erb_bands(rate_hz, size, bands);
    RealFft fft(size);
    std::vector<double> power(static_cast<size_t>(size / 2 + 1));
    std::vector<std::vector<double>> out(static_cast<size_t>(bands), std::vector<double>(static_cast<size_t>(frames)));
    for (int64_t t = 0; t < frames; ++t) {
        for (int32_t i = 0; i < size; ++i) fft.time()[i] = x[t * hop + i] * window[static_cast<size_t>(i)];
        fft.forward();
        for (int32_t k = 0; k <= size / 2; ++k) {
            const double re = fft.spectrum()[k][0] / window_sum;
            const double im = fft.spectrum()[k][1] / window_sum;
            power[static_cast<size_t>(k)] = re * re + im * im;
        }
        for (int32_t b = 0; b < bands; ++b) {
            double s = 0.0;
            for (size_t k = 0; k < power.size(); ++k) s += w[static_cast<size_t>(b)][k] * power[k];
            // The offset bounds the level from below: a silent band gives 10 log10(0.001) = -30 dB
            // instead of minus infinity.
            out[static_cast<size_t>(b)][static_cast<size_t>(t)] = 10.0 * std::log10(s + POWER_OFFSET);
        }
    }
    return out;
}

// A bands x PATCH_FRAMES patch, row-major.
using Patch = std::vector<double>;

// Gaussian smoothing along both axes (bands, then frames), edges repeated.
Patch smooth(const Patch& a, int32_t rows, int32_t cols) {
    // side = exp(-2) = 0.135, so k0 = 0.787 and k1 = 0.107. k0 + 2 k1 = 1 leaves a flat patch
    // unchanged, which the variances in patch_similarity rely on.
    const double side = std::exp(-0.5 / (GAUSS_SIGMA * GAUSS_SIGMA));  // radius int(2 sigma + 0.5) = 1
    const double k0 = 1.0 / (1.0 + 2.0 * side);
    const double k1 = side * k0;
    Patch tmp(a.size());
    Patch out(a.size());
    const auto at = [cols](int32_t r, int32_t c) { return static_cast<size_t>(r * cols + c); };
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t up = std::max(r - 1, 0);
        const int32_t down = std::min(r + 1, rows - 1);
        for (int32_t c = 0; c < cols; ++c) tmp[at(r, c)] = k1 * a[at(up, c)] + k0 * a[at(r, c)] + k1 * a[at(down, c)];
    }
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t left = std::max(c - 1, 0);
            const int32_t right = std::min(c + 1, cols - 1);
            out[at(r, c)] = k1 * tmp[at(r, left)] + k0 * tmp[at(r, c)] + k1 * tmp[at(r, right)];
        }
    }
    return out;
}

// Smoothing the squares and the product as well as the patches gives local moments: a variance is
// the mean square less the squared mean, the covariance the mean product less the product of
// means. Both patches must hold rows x cols values.
double patch_similarity(const Patch& r, const Patch& d, int32_t rows, int32_t cols) {
    Patch rr(r.size());
    Patch dd(r.size());
    Patch rd(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        rr[i] = r[i] * r[i];
        dd[i] = d[i] * d[i];
        rd[i] = r[i] * d[i];
    }
    const Patch mr = smooth(r, rows, cols);
    const Patch md = smooth(d, rows, cols);
    const Patch srr = smooth(rr, rows, cols);
    const Patch sdd = smooth(dd, rows, cols);
    const Patch srd = smooth(rd, rows, cols);
    double sum = 0.0;
    for (size_t i = 0; i < r.size(); ++i) {
        // Rounding can push the variance of a flat region below zero, and the root of a negative
        // product would make the whole score NaN. The covariance keeps its sign, so levels moving
        // in opposite directions lower the structure term.
        const double vr = std::max(srr[i] - mr[i] * mr[i], 0.0);
        const double vd = std::max(sdd[i] - md[i] * md[i], 0.0);
        const double cv = srd[i] - mr[i] * md[i];
        // For flat patches at 50 and 40 dB, intensity is 4001 / 4101 = 0.976 and structure 4.5 /
        // 4.5 = 1.
        const double intensity = (2.0 * mr[i] * md[i] + SSIM_C1) / (mr[i] * mr[i] + md[i] * md[i] + SSIM_C1);
        const double structure = (cv + SSIM_C2) / (std::sqrt(vr * vd) + SSIM_C2);
        sum += intensity * structure;
    }
    return sum / static_cast<double>(r.size());
}

}  // namespace

bool similarity_rate_supported(int32_t rate_hz) { return rate_hz == 8000 || rate_hz == 16000; }

SimilarityScore similarity_score(const std::vector<int16_t>& ref_pcm, const std::vector<int16_t>& deg_pcm,
                                 int32_t rate_hz) {
    SimilarityScore result;
    // NaN stands until a patch is kept, so the early returns below report no score rather than a
    // score of 0.
    result.score = std::numeric_limits<double>::quiet_NaN();
    if (!similarity_rate_supported(rate_hz)) return result;
    const std::vector<double> ref(ref_pcm.begin(), ref_pcm.end());
    const std::vector<double> deg(deg_pcm.begin(), deg_pcm.end());
    const int64_t n = static_cast<int64_t>(std::min(ref.size(), deg.size()));
    if (n == 0) return result;
    // The limit n - 1 leaves at least one overlapping sample after alignment, even for very short
    // input.
    const auto max_lag = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(ALIGN_SECONDS * rate_hz), n - 1));
    const int32_t lag = best_lag(ref, deg, n, max_lag);
    result.lag = lag;
    // Lag 160 starts deg at sample 160 and ref at 0; lag -160 does the reverse.
    const double* r = ref.data() + (lag < 0 ? -lag : 0);
    const double* d = deg.data() + (lag > 0 ? lag : 0);
    // Counts from the full lengths, not n: 16000 reference and 16160 decoded samples at lag 160
    // leave 16000. Sharing m gives both spectrograms the same number of frames.
    const int64_t m = std::min(static_cast<int64_t>(ref.size()) - (lag < 0 ? -lag : 0),
                               static_cast<int64_t>(deg.size()) - (lag > 0 ? lag : 0));

    const int32_t bands = rate_hz == 16000 ? 32 : 24;
    std::vector<std::vector<double>> rs = band_spectrogram(r, m, rate_hz, bands);
    std::vector<std::vector<double>> ds = band_spectrogram(d, m, rate_hz, bands);
    const auto frames = static_cast<int32_t>(rs[0].size());
    if (frames == 0) return result;
    double peak = -std::numeric_limits<double>::infinity();
    for (const auto& row : rs) peak = std::max(peak, *std::max_element(row.begin(), row.end()));
    const double floor = peak - FLOOR_DB;
    std::vector<char> active(static_cast<size_t>(frames));
    for (int32_t t = 0; t < frames; ++t) {
        double frame_peak = -std::numeric_limits<double>::infinity();
        for (int32_t b = 0; b < bands; ++b) {
            double& rv = rs[static_cast<size_t>(b)][static_cast<size_t>(t)];
            double& dv = ds[static_cast<size_t>(b)][static_cast<size_t>(t)];
            // Levels below the floor become equal in both signals, so differences in near-silence
            // cost nothing. With a peak of 60 dB the floor is 0 dB, and an active frame needs a
            // reference level above 25 dB.
            rv = std::max(rv, floor);
            dv = std::max(dv, floor);
            frame_peak = std::max(frame_peak, rv);
        }
        active[static_cast<size_t>(t)] = frame_peak > peak - ACTIVE_DB ? 1 : 0;
    }
    double sum = 0.0;
    Patch pr(static_cast<size_t>(bands * PATCH_FRAMES));
    Patch pd(pr.size());
    // 61 frames give patches at 0, 15 and 30. Below 30 frames none fits and the score stays NaN.
    for (int32_t s = 0; s + PATCH_FRAMES <= frames; s += PATCH_HOP) {
        int32_t count = 0;
        for (int32_t t = s; t < s + PATCH_FRAMES; ++t) count += active[static_cast<size_t>(t)];
        // 15 active frames suffice, 14 do not. Activity follows the reference, so speech missing
        // from the decoded signal still lowers the score.
        if (2 * count < PATCH_FRAMES) continue;
        for (int32_t b = 0; b < bands; ++b) {
            for (int32_t t = 0; t < PATCH_FRAMES; ++t) {
                pr[static_cast<size_t>(b * PATCH_FRAMES + t)] = rs[static_cast<size_t>(b)][static_cast<size_t>(s + t)];
                pd[static_cast<size_t>(b * PATCH_FRAMES + t)] = ds[static_cast<size_t>(b)][static_cast<size_t>(s + t)];
            }
        }
        sum += patch_similarity(pr, pd, bands, PATCH_FRAMES);
        result.patches += 1;
    }
    if (result.patches > 0) result.score = sum / static_cast<double>(result.patches);
    return result;
}

}  // namespace brindle::eval
