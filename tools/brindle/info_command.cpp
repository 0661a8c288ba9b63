// brindle info: what a voice message holds, without decoding it: duration,
// records, bit rates, the shares of internal rates and of voiced, unvoiced
// and inactive frames; per frame with --frames (a table) or --json; bit
// rate and pitch over time with --plot. Read in blocks like decode, with
// the same damage report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "api/brindle/brindle.h"
#include "tools/brindle/commands.h"
#include "tools/brindle/console.h"
#include "tools/brindle/frame_details.h"
#include "tools/brindle/output_file.h"
#include "tools/brindle/plot.h"
#include "tools/brindle/stream_input.h"

namespace brindle::cli {

namespace {

const char* const USAGE =
    "usage: brindle info [OPTIONS] IN.bvm\n"
    "\n"
    "Prints what a voice message holds: duration, records, average and peak\n"
    "bit rate, the shares of internal rates and of voiced, unvoiced and\n"
    "inactive frames. IN may be - for standard input. With --quiet the summary\n"
    "is left out too (with --plot, only the plot is made).\n";

constexpr int64_t READ_BLOCK = 64 * 1024;
// Positions in time are not stored in the stream; they are derived below as frame number times
// this duration.
constexpr int32_t FRAME_MS = 20;

std::vector<OptionDef> info_options() {
    return with_common_options({
        {"frames", 0, nullptr, "a table of every frame: bytes, band, signal type, gains, pitch lag"},
        {"json", 0, nullptr, "everything as JSON on stdout, every frame included"},
        {"plot", 0, "FILE", "draw bit rate and pitch over time into FILE.png or FILE.svg"},
        {"strict", 0, nullptr, "a damaged or cut-short stream is an error (status 1)"},
    });
}

// The activity flag outranks the signal type, so a frame coded as voiced but flagged 0 is
// inactive. The totals in info_command use the same order and must stay in step.
const char* type_name(const FrameDetail& d) {
    if (d.vad == 0) return "inactive";
    return d.signal_type == 0 ? "voiced" : "unvoiced";
}

// In Q16, 65536 is a gain of 1 and gives 0 dB; 131072 gives about 6 dB. Zero has no logarithm, and
// the infinity it would yield is not a JSON number, so -200 stands in.
double gain_db(int32_t q16) { return q16 > 0 ? 20.0 * std::log10(static_cast<double>(q16) / 65536.0) : -200.0; }

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Without the cast, a byte above 0x7F would be negative where char is signed, and would
        // wrongly be escaped as a control character. UTF-8 names pass through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += format("\\u%04x", u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Filled record by record during the scan. frames includes concealed frames, while voiced,
// unvoiced and inactive cover only those that could be read, so their sum may be smaller.
struct Totals {
    int64_t records = 0;
    int64_t bytes = 0;  // stream bytes, record lengths included
    int64_t frames = 0;
    int64_t unreadable = 0;  // packets whose frames cannot be read (concealed when decoded)
    int64_t voiced = 0, unvoiced = 0, inactive = 0;
    std::map<int32_t, int64_t> rate_frames;  // kHz -> frames
    // -1 means that no record has been seen. Zero cannot serve for that, because a record may hold
    // an empty packet.
    int32_t min_packet = -1, max_packet = 0;
    std::vector<int64_t> bytes_per_second;  // stream bytes of the records starting in each second
};

// An empty whole gives 0 instead of a division by zero, as happens when no packet is readable.
double share(int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

// Scans the stream once: on_record adds each record to the totals and the plot and prints its
// frames at once, then the summary is worked out from the totals. Standard output is flushed
// before damage is reported, and the plot is drawn last.
int info_command(const std::vector<std::string>& args) {
    const std::vector<OptionDef> defs = info_options();
    ParsedOptions p;
    std::string error;
    if (!parse_options(args, defs, p, error)) return usage_error("info", error);
    if (handled_help_or_version(p, USAGE, defs)) return EXIT_OK;
    if (p.files.size() != 1)
        return usage_error("info", p.files.empty() ? "needs a voice message" : "takes one voice message");
    const bool frames_table = p.has("frames");
    const bool json = p.has("json");
    const bool strict = p.has("strict");
    std::optional<PlotFormat> plot_format;
    if (p.has("plot")) {
        const std::string& f = p.value("plot");
        // A name without a dot gives an empty extension and is refused. The comparison is exact,
        // so ".PNG" is refused too.
        const size_t dot = f.find_last_of('.');
        const std::string ext = dot == std::string::npos ? "" : f.substr(dot + 1);
        if (ext == "png")
            plot_format = PlotFormat::png;
        else if (ext == "svg")
            plot_format = PlotFormat::svg;
        else
            return usage_error("info", "option --plot takes a file ending in .png or .svg, not '" + f + "'");
    }
    const Console console(p.has("quiet"), p.has("verbose"));

    ByteInput in;
    if (!in.open(p.files[0])) {
        console.error(in.error());
        return EXIT_FAILED;
    }
    OutputFile plot_out;
    // Opened before the scan, so a plot path that cannot be opened ends the command before any
    // record is read.
    if (plot_format) {
        if (!plot_out.open(p.value("plot"))) {
            console.error(plot_out.error());
            return EXIT_FAILED;
        }
        if (plot_out.existed() && plot_out.device() == in.device() && plot_out.inode() == in.inode()) {
            console.error(plot_out.display_name() + ": is the input; refusing to overwrite it");
            return EXIT_FAILED;
        }
    }

    Totals t;
    PlotData plot;
    plot.title = in.display_name();
    // Lives outside on_record because the gain state carries over from one packet to the next.
    int32_t prev_gain_index = 0;
    std::vector<FrameDetail> details;
    bool first_frame_out = true;
    // The JSON is written as the scan goes, so the frames array is open from here on. The exits
    // for empty and invalid input close it before they return.
    if (json) std::printf("{\n  \"file\": %s,\n  \"frames\": [", json_string(in.display_name()).c_str());
    if (frames_table && !json) {
        std::printf("%8s %9s %6s %5s %-8s %-27s %4s %7s\n", "frame", "time_s", "bytes", "kHz", "type", "gains_db",
                    "lag", "pitch_hz");
    }
    // Runs once for each complete record. t.frames holds the frames before this record until the
    // last statement, so times and indices count from it.
    const auto on_record = [&](int64_t, const uint8_t* packet, int32_t bytes) {
        const double start_s = static_cast<double>(t.frames) * FRAME_MS / 1000.0;
        t.records += 1;
        // The 2 is the 16-bit length in front of each packet.
        t.bytes += 2 + bytes;
        t.min_packet = t.min_packet < 0 ? bytes : std::min(t.min_packet, bytes);
        t.max_packet = std::max(t.max_packet, bytes);
        // Frame 49 starts at 980 ms and falls in second 0, frame 50 in second 1. All of a record's
        // bytes go to the second in which it starts.
        const auto second = static_cast<size_t>(t.frames * FRAME_MS / 1000);
        if (t.bytes_per_second.size() <= second) t.bytes_per_second.resize(second + 1, 0);
        t.bytes_per_second[second] += 2 + bytes;

        BrindlePacketInfo info{1, 0};
        // An empty packet is a lost one and is not handed to the library. Packets that fail here
        // do not reach read_packet_frames and so leave the gain state alone.
        const bool info_ok = bytes > 0 && brindle_packet_info(packet, bytes, &info) == BRINDLE_OK;
        const bool read_ok = info_ok && read_packet_frames(packet, bytes, prev_gain_index, details);
        int32_t frames = info_ok ? info.frames : 1;  // a lost or unreadable packet is concealed as one
        // Frames read before a fault are dropped, so the totals hold only packets read to the end.
        // Lost packets are counted here as well.
        if (!read_ok) {
            t.unreadable += 1;
            details.clear();
        }
        if (read_ok) frames = static_cast<int32_t>(details.size());
        if (plot_format) {
            plot.rate_time_s.push_back(start_s);
            // Bits per millisecond equal kbit/s: a 38-byte packet with one frame gives 40 * 8 / 20
            // = 16.
            plot.rate_kbps.push_back((2.0 + bytes) * 8.0 / (frames * FRAME_MS));
        }
        for (int32_t k = 0; k < frames; ++k) {
            const int64_t index = t.frames + k;
            const double time_s = static_cast<double>(index) * FRAME_MS / 1000.0;
            // Null marks a concealed frame: it keeps its place in time and its line in the output,
            // but has no values and joins no class.
            const FrameDetail* d = read_ok ? &details[static_cast<size_t>(k)] : nullptr;
            if (d != nullptr) {
                t.rate_frames[d->rate_khz] += 1;
                if (d->vad == 0)
                    t.inactive += 1;
                else if (d->signal_type == 0)
                    t.voiced += 1;
                else
                    t.unvoiced += 1;
                // A lag of 0 means there is no pitch, and the test also guards the division. At 16
                // kHz a lag of 160 samples is 100 Hz.
                if (plot_format && d->lag > 0 && d->vad != 0) {
                    plot.pitch_time_s.push_back(time_s);
                    plot.pitch_hz.push_back(1000.0 * d->rate_khz / d->lag);
                }
            }
            // Only a packet's first frame shows its size, so adding up the column does not count a
            // packet twice.
            const int32_t shown_bytes = k == 0 ? bytes : 0;
            if (json) {
                // The comma goes before each frame but the first, which leaves none trailing. The
                // flag lives outside on_record, so this also holds across records.
                std::printf("%s\n    {\"frame\": %lld, \"time_s\": %.2f, \"record\": %lld, \"bytes\": %d",
                            first_frame_out ? "" : ",", static_cast<long long>(index), time_s,
                            static_cast<long long>(t.records - 1), shown_bytes);
                if (d != nullptr) {
                    std::printf(
                        ", \"internal_rate\": %d, \"type\": \"%s\", \"vad\": %d, \"gains_db\": [%.1f, %.1f, %.1f, "
                        "%.1f], \"pitch_lag\": %d, \"pitch_hz\": %.1f}",
                        d->rate_khz * 1000, type_name(*d), d->vad, gain_db(d->gains_q16[0]), gain_db(d->gains_q16[1]),
                        gain_db(d->gains_q16[2]), gain_db(d->gains_q16[3]), d->lag,
                        d->lag > 0 ? 1000.0 * d->rate_khz / d->lag : 0.0);
                } else {
                    std::printf(", \"type\": \"%s\"}", bytes == 0 ? "lost" : "unreadable");
                }
                first_frame_out = false;
            } else if (frames_table) {
                if (d != nullptr) {
                    const std::string gains =
                        format("%.1f %.1f %.1f %.1f", gain_db(d->gains_q16[0]), gain_db(d->gains_q16[1]),
                               gain_db(d->gains_q16[2]), gain_db(d->gains_q16[3]));
                    std::printf("%8lld %9.2f %6d %5d %-8s %-27s %4d %7.1f\n", static_cast<long long>(index), time_s,
                                shown_bytes, d->rate_khz, type_name(*d), gains.c_str(), d->lag,
                                d->lag > 0 ? 1000.0 * d->rate_khz / d->lag : 0.0);
                } else {
                    std::printf("%8lld %9.2f %6d %5s %-8s\n", static_cast<long long>(index), time_s, shown_bytes, "-",
                                bytes == 0 ? "lost" : "unreadable");
                }
            }
        }
        // Must stay last, since everything above takes t.frames as the start of this record.
        t.frames += frames;
    };

    RecordScanner scanner;
    std::vector<uint8_t> data(static_cast<size_t>(READ_BLOCK));
    bool broken = false;
    for (;;) {
        const int64_t n = in.read(data.data(), READ_BLOCK);
        if (n < 0) {
            console.error(in.error());
            return EXIT_FAILED;
        }
        if (n == 0) break;
        // False means a length that no record can have; the rest of the input is then not read. A
        // stream that is merely cut short shows up in finish().
        if (!scanner.feed(data.data(), n, on_record)) {
            broken = true;
            break;
        }
    }
    const bool whole = scanner.finish();
    // Tested before the record count, which is zero here too.
    if (scanner.offset() == 0 && whole) {
        if (json) std::printf("]\n}\n");
        console.error(in.display_name() + ": is empty, not a voice message");
        return EXIT_FAILED;
    }

    if (t.records == 0) {
        if (json) std::printf("]\n}\n");
        console.error(in.display_name() + ": not a valid voice message (bad record at byte 0)");
        return EXIT_FAILED;
    }
    const double seconds = static_cast<double>(t.frames) * FRAME_MS / 1000.0;
    const double kbps = seconds > 0 ? static_cast<double>(t.bytes) * 8.0 / seconds / 1000.0 : 0.0;
    // Takes the two length bytes of each record away, leaving the packets alone.
    const double packet_kbps =
        seconds > 0 ? static_cast<double>(t.bytes - 2 * t.records) * 8.0 / seconds / 1000.0 : 0.0;
    // Peak over whole seconds; a message shorter than two seconds has only
    // its average.
    double peak = kbps;
    if (t.bytes_per_second.size() >= 2) {
        peak = 0.0;
        // The last entry is skipped because the message may end inside it: 2.4 seconds give three
        // entries, and only the first two are compared. Each covers one second, so no division by
        // time is needed.
        for (size_t s = 0; s + 1 < t.bytes_per_second.size(); ++s) {
            peak = std::max(peak, static_cast<double>(t.bytes_per_second[s]) * 8.0 / 1000.0);
        }
    }
    // The base of the percentages. Concealed frames are left out, so the three classes add up to
    // 100 whenever any frame was read.
    const int64_t classified = t.voiced + t.unvoiced + t.inactive;
    std::string rates;
    // The map is ordered by key, so the bands are listed from narrow to wide.
    for (const auto& [khz, count] : t.rate_frames) {
        rates += format("%s%d kHz %.1f%%", rates.empty() ? "" : ", ", khz, share(count, classified));
    }
    if (rates.empty()) rates = "none readable";
    const std::string damage =
        whole ? std::string()
              : format("%s: damaged stream: record %lld at byte %lld is %s; the %lld records before it were read",
                       in.display_name().c_str(), static_cast<long long>(t.records + 1),
                       static_cast<long long>(scanner.damage_offset()), broken ? "broken (bad length)" : "cut short",
                       static_cast<long long>(t.records));

    // --quiet does not silence the JSON, only the text summary. damage_offset is negative when the
    // stream is whole.
    if (json) {
        std::printf(
            "%s],\n  \"duration_s\": %.2f,\n  \"records\": %lld,\n  \"bytes\": %lld,\n  \"bit_rate_kbps\": %.2f,\n"
            "  \"packet_bit_rate_kbps\": %.2f,\n  \"peak_bit_rate_kbps\": %.2f,\n  \"internal_rates\": {",
            first_frame_out ? "" : "\n  ", seconds, static_cast<long long>(t.records), static_cast<long long>(t.bytes),
            kbps, packet_kbps, peak);
        bool first = true;
        for (const auto& [khz, count] : t.rate_frames) {
            std::printf("%s\"%d\": %.1f", first ? "" : ", ", khz * 1000, share(count, classified));
            first = false;
        }
        std::printf(
            "},\n  \"voiced_percent\": %.1f,\n  \"unvoiced_percent\": %.1f,\n  \"inactive_percent\": %.1f,\n"
            "  \"unreadable_packets\": %lld,\n  \"damage_offset\": %lld\n}\n",
            share(t.voiced, classified), share(t.unvoiced, classified), share(t.inactive, classified),
            static_cast<long long>(t.unreadable), static_cast<long long>(scanner.damage_offset()));
    } else if (!console.quiet()) {
        std::printf("%s\n", in.display_name().c_str());
        std::printf("  duration    %.2f s (%lld frames of 20 ms)\n", seconds, static_cast<long long>(t.frames));
        std::printf("  records     %lld, %lld bytes (packets of %d to %d bytes)\n", static_cast<long long>(t.records),
                    static_cast<long long>(t.bytes), std::max(t.min_packet, 0), t.max_packet);
        std::printf(
            "  bit rate    %.2f kbit/s average (%.2f kbit/s without the record lengths), %.2f kbit/s peak (one "
            "second)\n",
            kbps, packet_kbps, peak);
        std::printf("  bands       %s\n", rates.c_str());
        std::printf("  frames      voiced %.1f%%, unvoiced %.1f%%, inactive %.1f%%\n", share(t.voiced, classified),
                    share(t.unvoiced, classified), share(t.inactive, classified));
        if (t.unreadable > 0)
            std::printf("  unreadable  %lld packets (concealed when decoded)\n", static_cast<long long>(t.unreadable));
    }
    // printf buffers its output, so a full disk or closed pipe may show only at this flush.
    // Without the check the command would report success for lost output.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.error("cannot write standard output");
        return EXIT_FAILED;
    }
    if (!whole) {
        // Returns before the plot is drawn, so a strict run on a damaged stream commits none.
        if (strict) {
            console.error(damage);
            return EXIT_FAILED;
        }
        console.warn(damage);
    }
    if (plot_format) {
        // commit runs only if drawing succeeded. A drawing failure is described in error; if that
        // is empty, the message comes from plot_out.
        if (!draw_plot(plot, *plot_format, plot_out, error) || !plot_out.commit()) {
            console.error(error.empty() ? plot_out.error() : error);
            return EXIT_FAILED;
        }
        console.detail("plot written to " + plot_out.display_name());
    }
    return EXIT_OK;
}

}  // namespace brindle::cli
