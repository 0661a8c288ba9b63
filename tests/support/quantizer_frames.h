// Test rig for the noise-shaping quantizers: a source of plausible frames
// (speech-like or random input with predictors fitted to it, residual-based
// gains, pitch lags, LTP taps, shaping filters) and a mirror that runs the
// decoder's synthesis on the pulses a quantizer chose and compares its output
// and short-term memory with the quantizer's reconstruction.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decoder_frame_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/decoder/synthesis.h"
#include "codec/encoder/delayed_decision_quantizer.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/shaping_quantizer.h"

namespace brindle::test {

// Which quantizer and with which complexity-preset settings.
struct QuantizerForm {
    const char* name;
    int32_t survivors;  // 1 with warp 0 selects the single-survivor quantizer
    int32_t shaping_order;
    bool warped;  // warping_q16 = 983 * rate_khz
};

inline bool uses_delayed_decision(const QuantizerForm& f) { return f.survivors > 1 || f.warped; }

// Levinson-Durbin on a Hann-windowed segment, with bandwidth expansion by
// `chirp`; coefficients of 1 / (1 - sum a z^-i).
inline std::vector<double> fit_predictor(const int16_t* x, int32_t n, int32_t order, double chirp) {
    std::vector<double> w(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * (i + 0.5) / n);
        w[static_cast<size_t>(i)] = h * x[i];
    }
    std::vector<double> r(static_cast<size_t>(order + 1), 0.0);
    for (int32_t k = 0; k <= order; ++k) {
        for (int32_t i = k; i < n; ++i)
            r[static_cast<size_t>(k)] += w[static_cast<size_t>(i)] * w[static_cast<size_t>(i - k)];
    }
    r[0] = r[0] * 1.0001 + 1.0;
    std::vector<double> a(static_cast<size_t>(order), 0.0);
    std::vector<double> prev(a);
    double err = r[0];
    for (int32_t m = 0; m < order; ++m) {
        double acc = r[static_cast<size_t>(m + 1)];
        for (int32_t i = 0; i < m; ++i) acc -= a[static_cast<size_t>(i)] * r[static_cast<size_t>(m - i)];
        const double k = acc / err;
        prev = a;
        a[static_cast<size_t>(m)] = k;
        for (int32_t i = 0; i < m; ++i)
            a[static_cast<size_t>(i)] = prev[static_cast<size_t>(i)] - k * prev[static_cast<size_t>(m - 1 - i)];
        err *= 1.0 - k * k;
    }
    double c = chirp;
    for (auto& v : a) {
        v *= c;
        c *= chirp;
    }
    return a;
}

inline int16_t to_fixed(double v, double scale) {
    return static_cast<int16_t>(std::clamp(std::lround(v * scale), -32768L, 32767L));
}

struct QuantizerFrame {
    EncoderFrameControl control{};
    std::vector<int16_t> input;
};

// Deterministic stream of frames at one internal rate. The input is one
// continuous signal: a pulse train (voiced frames, its period the frame's
// lag) or noise (unvoiced frames, some left white) through three fixed
// resonances, with a level that drifts by up to 6 dB per frame. Gains put
// the residual at 1 to 4 levels per unit gain, varying by up to 3 dB between
// subframes. A steady source is unvoiced and always resonated (no pitch-pulse
// peaks, no sudden change of spectrum), drifts by 1.5 dB at most and keeps the residual near 2 levels, so
// that the quantizer never runs into the +-64 clamp even at a quarter of the
// gain; its errors then reflect the step size and Lambda alone.
class QuantizerFrameSource {
public:
    QuantizerFrameSource(int32_t rate_khz, int32_t shaping_order, uint32_t seed, bool steady = false)
        : khz_(rate_khz),
          frame_(20 * rate_khz),
          sub_(5 * rate_khz),
          order_(rate_khz == 8 ? 10 : 16),
          shaping_order_(shaping_order),
          rng_(seed),
          steady_(steady) {
        constexpr double formants[3][2] = {{0.04, 0.97}, {0.11, 0.93}, {0.19, 0.90}};
        for (const auto& f : formants) {
            for (int32_t i = order_ar_ + 2; i >= 2; --i) {
                ar_[static_cast<size_t>(i)] +=
                    -2.0 * f[1] * std::cos(2.0 * 3.141592653589793 * f[0]) * ar_[static_cast<size_t>(i - 1)] +
                    f[1] * f[1] * ar_[static_cast<size_t>(i - 2)];
            }
            ar_[1] += -2.0 * f[1] * std::cos(2.0 * 3.141592653589793 * f[0]);
            order_ar_ += 2;
        }
        // Output level of the resonances for unit-power excitation.
        std::normal_distribution<double> noise(0.0, 1.0);
        double energy = 0.0;
        for (int32_t n = 0; n < 20000; ++n) {
            const double y = resonate(noise(rng_));
            if (n >= 1000) energy += y * y;
        }
        calibration_ = std::sqrt(energy / 19000.0);
    }

    // Scales every gain by gain_scale (for the rate-distortion checks),
    // fixes Lambda when lambda_q10 >= 0, and turns the shaping off on request.
    QuantizerFrame next(double gain_scale = 1.0, int32_t lambda_q10 = -1, bool shaping = true) {
        QuantizerFrame f;
        EncoderFrameControl& c = f.control;
        FrameIndices& idx = c.indices;
        if (uniform(0, 9) < 3) voiced_ = !voiced_;
        if (steady_) voiced_ = false;
        idx.signal_type = voiced_ ? SIGNAL_TYPE_VOICED : SIGNAL_TYPE_UNVOICED;
        idx.quant_offset_type = uniform(0, 1);
        idx.seed = frame_count_ & 3;
        idx.nlsf_interp_q2 = uniform(0, 1) == 0 ? 4 : uniform(0, 3);
        const bool voiced = voiced_;

        // Lags within 2F .. 18F (the re-whitening then starts at sample 3 or
        // later); sometimes the shortest lags, which limit the decision delay.
        if (uniform(0, 3) == 0) {
            period_ = uniform(0, 4) == 0 ? uniform(2 * khz_ + 3, 3 * khz_) : uniform(2 * khz_ + 3, 18 * khz_ - 3);
        } else {
            period_ = std::clamp(period_ + uniform(-3, 3), 2 * khz_ + 3, 18 * khz_ - 3);
        }
        for (auto& lag : c.pitch_lags) {
            lag = voiced ? period_ + uniform(-3, 3) : (uniform(0, 4) == 0 ? uniform(2 * khz_, 18 * khz_) : 0);
        }

        const double drift = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_) * (steady_ ? 0.25 : 1.0);
        level_ = std::clamp(level_ * std::exp2(drift), 30.0, 12000.0);
        const bool white = !voiced && uniform(0, 2) == 0 && !steady_;
        std::normal_distribution<double> noise(0.0, 1.0);
        f.input.resize(static_cast<size_t>(frame_));
        for (auto& v : f.input) {
            double e = 0.0;
            if (voiced) {
                e = 0.1 * noise(rng_);
                if (++phase_ >= period_) {
                    phase_ = 0;
                    e += std::sqrt(static_cast<double>(period_));
                }
            } else {
                e = noise(rng_);
            }
            const double y = resonate(e);
            const double out = white ? e * level_ : y / calibration_ * level_;
            v = static_cast<int16_t>(std::clamp(std::lround(out), -32768L, 32767L));
        }

        // Predictors fitted to each half (set 0) and the whole frame (set 1).
        const auto a1 = fit_predictor(f.input.data(), frame_, order_, 0.98);
        const auto a0 = fit_predictor(f.input.data(), frame_ / 2, order_, 0.98);
        for (int32_t i = 0; i < order_; ++i) {
            c.pred_coef_q12[1][static_cast<size_t>(i)] = to_fixed(a1[static_cast<size_t>(i)], 4096.0);
            // Without interpolation set 0 is not used: give it junk.
            c.pred_coef_q12[0][static_cast<size_t>(i)] = idx.nlsf_interp_q2 == 4
                                                             ? static_cast<int16_t>(uniform(-3000, 3000))
                                                             : to_fixed(a0[static_cast<size_t>(i)], 4096.0);
        }

        // Gains from the residual level of the frame, varying by up to 3 dB
        // between subframes, so that pulses are typically a few levels;
        // sometimes kept from the previous subframe (no rescaling).
        double energy = 0.0;
        for (int32_t n = 0; n < frame_; ++n) {
            double e = f.input[static_cast<size_t>(n)];
            for (int32_t i = 0; i < order_ && i < n; ++i)
                e -= a1[static_cast<size_t>(i)] * f.input[static_cast<size_t>(n - 1 - i)];
            energy += e * e;
        }
        const double rms = std::sqrt(energy / frame_) + 1.0;
        const double spread = std::uniform_real_distribution<double>(1.0, 4.0)(rng_);
        const double per_level = steady_ ? 2.0 : spread;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const double vary =
                std::exp2(std::uniform_real_distribution<double>(-0.5, 0.5)(rng_) * (steady_ ? 0.5 : 1.0));
            int64_t g = std::llround(rms * vary / per_level * 65536.0 * gain_scale);
            g = std::clamp<int64_t>(g, 65536, int64_t{1} << 30);
            if (uniform(0, 5) == 0 && !steady_) g = last_gain_;
            c.gains_q16[static_cast<size_t>(k)] = static_cast<int32_t>(g);
            last_gain_ = static_cast<int32_t>(g);
        }

        // LTP taps; unvoiced frames get junk taps, which must be ignored.
        for (auto& taps : c.ltp_coef_q14) {
            const int32_t centre = uniform(3000, 10000);
            taps = {static_cast<int16_t>(uniform(-1000, 1000)), static_cast<int16_t>(uniform(-500, 2000)),
                    static_cast<int16_t>(centre), static_cast<int16_t>(uniform(-500, 2000)),
                    static_cast<int16_t>(uniform(-1000, 1000))};
        }
        constexpr int32_t scales[3] = {15565, 12288, 8192};
        c.ltp_scale_q14 = scales[uniform(0, 2)];

        // Noise shaping: a bandwidth-expanded predictor of the frame, tilt,
        // low-frequency and harmonic terms.
        const auto s = fit_predictor(f.input.data(), frame_, shaping_order_, 0.94);
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            auto& row = c.synthesis_shaping_q13[static_cast<size_t>(k)];
            row.fill(0);
            for (int32_t i = 0; i < shaping_order_ && shaping; ++i)
                row[static_cast<size_t>(i)] = to_fixed(s[static_cast<size_t>(i)], 8192.0);
            const auto sk = static_cast<size_t>(k);
            c.tilt_q14[sk] = shaping ? -uniform(1000, 6000) : 0;
            const int32_t ar = shaping ? uniform(12000, 16000) : 0;
            const int32_t ma = shaping ? -uniform(10000, 16000) : 0;
            c.lowfreq_shaping_q14[sk] =
                static_cast<int32_t>((static_cast<uint32_t>(ar) << 16) | (static_cast<uint32_t>(ma) & 0xFFFFu));
            c.harmonic_shaping_q14[sk] = shaping ? uniform(0, voiced ? 8000 : 2000) : 0;
        }
        c.lambda_q10 = lambda_q10 >= 0 ? lambda_q10 : uniform(300, 2000);
        ++frame_count_;
        return f;
    }

    int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }

private:
    double resonate(double e) {
        double v = e;
        for (int32_t i = 1; i <= order_ar_; ++i) v -= ar_[static_cast<size_t>(i)] * past_[static_cast<size_t>(i - 1)];
        for (size_t i = past_.size() - 1; i > 0; --i) past_[i] = past_[i - 1];
        past_[0] = v;
        return v;
    }

    int32_t khz_, frame_, sub_, order_, shaping_order_;
    std::mt19937 rng_;
    bool steady_;
    std::array<double, 7> ar_{1.0, 0, 0, 0, 0, 0, 0};
    int32_t order_ar_ = 0;
    std::array<double, 6> past_{};
    double calibration_ = 1.0;
    bool voiced_ = true;
    int32_t period_ = 100;
    int32_t phase_ = 0;
    double level_ = 2000.0;
    int32_t frame_count_ = 0;
    int32_t last_gain_ = 65536 * 100;
};

// Encoder-side quantizer state and the decoder's synthesis state, both as
// after a reset of the internal rate.
class QuantizerMirror {
public:
    QuantizerMirror(int32_t rate_khz, const QuantizerForm& form)
        : enc_(std::make_unique<EncoderState>()), dec_(std::make_unique<DecoderState>()), form_(form) {
        enc_->config.internal_rate_khz = rate_khz;
        enc_->config.frame_length = 20 * rate_khz;
        enc_->config.subframe_length = 5 * rate_khz;
        enc_->config.prediction_order = rate_khz == 8 ? 10 : 16;
        enc_->config.shaping_order = form.shaping_order;
        enc_->config.decision_survivors = form.survivors;
        enc_->config.warping_q16 = form.warped ? 983 * rate_khz : 0;
        enc_->quantizer.lag_prev = 100;
        enc_->quantizer.last_inverse_gain_q16 = 65536;
        dec_->internal_rate_khz = rate_khz;
        dec_->frame_length = enc_->config.frame_length;
        dec_->subframe_length = enc_->config.subframe_length;
        dec_->lpc_order = enc_->config.prediction_order;
        dec_->last_inverse_gain_q16 = 65536;
        dec_->prev_lag = 100;
    }

    EncoderState& enc() { return *enc_; }
    ShapingQuantizerState& quantizer() { return enc_->quantizer; }
    DecoderState& dec() { return *dec_; }
    int32_t frame_length() const { return enc_->config.frame_length; }

    // Quantizes the frame with the mirror's form; returns the pulses.
    std::vector<int8_t> quantize(QuantizerFrame& f) {
        std::vector<int8_t> pulses(static_cast<size_t>(frame_length()), 99);
        EncoderFrameControl& c = f.control;
        if (uses_delayed_decision(form_)) {
            delayed_decision_quantize(enc_->config, c, enc_->quantizer, f.input.data(), pulses.data());
        } else {
            shaping_quantize(enc_->config, c, enc_->quantizer, f.input.data(), pulses.data());
        }
        return pulses;
    }

    // Runs the decoder's synthesis on the pulses with the frame's parameters
    // (and `seed`, normally the frame's coded seed) and returns its output.
    std::vector<int16_t> synthesize(const QuantizerFrame& f, const std::vector<int8_t>& pulses, int32_t seed) {
        const EncoderFrameControl& c = f.control;
        DecoderFrameControl d{};
        d.pitch_lags = c.pitch_lags;
        d.gains_q16 = c.gains_q16;
        d.seed = seed;
        const bool interp = c.indices.nlsf_interp_q2 != 4;
        d.pred_coef_q12[0] = interp ? c.pred_coef_q12[0] : c.pred_coef_q12[1];
        d.pred_coef_q12[1] = c.pred_coef_q12[1];
        for (size_t k = 0; k < 4; ++k) {
            for (size_t j = 0; j < 5; ++j) d.ltp_coef_q14[k * 5 + j] = c.ltp_coef_q14[k][j];
        }
        d.ltp_scale_q14 = c.ltp_scale_q14;
        d.quant_offset_type = c.indices.quant_offset_type;
        d.signal_type = c.indices.signal_type;
        d.nlsf_interp_q2 = c.indices.nlsf_interp_q2;
        std::vector<int32_t> p(pulses.begin(), pulses.end());
        std::vector<int16_t> out(static_cast<size_t>(frame_length()));
        synthesize_frame(*dec_, d, out.data(), p.data());
        // The frame decoder keeps the synthesized frame as the previous one.
        std::copy(out.begin(), out.end(), dec_->out_history.begin());
        dec_->prev_lag = c.pitch_lags[3];
        return out;
    }

    // Empty when the quantizer's reconstruction and short-term memory equal
    // the decoder's; otherwise where they first differ.
    std::string compare(const std::vector<int16_t>& decoded) const {
        const auto& q = enc_->quantizer;
        for (int32_t n = 0; n < frame_length(); ++n) {
            if (q.recon[static_cast<size_t>(n)] != decoded[static_cast<size_t>(n)]) {
                return "sample " + std::to_string(n) + ": quantizer " +
                       std::to_string(q.recon[static_cast<size_t>(n)]) + ", decoder " +
                       std::to_string(decoded[static_cast<size_t>(n)]);
            }
        }
        for (size_t i = 0; i < 16; ++i) {
            if (q.lpc_hist_q14[16 + i] != dec_->lpc_state_q14[i]) return "short-term memory entry " + std::to_string(i);
        }
        if (q.last_inverse_gain_q16 != dec_->last_inverse_gain_q16) return "inverse gain";
        return {};
    }

private:
    std::unique_ptr<EncoderState> enc_;
    std::unique_ptr<DecoderState> dec_;
    QuantizerForm form_;
};

// Sixteen frames of full-scale input (a square wave, then full-range noise)
// with Lambda 0, 4000 or 32767. Gains are drawn from `gains` or, when
// `gains` is empty, follow a path the gain coding can produce: between 2.0
// and about 2^14.5, falling by at most 4 quantizer steps (0.85 octave) per
// subframe. Returns a description of the first fault: a pulse outside
// -64..64 or, with check_mirror, a reconstruction the decoder does not
// reproduce.
inline std::string run_full_scale(int32_t khz, const QuantizerForm& form, const std::vector<int32_t>& gains,
                                  bool check_mirror) {
    QuantizerFrameSource source(khz, form.shaping_order, 9);
    QuantizerMirror mirror(khz, form);
    double log2_gain = 30.0;
    constexpr double steps[5] = {-0.846, -0.4, 0.0, 0.8, 3.0};
    for (int32_t f = 0; f < 16; ++f) {
        QuantizerFrame frame = source.next();
        for (int32_t n = 0; n < mirror.frame_length(); ++n) {
            const int32_t v = f % 2 == 0 ? ((n / 7) % 2 == 0 ? 32767 : -32768) : source.uniform(-32768, 32767);
            frame.input[static_cast<size_t>(n)] = static_cast<int16_t>(v);
        }
        for (auto& g : frame.control.gains_q16) {
            if (gains.empty()) {
                log2_gain = std::clamp(log2_gain + steps[source.uniform(0, 4)], 17.0, 30.5);
                g = static_cast<int32_t>(std::lround(std::exp2(log2_gain)));
            } else {
                g = gains[static_cast<size_t>(source.uniform(0, static_cast<int32_t>(gains.size()) - 1))];
            }
        }
        frame.control.lambda_q10 = f % 3 == 0 ? 0 : (f % 3 == 1 ? 4000 : 32767);
        const auto pulses = mirror.quantize(frame);
        for (const int8_t p : pulses) {
            if (p < -64 || p > 64) return "frame " + std::to_string(f) + ": pulse " + std::to_string(p);
        }
        const auto decoded = mirror.synthesize(frame, pulses, frame.control.indices.seed);
        const std::string diff = mirror.compare(decoded);
        if (check_mirror && !diff.empty()) return "frame " + std::to_string(f) + ": " + diff;
    }
    return {};
}

// Reconstruction error energy and total pulse magnitude of 12 frames of the
// 16 kHz frame source, quantized with `form` at the given gain scale and
// Lambda, without noise shaping (the error is then the plain quantization
// error).
struct Distortion {
    double error_energy = 0.0;
    int64_t pulse_magnitude = 0;
};

inline Distortion measure_distortion(const QuantizerForm& form, double gain_scale, int32_t lambda_q10) {
    QuantizerFrameSource source(16, form.shaping_order, 5, true);
    QuantizerMirror mirror(16, form);
    Distortion d;
    for (int32_t f = 0; f < 12; ++f) {
        QuantizerFrame frame = source.next(gain_scale, lambda_q10, false);
        const auto pulses = mirror.quantize(frame);
        for (int32_t n = 0; n < mirror.frame_length(); ++n) {
            const double e = mirror.quantizer().recon[static_cast<size_t>(n)] - frame.input[static_cast<size_t>(n)];
            d.error_energy += e * e;
            d.pulse_magnitude += std::abs(pulses[static_cast<size_t>(n)]);
        }
    }
    return d;
}

}  // namespace brindle::test
