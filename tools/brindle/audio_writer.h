// Decoded PCM into an audio file through libsndfile: WAV (RF64 once the
// data outgrows what a WAV's 32-bit sizes hold), FLAC or Ogg Vorbis,
// chosen from the output's extension or given. Every byte goes through
// the OutputFile, so every write is checked. A pipe or terminal gets a WAV
// with the sizes marked unknown, as streaming tools write it, since a WAV
// header cannot be patched there.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/brindle/output_file.h"

namespace brindle::cli {

enum class AudioFormat { wav, flac, ogg };

// From a name given with --type or an extension (".wav", ".flac", ".ogg"),
// case-insensitive. Empty when unknown.
std::optional<AudioFormat> audio_format_from_name(const std::string& name);
std::optional<AudioFormat> audio_format_from_extension(const std::string& path);
const char* audio_format_name(AudioFormat f);

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Starts a mono 16-bit file at `rate` on `out`. Returns false with the
    // reason in error().
    bool open(OutputFile& out, AudioFormat format, int32_t rate);
    bool write(const int16_t* pcm, int64_t samples);
    // Finishes the file (header sizes, last blocks). The OutputFile is
    // committed by the caller.
    bool close();

    bool is_open() const { return out_ != nullptr; }
    const std::string& error() const { return error_; }
    int64_t samples() const { return samples_; }

private:
    bool fail(const std::string& message);

    OutputFile* out_ = nullptr;
    SNDFILE* file_ = nullptr;
    bool own_wav_ = false;  // streaming WAV written here, not by libsndfile
    int64_t samples_ = 0;
    std::string error_;
};

}  // namespace brindle::cli
