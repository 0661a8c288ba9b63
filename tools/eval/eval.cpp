// eval: encodes every raw speech file of a directory with encode_packet,
// decodes the packets with decode_packet at the same rate, aligns the output
// with the input and prints, per file and for the whole directory, what a
// change to the codec did to rate and quality:
//
//   eval [--dir DIR] --rate HZ --bitrate BPS --complexity C [--packet-ms MS]
//        [--cap HZ] [--internal HZ] [--setting BPS:C[:CAP[:INTERNAL]]]...
//        [--loss PCT] [--fec 0|1] [--dtx 0|1] [--max-seconds S]
//        [--split all|held-out|training] [--peers] [--summary-only]
//        [--table FILE] [--write-decoded DIR] [--frame-log FILE]
//   eval --score --rate HZ REF DEG      (perceptual score of two raw files)
//
// DIR holds raw 16-bit little-endian mono files (*.s16) at HZ; the default is
// ${BRINDLE_CORPUS:-$HOME/.cache/brindle/corpus}/HZ, the corpus that
// scripts/fetch-corpus builds, together with extra/HZ, the training corpus of
// scripts/fetch-corpus --training where it exists. --cap is the highest internal rate (default:
// the highest of 8, 12, 16 and 24 kHz that does not exceed HZ); --internal
// fixes the internal rate (which the packet API cannot request: eval primes
// the encoder with a call of no samples at a bit rate that picks that rate
// first and holds the rate deficit that would switch it down at zero).
// --split takes the held-out or the training part of the trainer's split
// (tools/common/corpus_split.h). Every --setting adds a Brindle run over the
// same files (--bitrate and --complexity give the first). --peers also codes
// the files with the peer codecs of the rate (tools/eval/peers.h: AMR-WB
// 12.65 and Speex-WB at 16000 Hz, AMR-NB 7.95, Speex-NB and GSM-FR at
// 8000 Hz). With --peers or several settings, a comparison table follows:
// bit rate (packet or frame bytes, the peers' frame headers included),
// score, segmental SNR, and LSD up to each codec's band (Brindle: half the
// lowest internal rate used; AMR-WB 7 kHz; Speex-WB 8 kHz; the 8 kHz peers
// 4 kHz). --table writes its rows as tab-separated values.
//
// Columns:
//   kbps      packet bytes of the file's frames x 8 / their duration
//   active    the same over the voice-active frames only (20 ms packets;
//             "-" otherwise)
//   voiced, unvoiced, inactive
//             share of frames: inactive when the frame's voice-activity flag
//             is 0, otherwise the frame's signal type
//   rates     internal rates (kHz) and their share of frames
//   delay     codec delay in samples at HZ by which the output is aligned:
//             the delay expected from the encoder's 5 ms look-ahead and the
//             two rate converters (measured on a noise probe) at the file's
//             main internal rate, refined to the lag within 1 ms of it that
//             gives the highest segmental SNR (the "all" row shows the
//             expected delay). The cross-correlation peak of coded speech
//             can sit a sample off the lag that matches the waveform best,
//             and a sample costs up to a dB of segmental SNR at 16 kHz.
//   xcorr     check of the expectation: the lag of the largest
//             cross-correlation over 0..40 ms (the summary counts the files
//             where it lies within 1 ms of the expected delay); both use the
//             16 loudest 0.5 s windows of the file
//   segsnr    segmental SNR in dB over 20 ms frames, each clamped to
//             [-10, 35] dB; frames quieter than -60 dBFS are skipped
//   lsd       log-spectral distance in dB: Hann-windowed 32 ms frames with
//             a 16 ms hop, FFT of the next power of two, bins from the first
//             above DC up to the band edge of the lowest internal rate used
//             (both spectra floored 60 dB below the input's peak bin); frames
//             quieter than -60 dBFS are skipped
//   score     perceptual similarity of the decoded file to the input, 0..1
//             (tools/eval/nsim.h; 8000 and 16000 Hz only, "-" elsewhere),
//             computed from the unaligned input and output, which it aligns
//             itself; +0.010 is worth about +0.2 on a 1-4.5 listening-quality
//             scale. The summary gives the mean over files, each file
//             counting once (a single file is noisy). It tracks a
//             listening-quality model best between versions of Brindle;
//             across codec families it is biased (it rates waveform coders
//             such as GSM-FR too high and AMR-NB too low), so read a peer
//             comparison with the bit rate and the other columns beside it.
//   err       encode calls that returned a negative status
// --write-decoded writes each file's decoded output (unaligned, with the
// flush tail) to DIR/<name>.s16. --frame-log writes one tab-separated line
// per coded frame of every setting: target bit rate, complexity, fixed
// internal rate (0: chosen), file, frame number, internal rate (kHz), the
// bits of the packet it completed (0 when it completed none), its
// voice-activity flag and signal type, and the channel-buffer model (ms)
// after it.
// The summary weights every frame of every file equally (the score: every
// file). The output depends
// only on the codec and the files, so two runs can be compared with diff.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/dsp/resampler.h"
#include "codec/encoder/encoder_api.h"
#include "tools/common/corpus_split.h"
#include "tools/eval/nsim.h"
#include "tools/eval/peers.h"

namespace {

namespace fs = std::filesystem;
using namespace brindle;

constexpr double SILENT_MEAN_SQUARE = 32768.0 * 32768.0 * 1e-6;  // -60 dBFS
constexpr double SEGSNR_MIN_DB = -10.0;
constexpr double SEGSNR_MAX_DB = 35.0;
constexpr double LSD_FLOOR = 1e-6;  // 60 dB below the input's peak bin
constexpr int32_t MAX_DELAY_MS = 40;
constexpr int32_t DELAY_WINDOWS = 16;  // windows of 0.5 s spread over the file

struct Options {
    fs::path dir;
    int32_t rate_hz = 0;
    int32_t bit_rate = 0;  // the Brindle setting being run
    int32_t complexity = -1;
    int32_t cap_hz = 0;
    int32_t packet_ms = 20;
    int32_t loss = 0;
    int32_t fec = 0;
    int32_t dtx = 0;
    double max_seconds = 0.0;
    int32_t internal_hz = 0;  // fixed internal rate (0: the encoder's choice)
    fs::path write_dir;
    std::string split = "all";  // all, held-out or training
    bool peers = false;
    bool summary_only = false;
    fs::path table_file;
    std::FILE* frame_log = nullptr;  // --frame-log: one line per coded frame
};

// One Brindle row of the comparison: bit rate, complexity, cap, fixed rate.
struct Setting {
    int32_t bit_rate = 0;
    int32_t complexity = -1;
    int32_t cap_hz = 0;
    int32_t internal_hz = 0;
};

struct FileResult {
    std::string name;
    int64_t samples = 0;
    int64_t frames = 0;  // frames that code the file's samples
    int64_t bytes = 0;
    int64_t active_frames = 0;  // frames with voice activity (one-frame packets only)
    int64_t active_bytes = 0;
    int32_t xcorr_delay = 0;  // lag of the largest cross-correlation over 0..40 ms
    int64_t voiced = 0;
    int64_t unvoiced = 0;
    int64_t inactive = 0;
    std::map<int32_t, int64_t> rate_frames;
    int32_t delay = 0;
    double segsnr_sum = 0.0;
    int64_t segsnr_frames = 0;
    double lsd_sum = 0.0;
    int64_t lsd_frames = 0;
    double score = 0.0;  // perceptual score (the summary: sum over files)
    int64_t scored = 0;  // files with a score
    int64_t errors = 0;
};

void usage() {
    std::fputs(
        "usage: eval [--dir DIR] --rate HZ --bitrate BPS --complexity C [--packet-ms MS]\n"
        "            [--cap HZ] [--internal HZ] [--setting BPS:C[:CAP[:INTERNAL]]]...\n"
        "            [--loss PCT] [--fec 0|1] [--dtx 0|1] [--max-seconds S]\n"
        "            [--split all|held-out|training] [--peers] [--summary-only]\n"
        "            [--table FILE] [--write-decoded DIR] [--frame-log FILE]\n"
        "       eval --score --rate HZ REF.s16 DEG.s16\n",
        stderr);
}

bool parse_int(const char* text, int32_t& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    value = static_cast<int32_t>(v);
    return true;
}

fs::path corpus_root() {
    fs::path root;
    if (const char* dir = std::getenv("BRINDLE_CORPUS"); dir != nullptr && *dir != '\0') {
        root = dir;
    } else {
        const char* home = std::getenv("HOME");
        root = fs::path(home != nullptr ? home : ".") / ".cache" / "brindle" / "corpus";
    }
    return root;
}

int32_t default_cap(int32_t rate_hz) {
    int32_t cap = 8000;
    for (int32_t r : {12000, 16000, 24000}) {
        if (r <= rate_hz) cap = r;
    }
    return cap;
}

std::vector<int16_t> load_s16(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return samples;
}

// Encodes and decodes one file. Frame statistics cover the frames that hold
// the file's samples; a few frames of zeros behind them flush the codec's
// delay out of the decoder.
void run_codec(const Options& opt, const std::vector<int16_t>& input, FileResult& res, std::vector<int16_t>& output) {
    auto enc = std::make_unique<EncoderState>();
    EncoderControl ctl;
    encoder_init(*enc, ctl);
    ctl.caller_rate_hz = opt.rate_hz;
    ctl.internal_rate_cap_hz = opt.internal_hz > 0 ? opt.internal_hz : opt.cap_hz;
    ctl.packet_samples = static_cast<int32_t>(static_cast<int64_t>(opt.rate_hz) * opt.packet_ms / 1000);
    ctl.target_bit_rate = opt.bit_rate;
    ctl.expected_loss_percent = opt.loss;
    ctl.complexity = opt.complexity;
    ctl.redundancy_switch = opt.fec;
    ctl.dtx_switch = opt.dtx;

    auto dec = std::make_unique<DecoderState>();
    decoder_init(*dec);
    DecoderControl dctl;
    dctl.caller_rate_hz = opt.rate_hz;

    const int64_t chunk = opt.rate_hz / 50;
    const int64_t n = static_cast<int64_t>(input.size());
    const int64_t input_chunks = (n + chunk - 1) / chunk;
    const int64_t frames_per_packet = opt.packet_ms / 20;
    const int64_t flush_chunks = (MAX_DELAY_MS / 20 + 2);
    int64_t total_chunks = input_chunks + flush_chunks;
    total_chunks = (total_chunks + frames_per_packet - 1) / frames_per_packet * frames_per_packet;

    std::vector<int16_t> pcm(static_cast<std::size_t>(chunk));
    std::vector<uint8_t> packet(1024);
    std::vector<int16_t> decoded(DECODER_OUTPUT_CAPACITY);
    output.clear();
    output.reserve(static_cast<std::size_t>(total_chunks * chunk));

    auto take_decoded = [&](int16_t count) { output.insert(output.end(), decoded.begin(), decoded.begin() + count); };

    if (opt.internal_hz > 0) {
        // A fixed internal rate, which the packet API cannot request: a call
        // with no samples configures the encoder at a bit rate whose first
        // choice is that rate (the cap keeps it from going higher), and the
        // rate deficit that would later switch it down is held at zero.
        ctl.target_bit_rate = std::max(opt.bit_rate, opt.internal_hz >= 24000   ? 25000
                                                     : opt.internal_hz >= 16000 ? 14000
                                                     : opt.internal_hz >= 12000 ? 10000
                                                                                : 5000);
        int16_t none = 0;
        encode_packet(*enc, ctl, pcm.data(), 0, packet.data(), none);
        enc->settings.settings_applied = 0;
        ctl.target_bit_rate = opt.bit_rate;
    }

    for (int64_t c = 0; c < total_chunks; ++c) {
        for (int64_t i = 0; i < chunk; ++i) {
            const int64_t at = c * chunk + i;
            pcm[static_cast<std::size_t>(i)] = at < n ? input[static_cast<std::size_t>(at)] : int16_t{0};
        }
        const int32_t counter = enc->history.frame_counter;
        if (opt.internal_hz > 0) enc->rate_control.rate_deficit = 0;
        int16_t n_bytes = static_cast<int16_t>(packet.size());
        const int32_t status =
            encode_packet(*enc, ctl, pcm.data(), static_cast<int16_t>(chunk), packet.data(), n_bytes);
        const bool counted = c < input_chunks;
        if (status < 0 && counted) res.errors += 1;
        const bool coded = enc->history.frame_counter != counter;
        if (coded && counted) {
            res.frames += 1;
            if (enc->dtx.voice_active == 0) {
                res.inactive += 1;
            } else if (enc->history.prev_signal_type == 0) {
                res.voiced += 1;
            } else {
                res.unvoiced += 1;
            }
            res.rate_frames[enc->config.internal_rate_khz] += 1;
        }
        if (coded && counted && opt.frame_log != nullptr) {
            std::fprintf(opt.frame_log, "%d\t%d\t%d\t%s\t%lld\t%d\t%d\t%d\t%d\t%d\n", opt.bit_rate, opt.complexity,
                         opt.internal_hz, res.name.c_str(), static_cast<long long>(res.frames - 1),
                         enc->config.internal_rate_khz, n_bytes > 0 ? n_bytes * 8 : 0, enc->dtx.voice_active,
                         enc->history.prev_signal_type, enc->rate_control.channel_buffer_ms);
        }
        if (n_bytes > 0) {
            if (counted) res.bytes += n_bytes;
            if (counted && frames_per_packet == 1 && enc->dtx.voice_active != 0) {
                res.active_frames += 1;
                res.active_bytes += n_bytes;
            }
            int16_t count = 0;
            decode_packet(*dec, dctl, packet.data(), n_bytes, decoded.data(), count);
            take_decoded(count);
            while (dctl.frames_pending != 0) {
                decode_packet(*dec, dctl, nullptr, 0, decoded.data(), count);
                take_decoded(count);
            }
        } else if (coded && enc->packet.frames_in_packet == 0) {
            // A completed packet that was not delivered (DTX, no room, coder
            // error): the decoder conceals its frames.
            for (int64_t f = 0; f < frames_per_packet; ++f) {
                int16_t count = 0;
                decode_packet(*dec, dctl, nullptr, 0, decoded.data(), count);
                take_decoded(count);
            }
        }
    }
}

double output_at(const std::vector<int16_t>& y, int64_t i) {
    return i < static_cast<int64_t>(y.size()) ? static_cast<double>(y[static_cast<std::size_t>(i)]) : 0.0;
}

// Lag (min_lag .. max_lag samples) of the largest cross-correlation between
// input and output, summed over the most energetic 0.5 s windows of the file.
int32_t find_delay(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int32_t rate_hz, int64_t min_lag,
                   int64_t max_lag) {
    min_lag = std::max<int64_t>(min_lag, 0);
    max_lag = std::max(max_lag, min_lag);
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t window = std::min<int64_t>(rate_hz / 2, n);
    if (window <= 0) return static_cast<int32_t>(min_lag);
    struct Window {
        int64_t start;
        double energy;
    };
    std::vector<Window> windows;
    for (int64_t start = 0; start + window <= n; start += window) {
        double e = 0.0;
        for (int64_t i = start; i < start + window; ++i) {
            const double v = x[static_cast<std::size_t>(i)];
            e += v * v;
        }
        windows.push_back({start, e});
    }
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Window& a, const Window& b) { return a.energy > b.energy; });
    if (windows.size() > static_cast<std::size_t>(DELAY_WINDOWS)) windows.resize(DELAY_WINDOWS);
    std::vector<double> corr(static_cast<std::size_t>(max_lag - min_lag + 1), 0.0);
    for (const Window& w : windows) {
        for (int64_t lag = min_lag; lag <= max_lag; ++lag) {
            double s = 0.0;
            for (int64_t i = w.start; i < w.start + window; ++i) {
                s += static_cast<double>(x[static_cast<std::size_t>(i)]) * output_at(y, i + lag);
            }
            corr[static_cast<std::size_t>(lag - min_lag)] += s;
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < corr.size(); ++k) {
        if (corr[k] > corr[best]) best = k;
    }
    return static_cast<int32_t>(min_lag + static_cast<int64_t>(best));
}

// The delay the codec should have at internal rate khz: the encoder's 5 ms
// look-ahead plus the delay of the two converters (API rate to internal rate
// and back), measured on a fixed noise probe.
// The internal rate (kHz) that coded the most frames; 0 when none did.
int32_t most_used_rate(const std::map<int32_t, int64_t>& rate_frames) {
    int32_t khz_most = 0;
    int64_t most = -1;
    for (const auto& [khz, count] : rate_frames) {
        if (count > most) {
            most = count;
            khz_most = khz;
        }
    }
    return khz_most;
}

int32_t expected_delay(int32_t rate_hz, int32_t khz) {
    const int32_t lookahead = (rate_hz * 5 + 500) / 1000;
    if (khz * 1000 == rate_hz) return lookahead;
    ResamplerState down{};
    ResamplerState up{};
    if (setup_resampler(down, rate_hz, khz * 1000) != 0 || setup_resampler(up, khz * 1000, rate_hz) != 0)
        return lookahead;
    const int32_t block = rate_hz / 100;
    const int32_t inner = khz * 10;
    std::vector<int16_t> probe(static_cast<std::size_t>(rate_hz));
    uint32_t lcg = 12345u;
    for (int16_t& v : probe) {
        lcg = lcg * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(lcg >> 16) - 32768);
        v = static_cast<int16_t>(v / 4);
    }
    std::vector<int16_t> back(probe.size());
    std::vector<int16_t> mid(static_cast<std::size_t>(inner));
    for (std::size_t at = 0; at + static_cast<std::size_t>(block) <= probe.size();
         at += static_cast<std::size_t>(block)) {
        run_resampler(down, mid.data(), probe.data() + at, block);
        run_resampler(up, back.data() + at, mid.data(), inner);
    }
    return lookahead + find_delay(probe, back, rate_hz, 0, static_cast<int64_t>(rate_hz) * MAX_DELAY_MS / 1000);
}

void segmental_snr(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int32_t rate_hz, int32_t delay,
                   FileResult& res) {
    const int64_t len = rate_hz / 50;
    const int64_t frames = static_cast<int64_t>(x.size()) / len;
    for (int64_t f = 0; f < frames; ++f) {
        double signal = 0.0;
        double noise = 0.0;
        for (int64_t i = f * len; i < (f + 1) * len; ++i) {
            const double a = x[static_cast<std::size_t>(i)];
            const double e = a - output_at(y, i + delay);
            signal += a * a;
            noise += e * e;
        }
        if (signal / static_cast<double>(len) < SILENT_MEAN_SQUARE) continue;
        double snr = noise > 0.0 ? 10.0 * std::log10(signal / noise) : SEGSNR_MAX_DB;
        snr = std::clamp(snr, SEGSNR_MIN_DB, SEGSNR_MAX_DB);
        res.segsnr_sum += snr;
        res.segsnr_frames += 1;
    }
}

// In-place radix-2 FFT; the size is a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

void log_spectral_distance(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int32_t rate_hz, int32_t delay,
                           int32_t band_hz, FileResult& res) {
    const int64_t len = static_cast<int64_t>(rate_hz) * 32 / 1000;
    const int64_t hop = len / 2;
    std::size_t size = 1;
    while (static_cast<int64_t>(size) < len) size <<= 1;
    const auto last_bin =
        static_cast<std::size_t>(static_cast<int64_t>(band_hz) * static_cast<int64_t>(size) / rate_hz);
    if (last_bin < 2) return;
    std::vector<double> window(static_cast<std::size_t>(len));
    for (int64_t i = 0; i < len; ++i) {
        window[static_cast<std::size_t>(i)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len));
    }
    std::vector<std::complex<double>> fx(size);
    std::vector<std::complex<double>> fy(size);
    const int64_t n = static_cast<int64_t>(x.size());
    for (int64_t start = 0; start + len <= n; start += hop) {
        double energy = 0.0;
        std::fill(fx.begin(), fx.end(), std::complex<double>());
        std::fill(fy.begin(), fy.end(), std::complex<double>());
        for (int64_t i = 0; i < len; ++i) {
            const double a = x[static_cast<std::size_t>(start + i)];
            energy += a * a;
            const double w = window[static_cast<std::size_t>(i)];
            fx[static_cast<std::size_t>(i)] = a * w;
            fy[static_cast<std::size_t>(i)] = output_at(y, start + i + delay) * w;
        }
        if (energy / static_cast<double>(len) < SILENT_MEAN_SQUARE) continue;
        fft(fx);
        fft(fy);
        double peak = 0.0;
        for (std::size_t k = 1; k < last_bin; ++k) peak = std::max(peak, std::norm(fx[k]));
        const double floor = std::max(peak * LSD_FLOOR, 1e-9);
        double sum = 0.0;
        for (std::size_t k = 1; k < last_bin; ++k) {
            const double d = 10.0 * std::log10(std::max(std::norm(fx[k]), floor) / std::max(std::norm(fy[k]), floor));
            sum += d * d;
        }
        res.lsd_sum += std::sqrt(sum / static_cast<double>(last_bin - 1));
        res.lsd_frames += 1;
    }
}

std::string rates_text(const std::map<int32_t, int64_t>& rate_frames, int64_t frames) {
    std::string text;
    for (auto it = rate_frames.rbegin(); it != rate_frames.rend(); ++it) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%d:%.1f", text.empty() ? "" : ",", it->first,
                      frames > 0 ? 100.0 * static_cast<double>(it->second) / static_cast<double>(frames) : 0.0);
        text += item;
    }
    return text.empty() ? "-" : text;
}

double share(int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

double kbps(int64_t bytes, int64_t frames) {
    return frames > 0 ? static_cast<double>(bytes) * 8.0 / (static_cast<double>(frames) * 0.02) / 1000.0 : 0.0;
}

double mean(double sum, int64_t count) { return count > 0 ? sum / static_cast<double>(count) : 0.0; }

constexpr const char* ROW_FORMAT = "%-24s %8.2f %7.3f %7s %7.1f %8.1f %8.1f  %-20s %5d %5d %7.2f %6.2f %7s %4lld\n";

std::string score_text(const FileResult& r) {
    if (r.scored == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", r.score / static_cast<double>(r.scored));
    return text;
}

void print_row(const FileResult& r, int32_t rate_hz) {
    char active[16] = "-";
    if (r.active_frames > 0) std::snprintf(active, sizeof active, "%.3f", kbps(r.active_bytes, r.active_frames));
    std::printf(ROW_FORMAT, r.name.c_str(), static_cast<double>(r.samples) / rate_hz, kbps(r.bytes, r.frames), active,
                share(r.voiced, r.frames), share(r.unvoiced, r.frames), share(r.inactive, r.frames),
                rates_text(r.rate_frames, r.frames).c_str(), r.delay, r.xcorr_delay,
                mean(r.segsnr_sum, r.segsnr_frames), mean(r.lsd_sum, r.lsd_frames), score_text(r).c_str(),
                static_cast<long long>(r.errors));
}

void write_s16(const fs::path& file, const std::vector<int16_t>& samples) {
    std::ofstream out(file, std::ios::binary);
    for (const int16_t v : samples) {
        const auto u = static_cast<uint16_t>(v);
        out.put(static_cast<char>(u & 0xff));
        out.put(static_cast<char>(u >> 8));
    }
}

// eval --score --rate HZ REF DEG
int score_files(int argc, char** argv) {
    int32_t rate = 0;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            if (!parse_int(argv[++i], rate)) rate = 0;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2 || !eval::similarity_rate_supported(rate)) {
        usage();
        return 2;
    }
    const eval::SimilarityScore s = eval::similarity_score(load_s16(files[0]), load_s16(files[1]), rate);
    std::printf("%.6f\n", s.score);
    return 0;
}

// Parses BPS:C[:CAP[:INTERNAL]].
bool parse_setting(const std::string& text, Setting& s) {
    std::vector<int32_t> v;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(':', at), text.size());
        int32_t x = 0;
        if (!parse_int(text.substr(at, end - at).c_str(), x)) return false;
        v.push_back(x);
        at = end + 1;
    }
    if (v.size() < 2 || v.size() > 4) return false;
    s.bit_rate = v[0];
    s.complexity = v[1];
    s.cap_hz = v.size() > 2 ? v[2] : 0;
    s.internal_hz = v.size() > 3 ? v[3] : 0;
    return s.bit_rate > 0 && s.complexity >= 0;
}

std::vector<int16_t> load_input(const Options& opt, const fs::path& file) {
    std::vector<int16_t> input = load_s16(file);
    if (opt.max_seconds > 0.0) {
        const auto limit = static_cast<std::size_t>(opt.max_seconds * opt.rate_hz);
        if (input.size() > limit) input.resize(limit);
    }
    return input;
}

void add_to_total(FileResult& total, const FileResult& r) {
    total.samples += r.samples;
    total.frames += r.frames;
    total.bytes += r.bytes;
    total.active_frames += r.active_frames;
    total.active_bytes += r.active_bytes;
    total.voiced += r.voiced;
    total.unvoiced += r.unvoiced;
    total.inactive += r.inactive;
    for (const auto& [khz, count] : r.rate_frames) total.rate_frames[khz] += count;
    total.segsnr_sum += r.segsnr_sum;
    total.segsnr_frames += r.segsnr_frames;
    total.lsd_sum += r.lsd_sum;
    total.lsd_frames += r.lsd_frames;
    total.score += r.score;
    total.scored += r.scored;
    total.errors += r.errors;
}

// The lag within 1 ms of expected that gives the highest segmental SNR; sets
// the delay and the segmental SNR of r.
void align_by_segsnr(const std::vector<int16_t>& input, const std::vector<int16_t>& output, int32_t rate_hz,
                     int32_t expected, FileResult& r) {
    double best_mean = -1e300;
    for (int32_t d = std::max(expected - rate_hz / 1000, 0); d <= expected + rate_hz / 1000; ++d) {
        FileResult trial;
        segmental_snr(input, output, rate_hz, d, trial);
        const double m = mean(trial.segsnr_sum, trial.segsnr_frames);
        if (m > best_mean) {
            best_mean = m;
            r.delay = d;
            r.segsnr_sum = trial.segsnr_sum;
            r.segsnr_frames = trial.segsnr_frames;
        }
    }
}

void score_output(const std::vector<int16_t>& input, const std::vector<int16_t>& output, int32_t rate_hz,
                  FileResult& r) {
    if (!eval::similarity_rate_supported(rate_hz)) return;
    const eval::SimilarityScore s = eval::similarity_score(input, output, rate_hz);
    if (s.patches > 0) {
        r.score = s.score;
        r.scored = 1;
    }
}

// Encodes, decodes and measures one file with Brindle.
FileResult brindle_file(const Options& opt, const std::vector<int16_t>& input, const std::string& name,
                        int32_t& agreeing) {
    FileResult r;
    r.name = name;
    r.samples = static_cast<int64_t>(input.size());
    std::vector<int16_t> output;
    run_codec(opt, input, r, output);
    // Alignment: the expected delay of the file's main internal rate,
    // refined by segmental SNR within 1 ms; the lag of the largest
    // cross-correlation over 0..40 ms checks the expectation.
    const int32_t expected_here = expected_delay(opt.rate_hz, most_used_rate(r.rate_frames));
    r.xcorr_delay = find_delay(input, output, opt.rate_hz, 0, static_cast<int64_t>(opt.rate_hz) * MAX_DELAY_MS / 1000);
    if (std::abs(r.xcorr_delay - expected_here) <= opt.rate_hz / 1000) agreeing += 1;
    align_by_segsnr(input, output, opt.rate_hz, expected_here, r);
    const int32_t lowest_khz = r.rate_frames.empty() ? 8 : r.rate_frames.begin()->first;
    log_spectral_distance(input, output, opt.rate_hz, r.delay, std::min(opt.rate_hz / 2, lowest_khz * 500), r);
    score_output(input, output, opt.rate_hz, r);
    if (!opt.write_dir.empty()) {
        std::error_code ec;
        fs::create_directories(opt.write_dir, ec);
        write_s16(opt.write_dir / (r.name + ".s16"), output);
    }
    return r;
}

// Encodes, decodes and measures one file with a peer codec. Its delay is
// the lag of the largest cross-correlation over 0..40 ms, refined by
// segmental SNR within 1 ms.
FileResult peer_file(const Options& opt, const eval::PeerCodec& peer, const std::vector<int16_t>& input,
                     const std::string& name) {
    FileResult r;
    r.name = name;
    r.samples = static_cast<int64_t>(input.size());
    const eval::PeerResult p = eval::run_peer(peer, input);
    r.frames = p.frames;
    r.bytes = p.bytes;
    r.xcorr_delay =
        find_delay(input, p.output, opt.rate_hz, 0, static_cast<int64_t>(opt.rate_hz) * MAX_DELAY_MS / 1000);
    align_by_segsnr(input, p.output, opt.rate_hz, r.xcorr_delay, r);
    log_spectral_distance(input, p.output, opt.rate_hz, r.delay, std::min(opt.rate_hz / 2, peer.band_hz), r);
    score_output(input, p.output, opt.rate_hz, r);
    return r;
}

struct TableRow {
    std::string codec;
    std::string setting;
    int32_t target = 0;  // bit/s; 0 for the peers
    int32_t complexity = -1;
    int32_t internal_hz = 0;  // fixed internal rate, 0: chosen by the encoder
    double bit_rate = 0.0;
    double score = 0.0;
    int64_t scored = 0;
    double segsnr = 0.0;
    double lsd = 0.0;
    int32_t band_hz = 0;
};

TableRow table_row(const std::string& codec, const std::string& setting, const Setting& s, const FileResult& total,
                   int32_t band_hz) {
    return {codec,
            setting,
            s.bit_rate,
            s.complexity,
            s.internal_hz,
            kbps(total.bytes, total.frames) * 1000.0,
            total.scored > 0 ? total.score / static_cast<double>(total.scored) : 0.0,
            total.scored,
            mean(total.segsnr_sum, total.segsnr_frames),
            mean(total.lsd_sum, total.lsd_frames),
            band_hz};
}

void print_table(const std::vector<TableRow>& rows, const Options& opt, size_t files, double seconds) {
    std::printf("\ncomparison: %d Hz, %s files (%zu, %.1f s); score: mean over files; LSD up to the band given\n",
                opt.rate_hz, opt.split.c_str(), files, seconds);
    std::printf("%-12s %-32s %9s %8s %7s %7s %6s %8s\n", "codec", "setting", "bit/s", "vs.target", "score", "segsnr",
                "lsd", "lsd-band");
    for (const TableRow& r : rows) {
        char deviation[16] = "-";
        if (r.target > 0)
            std::snprintf(deviation, sizeof deviation, "%+.2f%%", 100.0 * (r.bit_rate - r.target) / r.target);
        std::printf("%-12s %-32s %9.0f %8s %7.4f %7.2f %6.2f %8d\n", r.codec.c_str(), r.setting.c_str(), r.bit_rate,
                    deviation, r.score, r.segsnr, r.lsd, r.band_hz);
    }
}

void write_table(const fs::path& file, const std::vector<TableRow>& rows, int32_t rate_hz) {
    std::ofstream out(file);
    out << "rate\tcodec\tsetting\ttarget\tcomplexity\tinternal\tbit_rate\tscore\tsegsnr\tlsd\tlsd_band\n";
    for (const TableRow& r : rows) {
        char line[256];
        std::snprintf(line, sizeof line, "%d\t%s\t%s\t%d\t%d\t%d\t%.1f\t%.5f\t%.3f\t%.3f\t%d\n", rate_hz,
                      r.codec.c_str(), r.setting.c_str(), r.target, r.complexity, r.internal_hz, r.bit_rate, r.score,
                      r.segsnr, r.lsd, r.band_hz);
        out << line;
    }
}

// Runs one Brindle setting over the files, printing the per-file rows and
// the summary; returns the total.
FileResult run_setting(const Options& opt, const std::vector<fs::path>& files) {
    std::printf(
        "eval: rate %d Hz, bit rate %d bit/s, complexity %d, packet %d ms, cap %d Hz, internal %s, loss %d, "
        "fec %d, dtx %d, %s files\n",
        opt.rate_hz, opt.bit_rate, opt.complexity, opt.packet_ms, opt.cap_hz,
        opt.internal_hz > 0 ? std::to_string(opt.internal_hz).c_str() : "chosen", opt.loss, opt.fec, opt.dtx,
        opt.split.c_str());
    if (!opt.summary_only) {
        std::printf("%-24s %8s %7s %7s %7s %8s %8s  %-20s %5s %5s %7s %6s %7s %4s\n", "file", "seconds", "kbps",
                    "active", "voiced%", "unvoiced%", "inactive%", "rates(kHz:%)", "delay", "xcorr", "segsnr", "lsd",
                    "score", "err");
    }
    FileResult total;
    total.name = "all";
    int32_t agreeing = 0;  // files whose cross-correlation peak lies within 1 ms of the expected delay
    for (const fs::path& file : files) {
        const FileResult r = brindle_file(opt, load_input(opt, file), file.stem().string(), agreeing);
        if (!opt.summary_only) print_row(r, opt.rate_hz);
        add_to_total(total, r);
    }

    // The delay expected at the most used internal rate, for the summary.
    const int32_t expected = expected_delay(opt.rate_hz, most_used_rate(total.rate_frames));
    total.delay = expected;
    total.xcorr_delay = expected;
    if (!opt.summary_only) print_row(total, opt.rate_hz);
    const double rate = kbps(total.bytes, total.frames) * 1000.0;
    const double active_rate = kbps(total.active_bytes, total.active_frames) * 1000.0;
    std::printf(
        "summary: %zu files, %.2f s, bit rate %.1f bit/s (target %d, %+.2f%%; voice-active frames %.1f bit/s, "
        "%+.2f%%), voiced %.1f%%, unvoiced %.1f%%, "
        "inactive %.1f%%, rates %s, expected delay %d (cross-correlation peak within 1 ms of it in %d of %zu files), "
        "segsnr %.2f dB, lsd %.2f dB, "
        "score %s (mean of %lld files), errors %lld\n",
        files.size(), static_cast<double>(total.samples) / opt.rate_hz, rate, opt.bit_rate,
        100.0 * (rate - opt.bit_rate) / opt.bit_rate, active_rate, 100.0 * (active_rate - opt.bit_rate) / opt.bit_rate,
        share(total.voiced, total.frames), share(total.unvoiced, total.frames), share(total.inactive, total.frames),
        rates_text(total.rate_frames, total.frames).c_str(), expected, agreeing, files.size(),
        mean(total.segsnr_sum, total.segsnr_frames), mean(total.lsd_sum, total.lsd_frames), score_text(total).c_str(),
        static_cast<long long>(total.scored), static_cast<long long>(total.errors));
    std::fflush(stdout);
    return total;
}

// Runs one peer over the files, printing per-file rows unless asked not to.
FileResult run_peer_codec(const Options& opt, const eval::PeerCodec& peer, const std::vector<fs::path>& files) {
    std::printf("peer: %s at %d Hz, %s files\n", peer.name.c_str(), opt.rate_hz, opt.split.c_str());
    FileResult total;
    total.name = "all";
    for (const fs::path& file : files) {
        const FileResult r = peer_file(opt, peer, load_input(opt, file), file.stem().string());
        if (!opt.summary_only) {
            std::printf("  %-24s %8.3f kbps  delay %4d  segsnr %6.2f  lsd %5.2f  score %s\n", r.name.c_str(),
                        kbps(r.bytes, r.frames), r.delay, mean(r.segsnr_sum, r.segsnr_frames),
                        mean(r.lsd_sum, r.lsd_frames), score_text(r).c_str());
        }
        add_to_total(total, r);
    }
    std::fflush(stdout);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--score") return score_files(argc, argv);
    Options opt;
    std::string dir;
    std::vector<Setting> settings;
    Setting single;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--peers") {
            opt.peers = true;
            continue;
        }
        if (arg == "--summary-only") {
            opt.summary_only = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--dir") {
            dir = value;
        } else if (arg == "--rate") {
            ok = parse_int(value, opt.rate_hz);
        } else if (arg == "--bitrate") {
            ok = parse_int(value, single.bit_rate);
        } else if (arg == "--complexity") {
            ok = parse_int(value, single.complexity);
        } else if (arg == "--cap") {
            ok = parse_int(value, single.cap_hz);
        } else if (arg == "--internal") {
            ok = parse_int(value, single.internal_hz);
        } else if (arg == "--setting") {
            Setting s;
            ok = parse_setting(value, s);
            settings.push_back(s);
        } else if (arg == "--packet-ms") {
            ok = parse_int(value, opt.packet_ms);
        } else if (arg == "--loss") {
            ok = parse_int(value, opt.loss);
        } else if (arg == "--fec") {
            ok = parse_int(value, opt.fec);
        } else if (arg == "--dtx") {
            ok = parse_int(value, opt.dtx);
        } else if (arg == "--split") {
            opt.split = value;
            ok = opt.split == "all" || opt.split == "held-out" || opt.split == "training";
        } else if (arg == "--table") {
            opt.table_file = value;
        } else if (arg == "--frame-log") {
            opt.frame_log = std::fopen(value, "w");
            ok = opt.frame_log != nullptr;
            if (ok)
                std::fputs("target\tcomplexity\tinternal\tfile\tframe\tkhz\tbits\tvad\ttype\tbuffer_ms\n",
                           opt.frame_log);
        } else if (arg == "--write-decoded") {
            opt.write_dir = value;
        } else if (arg == "--max-seconds") {
            char* end = nullptr;
            opt.max_seconds = std::strtod(value, &end);
            ok = end != value && *end == '\0' && opt.max_seconds >= 0.0;
        } else {
            ok = false;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (single.bit_rate > 0 || single.complexity >= 0) {
        if (single.bit_rate <= 0 || single.complexity < 0) {
            usage();
            return 2;
        }
        std::vector<Setting> runs(1, single);
        for (const Setting& s : settings) runs.push_back(s);
        settings.swap(runs);
    }
    if (opt.rate_hz <= 0 || (settings.empty() && !opt.peers) || opt.packet_ms < 20 || opt.packet_ms % 20 != 0) {
        usage();
        return 2;
    }
    for (const Setting& s : settings) {
        const int32_t fixed = s.internal_hz;
        if (fixed != 0 && fixed != 8000 && fixed != 12000 && fixed != 16000 && fixed != 24000) {
            std::fprintf(stderr, "eval: --internal takes 8000, 12000, 16000 or 24000\n");
            return 2;
        }
    }
    if (opt.peers && !eval::peers_available()) {
        std::fprintf(stderr,
                     "eval: built without the peer codecs; install libopencore-amrnb-dev libopencore-amrwb-dev "
                     "libvo-amrwbenc-dev libspeex-dev libgsm1-dev and rebuild\n");
        return 1;
    }
    std::vector<fs::path> dirs;
    if (dir.empty()) {
        dirs = {corpus_root() / std::to_string(opt.rate_hz), corpus_root() / "extra" / std::to_string(opt.rate_hz)};
    } else {
        dirs = {dir};
    }
    opt.dir = dirs.front();

    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::path& d : dirs) {
        for (const auto& entry : fs::directory_iterator(d, ec)) {
            if (!entry.is_regular_file(ec) || entry.path().extension() != ".s16") continue;
            const bool held = tools::is_held_out(entry.path().stem().string());
            if (opt.split == "all" || (opt.split == "held-out") == held) files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "eval: no .s16 files in %s (split %s)\n", opt.dir.string().c_str(), opt.split.c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::vector<TableRow> rows;
    double seconds = 0.0;
    for (const Setting& s : settings) {
        Options o = opt;
        o.bit_rate = s.bit_rate;
        o.complexity = s.complexity;
        o.cap_hz = s.cap_hz > 0 ? s.cap_hz : default_cap(opt.rate_hz);
        o.internal_hz = s.internal_hz;
        const FileResult total = run_setting(o, files);
        seconds = static_cast<double>(total.samples) / opt.rate_hz;
        const int32_t lowest_khz = total.rate_frames.empty() ? 8 : total.rate_frames.begin()->first;
        char setting[96];
        std::snprintf(setting, sizeof setting, "%d c%d, %s kHz%s", s.bit_rate, s.complexity,
                      rates_text(total.rate_frames, total.frames).c_str(), s.internal_hz > 0 ? " fixed" : "");
        rows.push_back(table_row("Brindle", setting, s, total, std::min(opt.rate_hz / 2, lowest_khz * 500)));
    }
    if (opt.peers) {
        for (const eval::PeerCodec& peer : eval::peers_for_rate(opt.rate_hz)) {
            const FileResult total = run_peer_codec(opt, peer, files);
            seconds = static_cast<double>(total.samples) / opt.rate_hz;
            rows.push_back(table_row(peer.name, "-", Setting{}, total, std::min(opt.rate_hz / 2, peer.band_hz)));
        }
    }
    if (opt.peers || rows.size() > 1) print_table(rows, opt, files.size(), seconds);
    if (!opt.table_file.empty()) write_table(opt.table_file, rows, opt.rate_hz);
    if (opt.frame_log != nullptr) std::fclose(opt.frame_log);
    return 0;
}
