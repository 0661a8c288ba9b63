/*
 * Turns mono 16-bit samples into a WAV, FLAC or Ogg Vorbis file on an OutputFile. open() picks one
 * of three routes: a WAV header built by hand when the output cannot seek, libsndfile over the
 * virtual I/O callbacks when it can, and libsndfile on a duplicated descriptor for FLAC and Ogg
 * when it cannot. write() and close() follow that choice through own_wav_ and file_, so open() has
 * to succeed first. The first failure stays in error_, and write() then takes no more samples.
 */
#include "tools/brindle/audio_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace brindle::cli {

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// libsndfile's virtual I/O over an OutputFile.
sf_count_t vio_length(void* user) { return static_cast<OutputFile*>(user)->length(); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    return static_cast<OutputFile*>(user)->seek(offset, whence);
}
sf_count_t vio_read(void* data, sf_count_t bytes, void* user) {
    return static_cast<OutputFile*>(user)->read(data, bytes);
}
// A count short of `bytes` tells libsndfile that the write failed. The OutputFile keeps the
// reason, which AudioWriter looks for through failed() before it falls back on libsndfile's own
// message.
sf_count_t vio_write(const void* data, sf_count_t bytes, void* user) {
    return static_cast<OutputFile*>(user)->write(data, bytes) ? bytes : 0;
}
sf_count_t vio_tell(void* user) { return static_cast<OutputFile*>(user)->tell(); }

SF_VIRTUAL_IO virtual_io{vio_length, vio_seek, vio_read, vio_write, vio_tell};

// Stores the low `bytes` bytes of v from offset `at`, least significant first: 16000 (0x3E80) in 4
// bytes becomes 80 3E 00 00.
void put_le(std::array<uint8_t, 44>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<AudioFormat> audio_format_from_name(const std::string& name) {
    const std::string n = lower(name);
    if (n == "wav" || n == "wave") return AudioFormat::wav;
    if (n == "flac") return AudioFormat::flac;
    if (n == "ogg" || n == "oga" || n == "vorbis") return AudioFormat::ogg;
    return std::nullopt;
}

std::optional<AudioFormat> audio_format_from_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "takes.d/one" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return audio_format_from_name(path.substr(dot + 1));
}

const char* audio_format_name(AudioFormat f) {
    switch (f) {
        case AudioFormat::wav: return "WAV";
        case AudioFormat::flac: return "FLAC";
        case AudioFormat::ogg: return "Ogg Vorbis";
    }
    return "?";
}

AudioWriter::~AudioWriter() {
    if (file_ != nullptr) sf_close(file_);
}

// Keeps the first message, since later failures tend to follow from it, and returns false so that
// callers can return the call itself.
bool AudioWriter::fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
}

bool AudioWriter::open(OutputFile& out, AudioFormat format, int32_t rate) {
    out_ = &out;
    if (format == AudioFormat::wav && !out.seekable()) {
        // Sizes of 0xFFFFFFFF: "unknown, read to the end".
        std::array<uint8_t, 44> h{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        put_le(h, 4, 0xFFFFFFFFu, 4);
        put_le(h, 16, 16, 4);
        put_le(h, 20, 1, 2);  // PCM
        put_le(h, 22, 1, 2);  // mono
        put_le(h, 24, static_cast<uint32_t>(rate), 4);
        // Bytes per second, then bytes per frame: one channel of 2-byte samples, so 16000 Hz gives
        // 32000 and 2.
        put_le(h, 28, static_cast<uint32_t>(rate) * 2, 4);
        put_le(h, 32, 2, 2);
        put_le(h, 34, 16, 2);
        h[36] = 'd';
        h[37] = 'a';
        h[38] = 't';
        h[39] = 'a';
        put_le(h, 40, 0xFFFFFFFFu, 4);
        own_wav_ = true;
        return out.write(h.data(), static_cast<int64_t>(h.size())) || fail(out.error());
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    switch (format) {
        // RF64 that falls back to a plain WAV when the data fits one.
        case AudioFormat::wav: info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16; break;
        case AudioFormat::flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
        case AudioFormat::ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    }
    if (out.seekable()) {
        file_ = sf_open_virtual(&virtual_io, SFM_WRITE, &info, &out);
    } else {
        // FLAC and Ogg stream to a pipe; libsndfile knows it is one.
        // (Its writes are checked through its own counts and status.)
        const int fd = ::dup(out.fd());
        if (fd < 0) return fail("cannot write " + out.display_name());
        // SF_TRUE makes sf_close close the descriptor, which is why libsndfile gets a duplicate
        // and not the one the OutputFile still uses.
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (file_ == nullptr) ::close(fd);
    }
    if (file_ == nullptr) {
        if (out.failed()) return fail(out.error());
        return fail("cannot write " + out.display_name() + ": " + sf_strerror(nullptr));
    }
    if (format == AudioFormat::wav) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool AudioWriter::write(const int16_t* pcm, int64_t samples) {
    if (!error_.empty()) return false;
    samples_ += samples;
    if (own_wav_) {
        // The bytes are split by hand so that the file is little-endian on every host. The buffer
        // holds 4096 samples: 10000 samples go out as 4096, 4096 and 1808.
        std::array<uint8_t, 8192> bytes{};
        for (int64_t done = 0; done < samples;) {
            const int64_t n = std::min<int64_t>(samples - done, static_cast<int64_t>(bytes.size() / 2));
            for (int64_t i = 0; i < n; ++i) {
                const auto v = static_cast<uint16_t>(pcm[done + i]);
                bytes[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(v & 0xFF);
                bytes[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(v >> 8);
            }
            if (!out_->write(bytes.data(), 2 * n)) return fail(out_->error());
            done += n;
        }
        return true;
    }
    const sf_count_t n = sf_writef_short(file_, pcm, samples);
    if (out_->failed()) return fail(out_->error());
    if (n != samples) return fail("cannot write " + out_->display_name() + ": " + sf_strerror(file_));
    return true;
}

bool AudioWriter::close() {
    if (file_ != nullptr) {
        const int status = sf_close(file_);
        // Cleared before the checks below return, or the destructor would close the same handle
        // again.
        file_ = nullptr;
        if (out_->failed()) return fail(out_->error());
        if (status != 0) return fail("cannot write " + out_->display_name() + ": " + sf_error_number(status));
    }
    return error_.empty();
}

}  // namespace brindle::cli
