// brindle decode: a voice message to audio, in blocks: the stream is read
// 64 KiB at a time and each block's PCM is written before the next is
// read, so memory stays the same however long the message. Every complete
// record before damage is decoded; where the damage starts is reported.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/brindle/brindle.h"
#include "tools/brindle/audio_writer.h"
#include "tools/brindle/commands.h"
#include "tools/brindle/console.h"
#include "tools/brindle/output_file.h"
#include "tools/brindle/stream_input.h"

namespace brindle::cli {

namespace {

const char* const USAGE =
    "usage: brindle decode [OPTIONS] IN.bvm OUT\n"
    "\n"
    "Decodes a voice message to 16-bit mono audio. The format follows OUT's\n"
    "extension (.wav, .flac, .ogg) or --type; - is standard input or output\n"
    "(WAV unless --type says otherwise). A WAV beyond 4 GiB is written as RF64.\n"
    "A damaged or cut-short stream is decoded up to the damage, which is\n"
    "reported; --strict makes it an error.\n";

// Also the size of the buffer and the limit on how many bytes the search for the first record may
// take.
constexpr int64_t READ_BLOCK = 64 * 1024;

std::vector<OptionDef> decode_options() {
    return with_common_options({
        {"rate", 'r', "HZ", "output rate, 8000 to 48000 (default: from the first packet's band)"},
        {"type", 't', "FORMAT", "wav, flac or ogg (default: from OUT's extension)"},
        {"strict", 0, nullptr, "a damaged or cut-short stream is an error (status 1, no output)"},
    });
}

// Lets the unique_ptr free the C handle, so the early returns below need no clean-up of their own.
struct ReaderDeleter {
    void operator()(BrindleMessageReader* r) const { brindle_message_reader_destroy(r); }
};

}  // namespace

// Checks the options, opens both ends, takes a default rate from the first record, then decodes
// block by block. Damage after the first record still ends in EXIT_OK unless --strict is given.
int decode_command(const std::vector<std::string>& args) {
    const std::vector<OptionDef> defs = decode_options();
    ParsedOptions p;
    std::string error;
    if (!parse_options(args, defs, p, error)) return usage_error("decode", error);
    if (handled_help_or_version(p, USAGE, defs)) return EXIT_OK;
    if (p.files.size() != 2) {
        return usage_error("decode",
                           p.files.size() < 2 ? "needs an input and an output" : "takes one input and one output");
    }
    // Zero stands for "not given"; the option cannot produce it, since its range starts at 8000.
    int32_t rate = 0;
    if (p.has("rate")) {
        const auto v = parse_number(p.value("rate"), 8000, 48000, true);
        if (!v)
            return usage_error("decode",
                               "option --rate takes a rate from 8000 to 48000 Hz, not '" + p.value("rate") + "'");
        rate = *v;
    }
    const std::string& out_name = p.files[1];
    std::optional<AudioFormat> out_format;
    if (p.has("type")) {
        out_format = audio_format_from_name(p.value("type"));
        if (!out_format)
            return usage_error("decode", "option --type takes wav, flac or ogg, not '" + p.value("type") + "'");
    }
    const Console console(p.has("quiet"), p.has("verbose"));
    const bool strict = p.has("strict");

    ByteInput in;
    if (!in.open(p.files[0])) {
        console.error(in.error());
        return EXIT_FAILED;
    }
    OutputFile out;
    if (!out.open(out_name)) {
        console.error(out.error());
        return EXIT_FAILED;
    }
    // Device and inode are compared, not names, so the input is recognised under another path or
    // through a hard link too.
    if (out.existed() && out.device() == in.device() && out.inode() == in.inode()) {
        console.error(out.display_name() + ": is the input; refusing to overwrite it");
        return EXIT_FAILED;
    }
    // Settled only after the output is open, because the fallback asks it whether it is standard
    // output or seekable. A plain file called "take1" has no dot and becomes WAV; a dotted name
    // with an unknown extension is refused.
    if (!out_format) {
        out_format = audio_format_from_extension(out_name);
        if (!out_format) {
            // Standard output, a device or a pipe: WAV. A file: say so.
            if (out.is_stdout() || !out.seekable() || out_name.find('.') == std::string::npos) {
                out_format = AudioFormat::wav;
            } else {
                console.error(out.display_name() + ": unknown audio format (use .wav, .flac or .ogg, or --type)");
                return EXIT_FAILED;
            }
        }
    }

    // The first record decides the default rate; the bytes read so far are
    // then handed to the reader like the rest.
    std::vector<uint8_t> data(static_cast<size_t>(READ_BLOCK));
    int64_t have = 0;
    RecordScanner first;
    BrindlePacketInfo info{1, 0};
    bool info_ok = false;
    bool ended = false;
    // A pipe may deliver a few bytes at a time, so reads are appended at have until one record is
    // complete, damage shows, the input ends or the buffer is full. The bytes stay in data for the
    // decoding loop.
    while (first.records() == 0 && first.damage_offset() < 0 && !ended && have < READ_BLOCK) {
        const int64_t n = in.read(data.data() + have, READ_BLOCK - have);
        if (n < 0) {
            console.error(in.error());
            return EXIT_FAILED;
        }
        if (n == 0) ended = true;
        first.feed(data.data() + have, n, [&](int64_t, const uint8_t* packet, int32_t bytes) {
            // One feed can complete many records, and only the first may set the rate. The test
            // relies on records() already counting the record being delivered.
            if (first.records() == 1) info_ok = brindle_packet_info(packet, bytes, &info) == BRINDLE_OK;
        });
        have += n;
    }
    // Tested before the record count, which is zero for an empty input as well and would give the
    // wrong message.
    if (have == 0) {
        console.error(in.display_name() + ": is empty, not a voice message");
        return EXIT_FAILED;
    }
    if (first.records() == 0) {
        console.error(format("%s: not a valid voice message (bad record at byte 0)", in.display_name().c_str()));
        return EXIT_FAILED;
    }
    // An unreadable first packet is no reason to stop: the rate falls back to 16000 Hz with a
    // warning. An explicit --rate skips all of this.
    if (rate == 0) {
        rate = info_ok ? decode_rate_for_internal_rate(info.internal_rate) : 16000;
        if (!info_ok) console.warn(in.display_name() + ": the first packet cannot be read; decoding at 16000 Hz");
        console.detail(format("first packet: %d Hz band; decoding at %d Hz", info.internal_rate, rate));
    }

    int err = BRINDLE_OK;
    std::unique_ptr<BrindleMessageReader, ReaderDeleter> reader(brindle_message_reader_create(rate, &err));
    if (!reader) {
        console.error(std::string("cannot decode at ") + std::to_string(rate) + " Hz: " + brindle_strerror(err));
        return EXIT_FAILED;
    }
    AudioWriter writer;
    if (!writer.open(out, *out_format, rate)) {
        console.error(writer.error());
        return EXIT_FAILED;
    }
    console.detail(format("writing %s at %d Hz", audio_format_name(*out_format), rate));

    const auto start = std::chrono::steady_clock::now();
    Progress progress(console, "decoding", -1.0);
    // The size depends on the output rate, so the buffer can be made only once rate is final.
    std::vector<int16_t> pcm(static_cast<size_t>(16 * BRINDLE_MAX_PACKET_SAMPLES(rate)));
    bool damaged = false;
    // Decodes before it reads, because the search above has already left have bytes in data;
    // reading first would overwrite the start of the message.
    for (;;) {
        int64_t at = 0;
        // Leaves only when the whole block is consumed or the stream is damaged. The next read
        // overwrites data, so a record that straddles two blocks has to be kept by the reader.
        while (at < have && !damaged) {
            int32_t consumed = 0;
            const int32_t n = brindle_message_read(reader.get(), data.data() + at, static_cast<int32_t>(have - at),
                                                   &consumed, pcm.data(), static_cast<int32_t>(pcm.size()));
            // Damage leaves the loop instead of the command: the samples already written stand,
            // and the report follows below.
            if (n == BRINDLE_ERR_DAMAGED_STREAM) {
                damaged = true;
                break;
            }
            if (n < 0) {
                console.error(std::string("decoding failed: ") + brindle_strerror(n));
                return EXIT_FAILED;
            }
            if (n > 0 && !writer.write(pcm.data(), n)) {
                console.error(writer.error());
                return EXIT_FAILED;
            }
            at += consumed;
            // Samples without consumed bytes, or bytes without samples, are progress. Neither
            // would repeat the same call forever.
            if (consumed == 0 && n == 0) {
                console.error("decoding failed: the reader took nothing");  // never expected
                return EXIT_FAILED;
            }
        }
        // Tested after decoding, so bytes that came in before the input ended are still decoded.
        if (damaged || ended) break;
        progress.update(static_cast<double>(writer.samples()) / rate);
        have = in.read(data.data(), READ_BLOCK);
        if (have < 0) {
            console.error(in.error());
            return EXIT_FAILED;
        }
        ended = have == 0;
    }
    progress.done();
    // Copied before the finish call below can set damaged too; the report needs to tell the two
    // cases apart.
    const bool broken = damaged;  // a length no record can have; else cut short
    // A stream that stops inside a record shows no error until here. If it stops inside the fifth,
    // records is 4 and the report names record 5.
    if (brindle_message_reader_finish(reader.get()) != BRINDLE_OK) damaged = true;
    const int64_t records = brindle_message_reader_records(reader.get());
    if (damaged) {
        const std::string report =
            format("%s: damaged stream: record %lld at byte %lld is %s; the %lld records before it were decoded",
                   in.display_name().c_str(), static_cast<long long>(records + 1),
                   static_cast<long long>(brindle_message_reader_damage_offset(reader.get())),
                   broken ? "broken (bad length)" : "cut short", static_cast<long long>(records));
        // Has to come before close and commit, so that a strict run discards the output instead of
        // completing it.
        if (strict) {
            console.error(report);
            out.discard();
            return EXIT_FAILED;
        }
        console.warn(report);
    }
    // The audio writer is closed first because it writes through out. If closing fails, commit is
    // not tried; an empty writer error therefore means that commit failed.
    if (!writer.close() || !out.commit()) {
        console.error(writer.error().empty() ? out.error() : writer.error());
        return EXIT_FAILED;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Length of the decoded audio, not of the run: 48000 samples at 16000 Hz are 3 seconds.
    const double seconds = static_cast<double>(writer.samples()) / rate;
    console.summary(format("%s: %lld records -> %s: %.2f s at %d Hz, decoded in %.2f s (%.0fx real time)",
                           in.display_name().c_str(), static_cast<long long>(records), out.display_name().c_str(),
                           seconds, rate, took, took > 0 ? seconds / took : 0.0));
    return EXIT_OK;
}

}  // namespace brindle::cli
