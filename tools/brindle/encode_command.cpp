// brindle encode: audio in any format libsndfile reads to a voice message,
// in blocks (memory stays the same however long the input), with the
// settings of the C interface or exactly those of the voice-message
// interface (--voice-message).
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/brindle/brindle.h"
#include "tools/brindle/audio_reader.h"
#include "tools/brindle/commands.h"
#include "tools/brindle/console.h"
#include "tools/brindle/output_file.h"
#include "tools/brindle/stream_input.h"

namespace brindle::cli {

namespace {

const char* const USAGE =
    "usage: brindle encode [OPTIONS] IN OUT.bvm\n"
    "\n"
    "Encodes audio to a voice message: records of a 16-bit length and one\n"
    "packet. IN is any file libsndfile reads (WAV of any sample format, FLAC,\n"
    "Ogg Vorbis, AIFF, ...), or - for standard input; OUT is - for standard\n"
    "output. Several channels are mixed down to their mean; a rate other than\n"
    "8000, 12000, 16000, 24000, 32000, 44100 or 48000 Hz is resampled (libsoxr)\n"
    "to the nearest of them.\n";

std::vector<OptionDef> encode_options() {
    return with_common_options({
        {"bitrate", 'b', "BITS", "target bit rate, 5000 to 100000 bit/s or 12.5k (default 12500)"},
        {"complexity", 'c', "N", "0 (fastest) to 2 (best; the default)"},
        {"max-rate", 0, "HZ", "widest band coded: 8000, 12000, 16000 or 24000 (default 24000)"},
        {"internal-rate", 0, "HZ", "code at this band only: 8000, 12000, 16000, 24000, or auto (default)"},
        {"packet-ms", 0, "MS", "packet duration: 20 (default), 40, 60, 80 or 100"},
        {"fec", 0, nullptr, "in-band redundancy for lost packets (default off)"},
        {"loss", 0, "PERCENT", "expected packet loss, 0 (default) to 100"},
        {"dtx", 0, nullptr, "send nothing during silence (default off)"},
        {"voice-message", 0, nullptr,
         "the settings of the voice-message interface, byte for byte its stream "
         "(no other setting may be given)"},
    });
}

// Frees the C handle on every way out of encode_command, including the early returns.
struct WriterDeleter {
    void operator()(BrindleMessageWriter* w) const { brindle_message_writer_destroy(w); }
};

// What the voice-message interface sets for a fresh process: 8000 bit/s at
// complexity 1 for 8000 Hz, 12500 bit/s at complexity 0 otherwise; the
// band as wide as the rate carries; 20 ms packets and nothing else. At
// these bit rates its encoder codes the 8 kHz band at 8000 Hz and the
// 12 kHz band at every other rate, and never switches: that band is fixed
// here, since the C interface's own automatic choice differs.
BrindleEncoderSettings voice_message_settings(int32_t rate) {
    BrindleEncoderSettings s;
    // Sets the library's defaults first, so a field not assigned below still holds a defined
    // value.
    brindle_encoder_settings_init(&s);
    s.bit_rate = rate == 8000 ? 8000 : 12500;
    s.complexity = rate == 8000 ? 1 : 0;
    // A nonzero value holds the encoder to one band; zero would leave the choice to it.
    s.internal_rate = rate == 8000 ? 8000 : 12000;
    // Picks the widest band not above the sample rate: 44100 gives 24000, 16000 gives 16000, 8000
    // gives 8000.
    s.max_internal_rate = rate >= 24000 ? 24000 : (rate >= 16000 ? 16000 : (rate >= 12000 ? 12000 : 8000));
    s.packet_ms = 20;
    s.expected_loss_percent = 0;
    s.fec = 0;
    s.dtx = 0;
    return s;
}

// An option that changes a setting has to be listed here. Otherwise --voice-message would accept
// it, and its value would be lost without a word when the settings are replaced.
const char* const SETTING_OPTIONS[] = {"bitrate",   "complexity", "max-rate", "internal-rate",
                                       "packet-ms", "fec",        "loss",     "dtx"};

// Fills s from the options; false with a message on a bad value.
bool settings_from_options(const ParsedOptions& p, BrindleEncoderSettings& s, std::string& error) {
    // The defaults come first, and each option given then overwrites its field. After a failure s
    // may be half filled, so the caller must not use it.
    brindle_encoder_settings_init(&s);
    // An absent option counts as success and leaves the default in place. k is handed on to
    // parse_number; it is true for the bit rate, which the help allows to be written as 12.5k.
    const auto number = [&](const char* name, int32_t min, int32_t max, bool k, int32_t& into, const char* what) {
        if (!p.has(name)) return true;
        const auto v = parse_number(p.value(name), min, max, k);
        if (!v) {
            error = std::string("option --") + name + " takes " + what + ", not '" + p.value(name) + "'";
            return false;
        }
        into = *v;
        return true;
    };
    // Bands form a list, not a range, so number() does not fit: 9000 passes the parse but fails
    // the comparison after it.
    const auto band = [&](const char* name, int32_t& into, bool allow_auto) {
        if (!p.has(name)) return true;
        const std::string& text = p.value(name);
        // Automatic choice is stored as 0, the value that describe() prints as "auto" and that the
        // check at the end of this function skips.
        if (allow_auto && text == "auto") {
            into = 0;
            return true;
        }
        const auto v = parse_number(text, 0, 48000, true);
        if (!v || (*v != 8000 && *v != 12000 && *v != 16000 && *v != 24000)) {
            error = std::string("option --") + name + " takes 8000, 12000, 16000 or 24000" +
                    (allow_auto ? " or auto" : "") + ", not '" + text + "'";
            return false;
        }
        into = *v;
        return true;
    };
    if (!number("bitrate", 5000, 100000, true, s.bit_rate, "a bit rate from 5000 to 100000 bit/s")) return false;
    if (!number("complexity", 0, 2, false, s.complexity, "0, 1 or 2")) return false;
    if (!band("max-rate", s.max_internal_rate, false)) return false;
    if (!band("internal-rate", s.internal_rate, true)) return false;
    if (p.has("packet-ms")) {
        // The range and the remainder together leave just the five durations: 50 lies in range,
        // but 50 % 20 is 10, so it is refused.
        const auto v = parse_number(p.value("packet-ms"), 20, 100, false);
        if (!v || *v % 20 != 0) {
            error = "option --packet-ms takes 20, 40, 60, 80 or 100, not '" + p.value("packet-ms") + "'";
            return false;
        }
        s.packet_ms = *v;
    }
    if (!number("loss", 0, 100, false, s.expected_loss_percent, "a percentage from 0 to 100")) return false;
    if (p.has("fec")) s.fec = 1;
    if (p.has("dtx")) s.dtx = 1;
    // Only a limit the user gave can contradict --internal-rate: --max-rate 12000 with
    // --internal-rate 16000 is an error. Against a default limit the internal rate wins, and the
    // limit is raised to it.
    if (s.internal_rate != 0 && s.internal_rate > s.max_internal_rate) {
        if (p.has("max-rate")) {
            error = "option --internal-rate " + std::to_string(s.internal_rate) + " lies above --max-rate " +
                    std::to_string(s.max_internal_rate);
            return false;
        }
        s.max_internal_rate = s.internal_rate;
    }
    return true;
}

std::string describe(const BrindleEncoderSettings& s) {
    // The temporary string behind c_str() lives until the whole expression ends, which covers the
    // call to format. Moving the pointer into a variable first would leave it dangling.
    return format("%d bit/s, complexity %d, band %s up to %d Hz, %d ms packets, loss %d%%, FEC %s, DTX %s", s.bit_rate,
                  s.complexity, s.internal_rate == 0 ? "auto" : std::to_string(s.internal_rate).c_str(),
                  s.max_internal_rate, s.packet_ms, s.expected_loss_percent, s.fec ? "on" : "off",
                  s.dtx ? "on" : "off");
}

}  // namespace

// Opens the input before choosing the final settings, since those of the voice-message interface
// depend on its rate. Audio then flows from reader through write_pcm and emit to out, and commit
// comes last, after the stream has been ended.
int encode_command(const std::vector<std::string>& args) {
    const std::vector<OptionDef> defs = encode_options();
    ParsedOptions p;
    std::string error;
    if (!parse_options(args, defs, p, error)) return usage_error("encode", error);
    if (handled_help_or_version(p, USAGE, defs)) return EXIT_OK;
    if (p.files.size() != 2) {
        return usage_error("encode",
                           p.files.size() < 2 ? "needs an input and an output" : "takes one input and one output");
    }
    const bool voice_message = p.has("voice-message");
    if (voice_message) {
        // Refuses a setting even when its value equals the fixed one, because only its presence is
        // tested.
        for (const char* name : SETTING_OPTIONS) {
            if (p.has(name))
                return usage_error("encode",
                                   std::string("--voice-message fixes the settings; --") + name + " cannot be added");
        }
    }
    BrindleEncoderSettings settings;
    // Runs in voice-message mode too, where no setting can be present and the result is just the
    // defaults; they are replaced once the rate is known.
    if (!settings_from_options(p, settings, error)) return usage_error("encode", error);
    const Console console(p.has("quiet"), p.has("verbose"));

    AudioReader reader;
    if (!reader.open(p.files[0])) {
        console.error(reader.error());
        return EXIT_FAILED;
    }
    OutputFile out;
    if (!out.open(p.files[1])) {
        console.error(out.error());
        return EXIT_FAILED;
    }
    // Compared by device and inode, so a second path to the input is caught as well.
    if (out.existed() && out.device() == reader.device() && out.inode() == reader.inode()) {
        console.error(out.display_name() + ": is the input; refusing to overwrite it");
        return EXIT_FAILED;
    }
    // The rate after any resampling. Block sizes, the sample count and the encoder all use it;
    // source_rate() serves only for messages.
    const int32_t rate = reader.coded_rate();
    if (voice_message) settings = voice_message_settings(rate);
    console.detail(reader.display_name() + ": " + reader.format_description() + ", " +
                   std::to_string(reader.source_rate()) + " Hz, " + std::to_string(reader.channels()) + " channel(s)");
    console.detail(std::string("settings: ") + describe(settings) +
                   (voice_message ? " (the voice-message interface's)" : ""));
    if (rate != reader.source_rate()) {
        console.warn(
            format("%s: resampled from %d Hz to %d Hz", reader.display_name().c_str(), reader.source_rate(), rate));
    }
    if (reader.channels() > 1) {
        console.warn(format("%s: %d channels mixed down to mono", reader.display_name().c_str(), reader.channels()));
    }

    int err = BRINDLE_OK;
    std::unique_ptr<BrindleMessageWriter, WriterDeleter> writer(brindle_message_writer_create(rate, &settings, &err));
    if (!writer) {
        console.error(std::string("cannot encode with these settings: ") + brindle_strerror(err));
        return EXIT_FAILED;
    }

    const auto start = std::chrono::steady_clock::now();
    Progress progress(console, "encoding", reader.duration());
    std::vector<int16_t> block;
    std::vector<uint8_t> bytes;
    // Scans the encoder's own output, with no callback, just to count records for the summary.
    RecordScanner records;
    int64_t samples = 0;
    int64_t stream_bytes = 0;
    // Takes the result of a library call directly: a negative n is an error code, otherwise n
    // bytes wait at the start of bytes. Returns false once the error has been printed, so callers
    // only have to leave.
    const auto emit = [&](int32_t n) {
        if (n < 0) {
            console.error(std::string("encoding failed: ") + brindle_strerror(n));
            return false;
        }
        records.feed(bytes.data(), n, nullptr);
        stream_bytes += n;
        if (!out.write(bytes.data(), n)) {
            console.error(out.error());
            return false;
        }
        return true;
    };
    // The bound is asked for each block, since it depends on the number of samples. It can be an
    // error code itself and must be checked before it becomes a size.
    const auto write_pcm = [&](const int16_t* pcm, int32_t n) {
        const int32_t bound = brindle_message_write_bound(writer.get(), n);
        if (bound < 0) {
            console.error(std::string("encoding failed: ") + brindle_strerror(bound));
            return false;
        }
        bytes.resize(static_cast<size_t>(bound));
        return emit(brindle_message_write(writer.get(), pcm, n, bytes.data(), bound));
    };
    for (;;) {
        // A failed read and the end of input are told apart: false is an error, while an empty
        // block ends the loop.
        if (!reader.read(block)) {
            console.error(reader.error());
            return EXIT_FAILED;
        }
        if (block.empty()) break;
        // Counts input audio only. The silence added below is left out, so it does not lengthen
        // the duration in the summary.
        samples += static_cast<int64_t>(block.size());
        if (!write_pcm(block.data(), static_cast<int32_t>(block.size()))) return EXIT_FAILED;
        progress.update(static_cast<double>(samples) / rate);
    }
    progress.done();
    // Also keeps the bit rate in the summary from being divided by a duration of zero.
    if (samples == 0) {
        console.error(reader.display_name() + ": contains no samples");
        return EXIT_FAILED;
    }
    if (voice_message) {
        // The interface codes whole 20 ms chunks and has no end of message:
        // the last partial chunk is completed with silence, nothing more.
        const int64_t frame = rate / 50;
        // At 16000 Hz a chunk is 320 samples. 1000 samples leave 40 over, so pad is 320 - 40 =
        // 280. The outer remainder turns a full 320 into 0 when the input already ends on a chunk.
        const int64_t pad = (frame - samples % frame) % frame;
        const std::vector<int16_t> silence(static_cast<size_t>(pad), 0);
        if (pad > 0 && !write_pcm(silence.data(), static_cast<int32_t>(pad))) return EXIT_FAILED;
    } else {
        // Finishing can still produce bytes although no samples are added, so room is asked for
        // with a count of 0. An error from the finish call is negative and is reported by emit.
        const int32_t bound = brindle_message_write_bound(writer.get(), 0);
        bytes.resize(static_cast<size_t>(bound > 0 ? bound : 0));
        if (!emit(brindle_message_finish(writer.get(), bytes.data(), bound))) return EXIT_FAILED;
    }
    // Reached only after every write succeeded; the failures above return without committing.
    if (!out.commit()) {
        console.error(out.error());
        return EXIT_FAILED;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The count is complete only once all input has been read, hence the warning at the end.
    if (reader.clipped() > 0) {
        console.warn(format("%s: %lld samples beyond full scale were clipped", reader.display_name().c_str(),
                            static_cast<long long>(reader.clipped())));
    }
    // Divides by the coded rate because samples were counted after resampling.
    const double seconds = static_cast<double>(samples) / rate;
    // The bit rate includes the record lengths: 3125 bytes over 2 seconds make 3125 * 8 / 2 / 1000
    // = 12.5 kbit/s.
    console.summary(
        format("%s: %.2f s at %d Hz -> %s: %lld records, %lld bytes, %.2f kbit/s, encoded in %.2f s (%.0fx real time)",
               reader.display_name().c_str(), seconds, reader.source_rate(), out.display_name().c_str(),
               static_cast<long long>(records.records()), static_cast<long long>(stream_bytes),
               static_cast<double>(stream_bytes) * 8.0 / seconds / 1000.0, took, took > 0 ? seconds / took : 0.0));
    return EXIT_OK;
}

}  // namespace brindle::cli
