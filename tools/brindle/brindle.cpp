// brindle: encodes WAV files to voice messages and decodes them back,
// through the library's public interface only.
//
//   brindle encode IN.wav OUT.bvm
//   brindle decode IN.bvm OUT.wav [--rate HZ]
//
// Every problem with the input is reported in one line on stderr and ends
// the program with status 1 (usage errors: status 2). The output is written
// to a temporary file next to it and renamed into place only when complete,
// and the input is never overwritten.
#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/brindle_codec.h"
#include "api/voice_message_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t DEFAULT_DECODE_RATE = 16000;
constexpr int32_t ENCODE_RATES[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
constexpr int32_t CHUNKS_PER_CALL = 50;            // one second per Encode call
constexpr int32_t RECORD_ROOM = 2 + 250;           // length field and largest packet
constexpr int32_t DECODE_THRESHOLD = 64000;        // bytes of PCM asked for per Decode call
// Added to the threshold when decode() sizes its buffer. At 48000 Hz, 9600 bytes are 4800 samples,
// or 100 ms.
constexpr int32_t DECODE_SLACK = 9600;             // one record's PCM beyond the threshold

void usage(std::FILE* to) {
    std::fputs(
        "usage: brindle encode IN.wav OUT.bvm\n"
        "       brindle decode IN.bvm OUT.wav [--rate HZ]\n"
        "\n"
        "encode: mono 16-bit PCM at 8000, 12000, 16000, 24000, 32000, 44100 or\n"
        "        48000 Hz in any format libsndfile reads (several channels are\n"
        "        mixed down) to a voice-message stream.\n"
        "decode: a voice-message stream to a 16-bit mono WAV at HZ (8000 to\n"
        "        48000, default 16000).\n",
        to);
}

// One message on stderr, then status 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "brindle: %s\n", message.c_str());
    return 1;
}

// Owns a codec object: Uninit and Release on every path out.
class Codec {
public:
    // The library reports a lack of memory instead of throwing; the tool can
    // do no better with it than the run time does with std::bad_alloc.
    explicit Codec(int32_t sample_rate) : codec_(CreateBrindleCodec()) {
        if (codec_ == nullptr) throw std::bad_alloc();
        if (codec_->Init(sample_rate) == IBrindleCodec::INIT_ERR_NO_MEMORY) {
            // The destructor does not run when the constructor throws, so the object has to be
            // released here.
            codec_->Release();
            throw std::bad_alloc();
        }
    }
    // Uninit comes first because the object may not be used after Release.
    ~Codec() {
        codec_->Uninit();
        codec_->Release();
    }
    // A copy would hold the same pointer and release the codec twice.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    IBrindleCodec* operator->() const { return codec_; }

private:
    IBrindleCodec* codec_;
};

// Compares the files themselves and not their spelling, so "a.wav" and "./a.wav" match, as do
// links to one file. An output that does not exist yet gives false, and with the error code a
// failed lookup gives false instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Writes bytes to a temporary file beside `to` and renames it into place.
std::optional<std::string> write_atomically(const fs::path& to, const std::vector<uint8_t>& bytes) {
    // Returns the reason for a failure, or nothing on success. Staying in the target's directory
    // keeps the rename within one file system, where it replaces the target in one step.
    fs::path tmp = to;
    tmp += ".brindle-tmp";
    {
        // The stream lives in its own scope so that it is closed before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot create " + tmp.string();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            out.close();
            fs::remove(tmp);
            return "cannot write " + tmp.string();
        }
    }
    std::error_code ec;
    fs::rename(tmp, to, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return "cannot write " + to.string();
    }
    return std::nullopt;
}

// The steady clock is not moved by changes to the system time, so the difference cannot go
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds the whole input and the whole stream in memory, and touches the output path only once
// encoding is over. Returns the exit status.
int encode(const fs::path& in, const fs::path& out_path) {
    if (!fs::exists(in)) return fail(in.string() + ": no such file");
    if (same_file(in, out_path)) return fail(out_path.string() + ": is the input; refusing to overwrite it");

    SF_INFO info{};
    SNDFILE* file = sf_open(in.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With no handle to ask, a null argument makes sf_strerror report the last failed open.
        return fail(in.string() + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")");
    }
    const int32_t rate = info.samplerate;
    const int32_t channels = info.channels;
    bool rate_ok = false;
    // The samples are not resampled here, so the file's rate must be in the list: 44100 passes,
    // 22050 is refused.
    for (int32_t r : ENCODE_RATES) rate_ok = rate_ok || r == rate;
    if (!rate_ok) {
        sf_close(file);
        return fail(in.string() + ": sample rate " + std::to_string(rate) +
                    " Hz cannot be encoded (8000, 12000, 16000, 24000, 32000, 44100 or 48000 Hz)");
    }
    if (channels < 1) {
        sf_close(file);
        return fail(in.string() + ": has no audio channels");
    }

    // Read as 16-bit, mixing several channels down to their mean.
    std::vector<int16_t> pcm;
    // Room for 4096 frames of interleaved samples, one per channel.
    std::vector<int16_t> block(static_cast<size_t>(4096 * channels));
    for (;;) {
        const sf_count_t frames = sf_readf_short(file, block.data(), 4096);
        // The count is 0 both at the end and on an error; sf_error() after the loop tells the two
        // apart.
        if (frames <= 0) break;
        for (sf_count_t f = 0; f < frames; ++f) {
            // A 32-bit sum holds what 16 bits cannot: two channels at 32767 add up to 65534. The
            // division truncates toward zero, so -3 and -4 give -3.
            int32_t sum = 0;
            for (int32_t c = 0; c < channels; ++c) sum += block[static_cast<size_t>(f * channels + c)];
            pcm.push_back(static_cast<int16_t>(sum / channels));
        }
    }
    // Has to be fetched before sf_close, which frees the handle.
    const int read_error = sf_error(file);
    sf_close(file);
    if (read_error != SF_ERR_NO_ERROR) return fail(in.string() + ": read error (" + sf_error_number(read_error) + ")");
    if (pcm.empty()) return fail(in.string() + ": contains no samples");
    if (channels > 1) {
        std::fprintf(stderr, "brindle: %s: %d channels mixed down to mono\n", in.c_str(), channels);
    }

    // The last partial 20 ms is completed with silence so that it is coded.
    const auto frame_samples = static_cast<size_t>(rate / 50);
    // Taken before the padding, so that the duration and bit rate printed below describe the real
    // input.
    const size_t input_samples = pcm.size();
    // Rounds up to whole 20 ms frames. At 16000 Hz a frame is 320 samples, so 1000 samples become
    // 4 frames, or 1280; a length that already fits stays as it is.
    pcm.resize((pcm.size() + frame_samples - 1) / frame_samples * frame_samples, 0);

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> stream;
    {
        Codec codec(rate);
        std::vector<uint8_t> out(static_cast<size_t>(CHUNKS_PER_CALL * RECORD_ROOM));
        // Both the step and the padded length are multiples of frame_samples, so a shorter last
        // call still holds whole frames. At 16000 Hz, 40000 samples go in as 16000, 16000 and
        // 8000.
        const size_t step = frame_samples * CHUNKS_PER_CALL;
        for (size_t pos = 0; pos < pcm.size(); pos += step) {
            const size_t n = std::min(step, pcm.size() - pos);
            int32_t written = 0;
            // The input length is in bytes, hence 2 * n. `out` is reused by each call, and only
            // its first `written` bytes are appended to the stream.
            if (codec->Encode(pcm.data() + pos, static_cast<int32_t>(2 * n), out.data(), &written, rate, 1)) {
                stream.insert(stream.end(), out.begin(), out.begin() + written);
            }
        }
    }
    const double took = seconds_since(start);
    if (stream.empty()) return fail(in.string() + ": the encoder produced no packets");
    if (auto error = write_atomically(out_path, stream)) return fail(*error);

    const double duration = static_cast<double>(input_samples) / rate;
    // The finished stream is parsed here to get the record count for the summary.
    const brindle::StreamLayout layout = brindle::check_stream_layout(stream.data(), static_cast<int64_t>(stream.size()));
    // Bytes times 8 over milliseconds gives kbit/s: 6000 bytes for 2 s are 24.00.
    std::printf("%s: %.2f s at %d Hz -> %s: %d records, %zu bytes, %.2f kbit/s, encoded in %.3f s\n", in.c_str(),
                duration, rate, out_path.c_str(), layout.records, stream.size(),
                static_cast<double>(stream.size()) * 8.0 / (duration * 1000.0), took);
    return 0;
}

// Checks the layout of the whole stream before a codec is created, so a bad record is reported
// with its byte offset and no output file is started. Returns the exit status.
int decode(const fs::path& in, const fs::path& out_path, int32_t rate) {
    if (!fs::exists(in)) return fail(in.string() + ": no such file");
    if (same_file(in, out_path)) return fail(out_path.string() + ": is the input; refusing to overwrite it");
    std::ifstream file(in, std::ios::binary);
    if (!file) return fail(in.string() + ": cannot be read");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail(in.string() + ": read error");
    if (stream.empty()) return fail(in.string() + ": is empty, not a voice message");
    // SetDecodeData takes a 32-bit length; this bound keeps the cast below from changing the
    // value.
    if (stream.size() > static_cast<size_t>(INT32_MAX)) return fail(in.string() + ": too large");
    const brindle::StreamLayout layout = brindle::check_stream_layout(stream.data(), static_cast<int64_t>(stream.size()));
    if (!layout.valid) {
        return fail(in.string() + ": not a valid voice message (bad record at byte " +
                    std::to_string(layout.fault_offset) + ")");
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<int16_t> pcm;
    {
        Codec codec(rate);
        codec->SetDecodeData(stream.data(), static_cast<int32_t>(stream.size()));
        // Sized in samples while both constants are in bytes: (64000 + 9600) / 2 = 36800.
        std::vector<int16_t> out(static_cast<size_t>((DECODE_THRESHOLD + DECODE_SLACK) / 2));
        for (;;) {
            // Carries the bytes wanted into Decode and the bytes produced out of it, so it is set
            // again each round and halved to count samples. The loop ends when Decode returns
            // false.
            int32_t count = DECODE_THRESHOLD;
            if (!codec->Decode(&count, out.data())) break;
            pcm.insert(pcm.end(), out.begin(), out.begin() + count / 2);
        }
    }
    const double took = seconds_since(start);

    // The same write-then-rename scheme as write_atomically(), repeated because libsndfile writes
    // the file itself and there is no byte vector to pass on.
    fs::path tmp = out_path;
    tmp += ".brindle-tmp";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(tmp.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) return fail("cannot create " + tmp.string() + " (" + sf_strerror(nullptr) + ")");
    const sf_count_t n = sf_writef_short(wav, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    // Closing completes the WAV header, so its result counts as much as the sample count. It also
    // has to happen before the file is removed or renamed.
    const bool closed = sf_close(wav) == 0;
    std::error_code ec;
    if (n != static_cast<sf_count_t>(pcm.size()) || !closed) {
        fs::remove(tmp, ec);
        return fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail("cannot write " + out_path.string());
    }
    std::printf("%s: %d records -> %s: %.2f s at %d Hz, decoded in %.3f s\n", in.c_str(), layout.records,
                out_path.c_str(), static_cast<double>(pcm.size()) / rate, rate, took);
    return 0;
}

// Accepts decimal digits only, so signs, spaces and "16k" give nothing. Six digits at most keep
// the value to 999999, well within 32 bits; main() checks the range.
std::optional<int32_t> parse_rate(const std::string& text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        usage(stdout);
        return 0;
    }
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string command = args[0];
    if (command == "encode" && args.size() == 3) return encode(args[1], args[2]);
    // Three arguments mean no option, four "--rate=HZ", five "--rate HZ". The option may stand
    // before, between or after the file names.
    if (command == "decode" && (args.size() == 3 || args.size() == 4 || args.size() == 5)) {
        int32_t rate = DEFAULT_DECODE_RATE;
        std::vector<std::string> files;
        for (size_t i = 1; i < args.size(); ++i) {
            std::string value;
            // Takes the next argument as the value and skips it. A "--rate" in last place has
            // none, and ends up in the unknown option branch.
            if (args[i] == "--rate" && i + 1 < args.size()) {
                value = args[++i];
            } else if (args[i].rfind("--rate=", 0) == 0) {
                value = args[i].substr(7);
            } else if (!args[i].empty() && args[i][0] == '-') {
                std::fprintf(stderr, "brindle: unknown option %s\n", args[i].c_str());
                usage(stderr);
                return 2;
            } else {
                files.push_back(args[i]);
                continue;
            }
            // Only the two --rate forms get here, since file names have already gone on to the
            // next argument.
            const std::optional<int32_t> parsed = parse_rate(value);
            if (!parsed || *parsed < 8000 || *parsed > 48000) {
                std::fprintf(stderr, "brindle: --rate takes a rate from 8000 to 48000 Hz, not '%s'\n", value.c_str());
                return 2;
            }
            rate = *parsed;
        }
        // Any other number of file names drops through to the usage text and status 2.
        if (files.size() == 2) return decode(files[0], files[1], rate);
    }
    usage(stderr);
    return 2;
}
