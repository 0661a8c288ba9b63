/*
 * Measures how far apart two NLSF vectors are by converting each to its predictor, sampling the
 * log power response of A(z) on a uniform grid, and taking the root mean square of the
 * point-by-point difference.
 */
#include "tools/train/spectral_distortion.h"

#include <array>
#include <cmath>

#include "codec/dsp/nlsf_to_lpc.h"

namespace brindle::train {

namespace {

constexpr int32_t POINTS = 256;

// 10 log10 |A(e^jw)|^2 at the POINTS frequencies (w + 1/2) pi / POINTS,
// A(z) = 1 - sum a_k z^-k.
std::array<double, POINTS> inverse_envelope_db(const int32_t* nlsf_q15, int32_t order) {
    std::array<int16_t, 16> a_q12{};
    nlsf_to_lpc_stable(nlsf_q15, a_q12.data(), order);
    std::array<double, POINTS> db{};
    const double pi = 3.14159265358979323846;
    for (int32_t p = 0; p < POINTS; ++p) {
        // The half step keeps the grid off 0 and pi and puts each point in the middle of one of
        // POINTS equal bands.
        const double w = (p + 0.5) * pi / POINTS;
        double re = 1.0, im = 0.0;
        for (int32_t k = 0; k < order; ++k) {
            const double a = a_q12[static_cast<size_t>(k)] / 4096.0;
            re -= a * std::cos(w * (k + 1));
            im += a * std::sin(w * (k + 1));
        }
        db[static_cast<size_t>(p)] = 10.0 * std::log10(re * re + im * im);
    }
    return db;
}

}  // namespace

double spectral_distortion_db(const int32_t* nlsf_a_q15, const int32_t* nlsf_b_q15, int32_t order) {
    const std::array<double, POINTS> a = inverse_envelope_db(nlsf_a_q15, order);
    const std::array<double, POINTS> b = inverse_envelope_db(nlsf_b_q15, order);
    double sum = 0.0;
    // The envelope 1/A is the negative of these values in dB; squaring drops the sign.
    for (size_t p = 0; p < POINTS; ++p) sum += (a[p] - b[p]) * (a[p] - b[p]);
    return std::sqrt(sum / POINTS);
}

}  // namespace brindle::train
