/*
 * Opens a sound file or standard input through libsndfile and hands it out as blocks of mono
 * 16-bit samples at one of the encoder's rates. A successful open must come before the first read:
 * it picks the rate, creates a libsoxr resampler only when the source's rate differs, and sizes
 * the buffers. Each read then mixes the channels down, resamples if needed, and rounds and clips
 * into the caller's block. The end comes in two stages, first of the input and then of what the
 * resampler still holds. Failures return false and leave a message in error_.
 */
#include "tools/brindle/audio_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brindle::cli {

int32_t nearest_encoder_rate(int32_t rate) {
    int32_t best = ENCODER_RATES[0];
    for (int32_t r : ENCODER_RATES) {
        // The difference is taken in 64 bits so it cannot overflow. On a tie the later entry wins:
        // were 8000 and 16000 neighbours in that order, 12000 would give 16000.
        if (std::abs(int64_t{r} - rate) <= std::abs(int64_t{best} - rate)) best = r;
    }
    return best;
}

// Either handle may be null, as open can fail before creating it; open itself leaves cleaning up
// to this destructor.
AudioReader::~AudioReader() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    if (file_ != nullptr) sf_close(file_);
}

bool AudioReader::open(const std::string& name) {
    display_ = name == "-" ? "standard input" : name;
    if (name == "-") {
        is_stdin_ = true;
        struct stat st {};
        if (::fstat(STDIN_FILENO, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
        // SF_FALSE keeps sf_close from closing the descriptor, which this object does not own.
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
    } else {
        struct stat st {};
        // Checked ahead of libsndfile so that a missing file and a directory get messages of their
        // own.
        if (::stat(name.c_str(), &st) != 0) {
            error_ = display_ + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error_ = display_ + ": is a directory";
            return false;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        file_ = sf_open(name.c_str(), SFM_READ, &info_);
    }
    if (file_ == nullptr) {
        error_ = display_ + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")";
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error_ = display_ + ": has no audio channels";
        return false;
    }
    // Floating-point data beyond full scale is clipped here, not wrapped.
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    coded_rate_ = nearest_encoder_rate(info_.samplerate);
    if (coded_rate_ != info_.samplerate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread: the same input gives the same samples on every run.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        // One channel is enough, because read mixes down before it resamples.
        resampler_ = soxr_create(info_.samplerate, coded_rate_, 1, &err, &io, &quality, &runtime);
        if (resampler_ == nullptr || err != nullptr) {
            error_ = display_ + ": cannot resample from " + std::to_string(info_.samplerate) + " Hz (" +
                     (err != nullptr ? err : "libsoxr") + ")";
            return false;
        }
    }
    frames_.resize(static_cast<size_t>(FRAMES_PER_READ * info_.channels));
    mono_.resize(static_cast<size_t>(FRAMES_PER_READ));
    // One read's worth at the coded rate plus the resampler's slack; what
    // does not fit stays inside libsoxr until the next call.
    resampled_.resize(static_cast<size_t>(FRAMES_PER_READ * coded_rate_ / info_.samplerate + 1024));
    return true;
}

// Gives -1 when the length is unknown. It divides by the source's own rate, so resampling does not
// affect it.
double AudioReader::duration() const {
    if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX) return -1.0;
    return static_cast<double>(info_.frames) / info_.samplerate;
}

std::string AudioReader::format_description() const {
    SF_FORMAT_INFO major{};
    major.format = info_.format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major));
    SF_FORMAT_INFO sub{};
    sub.format = info_.format & SF_FORMAT_SUBMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub));
    std::string text = major.name != nullptr ? major.name : "audio";
    if (sub.name != nullptr) text += std::string(", ") + sub.name;
    return text;
}

// Appends to the block. The range is tested after rounding: 1.0 becomes 32768, is stored as 32767
// and counted in clipped_, while -1.0 becomes -32768 and fits.
void AudioReader::to_pcm(const float* x, size_t n, std::vector<int16_t>& block) {
    for (size_t i = 0; i < n; ++i) {
        const double v = std::nearbyint(static_cast<double>(x[i]) * 32768.0);
        if (v > 32767.0 || v < -32768.0) ++clipped_;
        block.push_back(static_cast<int16_t>(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v)));
    }
}

// Once everything is given out, further calls return true with an empty block. An empty block
// alone does not prove the end, since the resampler can take input before it gives any output.
bool AudioReader::read(std::vector<int16_t>& block) {
    block.clear();
    if (flushed_) return true;
    size_t n = 0;
    if (!at_end_) {
        const sf_count_t got = sf_readf_float(file_, frames_.data(), FRAMES_PER_READ);
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            error_ = display_ + ": read error (" + sf_strerror(file_) + ")";
            return false;
        }
        // Only a read of zero frames marks the end; a short one does not.
        if (got == 0) at_end_ = true;
        n = static_cast<size_t>(got);
        const auto channels = static_cast<size_t>(info_.channels);
        for (size_t f = 0; f < n; ++f) {
            double sum = 0.0;
            for (size_t c = 0; c < channels; ++c) sum += static_cast<double>(frames_[f * channels + c]);
            // The mean keeps the mix within the channels' own range: 0.5 and 1.0 give 0.75.
            mono_[f] = static_cast<float>(sum / static_cast<double>(channels));
        }
    }
    // Without a resampler nothing is held back, so the end of the input is the end of the output
    // too.
    if (resampler_ == nullptr) {
        if (at_end_) flushed_ = true;
        to_pcm(mono_.data(), n, block);
        return true;
    }
    // A null input tells libsoxr that the input has ended: it then gives
    // out what it still holds, over as many calls as that takes.
    size_t done_in = 0;
    // The body must run at least once: at the end of the input n is 0, yet the resampler still has
    // to be drained.
    do {
        size_t used = 0;
        size_t out = 0;
        const soxr_error_t err =
            at_end_ ? soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &out)
                    : soxr_process(resampler_, mono_.data() + done_in, n - done_in, &used, resampled_.data(),
                                   resampled_.size(), &out);
        if (err != nullptr) {
            error_ = display_ + ": resampling failed (" + std::string(err) + ")";
            return false;
        }
        // libsoxr may take only part of the input when its output buffer fills; the loop offers
        // the rest until all n samples are used.
        done_in += used;
        to_pcm(resampled_.data(), out, block);
        // Draining gives at most one buffer per call of read, and only an empty result shows that
        // nothing is left.
        if (at_end_) {
            if (out == 0) flushed_ = true;
            break;
        }
    } while (done_in < n);
    return true;
}

}  // namespace brindle::cli
