// Audio input for the encoder: any file libsndfile reads (8/16/24/32-bit
// integer, float, double, mu-law, A-law, FLAC, Ogg Vorbis, ...), a file or
// standard input ("-"), read at its true level in blocks, several channels
// mixed down to their mean, and resampled with libsoxr to the nearest rate
// the encoder takes when the file's rate is not one of them.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::cli {

// The encoder's rates.
inline constexpr int32_t ENCODER_RATES[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};

// The encoder rate nearest to `rate` (the higher one on a tie).
int32_t nearest_encoder_rate(int32_t rate);

class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens `name` ("-": standard input). Returns false with the reason in
    // error() (which names the input).
    bool open(const std::string& name);

    // The next block of mono 16-bit PCM at coded_rate() (a few thousand
    // samples); empty at the end. Returns false on a read
    // error (see error()).
    bool read(std::vector<int16_t>& block);

    int32_t source_rate() const { return info_.samplerate; }
    int32_t coded_rate() const { return coded_rate_; }
    int32_t channels() const { return info_.channels; }
    // Duration in seconds when the file says it, else negative.
    double duration() const;
    int64_t clipped() const { return clipped_; }
    // "WAV, 32-bit float", "FLAC, 16-bit", ...
    std::string format_description() const;
    const std::string& error() const { return error_; }
    const std::string& display_name() const { return display_; }
    bool is_stdin() const { return is_stdin_; }
    // Device and inode of the input, to refuse it as output.
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }

private:
    static constexpr int64_t FRAMES_PER_READ = 4096;
    void to_pcm(const float* x, size_t n, std::vector<int16_t>& block);

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    soxr_t resampler_ = nullptr;
    int32_t coded_rate_ = 0;
    bool at_end_ = false;
    bool flushed_ = false;
    bool is_stdin_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int64_t clipped_ = 0;
    std::vector<float> frames_;  // interleaved, as read
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::string display_;
    std::string error_;
};

}  // namespace brindle::cli
